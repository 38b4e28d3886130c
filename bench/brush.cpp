// Brush tools on a 6000 x 4000 layer.
//  - One 100-pixel segment of a 256-pixel soft brush: the coverage sweep and the free-paint
//    dab (StampLine with ApplyDab), against a plain copy of the rectangle the dab works on from
//    the stroke's backup.
//  - One mesh-warp job after a 600-pixel brush move with the tool's starting brush, against a
//    copy of the whole picture.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/BenchPair.h"
#include "bench/StrokeBench.h"
#include "editor/MeshWarpTool.h"

namespace {
using strokebench::kH;
using strokebench::kW;
using strokebench::Picture;

strokebench::StrokeSetup<CFreePaintTool>& Paint() {
  static auto* s = [] {
    auto* setup = new strokebench::StrokeSetup<CFreePaintTool>(256);
    setup->tool.m_color = ColorBGRA16{1000, 30000, 60000, 0xFFFF};
    return setup;
  }();
  return *s;
}

void BM_BrushSegment(benchmark::State& state) {
  strokebench::TimeSegments(state, Paint());
  BenchPair(state, "brush_segment", "ours");
}
BENCHMARK(BM_BrushSegment)->Unit(benchmark::kMillisecond)->UseManualTime();

// The rectangle the dab works on: the segment's box widened by the tip on every side.
void BM_BrushSegmentCopy(benchmark::State& state) {
  auto& s = Paint();
  const ImageRect area = s.DabArea();
  for (auto _ : state) {
    s.CopyFromBackup(area);
    benchmark::DoNotOptimize(s.Pixels().data);
  }
  BenchPair(state, "brush_segment", "rect_copy", 1);
}
BENCHMARK(BM_BrushSegmentCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

struct WarpSetup {
  ImageBGRA16 start, target;
  CShapeChangeTool tool;
  CMeshTransform warp;
  WarpSetup() {
    start = Picture();
    target.Create(kW, kH);
    tool.m_brush.size = std::max(std::min(kW, kH) / 3, std::max(kW, kH) / 10);
    tool.m_brush.softness = 50;
    tool.m_brush.BuildTip();
    tool.m_target = &target;
    tool.CreateMesh();
    // A 600-pixel move to the right through the middle, one pixel per step as the drag does.
    for (int32_t e = 0; e < 600; ++e) tool.DisplaceNodes(2700 + e, 2000, 1.0, 0.0);
    warp.SetMesh(tool.m_mesh.data(), tool.m_cell, tool.m_gridWidth, tool.m_gridHeight);
    warp.m_pSource = &start;
    warp.m_pDest = &target;
  }
};

WarpSetup& Warp() {
  static WarpSetup* s = new WarpSetup;
  return *s;
}

void BM_MeshWarpJob(benchmark::State& state) {
  WarpSetup& s = Warp();
  for (auto _ : state) benchmark::DoNotOptimize(s.warp.Run());
  BenchPair(state, "mesh_warp_job", "ours");
}
BENCHMARK(BM_MeshWarpJob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeshWarpCopy(benchmark::State& state) {
  WarpSetup& s = Warp();
  for (auto _ : state) benchmark::DoNotOptimize(s.target.CopyFrom(&s.start));
  BenchPair(state, "mesh_warp_job", "picture_copy", 1);
}
BENCHMARK(BM_MeshWarpCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
