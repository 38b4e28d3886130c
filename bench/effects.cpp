// Lens blur and the star filter on the 6000 x 4000 bench photo with 8 band workers.
//  - Lens blur at radius 20 (diameter 40, computed on every second row and column), uniform and
//    through a generated diameter map, against OpenCV's filter2D with the same 40 x 40 disc on
//    the same picture as CV_16UC4.
//  - The star filter on a generated night scene, against the Gaussian blur at sigma 4 of the
//    same picture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/filters/LensBlur.h"
#include "algorithms/filters/Starlight.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "bench/BenchPhoto.h"
#include "core/ImageCodec.h"

namespace {

// Generates the test pictures, then times each filter and its anchor over the same input.
// Pictures, aperture and diameter map are each built by the first call of their accessor and kept
// behind a static pointer, so the benchmarks share them and must write only to their own dst. The
// project's filters get a fresh object per iteration, whose source, destination and parameters are
// set before Run, while a Workers object in the enclosing function keeps the band workers started.
// Throughput is reported in pixels, so a filter and its anchor compare directly.
constexpr int32_t kW = 6000, kH = 4000;

ImageBGRA16& Photo() {
  static ImageBGRA16* photo = [] {
    const std::vector<uint8_t> jpeg = MakeBenchJpeg(kW, kH, 11);
    ImageBGRA8 eight;
    (void)DecodeImageMemory(jpeg.data(), (uint32_t)jpeg.size(), platform::kCodecJpeg, platform::kCodecNoSideLimit,
                            &eight);
    auto* p = new ImageBGRA16;
    p->FromBGRA8(&eight, 0);
    eight.Free();
    return p;
  }();
  return *photo;
}

// A dark sky over dark houses with lamps and windows of a few pixels each.
ImageBGRA16& NightScene() {
  static ImageBGRA16* scene = [] {
    auto* img = new ImageBGRA16;
    img->Create(kW, kH);
    // The fixed seed repeats the same noise and lamps in every run, which keeps timings
    // comparable.
    std::mt19937 rng(5);
    for (int32_t y = 0; y < kH; ++y) {
      uint16_t* p = img->Row(y);
      for (int32_t x = 0; x < kW; ++x, p += 4) {
        const uint16_t n = (uint16_t)(rng() % 500);
        const bool house = y > kH / 2 && (x / 700) % 2 == 0;
        // The sky darkens downwards but cannot wrap below zero: at y = 3999 the first channel is
        // 4500 - 1999 = 2501 before noise. Houses fill every second 700-pixel column of the lower
        // half.
        p[0] = (uint16_t)((house ? 1400 : 4500 - y / 2) + n);
        p[1] = (uint16_t)((house ? 1200 : 2400 - y / 4) + n);
        p[2] = (uint16_t)(1100 + n);
        p[3] = 65535;
      }
    }
    for (int i = 0; i < 300; ++i) {
      // Sides run from 4 to 11 and x stops at 5987, so the last column written is at most 5987 +
      // 10 = 5997, inside the picture. The same margin holds for y.
      const int32_t x = (int32_t)(rng() % (kW - 12)), y = (int32_t)(rng() % (kH - 12)), side = 4 + (int32_t)(rng() % 8);
      const uint16_t c[3] = {(uint16_t)(40000 + rng() % 25535), (uint16_t)(50000 + rng() % 15535), 65535};
      // Six bytes are the three colour channels; alpha stays 65535.
      for (int32_t dy = 0; dy < side; ++dy)
        for (int32_t dx = 0; dx < side; ++dx) std::memcpy(img->Pixel(x + dx, y + dy), c, 6);
    }
    return img;
  }();
  return *scene;
}

ImageMask8& Disc() {
  static ImageMask8* disc = [] {
    auto* m = new ImageMask8;
    m->Create(LENS_APERTURE_SIZE, LENS_APERTURE_SIZE);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) {
        // Each pixel counts 16 sample points on a 4 x 4 grid against a circle of radius 62 around
        // 64, giving the rim soft steps: 8 points inside yield 8 * 255 / 16 = 127.
        int inside = 0;
        for (int s = 0; s < 16; ++s) {
          const double dx = x + (s % 4 + 0.5) / 4 - 64, dy = y + (s / 4 + 0.5) / 4 - 64;
          inside += dx * dx + dy * dy <= 62.0 * 62.0;
        }
        m->Row(y)[x] = (uint8_t)(inside * 255 / 16);
      }
    return m;
  }();
  return *disc;
}

