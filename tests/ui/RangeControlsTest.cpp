/*
 * Checks two controls with draggable handles, the chrome strip and the range selector, by calling
 * their mouse methods directly. The tests redraw before they use handle positions; moving over a
 * handle marks it as active, a press starts the drag, and the release reports the result. Reports
 * are queued at the host and reach the recorder when Messages() pumps them, which also empties the
 * record, so each count covers the actions since the last call.
 */
#include "ui/controls/RangeControls.h"

#include <gtest/gtest.h>

#include "SkinTestSupport.h"

namespace {

constexpr uint32_t kBlack = MakeColorWord(0, 0, 0);

class RangeControlsTest : public SkinFixture {
 protected:
  void SetUp() override {
    SkinFixture::SetUp();
    Make(owner, nullptr, &host, RECT{0, 0, 400, 100});
  }
  std::vector<SpriteMessage> Messages() {
    host.PumpSpriteMessages();
    std::vector<SpriteMessage> got = owner.got;
    owner.got.clear();
    return got;
  }
  // Draws at once, so a test can read the canvas and the handle rectangles right after it.
  static void Redraw(CSprite& s) {
    s.m_fullRedraw = 1;
    s.Update(1000);
  }
  TestHost host;
  Recorder owner;
};

// With a grey key there are no handles to grab, so a press at x = 44, where the coloured strip has
// its left handle, starts no drag. The channels may differ a little and still count as grey: a
// spread of 600 does, 800 doesn't.
TEST_F(RangeControlsTest, ChromeStripGreyKeyIsAFlatBandThatIgnoresTheMouse) {
  CSChromeRange strip;
  Make(strip, &owner, nullptr, RECT{60, 27, 235, 52}, 1001);
  const uint16_t grey[4] = {30000, 30000, 30000, 65535};
  strip.SetKeyColor(grey);
  EXPECT_FALSE(strip.IsKeyColoured());
  Redraw(strip);
  EXPECT_EQ(PixelWord(strip.m_canvas, 10, 5), MakeColorWord(200, 200, 200));
  EXPECT_EQ(PixelWord(strip.m_canvas, 10, 25 - 12), 0u) << "the handle rows stay clear";
  strip.OnMouseMove(POINT{44, 20}, 0);
  strip.OnLButtonDown(POINT{44, 20}, 0);
  EXPECT_EQ(strip.m_dragging.load(), 0);
  // Just under the threshold is still grey; a small tint is a colour.
  const uint16_t faint[4] = {30000, 30000, 30600, 65535};
  strip.SetKeyColor(faint);
  EXPECT_FALSE(strip.IsKeyColoured());
  const uint16_t tinted[4] = {30000, 30000, 30800, 65535};
  strip.SetKeyColor(tinted);
  EXPECT_TRUE(strip.IsKeyColoured());
}

TEST_F(RangeControlsTest, ChromeStripHandlesAndDrags) {
  CSChromeRange strip;
  Make(strip, &owner, nullptr, RECT{60, 27, 235, 52}, 1001);  // 175 x 25
  const uint16_t green[4] = {0, 65535, 0, 65535};
  strip.SetKeyColor(green);
  Redraw(strip);
  // The centre of 175 is 87. A left width of 5000 in 10000 puts that handle 43 to the left, at 44;
  // a right width of 3333 puts the other 29 to the right, at 116.
  EXPECT_EQ(strip.LeftHandleX(175), 44);
  EXPECT_EQ(strip.RightHandleX(175), 116);
  EXPECT_EQ(strip.m_leftHandleRect.Load(), (RECT{38, 9, 51, 25}));
  EXPECT_EQ(strip.m_rightHandleRect.Load(), (RECT{110, 9, 123, 25}));
  for (int y : {0, 10}) {
    EXPECT_EQ(PixelWord(strip.m_canvas, 44, y), kBlack);
    EXPECT_EQ(PixelWord(strip.m_canvas, 116, y), kBlack);
  }
  // The centre shows the key hue on top and black below (the key takes it fully); far out
  // the lower half keeps the hue.
  const uint32_t top = PixelWord(strip.m_canvas, 87, 0);
  EXPECT_GT(ColorG(top), 200);
  EXPECT_LT(ColorR(top), 30);
  EXPECT_EQ(PixelWord(strip.m_canvas, 87, 10), kBlack);
  EXPECT_GT(ColorG(PixelWord(strip.m_canvas, 0, 10)), 150);

  // Widths are distances from the centre at 87 in ten-thousandths: dragging to 160 gives 73 / 87,
  // which is 8390, and dragging to 0 gives 10000. At 86 the plain result would be about 114, but
  // the width doesn't fall below 500.
  struct Case {
    int32_t handleX, toX, left, right;
  } cases[] = {
      {44, 0, 10000, 3333},    // the very end
      {44, 86, 500, 3333},     // next to the centre
      {44, 120, 5000, 3333},   // past the centre: unchanged
      {116, 160, 5000, 8390},  // right handle outward
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toX);
    strip.m_leftWidth = 5000;
    strip.m_rightWidth = 3333;
    Redraw(strip);
    strip.OnMouseMove(POINT{c.handleX, 20}, 0);
    ASSERT_EQ(strip.m_activeHandle.load(), c.handleX == 44 ? 0 : 1);
    strip.OnLButtonDown(POINT{c.handleX, 20}, 0);
    strip.OnMouseMove(POINT{c.toX, 20}, 0);
    EXPECT_TRUE(Messages().empty());
    strip.OnCaptureLost();  // does not end the drag
    strip.OnMouseMove(POINT{c.toX, 21}, 0);
    strip.OnLButtonUp(POINT{c.toX, 21}, 0);
    EXPECT_EQ(strip.m_leftWidth.load(), c.left);
    EXPECT_EQ(strip.m_rightWidth.load(), c.right);
    // The whole drag gives one message, sent on release, and it carries both widths even though
    // one handle moved.
    const auto got = Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, SM_VALUE_CHANGED);
    EXPECT_EQ(got[0].wParam, (uint64_t)c.left);
    EXPECT_EQ(got[0].lParam, c.right);
  }
  // Between the handles nothing is active and a press starts nothing.
  strip.OnMouseMove(POINT{80, 20}, 0);
  EXPECT_EQ(strip.m_activeHandle.load(), -1);
  strip.OnLButtonDown(POINT{80, 20}, 0);
  EXPECT_EQ(strip.m_dragging.load(), 0);
}

