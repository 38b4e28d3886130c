#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingWindowHost.h"
#include "SkinTestSupport.h"
#include "ui/controls/PanelSprite.h"

namespace {

constexpr uint32_t kAccent = MakeColorWord(120, 200, 250);

// The fill of an item lit at strength s over the default theme's black ground.
uint32_t LitColour(int s) {
  auto mix = [s](int c) { return (uint8_t)((s * c) >> 8); };
  return MakeColorWord(mix(ColorR(kAccent)), mix(ColorG(kAccent)), mix(ColorB(kAccent)));
}

ImageBGRA8 Solid(int w, int h, uint32_t colour) {
  ImageBGRA8 img;
  img.Create(w, h);
  for (uint32_t i = 0; i < img.pixelCount; ++i) std::memcpy(img.data + i * 4, &colour, 4);
  return img;
}

class PanelTest : public SkinFixture {
 protected:
  void SetUp() override {
    SkinFixture::SetUp();
    ASSERT_EQ(owner.Create(nullptr, &host, 0, RECT{0, 0, 600, 400}, 0), 1);
    ASSERT_EQ(panel.Create(&owner, nullptr, 7, RECT{10, 10, 410, 110}, 1), 1);
    owner.AddChild(&panel);
  }
  void TearDown() override {
    panel.Destroy(0);
    SkinFixture::TearDown();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) panel.Update(1000 + i * 30);
  }
  std::vector<SpriteMessage> Got(int32_t id) { return Delivered(host, owner, id); }
  uint32_t At(int x, int y) { return PixelWord(panel.m_canvas, x, y); }

  RecordingWindowHost host;
  Recorder owner;
  CPanelSprite panel;
};

}  // namespace

