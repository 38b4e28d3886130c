/*
 * Drives hover sprites, static texts, check boxes and radio buttons by calling their event
 * handlers and Draw directly, then reads back state fields, canvas pixels and posted messages. The
 * controls hang under a recording dialog, and what they post waits in the host until Delivered
 * pumps it. The skin underneath has icon cells of one known colour each, so a pixel on a canvas
 * tells which cell was drawn.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SkinTestSupport.h"
#include "ui/controls/CheckBox.h"
#include "ui/sprite/MoveOverSprite.h"
#include "ui/controls/StaticText.h"

namespace {

class HoverSprite : public CMoveOverSprite {};

class SkinControls : public SkinFixture {
 protected:
  // Members are destroyed in reverse order, so the dialog goes before the host it was made with.
  TestHost host;
  Recorder dialog;
  void SetUp() override {
    SkinFixture::SetUp();
    Make(dialog, nullptr, &host, RECT{0, 0, 300, 200});
  }
  // Delivered messages of |id|.
  std::vector<SpriteMessage> Delivered(int32_t id) {
    // Posted messages reach the dialog only when pumped. The record is not cleared afterwards, so
    // counts add up over a test and a second call returns the earlier messages again.
    host.PumpSpriteMessages();
    std::vector<SpriteMessage> out;
    for (const SpriteMessage& m : dialog.got)
      if (m.id == id) out.push_back(m);
    return out;
  }
};

// Rows (or columns) of the canvas that hold any visible pixel.
std::vector<int> InkedRows(const ImageBGRA8& img) {
  std::vector<int> rows;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.Pixel(x, y)[3] > 64) {
        // The break lists a row once however much ink it has, and rows come out in ascending
        // order, so front() and back() are the top and bottom of the ink.
        rows.push_back(y);
        break;
      }
  return rows;
}
std::vector<int> InkedColumns(const ImageBGRA8& img) {
  std::vector<int> cols;
  for (int x = 0; x < img.width; ++x)
    for (int y = 0; y < img.height; ++y)
      if (img.Pixel(x, y)[3] > 64) {
        cols.push_back(x);
        break;
      }
  return cols;
}

}  // namespace

TEST_F(SkinControls, HoverAlphaRisesTo253AndFallsBackTo192) {
  HoverSprite s;
  Make(s, &dialog, nullptr, RECT{10, 10, 60, 40});
  EXPECT_EQ(s.m_alpha, 0);  // invisible before the first frame
  // Cleared by hand, so that the 1 checked after Draw can only come from Draw.
  s.m_fullRedraw = 0;
  EXPECT_EQ(s.Draw(1), 1);
  EXPECT_EQ(s.m_alpha, 192);
  EXPECT_EQ(s.m_fullRedraw, 1);
  EXPECT_EQ(s.Draw(2), 0);  // at rest nothing changes

  s.OnMouseMove(POINT{5, 5}, 0);
  EXPECT_EQ(s.m_hovered, 1);
  std::vector<int> rise;
  for (int i = 0; i < 12; ++i) {
    s.Draw(3);
    rise.push_back(s.m_alpha);
  }
  // The values fit a step of a third of the distance to 255, rounded down: 192 + 63 / 3 = 213,
  // then 213 + 42 / 3 = 227. At 253 the remaining 2 gives a step of 0, so the rise ends there.
  EXPECT_EQ(rise, (std::vector<int>{213, 227, 236, 242, 246, 249, 251, 252, 253, 253, 253, 253}));

  s.OnMouseMove(POINT{-1, 5}, 0);
  EXPECT_EQ(s.m_hovered, 0);
  std::vector<int> fall;
  for (int i = 0; i < 10; ++i) {
    s.Draw(4);
    fall.push_back(s.m_alpha);
  }
  // The way back fits a third of the distance to 190, rounded down: 253 - 63 / 3 = 232, and at 192
  // the step is 0.
  EXPECT_EQ(fall, (std::vector<int>{232, 218, 209, 203, 199, 196, 194, 193, 192, 192}));

  // Moves reach the child under the point first; losing the capture ends the hover.
  HoverSprite child;
  Make(child, &s, nullptr, RECT{20, 0, 40, 20});
  // The point is relative to |s|; x = 25 lies within the child's 20 to 40, so one call makes both
  // hovered.
  s.OnMouseMove(POINT{25, 5}, 0);
  EXPECT_EQ(child.m_hovered, 1);
  EXPECT_EQ(s.m_hovered, 1);
  s.OnCaptureLost();
  EXPECT_EQ(s.m_hovered, 0);
}

TEST_F(SkinControls, StaticTextSeparatorThresholds) {
  struct Case {
    int w, h;
    std::vector<int> rows, cols;  // inked
    bool text;
  };
  // A control this thin is a line of at most 2 pixels: a height of 4 still inks only rows 0 and 1,
  // and the label does not appear.
  const Case cases[] = {
      {40, 1, {0}, {}, false},
      {40, 2, {0, 1}, {}, false},
      {40, 4, {0, 1}, {}, false},
      {1, 30, {}, {0}, false},
      {4, 30, {}, {0, 1}, false},
  };
  for (const Case& c : cases) {
    CSStaticText t;
    ASSERT_EQ(t.Create(&dialog, 1000, RECT{0, 0, c.w, c.h}, u"Label"), 1);
    ASSERT_EQ(t.Draw(1), 1);
    if (!c.rows.empty()) {
      EXPECT_EQ(InkedRows(t.m_canvas), c.rows) << c.w << "x" << c.h;
      EXPECT_EQ(InkedColumns(t.m_canvas).size(), (size_t)c.w);
    } else {
      EXPECT_EQ(InkedColumns(t.m_canvas), c.cols) << c.w << "x" << c.h;
    }
    EXPECT_EQ(t.m_canvas.Pixel(0, 0)[2], 79);  // grey 80 at full coverage
  }
  // 5 x 5 and up draws its text in theme colour 2, centred vertically.
  CSStaticText t;
  ASSERT_EQ(t.Create(&dialog, 1001, RECT{0, 0, 120, 30}, u"Brightness"), 1);
  t.Draw(1);
  const std::vector<int> rows = InkedRows(t.m_canvas);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 8);  // (30 - 14) / 2
  EXPECT_LT(rows.back(), 22);
  bool grey = false;
  // Glyph edges are blended, so a single fully covered pixel with red 140 is enough to prove the
  // colour.
  for (uint32_t i = 0; i < t.m_canvas.pixelCount; ++i)
    grey |= t.m_canvas.data[i * 4 + 3] == 255 && t.m_canvas.data[i * 4 + 2] == 140;
  EXPECT_TRUE(grey);
  // Without a pending full redraw nothing is painted, yet the answer is 1.
  std::memset(t.m_canvas.data, 0, t.m_canvas.byteSize);
  t.m_fullRedraw = 0;
  EXPECT_EQ(t.Draw(2), 1);
  EXPECT_TRUE(InkedRows(t.m_canvas).empty());
}

TEST_F(SkinControls, StaticTextTextAccess) {
  CSStaticText t;
  ASSERT_EQ(t.Create(&dialog, 1002, RECT{0, 0, 60, 40}, nullptr, 24), 1);
  char16_t buf[8];
  EXPECT_EQ(t.GetWindowText(buf, 8), 0);
  t.m_fullRedraw = 0;
  t.SetWindowText(u"A text that wraps over lines");
  EXPECT_EQ(t.m_fullRedraw, 1);
  EXPECT_GT(t.m_textImage.height, 24);  // wrapped to the 60-pixel width at size 24
  EXPECT_LE(t.m_textImage.width, 60);
  // Eight units hold seven and the terminator: five of the text, then two dots for what was cut.
  EXPECT_EQ(t.GetWindowText(buf, 8), 7);
  EXPECT_EQ(std::u16string(buf), u"A tex..");
}

TEST_F(SkinControls, CheckBoxTogglesAndTellsItsParent) {
  CSCheckBox box;
  ASSERT_EQ(box.Create(&dialog, 7, RECT{10, 10, 200, 34}, u"Show next time"), 1);
  EXPECT_LE(box.m_textImage.width, 200 - 35);
  // The box reads this text as a number: 7 is not zero, so it becomes checked, and reading it back
  // gives 1, not 7.
  box.SetWindowText(u"7");
  EXPECT_NE(box.m_checkState, 0);
  char16_t buf[4];
  box.GetWindowText(buf, 4);
  EXPECT_EQ(std::u16string(buf), u"1");
  EXPECT_TRUE(Delivered(SM_CHECK_CHANGED).empty());  // setting the text posts nothing

  box.OnLButtonDown(POINT{150, 5}, 0);
  EXPECT_EQ(box.m_checkState, 0);
  box.OnLButtonUp(POINT{150, 5}, 0);  // the release does nothing
  box.OnKeyDown(32, 1, 0);
  box.OnKeyDown(10, 1, 0);
  box.OnKeyDown(13, 1, 0);  // Enter does not toggle
  auto got = Delivered(SM_CHECK_CHANGED);
  // The box starts out checked here, so the click clears it (0), key 32 checks it (1) and key 10
  // clears it again (0).
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].wParam, 7u);
  EXPECT_EQ(got[0].lParam, 0);
  EXPECT_EQ(got[1].lParam, 1);
  EXPECT_EQ(got[2].lParam, 0);
  EXPECT_EQ(got[0].sender, &box);
  box.GetWindowText(buf, 4);
  EXPECT_EQ(std::u16string(buf), u"0");

  // Under a plain sprite the box toggles silently.
  CSprite plain;
  Make(plain, &dialog, nullptr, RECT{0, 100, 200, 150});
  CSCheckBox quiet;
  ASSERT_EQ(quiet.Create(&plain, 8, RECT{0, 0, 150, 24}, u"Quiet"), 1);
  quiet.OnLButtonDown(POINT{1, 1}, 0);
  EXPECT_EQ(quiet.m_checkState, 1);
  // Still the three messages of the first box: the plain parent hands nothing on to the dialog
  // above it.
  EXPECT_TRUE(Delivered(SM_CHECK_CHANGED).size() == 3u);
}

TEST_F(SkinControls, RadioButtonChecksOnceAndNeverUnchecks) {
  CSRatioButton radio;
  ASSERT_EQ(radio.Create(&dialog, 9, RECT{0, 0, 150, 24}, u"All photos"), 1);
  radio.OnLButtonDown(POINT{3, 3}, 0);
  radio.OnLButtonDown(POINT{3, 3}, 0);
  radio.OnKeyDown(32, 1, 0);
  EXPECT_EQ(radio.m_checkState, 1);
  auto got = Delivered(SM_CHECK_CHANGED);
  // Three inputs, one message: input on a radio button that is already checked posts nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lParam, 1);
  // The owner clears it; a key checks it again.
  radio.m_checkState = 0;
  radio.OnKeyDown(10, 1, 0);
  EXPECT_EQ(radio.m_checkState, 1);
  EXPECT_EQ(Delivered(SM_CHECK_CHANGED).size(), 2u);
}

TEST_F(SkinControls, BoxesDrawTheirCellsAndTextColours) {
  struct Case {
    bool radio, checked, enabled;
    int cell;
    uint8_t textGrey;
  };
  // The cell is 0 for a check box or 6 for a radio button, plus 2 when disabled, plus 1 when
  // checked: a disabled, checked radio button takes 6 + 2 + 1 = 9.
  const Case cases[] = {
      {false, false, true, 0, 235}, {false, true, true, 1, 235}, {false, false, false, 2, 64},
      {false, true, false, 3, 64},  {true, false, true, 6, 235},  {true, true, true, 7, 235},
      {true, false, false, 8, 64},  {true, true, false, 9, 64},
  };
  for (const Case& c : cases) {
    CSRatioButton radio;
    CSCheckBox check;
    CSCheckBox& box = c.radio ? radio : check;
    ASSERT_EQ(box.Create(&dialog, 11, RECT{0, 0, 200, 26}, u"Mm"), 1);
    box.m_checkState = c.checked;
    box.m_acceptsInput = c.enabled;
    // The state fields were written directly, so the repaint has to be asked for here.
    box.m_fullRedraw = 1;
    ASSERT_EQ(box.Draw(1), 1);
    // A 20-pixel cell placed at (2, 2) ends at (21, 21). Both corners must show its colour, while
    // (1, 1) stays transparent.
    EXPECT_EQ(PixelWord(box.m_canvas, 2, 2), TestIconColor(c.cell)) << c.cell;
    EXPECT_EQ(PixelWord(box.m_canvas, 21, 21), TestIconColor(c.cell)) << c.cell;
    EXPECT_EQ(box.m_canvas.Pixel(1, 1)[3], 0);
    bool text = false;
    for (int y = 4; y < 18; ++y)
      for (int x = 28; x < 60; ++x) text |= PixelWord(box.m_canvas, x, y) == MakeColorWord(c.textGrey, c.textGrey, c.textGrey);
    EXPECT_TRUE(text) << c.cell;
    box.m_fullRedraw = 0;
    // Unlike a static text, a box answers 0 when no redraw is pending.
    EXPECT_EQ(box.Draw(2), 0);
  }
}

TEST_F(SkinControls, DisabledBoxesIgnoreInput) {
  CSCheckBox box;
  CSRatioButton radio;
  ASSERT_EQ(box.Create(&dialog, 12, RECT{0, 0, 150, 24}, u"Off"), 1);
  ASSERT_EQ(radio.Create(&dialog, 13, RECT{0, 30, 150, 54}, u"Off too"), 1);
  // The cast gives both elements one type, which a braced list in a range-for needs.
  for (CSCheckBox* b : {&box, (CSCheckBox*)&radio}) {
    b->m_acceptsInput = 0;
    b->OnLButtonDown(POINT{2, 2}, 0);
    b->OnKeyDown(32, 1, 0);
    EXPECT_EQ(b->m_checkState, 0);
  }
  EXPECT_TRUE(Delivered(SM_CHECK_CHANGED).empty());
}
