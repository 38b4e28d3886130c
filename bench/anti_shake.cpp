// Camera-shake deblurring on a 4000 x 3000 photo against the time of its own tile transforms
// alone, run the same way on the same band workers: the anti-shake half of bench/fft.cpp without
// its reference library (that one needs FFTW), so the figure can be taken on any build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "algorithms/filters/AntiShakeBlur.h"
#include "algorithms/filters/Fft.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "core/ColorTables.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kPhotoW = 4000, kPhotoH = 3000;

// A photo-like picture: smooth colour with texture, and, for the deblurring, lamps on dark
// plates shaken horizontally over 9 pixels.
struct Photo {
  ImageBGRA16 image;
  explicit Photo(bool shaken) {
    image.Create(kPhotoW, kPhotoH);
    std::vector<double> level((size_t)kPhotoW * kPhotoH);
    for (int32_t y = 0; y < kPhotoH; ++y)
      for (int32_t x = 0; x < kPhotoW; ++x)
        level[(size_t)y * kPhotoW + x] = 120 + 30 * std::sin(x * 0.01) * std::cos(y * 0.013) +
                                         20 * std::sin(x * 0.25 + y * 0.13) + 15 * std::sin(x * 0.9 - y * 0.7);
    if (shaken) {
      for (int32_t cy = 39; cy < kPhotoH - 39; cy += 264)
        for (int32_t cx = 39; cx < kPhotoW - 39; cx += 288)
          for (int32_t y = cy - 24; y <= cy + 24; ++y)
            for (int32_t x = cx - 24; x <= cx + 24; ++x)
              if (x >= 0 && y >= 0 && x < kPhotoW && y < kPhotoH) level[(size_t)y * kPhotoW + x] = 30;
      std::vector<double> row(kPhotoW);
      for (int32_t y = 0; y < kPhotoH; ++y) {
        double* l = &level[(size_t)y * kPhotoW];
        for (int32_t x = 0; x < kPhotoW; ++x) {
          double s = 0;
          for (int32_t i = -4; i <= 4; ++i) s += l[std::clamp(x + i, 0, kPhotoW - 1)];
          row[x] = s / 9;
        }
        std::copy(row.begin(), row.end(), l);
      }
      for (int32_t cy = 39; cy < kPhotoH - 39; cy += 264)
        for (int32_t cx = 39; cx < kPhotoW - 39; cx += 288)
          for (int32_t i = -4; i <= 4; ++i) level[(size_t)cy * kPhotoW + cx + i] = 255;
    }
    for (size_t i = 0; i < level.size(); ++i) {
      const int v = (int)std::lround(std::clamp(level[i], 0.0, 255.0));
      uint16_t* p = image.Pixels() + 4 * i;
      p[0] = SrgbDecodeTable[std::max(v - 20, 0)];
      p[1] = SrgbDecodeTable[v];
      p[2] = SrgbDecodeTable[std::min(v + 25, 255)];
      p[3] = 65535;
    }
  }
  ~Photo() { image.Free(); }
};

// The tile transforms of a filter alone: the same bands on the same workers, each running its
// tiles' transform pairs on a plane without filling, filtering or writing back.
class TransformsOnly : public CAlgorithm {
 public:
  TransformsOnly(int32_t overlap, int32_t tile, int32_t step, int32_t planes, bool cosine)
      : m_overlap(overlap), m_tile(tile), m_step(step), m_planes(planes), m_cosine(cosine) {}
  int Run() override {
    SplitIntoBands(m_overlap, m_tile);
    RunParallel();
    return m_bSuccess;
  }
  int ProcessBand(AlgorithmBand* band) override {
    const int32_t tiles = (band->source->width + m_step - 1) / m_step;
    // Planes run side by side, as the descreen's colour planes do.
    platform::ParallelForEach(0, m_planes, [&](int64_t) {
      FftSquare sq;
      sq.Allocate(m_tile == 256 ? 8 : 7);
      std::fill(sq.data, sq.data + (size_t)m_tile * m_tile, 100.0);
      std::vector<double> spectrum(m_cosine ? 0 : 2 * (size_t)m_tile * m_tile);
      for (int32_t t = 0; t < tiles; ++t) {
        if (m_cosine) {
          sq.Transform(1);
          sq.Transform(0);
        } else {
          sq.ForwardComplex(spectrum.data());
          sq.InverseComplex(spectrum.data());
        }
      }
    });
    return 1;
  }

 private:
  int32_t m_overlap, m_tile, m_step, m_planes;
  bool m_cosine;
};

// Argument 0: all band workers and the task pool; 1: everything on the calling thread, which
// shows the work itself apart from how busy the machine's other cores are.
struct Workers {
  explicit Workers(const benchmark::State& state) {
    if (state.range(0) == 1) {
      m_limit = std::make_unique<platform::ParallelLimit>(1);
      return;
    }
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
    g_algorithmThread.Start(-1);
  }
  ~Workers() { g_algorithmThread.Stop(); }
  std::unique_ptr<platform::ParallelLimit> m_limit;
};

void BM_AntiShake4000x3000(benchmark::State& state) {
  Workers workers(state);
  Photo photo(true);
  ImageBGRA16 dst;
  int ok = 1;
  for (auto _ : state) {
    CAntiShakeBlur alg;
    alg.m_pSource = &photo.image;
    alg.m_pDest = &dst;
    ok &= alg.Run();
  }
  if (!ok) state.SkipWithError("no spots found: nothing was deconvolved");
  dst.Free();
}
BENCHMARK(BM_AntiShake4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AntiShakeTransformsOnly4000x3000(benchmark::State& state) {
  Workers workers(state);
  Photo photo(false);
  ImageBGRA16 dst;
  for (auto _ : state) {
    TransformsOnly alg(16, 128, 96, 1, false);
    alg.m_pSource = &photo.image;
    alg.m_pDest = &dst;
    benchmark::DoNotOptimize(alg.Run());
  }
  dst.Free();
}
BENCHMARK(BM_AntiShakeTransformsOnly4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
