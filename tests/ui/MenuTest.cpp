#include "ui/controls/Menu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "InputTestSupport.h"
#include "SkinTestSupport.h"

using K = platform::WindowEventKind;

namespace {

// Keeps every message with the owning menu's item count at the time it arrives.
class MenuOwner : public RecSprite {
 public:
  int OnNotify(const SpriteMessage& m) override {
    if (m.id == SM_MENU_COMMAND) {
      commands.push_back(m);
      itemsAtDelivery.push_back(menu ? menu->ItemCount() : -1);
    }
    return RecSprite::OnNotify(m);
  }
  std::vector<SpriteMessage> commands;
  std::vector<int> itemsAtDelivery;
  CSMenu* menu = nullptr;
};

class MenuTest : public SkinFixture {
 protected:
  void SetUp() override {
    SkinFixture::SetUp();
    g_animationsOn = 0;
    w = std::make_unique<InputWindow>(800, 600);
    w->Add(owner, RECT{0, 0, 800, 600}, 10);
    owner.menu = &menu;
    ASSERT_TRUE(menu.Create(nullptr, w->window.get(), 50, RECT{0, 0, 100, 100}, kMenuZOrder));
    ASSERT_TRUE(sub.Create(nullptr, w->window.get(), 51, RECT{0, 0, 100, 100}, kMenuZOrder));
  }
  void TearDown() override {
    g_animationsOn = 0;
    SkinFixture::TearDown();
  }
  // Opens |m| and, with animations off, renders the frame that ends its opening.
  void Open(CSMenu& m, int32_t x, int32_t y, int down = 1) {
    w->window->TrackPopupMenu(&m, POINT{x, y}, down, 1, &owner);
    if (!g_animationsOn) Frames(1);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) w->Frame(m_tick += 30);
  }
  // Frames and deliveries until the menus have nothing more to say.
  void Settle() {
    for (int i = 0; i < 4; ++i) {
      Frames(1);
      w->Deliver();
    }
  }
  std::vector<int32_t> Commands() {
    std::vector<int32_t> ids;
    for (const SpriteMessage& m : owner.commands) {
      EXPECT_EQ(m.lParam, 0) << "no pointer to a freed item travels";
      ids.push_back((int32_t)m.wParam);
    }
    owner.commands.clear();
    return ids;
  }
  // Three rows: "Copy" (1, Ctrl+C), a separator, "Cut" (2).
  void ThreeRows(CSMenu& m) {
    m.AppendItem(u"C", 1, u"Copy", nullptr, u"Ctrl+C");
    m.AppendItem(nullptr, 0, nullptr);
    m.AppendItem(u"T", 2, u"Cut");
  }

  DpiEnv env;
  std::unique_ptr<InputWindow> w;
  MenuOwner owner;
  CSMenu menu, sub;
  uint32_t m_tick = 100000;
};

