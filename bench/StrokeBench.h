// The stroke harness of the brush benchmarks: a 6000 x 4000 picture as the one layer of a
// document shown in a view, a brush tool set up as a stroke's start leaves it (the layer's
// backup, an empty coverage map, the brush built), the 100-pixel segment the benchmarks sweep,
// its rectangles and the reset of the coverage it swept.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/EditView.h"
#include "editor/PaintTool.h"

namespace strokebench {

constexpr int32_t kW = 6000, kH = 4000;
// The segment: 100 pixels across the middle.
constexpr POINT kA{2900, 2000}, kB{3000, 2000};
// A slanting one about as long (99.7 pixels), in no special direction.
constexpr POINT kSlantB{2971, 2070};

// A picture that differs in every channel and pixel.
inline ImageBGRA16 Picture() {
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

template <class Tool>
struct StrokeSetup {
  CQWDoc doc;
  CSEditView view;
  Tool tool;
  POINT a = kA, b = kB;  // the segment the benchmarks sweep

  explicit StrokeSetup(int32_t brushSize) {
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
    tool.m_brush.size = brushSize;
    tool.m_brush.softness = 50;
    tool.m_brush.opacity = 100;
    tool.m_brush.BuildTip();
  }
  ~StrokeSetup() { tool.m_view = nullptr; }
  StrokeSetup(const StrokeSetup&) = delete;
  StrokeSetup& operator=(const StrokeSetup&) = delete;

  ImageBGRA16& Pixels() { return doc.GetLayer(0)->pixels; }
  // The segment's rectangle: its box grown by the tip.
  ImageRect Segment() const {
    const int32_t n = tool.m_brush.tip.width, g = n / 2, c = n - g;
    return ImageRect{std::min(a.x, b.x) - g, std::min(a.y, b.y) - g, std::max(a.x, b.x) + 1 + c,
                     std::max(a.y, b.y) + 1 + c};
  }
  // The rectangle a dab works on: the segment's widened by half the tip on every side.
  ImageRect DabArea() const {
    const ImageRect s = Segment();
    const int32_t half = tool.m_brush.tip.width / 2;
    return ImageRect{s.left - half, s.top - half, s.right + half, s.bottom + half};
  }
  // Sweeps the segment into the coverage and marks or paints it.
  void Stroke() { tool.StampLine(a, b); }
  // Sweeps |from|-|to| from now on, with none of the old segment's coverage left.
  void UseSegment(POINT from, POINT to) {
    if (a.x == from.x && a.y == from.y && b.x == to.x && b.y == to.y) return;
    ResetCoverage();
    a = from;
    b = to;
  }
  // Empties the coverage the segment swept, so that the next sweep does all its work again.
  void ResetCoverage() {
    const ImageRect r = DabArea();
    for (int32_t y = r.top; y < r.bottom; ++y) std::memset(tool.m_coverage.Pixel(r.left, y), 0, (size_t)(r.right - r.left));
  }
  // The anchor: the layer over |r| copied back from the backup.
  void CopyFromBackup(const ImageRect& r) {
    ImageBGRA16& px = Pixels();
    for (int32_t y = r.top; y < r.bottom; ++y)
      std::memcpy(px.Pixel(r.left, y), tool.m_backup.Pixel(r.left, y), (size_t)(r.right - r.left) * 8);
  }
};

// One segment per iteration, timed by the clock around the stroke alone (register with
// UseManualTime): the coverage is emptied before each, outside the measured time, and pausing
// the benchmark's own timer would cost about as much as a small segment.
template <class Tool>
void TimeSegments(benchmark::State& state, StrokeSetup<Tool>& s) {
  for (auto _ : state) {
    s.ResetCoverage();
    const auto t0 = std::chrono::steady_clock::now();
    s.Stroke();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(s.Pixels().data);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}

}  // namespace strokebench
