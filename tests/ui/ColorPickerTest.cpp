/*
 * Opens the colour picker through PickColor and checks the colour that comes back after presses on
 * its swatches, wheel and lightness bar, and after typing a code. PickColor does not return while
 * the picker is open, so each test queues a step first, which then runs inside the picker's loop.
 * The step works on the open dialog by calling its handlers directly or sending clicks, and must
 * end it with command 1 (accept) or 2 (cancel). The last test nests this pattern, as the
 * typed-colour dialog opens from within the picker's own step.
 */
#include "ui/dialogs/ColorPicker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "DialogSpriteTestSupport.h"
#include "core/ColorTables.h"
#include "ui/controls/EditSprite.h"

namespace {

using namespace dialogtest;

// All four channels differ, so a swapped one shows. Alpha 123 is neither the 0 of a cancel nor the
// 65535 of an OK.
constexpr ColorBGRA16 kStart{1000, 20000, 40000, 123};

bool Same(const ColorBGRA16& a, const ColorBGRA16& b) { return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a; }

class ColorPickerTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    InitColorTables();
  }
  // Runs PickColor(kStart) with |inside| running in its loop on the open picker.
  ColorBGRA16 Pick(std::function<void(CColorPickerDlg&)> inside) {
    // Queued before PickColor is called, because that call comes back only once the picker has
    // closed.
    Step([this, inside] {
      auto* dlg = TopPopupAs<CColorPickerDlg>();
      ASSERT_NE(dlg, nullptr) << "no picker";
      inside(*dlg);
    });
    return PickColor(kStart);
  }
};

TEST_F(ColorPickerTest, CancelGivesAlphaZeroAndOkTheColourOrASwatch) {
  ColorBGRA16 cancelled = kStart;
  cancelled.a = 0;
  EXPECT_TRUE(Same(Pick([](CColorPickerDlg& d) { d.OnCommand(2); }), cancelled));
  ColorBGRA16 kept = kStart;
  kept.a = 65535;
  EXPECT_TRUE(Same(Pick([](CColorPickerDlg& d) { d.OnCommand(1); }), kept));

  for (int i : {2, 9, 14}) {
    SCOPED_TRACE(i);
    ColorBGRA16 swatch{};
    const ColorBGRA16 got = Pick([&](CColorPickerDlg& d) {
      EXPECT_EQ(d.m_swatchPanel.ItemCount(), 16u);
      swatch = d.m_swatches[i];
      // A press and release on the swatch's cell of the panel.
      const RECT cell = d.m_swatchPanel.Item((size_t)i)->rect;
      // The cell is relative to the panel while the click goes through the window, hence the
      // conversion. The 8 pixels keep the point off the cell's edge.
      const POINT at = d.m_swatchPanel.ClientToWindowPoint(POINT{cell.left + 8, cell.top + 8});
      SendClick(at);
      // Delivers what the click queued before the OK reads the chosen colour.
      window->PumpSpriteMessages();
      d.OnCommand(1);
    });
    ColorBGRA16 expected = swatch;
    expected.a = 65535;
    EXPECT_TRUE(Same(got, expected));
  }
  // A template that is missing is a cancel.
  std::filesystem::remove(templates / "144.txt");
  // No step is queued, since no picker opens. This check comes last because the template stays
  // removed.
  EXPECT_TRUE(Same(PickColor(kStart), cancelled));
}

