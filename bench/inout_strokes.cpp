// The segment stroke of the inside/outside cut-out page on a 6000 x 4000 photo cut into 64 x 64
// regions: a dab that takes a new region marks every pixel of the photo's regions once; a dab
// over regions the stroke has taken already leaves the masks as they are. Anchor: one pass over
// the photo-sized trimap masks (MarkTrimap of the whole photo with full coverage).
#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchPair.h"
#include "masks/MaskImageSet.h"
#include "masks/StrokeTool.h"

namespace {

constexpr int32_t kPhotoW = 6000, kPhotoH = 4000;

struct Scene {
  Scene() {
    ImageBGRA16 photo;
    photo.Create(kPhotoW, kPhotoH);
    std::memset(photo.data, 0x80, photo.byteSize);
    set.Init(&photo, nullptr);
    photo.Free();
    set.EnsureTrimapMasks();
    for (int i = 0; i < 2; ++i) {
      set.Mask(i)->Create(kPhotoW, kPhotoH);
      std::memset(set.Mask(i)->data, i ? 255 : 0, set.Mask(i)->byteSize);
    }
    tool.m_pImageSet = &set;
    tool.m_nKind = STROKE_KEEP;
    tool.m_nMode = kStrokeSegments;
    tool.m_segLabels.Create(kPhotoW, kPhotoH);
    for (int32_t y = 0; y < kPhotoH; ++y)
      for (int32_t x = 0; x < kPhotoW; ++x) tool.m_segLabels.Row(y)[x] = (uint16_t)((y / 64) * 94 + x / 64 + 1);
    tool.m_coverage.Create(kPhotoW, kPhotoH);
    tool.m_brush.size = 2;
    tool.m_brush.softness = 1;
    tool.m_brush.opacity = 100;
    tool.m_brush.BuildTip();
  }
  MaskImageSet set;
  CStrokeTool tool;
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void NewRegion(benchmark::State& state) {
  CStrokeTool& tool = TheScene().tool;
  for (auto _ : state) {
    state.PauseTiming();
    tool.StartStroke();
    state.ResumeTiming();
    tool.StampLine(POINT{3000, 2000}, POINT{3010, 2000});
  }
  BenchPair(state, "segment dab, new region", "ours");
}

void TakenRegion(benchmark::State& state) {
  CStrokeTool& tool = TheScene().tool;
  tool.StartStroke();
  tool.StampLine(POINT{3000, 2000}, POINT{3010, 2000});
  for (auto _ : state) tool.StampLine(POINT{3010, 2000}, POINT{3020, 2000});
  BenchPair(state, "segment dab, region taken", "ours");
}

void Anchor(benchmark::State& state, const char* row) {
  CStrokeTool& tool = TheScene().tool;
  std::memset(tool.m_coverage.data, 255, tool.m_coverage.byteSize);
  for (auto _ : state) tool.MarkTrimap(ImageRect{0, 0, kPhotoW, kPhotoH});
  BenchPair(state, row, "MarkTrimap whole photo");
}
void NewRegionAnchor(benchmark::State& state) { Anchor(state, "segment dab, new region"); }
void TakenRegionAnchor(benchmark::State& state) { Anchor(state, "segment dab, region taken"); }

BENCHMARK(NewRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(NewRegionAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TakenRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TakenRegionAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
