// Noise reduction and skin smoothing on a 12-megapixel noisy photo with 8 band workers, against
// OpenCV's non-local means on the same photo as 8-bit and the Gaussian blur at sigma 4.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

// OpenCV declares a global enum CpuFeatures (its functions take the values as int), which would
// clash with ours: it goes by another name in this file.
#define CpuFeatures OpenCvCpuFeatures
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#undef CpuFeatures

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/noise/NoiseReductionNLM.h"
#include "algorithms/noise/SkinClean.h"
#include "core/PixelConvert.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000;

// Soft gradients and texture, a face-sized area of skin tones, and sensor-like noise.
struct NoisyPhoto {
  NoisyPhoto() {
    src.Create(kW, kH);
    std::mt19937 rng(12);
    std::normal_distribution<float> noise(0.0f, 1400.0f);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        uint16_t* p = src.Pixel(x, y);
        const double t = std::sin(x / 37.0) * std::cos(y / 53.0);
        const double dx = (x - kW / 2) / 1100.0, dy = (y - kH / 2) / 1300.0;
        double b = 9000 + 8000 * t + 3 * y, g = 16000 + 9000 * t + 2 * x, r = 14000 + 5000 * t;
        if (dx * dx + dy * dy < 1) {
          const double shade = 1 - 0.3 * (dx * dx + dy * dy);
          b = 12000 * shade;
          g = 18000 * shade;
          r = 30000 * shade;
        }
        const double v[3] = {b, g, r};
        for (int c = 0; c < 3; ++c) p[c] = (uint16_t)std::clamp(v[c] + noise(rng), 0.0, 65535.0);
        p[3] = 65535;
      }
    ImageBGRA8 eight;
    eight.Create(kW, kH);
    ConvertBGRA16ToBGRA8(&src, &eight);
    bgr.create(kH, kW, CV_8UC3);
    for (int32_t y = 0; y < kH; ++y) {
      const uint8_t* s = eight.Row(y);
      uint8_t* d = bgr.ptr<uint8_t>(y);
      for (int32_t x = 0; x < kW; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
    }
    eight.Free();
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
    g_algorithmThread.Start(8);
  }
  ~NoisyPhoto() {
    g_algorithmThread.Stop();
    src.Free();
    dst.Free();
  }
  ImageBGRA16 src, dst;
  cv::Mat bgr;
};

NoisyPhoto& Photo() {
  static NoisyPhoto photo;
  return photo;
}

void BM_NoiseReductionNLM(benchmark::State& state) {
  NoisyPhoto& ph = Photo();
  NoiseReductionNLMParams p;
  p.strength = 50;
  p.colourPass = 1;
  p.colourOnly = 0;
  // One object for all runs, as the dialog keeps it.
  CNoiseReductionNLM nr;
  nr.m_pSource = &ph.src;
  nr.m_pDest = &ph.dst;
  nr.m_pParams = &p;
  for (auto _ : state)
    if (!nr.Run()) state.SkipWithError("run failed");
}

// The pool limited to range(1) threads (0: all of them) for one run of the benchmark.
std::unique_ptr<platform::ParallelLimit> PoolLimit(const benchmark::State& state, int arg) {
  const int threads = (int)state.range(arg);
  return threads > 0 ? std::make_unique<platform::ParallelLimit>(threads) : nullptr;
}

void BM_SkinClean(benchmark::State& state) {
  NoisyPhoto& ph = Photo();
  const auto limit = PoolLimit(state, 1);
  SkinCleanParams p;  // the dialog's defaults
  p.blockMethod = (int32_t)state.range(0);
  CSkinClean skin;
  skin.m_nSeed = 3;
  skin.m_pSource = &ph.src;
  skin.m_pDest = &ph.dst;
  skin.m_pParams = &p;
  for (auto _ : state)
    if (!skin.Run()) state.SkipWithError("run failed");
  state.SetLabel(p.blockMethod ? "block method" : "masked Gaussian");
  state.counters["pool_threads"] = platform::ParallelConcurrency();
}

// Anchor: OpenCV on every core.
void BM_OpenCVFastNlMeansColored(benchmark::State& state) {
  NoisyPhoto& ph = Photo();
  cv::Mat out;
  for (auto _ : state) cv::fastNlMeansDenoisingColored(ph.bgr, out, 10, 10, 7, 21);
  state.SetLabel(std::to_string(cv::getNumThreads()) + " threads");
}

// Anchor: the landed Gaussian blur at sigma 4.
void BM_GaussBlurSigma4(benchmark::State& state) {
  NoisyPhoto& ph = Photo();
  const auto limit = PoolLimit(state, 0);
  for (auto _ : state) {
    CGaussBlur blur;
    if (!blur.BlurBGRA16(&ph.src, &ph.dst, 4.0)) state.SkipWithError("blur failed");
  }
  state.counters["pool_threads"] = platform::ParallelConcurrency();
}

}  // namespace

BENCHMARK(BM_NoiseReductionNLM)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenCVFastNlMeansColored)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Second argument of the skin rows and the blur's argument: pool threads, 0 for all of them.
BENCHMARK(BM_SkinClean)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_GaussBlurSigma4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
