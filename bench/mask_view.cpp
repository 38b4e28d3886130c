// The cut-out view: CMaskView::Refresh of a 1600 x 1000 picture area on a 6000 x 4000 working
// picture with three masks tinted, at best fit and at 1:1, against the anchor
// ImageBGRA16::ResampleToBGRA8 of the same part to the same size (2 x 2 samples at best fit,
// one at 1:1); and one 200-pixel StampLine segment of a 100-pixel brush on that picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "BenchPair.h"
#include "masks/MaskPage.h"
#include "masks/MaskTool.h"

namespace {

// One shared page holds the picture, three striped masks and the view, and its fields are set
// directly instead of through a window. Place selects the zoom and visible part before each
// refresh or anchor run, because the previous benchmark may have left the other setting. The
// anchor refreshes the view once to learn the display size, then resamples the same part to that
// size. The brush benchmark paints into the same working picture and is registered last, so by
// default the view benchmarks run before it changes the alpha.
constexpr int32_t kPhotoW = 6000, kPhotoH = 4000;
constexpr int32_t kAreaW = 1600, kAreaH = 1000;

void Fill(ImageBGRA16& img) {
  img.Create(kPhotoW, kPhotoH);
  uint32_t v = 7;
  for (int32_t y = 0; y < kPhotoH; ++y) {
    uint16_t* p = img.Row(y);
    for (int32_t x = 0; x < kPhotoW; ++x, p += 4) {
      v = v * 1664525u + 1013904223u;
      p[0] = (uint16_t)(x * 11 + (v >> 26));
      p[1] = (uint16_t)(y * 17 + (v >> 27));
      p[2] = (uint16_t)((x ^ y) * 13);
      // A subject in the middle, cut away around it.
      const int32_t dx = x - kPhotoW / 2, dy = y - kPhotoH / 2;
      // Alpha is full inside a circle of radius 1500 and noise from 0 to 4095 outside it, so the
      // surroundings are nearly transparent.
      p[3] = (int64_t)dx * dx + (int64_t)dy * dy < 1500LL * 1500 ? 0xFFFF : (uint16_t)(v >> 20);
    }
  }
}

class BenchPage : public CMaskPage {
 public:
  BenchPage() : CMaskPage(u"bench") {}
};

// A minimal brush that lowers alpha by the stroke's coverage. It works on the latest segment's
// rectangle and ignores the larger dirty one.
class BenchBrush : public CMaskPaintTool {
 public:
  void ApplyDab(const ImageRect& dirty) override {
    ImageBGRA16& w = m_pImageSet->m_working;
    const ImageRect s = m_rcSegment;
    (void)dirty;
    for (int32_t y = s.top; y < s.bottom; ++y) {
      const uint8_t* c = m_coverage.Row(y);
      uint16_t* p = w.Row(y);
      const uint16_t* b = m_backup.Row(y);
      // Computed from the backup rather than the current pixel, so overlapping segments do not
      // multiply their effect. A backup alpha of 65535 with coverage 128 gives 65535 * 127 / 255 =
      // 32639; coverage 0 gives the backup value and 255 gives 0.
      for (int32_t x = s.left; x < s.right; ++x) p[x * 4 + 3] = (uint16_t)(b[x * 4 + 3] * (255 - c[x]) / 255);
    }
    m_pImageSet->m_bRedraw = 1;
  }
};

struct Scene {
  Scene() {
    ImageBGRA16 photo;
    Fill(photo);
    page.m_set.Init(&photo, nullptr);
    photo.Free();
    page.m_set.GrowMasks(3);
    for (int i = 0; i < 3; ++i) {
      ImageMask8* m = page.m_set.Mask(i);
      m->Create(kPhotoW, kPhotoH);
      // Bands 200 rows high that alternate between neighbouring masks. Rows 0 to 199 hold 0, 255
      // and 3 in the three masks, and rows 200 to 399 hold 255, 0 and 255, so the last mask is
      // never zero.
      for (int32_t y = 0; y < kPhotoH; ++y) std::memset(m->Row(y), (y / 200 + i) % 2 ? 255 : (i == 2 ? 3 : 0), kPhotoW);
    }
    page.m_bTintTrimap = 1;
    page.m_bTintStrokes = 1;
    CMaskView& v = page.m_view;
    // The view points into the page that owns it, so the set lives as long as the view.
    v.m_pImageSet = &page.m_set;
    v.m_nPhotoWidth = kPhotoW;
    v.m_nPhotoHeight = kPhotoH;
    v.m_rcImageArea = RECT{0, kMaskBarHeight, kAreaW, kMaskBarHeight + kAreaH};
  }
  // Best fit (or 1:1 at the middle) as the view computes it, without its bar and scroll bars.
  void Place(bool fit) {
    CMaskView& v = page.m_view;
    if (fit) {
      v.m_dZoom = (double)(kAreaW - 20) / kPhotoW;
      // The tighter side decides the zoom, with 20 pixels kept free. Here 1000 * 6000 is not above
      // 1600 * 4000, so the height wins: 980 / 4000 = 0.245 instead of 1580 / 6000.
      if ((uint32_t)kAreaH * kPhotoW <= (uint32_t)kAreaW * kPhotoH) v.m_dZoom = (double)(kAreaH - 20) / kPhotoH;
      v.m_rcVisible = RECT{0, 0, kPhotoW, kPhotoH};
    } else {
      v.m_dZoom = 1.0;
      // This part lies wholly inside the opaque circle: its farthest corner is about 1118 pixels
      // from the centre.
      v.m_rcVisible = RECT{2000, 1500, 2000 + kAreaW, 1500 + kAreaH};
    }
  }
  BenchPage page;
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void Refresh(benchmark::State& state, bool fit, const char* row) {
  Scene& s = TheScene();
  s.Place(fit);
  for (auto _ : state) s.page.m_view.Refresh();
  BenchPair(state, row, "ours");
  state.counters["width"] = s.page.m_view.m_display.width;
}

void Anchor(benchmark::State& state, bool fit, const char* row) {
  Scene& s = TheScene();
  s.Place(fit);
  // Must follow Place and precede the reads of m_display, which would otherwise keep the size of
  // an earlier run.
  s.page.m_view.Refresh();
  const RECT v = s.page.m_view.m_rcVisible;
  const ImageRect r{v.left, v.top, v.right, v.bottom};
  const int32_t w = s.page.m_view.m_display.width, h = s.page.m_view.m_display.height;
  ImageBGRA8 out;
  for (auto _ : state) benchmark::DoNotOptimize(s.page.m_set.m_working.ResampleToBGRA8(&out, w, h, fit ? 2 : 1, &r));
  out.Free();
  BenchPair(state, row, "ResampleToBGRA8");
}

void RefreshFit(benchmark::State& state) { Refresh(state, true, "mask view refresh, best fit"); }
void AnchorFit(benchmark::State& state) { Anchor(state, true, "mask view refresh, best fit"); }
void RefreshOne(benchmark::State& state) { Refresh(state, false, "mask view refresh, 1:1"); }
void AnchorOne(benchmark::State& state) { Anchor(state, false, "mask view refresh, 1:1"); }
BENCHMARK(RefreshFit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AnchorFit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RefreshOne)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AnchorOne)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 200-pixel segment of a 100-pixel brush (softness 50), its dab included.
void StampSegment(benchmark::State& state) {
  Scene& s = TheScene();
  BenchBrush brush;
  brush.m_pImageSet = &s.page.m_set;
  if (!brush.Activate()) {
    state.SkipWithError("no coverage");
    return;
  }
  brush.m_brush.size = 100;
  brush.m_brush.softness = 50;
  brush.m_brush.BuildTip();
  brush.StartStroke();
  int32_t y = 500;
  for (auto _ : state) {
    brush.StampLine(POINT{1000, y}, POINT{1200, y + 20});
    // Moving down 3 rows per pass keeps the segment from staying on the same pixels. The last
    // start is 3401, so the line ends at row 3421 and a 50-pixel radius still fits in the picture;
    // then it begins again at 500.
    y = y >= 3400 ? 500 : y + 3;
  }
  state.SetLabel("tip " + std::to_string(brush.m_brush.tip.width) + " px");
  brush.m_bRecordHistory = 0;
  brush.StopStroke();
}
BENCHMARK(StampSegment)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
