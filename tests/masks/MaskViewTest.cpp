// The mask view: fit, zoom steps, scrolling, routing of the mouse to the tool, and what its
// rendering shows for mattes, blends, view modes, tints, outlines and ants.
#include "MaskFrameTestSupport.h"
#include "core/PixelConvert.h"
#include "platform/KeyCodes.h"

namespace {
void SetAlpha(ImageBGRA16& img, uint16_t a) {
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) img.Pixel(x, y)[3] = a;
}
void FillMaskValue(ImageMask8* m, int32_t w, int32_t h, uint8_t v) {
  // A failed ASSERT here leaves only this helper, not the calling test. The memset takes the rows
  // as packed, |w| bytes each with no padding.
  ASSERT_TRUE(m->Create(w, h));
  std::memset(m->data, v, (size_t)w * h);
}
}  // namespace

class MaskViewTest : public MaskFrameTest {};

TEST(MaskZoom, StepsStopAtTheEndsAndSnapIntoTheTable) {
  const struct {
    double from;
    int in;
    double to;
  } cases[] = {{20, 1, 20}, {0.1, 0, 0.1}, {0.05, 1, 0.1}, {25, 0, 20}, {1, 1, 2}, {1, 0, 0.66666666666},
               {0.3, 1, 0.333333333}, {0.05, 0, 0.05}, {30, 1, 30}};
  // A zoom at or past an end stays put when stepped outwards (30 in gives 30) but lands on the end
  // when stepped back (25 out gives 20). A value between entries goes to the next one in that
  // direction. EXPECT_DOUBLE_EQ allows four units in the last place, so the result must be these
  // rounded thirds; 2.0 / 3 would fail.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(MaskNextZoom(c.from, c.in), c.to) << c.from << " " << c.in;
}

TEST(MaskZoom, LightGreyCurve) {
  EXPECT_EQ(MaskLightGrey(64), 90);  // trunc(sqrt(0.5) x 128)
  EXPECT_EQ(MaskLightGrey(0), 0);
  EXPECT_EQ(MaskLightGrey(128), 128);
  // The root used for 64 would give trunc(sqrt(255 / 128) x 128) = 180 here, so 255 follows
  // another rule, and it ends one short of full white.
  EXPECT_EQ(MaskLightGrey(255), 254);
}

TEST_F(MaskViewTest, SmallPhotoAtBestFitShowsAtFullSizeCentredWithoutBars) {
  TestMaskPage* page = OpenPage(200, 100);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  EXPECT_DOUBLE_EQ(v.m_dZoom, 1.0);
  const RECT place = v.Placement();
  EXPECT_EQ(place.right - place.left, 200);
  EXPECT_EQ(place.bottom - place.top, 100);
  EXPECT_EQ(place.left, v.m_rcImageArea.left + (v.AreaWidth() - 200) / 2);
  EXPECT_EQ(place.top, v.m_rcImageArea.top + (v.AreaHeight() - 100) / 2);
  EXPECT_FALSE(v.m_hScroll.m_visible.load());
  EXPECT_FALSE(v.m_vScroll.m_visible.load());
  EXPECT_EQ(v.m_zoomBar.FindItem(kMaskZoomLabel)->caption, std::u16string(u"100%"));
}

TEST_F(MaskViewTest, ZoomButtonsAtTheEndsChangeNothingAndScrollingIsPulledBack) {
  TestMaskPage* page = OpenPage(2000, 1500);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  EXPECT_LT(v.m_dZoom, 1.0);
  v.OnZoomBar(kMaskRealSize);
  EXPECT_TRUE(v.m_hScroll.m_visible.load());
  // Both targets lie beyond the photo, so the visible rectangle is pulled back until its right and
  // bottom edges meet 2000 and 1500. The bar's position has to follow the corrected left edge, not
  // the requested 5000.
  v.ScrollTo(5000, 5000);
  EXPECT_EQ(v.m_rcVisible.right, 2000);
  EXPECT_EQ(v.m_rcVisible.bottom, 1500);
  EXPECT_EQ(v.m_rcVisible.left, 2000 - v.AreaWidth());
  EXPECT_EQ(v.m_hScroll.m_position.load(), v.m_rcVisible.left);
  v.SetZoom(20);
  const RECT before = v.m_rcVisible;
  v.OnZoomBar(kMaskZoomIn);
  EXPECT_DOUBLE_EQ(v.m_dZoom, 20);
  EXPECT_EQ(v.m_rcVisible.left, before.left);
  v.SetZoom(0.1);
  v.OnZoomBar(kMaskZoomOut);
  EXPECT_DOUBLE_EQ(v.m_dZoom, 0.1);
  // The zoom menu's choices.
  Send(&v, SM_MENU_COMMAND, 5);
  // The zoom was still 0.1, so command 5 must really set 1; that in turn makes the drop below 1 by
  // command 1 visible.
  EXPECT_DOUBLE_EQ(v.m_dZoom, 1.0);
  Send(&v, SM_MENU_COMMAND, 1);
  EXPECT_LT(v.m_dZoom, 1.0);
}

