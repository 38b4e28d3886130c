#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SkinTestSupport.h"
#include "platform/ScratchDir.h"
#include "ui/controls/Button.h"
#include "ui/controls/HelpButton.h"

namespace {

// A picture of one colour saved where the button looks for it.
bool SavePicture(const std::u16string& path, int w, int h, uint32_t color) {
  ImageBGRA8 img;
  if (!img.Create(w, h)) return false;
  for (uint32_t i = 0; i < img.pixelCount; ++i) std::memcpy(img.data + i * 4, &color, 4);
  const int ok = img.SaveFile(path.c_str(), 1);
  img.Free();
  return ok;
}

class ButtonTest : public SkinFixture {
 protected:
  void SetUp() override {
    SkinFixture::SetUp();
    skinFolder = dir / u"skin/";
    basicFolder = dir / u"basic/";
    ASSERT_EQ(mkdir(platform::ToUtf8(skinFolder).c_str(), 0700), 0);
    ASSERT_EQ(mkdir(platform::ToUtf8(basicFolder).c_str(), 0700), 0);
    GetSkinRenderer().SetTheme(SkinTheme{skinFolder.c_str(), basicFolder.c_str(), nullptr});
    Make(dialog, nullptr, &host, RECT{0, 0, 400, 300});
  }
  std::vector<SpriteMessage> Clicks() {
    host.PumpSpriteMessages();
    std::vector<SpriteMessage> out;
    for (const SpriteMessage& m : dialog.got)
      if (m.id == SM_BUTTON_CLICKED) out.push_back(m);
    return out;
  }
  // Runs frames until the level stops changing; the levels seen.
  static std::vector<int> Levels(CSButton& b, int frames) {
    std::vector<int> seen;
    for (int i = 0; i < frames; ++i) {
      b.Draw(1);
      seen.push_back(b.m_level);
    }
    return seen;
  }

  ScratchDir dir;
  std::u16string skinFolder, basicFolder;
  TestHost host;
  Recorder dialog;
};

}  // namespace

TEST_F(ButtonTest, LevelAnimation) {
  CSButton b;
  ASSERT_EQ(b.Create(&dialog, nullptr, 5, RECT{10, 10, 110, 34}, 1, u"OK", nullptr, 0), 1);
  b.m_hovered = 1;
  EXPECT_EQ(Levels(b, 8), (std::vector<int>{1, 2, 3, 4, 5, 6, 6, 6}));
  b.m_pressed = 1;
  EXPECT_EQ(Levels(b, 1), std::vector<int>{14});  // pressed over the button: at once
  b.m_pressed = 0;
  EXPECT_EQ(Levels(b, 2), (std::vector<int>{6, 6}));  // back to hover at once
  b.m_hovered = 0;
  EXPECT_EQ(Levels(b, 8), (std::vector<int>{5, 4, 3, 2, 1, 0, 0, 0}));
  // Checked: lit at 14 while hovered, and kept when the pointer leaves.
  b.m_checked = 1;
  b.m_hovered = 1;
  EXPECT_EQ(Levels(b, 1), std::vector<int>{14});
  b.m_hovered = 0;
  EXPECT_EQ(Levels(b, 3), (std::vector<int>{14, 14, 14}));
  // Disabled: 0 whatever the flags say.
  b.m_acceptsInput = 0;
  b.m_hovered = 1;
  EXPECT_EQ(Levels(b, 2), (std::vector<int>{0, 0}));
  // A new level repaints; an unchanged one does not.
  b.m_acceptsInput = 1;
  b.m_checked = 0;
  b.m_hovered = 0;
  b.m_fullRedraw = 0;
  EXPECT_EQ(b.Draw(1), 0);
  b.m_hovered = 1;
  EXPECT_EQ(b.Draw(1), 1);
}

