// The album's per-photo work on a 12-megapixel JPEG: reading its information and making its
// thumbnail by each way (embedded EXIF thumbnail, reduced decode, full quality, small size).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "bench/BenchPhoto.h"
#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "core/Thumbnail.h"
#include "platform/File.h"
#include "platform/Metadata.h"
#include "platform/Text.h"

namespace {

std::vector<uint8_t> Jpeg(int w, int h, unsigned seed) { return MakeBenchJpeg(w, h, seed); }

struct Files {
  std::string dir;
  std::u16string withThumb, without;
  Files() {
    char tmpl[] = "/tmp/qvbench.XXXXXX";
    dir = mkdtemp(tmpl);
    const std::vector<uint8_t> photo = Jpeg(4000, 3000, 7);
    const std::vector<uint8_t> thumb = Jpeg(160, 120, 8);
    platform::PrepareMetadataLibrary();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(photo.data(), (long)photo.size());
    image->readMetadata();
    Exiv2::ExifData& e = image->exifData();
    e["Exif.Image.Make"] = "Acme";
    e["Exif.Image.Model"] = "Body 1";
    e["Exif.Photo.DateTimeOriginal"] = "2014:05:06 12:34:56";
    e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    e["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    e["Exif.Photo.ISOSpeedRatings"] = uint16_t(200);
    e["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2403/100";
    Exiv2::ExifThumb(e).setJpegThumbnail(thumb.data(), (long)thumb.size());
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    std::vector<uint8_t> withExif((size_t)io.size());
    io.read(withExif.data(), io.size());
    io.close();
    withThumb = platform::FromUtf8(dir) + u"/thumb.jpg";
    without = platform::FromUtf8(dir) + u"/plain.jpg";
    (void)platform::ReplaceFileAtomic(withThumb, withExif.data(), withExif.size());
    (void)platform::ReplaceFileAtomic(without, photo.data(), photo.size());
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Files& TheFiles() {
  static Files files;
  return files;
}

void BM_ReadInfo(benchmark::State& state) {
  const Files& f = TheFiles();
  for (auto _ : state) {
    ImageInfo info;
    info.Init();
    benchmark::DoNotOptimize(info.ReadFile(f.withThumb.c_str()));
    info.Release();
  }
}
BENCHMARK(BM_ReadInfo)->Unit(benchmark::kMillisecond);

void BM_Thumbnail(benchmark::State& state, bool embedded, int size, uint8_t fullQuality) {
  const Files& f = TheFiles();
  const std::u16string& path = embedded ? f.withThumb : f.without;
  for (auto _ : state) {
    ImageBGRA8 out;
    benchmark::DoNotOptimize(DecodeThumbnail(path.c_str(), size, &out, fullQuality));
    out.Free();
  }
}
BENCHMARK_CAPTURE(BM_Thumbnail, exif_thumbnail_200, true, 200, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, reduced_200, false, 200, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, full_quality_200, true, 200, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, embedded_scaled_100, true, 100, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnail, whole_picture_100, false, 100, 0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