TEST_F(MenuTest, AppendingKeepsOneRowPerKeyOrId) {
  ImageBGRA8 pic;
  ASSERT_TRUE(pic.Create(16, 16));
  EXPECT_EQ(menu.AppendItem(u"C", 1, u"Copy"), 0);
  EXPECT_EQ(menu.AppendItem(nullptr, 0, nullptr), 1);
  EXPECT_EQ(menu.AppendItem(u"", 0, u"ignored"), 2);  // no key, no id: another separator
  EXPECT_EQ(menu.AppendItem(u"C", 9, u"Other"), 0);   // same key text
  EXPECT_EQ(menu.AppendItem(u"X", 1, u"Other"), 0);   // same id
  EXPECT_EQ(menu.AppendItem(nullptr, 2, u"Cut"), 3);  // the separators' empty key matches nothing
  EXPECT_EQ(menu.AppendImageItem(u"P", 2, u"Paste", &pic), 3);
  EXPECT_EQ(menu.AppendImageItem(u"P", 3, u"Paste", &pic), 4);
  ASSERT_EQ(menu.ItemCount(), 5);
  EXPECT_EQ(std::u16string(menu.Item(0)->label), u"Copy");
  EXPECT_EQ(std::u16string(menu.Item(3)->label), u"Cut");
  EXPECT_EQ(menu.Item(3)->callerPicture, nullptr);
  EXPECT_EQ(menu.Item(4)->callerPicture, &pic);
  for (int i : {1, 2}) {
    EXPECT_EQ(menu.Item(i)->separator, 1);
    EXPECT_EQ(menu.Item(i)->rowHeight, 10);
  }
  EXPECT_EQ(menu.Item(0)->rowHeight, 20);

  EXPECT_EQ(menu.FindItem(u"C", 0), 0);
  EXPECT_EQ(menu.FindItem(u"Co", 0), -1);  // whole key text only
  EXPECT_EQ(menu.FindItem(nullptr, 3), 4);
  EXPECT_EQ(menu.FindItem(u"", 0), -1);

  menu.EnableItem(1, 0);
  menu.CheckItem(2, 1);
  menu.EnableItem(77, 0);  // nobody has it
  EXPECT_EQ(menu.Item(0)->enabled, 0);
  EXPECT_EQ(menu.Item(3)->checked, 1);
  EXPECT_EQ(menu.Item(4)->enabled, 1);

  const std::u16string longTip(600, u'x');
  menu.SetItemTip(2, longTip.c_str(), u"/no/such/picture.png");
  EXPECT_EQ(std::u16string(menu.Item(3)->tipText), std::u16string(509, u'x') + u"..");
  EXPECT_TRUE(menu.Item(3)->tipPicture.IsEmpty());
  menu.SetItemTip(2, std::u16string(510, u'y').c_str(), nullptr);
  EXPECT_EQ(std::u16string(menu.Item(3)->tipText), std::u16string(510, u'y'));
  menu.SetItemTip(2, nullptr, nullptr);
  EXPECT_EQ(menu.Item(3)->tipText[0], 0);
  pic.Free();
}

TEST_F(MenuTest, MeasureSizesRowsAndOpeningLaysThemOut) {
  ThreeRows(menu);
  ASSERT_EQ(menu.Measure(), 1);
  const MenuItem* copy = menu.Item(0);
  ASSERT_FALSE(copy->labelImage.IsEmpty());
  ASSERT_FALSE(copy->shortcutImage.IsEmpty());
  const int32_t widest = std::max(copy->labelImage.width + 13 + copy->shortcutImage.width + 50,
                                  menu.Item(2)->labelImage.width + 13);
  EXPECT_EQ(menu.m_contentWidth, widest + 5 + 20);
  EXPECT_EQ(menu.m_contentHeight, 2 + 20 + 10 + 20);

  Open(menu, 100, 100);
  ASSERT_EQ(w->window->TopPopup(), &menu);
  EXPECT_EQ(menu.m_visible, 1);
  EXPECT_EQ(menu.Bounds(), (RECT{100, 0, 100 + menu.m_contentWidth, 600}));
  EXPECT_EQ(menu.m_box.Load(), (RECT{0, 100, menu.m_contentWidth, 154}));
  EXPECT_EQ(menu.Item(0)->row, 101);
  EXPECT_EQ(menu.Item(1)->row, 121);
  EXPECT_EQ(menu.Item(2)->row, 131);
  EXPECT_EQ(menu.Item(2)->animatedRow, 100 + 4 * 31);  // flying in from beyond its place
  EXPECT_EQ(menu.m_scrollBar.m_visible, 0);
  menu.Close(0);
  EXPECT_EQ(menu.ItemCount(), 0);
  EXPECT_EQ(w->window->TopPopup(), nullptr);

  // An icon in neither folder: the menu does not open and nothing is sent.
  menu.AppendItem(u"C", 1, u"Copy", u"nothere.png");
  Open(menu, 100, 100);
  EXPECT_EQ(w->window->TopPopup(), nullptr);
  EXPECT_EQ(menu.m_visible, 0);
}