// A tunnel of depth: sharp in the middle, diameter 40 at the corners.
ImageMask8& DiameterMap() {
  static ImageMask8* map = [] {
    auto* m = new ImageMask8;
    m->Create(kW, kH);
    const double reach = std::hypot(kW / 2.0, kH / 2.0);
    // Truncation leaves 0 within about 90 pixels of the centre. The middle of the left edge gets
    // 40 * 3000 / 3605.6, stored as 33.
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) m->Row(y)[x] = (uint8_t)(40 * std::hypot(x - kW / 2.0, y - kH / 2.0) / reach);
    return m;
  }();
  return *map;
}

struct Workers {
  Workers() {
    // The literal's size includes its terminating zero, so the copied path is terminated.
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
    g_algorithmThread.Start(8);
  }
  ~Workers() { g_algorithmThread.Stop(); }
};

void LensBlur(benchmark::State& state, bool withMap) {
  Workers workers;
  LensBlurParams p;
  p.aperture = &Disc();
  p.radius = 20;
  p.highlight = 50;
  // The map's largest diameter matches twice the radius of 20; null selects the uniform blur.
  p.diameterMap = withMap ? &DiameterMap() : nullptr;
  ImageBGRA16 dst;
  for (auto _ : state) {
    CLensBlur blur;
    blur.m_pSource = &Photo();
    blur.m_pDest = &dst;
    blur.m_pParams = &p;
    if (!blur.Run()) state.SkipWithError("lens blur failed");
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
  dst.Free();
}

void BM_LensBlurUniform(benchmark::State& state) { LensBlur(state, false); }
// Wall-clock time is needed because the bands run on other threads, which the calling thread's CPU
// time would miss.
BENCHMARK(BM_LensBlurUniform)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LensBlurDiameterMap(benchmark::State& state) { LensBlur(state, true); }
BENCHMARK(BM_LensBlurDiameterMap)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: OpenCV's filter2D with the lens blur's own 40 x 40 kernel, normalised.
void BM_OpenCVFilter2DDisc40(benchmark::State& state) {
  ImageMask8 table;
  if (!CLensBlur::BuildKernelTable(&Disc(), 40, 1, &table)) {
    state.SkipWithError("no kernel");
    return;
  }
  cv::Mat kernel(40, 40, CV_32F);
  // Indices 44 to 83 cut the 40-wide window centred on 64 out of the table. Dividing by the sum
  // makes the weights add up to 1, so flat areas keep their level.
  double total = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) total += table.Row(44 + y)[44 + x];
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) kernel.at<float>(y, x) = (float)(table.Row(44 + y)[44 + x] / total);
  table.Free();
  const ImageBGRA16& photo = Photo();
  // The Mat wraps the photo's memory without copying and assumes rows packed at 6000 * 8 bytes.
  // The photo must outlive it.
  const cv::Mat src(kH, kW, CV_16UC4, (void*)photo.data);
  cv::Mat dst;
  for (auto _ : state) {
    cv::filter2D(src, dst, -1, kernel);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
  // OpenCV uses its own threads, not Workers, so their number is reported beside the time.
  state.counters["threads"] = cv::getNumThreads();
}
BENCHMARK(BM_OpenCVFilter2DDisc40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Starlight(benchmark::State& state) {
  Workers workers;
  ImageMask8 star;
  star.Create(65, 65);
  for (int y = 0; y < 65; ++y)
    for (int x = 0; x < 65; ++x) {
      // Draws a cross with arms three pixels wide, fading from 255 at the centre to 255 - 32 * 7 =
      // 31 at the tips, so the level never goes negative.
      const int dx = std::abs(x - 32), dy = std::abs(y - 32);
      star.Row(y)[x] = std::min(dx, dy) <= 1 ? (uint8_t)(255 - std::max(dx, dy) * 7) : 0;
    }
  StarlightParams p;
  p.starShape = &star;
  p.radius = 60;
  p.amount = 20;
  p.highlight = 50;
  p.rotation = 0.3;
  ImageBGRA16 dst;
  // Builds the scene and gives the destination its size before timing starts.
  dst.CopyFrom(&NightScene());
  size_t points = 0;
  for (auto _ : state) {
    CStarlight alg;
    alg.m_nSeed = 1;
    alg.m_pSource = &NightScene();
    alg.m_pDest = &dst;
    alg.m_pParams = &p;
    if (!alg.Run()) state.SkipWithError("star filter failed");
    // Copied out because alg is destroyed at the end of each iteration, while the counter is set
    // after the loop.
    points = alg.m_points.size();
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
  state.counters["points"] = (double)points;
  dst.Free();
  star.Free();
}
BENCHMARK(BM_Starlight)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the Gaussian blur at sigma 4 of the same picture.
void BM_GaussBlurSigma4(benchmark::State& state) {
  ImageBGRA16 dst;
  for (auto _ : state) {
    CGaussBlur blur;
    if (!blur.BlurBGRA16(&NightScene(), &dst, 4.0)) state.SkipWithError("blur failed");
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
  dst.Free();
}
BENCHMARK(BM_GaussBlurSigma4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
