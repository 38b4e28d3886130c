// The red-eye brush's mark on a 6000 x 4000 layer: one 100-pixel segment of a 60-pixel brush
// (the coverage sweep and the half-strength green mark over the covered rectangle), against a
// copy of the segment's rectangle from the stroke's backup; the whole-layer mark pass is
// measured beside them.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/BenchPair.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/EditView.h"
#include "editor/RepairTools.h"

namespace {
constexpr int32_t kW = 6000, kH = 4000;

struct RedeyeSetup {
  CQWDoc doc;
  CSEditView view;
  CRedeyeTool tool;
  RedeyeSetup() {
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
    tool.m_brush.size = 60;
    tool.m_brush.softness = 50;
    tool.m_brush.opacity = 100;
    tool.m_brush.BuildTip();
  }
  ~RedeyeSetup() { tool.m_view = nullptr; }
};

RedeyeSetup& Setup() {
  static RedeyeSetup* s = new RedeyeSetup;
  return *s;
}

const POINT kA{2900, 2000}, kB{3000, 2000};

ImageRect SegmentArea() {
  const int32_t n = Setup().tool.m_brush.tip.width, g = n / 2, c = n - g;
  return ImageRect{kA.x - g, kA.y - g, kB.x + 1 + c, kB.y + 1 + c};
}

void BM_RedeyeSegment(benchmark::State& state) {
  RedeyeSetup& s = Setup();
  const ImageRect area = SegmentArea();
  const int32_t half = s.tool.m_brush.tip.width / 2;
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t y = area.top - half; y < area.bottom + half; ++y)
      std::memset(s.tool.m_coverage.Pixel(area.left - half, y), 0, area.right - area.left + 2 * half);
    state.ResumeTiming();
    s.tool.StampLine(kA, kB);
    benchmark::DoNotOptimize(s.doc.GetLayer(0)->pixels.data);
  }
  BenchPair(state, "redeye_mark", "ours");
}
BENCHMARK(BM_RedeyeSegment)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedeyeSegmentCopy(benchmark::State& state) {
  RedeyeSetup& s = Setup();
  const ImageRect area = SegmentArea();
  ImageBGRA16& px = s.doc.GetLayer(0)->pixels;
  for (auto _ : state) {
    for (int32_t y = area.top; y < area.bottom; ++y)
      std::memcpy(px.Pixel(area.left, y), s.tool.m_backup.Pixel(area.left, y), (size_t)(area.right - area.left) * 8);
    benchmark::DoNotOptimize(px.data);
  }
  BenchPair(state, "redeye_mark", "rect_copy", 1);
}
BENCHMARK(BM_RedeyeSegmentCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mark over the whole layer at every mouse event, as a plain reading of the brush would do.
void BM_RedeyeWholeLayerPass(benchmark::State& state) {
  RedeyeSetup& s = Setup();
  ImageBGRA16& px = s.doc.GetLayer(0)->pixels;
  for (auto _ : state) {
    MarkGreen(s.tool.m_coverage, s.tool.m_backup, px, 0, 0, ImageRect{0, 0, kW, kH}, 1);
    benchmark::DoNotOptimize(px.data);
  }
  state.SetLabel("whole-layer pass, for comparison");
}
BENCHMARK(BM_RedeyeWholeLayerPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