TEST_F(MenuTest, TallMenusScrollAndKeepTheirMargin) {
  for (int i = 0; i < 30; ++i) menu.AppendItem(nullptr, 100 + i, u"Row");
  // Opened low down it flips upward; near the top it keeps 20 pixels free and starts
  // scrolled so that the rows nearest the anchor show.
  Open(menu, 50, 550);
  ASSERT_EQ(menu.m_opensUpward, 1);
  EXPECT_EQ(menu.m_box.Load().top, 20);
  EXPECT_EQ(menu.m_box.Load().bottom, 550);
  EXPECT_EQ(menu.m_scrollOffset, 20 - (550 - 602));
  EXPECT_EQ(menu.Item(29)->row + 20, 549);
  EXPECT_EQ(menu.m_scrollBar.m_visible, 1);
  EXPECT_EQ(menu.m_scrollBar.Bounds(), (RECT{menu.Width() - 18, 21, menu.Width() - 1, 21 + 528}));
  EXPECT_EQ(menu.m_scrollBar.m_maximum, 602);
  EXPECT_EQ(menu.m_scrollBar.m_page, 530);
  EXPECT_EQ(menu.m_scrollBar.m_position, 72);

  // 20 pixels a wheel notch, never past either end.
  menu.OnMouseWheel(POINT{10, 300}, -120);
  EXPECT_EQ(menu.m_scrollOffset, 72);
  menu.OnMouseWheel(POINT{10, 300}, 120);
  EXPECT_EQ(menu.m_scrollOffset, 52);
  EXPECT_EQ(menu.Item(0)->row, 21 - 52);
  for (int i = 0; i < 5; ++i) menu.OnMouseWheel(POINT{10, 300}, 120);
  EXPECT_EQ(menu.m_scrollOffset, 0);
  // 4 pixels per arrow message, and the thumb's position on a drag.
  auto fromBar = [&](int32_t id) {
    PostSpriteMessage(&menu, id, 0, 0, &menu.m_scrollBar);
    w->Deliver();
  };
  fromBar(SM_SCROLL_LINE_DOWN);
  fromBar(SM_SCROLL_LINE_DOWN);
  EXPECT_EQ(menu.m_scrollOffset, 8);
  fromBar(SM_SCROLL_LINE_UP);
  EXPECT_EQ(menu.m_scrollOffset, 4);
  menu.m_scrollBar.m_position = 30;
  fromBar(SM_SCROLLED);
  EXPECT_EQ(menu.m_scrollOffset, 30);
  EXPECT_EQ(menu.Item(0)->row, 21 - 30);
  // Holding the bar's lower arrow scrolls through the repeat.
  const RECT bar = menu.m_scrollBar.Bounds();
  w->Mouse(K::MouseMove, 50 + bar.left + 8, bar.bottom - 5);
  w->Mouse(K::ButtonDown, 50 + bar.left + 8, bar.bottom - 5, 1, platform::MK_LBUTTON);
  CSScrollBar::s_lastRepeatTick = m_tick;
  Frames(8);  // 240 ms
  w->Deliver();
  EXPECT_EQ(menu.m_scrollOffset, 34);
  menu.Close(0);

  // A menu whose rows fit: no bar, and the wheel does nothing.
  ThreeRows(menu);
  Open(menu, 50, 100);
  EXPECT_EQ(menu.m_scrollBar.m_visible, 0);
  menu.OnMouseWheel(POINT{10, 110}, -120);
  EXPECT_EQ(menu.m_scrollOffset, 0);
}

