// The red-eye brush's mark on a 6000 x 4000 layer: one 100-pixel segment of a 60-pixel brush
// (the coverage sweep and the half-strength green mark over the covered rectangle), against a
// copy of the segment's rectangle from the stroke's backup; the whole-layer mark pass is
// measured beside them. The segment runs level, and in a second pair slants.
#include <benchmark/benchmark.h>

#include "bench/BenchPair.h"
#include "bench/StrokeBench.h"
#include "editor/RepairTools.h"

namespace {
using strokebench::StrokeSetup;

StrokeSetup<CRedeyeTool>& Setup() {
  static auto* s = new StrokeSetup<CRedeyeTool>(60);
  return *s;
}

void Segment(benchmark::State& state, POINT to, const char* row) {
  auto& s = Setup();
  s.UseSegment(strokebench::kA, to);
  strokebench::TimeSegments(state, s);
  BenchPair(state, row, "ours");
}

void Copy(benchmark::State& state, POINT to, const char* row) {
  auto& s = Setup();
  s.UseSegment(strokebench::kA, to);
  const ImageRect area = s.Segment();
  for (auto _ : state) {
    s.CopyFromBackup(area);
    benchmark::DoNotOptimize(s.Pixels().data);
  }
  BenchPair(state, row, "rect_copy", 1);
}

void BM_RedeyeSegment(benchmark::State& state) { Segment(state, strokebench::kB, "redeye_mark"); }
BENCHMARK(BM_RedeyeSegment)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_RedeyeSegmentCopy(benchmark::State& state) { Copy(state, strokebench::kB, "redeye_mark"); }
BENCHMARK(BM_RedeyeSegmentCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RedeyeSlantSegment(benchmark::State& state) { Segment(state, strokebench::kSlantB, "redeye_mark_slant"); }
BENCHMARK(BM_RedeyeSlantSegment)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_RedeyeSlantSegmentCopy(benchmark::State& state) { Copy(state, strokebench::kSlantB, "redeye_mark_slant"); }
BENCHMARK(BM_RedeyeSlantSegmentCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The mark over the whole layer at every mouse event, as a plain reading of the brush would do.
void BM_RedeyeWholeLayerPass(benchmark::State& state) {
  auto& s = Setup();
  ImageBGRA16& px = s.Pixels();
  for (auto _ : state) {
    MarkGreen(s.tool.m_coverage, s.tool.m_backup, px, 0, 0, ImageRect{0, 0, strokebench::kW, strokebench::kH}, 1);
    benchmark::DoNotOptimize(px.data);
  }
  state.SetLabel("whole-layer pass, for comparison");
}
BENCHMARK(BM_RedeyeWholeLayerPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