TEST_F(MaskViewTest, MouseGoesToTheToolUnlessOverChildrenOrSpaceIsHeld) {
  TestMaskPage* page = OpenPage(2000, 1500);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  v.OnZoomBar(kMaskRealSize);
  ASSERT_TRUE(v.m_hScroll.m_visible.load());
  auto& tool = MakeTool<RecordingMaskTool>();
  page->m_tools.push_back(&tool);
  ASSERT_TRUE(page->SetActiveTool(&tool));
  const RECT bar = v.m_hScroll.Bounds();
  const POINT overBar{bar.left + 30, bar.top + 5};
  // Over the scroll bar: only a tool that holds the mouse gets it.
  v.OnLButtonDown(overBar, 1);
  v.OnLButtonUp(overBar, 0);
  EXPECT_TRUE(tool.downs.empty());
  // This stays set through the space-bar steps below, so those also show that space outranks a
  // tool holding the mouse.
  tool.m_bHasMouse = 1;
  v.OnLButtonDown(overBar, 1);
  v.OnLButtonUp(overBar, 0);
  EXPECT_EQ(tool.downs.size(), 1u);
  EXPECT_EQ(tool.ups.size(), 1u);
  // Points reach it in image-area coordinates.
  const POINT inside = Over(v, 500, 400);
  v.OnMouseMove(inside, 0);
  ASSERT_FALSE(tool.moves.empty());
  EXPECT_EQ(tool.moves.back().y, inside.y - v.m_rcImageArea.top);
  // Space keeps the tool out: the view pans instead.
  headless->SetKeyDown(platform::VK_SPACE, 1);
  v.OnLButtonDown(inside, 1);
  EXPECT_EQ(tool.downs.size(), 1u);
  EXPECT_EQ(v.m_bPanning, 1);
  v.OnMouseMove(POINT{inside.x - 50, inside.y}, 1);
  v.OnLButtonUp(POINT{inside.x - 50, inside.y}, 0);
  EXPECT_EQ(v.m_bPanning, 0);
  headless->SetKeyDown(platform::VK_SPACE, 0);
  // A double click over a child reaches neither the tool nor the child.
  tool.m_bHasMouse = 0;
  // Empties the message queue first, so that the count of 0 below speaks for the double click
  // alone.
  Pump();
  v.OnLButtonDblClk(POINT{20, 20}, 1);
  EXPECT_EQ(tool.doubleClicks, 0);
  EXPECT_EQ(dlg->PendingSpriteMessageCount(), 0u);
  v.OnLButtonDblClk(inside, 1);
  EXPECT_EQ(tool.doubleClicks, 1);
  // No wheel zoom while a shape is drawn.
  const double zoom = v.m_dZoom;
  // The same wheel turn is sent with the flag set and then cleared; the second shows that the flag
  // held the first one back, not the position or the delta.
  v.m_bShapeInProgress = 1;
  v.OnMouseWheel(inside, 120);
  EXPECT_DOUBLE_EQ(v.m_dZoom, zoom);
  v.m_bShapeInProgress = 0;
  v.OnMouseWheel(inside, 120);
  EXPECT_GT(v.m_dZoom, zoom);
}

TEST_F(MaskViewTest, OpaqueMatteHidesTheBlendAndATransparentPixelShowsTheOriginal) {
  TestMaskPage* page = OpenPage(64, 48);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  ImageBGRA16& original = page->m_set.m_original;
  std::memset(original.data, 0, original.byteSize);
  SetAlpha(original, 0xFFFF);
  v.Refresh();
  const std::vector<uint8_t> plain = Display(v);
  v.m_nOriginalBlend = 256;
  v.Refresh();
  EXPECT_EQ(Display(v), plain);
  // One transparent pixel at (5, 5) switches the blend on for the whole display: the checked
  // pixels (0, 0) and (20, 10) are not the one changed. At a blend of 256 they show the original
  // alone, hence 0.
  page->m_set.m_working.Pixel(5, 5)[3] = 0;
  v.Refresh();
  const std::vector<uint8_t> blended = Display(v);
  // The whole display is now the (black) original.
  EXPECT_EQ(blended[0], 0);
  EXPECT_EQ(blended[(size_t)(10 * 64 + 20) * 4 + 1], 0);
}

TEST_F(MaskViewTest, ViewModesOverTransparentPixels) {
  TestMaskPage* page = OpenPage(32, 24);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  SetAlpha(page->m_set.m_working, 0);
  auto pixel = [&](int x, int y) { return Display(v)[(size_t)(y * 32 + x) * 4]; };
  const struct {
    int32_t mode;
    uint8_t cell00, cell10, cell11;
  } cases[] = {{kMaskViewBlackWhite, 255, 0, 255}, {kMaskViewChecker, 240, 160, 240}, {kMaskViewMatte, 0, 0, 0}};
  // (8, 0) already lies in the cell next to that of (0, 0), and (9, 9) one further down, back on
  // the first colour. The matte mode shows alpha itself, which is 0 here.
  for (const auto& c : cases) {
    v.m_nViewMode = c.mode;
    v.Refresh();
    EXPECT_EQ(pixel(0, 0), c.cell00) << c.mode;
    EXPECT_EQ(pixel(8, 0), c.cell10) << c.mode;
    EXPECT_EQ(pixel(9, 9), c.cell11) << c.mode;
  }
  // Mask mode with the light view: matte 64 shows as 90.
  SetAlpha(page->m_set.m_working, 64 * 257);
  v.m_nViewMode = kMaskViewMatte;
  v.Refresh();
  EXPECT_EQ(pixel(3, 3), 64);
  // No Refresh follows, so the switch alone has to change the picture. The stored matte is not
  // touched, as switching back gives 64 again.
  v.SetLightView(1);
  EXPECT_TRUE(v.LightViewOn());
  EXPECT_EQ(pixel(3, 3), 90);
  v.SetLightView(0);
  EXPECT_EQ(pixel(3, 3), 64);
}

