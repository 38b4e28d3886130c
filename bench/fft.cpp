// The frequency-domain transforms against FFTW (the 2-D cosine pair on 256 x 256 against
// REDFT10/REDFT01, the 2-D complex pair on 128 x 128 against dft_2d, FFTW_ESTIMATE plans), and
// the descreen and anti-shake filters on a 4000 x 3000 photo against the time of their own tile
// transforms alone, run the same way on the same band workers.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "algorithms/filters/AntiShakeBlur.h"
#include "algorithms/filters/Descreen.h"
#include "algorithms/filters/Fft.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "core/ColorTables.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kPhotoW = 4000, kPhotoH = 3000;

std::vector<double> Levels(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<double> v(n);
  for (double& x : v) x = (double)(rng() % 256);
  return v;
}

void BM_CosinePair256(benchmark::State& state) {
  FftSquare sq;
  sq.Allocate(8);
  const std::vector<double> block = Levels(256 * 256, 1);
  std::memcpy(sq.data, block.data(), block.size() * sizeof(double));
  for (auto _ : state) {
    sq.Transform(1);
    sq.Transform(0);
    benchmark::DoNotOptimize(sq.data[0]);
  }
}
BENCHMARK(BM_CosinePair256);

void BM_FftwCosinePair256(benchmark::State& state) {
  double* a = fftw_alloc_real(256 * 256);
  double* b = fftw_alloc_real(256 * 256);
  fftw_plan fwd = fftw_plan_r2r_2d(256, 256, a, b, FFTW_REDFT10, FFTW_REDFT10, FFTW_ESTIMATE);
  fftw_plan inv = fftw_plan_r2r_2d(256, 256, b, a, FFTW_REDFT01, FFTW_REDFT01, FFTW_ESTIMATE);
  const std::vector<double> block = Levels(256 * 256, 1);
  std::memcpy(a, block.data(), block.size() * sizeof(double));
  for (auto _ : state) {
    fftw_execute(fwd);
    fftw_execute(inv);
    benchmark::DoNotOptimize(a[0]);
    // FFTW's pair is unnormalised: bring the block back to its levels as the orthonormal pair does.
    for (int i = 0; i < 256 * 256; ++i) a[i] *= 1.0 / (4.0 * 256 * 256);
  }
  fftw_destroy_plan(fwd);
  fftw_destroy_plan(inv);
  fftw_free(a);
  fftw_free(b);
}
BENCHMARK(BM_FftwCosinePair256);

void BM_ComplexPair128(benchmark::State& state) {
  FftSquare sq;
  sq.Allocate(7);
  const std::vector<double> block = Levels(128 * 128, 2);
  std::memcpy(sq.data, block.data(), block.size() * sizeof(double));
  std::vector<double> spectrum(2 * 128 * 128);
  for (auto _ : state) {
    sq.ForwardComplex(spectrum.data());
    sq.InverseComplex(spectrum.data());
    benchmark::DoNotOptimize(sq.data[0]);
  }
}
BENCHMARK(BM_ComplexPair128);