TEST_F(ColorPickerTest, WheelAndBarPresses) {
  Pick([](CColorPickerDlg& d) {
    const int32_t cx = d.m_wheelX, cy = d.m_wheelY, r = d.m_wheelRadius;
    // Guarantees that the press at cx + 10 further down falls inside the wheel.
    ASSERT_GT(r, 40);
    // m_hsl holds lightness, saturation and hue in that order, each on a 16-bit scale. The centre
    // has no saturation, so the colour is grey at the middle lightness.
    d.OnLButtonDown(POINT{cx, cy}, platform::MK_LBUTTON);
    EXPECT_EQ(d.m_hsl[1], 0);
    EXPECT_EQ(d.m_hsl[0], 32768);
    EXPECT_EQ(d.m_color.r, d.m_color.g);
    EXPECT_EQ(d.m_color.g, d.m_color.b);
    EXPECT_EQ(d.m_color.a, 123) << "alpha as it was";

    // Up to a few pixels outside still counts as the rim, with saturation held at 65535. Straight
    // up is a quarter of 65536, so 16384.
    d.OnLButtonDown(POINT{cx, cy - r - 3}, platform::MK_LBUTTON);  // 3 pixels above the rim
    EXPECT_EQ(d.m_hsl[1], 65535);
    EXPECT_NEAR(d.m_hsl[2], 16384, 2) << "a quarter turn counter-clockwise from the right";
    const ColorBGRA16 before = d.m_color;
    d.OnLButtonDown(POINT{cx - r - 6, cy}, platform::MK_LBUTTON);  // 6 pixels out: nothing
    EXPECT_TRUE(Same(d.m_color, before));

    const RECT bar = d.m_bar;
    const int32_t h = bar.bottom - bar.top;
    // Lightness is (y - top - 1) * 65535 / (h - 2), held to the ends outside the bar. With h =
    // 102, the row bottom - 2 gives 99 * 65535 / 100 = 64879.
    struct Case {
      int32_t y;
      uint16_t lightness;
    } cases[] = {{bar.top + 1, 0},
                 {bar.top - 4, 0},
                 {bar.bottom - 1, 65535},
                 {bar.bottom + 4, 65535},
                 {bar.bottom - 2, (uint16_t)((h - 3) * 65535 / (h - 2))}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.y - bar.top);
      d.OnLButtonDown(POINT{(bar.left + bar.right) / 2, c.y}, platform::MK_LBUTTON);
      EXPECT_EQ(d.m_hsl[0], c.lightness);
    }
    // Black after the bar's top; a press on the wheel brings the middle lightness back.
    d.OnLButtonDown(POINT{bar.left, bar.top + 1}, platform::MK_LBUTTON);
    EXPECT_EQ(d.m_color.r, 0);
    d.OnLButtonDown(POINT{cx + 10, cy}, platform::MK_LBUTTON);
    EXPECT_EQ(d.m_hsl[0], 32768);

    // The markers follow at the next full redraw.
    d.m_fullRedraw = 1;
    d.Update(5000);
    EXPECT_LE(std::abs(d.m_wheelMarker.x - (cx + 10)), 1);
    EXPECT_LE(std::abs(d.m_wheelMarker.y - cy), 1);
    d.OnCommand(2);
  });
}

TEST_F(ColorPickerTest, TypedColoursAreDecodedPerChannel) {
  const ColorBGRA16 got = Pick([this](CColorPickerDlg& d) {
    // Queued before the button message below, whose handler runs the typed-colour dialog and
    // returns after it closes.
    Step([this] {
      auto* typed = TopPopupAs<CColorTypeDlg>();
      ASSERT_NE(typed, nullptr) << "no typed-colour dialog";
      auto* hex = dynamic_cast<CEditSprite*>(typed->GetControl(kColorTypeHexId));
      auto* red = dynamic_cast<CEditSprite*>(typed->GetControl(kColorTypeRedId));
      ASSERT_NE(hex, nullptr);
      ASSERT_NE(red, nullptr);
      // A complete code fills the fields.
      hex->SetText(u"#C86432");
      // SetText is followed by the change message by hand. C8, 64 and 32 in hex are 200, 100 and
      // 50.
      typed->OnNotify(SpriteMessage{hex, typed, SM_EDIT_CHANGED, 0, 7, 0});
      EXPECT_EQ(std::u16string(red->GetText()), u"200");
      // A field changes the code.
      auto* blue = dynamic_cast<CEditSprite*>(typed->GetControl(kColorTypeBlueId));
      blue->SetText(u"7");
      typed->OnNotify(SpriteMessage{blue, typed, SM_EDIT_CHANGED, 0, 1, 0});
      // The code is rewritten whole: lower case, and 7 padded to 07.
      EXPECT_EQ(std::u16string(hex->GetText()), u"#c86407");
      typed->OnCommand(1);
    });
    d.OnNotify(SpriteMessage{nullptr, &d, SM_BUTTON_CLICKED, 0, kColorPickerTypeButtonId, 0});
    EXPECT_EQ(d.m_color.a, 123);
    d.OnCommand(1);
  });
  EXPECT_EQ(got.r, SrgbDecodeTable[200]);
  EXPECT_EQ(got.g, SrgbDecodeTable[100]);
  EXPECT_EQ(got.b, SrgbDecodeTable[7]);
  EXPECT_EQ(got.a, 65535);

  uint8_t r, g, b;
  EXPECT_EQ(ParseHexColor(u"#0aFf10", &r, &g, &b), 1);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 255);
  // One digit short, one too many, no leading #, and empty.
  for (const char16_t* bad : {u"#12345", u"#1234567", u"12x456", u""}) EXPECT_EQ(ParseHexColor(bad, &r, &g, &b), 0);
}

}  // namespace

