// The crop frame following a fast mouse move on a 6000 x 4000 document with the ratio lock on
// (1:1): corner 3 is carried 3000 pixels past the image's corner, so the frame has to stop at
// the border. The pruned search against the plain search by growing distance, the full scan
// of every point between the last accepted point and the pointer, and 1000 plain frame
// computations. Also the
// transform tool's live preview of a 12 MP layer at zoom 1 (every second pixel).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/BenchPair.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/CropTool.h"
#include "editor/EditView.h"
#include "editor/TransTool.h"

namespace {
constexpr int32_t kW = 6000, kH = 4000;

ImageBGRA16 Picture(int32_t w, int32_t h) {
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint16_t* p = img.Row(y);
    for (int32_t x = 0; x < w; ++x, p += 4) {
      p[0] = (uint16_t)(x * 11 + y * 3);
      p[1] = (uint16_t)(x * 5 + y * 7);
      p[2] = (uint16_t)(x * 13 + y);
      p[3] = 0xFFFF;
    }
  }
  return img;
}

struct CropSetup {
  CQWDoc doc;
  CSEditView view;
  CCropTool tool;
  CropFrame start;
  CropSetup() {
    ImageBGRA16 img = Picture(kW, kH);
    doc.AddLayer(&img, u"Background", -1);
    img.Free();
    view.SetDocument(&doc);
    tool.m_view = &view;
    tool.m_shiftOverride = 0;
    tool.m_ratioLock = 1;
    tool.m_ratio = 1;
    tool.m_frame.centre = POINT{kW / 2, kH / 2};
    tool.m_handle = kCropNew;
    tool.SetFrame(POINT{1000, 1000}, POINT{3000, 3000});
    tool.m_frameShown = 1;
    tool.m_handle = 3;
    start = tool.m_frame;
  }
  ~CropSetup() { tool.m_view = nullptr; }
};

CropSetup& Crop() {
  static CropSetup* s = new CropSetup;
  return *s;
}

// The pointer jumps from the corner to 3000 pixels past the image's bottom-right corner.
const POINT kFrom{3000, 3000}, kTo{kW - 1 + 3000, kH - 1 + 3000};

void BM_CropDragStep(benchmark::State& state) {
  CropSetup& s = Crop();
  for (auto _ : state) {
    s.tool.m_frame = s.start;
    s.tool.m_lastHandle = kCropNone;
    s.tool.DragStep(kFrom, kTo);
    benchmark::DoNotOptimize(s.tool.m_frame.corner[3]);
  }
  if (s.tool.m_frame.corner[3].x != 3999) state.SkipWithError("the frame did not stop at the border");
  state.counters["trials"] = (double)s.tool.m_searchTrials;
  BenchPair(state, "crop_drag_step", "ours", 1);
}
BENCHMARK(BM_CropDragStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CropDragRings(benchmark::State& state) {
  CropSetup& s = Crop();
  POINT best{0, 0};
  for (auto _ : state) {
    s.tool.m_frame = s.start;
    benchmark::DoNotOptimize(s.tool.FindNearestAccepted(kFrom, POINT{kW - 1, kH - 1}, CCropTool::kSearchRings, &best));
  }
  if (best.x != 3999 || best.y != 3999) state.SkipWithError("the rings found another point");
  state.counters["trials"] = (double)s.tool.m_searchTrials;
  BenchPair(state, "crop_drag_step", "rings", 1);
}
BENCHMARK(BM_CropDragRings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CropDragFullScan(benchmark::State& state) {
  CropSetup& s = Crop();
  POINT best{0, 0};
  for (auto _ : state) {
    s.tool.m_frame = s.start;
    benchmark::DoNotOptimize(s.tool.FindNearestAccepted(kFrom, POINT{kW - 1, kH - 1}, CCropTool::kSearchFullScan, &best));
  }
  state.counters["trials"] = (double)s.tool.m_searchTrials;
  BenchPair(state, "crop_drag_step", "full_scan", 1);
}
BENCHMARK(BM_CropDragFullScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Turning a frame that nearly fills the picture far past the angle where a corner meets the
// border: the pointer 1500 pixels below the drag start.
void TurnSearch(benchmark::State& state, int mode, const char* role) {
  CropSetup& s = Crop();
  CropFrame big = s.start;
  s.tool.m_frame = big;
  s.tool.m_handle = kCropNew;
  s.tool.m_ratioLock = 0;
  s.tool.SetFrame(POINT{100, 100}, POINT{kW - 101, kH - 101});
  big = s.tool.m_frame;
  s.tool.m_handle = kCropRotate;
  const POINT from{kW - 500, kH / 2}, to{kW - 1, kH / 2 + 1500};
  s.tool.m_dragStart = from;
  s.tool.m_startAngle = 0;
  POINT best{0, 0};
  for (auto _ : state) {
    s.tool.m_frame = big;
    benchmark::DoNotOptimize(s.tool.FindNearestAccepted(from, to, mode, &best));
  }
  state.counters["trials"] = (double)s.tool.m_searchTrials;
  BenchPair(state, "crop_turn_step", role, 1);
  s.tool.m_frame = s.start;
  s.tool.m_ratioLock = 1;
  s.tool.m_handle = 3;
}
void BM_CropTurnStep(benchmark::State& state) { TurnSearch(state, CCropTool::kSearchPruned, "ours"); }
BENCHMARK(BM_CropTurnStep)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CropTurnRings(benchmark::State& state) { TurnSearch(state, CCropTool::kSearchRings, "rings"); }
BENCHMARK(BM_CropTurnRings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_CropSetFrame1000(benchmark::State& state) {
  CropSetup& s = Crop();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      s.tool.m_frame = s.start;
      benchmark::DoNotOptimize(s.tool.SetFrame(s.start.corner[0], POINT{2000 + i, 2500}));
    }
  }
  BenchPair(state, "crop_drag_step", "setframe_x1000", 1);
}
BENCHMARK(BM_CropSetFrame1000)->Unit(benchmark::kMillisecond)->UseRealTime();

struct TransSetup {
  CQWDoc doc;
  CSEditView view;
  CTransTool tool;
  TransSetup() {
    ImageBGRA16 back = Picture(kW, kH);
    doc.AddLayer(&back, u"Background", -1);
    back.Free();
    ImageBGRA16 top = Picture(4240, 2830);  // 12 MP
    doc.AddLayer(&top, u"Top", -1);
    top.Free();
    view.SetDocument(&doc);
    tool.m_view = &view;
    CQWLayer* layer = doc.GetLayer(1);
    tool.m_layerId = layer->id;
    tool.m_saved.CopyFrom(&layer->pixels);
    // A turned, slightly distorted frame.
    const POINT c[4] = {{900, 600}, {5100, 800}, {700, 3400}, {5000, 3500}};
    std::memcpy(tool.m_frame.corner, c, sizeof c);
  }
  ~TransSetup() { tool.m_view = nullptr; }
};

void BM_TransformPreview12MP(benchmark::State& state) {
  static TransSetup* s = new TransSetup;
  for (auto _ : state) benchmark::DoNotOptimize(s->tool.ApplyTransform(0));
  BenchPair(state, "transform_preview_12mp", "ours", 1);
}
BENCHMARK(BM_TransformPreview12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