void BM_FftwComplexPair128(benchmark::State& state) {
  fftw_complex* a = fftw_alloc_complex(128 * 128);
  fftw_complex* b = fftw_alloc_complex(128 * 128);
  fftw_plan fwd = fftw_plan_dft_2d(128, 128, a, b, FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_plan inv = fftw_plan_dft_2d(128, 128, b, a, FFTW_BACKWARD, FFTW_ESTIMATE);
  const std::vector<double> block = Levels(128 * 128, 2);
  for (int i = 0; i < 128 * 128; ++i) {
    a[i][0] = block[i];
    a[i][1] = 0.0;
  }
  for (auto _ : state) {
    fftw_execute(fwd);
    fftw_execute(inv);
    for (int i = 0; i < 128 * 128; ++i) {
      a[i][0] *= 1.0 / (128 * 128);
      a[i][1] = 0.0;
    }
    benchmark::DoNotOptimize(a[0][0]);
  }
  fftw_destroy_plan(fwd);
  fftw_destroy_plan(inv);
  fftw_free(a);
  fftw_free(b);
}
BENCHMARK(BM_FftwComplexPair128);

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
// tiles' transform pairs on a plane without filling, filtering or writing back. The bands are
// copied in and out of band buffers, as the framework does unless a filter works in place.
class TransformsOnly : public CAlgorithm {
 public:
  TransformsOnly(int32_t overlap, int32_t tile, int32_t step, int32_t planes, bool cosine)
      : m_overlap(overlap), m_tile(tile), m_step(step), m_planes(planes), m_cosine(cosine) {}
  int Run() override {
    SplitIntoBands(m_overlap, m_tile);
    RunParallel();
    return m_bSuccess;
  }
  int ProcessBand(AlgorithmBand*) override {
    const int32_t tiles = (m_pSource->width + m_step - 1) / m_step;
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

// The same without band buffers, as the anti-shake bands run: they read the photo's levels and
// write the destination's rows themselves.
class TransformsInPlace : public TransformsOnly {
 public:
  using TransformsOnly::TransformsOnly;

 protected:
  int PrepareBand(AlgorithmBand*, ImageBGRA16* sourceBuffer, ImageBGRA16*) override {
    return sourceBuffer->Create(1, 1);
  }
  void StoreBand(ImageBGRA16*, int32_t, int32_t, int32_t) override {}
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

void BM_Descreen4000x3000(benchmark::State& state) {
  Workers workers(state);
  Photo photo(false);
  ImageBGRA16 dst;
  DescreenParams p;
  p.patternSize = 1;
  for (auto _ : state) {
    CDescreen alg;
    alg.m_pSource = &photo.image;
    alg.m_pDest = &dst;
    alg.m_pParams = &p;
    benchmark::DoNotOptimize(alg.Run());
  }
  dst.Free();
}
BENCHMARK(BM_Descreen4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DescreenTransformsOnly4000x3000(benchmark::State& state) {
  Workers workers(state);
  Photo photo(false);
  ImageBGRA16 dst;
  for (auto _ : state) {
    TransformsOnly alg(32, 256, 192, 3, true);
    alg.m_pSource = &photo.image;
    alg.m_pDest = &dst;
    benchmark::DoNotOptimize(alg.Run());
  }
  dst.Free();
}
BENCHMARK(BM_DescreenTransformsOnly4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The deblur dialog writes into the live layer, a picture of the photo's size: the destination
// is there before the run, as it is here.
void BM_AntiShake4000x3000(benchmark::State& state) {
  Workers workers(state);
  Photo photo(true);
  ImageBGRA16 dst;
  dst.CopyFrom(&photo.image);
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

// The anchor: the anti-shake's transforms alone, on its bands without band buffers.
void BM_AntiShakeTransformsOnly4000x3000(benchmark::State& state) {
  Workers workers(state);
  Photo photo(false);
  ImageBGRA16 dst;
  dst.CopyFrom(&photo.image);
  for (auto _ : state) {
    TransformsInPlace alg(16, 128, 96, 1, false);
    alg.m_pSource = &photo.image;
    alg.m_pDest = &dst;
    benchmark::DoNotOptimize(alg.Run());
  }
  dst.Free();
}
BENCHMARK(BM_AntiShakeTransformsOnly4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same transforms with the bands copied in and out of band buffers, as the anti-shake bands
// were before they read and wrote the pictures themselves.
void BM_AntiShakeTransformsAndBandCopies4000x3000(benchmark::State& state) {
  Workers workers(state);
  Photo photo(false);
  ImageBGRA16 dst;
  dst.CopyFrom(&photo.image);
  for (auto _ : state) {
    TransformsOnly alg(16, 128, 96, 1, false);
    alg.m_pSource = &photo.image;
    alg.m_pDest = &dst;
    benchmark::DoNotOptimize(alg.Run());
  }
  dst.Free();
}
BENCHMARK(BM_AntiShakeTransformsAndBandCopies4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