TEST_F(ButtonTest, PlateStrengthAndColour) {
  CSButton b;
  ASSERT_EQ(b.Create(&dialog, nullptr, 5, RECT{0, 0, 60, 24}, 1, nullptr, nullptr, 0), 1);
  // Flat plate: strength / 4 at rest, full hover and pressed.
  b.FreeBackground();
  struct Case {
    bool hovered, pressed;
    int alpha;
  };
  for (const Case& c : {Case{false, false, 19}, Case{true, false, 62}, Case{true, true, 119}}) {
    b.m_hovered = c.hovered;
    b.m_pressed = c.pressed;
    Levels(b, 8);
    b.m_fullRedraw = 1;
    b.Draw(1);
    EXPECT_EQ(b.m_canvas.Pixel(30, 12)[3], c.alpha);
    // mix = alpha - 50 toward the accent, the rest theme grey 140.
    const int mix = std::max(c.alpha - 50, 0);
    EXPECT_EQ(b.m_canvas.Pixel(0, 0)[2], (120 * mix + 140 * (256 - mix)) >> 8);
    EXPECT_EQ(b.m_canvas.Pixel(0, 0)[0], (250 * mix + 140 * (256 - mix)) >> 8);
  }
  // With its shape the plate is (strength x red) >> 8, at most 255: 249 at full hover.
  CSButton shaped;
  ASSERT_EQ(shaped.Create(&dialog, nullptr, 6, RECT{0, 30, 60, 54}, 1, nullptr, nullptr, 0), 1);
  shaped.m_hovered = 1;
  Levels(shaped, 6);
  EXPECT_EQ(shaped.m_canvas.Pixel(30, 12)[3], 249);
  shaped.m_pressed = 1;
  shaped.Draw(1);
  EXPECT_EQ(shaped.m_canvas.Pixel(30, 12)[3], 255);
}

TEST_F(ButtonTest, PressLeaveReleaseGivesNoClick) {
  CSButton b;
  ASSERT_EQ(b.Create(&dialog, nullptr, 21, RECT{10, 10, 90, 34}, 1, u"Apply", nullptr, 0), 1);
  b.OnMouseMove(POINT{5, 5}, 0);
  b.OnLButtonDown(POINT{5, 5}, 0);
  EXPECT_EQ(b.m_pressed, 1);
  b.OnMouseMove(POINT{200, 5}, 0);
  EXPECT_EQ(b.m_hovered, 0);
  EXPECT_EQ(b.m_pressed, 1);  // still pressed while away
  EXPECT_EQ(b.OnSetCursor(POINT{200, 5}), 1);  // and still the hand
  b.OnLButtonUp(POINT{200, 5}, 0);
  EXPECT_EQ(b.m_pressed, 0);
  EXPECT_TRUE(Clicks().empty());

  // Press and release inside: one click to the parent, with the button's id.
  b.OnMouseMove(POINT{5, 5}, 0);
  b.OnLButtonDown(POINT{5, 5}, 0);
  b.OnLButtonUp(POINT{6, 6}, 0);
  b.OnLButtonUp(POINT{6, 6}, 0);  // a second release (through capture) clicks no more
  auto clicks = Clicks();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].wParam, 21u);
  EXPECT_EQ(clicks[0].lParam, 0);
  EXPECT_EQ(clicks[0].sender, &b);
  EXPECT_EQ(b.m_hovered, 0);
  // A release without a press does nothing.
  b.OnLButtonUp(POINT{6, 6}, 0);
  EXPECT_EQ(Clicks().size(), 1u);
}

TEST_F(ButtonTest, EnterClicksOnlyWhenShown) {
  CSprite panel;
  Make(panel, &dialog, nullptr, RECT{0, 0, 200, 100});
  CSButton b;
  ASSERT_EQ(b.Create(&panel, nullptr, 3, RECT{0, 0, 80, 24}, 1, u"Go", nullptr, 0), 1);
  panel.AddChild(&b);
  b.OnKeyDown(32, 1, 0);  // other keys do nothing
  b.OnKeyDown(13, 1, 0);
  // The panel is not an input sprite: the click goes to the window instead of a sprite.
  EXPECT_TRUE(Clicks().empty());

  CSButton ok;
  ASSERT_EQ(ok.Create(&dialog, nullptr, 1, RECT{0, 40, 80, 64}, 1, u"OK", nullptr, 0), 1);
  ok.OnKeyDown(13, 1, 0);
  EXPECT_EQ(Clicks().size(), 1u);
  ok.m_visible = 0;
  ok.OnKeyDown(13, 1, 0);
  ok.m_visible = 1;
  dialog.m_visible = 0;  // a hidden ancestor
  ok.OnKeyDown(13, 1, 0);
  dialog.m_visible = 1;
  ok.m_acceptsInput = 0;
  ok.OnKeyDown(13, 1, 0);
  EXPECT_EQ(Clicks().size(), 1u);
}