TEST_F(MaskViewTest, AtZoomOneEachDisplayPixelIsOneWorkingPixel) {
  TestMaskPage* page = OpenPage(64, 48);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  ASSERT_DOUBLE_EQ(v.m_dZoom, 1.0);
  ImageBGRA8 expect;
  ASSERT_TRUE(expect.Create(64, 48));
  ASSERT_TRUE(ConvertBGRA16ToBGRA8(&page->m_set.m_working, &expect));
  const std::vector<uint8_t> shown = Display(v);
  // Must come before std::equal, which reads shown.size() bytes from |expect| without knowing its
  // length.
  ASSERT_EQ(shown.size(), (size_t)expect.byteSize);
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), expect.data));
  expect.Free();
  // Zoomed out, four samples are averaged: a one-pixel checker turns into an even grey.
  ImageBGRA16& w = page->m_set.m_working;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      uint16_t* p = w.Pixel(x, y);
      p[0] = p[1] = p[2] = ((x + y) & 1) ? 0xFFFF : 0;
    }
  // At half size a display pixel averages a 2 x 2 block, here two white and two black pixels, so
  // neighbours must agree. The display is no longer 64 wide, hence m_display.width in the index.
  v.SetZoom(0.5);
  const std::vector<uint8_t> half = Display(v);
  EXPECT_EQ(half[(size_t)(3 * v.m_display.width + 3) * 4], half[(size_t)(3 * v.m_display.width + 4) * 4]);
}

TEST_F(MaskViewTest, TintsAndOutlineNeedThreeMasks) {
  TestMaskPage* page = OpenPage(32, 24);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  const std::vector<uint8_t> plain = Display(v);
  page->m_bTintTrimap = 1;
  page->m_bShowOutline0 = 1;
  ASSERT_TRUE(page->m_set.GrowMasks(2));
  FillMaskValue(page->m_set.Mask(0), 32, 24, 255);
  FillMaskValue(page->m_set.Mask(1), 32, 24, 255);
  v.Refresh();
  EXPECT_EQ(Display(v), plain);
  EXPECT_TRUE(v.m_outline.IsEmpty());
  // Growing the list must keep masks 0 and 1: only mask 2 is filled afterwards, and the checks
  // below rely on the earlier 255s.
  ASSERT_TRUE(page->m_set.GrowMasks(3));
  FillMaskValue(page->m_set.Mask(2), 32, 24, 0);
  v.Refresh();
  // Inside the trimap's foreground: green raised, the others at 5/6.
  const std::vector<uint8_t> tinted = Display(v);
  // Integer arithmetic with the product first: a level of 120 becomes 600 / 6 = 100 in red and
  // (120 + 51) x 5 / 6 = 142 in green.
  EXPECT_EQ(tinted[2], plain[2] * 5 / 6);
  EXPECT_EQ(tinted[1], (plain[1] + 51) * 5 / 6);
  ASSERT_FALSE(v.m_outline.IsEmpty());
  EXPECT_EQ(v.m_outline.Row(0)[5], 255);   // the border of a full mask
  EXPECT_EQ(v.m_outline.Row(10)[10], 0);  // its inside

  // The ants: white where ((x + y + phase) / 4) is odd exactly when flip is, else the mask's colour.
  ASSERT_TRUE(v.EnsureCanvas());
  const RECT place = v.Placement();
  auto canvas = [&](int x, int y) {
    const uint8_t* p = v.m_canvas.Pixel(place.left + x, place.top + y);
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  const std::array<uint8_t, 3> white{255, 255, 255}, green{0, 255, 0};
  // In row 0, x = 0 gives (0 + 1) / 4 = 0, even like the flip, so white; x = 3 gives 1, so green;
  // x = 7 gives 2, white again.
  g_antsPhase = 0;  // the next drawing is step 1: phase 1, flip 0
  v.DrawMarchingAnts();
  EXPECT_EQ(canvas(0, 0), white);
  EXPECT_EQ(canvas(3, 0), green);
  EXPECT_EQ(canvas(7, 0), white);
  // With flip 1 the rule turns round: x = 0 gives 0 and shows green, x = 4 gives 1 and shows
  // white.
  g_antsPhase = 3;  // step 4: phase 0, flip 1
  v.DrawMarchingAnts();
  EXPECT_EQ(canvas(0, 0), green);
  EXPECT_EQ(canvas(4, 0), white);
}
