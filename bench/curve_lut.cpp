// The curve editor's table rebuild, which runs at every mouse move of a drag: ten points in
// the 16-bit and the perceptual mode, smooth and straight, next to a plain copy of a table of
// the same size (the anchor).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/ColorTables.h"
#include "dialogs/CurveBox.h"

namespace {

void TenPoints(CCurveBox& box) {
  box.m_points.clear();
  const int32_t ys[10] = {0, 4000, 9000, 16000, 24000, 32000, 41000, 50000, 58000, 65535};
  for (int32_t i = 0; i < 10; i++)
    box.m_points.push_back(CurvePoint{i * 65535 / 9, ys[i], i == 0 || i == 9 ? kCurvePointEnd : kCurvePointFree, 1.0, {}});
}

void BM_CopyTable(benchmark::State& state) {
  std::vector<uint16_t> a(kCurveLutSize), b(kCurveLutSize);
  for (int32_t v = 0; v < kCurveLutSize; v++) a[v] = (uint16_t)v;
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 2);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

void BM_BuildCurveLut(benchmark::State& state) {
  InitColorTables();
  CCurveBox box;
  box.m_nCurveMode = (int32_t)state.range(0);
  box.m_bSmooth = (int32_t)state.range(1);
  TenPoints(box);
  box.BuildCurveLut(1);  // the perceptual mode's fixed scale is made once, outside the loop
  for (auto _ : state) {
    box.BuildCurveLut(1);
    benchmark::DoNotOptimize(box.m_lut.data());
  }
}

}  // namespace

BENCHMARK(BM_CopyTable)->Unit(benchmark::kMicrosecond);
// Arguments: curve mode (1 perceptual, 2 16-bit), smooth.
BENCHMARK(BM_BuildCurveLut)->Args({2, 1})->Args({2, 0})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
