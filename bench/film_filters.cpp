// The film development step and the filters beside it on a 24-megapixel picture with 8 band
// workers, next to a plain copy of the same picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "algorithms/filters/AddSomething.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/filters/DiffuseFilter.h"
#include "algorithms/tone/EnhanceDynamic.h"
#include "algorithms/colour/FilmAdjust.h"
#include "algorithms/filters/GradientFilter.h"
#include "algorithms/filters/ResEnhance.h"
#include "algorithms/filters/Sharpen.h"

namespace {

constexpr int32_t kW = 6000, kH = 4000;
// A narrower picture whose blur overlaps still let the automatic split cut it into bands.
constexpr int32_t kBandW = 2400, kBandH = 4000;

struct Picture {
  Picture(int32_t w = kW, int32_t h = kH) {
    src.Create(w, h);
    uint16_t* p = src.Pixels();
    for (size_t i = 0; i < (size_t)w * h; ++i) {
      const uint32_t x = (uint32_t)(i % w), y = (uint32_t)(i / w);
      p[4 * i + 0] = (uint16_t)((x * 11 + y * 3) % 60000);
      p[4 * i + 1] = (uint16_t)((x * 7 + y * 13) % 62000);
      p[4 * i + 2] = (uint16_t)(((i * 2654435761u) >> 18) + x * 4);
      p[4 * i + 3] = 65535;
    }
    dst.Create(w, h);
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
    g_algorithmThread.Start(8);
  }
  ~Picture() {
    g_algorithmThread.Stop();
    src.Free();
    dst.Free();
  }
  ImageBGRA16 src, dst;
};

template <class Algorithm, class Record>
void RunLoop(benchmark::State& state, Algorithm& alg, const Record* record, int32_t w = kW, int32_t h = kH) {
  Picture pic(w, h);
  alg.m_pSource = &pic.src;
  alg.m_pDest = &pic.dst;
  alg.m_pParams = record;
  for (auto _ : state) benchmark::DoNotOptimize(alg.Run());
  state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
}

void BM_Copy24MP(benchmark::State& state) {
  Picture pic;
  for (auto _ : state) benchmark::DoNotOptimize(pic.dst.CopyFrom(&pic.src));
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
}

// Tables, saturation, sharpening and grain: the film dialog with every slider but dynamics moved.
void BM_FilmAdjust24MP(benchmark::State& state) {
  FilmAdjustParams p;
  p.exposure = 3;
  p.temperature = 300;
  p.saturation = 20;
  p.sharpen = 25;
  p.grain = (int32_t)state.range(0);
  CAFilmAdjust alg;
  alg.m_nSeed = 1;
  RunLoop(state, alg, &p);
}

// A positive dynamics value: one band with the nested local-contrast step.
void BM_FilmDynamics24MP(benchmark::State& state) {
  FilmAdjustParams p;
  p.contrast = 20;
  CAFilmAdjust alg;
  RunLoop(state, alg, &p);
}

void BM_EnhanceDynamic24MP(benchmark::State& state) {
  EnhanceDynamicParams p;
  p.method = (int32_t)state.range(0);
  CEnhanceDynamic alg;
  RunLoop(state, alg, &p);
}

void BM_Sharpen24MP(benchmark::State& state) {
  std::vector<uint16_t> curve(65536);
  for (int32_t i = 0; i < 65536; ++i) curve[i] = (uint16_t)(i < 4000 ? i / 8 : 500);
  SharpenParams p;
  p.sigma = state.range(0) / 10.0;
  p.amount = 50;
  p.curve = curve.data();
  CSharpen alg;
  RunLoop(state, alg, &p);
}

// The same filters where the automatic split cuts bands, so the blur runs inside each band.
void BM_SharpenBands(benchmark::State& state) {
  std::vector<uint16_t> curve(65536);
  for (int32_t i = 0; i < 65536; ++i) curve[i] = (uint16_t)(i < 4000 ? i / 8 : 500);
  SharpenParams p;
  p.sigma = state.range(0) / 10.0;
  p.amount = 50;
  p.curve = curve.data();
  CSharpen alg;
  RunLoop(state, alg, &p, kBandW, kBandH);
}

void BM_DiffuseBands(benchmark::State& state) {
  DiffuseParams p;
  p.radius = state.range(0) / 10.0;
  p.amount = 35;
  CDiffuseFilter alg;
  RunLoop(state, alg, &p, kBandW, kBandH);
}

void BM_ResEnhance24MP(benchmark::State& state) {
  const double s = 1.6;
  CResEnhance alg;
  RunLoop(state, alg, &s);
}

void BM_Diffuse24MP(benchmark::State& state) {
  DiffuseParams p;
  p.radius = (double)state.range(0);
  p.amount = 35;
  CDiffuseFilter alg;
  RunLoop(state, alg, &p);
}

void BM_Gradient24MP(benchmark::State& state) {
  GradientFilterParams p;
  CGradientFilter alg;
  RunLoop(state, alg, &p);
}

void BM_AddSomething24MP(benchmark::State& state) {
  AddSomethingParams p;
  p.sepia = 60;
  p.noise = 1;
  p.marks = 50;
  p.vignette = 40;
  CAddSomething alg;
  alg.m_nSeed = 1;
  RunLoop(state, alg, &p);
}

}  // namespace

BENCHMARK(BM_Copy24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilmAdjust24MP)->ArgName("grain")->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilmDynamics24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnhanceDynamic24MP)->ArgName("method")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sharpen24MP)->ArgName("sigma10")->Arg(8)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
// CPU time of the whole process: the work of every band worker, less disturbed by a busy machine.
BENCHMARK(BM_SharpenBands)
    ->ArgName("sigma10")
    ->Arg(8)
    ->Arg(26)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_DiffuseBands)
    ->ArgName("radius10")
    ->Arg(20)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ResEnhance24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Diffuse24MP)->ArgName("radius")->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gradient24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddSomething24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
