// Reading a picture's information (ImageInfo::ReadFile: size from the header, EXIF items)
// for each format, beside reading the file's first 64 KB, on 12-megapixel files.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchPhoto.h"
#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

// Compares reading a picture's information with a plain read of the file's start, format by
// format. Files writes one synthetic photo to a temporary folder in six formats, and the benchmark
// argument is the index into its paths. Both benchmarks share that one set through TheFiles, and
// main registers them in pairs before the library runs them.
struct Files {
  std::string dir;
  std::vector<std::u16string> paths;  // by the order of kFormats
  Files() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/qvbenchprobe.XXXXXX";
    dir = mkdtemp(tmpl);
    const std::vector<uint8_t> jpeg = MakeBenchJpeg(4000, 3000, 5);
    ImageBGRA8 picture;
    (void)DecodeImageMemory(jpeg.data(), (uint32_t)jpeg.size(), platform::kCodecJpeg, platform::kCodecNoSideLimit, &picture);
    const struct { int format; const char* ext; } kinds[] = {
        {platform::kCodecJpeg, "jpg"}, {platform::kCodecPng, "png"}, {platform::kCodecBmp, "bmp"},
        {platform::kCodecGif, "gif"},  {platform::kCodecTiff, "tif"}, {platform::kCodecTga, "tga"},
    };
    for (const auto& k : kinds) {
      std::vector<uint8_t> bytes;
      // The JPEG is stored as generated; the other formats are encoded from its decoded pixels.
      if (k.format == platform::kCodecJpeg) bytes = jpeg;
      else (void)EncodeImageMemory(picture, k.format, platform::CodecEncodeOptions{}, &bytes);
      paths.push_back(platform::FromUtf8(dir + "/p." + k.ext));
      (void)platform::ReplaceFileAtomic(paths.back(), bytes.data(), bytes.size());
    }
    picture.Free();
  }
  ~Files() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on the first call, which both benchmarks make ahead of their timing loop, so encoding and
// writing are not measured. The folder is removed when the statics are destroyed at normal exit.
const Files& TheFiles() {
  static Files f;
  return f;
}

void BM_ReadInfo(benchmark::State& state) {
  const std::u16string& path = TheFiles().paths[(size_t)state.range(0)];
  for (auto _ : state) {
    ImageInfo info;
    info.Init();
    benchmark::DoNotOptimize(info.ReadFile(path.c_str()));
    info.Release();
  }
}

void BM_First64KiB(benchmark::State& state) {
  const std::u16string& path = TheFiles().paths[(size_t)state.range(0)];
  std::vector<uint8_t> head((size_t)64 << 10);
  for (auto _ : state) {
    // Opened anew in each pass, so the anchor also pays for starting from a path.
    platform::File f;
    if (!f.Open(path, platform::File::ModeRead)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(f.Read(head.data(), head.size()));
  }
}

// Arguments: 0 JPEG, 1 PNG, 2 BMP, 3 GIF, 4 TIFF, 5 TGA; each ours then the anchor.
void Register() {
  // The bound must match the number of entries in kinds, as the argument indexes paths unchecked.
  for (int i = 0; i < 6; ++i) {
    benchmark::RegisterBenchmark("BM_ReadInfo", BM_ReadInfo)->Arg(i)->Unit(benchmark::kMicrosecond)->Repetitions(5);
    benchmark::RegisterBenchmark("BM_First64KiB", BM_First64KiB)->Arg(i)->Unit(benchmark::kMicrosecond)->Repetitions(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