TEST_F(ButtonTest, DisabledButtonIgnoresThePointer) {
  ASSERT_TRUE(SavePicture(skinFolder + u"pic.png", 10, 10, MakeColorWord(255, 0, 0)));
  CSButton b;
  ASSERT_EQ(b.Create(&dialog, nullptr, 4, RECT{0, 0, 120, 30}, 1, u"Mmmm", u"pic.png", 0), 1);
  b.m_acceptsInput = 0;
  b.m_hovered = 1;
  b.m_pressed = 1;
  b.OnMouseMove(POINT{5, 5}, 0);
  EXPECT_EQ(b.m_hovered, 0);
  EXPECT_EQ(b.m_pressed, 0);
  b.OnLButtonDown(POINT{5, 5}, 0);
  EXPECT_EQ(b.m_pressed, 0);
  b.OnLButtonUp(POINT{5, 5}, 0);
  EXPECT_EQ(b.OnSetCursor(POINT{5, 5}), 0);
  EXPECT_TRUE(Clicks().empty());
  // Drawn at level 0 with a half-opaque picture and the caption in theme colour 2.
  b.FreeBackground();
  b.m_fullRedraw = 1;
  b.Draw(1);
  EXPECT_EQ(b.m_level, 0);
  const int px = (120 - 10 - (b.m_captionImage.width + 4)) / 2;
  const uint8_t* p = b.m_canvas.Pixel(px + 5, 15);
  // Half opacity: weight (128 x 255) >> 8 = 127 over the plate's 19.
  EXPECT_EQ(p[3], (128 * 19 + 127) / 255 + 127);
  bool grey140 = false;
  for (int x = px + 14; x < 120; ++x)
    for (int y = 0; y < 30; ++y) grey140 |= PixelWord(b.m_canvas, x, y) == MakeColorWord(140, 140, 140, 255);
  EXPECT_TRUE(grey140);
}

TEST_F(ButtonTest, CaptionShortenedAtCreationBecomesTheTip) {
  const char16_t* caption = u"Open the folder in the album";
  CSButton b;
  ASSERT_EQ(b.Create(&dialog, nullptr, 8, RECT{0, 0, 100, 24}, 1, caption, nullptr, 0), 1);
  EXPECT_LT(b.m_captionImage.width, 80);
  EXPECT_EQ(std::u16string(b.TipText()), caption);
  // A resize renders it again to width - 10; the tip stays.
  b.SetBounds(0, 0, 150, 24);
  EXPECT_LT(b.m_captionImage.width, 140);
  EXPECT_GE(b.m_captionImage.width, 110);
  EXPECT_EQ(std::u16string(b.TipText()), caption);
  // A caption that fits leaves the old tip; an equal caption changes nothing.
  ASSERT_EQ(b.SetCaption(u"Open"), 1);
  EXPECT_EQ(std::u16string(b.Caption()), u"Open");
  EXPECT_EQ(std::u16string(b.TipText()), caption);
  const int32_t w = b.m_captionImage.width;
  b.m_fullRedraw = 0;
  ASSERT_EQ(b.SetCaption(u"Open"), 1);
  EXPECT_EQ(b.m_captionImage.width, w);
  EXPECT_EQ(b.m_fullRedraw, 1);
  // Without fit caption nothing is shortened.
  CSButton free;
  free.m_fitCaption = 0;
  ASSERT_EQ(free.Create(&dialog, nullptr, 9, RECT{0, 0, 40, 24}, 1, caption, nullptr, 0), 1);
  EXPECT_GT(free.m_captionImage.width, 100);
  EXPECT_EQ(free.TipText()[0], 0);
  // Captions keep 63 units.
  const std::u16string longText(80, u'x');
  ASSERT_EQ(free.SetCaption(longText.c_str()), 1);
  EXPECT_EQ(std::u16string(free.Caption()).size(), 63u);
  char16_t buf[4] = u"abc";
  EXPECT_EQ(free.GetWindowText(buf, 4), 0);
  EXPECT_EQ(buf[0], 0);
}

