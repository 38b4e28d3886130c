#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RecordingWindowHost.h"
#include "SkinTestSupport.h"
#include "platform/Sync.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "ui/ToolkitHooks.h"
#include "ui/controls/TabFrame.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// A page that counts its hooks into a shared log and can refuse to be shown.
class LoggingPage : public CSTabPage {
 public:
  LoggingPage(const char16_t* title, std::vector<std::string>* log, std::string name)
      : CSTabPage(title), m_log(log), m_name(std::move(name)) {}
  int OnActivate() override {
    if (m_log) m_log->push_back("activate " + m_name);
    return refuse ? 0 : 1;
  }
  void OnDeactivate() override {
    if (m_log) m_log->push_back("deactivate " + m_name);
  }
  int refuse = 0;

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

// Records the slide's alphas instead of only drawing them.
class RecordingFrame : public CSTabFrame {
 public:
  void DrawTransition(const ImageBGRA8& o, const ImageBGRA8& n, const RECT& r) override {
    alphas.push_back(m_slideAlpha);
    CSTabFrame::DrawTransition(o, n, r);
  }
  std::vector<int> alphas;
};

class AnimationsScope {
 public:
  explicit AnimationsScope(int on) : m_old(g_animationsOn.exchange(on)) {}
  ~AnimationsScope() { g_animationsOn = m_old; }

 private:
  int32_t m_old;
};

class TabFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnsureBlendTables(), 1);
    SkinRenderer& r = GetSkinRenderer();
    r.FreeAll();
    r.SetTheme(SkinTheme{skin.c_str(), basic.c_str(), nullptr});
    ASSERT_EQ(r.LoadSkinImages(), 1);
    ASSERT_EQ(owner.Create(nullptr, &host, 0, RECT{0, 0, 800, 600}, 0), 1);
    ASSERT_EQ(frame.CreateFrame(&owner, nullptr, 5, RECT{0, 0, 600, 400}, 1), 1);
    owner.AddChild(&frame);
  }
  void TearDown() override {
    frame.Destroy(0);
    GetSkinRenderer().FreeAll();
  }
  // Adds |n| pages titled "Page 0", "Page 1", ...
  void AddPages(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "Page " + std::to_string(pages.size());
      pages.push_back(std::make_unique<LoggingPage>(platform::FromUtf8(name).c_str(), &log, name));
      ASSERT_EQ(frame.AddPage(pages.back().get()), (int)pages.size() - 1);
    }
  }
  // Centre of header |i| as drawn (frame coordinates).
  POINT Header(int i) {
    int32_t l, r;
    frame.GetTabExtent(i, &l, &r);
    return POINT{frame.m_stripLeft + (l + r) / 2 - frame.m_scroll, 16};
  }
  void Click(POINT down, POINT up) {
    frame.OnMouseMove(down, 0);
    frame.OnLButtonDown(down, 0);
    frame.OnMouseMove(up, 0);
    frame.OnLButtonUp(up, 0);
  }
  std::vector<SpriteMessage> Changes() { return Delivered(host, owner, SM_TAB_CHANGED); }
  int Shown() {
    int shown = -1, count = 0;
    for (int i = 0; i < frame.PageCount(); ++i)
      if (frame.Page(i)->m_visible) shown = i, ++count;
    return count == 1 ? shown : -100 - count;
  }

  const std::u16string basic = platform::FromUtf8(std::string(QV_BIN_DIR) + "/basic/");
  const std::u16string skin = platform::FromUtf8(std::string(QV_BIN_DIR) + "/skin/");
  RecordingWindowHost host;
  Recorder owner;
  RecordingFrame frame;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<LoggingPage>> pages;
};

}  // namespace

