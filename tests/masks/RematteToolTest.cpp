// The re-matte tool and its two dialogs: the choice offered by the cut-out's masks, the network
// path blending the new matte by the soft region, the curve dialog's live matte with OK and
// Cancel, and what each path records in the history.
#include <cstring>
#include <vector>

#include "MaskFrameTestSupport.h"
#include "MaskTestSupport.h"
#include "masks/MaskCurveDlg.h"
#include "masks/MaskHistory.h"
#include "masks/MaskToolPage.h"
#include "masks/MaskView.h"
#include "masks/ModifySelectTool.h"
#include "masks/SelMatWizardDlg.h"
#include "nn/InOutMattingV2.h"
#include "platform/KeyCodes.h"

namespace {

// The dialogs and the network answer as the test says, and remember what they got.
struct Answers {
  static inline int32_t choice = 0;
  static inline int curve = 0, wizards = 0, curves = 0, runs = 0, runOk = 1;
  static inline double regionPeak = 0;
  static inline InOutMattingV2Params record;
  static int32_t Wizard(MaskImageSet&) {
    ++wizards;
    return choice;
  }
  static int Curve(CMaskView*, ImageMask8* region, ImageBGRA16* working) {
    ++curves;
    regionPeak = 0;
    for (int32_t i = 0; i < region->width * region->height; ++i) regionPeak = std::max<double>(regionPeak, region->data[i]);
    // What a curve of zeros leaves where the region is full.
    if (curve == 1)
      for (int32_t y = 0; y < working->height; ++y)
        for (int32_t x = 0; x < working->width; ++x)
          if (*region->Pixel(x, y) == 255) working->Pixel(x, y)[3] = 0;
    return curve;
  }
  // The network: a copy of the source, every alpha 1000, and its colours blue.
  static int Matting(CAlgorithm*, const void* params, const char16_t*) {
    ++runs;
    std::memcpy(&record, params, sizeof record);
    if (!runOk) return 0;
    ImageBGRA16& d = *record.dest;
    EXPECT_TRUE(d.CopyFrom(record.source));
    for (int32_t i = 0; i < d.width * d.height; ++i) {
      d.Pixels()[i * 4 + 0] = 0xFFFF;
      d.Pixels()[i * 4 + 3] = 1000;
    }
    return 1;
  }
};

void FillRect(ImageMask8& m, int32_t w, int32_t h, ImageRect r, uint8_t v) {
  if (m.IsEmpty()) {
    ASSERT_TRUE(m.Create(w, h));
    std::memset(m.data, 0, (size_t)w * h);
  }
  for (int32_t y = r.top; y < r.bottom; ++y) std::memset(m.Pixel(r.left, y), v, (size_t)(r.right - r.left));
}

std::vector<uint16_t> Alphas(const ImageBGRA16& img) {
  std::vector<uint16_t> a;
  for (int32_t i = 0; i < img.width * img.height; ++i) a.push_back(img.Pixels()[i * 4 + 3]);
  return a;
}

}  // namespace

class RematteToolTest : public MaskFrameTest {
 protected:
  void SetUp() override {
    MaskFrameTest::SetUp();
    if (IsSkipped()) return;
    if (!std::filesystem::exists(QV_BIN_DIR "/skin/selmattype1.png")) GTEST_SKIP() << "build the skin pictures first";
    Answers::choice = 0, Answers::curve = 0, Answers::wizards = 0, Answers::curves = 0, Answers::runs = 0;
    Answers::runOk = 1;
  }
  CMaskSelectRematteTool& Choose() {
    page = OpenPage(160, 120);
    EXPECT_NE(page, nullptr);
    page->m_view.SetZoom(1.0);
    auto& tool = MakeTool<CMaskSelectRematteTool>();
    tool.m_runWizard = &Answers::Wizard;
    tool.m_runCurve = &Answers::Curve;
    tool.m_runMatting = &Answers::Matting;
    EXPECT_TRUE(page->m_toolPage.SetTool(5, &tool));
    Send(&page->m_toolPage, SM_PANEL_ITEM_CLICKED, kMaskFirstTool + 5, 0, &page->m_toolPage.m_palette);
    EXPECT_EQ(page->m_view.Tool(), &tool);
    return tool;
  }
  void Square(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (POINT p : {POINT{x0, y0}, POINT{x1, y0}, POINT{x1, y1}, POINT{x0, y1}}) {
      page->m_view.OnMouseMove(Over(page->m_view, p.x, p.y), 0);
      page->m_view.OnLButtonDown(Over(page->m_view, p.x, p.y), 1);
      page->m_view.OnLButtonUp(Over(page->m_view, p.x, p.y), 0);
    }
    page->m_view.OnLButtonDblClk(Over(page->m_view, x0, y1), 1);
  }
  // Inside and outside masks: a trimap around the middle.
  void Trimap() {
    ASSERT_EQ(page->m_set.GrowMasks(2), 1);
    FillRect(*page->m_set.Mask(kInsideMask), 160, 120, ImageRect{60, 40, 100, 80}, 255);
    FillRect(*page->m_set.Mask(kOutsideMask), 160, 120, ImageRect{20, 10, 140, 110}, 255);
  }
  TestMaskPage* page = nullptr;
};