TEST_F(ButtonTest, PicturesComeFromTheSkinFolderThenTheBasicFolder) {
  ASSERT_TRUE(SavePicture(skinFolder + u"both.png", 12, 12, MakeColorWord(0, 255, 0)));
  ASSERT_TRUE(SavePicture(basicFolder + u"both.png", 8, 8, MakeColorWord(0, 0, 255)));
  ASSERT_TRUE(SavePicture(basicFolder + u"basic.png", 6, 6, MakeColorWord(0, 0, 255)));
  CSButton a, b, c;
  ASSERT_EQ(a.Create(&dialog, nullptr, 1, RECT{0, 0, 40, 40}, 1, nullptr, u"both.png", 0), 1);
  EXPECT_EQ(a.m_picture.width, 12);
  ASSERT_EQ(b.Create(&dialog, nullptr, 2, RECT{0, 0, 40, 40}, 1, nullptr, u"basic.png", 0), 1);
  EXPECT_EQ(b.m_picture.width, 6);
  EXPECT_EQ(c.Create(&dialog, nullptr, 3, RECT{0, 0, 40, 40}, 1, nullptr, u"missing.png", 0), 0);
  // SetImage follows the same rule and keeps the picture when neither loads.
  EXPECT_EQ(b.SetImage(u"missing.png"), 0);
  EXPECT_EQ(b.m_picture.width, 6);
  EXPECT_EQ(b.SetImage(u"both.png"), 1);
  EXPECT_EQ(b.m_picture.width, 12);
}

TEST_F(ButtonTest, PictureAndCaptionAreOneCentredGroup) {
  ASSERT_TRUE(SavePicture(skinFolder + u"icon.png", 16, 16, MakeColorWord(255, 0, 0)));
  for (int vertical : {0, 1}) {
    CSButton b;
    ASSERT_EQ(b.Create(&dialog, nullptr, 1, RECT{0, 0, 120, 60}, 1, u"Zoom", u"icon.png", vertical), 1);
    b.FreeBackground();
    b.m_fullRedraw = 1;
    b.Draw(1);
    const int cw = b.m_captionImage.width, ch = b.m_captionImage.height;
    int px, py;
    if (vertical) {
      px = (120 - 16) / 2;
      py = (60 - 16 - (ch + 4)) / 2;
    } else {
      px = (120 - 16 - (cw + 4)) / 2;
      py = (60 - 16) / 2;
    }
    EXPECT_EQ(PixelWord(b.m_canvas, px, py), MakeColorWord(255, 0, 0)) << vertical;
    EXPECT_EQ(PixelWord(b.m_canvas, px + 15, py + 15), MakeColorWord(255, 0, 0)) << vertical;
    EXPECT_NE(PixelWord(b.m_canvas, px - 1, py), MakeColorWord(255, 0, 0)) << vertical;
  }
  // The drop-down arrow is cell 5 at the right edge.
  CSButton menu;
  ASSERT_EQ(menu.Create(&dialog, nullptr, 2, RECT{0, 0, 100, 30}, 1, u"More", nullptr, 0), 1);
  menu.m_dropDownArrow = 1;
  menu.m_fullRedraw = 1;
  menu.Draw(1);
  EXPECT_EQ(PixelWord(menu.m_canvas, 100 - 16, 7), TestIconColor(5));
}

TEST_F(ButtonTest, HelpButtonIsAButton) {
  CSHelpButton help;
  ASSERT_EQ(help.Create(&dialog, nullptr, kHelpButtonId, RECT{0, 0, 100, 30}, 3, u"Help", nullptr, 0), 1);
  help.OnKeyDown(13, 1, 0);
  auto clicks = Clicks();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].wParam, 101u);
}
