#include <gtest/gtest.h>

#include <vector>

#include "SkinWindowSupport.h"
#include "SpriteTestSupport.h"
#include "ui/controls/Button.h"
#include "ui/host/ButtonWindow.h"
#include "ui/controls/HelpButton.h"
#include "ui/sprite/MoveOverSprite.h"

namespace {

// The effects the window's tooltip and ripple would show, recorded.
struct EffectLog {
  std::vector<std::pair<POINT, std::u16string>> tips;
  int hides = 0;
  int waves = 0;
};
EffectLog* g_log = nullptr;

class ButtonWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win.created);
    g_log = &log;
    ControlEffects e;
    e.showTip = [](CWindowHost*, POINT p, const char16_t* t) { g_log->tips.emplace_back(p, t); };
    e.hideTip = [](CWindowHost*) { g_log->hides++; };
    e.showClickWave = [](CWindowHost*) { g_log->waves++; };
    old = SetControlEffects(e);
    ASSERT_EQ(page.Create(nullptr, win.window.get(), 50, RECT{100, 50, 500, 350}, 1), 1);
    win->AppendRootSprite(&page);
  }
  void TearDown() override {
    SetControlEffects(old);
    g_log = nullptr;
  }

  SkinWindow win{800, 500, 96};
  Recorder page;
  EffectLog log;
  ControlEffects old;
};

class Hover : public CMoveOverSprite {};

}  // namespace

TEST_F(ButtonWindowTest, RootButtonPostsTheWindowMessage) {
  CSHelpButton help;
  ASSERT_EQ(help.Create(nullptr, win.window.get(), kHelpButtonId, RECT{0, 0, 100, 30}, 3, u"Help", u"help.png", 0), 1);
  win->AppendRootSprite(&help);
  help.OnMouseMove(POINT{5, 5}, 0);
  help.OnLButtonDown(POINT{5, 5}, 0);
  help.OnLButtonUp(POINT{5, 5}, 0);
  win.Pump();
  ASSERT_EQ(win->posted.size(), 1u);
  EXPECT_EQ(win->posted[0].id, WM_BUTTON_CLICKED);
  EXPECT_EQ(win->posted[0].wParam, 101u);
  EXPECT_EQ(win->posted[0].lParam, 0);
  EXPECT_EQ(log.waves, 1);
  EXPECT_EQ(win.headless->HasMouseCapture(), 0);  // released after the click
  // A button with an input-taking parent posts a sprite message and no window message.
  CSButton child;
  ASSERT_EQ(child.Create(&page, nullptr, 7, RECT{0, 0, 80, 24}, 1, u"OK", nullptr, 0), 1);
  child.Click();
  win.Pump();
  EXPECT_EQ(win->posted.size(), 1u);
  ASSERT_EQ(page.got.size(), 1u);
  EXPECT_EQ(page.got[0].id, SM_BUTTON_CLICKED);
}

TEST_F(ButtonWindowTest, CaptureWhilePressedHandCursorAndTip) {
  CSButton b;
  const char16_t* caption = u"Open the folder in the album";
  ASSERT_EQ(b.Create(&page, nullptr, 9, RECT{20, 30, 120, 54}, 1, caption, nullptr, 0), 1);
  page.AddChild(&b);
  b.OnMouseMove(POINT{5, 5}, 0);
  EXPECT_EQ(win->CaptureList(), std::vector<CMessageSprite*>{&b});
  EXPECT_EQ(win.headless->ShownCursor(), platform::StandardCursor::Hand);
  // The tip (the full caption) shows once, when the hover reaches full strength, at the
  // button's bottom-right corner in window coordinates.
  for (int i = 0; i < 10; ++i) b.Draw(1);
  ASSERT_EQ(log.tips.size(), 1u);
  EXPECT_TRUE(log.tips[0].first == (POINT{100 + 120, 50 + 54}));
  EXPECT_EQ(log.tips[0].second, caption);
  // Pressed and dragged away: the capture stays; released outside: no click, and the next
  // move outside gives the capture back.
  b.OnLButtonDown(POINT{5, 5}, 0);
  b.OnMouseMove(POINT{300, 5}, 0);
  EXPECT_EQ(log.hides, 1);
  EXPECT_EQ(win->CaptureList().size(), 1u);
  b.OnLButtonUp(POINT{300, 5}, 0);
  b.OnMouseMove(POINT{300, 5}, 0);
  EXPECT_TRUE(win->CaptureList().empty());
  win.Pump();
  EXPECT_TRUE(page.got.empty());
  EXPECT_EQ(log.waves, 0);
  // Disabled: leaves the capture list and sets no cursor.
  b.OnMouseMove(POINT{5, 5}, 0);
  b.m_acceptsInput = 0;
  b.OnMouseMove(POINT{5, 5}, 0);
  EXPECT_TRUE(win->CaptureList().empty());
  EXPECT_EQ(b.OnSetCursor(POINT{5, 5}), 0);
}

TEST_F(ButtonWindowTest, HoverCaptureIsHandedOver) {
  Hover a, b;
  ASSERT_EQ(a.Create(&page, nullptr, 1, RECT{0, 0, 50, 50}, 1), 1);
  ASSERT_EQ(b.Create(&page, nullptr, 2, RECT{50, 0, 100, 50}, 1), 1);
  page.AddChild(&a);
  page.AddChild(&b);
  a.OnMouseMove(POINT{10, 10}, 0);
  EXPECT_EQ(win->CaptureList(), std::vector<CMessageSprite*>{&a});
  // The pointer moves onto b: b takes the capture on its first move inside, a gives it up on
  // its first move outside (both arrive, a through its capture).
  b.OnMouseMove(POINT{5, 10}, 0);
  EXPECT_EQ(win->CaptureList(), (std::vector<CMessageSprite*>{&a, &b}));
  a.OnMouseMove(POINT{55, 10}, 0);
  EXPECT_EQ(win->CaptureList(), std::vector<CMessageSprite*>{&b});
  EXPECT_EQ(a.m_hovered, 0);
  EXPECT_EQ(b.m_hovered, 1);
  // Taking the capture away ends the hover.
  win->ReleaseCapture(&b);
  EXPECT_EQ(b.m_hovered, 0);
}
