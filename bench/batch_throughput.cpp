// The batch's per-file pipeline over 24 generated 12 MP JPEGs: load, a scheme of one resize
// step (long side 2000), the dithered 8-bit conversion and CJpegOptimize at quality 90 writing
// the file. Anchor, in the same run: a shell loop of ImageMagick's
// "convert in.jpg -resize 2000x2000 -quality 90 out.jpg" over the same files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchPhoto.h"
#include "algorithms/export/JpegOptimize.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "batch/Scheme.h"
#include "core/ColorTables.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 24;

// Building this object writes whatever input photos are missing. The folders are not emptied here,
// so a later run starts with the photos already there.
struct Files {
  fs::path in, out;
  std::vector<std::string> names;
  Files() {
    in = fs::temp_directory_path() / "qv_batch_bench_in";
    out = fs::temp_directory_path() / "qv_batch_bench_out";
    fs::create_directories(in);
    fs::create_directories(out);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "photo" + std::to_string(i) + ".jpg";
      const fs::path p = in / name;
      // A photo already on disk is kept, so a changed size or seed below takes effect only once
      // the old file is gone. Where i % 3 is 2 the photo is portrait, which gives 8 of the 24.
      if (!fs::exists(p)) {
        // 12 MP, landscape and portrait mixed.
        const std::vector<uint8_t> jpeg = i % 3 == 2 ? MakeBenchJpeg(3000, 4000, (unsigned)i) : MakeBenchJpeg(4000, 3000, (unsigned)i);
        std::ofstream(p, std::ios::binary).write((const char*)jpeg.data(), (std::streamsize)jpeg.size());
      }
      names.push_back(name);
    }
  }
};
Files& TheFiles() {
  static Files f;
  return f;
}

void StartThread() {
  static bool started = false;
  if (started) return;
  InitColorTables();
  // sizeof counts bytes and includes the closing zero: 6 units of 2 bytes, 12 in all. The folder
  // is in place before the thread starts.
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
  g_algorithmThread.Start();
  started = true;
}

// One file as the batch handles it, on the calling thread (the batch hands the same steps to
// the algorithm thread one after the other).
bool OneFile(const std::u16string& in, const std::u16string& out, const SchemeFile& scheme) {
  CQWDoc doc;
  if (!doc.LoadImageFile(in.c_str())) return false;
  ImageBGRA16 picture, result;
  // Swapping the base parts takes over the layer's pixels without copying them. It must come
  // before Clear, while the layer still exists.
  std::swap(static_cast<ImageBuffer&>(picture), static_cast<ImageBuffer&>(doc.layers[(size_t)doc.currentLayer]->pixels));
  doc.Clear();
  CAutomationScheme run;
  run.m_pSource = &picture;
  run.m_pDest = &result;
  run.m_pParams = &scheme;
  bool ok = run.Run() == 1;
  picture.Free();
  ImageBGRA8 out8, work;
  // Once a step fails, && skips the later ones, while the Free calls still run. Each buffer is
  // released as soon as the step that reads it is done, which keeps down the memory held at once.
  ok = ok && result.ToBGRA8Dithered(&out8);
  result.Free();
  JpegOptimizeParams p;
  p.quality = 90;
  p.exifMode = 0;
  p.flags = JPEG_OPTIMIZE_WRITE;
  std::memcpy(p.path, out.data(), std::min<size_t>(out.size(), 511) * 2);
  p.source = &out8;
  p.output = &work;
  CJpegOptimize jpeg;
  jpeg.m_pParams = &p;
  ok = ok && jpeg.Run();
  out8.Free();
  work.Free();
  return ok;
}

void BatchPipeline(benchmark::State& state) {
  Files& f = TheFiles();
  StartThread();
  g_algorithmClient.Clear();
  SchemeFile scheme;
  ImageSizeParams resize;
  resize.width = 2000;
  resize.height = 2000;
  resize.method = IMAGE_SIZE_ADVANCED;
  resize.resizeMode = 3;
  scheme.AddStep(ALG_IMAGE_SIZE, reinterpret_cast<const uint8_t*>(&resize), sizeof resize);
  for (auto _ : state) {
    for (const std::string& n : f.names) {
      if (!OneFile(platform::FromUtf8((f.in / n).string()), platform::FromUtf8((f.out / ("qv_" + n)).string()), scheme)) {
        // SkipWithError only records the failure; the return is what leaves both loops.
        state.SkipWithError("a file failed");
        return;
      }
    }
  }
  // An iteration handles all 24 files, so 2 iterations count 48. kIsRate divides that by the
  // elapsed time: 6 seconds would give 8 files/s.
  state.counters["files/s"] = benchmark::Counter((double)kFiles * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel("24 x 12 MP: load, resize to 2000, dither, JPEG 90");
}
BENCHMARK(BatchPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void ImageMagickLoop(benchmark::State& state) {
  if (std::system("command -v convert > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "batch_throughput: ImageMagick's convert is missing\n");
    std::exit(2);
  }
  Files& f = TheFiles();
  std::string command = "for n in";
  for (const std::string& n : f.names) command += " " + n;
  // Only the folders are quoted, since the generated names hold no spaces. Without "|| exit 1" the
  // loop would return the status of its last convert alone and hide an earlier failure.
  command += "; do convert '" + f.in.string() + "'/$n -resize 2000x2000 -quality 90 '" + f.out.string() +
             "'/im_$n || exit 1; done";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("convert failed");
      return;
    }
  }
  state.counters["files/s"] = benchmark::Counter((double)kFiles * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel("anchor: convert -resize 2000x2000 -quality 90, shell loop");
}
// Wall time is needed because the work runs in child processes, which the benchmark's own CPU
// clock does not count.
BENCHMARK(ImageMagickLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