TEST_F(RematteToolTest, ShapeBecomesASoftRegionAndOnlyAConfirmedChoiceIsRecorded) {
  CMaskSelectRematteTool& tool = Choose();
  EXPECT_EQ(tool.m_pOptionBar, nullptr);
  EXPECT_EQ(tool.m_nCombineMode, 0);
  // Shift does not change the plain region mode.
  page->m_view.OnKeyDown(platform::VK_SHIFT, 0, 0);
  EXPECT_EQ(tool.m_nCombineMode, 0);
  EXPECT_EQ(tool.m_nCursor, kSelectCursorPlain);
  const int steps = page->m_history.StepCount();
  const std::vector<uint16_t> before = Alphas(page->m_set.m_working);

  // The wizard closed without a choice.
  Square(40, 30, 120, 90);
  EXPECT_EQ(Answers::wizards, 1);
  // A soft region: the blur spreads the square's edge (sigma 2.5 on this small photo).
  ASSERT_FALSE(tool.m_regionMask.IsEmpty());
  EXPECT_EQ(*tool.m_regionMask.Pixel(80, 60), 255);
  EXPECT_GT(*tool.m_regionMask.Pixel(40, 60), 60);
  EXPECT_LT(*tool.m_regionMask.Pixel(40, 60), 200);
  EXPECT_GT(*tool.m_regionMask.Pixel(37, 60), 0);
  EXPECT_EQ(*tool.m_regionMask.Pixel(20, 60), 0);
  EXPECT_EQ(page->m_history.StepCount(), steps);

  // The curve cancelled: nothing recorded.
  Answers::choice = kSelMatCurve;
  Square(40, 30, 120, 90);
  EXPECT_EQ(Answers::curves, 1);
  EXPECT_EQ(Answers::regionPeak, 255);
  EXPECT_EQ(page->m_history.StepCount(), steps);
  EXPECT_EQ(Alphas(page->m_set.m_working), before);

  // The curve confirmed: one rectangle step over the region's box.
  Answers::curve = 1;
  Square(40, 30, 120, 90);
  ASSERT_EQ(page->m_history.StepCount(), steps + 1);
  const MaskHistoryStep& step = page->m_history.Step(steps);
  EXPECT_EQ(step.type, kMaskStepRect);
  EXPECT_LT(step.rect.left, 40);
  EXPECT_GT(step.rect.left, 25);
  EXPECT_GT(step.rect.right, 120);
  EXPECT_LT(step.rect.right, 136);
  EXPECT_EQ(page->m_set.m_working.Pixel(80, 60)[3], 0);
  page->m_history.Undo();
  EXPECT_EQ(Alphas(page->m_set.m_working), before);
}

TEST_F(RematteToolTest, ClearingTheEdgeAreaBlendsTheNetworkMatteByTheRegionOnly) {
  CMaskSelectRematteTool& tool = Choose();
  Answers::choice = kSelMatClearEdge;
  // Without a trimap the network is not asked.
  EXPECT_EQ(tool.ClearEdgeArea(), 0);
  EXPECT_EQ(Answers::runs, 0);
  Trimap();
  ImageBGRA16& working = page->m_set.m_working;
  for (int32_t i = 0; i < working.width * working.height; ++i) working.Pixels()[i * 4 + 3] = 40000;
  const std::vector<uint8_t> colours = Bytes(working);
  const int steps = page->m_history.StepCount();
  Square(30, 20, 130, 100);
  ASSERT_EQ(Answers::runs, 1);
  const InOutMattingV2Params& r = Answers::record;
  EXPECT_EQ(r.size, 64);
  EXPECT_EQ(r.inside, page->m_set.Mask(kInsideMask));
  EXPECT_EQ(r.object, page->m_set.Mask(kOutsideMask));
  EXPECT_EQ(r.limit, &tool.m_regionMask);
  EXPECT_EQ(r.source, &page->m_set.m_original);
  EXPECT_EQ(r.reserved, 0);
  // alpha = ((255 - r) x b + r x n) / 255; the colours stay the working picture's.
  for (POINT p : {POINT{80, 60}, POINT{30, 60}, POINT{28, 60}, POINT{5, 5}}) {
    const uint32_t rv = *tool.m_regionMask.Pixel(p.x, p.y);
    EXPECT_EQ(working.Pixel(p.x, p.y)[3], (uint16_t)(((255 - rv) * 40000 + rv * 1000) / 255)) << p.x;
    EXPECT_EQ(std::memcmp(working.Pixel(p.x, p.y), colours.data() + ((size_t)p.y * 160 + p.x) * 8, 6), 0);
  }
  EXPECT_EQ(page->m_history.StepCount(), steps + 1);

  // A failed run leaves the matte as it was.
  Answers::runOk = 0;
  const std::vector<uint16_t> now = Alphas(working);
  EXPECT_EQ(tool.ClearEdgeArea(), 0);
  EXPECT_EQ(Alphas(working), now);
}

