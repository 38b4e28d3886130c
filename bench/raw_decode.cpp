// Full development of a 24-megapixel Bayer DNG, and the share of it that is our own.
// Set QV_RAW_BENCH_DNG to a path to keep the generated file there (to time other tools on it).
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchPair.h"
#include "core/RawDecode.h"
#include "platform/Text.h"
// The test fixtures' DNG writer, compiled into this program.
#include "tests/core/DngWriter.cpp"

namespace {

// Generates one synthetic sensor picture, writes it as a DNG and times its development twice:
// through DecodeRawFile and through LibRaw called directly. Both read the single file held by
// File(), and their check of ok() ahead of the loop also builds it, which keeps the generation out
// of the timing. The copy of developed pixels is timed separately on made-up memory and needs no
// file.
constexpr int kWidth = 6000, kHeight = 4000;

// Smooth colour ramps with edges and sensor-like noise, so that the demosaic has real work.
DngPicture Scene() {
  DngPicture p;
  p.width = kWidth;
  p.height = kHeight;
  p.samples.resize((size_t)kWidth * kHeight);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // Channel of the 2 x 2 mosaic cell: even rows alternate 0, 1 and odd rows 1, 2, so channel 1
      // gets half of all samples.
      const int channel = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
      // Patches of 97 x 61 pixels get a step of 0 to 3, which puts hard edges into the ramps. At x
      // = 97, y = 0 the step is 1 and the channel 1, so the sample is 2000 + 0 + 4000 plus noise
      // of 0 to 1023.
      const int block = ((x / 97) ^ (y / 61)) & 3;
      int v = 2000 + (channel == 0 ? x * 6 : channel == 1 ? y * 8 : (x + y) * 3) + block * 4000 + (int)(seed >> 22);
      p.samples[(size_t)y * kWidth + x] = (uint16_t)std::min(v, 65535);
    }
  return p;
}

// Owns the DNG on disk for the life of the program. A path given through the environment sets
// keep_, and the destructor then leaves the file in place.
class SceneFile {
 public:
  SceneFile() {
    if (const char* keep = getenv("QV_RAW_BENCH_DNG")) {
      path_ = keep;
      keep_ = true;
    } else {
      char tmpl[] = "/tmp/qvrawbench.XXXXXX";
      const int fd = mkstemp(tmpl);
      if (fd >= 0) close(fd);
      path_ = std::string(tmpl) + ".dng";
      // mkstemp created a file without the suffix only to get a unique name; it goes now, since
      // the destructor removes just the .dng.
      std::remove(tmpl);
    }
    ok_ = WriteDng(path_, Scene());
  }
  ~SceneFile() {
    if (!keep_) std::remove(path_.c_str());
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  std::u16string path16() const { return platform::FromUtf8(path_); }

 private:
  std::string path_;
  bool keep_ = false;
  bool ok_ = false;
};

SceneFile& File() {
  static SceneFile file;
  return file;
}

void BM_DecodeRawFile(benchmark::State& state) {
  BenchPair(state, "RAW decode", "ours");
  if (!File().ok()) return state.SkipWithError("cannot write the DNG");
  const std::u16string path = File().path16();
  for (auto _ : state) {
    ImageBGRA16 img;
    // Held for one round and released at its end, also on the early return.
    platform::CriticalLock lock(RawDecodeLock);
    if (!DecodeRawFile(path.c_str(), &img)) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(img.data);
    img.Free();
  }
  // The counter holds the megapixels of one round, 24; the flag makes the library multiply by the
  // rounds and divide by the time.
  state.counters["Mpx/s"] = benchmark::Counter((double)kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeRawFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The library alone with the same output parameters: what DecodeRawFile adds is the copy.
void BM_LibraryDevelopOnly(benchmark::State& state) {
  BenchPair(state, "RAW decode", "LibRaw");
  if (!File().ok()) return state.SkipWithError("cannot write the DNG");
  for (auto _ : state) {
    LibRaw lib(0);
    libraw_output_params_t& p = lib.imgdata.params;
    p.highlight = 0;
    p.use_auto_wb = 0;
    p.use_camera_wb = 1;
    p.output_color = 2;
    p.user_qual = 3;
    // The order is fixed: open, unpack, then develop. Each call returns nonzero on failure, and ||
    // then stops before the next one.
    if (lib.open_file(File().path().c_str()) || lib.unpack() || lib.dcraw_process())
      return state.SkipWithError("library failed");
    benchmark::DoNotOptimize(lib.imgdata.image);
    // Releases the buffers inside the timed round, as img.Free() does in the other half of the
    // pair.
    lib.recycle();
  }
}
BENCHMARK(BM_LibraryDevelopOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_CopyRawPixels(benchmark::State& state) {
  const int flip = (int)state.range(0);
  std::vector<uint16_t> image((size_t)kWidth * kHeight * 4);
  // Keeps bits 16 to 31 of the product, so neighbouring samples differ widely: i = 1 gives 40503
  // and i = 2 gives 15470.
  for (size_t i = 0; i < image.size(); ++i) image[i] = (uint16_t)(i * 2654435761u >> 16);
  // Groups the flat samples by four per pixel, the shape of LibRaw's image array that
  // CopyRawPixels takes.
  const auto* raw = reinterpret_cast<const uint16_t(*)[4]>(image.data());
  ImageBGRA16 out;
  for (auto _ : state) {
    CopyRawPixels(raw, kWidth, kHeight, flip, &out);
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
  state.SetBytesProcessed((int64_t)state.iterations() * kWidth * kHeight * 8);
}
BENCHMARK(BM_CopyRawPixels)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
