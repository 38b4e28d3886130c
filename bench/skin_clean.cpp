// Skin smoothing on a 12-megapixel noisy photo with 8 band workers against the landed Gaussian
// blur at sigma 4, both methods; the same photo as bench/noise.cpp, without its reference library
// (that one needs OpenCV), so the figure can be taken on any build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/noise/SkinClean.h"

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
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
    g_algorithmThread.Start(8);
  }
  ~NoisyPhoto() {
    g_algorithmThread.Stop();
    src.Free();
    dst.Free();
  }
  ImageBGRA16 src, dst;
};

NoisyPhoto& Photo() {
  static NoisyPhoto photo;
  return photo;
}

void BM_SkinClean(benchmark::State& state) {
  NoisyPhoto& ph = Photo();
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
}

// Anchor: the landed Gaussian blur at sigma 4.
void BM_GaussBlurSigma4(benchmark::State& state) {
  NoisyPhoto& ph = Photo();
  for (auto _ : state) {
    CGaussBlur blur;
    if (!blur.BlurBGRA16(&ph.src, &ph.dst, 4.0)) state.SkipWithError("blur failed");
  }
}

}  // namespace

BENCHMARK(BM_GaussBlurSigma4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SkinClean)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