TEST_F(MenuTest, KeysWalkUsableRowsAndWrap) {
  menu.AppendItem(u"A", 1, u"Alpha");
  menu.AppendItem(u"B", 2, u"Beta");
  menu.AppendItem(nullptr, 0, nullptr);
  menu.AppendItem(u"G", 3, u"Gamma");
  menu.EnableItem(2, 0);
  Open(menu, 100, 100);
  ASSERT_EQ(w->window->FocusSprite(), &menu);
  const struct {
    uint32_t key;
    int hovered;
  } steps[] = {
      {platform::VK_DOWN, 0},  // none hovered: the first
      {platform::VK_DOWN, 3},  // over the disabled row and the separator
      {platform::VK_DOWN, 0},  // from the last: around
      {platform::VK_UP, 3},    // from the first: around
      {platform::VK_UP, 0},
      {platform::VK_END, 3},
      {platform::VK_HOME, 0},
  };
  for (const auto& s : steps) {
    w->Press(s.key);
    EXPECT_EQ(menu.m_hovered, s.hovered) << s.key;
    EXPECT_EQ(menu.m_barTargetTop, menu.Item(s.hovered)->row);
    EXPECT_EQ(menu.m_barTargetHeight, 20);
  }
  menu.SetHover(-1);
  w->Press(platform::VK_UP);
  EXPECT_EQ(menu.m_hovered, 3);
  // The pointer over the separator hovers it without a visible bar.
  const int32_t sepRow = menu.Item(2)->row;
  w->Mouse(K::MouseMove, 110, sepRow + 5);
  EXPECT_EQ(menu.m_hovered, 2);
  EXPECT_EQ(menu.m_barTargetHeight, 0);
  EXPECT_EQ(menu.m_barTargetTop, sepRow + 5);
  // Enter on it does nothing; the menu stays.
  w->Press(platform::VK_RETURN);
  Settle();
  EXPECT_EQ(w->window->TopPopup(), &menu);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(MenuTest, CommandsArriveAfterTheMenuClosedWithAnimationsOff) {
  ThreeRows(menu);
  Open(menu, 100, 100);
  w->Press(platform::VK_DOWN);
  w->Press(platform::VK_RETURN);
  EXPECT_EQ(menu.m_animState, 2);
  w->Deliver();
  EXPECT_TRUE(Commands().empty()) << "never synchronously";
  Frames(1);  // the frame step ends the close at once
  EXPECT_EQ(menu.m_animState, 0);
  w->Deliver();  // the close: the command goes out and the items are freed
  EXPECT_EQ(w->window->TopPopup(), nullptr);
  EXPECT_EQ(menu.m_visible, 0);
  EXPECT_EQ(menu.ItemCount(), 0);
  w->Deliver();
  EXPECT_EQ(Commands(), std::vector<int32_t>{1});
  EXPECT_EQ(owner.itemsAtDelivery, std::vector<int>{0});
  EXPECT_EQ(owner.senders.back(), &menu);

  // Chosen with the mouse: the press on a row chooses.
  ThreeRows(menu);
  Open(menu, 100, 100);
  w->Mouse(K::MouseMove, 110, menu.Item(2)->row + 10);
  w->Mouse(K::ButtonDown, 110, menu.Item(2)->row + 10, 1, platform::MK_LBUTTON);
  Settle();
  EXPECT_EQ(Commands(), std::vector<int32_t>{2});

  // Escape closes without a command.
  ThreeRows(menu);
  Open(menu, 100, 100);
  w->Press(platform::VK_ESCAPE);
  Settle();
  EXPECT_EQ(w->window->TopPopup(), nullptr);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(MenuTest, OpeningAndClosingFadeInFourFrames) {
  g_animationsOn = 1;
  ThreeRows(menu);
  Open(menu, 100, 100);
  EXPECT_EQ(menu.m_alpha, 64);
  std::vector<int32_t> alphas;
  for (int i = 0; i < 6 && menu.m_animState; ++i) {
    Frames(1);
    alphas.push_back(menu.m_alpha);
  }
  EXPECT_EQ(alphas, (std::vector<int32_t>{159, 207, 231, 255, 255}));
  EXPECT_EQ(menu.m_animState, 0);
  // The rows glided to their places.
  EXPECT_LE(std::abs(menu.Item(2)->animatedRow - menu.Item(2)->row), 3);

  w->Press(platform::VK_DOWN);
  w->Press(platform::VK_RETURN);
  // The rows spread from the chosen one while the menu fades.
  EXPECT_EQ(menu.Item(2)->row, 131 + 16);
  alphas.clear();
  for (int i = 0; i < 6 && menu.m_animState; ++i) {
    Frames(1);
    alphas.push_back(menu.m_alpha);
  }
  EXPECT_EQ(alphas, (std::vector<int32_t>{191, 127, 63, 0, 0}));
  EXPECT_TRUE(Commands().empty());
  w->Deliver();
  w->Deliver();
  EXPECT_EQ(Commands(), std::vector<int32_t>{1});

  // A menu of one row jumps.
  menu.AppendItem(u"O", 5, u"Only");
  Open(menu, 100, 100);
  Frames(1);
  EXPECT_EQ(menu.m_alpha, 255);
  w->Press(platform::VK_ESCAPE);
  Frames(1);
  EXPECT_EQ(menu.m_alpha, 0);
  Settle();
  EXPECT_EQ(w->window->TopPopup(), nullptr);
}

TEST_F(MenuTest, SubmenusFollowTheHoverAndMnemonicsClimbTheChain) {
  auto build = [&] {
    menu.AppendItem(u"F", 10, u"File", nullptr, nullptr, 0, &sub);
    menu.AppendItem(u"e", 11, u"Edit");
    menu.AppendItem(u"q", 99, u"Quit");
    sub.AppendItem(u"O", 20, u"Open");
    sub.AppendItem(u"E", 21, u"Export");
  };
  build();
  EXPECT_EQ(sub.m_parentMenu, &menu);
  Open(menu, 100, 100);
  w->Press(platform::VK_DOWN);  // onto "File": its submenu opens beside the row
  Frames(1);
  ASSERT_EQ(w->window->TopPopup(), &sub);
  EXPECT_EQ(w->window->FocusSprite(), &sub);
  EXPECT_EQ(sub.Bounds().left, menu.Bounds().left + menu.m_box.Load().right + 1);
  EXPECT_EQ(sub.m_anchorY, menu.Item(0)->row);

  // The pointer over the next row keeps the submenu, two rows away closes it.
  w->Mouse(K::MouseMove, 110, menu.Item(1)->row + 10);
  EXPECT_EQ(menu.m_hovered, 1);
  EXPECT_EQ(sub.m_visible, 1);
  w->Mouse(K::MouseMove, 110, menu.Item(2)->row + 10);
  EXPECT_EQ(menu.m_hovered, 2);
  EXPECT_EQ(sub.m_visible, 0);
  EXPECT_EQ(w->window->TopPopup(), &menu);
  EXPECT_EQ(sub.ItemCount(), 2) << "hiding a submenu keeps its rows";

  // Typed letters: the submenu first (its "E"), then up the chain (the parent's "q").
  w->Mouse(K::MouseMove, 110, menu.Item(0)->row + 10);
  Frames(1);
  ASSERT_EQ(w->window->TopPopup(), &sub);
  w->Press('E');
  Settle();
  EXPECT_EQ(Commands(), std::vector<int32_t>{21});
  EXPECT_EQ(w->window->TopPopup(), nullptr) << "the whole chain closes";
  EXPECT_EQ(menu.ItemCount(), 0);
  EXPECT_EQ(sub.ItemCount(), 0);

  build();
  Open(menu, 100, 100);
  w->Press(platform::VK_DOWN);
  Frames(1);
  ASSERT_EQ(w->window->TopPopup(), &sub);
  w->Press('Q');
  Settle();
  EXPECT_EQ(Commands(), std::vector<int32_t>{99});
  EXPECT_EQ(w->window->TopPopup(), nullptr);
  EXPECT_EQ(sub.m_visible, 0);

  // A letter nobody has changes nothing.
  build();
  Open(menu, 100, 100);
  w->Press('Z');
  Settle();
  EXPECT_EQ(w->window->TopPopup(), &menu);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(MenuTest, APressOutsideClosesAndReachesWhatLiesUnder) {
  // The page under the menu gets the press only once the menu is gone: were the menu still
  // open, it would take every press.
  ThreeRows(menu);
  Open(menu, 100, 100);
  owner.Take();
  auto start = std::chrono::steady_clock::now();
  w->Mouse(K::ButtonDown, 500, 400, 1, platform::MK_LBUTTON);  // the window's loop runs the replay
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kMenuOutsideLeftDelayMs));
  EXPECT_EQ(w->window->TopPopup(), nullptr);
  EXPECT_EQ(menu.ItemCount(), 0);
  EXPECT_EQ(owner.Take(), (std::vector<InputRecord>{{"move", {500, 400}, 0}, {"ldown", {500, 400}, platform::MK_LBUTTON}}));
  w->Deliver();
  EXPECT_TRUE(Commands().empty());

  // The right button: presses on the rows are ignored, elsewhere the same after 300 ms.
  ThreeRows(menu);
  Open(menu, 100, 100);
  owner.Take();
  w->Mouse(K::ButtonDown, 110, 110, 3, platform::MK_RBUTTON);
  EXPECT_EQ(w->window->TopPopup(), &menu);
  start = std::chrono::steady_clock::now();
  w->Mouse(K::ButtonDown, 20, 30, 3, platform::MK_RBUTTON);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kMenuOutsideRightDelayMs));
  EXPECT_EQ(w->window->TopPopup(), nullptr);
  EXPECT_EQ(owner.Take(), (std::vector<InputRecord>{{"move", {20, 30}, 0}, {"rdown", {20, 30}, platform::MK_RBUTTON}}));
}