TEST_F(RematteToolTest, WizardOffersClearingOnlyWithATrimapAndEndsOnATile) {
  page = OpenPage(160, 120);
  ASSERT_NE(page, nullptr);
  for (int withTrimap : {0, 1}) {
    if (withTrimap) Trimap();
    CSelMatWizardDlg w;
    w.m_pImageSet = &page->m_set;
    RECT r{};
    ASSERT_EQ(w.Create(kSelMatWizardTemplate, &r), 1);
    ASSERT_EQ(w.OnInitDialog(), 1);
    ASSERT_NE(w.m_panel.FindItem(kSelMatClearEdge), nullptr);
    EXPECT_EQ(w.m_panel.FindItem(kSelMatClearEdge)->enabled.load(), withTrimap);
    EXPECT_EQ(w.m_panel.FindItem(kSelMatCurve)->enabled.load(), 1);
    // Enter chooses nothing; a tile ends the dialog with its choice.
    w.OnKeyDown(platform::VK_RETURN, 0, 0);
    EXPECT_EQ(w.m_result.load(), 0);
    Send(&w, SM_PANEL_ITEM_CLICKED, kSelMatCurve, 0, &w.m_panel);
    EXPECT_EQ(w.m_result.load(), 1);
    EXPECT_EQ(w.m_nChoice, kSelMatCurve);
    w.Destroy(0);
  }
}

TEST_F(RematteToolTest, CurveDialogBendsTheSelectedMatteLiveAndCancelRestoresItExactly) {
  page = OpenPage(160, 120);
  ASSERT_NE(page, nullptr);
  ImageBGRA16& working = page->m_set.m_working;
  for (int32_t i = 0; i < working.width * working.height; ++i) working.Pixels()[i * 4 + 3] = (uint16_t)(i * 37);
  ImageMask8 region;
  FillRect(region, 160, 120, ImageRect{30, 20, 70, 60}, 255);
  FillRect(region, 160, 120, ImageRect{70, 20, 110, 60}, 128);
  const std::vector<uint16_t> before = Alphas(working);
  page->m_view.m_nViewMode = kMaskViewChecker;

  for (int ok : {0, 1}) {
    CMaskCurveDlg d;
    d.m_pView = &page->m_view;
    d.m_pSelection = &region;
    d.m_pWorking = &working;
    RECT r{};
    ASSERT_EQ(d.Create(kMaskCurveTemplate, &r), 1);
    ASSERT_EQ(d.OnInitDialog(), 1);
    EXPECT_EQ(page->m_view.m_nViewMode.load(), kMaskViewMatte);
    EXPECT_EQ((std::vector<int32_t>{d.m_x0, d.m_y0, d.m_x1, d.m_y1}), (std::vector<int32_t>{30, 20, 110, 60}));
    EXPECT_EQ(d.m_histogramImage.Pixel(5, 5)[0], working.Pixel(35, 25)[3]);
    // Several curves, the last mapping everything to 0.
    for (int32_t top : {50000, 20000, 0}) {
      {
        std::lock_guard<std::recursive_mutex> g(d.m_curveBox.m_lock);
        d.m_curveBox.m_points[1].y = top;
        d.m_curveBox.m_points[0].y = 0;
      }
      d.m_curveBox.BuildCurveLut(1);
      Send(&d, SM_CURVE_CHANGED, 0, 0, &d.m_curveBox);
    }
    const uint32_t b = before[(size_t)40 * 160 + 90];
    EXPECT_EQ(working.Pixel(40, 30)[3], 0);                                   // fully selected
    EXPECT_EQ(working.Pixel(90, 40)[3], (uint16_t)(127 * b / 255));           // m = 128: about half
    EXPECT_EQ(working.Pixel(10, 10)[3], before[(size_t)10 * 160 + 10]);       // outside
    EXPECT_EQ(page->m_set.m_bRedraw.load(), 1);
    if (ok) {
      d.OnCommand(1);
      EXPECT_EQ(d.m_result.load(), 1);
      EXPECT_EQ(working.Pixel(40, 30)[3], 0);
    } else {
      d.OnCommand(2);
      EXPECT_EQ(d.m_result.load(), 2);
      EXPECT_EQ(Alphas(working), before);
    }
    EXPECT_EQ(page->m_view.m_nViewMode.load(), kMaskViewChecker);
    d.Destroy(0);
  }

  // A selection without a set byte keeps the dialog closed.
  std::memset(region.data, 0, (size_t)160 * 120);
  CMaskCurveDlg empty;
  empty.m_pView = &page->m_view;
  empty.m_pSelection = &region;
  empty.m_pWorking = &working;
  RECT r{};
  ASSERT_EQ(empty.Create(kMaskCurveTemplate, &r), 1);
  EXPECT_EQ(empty.OnInitDialog(), 0);
  EXPECT_EQ(page->m_view.m_nViewMode.load(), kMaskViewChecker);
  empty.Destroy(0);
  EXPECT_NE(RunMaskCurve(&page->m_view, &region, &working), 1);
  region.Free();
}
