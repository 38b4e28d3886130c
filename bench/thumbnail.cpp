// The album's per-photo work on a 12-megapixel JPEG: reading its information and making its
// thumbnail by each way (embedded EXIF thumbnail, reduced decode, full quality, small size).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "BenchPair.h"
#include "bench/BenchPhoto.h"
#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "core/Thumbnail.h"
#include "platform/File.h"
#include "platform/Metadata.h"
#include "platform/Text.h"

namespace {

// Same size and seed go straight to the generator, so a caller picks its picture with three
// numbers.
std::vector<uint8_t> Jpeg(int w, int h, unsigned seed) { return MakeBenchJpeg(w, h, seed); }

// Two files made from one 4000 x 3000 photo: one carries camera tags and a 160 x 120 EXIF
// thumbnail, the other is the photo as encoded. The temporary folder belongs to this object and
// goes away with it.
struct Files {
  std::string dir;
  std::u16string withThumb, without;
  Files() {
    // mkdtemp writes the chosen suffix over the X characters, so the template has to be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/qvbench.XXXXXX";
    dir = mkdtemp(tmpl);
    const std::vector<uint8_t> photo = Jpeg(4000, 3000, 7);
    const std::vector<uint8_t> thumb = Jpeg(160, 120, 8);
    platform::PrepareMetadataLibrary();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(photo.data(), (long)photo.size());
    // The existing metadata is loaded first; the tags below are then set through a reference into
    // the image and reach the JPEG bytes only with writeMetadata.
    image->readMetadata();
    Exiv2::ExifData& e = image->exifData();
    e["Exif.Image.Make"] = "Acme";
    e["Exif.Image.Model"] = "Body 1";
    e["Exif.Photo.DateTimeOriginal"] = "2014:05:06 12:34:56";
    e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    // 28/10 stands for f/2.8; EXIF stores such values as fractions.
    e["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    e["Exif.Photo.ISOSpeedRatings"] = uint16_t(200);
    // Degrees, minutes and seconds as three fractions: 2403/100 is 24.03 seconds.
    e["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2403/100";
    // The thumbnail becomes part of the same EXIF data, so it must be set before writeMetadata or
    // the file would lack it.
    Exiv2::ExifThumb(e).setJpegThumbnail(thumb.data(), (long)thumb.size());
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    // The size is asked after writing, because the added tags and thumbnail make the JPEG longer
    // than the photo it started from.
    std::vector<uint8_t> withExif((size_t)io.size());
    io.read(withExif.data(), io.size());
    io.close();
    withThumb = platform::FromUtf8(dir) + u"/thumb.jpg";
    without = platform::FromUtf8(dir) + u"/plain.jpg";
    (void)platform::ReplaceFileAtomic(withThumb, withExif.data(), withExif.size());
    (void)platform::ReplaceFileAtomic(without, photo.data(), photo.size());
  }
  ~Files() {
    // The error_code overload reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Files& TheFiles() {
  // Built on the first call and shared by the benchmarks that use it. They call this before their
  // timed loop, so encoding and writing the files is not measured.
  static Files files;
  return files;
}

void BM_ReadInfo(benchmark::State& state) {
  const Files& f = TheFiles();
  for (auto _ : state) {
    ImageInfo info;
    // Init and Release sit inside the loop, so the figure covers a whole cycle for one photo and
    // nothing is carried from one pass to the next.
    info.Init();
    benchmark::DoNotOptimize(info.ReadFile(f.withThumb.c_str()));
    info.Release();
  }
}
BENCHMARK(BM_ReadInfo)->Unit(benchmark::kMillisecond);

void BM_Thumbnail(benchmark::State& state, bool embedded, int size, uint8_t fullQuality) {
  const Files& f = TheFiles();
  // The flag only chooses the input file; whether the embedded thumbnail is really used is decided
  // in DecodeThumbnail from the size and the quality flag.
  const std::u16string& path = embedded ? f.withThumb : f.without;
  for (auto _ : state) {
    ImageBGRA8 out;
    benchmark::DoNotOptimize(DecodeThumbnail(path.c_str(), size, &out, fullQuality));
    out.Free();
  }
}
// The embedded thumbnail's long side is 160 pixels: shorter than the 200 asked for here, longer
// than the 100 asked for in the last two cases.
BENCHMARK_CAPTURE(BM_Thumbnail, exif_thumbnail_200, true, 200, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, reduced_200, false, 200, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, full_quality_200, true, 200, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, embedded_scaled_100, true, 100, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, whole_picture_100, false, 100, 0)->Unit(benchmark::kMillisecond);

// 200-pixel full-quality thumbnail of a 24 MP JPEG (reduced decode) against TurboJPEG's own
// 1/8 scaled decode of the same file, file read included on both sides.
struct Photo24 {
  std::string dir;
  std::u16string path;
  Photo24() {
    char tmpl[] = "/tmp/qvbench24.XXXXXX";
    dir = mkdtemp(tmpl);
    // 6000 x 4000 is 24 megapixels, so a 1/8 decode still gives 750 x 500, more than the 200
    // pixels wanted.
    const std::vector<uint8_t> photo = Jpeg(6000, 4000, 11);
    path = platform::FromUtf8(dir) + u"/p24.jpg";
    (void)platform::ReplaceFileAtomic(path, photo.data(), photo.size());
  }
  ~Photo24() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Photo24& ThePhoto24() {
  static Photo24 p;
  return p;
}

void BM_Thumb24MP_Ours(benchmark::State& state) {
  BenchPair(state, "200-px thumbnail of a 24 MP JPEG", "ours");
  const Photo24& p = ThePhoto24();
  for (auto _ : state) {
    ImageBGRA8 out;
    // The last argument asks for full quality, and the path is passed instead of bytes, so reading
    // the file is part of the time.
    benchmark::DoNotOptimize(DecodeThumbnail(p.path.c_str(), 200, &out, 1));
    out.Free();
  }
}

void BM_Thumb24MP_TurboJpegScaled(benchmark::State& state) {
  BenchPair(state, "200-px thumbnail of a 24 MP JPEG", "TurboJPEG 1/8 decode", 1);
  const Photo24& p = ThePhoto24();
  // One decompressor serves all passes, which keeps its setup out of the timed loop.
  tjhandle tj = tjInitDecompress();
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    // Declared inside the loop so that each pass allocates and reads the file again, as the
    // path-based call on the other side has to.
    std::vector<uint8_t> bytes;
    (void)platform::ReadWholeFile(p.path, bytes, (size_t)1 << 30);
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(tj, bytes.data(), (unsigned long)bytes.size(), &w, &h, &sub, &cs);
    // TJSCALED rounds up: 6000 becomes 750 and 4000 becomes 500, so the buffer below needs 750 x
    // 500 x 4 = 1,500,000 bytes. Later passes find it already that large.
    const int sw = TJSCALED(w, (tjscalingfactor{1, 8})), sh = TJSCALED(h, (tjscalingfactor{1, 8}));
    pixels.resize((size_t)sw * sh * 4);
    // The target size passed here is what selects the 1/8 scale; a pitch of 0 means rows without
    // padding, which matches the buffer size above.
    benchmark::DoNotOptimize(tjDecompress2(tj, bytes.data(), (unsigned long)bytes.size(), pixels.data(), sw, 0, sh,
                                           TJPF_BGRA, 0));
  }
  tjDestroy(tj);
}
// Interleaved, ours then the anchor, five times.
BENCHMARK(BM_Thumb24MP_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Thumb24MP_TurboJpegScaled)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Full-quality thumbnail of a 20000 x 20000 PNG (1.6 GB decoded): reduced strip by strip, so
// the peak memory stays near the file and the thumbnail. The PNG is written row by row.
struct HugePng {
  std::string dir;
  std::u16string path;
  HugePng() {
    char tmpl[] = "/tmp/qvbenchpng.XXXXXX";
    dir = mkdtemp(tmpl);
    const std::string file = dir + "/huge.png";
    path = platform::FromUtf8(file);
    FILE* f = fopen(file.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Level 1 is zlib's fastest compression, which matters for 1.2 GB of raw rows.
    png_set_compression_level(png, 1);
    const int n = 20000;
    png_set_IHDR(png, info, n, n, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // A single row of 60,000 bytes is reused for the whole picture, so writing the file does not
    // raise the process's memory peak that the benchmark later reads.
    std::vector<uint8_t> row((size_t)n * 3);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // The divisors keep the gradients inside a byte: 19999 / 80 and 39998 / 160 both give 249,
        // so no channel wraps.
        row[(size_t)x * 3] = (uint8_t)(x / 80);
        row[(size_t)x * 3 + 1] = (uint8_t)(y / 80);
        row[(size_t)x * 3 + 2] = (uint8_t)((x + y) / 160);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
  }
  ~HugePng() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux reports this in KiB. It is a high-water mark that does not fall when memory is freed, so
  // only a difference of two readings says something about the work between them.
  return u.ru_maxrss;
}

void BM_Thumb20000PxPng(benchmark::State& state) {
  // The file has to exist before the first reading is taken; otherwise the cost of writing it
  // would count as growth.
  static HugePng png;
  const long before = PeakKiB();
  for (auto _ : state) {
    ImageBGRA8 out;
    benchmark::DoNotOptimize(DecodeThumbnail(png.path.c_str(), 200, &out, 1));
    out.Free();
  }
  // Growth of the process's peak over what it held before (the benchmark's own earlier peak
  // included, so run it alone for a clean figure: --benchmark_filter=20000).
  state.counters["peak_MB"] = (double)(PeakKiB() - before) / 1024.0;
}
// A fixed count replaces the library's own choice, since one pass decodes 400 megapixels.
BENCHMARK(BM_Thumb20000PxPng)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