TEST_F(PanelTest, StrengthOfHoverPressCheckAndDisable) {
  ASSERT_EQ(panel.AddItem(1, RECT{0, 0, 100, 100}, 1, nullptr, nullptr, nullptr, nullptr), 1);
  // Hover rises by 32 a frame to 128, then falls by 32.
  panel.OnMouseMove(POINT{50, 50}, 0);
  std::vector<int> levels;
  for (int i = 0; i < 5; ++i) {
    Frames(1);
    levels.push_back(panel.Item(0)->hoverLevel);
  }
  EXPECT_EQ(levels, (std::vector<int>{32, 64, 96, 128, 128}));
  EXPECT_EQ(At(50, 50), LitColour(128));
  EXPECT_EQ(host.cursors.back(), platform::StandardCursor::Hand);

  struct Case {
    const char* what;
    int checked, enabled;
    bool pressed;
    int strength;
  };
  const Case cases[] = {
      {"pressed", 0, 1, true, 256},
      {"checked and pressed", 1, 1, true, 192},
      {"checked at rest", 1, 1, false, 192},
      {"disabled and pressed", 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    panel.SetItemChecked(1, c.checked);
    panel.EnableItem(1, c.enabled);
    panel.m_pressed = c.pressed ? 0 : -1;
    if (!c.pressed) panel.OnMouseMove(POINT{500, 500}, 0);  // the pointer leaves
    Frames(5);
    EXPECT_EQ(At(50, 50), LitColour(c.strength)) << c.what;
  }
  // Unchecking leaves a resting item dark; the last row of the panel is theme grey 3 (64).
  panel.ClearChecks();
  Frames(1);
  EXPECT_EQ(At(50, 50), LitColour(0));
  EXPECT_EQ(At(200, 99), MakeColorWord(64, 64, 64));
  EXPECT_EQ(At(200, 98), MakeColorWord(0, 0, 0));
}

TEST_F(PanelTest, PressReleaseAndTheirMessages) {
  // Item 2 overlaps item 1 on x 80..100: the later one takes the pointer there.
  ASSERT_EQ(panel.AddItem(1, RECT{0, 0, 100, 50}, 1, nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(panel.AddItem(2, RECT{80, 0, 180, 50}, 1, nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(panel.AddItem(3, RECT{200, 0, 300, 50}, 1, nullptr, nullptr, nullptr, nullptr), 1);
  panel.EnableItem(3, 0);

  panel.OnLButtonDown(POINT{90, 10}, 0);
  panel.OnLButtonUp(POINT{95, 12}, 0);
  auto pressed = Got(SM_PANEL_ITEM_PRESSED);
  auto clicked = Got(SM_PANEL_ITEM_CLICKED);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].wParam, 2u);
  EXPECT_EQ(pressed[0].lParam, (int64_t)(intptr_t)panel.Item(1));
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0].wParam, 2u);
  EXPECT_EQ(clicked[0].lParam, 15 + 12 * 65536);  // the release point inside the item
  EXPECT_EQ(clicked[0].sender, &panel);

  // A double click names the item last pressed.
  panel.OnLButtonDblClk(POINT{90, 10}, 0);
  auto dbl = Got(SM_PANEL_ITEM_DBLCLK);
  ASSERT_EQ(dbl.size(), 1u);
  EXPECT_EQ(dbl[0].wParam, 2u);

  owner.got.clear();
  // Disabled: the press is reported, the click is not.
  panel.OnLButtonDown(POINT{250, 10}, 0);
  panel.OnLButtonUp(POINT{250, 10}, 0);
  EXPECT_EQ(Got(SM_PANEL_ITEM_PRESSED).size(), 1u);
  EXPECT_TRUE(Got(SM_PANEL_ITEM_CLICKED).empty());

  owner.got.clear();
  // Released over another item: no click.
  panel.OnLButtonDown(POINT{10, 10}, 0);
  panel.OnMouseMove(POINT{150, 10}, 0);
  panel.OnLButtonUp(POINT{150, 10}, 0);
  EXPECT_TRUE(Got(SM_PANEL_ITEM_CLICKED).empty());

  owner.got.clear();
  // Onto empty space inside the panel: the press is forgotten without a message.
  panel.OnLButtonDown(POINT{10, 10}, 0);
  panel.OnMouseMove(POINT{10, 80}, 0);
  EXPECT_EQ(panel.m_pressed, -1);
  panel.OnLButtonUp(POINT{10, 10}, 0);
  EXPECT_EQ(Got(SM_PANEL_ITEM_PRESSED).size(), 1u);  // only the press itself
  EXPECT_TRUE(Got(SM_PANEL_ITEM_CLICKED).empty());

  owner.got.clear();
  // Off the panel while pressed: the capture goes and a second press message with lParam 0
  // ends the hold; no click.
  panel.OnLButtonDown(POINT{10, 10}, 0);
  panel.OnMouseMove(POINT{-30, 10}, 0);
  panel.OnLButtonUp(POINT{-30, 10}, 0);
  pressed = Got(SM_PANEL_ITEM_PRESSED);
  ASSERT_EQ(pressed.size(), 2u);
  EXPECT_EQ(pressed[1].wParam, 1u);
  EXPECT_EQ(pressed[1].lParam, 0);
  EXPECT_TRUE(Got(SM_PANEL_ITEM_CLICKED).empty());
  EXPECT_TRUE(host.captures.empty());

  owner.got.clear();
  // Slid from one item onto the next and off the panel: the release names the pressed item.
  panel.OnLButtonDown(POINT{10, 10}, 0);
  panel.OnMouseMove(POINT{150, 10}, 0);
  panel.OnMouseMove(POINT{500, 10}, 0);
  pressed = Got(SM_PANEL_ITEM_PRESSED);
  ASSERT_EQ(pressed.size(), 2u);
  EXPECT_EQ(pressed[1].wParam, 1u);
}

TEST_F(PanelTest, IconAndCaptionShareTheItem) {
  const uint32_t red = MakeColorWord(255, 0, 0);
  ImageBGRA8 small = Solid(20, 20, red), big = Solid(120, 20, red);
  // Item 1: caption and icon side by side; item 2: too narrow for both side by side but high
  // enough to stack; item 3: icon wider than the item, only the caption shows; item 4: fits
  // neither way, the icon is left out; item 5: caption far wider than the item, wrapped.
  ASSERT_EQ(panel.AddItem(1, RECT{0, 0, 120, 40}, 1, u"Crop", nullptr, &small, nullptr), 1);
  ASSERT_EQ(panel.AddItem(2, RECT{130, 0, 180, 80}, 1, u"Crop", nullptr, &small, nullptr), 1);
  ASSERT_EQ(panel.AddItem(3, RECT{190, 0, 290, 40}, 1, u"Crop", nullptr, &big, nullptr), 1);
  ASSERT_EQ(panel.AddItem(4, RECT{300, 0, 350, 40}, 1, u"Crop", nullptr, &small, nullptr), 1);
  ASSERT_EQ(panel.AddItem(5, RECT{0, 40, 90, 100}, 3, u"Enhance the colours of the sky", nullptr, nullptr, nullptr),
            1);
  Frames(1);
  const int full = 20 * 20;
  // The icon blends at 220 of 256 at rest: its pixels are mostly red, none pure.
  auto reddish = [&](RECT r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const uint32_t p = PixelWord(panel.m_canvas, x, y);
        n += ColorR(p) > 180 && ColorG(p) < 40;
      }
    return n;
  };
  EXPECT_EQ(reddish(RECT{0, 0, 120, 40}), full);
  EXPECT_EQ(reddish(RECT{130, 0, 180, 80}), full);
  EXPECT_EQ(reddish(RECT{190, 0, 290, 40}), 0);
  EXPECT_EQ(reddish(RECT{300, 0, 350, 40}), 0);
  // Stacked: the icon sits above the caption, side by side: left of it.
  const ImageBGRA8& cap = panel.Item(0)->captionImage;
  const int32_t groupLeft = (120 - (20 + 10 + cap.width)) / 2;
  EXPECT_GT(ColorR(PixelWord(panel.m_canvas, groupLeft, 20)), 180);
  EXPECT_LT(ColorR(PixelWord(panel.m_canvas, groupLeft - 1, 20)), 10);
  const int32_t stackTop = (80 - (20 + 10 + panel.Item(1)->captionImage.height)) / 2;
  EXPECT_GT(ColorR(PixelWord(panel.m_canvas, 155, stackTop)), 180);
  EXPECT_LT(ColorR(PixelWord(panel.m_canvas, 155, stackTop - 1)), 10);

  const ImageBGRA8& wrapped = panel.Item(4)->captionImage;
  EXPECT_LE(wrapped.width, 80);
  EXPECT_GT(wrapped.height, cap.height + 5);  // several lines
  // A new caption replaces the picture; an unknown id changes nothing.
  const int32_t oldWidth = cap.width;
  EXPECT_EQ(panel.SetItemCaption(1, u"Straighten the horizon"), 1);
  EXPECT_GT(panel.Item(0)->captionImage.width, oldWidth);
  EXPECT_EQ(panel.SetItemCaption(99, u"x"), 0);
  small.Free();
  big.Free();
}

