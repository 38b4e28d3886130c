// The brush base of the mask tools: dots, strokes through the view, the history it records,
// its size rules and the stamping of very large tips.
#include "MaskFrameTestSupport.h"
#include "app/Registry.h"

namespace {
constexpr uint32_t kLeft = 1;  // mouse flags with the left button held

// Every coverage pixel outside |r| is 0.
bool NothingOutside(const ImageMask8& c, const ImageRect& r) {
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x)
      if (c.Row(y)[x] && (x < r.left || x >= r.right || y < r.top || y >= r.bottom)) return false;
  return true;
}

// A brush on its own data set (no page): a working picture of w x h.
struct LoneBrush {
  MaskImageSet set;
  ImageBGRA16 photo;
  CutBrush brush;
  explicit LoneBrush(int32_t w, int32_t h) {
    photo = PatternPicture(w, h);
    EXPECT_TRUE(set.Init(&photo, nullptr));
    brush.m_pImageSet = &set;
  }
  ~LoneBrush() { photo.Free(); }
};
}  // namespace

class MaskToolTest : public MaskFrameTest {
 protected:
  TestMaskPage* PageWithBrush(CutBrush& brush) {
    TestMaskPage* page = OpenPage(120, 80);
    if (!page) return nullptr;
    EXPECT_TRUE(page->m_toolPage.SetTool(1, &brush));
    EXPECT_TRUE(page->SetActiveTool(&brush));
    return page;
  }
};

TEST_F(MaskToolTest, AClickGivesADotAndTheFirstStrokeRecordsAFullStateThenItsRectangle) {
  auto& brush = MakeTool<CutBrush>();
  TestMaskPage* page = PageWithBrush(brush);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  ASSERT_DOUBLE_EQ(v.m_dZoom, 1.0);
  ASSERT_TRUE(page->m_history.Create(&page->m_set));  // no step yet
  EXPECT_EQ(brush.m_brush.size, 6);
  v.OnLButtonDown(Over(v, 50, 40), kLeft);
  EXPECT_EQ(brush.m_bStroking.load(), 1);
  EXPECT_EQ(brush.dabs, 1);
  const ImageMask8& c = brush.m_coverage;
  const ImageMask8& tip = brush.m_brush.tip;
  EXPECT_EQ(c.Row(40)[50], tip.Row(tip.height / 2)[tip.width / 2]);  // the tip's peak
  EXPECT_GT(c.Row(40)[52], 0);
  EXPECT_EQ(c.Row(40)[58], 0);
  EXPECT_EQ(c.Row(48)[50], 0);
  EXPECT_TRUE(NothingOutside(c, brush.m_rcDirty));
  EXPECT_LT(page->m_set.m_working.Pixel(50, 40)[3], 0xFFFF);
  v.OnLButtonUp(Over(v, 50, 40), 0);
  EXPECT_EQ(brush.m_bStroking.load(), 0);
  ASSERT_EQ(page->m_history.StepCount(), 2);
  EXPECT_EQ(page->m_history.Step(0).type, kMaskStepFull);
  EXPECT_EQ(page->m_history.Step(1).type, kMaskStepRect);
  const ImageRect r = page->m_history.Step(1).rect;
  EXPECT_EQ(r.left, brush.m_rcDirty.left);
  EXPECT_EQ(r.bottom, brush.m_rcDirty.bottom);
  // The next stroke adds only its rectangle; a tool that records nothing adds nothing.
  v.OnLButtonDown(Over(v, 20, 20), kLeft);
  v.OnLButtonUp(Over(v, 20, 20), 0);
  EXPECT_EQ(page->m_history.StepCount(), 3);
  brush.m_bRecordHistory = 0;
  v.OnLButtonDown(Over(v, 90, 20), kLeft);
  v.OnLButtonUp(Over(v, 90, 20), 0);
  EXPECT_EQ(page->m_history.StepCount(), 3);
}

TEST_F(MaskToolTest, LeavingThePhotoAndComingBackLeavesAGapAndARightReleaseEndsTheStroke) {
  auto& brush = MakeTool<CutBrush>();
  TestMaskPage* page = PageWithBrush(brush);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  v.OnMouseMove(Over(v, 10, 40), 0);
  v.OnLButtonDown(Over(v, 10, 40), kLeft);
  v.OnMouseMove(Over(v, 30, 40), kLeft);
  v.OnMouseMove(Over(v, -30, 40), kLeft);  // out of the photo
  v.OnMouseMove(Over(v, 70, 40), kLeft);   // back in: this segment starts outside
  v.OnMouseMove(Over(v, 90, 40), kLeft);
  const ImageMask8& c = brush.m_coverage;
  EXPECT_GT(c.Row(40)[20], 0);
  EXPECT_EQ(c.Row(40)[50], 0);
  EXPECT_GT(c.Row(40)[75], 0);
  EXPECT_TRUE(NothingOutside(c, brush.m_rcDirty));
  EXPECT_EQ(brush.m_bStroking.load(), 1);
  v.OnRButtonUp(Over(v, 90, 40), 0);
  EXPECT_EQ(brush.m_bStroking.load(), 0);
  // A lost capture forgets the pointer.
  v.OnLButtonDown(Over(v, 10, 10), kLeft);
  v.OnCaptureLost();
  EXPECT_EQ(brush.m_bStroking.load(), 0);
  EXPECT_EQ(brush.m_ptPointerX.load(), -1);
}

