// Selection shapes merged into a 6000 x 4000 document's selection by add: the shape mask built
// (BuildShapeMask) and combined with the selection, for a polygon and an ellipse that cover
// most of the picture, against a plain fill of a document-sized mask.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/BenchPair.h"
#include "core/QWDoc.h"
#include "editor/EditView.h"
#include "editor/SelectTools.h"

namespace {
constexpr int32_t kW = 6000, kH = 4000;

struct MergeSetup {
  CQWDoc doc;
  CSEditView view;
  MergeSetup() {
    ImageBGRA16 img;
    img.Create(kW, kH);
    std::memset(img.data, 0xFF, img.byteSize);
    doc.AddLayer(&img, u"Background", -1);
    img.Free();
    view.SetDocument(&doc);
    // An existing selection, so that add really combines.
    doc.selection.Create(kW, kH);
    std::memset(doc.selection.data, 0, doc.selection.byteSize);
    for (int32_t y = 100; y < 1100; ++y) std::memset(doc.selection.Row(y) + 100, 255, 1000);
  }
};

void BM_PolygonAddMerge(benchmark::State& state) {
  MergeSetup s;
  CPolygonSelTool tool;
  tool.m_view = &s.view;
  const POINT corners[] = {{600, 150},  {5400, 150},  {5900, 1000}, {5900, 3000}, {5400, 3900},
                           {600, 3900}, {100, 3000},  {100, 1000},  {600, 150}};
  for (auto _ : state) {
    tool.m_points.assign(std::begin(corners), std::end(corners));
    tool.m_combineMode = kCombineAdd;
    tool.MergeIntoSelection();
  }
  tool.m_view = nullptr;
  BenchPair(state, "selection_merge_polygon", "ours");
}
BENCHMARK(BM_PolygonAddMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EllipseAddMerge(benchmark::State& state) {
  MergeSetup s;
  CRoundSelTool tool;
  tool.m_view = &s.view;
  for (auto _ : state) {
    tool.m_ellipse = RECT{150, 100, 5850, 3900};
    tool.m_combineMode = kCombineAdd;
    tool.MergeIntoSelection();
  }
  tool.m_view = nullptr;
  BenchPair(state, "selection_merge_ellipse", "ours");
}
BENCHMARK(BM_EllipseAddMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor of both rows: filling a document-sized mask.
void BM_MaskFill(benchmark::State& state) {
  ImageMask8 mask;
  mask.Create(kW, kH);
  uint8_t v = 0;
  for (auto _ : state) {
    std::memset(mask.data, ++v, mask.byteSize);
    benchmark::DoNotOptimize(mask.data);
  }
  mask.Free();
  BenchPair(state, "selection_merge_polygon", "mask_fill", 1, "also=selection_merge_ellipse");
}
BENCHMARK(BM_MaskFill)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