TEST_F(MenuTest, DrawsTheBoxRowsAndHoverBar) {
  ThreeRows(menu);
  menu.SetItemTip(2, u"Cuts the selection", nullptr);
  Open(menu, 100, 100);
  Frames(1);
  const ImageBGRA8& c = menu.m_canvas;
  const int32_t W = menu.Width();
  EXPECT_EQ(ColorA(PixelWord(c, 50, 99)), 0) << "above the box";
  EXPECT_EQ(ColorA(PixelWord(c, 50, 154)), 0) << "below it";
  EXPECT_EQ(PixelWord(c, 50, 100), 0xFFEBEBEBu) << "outer border opaque";
  EXPECT_EQ(PixelWord(c, 0, 120), 0xFFC0C0C0u);
  EXPECT_EQ(PixelWord(c, 5, 104), 0xF0C0C0C0u) << "icon column: grey of colour 1";
  EXPECT_EQ(PixelWord(c, W - 3, 104), 0xF0EBEBEBu) << "the rest: grey of colour 0";
  EXPECT_EQ(PixelWord(c, W - 3, 126), 0xF08C8C8Cu) << "the separator line";
  // Hovering "Cut": the bar glides to its row and tints it with the accent.
  w->Press(platform::VK_DOWN);
  w->Press(platform::VK_DOWN);
  ASSERT_EQ(menu.m_hovered, 2);
  for (int i = 0; i < 8 && menu.m_barTop != menu.m_barTargetTop; ++i) Frames(1);
  EXPECT_EQ(menu.m_barTop, 131);
  EXPECT_EQ(menu.m_barHeight, 20);
  EXPECT_EQ(PixelWord(c, W - 3, 140), MakeColorWord((235 + 120) / 2, (235 + 200) / 2, (235 + 250) / 2, 240));
  EXPECT_EQ(PixelWord(c, W - 3, 104), 0xF0EBEBEBu);
  // Its tip, once the bar has arrived, beside the menu at the bar's height.
  EXPECT_EQ(w->window->m_tooltip->m_visible, 0);
  w->Deliver();
  EXPECT_EQ(w->window->m_tooltip->m_visible, 1);
  EXPECT_EQ(w->window->m_tooltip->Bounds().left, menu.Bounds().right);
  EXPECT_EQ(w->window->m_tooltip->Bounds().top, 131);
  // Another row hides it.
  w->Press(platform::VK_UP);
  EXPECT_EQ(w->window->m_tooltip->m_visible, 0);
}

}  // namespace