TEST(MaskBrushSize, StoredSizeIsLimitedAndKeysStopAtTheirEnds) {
  LoneBrush lone(120, 80);  // limit max(80 / 8, 120 / 20) = 10
  CopyStringCut(lone.brush.m_szRegName, 32, u"MaskTestBrush");
  AppTestEnv env;
  ASSERT_TRUE(InitAppData());
  WriteRegDword(u"PaintSettings", u"PaintSize_MaskTestBrush", 900);
  WriteRegDword(u"PaintSettings", u"PaintSoft_MaskTestBrush", 0);
  ASSERT_TRUE(lone.brush.Activate());
  EXPECT_EQ(lone.brush.m_brush.size, 10);
  EXPECT_EQ(lone.brush.m_brush.softness, 0);
  lone.brush.OnKey('+', 0, 0);
  EXPECT_EQ(lone.brush.m_brush.size, 10);
  lone.brush.m_brush.size = 1;
  lone.brush.OnKey('-', 0, 0);
  EXPECT_EQ(lone.brush.m_brush.size, 1);
  lone.brush.OnKey('=', 0, 0);
  EXPECT_EQ(lone.brush.m_brush.size, 2);
  lone.brush.Deactivate();
  EXPECT_EQ(ReadRegDword(u"PaintSettings", u"PaintSize_MaskTestBrush", 0), 2u);
  // A refused activation (no picture) stores nothing when it is undone.
  MaskImageSet empty;
  lone.brush.m_pImageSet = &empty;
  lone.brush.m_brush.size = 7;
  EXPECT_FALSE(lone.brush.Activate());
  lone.brush.Deactivate();
  EXPECT_EQ(ReadRegDword(u"PaintSettings", u"PaintSize_MaskTestBrush", 0), 2u);

  LoneBrush wide(10400, 8);  // limit 520, above the dialog's 512
  wide.brush.m_brush.size = 500;
  wide.brush.OnKey('+', 0, 0);
  EXPECT_EQ(wide.brush.m_brush.size, 512);
  wide.brush.OnKey('+', 0, 0);
  EXPECT_EQ(wide.brush.m_brush.size, 512);
  wide.brush.OnKey('-', 1, 0);  // a virtual key is no character
  EXPECT_EQ(wide.brush.m_brush.size, 512);
}

TEST(MaskBrushStroke, TipsOf1024PixelsAndMoreStampContinuously) {
  LoneBrush lone(1400, 1400);
  ASSERT_TRUE(lone.brush.Activate());
  lone.brush.m_brush.size = 512;
  lone.brush.m_brush.softness = 100;
  lone.brush.m_brush.BuildTip();
  ASSERT_GE(lone.brush.m_brush.tip.width, kMaskLargeTip);
  lone.brush.StartStroke();
  lone.brush.StampLine(POINT{400, 700}, POINT{1000, 760});
  const ImageMask8& c = lone.brush.m_coverage;
  for (int32_t x = 400; x <= 1000; x += 7) EXPECT_GT(c.Row(700 + (x - 400) / 10)[x], 0) << x;
  EXPECT_TRUE(NothingOutside(c, lone.brush.m_rcDirty));
  const ImageRect d = lone.brush.m_rcDirty;
  EXPECT_EQ(d.left, 0);
  EXPECT_EQ(d.right, 1400);
  // The centre line has the tip's peak: a stamp of every step lies on it.
  const ImageMask8& tip = lone.brush.m_brush.tip;
  EXPECT_EQ(c.Row(730)[700], tip.Row(tip.height / 2)[tip.width / 2]);
  lone.brush.StopStroke();
}

TEST(MaskBrushStroke, DistanceSegmentsStayInsideTheDirtyRectangle) {
  LoneBrush lone(300, 200);
  ASSERT_TRUE(lone.brush.Activate());
  lone.brush.m_brush.size = 40;
  lone.brush.m_brush.softness = 30;
  lone.brush.m_brush.opacity = 50;
  lone.brush.m_brush.BuildTip();
  lone.brush.StartStroke();
  lone.brush.StampLine(POINT{20, 30}, POINT{150, 160});
  lone.brush.StampLine(POINT{150, 160}, POINT{290, 10});
  const ImageMask8& c = lone.brush.m_coverage;
  EXPECT_TRUE(NothingOutside(c, lone.brush.m_rcDirty));
  // Opacity 50 caps the coverage at half.
  EXPECT_EQ(c.Row(160)[150], 255 * 50 / 100);
  // The segment's ends are round: a point beyond B by more than the radius is untouched.
  EXPECT_EQ(c.Row(160 + 35)[150], 0);
  // The tool is handed the dirty rectangle, clamped to the photo.
  ASSERT_FALSE(lone.brush.rects.empty());
  EXPECT_EQ(lone.brush.rects.back().right, 300);
}
