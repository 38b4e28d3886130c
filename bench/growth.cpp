// How the paths made faster grow with the picture: curves through the band workers, the 8-bit
// Gaussian blur at sigma 2 and the 8 -> 16 -> 8 bit conversion on 6, 24 and 96 megapixels
// (3:2 pictures). The dither and the PSD save are measured at the same sizes in psd_write.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchPair.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/tone/Curve.h"
#include "core/PixelConvert.h"

namespace {

void SizeOf(int mp, int& w, int& h) {
  w = mp == 6 ? 3000 : mp == 24 ? 6000 : 12000;
  h = w * 2 / 3;
}

void Noise(uint8_t* p, size_t n) {
  uint32_t s = 7;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    p[i] = (uint8_t)(s >> 24);
  }
}

void BM_Curve(benchmark::State& state) {
  const int mp = (int)state.range(0);
  BenchGrowth(state, "curves", mp);
  if (!g_algorithmThread.IsRunning()) {
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
    g_algorithmThread.Start();
  }
  int w, h;
  SizeOf(mp, w, h);
  ImageBGRA16 src, dst;
  src.Create(w, h);
  dst.Create(w, h);
  Noise(src.data, src.byteSize);
  std::memset(dst.data, 0, dst.byteSize);
  std::vector<uint16_t> lut(TONE_LUT_SIZE);
  FillIdentityLut(lut.data());
  ScaleLutAroundMid(lut.data(), 1.3, 12000);
  CurveParams rec;
  rec.entries = TONE_LUT_SIZE;
  rec.tables = lut.data();
  CCurve curve;
  curve.m_pSource = &src;
  curve.m_pDest = &dst;
  curve.m_pParams = &rec;
  for (auto _ : state) benchmark::DoNotOptimize(curve.Run());
  src.Free();
  dst.Free();
}

void BM_BlurBGRA8(benchmark::State& state) {
  const int mp = (int)state.range(0);
  BenchGrowth(state, "Gaussian blur BGRA8 sigma 2", mp);
  int w, h;
  SizeOf(mp, w, h);
  ImageBGRA8 src, dst;
  src.Create(w, h);
  Noise(src.data, src.byteSize);
  // The destination is made and its pages touched once before timing, as for the other paths:
  // otherwise the page faults of a fresh 384 MB result weigh on the few runs of 96 MP alone.
  {
    CGaussBlur warm;
    (void)warm.BlurBGRA8(&src, &dst, 2.0);
  }
  for (auto _ : state) {
    CGaussBlur blur;
    benchmark::DoNotOptimize(blur.BlurBGRA8(&src, &dst, 2.0));
  }
  src.Free();
  dst.Free();
}

void BM_Convert8To16To8(benchmark::State& state) {
  const int mp = (int)state.range(0);
  BenchGrowth(state, "8 -> 16 -> 8 bit conversion", mp);
  int w, h;
  SizeOf(mp, w, h);
  ImageBGRA8 eight, back;
  ImageBGRA16 wide;
  eight.Create(w, h);
  back.Create(w, h);
  wide.Create(w, h);
  Noise(eight.data, eight.byteSize);
  std::memset(back.data, 0, back.byteSize);
  std::memset(wide.data, 0, wide.byteSize);
  for (auto _ : state) {
    ConvertBGRA8ToBGRA16(&eight, &wide);
    ConvertBGRA16ToBGRA8(&wide, &back);
    benchmark::ClobberMemory();
  }
  eight.Free();
  back.Free();
  wide.Free();
}

}  // namespace

BENCHMARK(BM_Curve)->Arg(6)->Arg(24)->Arg(96)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurBGRA8)->Arg(6)->Arg(24)->Arg(96)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert8To16To8)->Arg(6)->Arg(24)->Arg(96)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_algorithmThread.Stop();
  return 0;
}
