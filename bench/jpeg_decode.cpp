// Decoding a 6000 x 4000 JPEG: our decoder against a plain libjpeg-turbo decode loop (what
// djpeg does, without writing the output file) on the same bytes, and our photo loader against
// TurboJPEG reading the same file and decoding it to the same pixel layout.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <turbojpeg.h>
#include <sys/stat.h>

#include "BenchPair.h"
#include "bench/BenchPhoto.h"
#include "core/ImageCodec.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

const std::vector<uint8_t>& PhotoJpeg() {
  static const std::vector<uint8_t> bytes = MakeBenchJpeg(6000, 4000, 42);
  return bytes;
}

void BM_DecodeJpegMemory(benchmark::State& state) {
  BenchPair(state, "JPEG decode from memory, 24 MP", "ours");
  const auto& jpeg = PhotoJpeg();
  ImageBGRA8 out;
  for (auto _ : state) {
    if (!DecodeJpegMemory(jpeg.data(), (uint32_t)jpeg.size(), &out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["MB"] = (double)jpeg.size() / 1e6;
  out.Free();
}

// libjpeg's defaults (accurate integer IDCT, smooth upsampling), BGRA out as ours gives it, one
// row per call, into a buffer reused between runs.
void BM_PlainLibjpeg(benchmark::State& state) {
  BenchPair(state, "JPEG decode from memory, 24 MP", "libjpeg-turbo", 1);
  const auto& jpeg = PhotoJpeg();
  std::vector<uint8_t> rgb((size_t)6000 * 4000 * 4);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = rgb.data() + (size_t)cinfo.output_scanline * cinfo.output_width * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(rgb.data());
  }
}

// The benchmark photo as a file in a private temporary folder, removed with the object.
struct PhotoFile {
  PhotoFile() {
    char dir[] = "/tmp/qvbenchXXXXXX";
    if (!mkdtemp(dir)) return;
    folder = dir;
    path = folder + "/photo.jpg";
    const auto& jpeg = PhotoJpeg();
    ok = platform::ReplaceFileAtomic(platform::FromUtf8(path), jpeg.data(), jpeg.size());
  }
  ~PhotoFile() {
    if (folder.empty()) return;
    unlink(path.c_str());
    rmdir(folder.c_str());
  }
  std::string folder, path;
  int ok = 0;
};

}  // namespace

// The whole photo path: read the file, decode by content into a new image.
void BM_LoadPhotoFile(benchmark::State& state) {
  BenchPair(state, "JPEG decode from a file, 24 MP", "ours");
  PhotoFile file;
  if (!file.ok) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string& path = file.path;
  const std::u16string wide = platform::FromUtf8(path);
  ImageBGRA8 out;
  for (auto _ : state) {
    if (!LoadPhotoFile(wide.c_str(), &out)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
}

// The same file read whole with plain read() calls into a buffer kept between runs: with the
// memory decode above, what loading the file should cost.
void BM_ReadFilePlain(benchmark::State& state) {
  PhotoFile file;
  if (!file.ok) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string& path = file.path;
  const auto& jpeg = PhotoJpeg();
  std::vector<uint8_t> bytes(jpeg.size());
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    while (fd >= 0 && got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += (size_t)n;
    }
    if (fd < 0 || got != bytes.size()) state.SkipWithError("read failed");
    if (fd >= 0) close(fd);
    benchmark::DoNotOptimize(bytes.data());
  }
}

// What the photo path reads with: the whole file into a fresh buffer.
void BM_ReadWholeFile(benchmark::State& state) {
  PhotoFile file;
  if (!file.ok) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string& path = file.path;
  const auto& jpeg = PhotoJpeg();
  const std::u16string wide = platform::FromUtf8(path);
  for (auto _ : state) {
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFile(wide, bytes, jpeg.size() + 1)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes.data());
  }
}

// The memory decode of bytes freshly read from the file, apart from the rest of the photo path.
void BM_ReadThenDecode(benchmark::State& state) {
  PhotoFile file;
  if (!file.ok) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string& path = file.path;
  const auto& jpeg = PhotoJpeg();
  const std::u16string wide = platform::FromUtf8(path);
  ImageBGRA8 out;
  for (auto _ : state) {
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFile(wide, bytes, jpeg.size() + 1) ||
        !DecodeJpegMemory(bytes.data(), (uint32_t)bytes.size(), &out))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
}

// The anchors of the file row: the file read whole with plain read() calls into a fresh buffer,
// as any loader does, and decoded by TurboJPEG to BGRA (our layout), either into a new picture
// per photo (what opening a photo is, and what ours does) or into one picture kept warm between
// runs, which pays no page faults for its result at all.
void TurboJpegFile(benchmark::State& state, bool warm) {
  BenchPair(state, "JPEG decode from a file, 24 MP",
            warm ? "TurboJPEG read + decode into a warm picture" : "TurboJPEG read + decode", 1);
  PhotoFile file;
  if (!file.ok) {
    state.SkipWithError("no temporary folder");
    return;
  }
  tjhandle tj = tjInitDecompress();
  std::unique_ptr<uint8_t[]> kept(warm ? new uint8_t[(size_t)6000 * 4000 * 4] : nullptr);
  if (kept) std::memset(kept.get(), 0, (size_t)6000 * 4000 * 4);
  for (auto _ : state) {
    const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[(size_t)st.st_size]);
    size_t got = 0;
    while (got < (size_t)st.st_size) {
      const ssize_t n = read(fd, bytes.get() + got, (size_t)st.st_size - got);
      if (n <= 0) break;
      got += (size_t)n;
    }
    close(fd);
    int w = 0, h = 0, sub = 0, cs = 0;
    std::unique_ptr<uint8_t[]> fresh;
    if (tjDecompressHeader3(tj, bytes.get(), (unsigned long)got, &w, &h, &sub, &cs) != 0 || w != 6000 || h != 4000) {
      state.SkipWithError("header failed");
      break;
    }
    if (!warm) fresh.reset(new uint8_t[(size_t)w * h * 4]);
    uint8_t* pixels = warm ? kept.get() : fresh.get();
    if (tjDecompress2(tj, bytes.get(), (unsigned long)got, pixels, w, 0, h, TJPF_BGRA, 0) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels);
  }
  tjDestroy(tj);
}
void BM_TurboJpegFile(benchmark::State& state) { TurboJpegFile(state, false); }
void BM_TurboJpegFileWarm(benchmark::State& state) { TurboJpegFile(state, true); }

BENCHMARK(BM_DecodeJpegMemory)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LoadPhotoFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ReadFilePlain)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ReadThenDecode)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PlainLibjpeg)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_TurboJpegFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_TurboJpegFileWarm)->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK_MAIN();