TEST_F(TabFrameTest, AddingShowsTheFirstPageAndHidesTheRest) {
  AnimationsScope off(0);
  AddPages(3);
  EXPECT_EQ(frame.m_current, 0);
  EXPECT_EQ(Shown(), 0);
  EXPECT_EQ(pages[0]->m_id, 1000);
  EXPECT_EQ(pages[2]->m_id, 1002);
  EXPECT_EQ(log, (std::vector<std::string>{"activate Page 0"}));
  EXPECT_TRUE(Changes().empty());  // the first page shown is no change
  // Again: its index, nothing else.
  EXPECT_EQ(frame.AddPage(pages[1].get()), 1);
  EXPECT_EQ(frame.PageCount(), 3);
  EXPECT_EQ(frame.m_nextPageId, 1003);
  // Pages sit under the strip.
  const RECT r = pages[1]->Bounds();
  EXPECT_EQ(r.top, 34);
  EXPECT_EQ(r.bottom, 400);
  // A strip along the bottom puts them above it.
  CTabFolderFrame folder;
  ASSERT_EQ(folder.CreateFrame(&owner, nullptr, 6, RECT{0, 0, 300, 200}, 1), 1);
  EXPECT_EQ(folder.m_stripTop, 165);
  EXPECT_EQ(folder.PageRect().bottom, 166);
  EXPECT_EQ(folder.PageRect().top, 0);
  folder.Destroy(0);
}

TEST_F(TabFrameTest, SwitchHooksAndTheChangeMessage) {
  AnimationsScope off(0);
  AddPages(3);
  log.clear();
  ASSERT_EQ(frame.SelectPage(pages[2].get(), 0), 1);
  EXPECT_EQ(Shown(), 2);
  EXPECT_EQ(frame.m_previous, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"activate Page 2", "deactivate Page 0"}));
  auto changes = Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].wParam, 2u);
  EXPECT_EQ(changes[0].lParam, (int64_t)(intptr_t)pages[2].get());
  EXPECT_EQ(changes[0].sender, &frame);

  // Already shown: 1 and no hooks.
  log.clear();
  EXPECT_EQ(frame.SelectPage(pages[2].get(), 0), 1);
  EXPECT_TRUE(log.empty());
  // A refusing page keeps the old one shown; nothing is left.
  pages[1]->refuse = 1;
  EXPECT_EQ(frame.SelectPage(pages[1].get(), 0), 0);
  EXPECT_EQ(Shown(), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"activate Page 1"}));
  // Not in the frame.
  LoggingPage stranger(u"Other", nullptr, "other");
  EXPECT_EQ(frame.SelectPage(&stranger, 1), 0);
  EXPECT_EQ(Changes().size(), 1u);
}

TEST_F(TabFrameTest, ClicksKeysAndCursor) {
  AnimationsScope off(0);
  AddPages(3);
  // Pressed on one tab, released on another: nothing.
  Click(Header(1), Header(2));
  EXPECT_EQ(frame.m_current, 0);
  // On the current tab: nothing changes; the hand shows only over other tabs.
  Click(Header(0), Header(0));
  EXPECT_EQ(frame.m_current, 0);
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(frame.OnSetCursor(Header(0)), 0);
  host.cursors.clear();
  EXPECT_EQ(frame.OnSetCursor(Header(1)), 1);
  ASSERT_EQ(host.cursors.size(), 1u);
  EXPECT_EQ(host.cursors[0], platform::StandardCursor::Hand);
  Click(Header(1), Header(1));
  EXPECT_EQ(frame.m_current, 1);
  // Keys move one page, clamped at the ends.
  frame.OnKeyDown(39, 1, 0);
  frame.OnKeyDown(40, 1, 0);
  EXPECT_EQ(frame.m_current, 2);
  frame.OnKeyDown(37, 1, 0);
  EXPECT_EQ(frame.m_current, 1);
  frame.OnKeyDown(65, 1, 0);
  EXPECT_EQ(frame.m_current, 1);

  // Switching not allowed: no tab is found, keys and clicks do nothing, only a forced select.
  frame.m_switchingAllowed = 0;
  EXPECT_EQ(frame.TabFromPoint(Header(0)), -1);
  Click(Header(0), Header(0));
  frame.OnKeyDown(37, 1, 0);
  EXPECT_EQ(frame.SelectPage(pages[0].get(), 0), 0);
  EXPECT_EQ(frame.m_current, 1);
  EXPECT_EQ(frame.SelectPage(pages[0].get(), 1), 1);
  EXPECT_EQ(frame.m_current, 0);
  EXPECT_EQ(Shown(), 0);
}

