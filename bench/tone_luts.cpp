// Table-driven tone adjustments on a 24-megapixel 16-bit picture, next to a plain copy of it:
// curves in mode 0 through the band workers, brightness/contrast on all cores.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchPair.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/tone/BrightnessContrast.h"
#include "algorithms/tone/Curve.h"
#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "core/ImageParallel.h"

namespace {

// With four 16-bit channels a pixel takes 8 bytes, so each picture is 192 MB.
constexpr int32_t kW = 6000, kH = 4000;

// The source and destination that all benchmarks here share.
struct Picture {
  Picture() {
    src.Create(kW, kH);
    uint16_t* p = src.Pixels();
    uint32_t s = 7;
    for (size_t i = 0; i < (size_t)kW * kH * 4; ++i) {
      // A linear congruential generator wrapping at 32 bits. The upper half is used because the
      // low bits of such a sequence repeat after short periods; the fixed start value gives the
      // same picture on every run.
      s = s * 1664525u + 1013904223u;
      p[i] = (uint16_t)(s >> 16);
    }
    dst.Create(kW, kH);
    // Writing the whole destination once makes the system map its pages now, not during the first
    // timed pass.
    std::memset(dst.data, 0, dst.byteSize);
  }
  ~Picture() {
    src.Free();
    dst.Free();
  }
  ImageBGRA16 src, dst;
};

Picture& Shared() {
  // Created on first use and destroyed after main returns, by which time main has stopped the
  // workers.
  static Picture picture;
  return picture;
}

void StartWorkers() {
  // The library may call a benchmark function several times while it settles the iteration count,
  // so a running thread is kept.
  if (g_algorithmThread.IsRunning()) return;
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
  g_algorithmThread.Start();
}

void Report(benchmark::State& state) {
  // A pixel's 8 bytes are counted once, not once for reading and once for writing: 192,000,000
  // bytes per pass for copies and adjustments alike.
  state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 8);
  state.counters["workers"] = g_algorithmThread.HelperCount();
}

void BM_CopyPicture(benchmark::State& state) {
  Picture& p = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(p.dst.CopyFrom(&p.src));
  Report(state);
}

void BM_CopyPictureAllCores(benchmark::State& state) {
  BenchPair(state, "curves, 24 MP", "memcpy all cores");
  Picture& p = Shared();
  const size_t rowBytes = (size_t)kW * 8;
  for (auto _ : state)
    ForEachRowBand(kH, kW, [&](int32_t y0, int32_t y1) {
      // One memcpy takes the whole band, which relies on rows lying back to back: 100 rows are
      // 4,800,000 bytes.
      std::memcpy(p.dst.Row(y0), p.src.Row(y0), rowBytes * (size_t)(y1 - y0));
    });
  Report(state);
}

void BM_CurveMode0(benchmark::State& state) {
  BenchPair(state, "curves, 24 MP", "ours");
  StartWorkers();
  Picture& p = Shared();
  std::vector<uint16_t> lut(TONE_LUT_SIZE);
  FillIdentityLut(lut.data());
  ScaleLutAroundMid(lut.data(), 1.3, 12000);
  CurveParams rec;
  rec.entries = TONE_LUT_SIZE;
  // The record holds a bare pointer, so the table must stay alive and unresized until the last
  // Run.
  rec.tables = lut.data();
  CCurve curve;
  curve.m_pSource = &p.src;
  curve.m_pDest = &p.dst;
  curve.m_pParams = &rec;
  for (auto _ : state) benchmark::DoNotOptimize(curve.Run());
  Report(state);
}

void BM_BrightnessContrast(benchmark::State& state) {
  StartWorkers();
  Picture& p = Shared();
  BrightnessContrastParams rec;
  rec.brightness = 20;
  rec.contrast = 15;
  CBrightnessContrast bc;
  bc.m_pSource = &p.src;
  // Writing to a second picture keeps one pass's result from becoming the next one's input.
  bc.m_pDest = &p.dst;
  bc.m_pParams = &rec;
  for (auto _ : state) benchmark::DoNotOptimize(bc.Run());
  Report(state);
}

BENCHMARK(BM_CopyPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyPictureAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurveMode0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrightnessContrast)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Written out instead of BENCHMARK_MAIN because the workers, left running between benchmarks, must
// be stopped before static objects are destroyed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_algorithmThread.Stop();
  return 0;
}
