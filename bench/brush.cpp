// Brush tools on a 6000 x 4000 layer.
//  - One 100-pixel segment of a 256-pixel soft brush: the coverage sweep and the free-paint
//    dab (StampLine with ApplyDab), against a plain copy of the rectangle the dab works on from
//    the stroke's backup.
//  - One mesh-warp job after a 600-pixel brush move with the tool's starting brush, against a
//    copy of the whole picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "bench/BenchPair.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/EditView.h"
#include "editor/MeshWarpTool.h"
#include "editor/PaintTool.h"

namespace {
constexpr int32_t kW = 6000, kH = 4000;

ImageBGRA16 Picture() {
  ImageBGRA16 img;
  img.Create(kW, kH);
  for (int32_t y = 0; y < kH; ++y) {
    uint16_t* p = img.Row(y);
    for (int32_t x = 0; x < kW; ++x, p += 4) {
      p[0] = (uint16_t)(x * 11 + y * 3);
      p[1] = (uint16_t)(x * 5 + y * 7);
      p[2] = (uint16_t)(x * 13 + y);
      p[3] = 0xFFFF;
    }
  }
  return img;
}

struct PaintSetup {
  CQWDoc doc;
  CSEditView view;
  CFreePaintTool tool;
  PaintSetup() {
    ImageBGRA16 img = Picture();
    doc.AddLayer(&img, u"Background", -1);
    img.Free();
    view.SetDocument(&doc);
    tool.m_view = &view;
    CQWLayer* layer = doc.GetLayer(0);
    tool.m_paintedLayerId = layer->id;
    tool.m_hasPaintedLayer = 1;
    tool.m_coverage.Create(kW, kH);
    std::memset(tool.m_coverage.data, 0, tool.m_coverage.byteSize);
    tool.m_backup.CopyFrom(&layer->pixels);
    tool.m_brush.size = 256;
    tool.m_brush.softness = 50;
    tool.m_brush.opacity = 100;
    tool.m_brush.BuildTip();
    tool.m_color = ColorBGRA16{1000, 30000, 60000, 0xFFFF};
  }
  ~PaintSetup() { tool.m_view = nullptr; }
};

PaintSetup& Paint() {
  static PaintSetup* s = new PaintSetup;
  return *s;
}

const POINT kA{2900, 2000}, kB{3000, 2000};

// The rectangle the dab works on: the segment's box widened by the tip on every side.
ImageRect DabArea() {
  const int32_t n = Paint().tool.m_brush.tip.width, g = n / 2, c = n - g, half = n / 2;
  return ImageRect{kA.x - g - half, kA.y - g - half, kB.x + 1 + c + half, kB.y + 1 + c + half};
}

void BM_BrushSegment(benchmark::State& state) {
  PaintSetup& s = Paint();
  const ImageRect area = DabArea();
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t y = area.top; y < area.bottom; ++y) std::memset(s.tool.m_coverage.Pixel(area.left, y), 0, area.right - area.left);
    state.ResumeTiming();
    s.tool.StampLine(kA, kB);
    benchmark::DoNotOptimize(s.doc.GetLayer(0)->pixels.data);
  }
  BenchPair(state, "brush_segment", "ours");
}
BENCHMARK(BM_BrushSegment)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrushSegmentCopy(benchmark::State& state) {
  PaintSetup& s = Paint();
  const ImageRect area = DabArea();
  ImageBGRA16& px = s.doc.GetLayer(0)->pixels;
  for (auto _ : state) {
    for (int32_t y = area.top; y < area.bottom; ++y)
      std::memcpy(px.Pixel(area.left, y), s.tool.m_backup.Pixel(area.left, y), (size_t)(area.right - area.left) * 8);
    benchmark::DoNotOptimize(px.data);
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