TEST_F(PanelTest, TipOnceFullyLitAndGoneOnTheNextItem) {
  ASSERT_EQ(panel.AddItem(1, RECT{0, 0, 100, 50}, 1, nullptr, u"Exposure", nullptr, nullptr), 1);
  ASSERT_EQ(panel.AddItem(2, RECT{100, 0, 200, 50}, 1, nullptr, u"Colour", nullptr, nullptr), 1);
  panel.OnMouseMove(POINT{10, 10}, 0);
  for (int i = 0; i < 3; ++i) {
    Frames(1);
    host.PumpSpriteMessages();
  }
  EXPECT_TRUE(host.tips.empty());
  Frames(1);  // the fourth frame lights it fully
  host.PumpSpriteMessages();
  ASSERT_EQ(host.tips.size(), 1u);
  EXPECT_EQ(host.tips[0].text, u"Exposure");
  // At the item's bottom-right corner, in window coordinates.
  EXPECT_EQ(host.tips[0].x, 10 + 100);
  EXPECT_EQ(host.tips[0].y, 10 + 50);
  Frames(3);
  host.PumpSpriteMessages();
  EXPECT_EQ(host.tips.size(), 1u);  // once

  const int hidden = host.tipsHidden;
  panel.OnMouseMove(POINT{150, 10}, 0);
  EXPECT_GT(host.tipsHidden, hidden);
  // A tip that comes due after the pointer moved on is not shown.
  panel.OnMouseMove(POINT{10, 10}, 0);
  Frames(4);
  panel.OnMouseMove(POINT{150, 10}, 0);
  host.PumpSpriteMessages();
  EXPECT_EQ(host.tips.size(), 1u);
}

TEST_F(PanelTest, ImageButtonCentresThePictureOnThePlate) {
  // Plate 38 x 38 (the item less 2). A 41-pixel picture hangs over by -3 / 2, rounded down to
  // -2: the plate's first column shows the picture's third. Column i of it has red 5 i.
  ImageBGRA8 wide, small = Solid(10, 10, MakeColorWord(0, 255, 0));
  ASSERT_EQ(wide.Create(41, 10), 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 41; ++x) {
      const uint32_t c = MakeColorWord((uint8_t)(5 * x), 255, 0);
      std::memcpy(wide.Pixel(x, y), &c, 4);
    }
  ASSERT_EQ(panel.AddImageButton(1, RECT{0, 0, 40, 40}, &wide, u"Wide"), 1);
  ASSERT_EQ(panel.AddImageButton(2, RECT{50, 0, 90, 40}, &small, nullptr), 1);
  const ImageBGRA8& plateA = panel.Item(0)->icon;
  ASSERT_EQ(plateA.width, 38);
  EXPECT_EQ(PixelWord(plateA, 0, 14), MakeColorWord(10, 255, 0));
  EXPECT_EQ(PixelWord(plateA, 0, 13), TestIconColor(kIconPanel));
  EXPECT_EQ(PixelWord(plateA, 0, 24), TestIconColor(kIconPanel));
  const ImageBGRA8& plateB = panel.Item(1)->icon;
  EXPECT_EQ(PixelWord(plateB, 14, 14), MakeColorWord(0, 255, 0));
  EXPECT_EQ(PixelWord(plateB, 13, 14), TestIconColor(kIconPanel));
  EXPECT_EQ(panel.Item(0)->style, 1);
  EXPECT_EQ(std::u16string(panel.Item(0)->tipText), u"Wide");
  wide.Free();
  small.Free();
}