TEST_F(TabFrameTest, RemovalHandsOverToTheRightPage) {
  AnimationsScope off(0);
  struct Case {
    const char* what;
    int shownBefore;  // selected after pages[0] (or -1: only the first)
    int current;
    int removed;
    int shownAfter;  // index into the original pages, -1 none
  };
  const Case cases[] = {
      {"current, previous left of it", 3, 1, 1, 3},
      {"current, previous right of it", 3, 2, 2, 3},
      {"current, previous gone: its left neighbour", -1, 2, 2, 1},
      {"left of the current", -1, 3, 1, 3},
      {"right of the current", -1, 1, 3, 1},
      {"the current first page: its right neighbour", -1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    RecordingFrame f;
    ASSERT_EQ(f.CreateFrame(&owner, nullptr, 9, RECT{0, 0, 600, 400}, 1), 1);
    std::vector<std::unique_ptr<LoggingPage>> own;
    for (int i = 0; i < 4; ++i) {
      own.push_back(std::make_unique<LoggingPage>(u"Tab", nullptr, ""));
      ASSERT_EQ(f.AddPage(own.back().get()), i);
    }
    if (c.shownBefore >= 0) f.SelectPage(own[(size_t)c.shownBefore].get(), 0);
    f.SelectPage(own[(size_t)c.current].get(), 0);
    if (c.what == cases[2].what) {
      // The previous page went first.
      f.RemovePage(own[0].get());
    }
    f.RemovePage(own[(size_t)c.removed].get());
    EXPECT_EQ(f.IndexOf(own[(size_t)c.removed].get()), -1) << c.what;
    EXPECT_EQ(f.CurrentPage(), own[(size_t)c.shownAfter].get()) << c.what;
    EXPECT_TRUE(own[(size_t)c.shownAfter]->m_visible) << c.what;
    EXPECT_FALSE(own[(size_t)c.removed]->IsAlive()) << c.what;
    EXPECT_TRUE(own[(size_t)c.removed]->m_autoDelete) << c.what;
    // The previous index still names a page of the frame or none.
    EXPECT_LT(f.m_previous, f.PageCount()) << c.what;
    f.Destroy(0);
  }
}

TEST_F(TabFrameTest, ArrowsAppearWhenHeadersOverflow) {
  AnimationsScope off(0);
  // Two long titles overflow the strip, yet the right arrow only counts with three pages.
  pages.push_back(std::make_unique<LoggingPage>(u"A very long title of a tab", nullptr, ""));
  pages.push_back(std::make_unique<LoggingPage>(u"Another long tab title here", nullptr, ""));
  for (auto& p : pages) frame.AddPage(p.get());
  frame.SetBounds(0, 0, 300, 400);
  int32_t right;
  frame.GetTabExtent(1, nullptr, &right);
  ASSERT_GT(right, frame.m_stripRight - frame.m_stripLeft);
  EXPECT_FALSE(frame.m_rightArrow.m_visible);
  EXPECT_FALSE(frame.m_leftArrow.m_visible);
  frame.ScrollTabs(0);
  EXPECT_EQ(frame.m_targetScroll, 0);

  pages.push_back(std::make_unique<LoggingPage>(u"Third", nullptr, ""));
  frame.AddPage(pages.back().get());
  frame.LayoutTabs();
  EXPECT_TRUE(frame.m_rightArrow.m_visible);
  EXPECT_FALSE(frame.m_leftArrow.m_visible);
  // The right arrow scrolls by whole headers: the first header's right end.
  int32_t firstRight;
  frame.GetTabExtent(0, nullptr, &firstRight);
  frame.OnNotify(SpriteMessage{&frame.m_rightArrow, &frame, SM_BUTTON_CLICKED, 0, kTabRightArrowId, 0});
  EXPECT_EQ(frame.m_targetScroll, firstRight);
  frame.Update(10);  // the strip catches up and the arrows follow
  EXPECT_EQ(frame.m_scroll, firstRight);
  EXPECT_TRUE(frame.m_leftArrow.m_visible);
  frame.ScrollTabs(1);
  EXPECT_EQ(frame.m_targetScroll, 0);
  frame.Update(20);
  EXPECT_FALSE(frame.m_leftArrow.m_visible);
  // A hit test follows the scroll: the header under the strip's left end is the first.
  EXPECT_EQ(frame.TabFromPoint(POINT{frame.m_stripLeft + 3, 16}), 0);
  EXPECT_EQ(frame.TabFromPoint(POINT{frame.m_stripLeft + 3, 32}), -1);  // strictly inside
}

TEST_F(TabFrameTest, TitleMarkup) {
  // A skin folder of two icons, one with a name long enough to lose its "]" to the cut.
  ScratchDir dir;
  const std::u16string folder = dir / u"skin/";
  ASSERT_EQ(mkdir(platform::ToUtf8(folder).c_str(), 0700), 0);
  ImageBGRA8 icon;
  ASSERT_EQ(icon.LoadFile((skin + u"help.png").c_str()), 1);
  ASSERT_EQ(icon.SaveFile((folder + u"help.png").c_str(), 1), 1);
  ASSERT_EQ(icon.SaveFile((folder + u"a_long_icon_name_for_tab.png").c_str(), 1), 1);
  GetSkinRenderer().SetTheme(SkinTheme{folder.c_str(), basic.c_str(), nullptr});
  ImageBGRA8 text, longText;
  {
    SkinRenderer& r = GetSkinRenderer();
    platform::CriticalLock g(r.Mutex());
    ASSERT_EQ(r.RenderText(u"Album", &text, nullptr, 14, 168), 1);
    ASSERT_EQ(r.RenderText(u"Album and more..", &longText, nullptr, 14, 168 - icon.width), 1);
  }
  struct Case {
    const char16_t* title;
    int width;  // -1: refused
  };
  const Case cases[] = {
      {u"Album", text.width + 5},  // the gap is counted without an icon too
      {u"icon:[help.png]", icon.width},
      {u"icon:[help.png]Album", icon.width + 5 + text.width},
      {u"icon:[help.png", -1},
      {u"icon:[missing.png]Album", -1},
      {u"", -1},
      // 31 units are cut to 29 and "..", which takes the "]" with them.
      {u"icon:[a_long_icon_name_for_tab.png]", -1},
      {u"icon:[help.png]Album and more photos", icon.width + 5 + longText.width},
  };
  for (const Case& c : cases) {
    LoggingPage page(c.title, nullptr, "");
    const int index = frame.AddPage(&page);
    if (c.width < 0) {
      EXPECT_EQ(index, -1) << platform::ToUtf8(c.title);
      EXPECT_EQ(frame.IndexOf(&page), -1);
      continue;
    }
    ASSERT_GE(index, 0) << platform::ToUtf8(c.title);
    EXPECT_EQ(page.m_titleImage.width, c.width) << platform::ToUtf8(c.title);
    frame.RemovePage(&page);
  }
  LoggingPage longTitle(u"A title of exactly thirty-one u", nullptr, "");
  EXPECT_EQ(std::u16string(longTitle.Title()), u"A title of exactly thirty-one..");
  // The icon's pixels come first, the text in theme colour 0 after a 5-pixel gap.
  LoggingPage both(u"icon:[help.png]Album", nullptr, "");
  ASSERT_EQ(both.CreateTabPage(&frame, nullptr, 1, RECT{0, 0, 10, 10}, 2), 1);
  EXPECT_EQ(PixelWord(both.m_titleImage, 8, 8), PixelWord(icon, 8, 8));
  EXPECT_EQ(both.m_titleImage.Pixel(icon.width + 2, 5)[3], 0);
  icon.Free();
  text.Free();
  longText.Free();
}

TEST_F(TabFrameTest, CrossFadeBlendsAGrowingOldPageIntoTheNew) {
  // 10 x 10: insets min((10 - 2) / 2, 32) x 64 / 255 = 1; the old page is sampled from
  // columns int(x / 10 x 8 + 1).
  ImageBGRA8 o, n;
  ASSERT_EQ(o.Create(10, 10), 1);
  ASSERT_EQ(n.Create(10, 10), 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const uint32_t oc = MakeColorWord((uint8_t)(x * 20), (uint8_t)(y * 20), 0), nc = MakeColorWord(0, 0, 200);
      std::memcpy(o.Pixel(x, y), &oc, 4);
      std::memcpy(n.Pixel(x, y), &nc, 4);
    }
  frame.m_slideAlpha = 64;
  const RECT r{100, 50, 110, 60};
  frame.DrawTransition(o, n, r);
  for (int x : {0, 5, 9}) {
    const int ox = (int)((double)x / 10 * 8 + 1), oy = (int)(3.0 / 10 * 8 + 1);
    const uint8_t* p = frame.m_canvas.Pixel(100 + x, 53);
    EXPECT_EQ(p[2], (ox * 20 * 191) / 255) << x;
    EXPECT_EQ(p[1], (oy * 20 * 191) / 255) << x;
    EXPECT_EQ(p[0], (200 * 64) / 255) << x;
    EXPECT_EQ(p[3], 255);
  }
  o.Free();
  n.Free();
}

TEST_F(TabFrameTest, SlideTakesFourFramesOnTheRenderThread) {
  AnimationsScope on(1);
  AddPages(2);
  host.rendering = 1;
  std::atomic<bool> stop{false};
  // The render thread: frames 30 ms apart until the test ends.
  std::thread render([&] {
    while (!stop) {
      frame.Update(platform::TickCount());
      platform::SleepMs(30);
    }
  });
  const uint32_t t0 = platform::TickCount();
  EXPECT_EQ(frame.SelectPage(pages[1].get(), 0), 1);
  const uint32_t spent = platform::TickCount() - t0;
  stop = true;
  render.join();
  EXPECT_EQ(frame.alphas, (std::vector<int>{64, 114, 164, 214}));
  EXPECT_LT(spent, 1500u);
  EXPECT_EQ(frame.m_animState & kTabAnimSlide, 0);
  EXPECT_EQ(Shown(), 1);
  EXPECT_EQ(Changes().size(), 1u);
}

TEST_F(TabFrameTest, SlideEndsWithoutCrossFadeWhenResizedOrNotDrawn) {
  AnimationsScope on(1);
  AddPages(3);
  // Resized before the first frame of the slide: no cross-fade, the slide ends at once.
  host.rendering = 1;
  std::atomic<bool> stop{false};
  std::thread render([&] {
    bool resized = false;
    while (!stop) {
      if (!resized) {
        // No frame is drawn before the slide has begun and the frame has changed size.
        if (!(frame.m_animState & kTabAnimSlide)) {
          platform::SleepMs(1);
          continue;
        }
        frame.SetBounds(0, 0, 500, 300);
        resized = true;
      }
      frame.Update(platform::TickCount());
      platform::SleepMs(10);
    }
  });
  const uint32_t t0 = platform::TickCount();
  EXPECT_EQ(frame.SelectPage(pages[1].get(), 0), 1);
  EXPECT_LT(platform::TickCount() - t0, 1500u);
  stop = true;
  render.join();
  EXPECT_TRUE(frame.alphas.empty());
  EXPECT_TRUE(frame.m_oldPicture.IsEmpty());
  EXPECT_EQ(Shown(), 1);

  // No render thread: the switch does not wait for a slide that would never end.
  host.rendering = 0;
  const uint32_t t1 = platform::TickCount();
  EXPECT_EQ(frame.SelectPage(pages[2].get(), 0), 1);
  EXPECT_LT(platform::TickCount() - t1, 500u);
  EXPECT_EQ(frame.m_animState & kTabAnimSlide, 0);
  EXPECT_EQ(Shown(), 2);
  EXPECT_EQ(Changes().size(), 2u);
}