TEST_F(RangeControlsTest, SelectorDefaultsColoursAndDisabledLook) {
  CRangeSelector sel;
  Make(sel, &owner, nullptr, RECT{0, 0, 216, 40}, 33);  // track 200 wide
  EXPECT_EQ(sel.m_handles[0].load(), 35000);
  EXPECT_EQ(sel.m_handles[1].load(), 39000);
  EXPECT_EQ(sel.m_handles[2].load(), 43000);
  EXPECT_EQ(sel.m_handles[3].load(), 46000);
  EXPECT_EQ(sel.m_offset.load(), 0);
  EXPECT_EQ(sel.GetColour(0), MakeColorWord(255, 0, 0));
  Redraw(sel);
  EXPECT_EQ(PixelWord(sel.m_canvas, 8, 20), MakeColorWord(255, 0, 0));
  // The track starts at x = 8 and is 200 wide: 35000 * 200 / 65536 is 106, and the rectangle runs
  // from 7 before that point to 5 after it. The marker uses the same offsets around 0.
  EXPECT_EQ(sel.m_handleRects[0].Load(), (RECT{8 + 106 - 7, 25, 8 + 106 + 5, 37}));
  EXPECT_EQ(sel.m_markerRect.Load(), (RECT{1, 1, 13, 13}));
  const uint32_t outline = PixelWord(sel.m_canvas, 50, 7);
  EXPECT_EQ(ColorA(outline), 255);
  // The offset turns the gradient.
  sel.m_offset = 65536 / 3;
  EXPECT_EQ(ColorB(sel.GetColour(0)), 255);

  sel.m_offset = 0;
  sel.m_acceptsInput = 0;
  EXPECT_EQ(ColorA(sel.GetColour(0)), 78);
  Redraw(sel);
  EXPECT_EQ(ColorA(PixelWord(sel.m_canvas, 20, 20)), 78);
  EXPECT_NEAR(ColorA(PixelWord(sel.m_canvas, 50, 7)), 128, 1);
  const RECT h1 = sel.m_handleRects[1].Load();
  sel.OnMouseMove(POINT{h1.left + 6, h1.top + 6}, 0);
  sel.OnLButtonDown(POINT{h1.left + 6, h1.top + 6}, 0);
  sel.OnLButtonUp(POINT{10, h1.top + 6}, 0);
  EXPECT_EQ(sel.m_handles[1].load(), 39000);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(RangeControlsTest, SelectorDragsKeepTheOrderAndTheTrack) {
  CRangeSelector sel;
  Make(sel, &owner, nullptr, RECT{0, 0, 216, 40}, 33);
  // Runs one whole drag, with a halfway move, and returns the part that was under the pointer
  // before the press, or -1 for none.
  auto drag = [&](POINT from, int32_t toX) {
    Redraw(sel);
    sel.OnMouseMove(from, 0);
    const int32_t part = sel.m_hotPart.load();
    sel.OnLButtonDown(from, 0);
    sel.OnMouseMove(POINT{(from.x + toX) / 2, from.y}, 0);
    sel.OnLButtonUp(POINT{toX, from.y}, 0);
    EXPECT_EQ(sel.m_draggedPart.load(), -1);
    return part;
  };
  auto centreOf = [&](int i) {
    const RECT r = sel.m_handleRects[i].Load();
    return POINT{r.left + 7, r.top + 6};
  };
  Redraw(sel);
  // Handle 1 dragged beyond handle 2 stops at its value.
  EXPECT_EQ(drag(centreOf(1), 200), 1);
  EXPECT_EQ(sel.m_handles[1].load(), 43000);
  const auto got = Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, SM_RANGE_CHANGED);
  EXPECT_EQ(got[0].wParam, 33u);
  // Handle 3 to the right end, handle 0 to the left end.
  Redraw(sel);
  EXPECT_EQ(drag(centreOf(3), 300), 3);
  EXPECT_EQ(sel.m_handles[3].load(), 65535);
  sel.SetDefaults();
  Redraw(sel);
  EXPECT_EQ(drag(centreOf(0), -20), 0);
  EXPECT_EQ(sel.m_handles[0].load(), 0);

  // The whole band moves together and stops when handle 0 reaches the left end.
  sel.SetDefaults();
  Redraw(sel);
  // y = 20 lies above the handle rectangles, which start at 25, so the press takes the band and
  // not a handle.
  const POINT inside{(centreOf(1).x + centreOf(2).x) / 2, 20};
  EXPECT_EQ(drag(inside, inside.x - 20), kRangePartWhole);
  int32_t h[4];
  for (int i = 0; i < 4; ++i) h[i] = sel.m_handles[i].load();
  EXPECT_LT(h[0], 35000);
  EXPECT_LE(h[0], h[1]);
  EXPECT_LE(h[2], h[3]);
  // One pixel is 65536 / 200, about 328 units, so 700 allows about two pixels of rounding.
  EXPECT_NEAR(h[3] - h[0], 11000, 700);
  Redraw(sel);
  EXPECT_EQ(drag(POINT{(centreOf(1).x + centreOf(2).x) / 2, 20}, -500), kRangePartWhole);
  EXPECT_EQ(sel.m_handles[0].load(), 0);
  EXPECT_NEAR(sel.m_handles[3].load() - sel.m_handles[0].load(), 11000, 1400);

  // The marker sets the offset from its position along the track.
  sel.SetDefaults();
  Redraw(sel);
  EXPECT_EQ(drag(POINT{7, 6}, 108), kRangePartMarker);
  // x = 108 is 100 pixels into the track, half of its 200, so the offset is 32768.
  EXPECT_EQ(sel.m_offset.load(), 100 * 65536 / 200);
  // Outside every part a press does nothing.
  EXPECT_EQ(drag(POINT{4, 38}, 100), -1);
  Messages();
}

}  // namespace
