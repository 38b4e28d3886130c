// One US Letter page at 300 printer pixels per inch (a 2550 x 3300 photo) drawn into the job's
// PDF, next to the anchor: zlib deflating the same pixels once, which is the work the PDF's
// picture needs at least.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "platform/Compress.h"
#include "platform/File.h"
#include "platform/Print.h"
#include "platform/Text.h"

namespace {

constexpr int kW = 2550, kH = 3300;

// Broad gradients with fine noise, about as busy as a photo.
const ImageBGRA8& Photo() {
  static ImageBGRA8 img = [] {
    ImageBGRA8 p;
    p.Create(kW, kH);
    std::mt19937 rng(3);
    for (int y = 0; y < kH; ++y) {
      uint8_t* d = p.Row(y);
      for (int x = 0; x < kW; ++x, d += 4) {
        const int n = (int)(rng() % 24);
        d[0] = (uint8_t)((x / 24 + n) & 255);
        d[1] = (uint8_t)((y / 16 + x / 40 + n) & 255);
        d[2] = (uint8_t)(((x ^ y) / 32 + n) & 255);
        d[3] = 255;
      }
    }
    return p;
  }();
  return img;
}

void BM_PrintLetterPageToPdf(benchmark::State& state) {
  const ImageBGRA8& photo = Photo();
  platform::PrintSetup setup;
  setup.media.width = 21590;
  setup.media.length = 27940;
  const std::u16string path = platform::FromUtf8("/tmp/qv-bench-print-" + std::to_string(getpid()) + ".pdf");
  for (auto _ : state) {
    auto dev = platform::OpenPdfFileDevice(path, setup);
    dev->StartDoc(u"bench");
    dev->StartPage();
    dev->DrawBitmap(platform::PrintBitmapHeader{kW, kH, kW * 4}, photo.data, 0, 0, kW, kH);
    dev->EndPage();
    if (!dev->EndDoc()) state.SkipWithError("the PDF was not written");
  }
  (void)platform::DeleteFile(path);
  state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 3);
}
BENCHMARK(BM_PrintLetterPageToPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnchorDeflateSamePixels(benchmark::State& state) {
  const ImageBGRA8& photo = Photo();
  std::vector<uint8_t> rgb((size_t)kW * kH * 3);
  for (size_t i = 0; i < (size_t)kW * kH; ++i) {
    rgb[i * 3] = photo.data[i * 4 + 2];
    rgb[i * 3 + 1] = photo.data[i * 4 + 1];
    rgb[i * 3 + 2] = photo.data[i * 4];
  }
  std::vector<uint8_t> out(platform::CompressBound(rgb.size()));
  for (auto _ : state) {
    size_t n = out.size();
    if (!platform::Compress(rgb.data(), rgb.size(), out.data(), &n)) state.SkipWithError("deflate failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)rgb.size());
}
BENCHMARK(BM_AnchorDeflateSamePixels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
