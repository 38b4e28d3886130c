#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "RecordingWindowHost.h"
#include "SkinTestSupport.h"
#include "platform/KeyCodes.h"
#include "ui/controls/ListSprite.h"

namespace {

// A window whose modifier keys the test holds down.
class KeyWindow : public RecordingWindowHost {
 public:
  int IsKeyPressed(uint32_t vk) const override { return held.count(vk) ? 1 : 0; }
  std::set<uint32_t> held;
};

struct Picture : ImageBGRA8 {
  Picture(int32_t w, int32_t h, uint32_t color) {
    Create(w, h);
    for (uint32_t i = 0; i < pixelCount; i++) std::memcpy(data + i * 4, &color, 4);
  }
  ~Picture() { Free(); }
};

constexpr uint32_t kRed = MakeColorWord(220, 30, 30);

class ListSpriteTest : public SkinFixture {
 protected:
  KeyWindow window;
  Recorder owner;
  CListSprite list;

  void SetUp() override {
    SkinFixture::SetUp();
    owner.Create(nullptr, &window, 0, RECT{0, 0, 800, 600}, 0);
  }
  // |n| items named "item 0".. in a |w| x |h| list, laid out in place.
  void Fill(int n, int32_t w = 450, int32_t h = 300) {
    ASSERT_EQ(list.Create(&owner, nullptr, 7, RECT{0, 0, w, h}, 2), 1);
    owner.AddChild(&list);
    for (int i = 0; i < n; i++) ASSERT_EQ(list.AddItem((u"item " + std::u16string(1, u'0' + i)).c_str(), nullptr, i), i);
    list.SetBounds(0, 0, w, h);
    list.Relayout(1);
  }
  std::vector<SpriteMessage> Take(int32_t id) {
    std::vector<SpriteMessage> out = Delivered(window, owner, id);
    owner.got.clear();
    return out;
  }
  std::vector<int> Selected() {
    std::vector<int> out;
    for (int i = 0; i < list.ItemCount(); i++)
      if (list.Item(i)->m_selected) out.push_back(i);
    return out;
  }
  void Click(POINT pt, uint32_t flags = 0) {
    list.OnLButtonDown(pt, flags);
    list.OnLButtonUp(pt, flags);
  }
  // The centre of item |i|'s cell in list coordinates.
  POINT Centre(int i) {
    CListItem* item = list.Item(i);
    return POINT{item->m_x - list.m_scrollX.load() + item->m_cellWidth / 2,
                 item->m_y - list.m_scrollY.load() + item->m_cellHeight / 2};
  }
};

TEST_F(ListSpriteTest, LayoutByViewMode) {
  struct Case {
    int32_t mode, width;
    int32_t cellW, cellH, columns, picture;
  };
  const Case cases[] = {
      {kListViewDetails, 490, 240, 60, 2, 50},         // (490 + 10) / 240
      {kListViewThumbnails, 450, 110, 130, 4, 100},    // (450 + 10) / 110
      {kListViewThumbnails, 100, 110, 130, 1, 100},    // narrower than a cell: still one column
      {kListViewBigThumbnails, 620, 210, 230, 3, 200},
  };
  Fill(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 10000 + c.width);
    list.m_viewMode = c.mode;
    list.SetBounds(0, 0, c.width, 300);
    list.Relayout(1);
    EXPECT_EQ(list.m_cellWidth, c.cellW);
    EXPECT_EQ(list.m_cellHeight, c.cellH);
    EXPECT_EQ(list.m_columns, c.columns);
    EXPECT_EQ(list.PictureSize(), c.picture);
    EXPECT_EQ(list.m_contentHeight, (7 + c.columns - 1) / c.columns * c.cellH);
    CListItem* last = list.Item(6);
    EXPECT_EQ(last->m_targetX, c.cellW * (6 % c.columns));
    EXPECT_EQ(last->m_targetY, c.cellH * (6 / c.columns));
    EXPECT_EQ(last->m_x, last->m_targetX);
  }
  // Another mode keeps the cells of the last layout.
  list.m_viewMode = 7;
  list.Relayout(1);
  EXPECT_EQ(list.m_cellWidth, 210);
  EXPECT_EQ(list.PictureSize(), 100);
}

TEST(ListViewMode, StoredSettingsOutsideTheModesReadAsThumbnails) {
  const std::pair<int64_t, int32_t> cases[] = {{2, 2}, {3, 3}, {4, 4}, {0, 3}, {1, 3}, {5, 3}, {-1, 3}, {0xFFFFFFFFll, 3}};
  for (const auto& [stored, mode] : cases) EXPECT_EQ(ViewModeFromSetting(stored), mode) << stored;
}

TEST_F(ListSpriteTest, UnknownModeBeforeAnyLayoutGetsThumbnailCells) {
  list.m_viewMode = 0;
  Fill(3);
  EXPECT_EQ(list.m_cellWidth, 110);
  EXPECT_EQ(list.m_cellHeight, 130);
}

TEST_F(ListSpriteTest, HoverFadesInAndOutWithItsMessages) {
  Fill(2);
  std::vector<int> up, down;
  {
    platform::CriticalLock g(list.m_lock);
    list.m_hotItem = 1;
    for (int i = 0; i < 14; i++) {
      list.StepHover(1);
      up.push_back(list.Item(1)->m_hoverAlpha);
    }
    list.m_hotItem = -1;
    for (int i = 0; i < 9; i++) {
      list.StepHover(1);
      down.push_back(list.Item(1)->m_hoverAlpha);
    }
  }
  std::vector<int> wantUp;
  for (int a = 64; a <= 218; a += 14) wantUp.push_back(a);
  wantUp.insert(wantUp.end(), {220, 220});
  EXPECT_EQ(up, wantUp);
  EXPECT_EQ(down, (std::vector<int>{110, 55, 27, 13, 6, 3, 1, 0, 0}));
  EXPECT_EQ(list.Item(0)->m_hoverAlpha, 0);
}

TEST_F(ListSpriteTest, HoverMessagesGoToTheListItself) {
  // A list that records what it is told.
  struct RecordingList : CListSprite {
    int OnNotify(const SpriteMessage& m) override {
      if (m.id == SM_ITEM_HOVER) hovers.push_back(m);
      return CListSprite::OnNotify(m);
    }
    std::vector<SpriteMessage> hovers;
  } rec;
  ASSERT_EQ(rec.Create(&owner, nullptr, 8, RECT{0, 0, 300, 300}, 2), 1);
  owner.AddChild(&rec);
  rec.AddItem(u"a", nullptr, 0);
  rec.Relayout(1);
  {
    platform::CriticalLock g(rec.m_lock);
    rec.m_hotItem = 0;
    for (int i = 0; i < 20; i++) rec.StepHover(0);
    rec.m_hotItem = -1;
    for (int i = 0; i < 3; i++) rec.StepHover(0);
  }
  window.PumpSpriteMessages();
  ASSERT_EQ(rec.hovers.size(), 2u);
  EXPECT_EQ(rec.hovers[0].wParam, 1u);
  EXPECT_EQ(rec.hovers[1].wParam, 0u);
  EXPECT_EQ(rec.hovers[0].lParam, (int64_t)(intptr_t)rec.Item(0));
}

TEST_F(ListSpriteTest, SidewaysDragBelowFiftyScrollsFromFiftyBands) {
  Fill(40, 450, 300);  // 10 rows of 130: 1300 high
  for (int dx : {49, 50}) {
    SCOPED_TRACE(dx);
    list.m_scrollY = 200;
    list.SelectItem(0, kSelectSingle);
    list.SelectItem(1, kSelectToggle);
    Take(SM_ITEM_CLICKED);
    const POINT press{20, 150};
    list.OnLButtonDown(press, 0);
    // Down and sideways: a scroll moves the content with the pointer, a band selects.
    list.OnMouseMove(POINT{press.x + dx, press.y + 150}, 0);
    if (dx < 50) {
      EXPECT_EQ(list.m_pressState.load(), kListPressHeld);
      EXPECT_EQ(list.m_scrollY.load(), 50);
      EXPECT_EQ(Selected(), (std::vector<int>{0, 1}));
    } else {
      EXPECT_EQ(list.m_pressState.load(), kListPressBand);
      EXPECT_EQ(list.m_scrollY.load(), 200);
      // Exactly the items whose cell centre lies in the band (20..70, 150..300).
      std::vector<int> inBand;
      for (int i = 0; i < list.ItemCount(); i++) {
        const POINT c = Centre(i);
        if (c.x >= 20 && c.x < 70 && c.y >= 150 && c.y < 300) inBand.push_back(i);
      }
      ASSERT_FALSE(inBand.empty());
      EXPECT_EQ(Selected(), inBand);  // the band replaced the selection
    }
    list.OnLButtonUp(POINT{press.x + dx, press.y + 150}, 0);
    EXPECT_EQ(list.m_pressState.load(), kListPressIdle);
    EXPECT_TRUE(Take(SM_ITEM_CLICKED).empty());  // a moved press clicks nothing
  }
}

TEST_F(ListSpriteTest, ClicksSelectAndPost) {
  Fill(8);
  // Plain click, Shift range, Ctrl toggle.
  Click(Centre(2));
  EXPECT_EQ(Selected(), (std::vector<int>{2}));
  Click(Centre(5), platform::MK_SHIFT);
  EXPECT_EQ(Selected(), (std::vector<int>{2, 3, 4, 5}));
  Click(Centre(3), platform::MK_CONTROL);
  EXPECT_EQ(Selected(), (std::vector<int>{2, 4, 5}));
  auto clicked = Take(SM_ITEM_CLICKED);
  ASSERT_EQ(clicked.size(), 3u);
  EXPECT_EQ(clicked[2].wParam, 3u);
  EXPECT_EQ(clicked[2].lParam, (int64_t)(intptr_t)list.Item(3));

  // A click on a selected item keeps the multiple selection and posts nothing.
  Click(Centre(4));
  EXPECT_EQ(Selected(), (std::vector<int>{2, 4, 5}));
  EXPECT_TRUE(Take(SM_ITEM_CLICKED).empty());

  // Empty space (below the last row) deselects everything and posts -1 with no item.
  Click(POINT{300, 290});
  EXPECT_TRUE(Selected().empty());
  clicked = Take(SM_ITEM_CLICKED);
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ((int64_t)clicked[0].wParam, -1);
  EXPECT_EQ(clicked[0].lParam, 0);

  // Within 4 pixels a release still clicks; 5 pixels away it does not.
  list.OnLButtonDown(Centre(6), 0);
  list.OnLButtonUp(POINT{Centre(6).x + 4, Centre(6).y - 4}, 0);
  EXPECT_EQ(Selected(), (std::vector<int>{6}));
  list.OnLButtonDown(Centre(7), 0);
  list.OnLButtonUp(POINT{Centre(7).x + 5, Centre(7).y}, 0);
  EXPECT_EQ(Selected(), (std::vector<int>{6}));
}

TEST_F(ListSpriteTest, HitTestLeavesAFivePixelMargin) {
  Fill(2);
  EXPECT_EQ(list.HitTest(POINT{5, 5}), 0);
  EXPECT_EQ(list.HitTest(POINT{4, 50}), -1);
  EXPECT_EQ(list.HitTest(POINT{104, 124}), 0);
  EXPECT_EQ(list.HitTest(POINT{105, 50}), -1);
  EXPECT_EQ(list.HitTest(POINT{115, 50}), 1);
}

TEST_F(ListSpriteTest, RangeSelectionWithoutAnEarlierSelectionStopsAtTheNextSelected) {
  Fill(8);
  list.SelectItem(6, kSelectSingle);
  list.SelectItem(2, kSelectRange);
  EXPECT_EQ(Selected(), (std::vector<int>{2, 3, 4, 5, 6}));
  list.SelectItem(7, kSelectSingle);
  list.SelectItem(7, kSelectToggle);
  list.SelectItem(3, kSelectRange);  // nothing selected after it: 3 alone
  EXPECT_EQ(Selected(), (std::vector<int>{3}));
  // Without multiple selection every mode selects one.
  list.m_multipleSelection = 0;
  list.SelectItem(5, kSelectRange);
  EXPECT_EQ(Selected(), (std::vector<int>{5}));
  list.SelectItem(1, kSelectToggle);
  EXPECT_EQ(Selected(), (std::vector<int>{1}));
}

TEST_F(ListSpriteTest, KeysMoveTheHotItemAndSelect) {
  Fill(10, 450, 300);  // 4 columns; a page is 4 x 300 / 130 = 9 items
  struct Case {
    int32_t from;
    uint32_t vk;
    int32_t to;
  };
  const Case cases[] = {
      {-1, platform::VK_LEFT, 9},  {-1, platform::VK_UP, 9},     {-1, platform::VK_PRIOR, 9},
      {-1, platform::VK_RIGHT, 0}, {-1, platform::VK_DOWN, 0},   {-1, platform::VK_NEXT, 0},
      {5, platform::VK_LEFT, 4},   {0, platform::VK_LEFT, 0},    {5, platform::VK_UP, 1},
      {2, platform::VK_UP, 0},     {5, platform::VK_DOWN, 9},    {9, platform::VK_RIGHT, 9},
      {0, platform::VK_NEXT, 9},   {9, platform::VK_PRIOR, 0},   {5, platform::VK_HOME, 0},
      {5, platform::VK_END, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " key " + std::to_string(c.vk));
    list.m_hotItem = c.from;
    list.OnKeyDown(c.vk, 1, 0);
    EXPECT_EQ(list.m_hotItem.load(), c.to);
  }
  EXPECT_TRUE(Take(SM_ITEM_CLICKED).empty());

  // A key the list does not know changes nothing and posts nothing.
  list.m_hotItem = 3;
  list.OnKeyDown('Q', 1, 0);
  EXPECT_EQ(list.m_hotItem.load(), 3);
  EXPECT_TRUE(Selected().empty());
  window.PumpSpriteMessages();
  EXPECT_TRUE(owner.got.empty());

  // Enter selects and activates; with Ctrl it toggles and does not activate; Space selects.
  list.OnKeyDown(platform::VK_RETURN, 1, 0);
  EXPECT_EQ(Selected(), (std::vector<int>{3}));
  EXPECT_EQ(Take(SM_ITEM_ACTIVATED).size(), 1u);
  window.held = {platform::VK_CONTROL};
  list.m_hotItem = 5;
  list.OnKeyDown(platform::VK_RETURN, 1, 0);
  EXPECT_EQ(Selected(), (std::vector<int>{3, 5}));
  EXPECT_TRUE(Take(SM_ITEM_ACTIVATED).empty());
  window.held = {platform::VK_SHIFT};
  list.m_hotItem = 8;
  list.OnKeyDown(platform::VK_SPACE, 1, 0);
  EXPECT_EQ(Selected(), (std::vector<int>{3, 4, 5, 6, 7, 8}));
  window.held.clear();
  Take(SM_ITEM_CLICKED);
  // Without a hot item Enter does nothing.
  list.m_hotItem = -1;
  list.OnKeyDown(platform::VK_RETURN, 1, 0);
  EXPECT_TRUE(Take(SM_ITEM_CLICKED).empty());
  EXPECT_EQ(Selected(), (std::vector<int>{3, 4, 5, 6, 7, 8}));
}

TEST_F(ListSpriteTest, DoubleClickActivatesTheHitItem) {
  Fill(3);
  list.OnLButtonDblClk(Centre(1), 0);
  auto got = Take(SM_ITEM_ACTIVATED);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, 1u);
  EXPECT_EQ(got[0].lParam, (int64_t)(intptr_t)list.Item(1));
}

TEST_F(ListSpriteTest, LayoutAnimation) {
  Fill(2);
  CListItem* item = list.Item(1);
  platform::CriticalLock g(list.m_lock);
  // Moving only sideways: the vertical distance is below 3, so it jumps.
  item->m_x = 400;
  EXPECT_EQ(list.AnimateLayout(), 1);
  EXPECT_EQ(item->m_x, item->m_targetX);
  // A diagonal move glides: closer each frame, never past, then there.
  item->m_x = 400;
  item->m_y = 500;
  int frames = 0, lastDistance = 1 << 30;
  while (list.AnimateLayout() > 0) {
    const int d = std::abs(item->m_x - item->m_targetX) + std::abs(item->m_y - item->m_targetY);
    EXPECT_LT(d, lastDistance);
    lastDistance = d;
    ASSERT_LT(++frames, 50);
  }
  EXPECT_GT(frames, 2);
  EXPECT_EQ(item->m_y, item->m_targetY);
  // Without animation it jumps and counts nothing.
  list.m_animateLayout = 0;
  item->m_y = 700;
  EXPECT_EQ(list.AnimateLayout(), 0);
  EXPECT_EQ(item->m_y, item->m_targetY);
}

TEST_F(ListSpriteTest, EmptyListDrawsOnlyTheBackground) {
  Fill(0);
  list.m_fullRedraw = 1;
  list.Update(1000);
  const uint32_t bg = GetSkinRenderer().ThemeColor(5) | 0xFF000000u;
  for (int y : {0, 150, 299})
    for (int x : {0, 200, 449}) EXPECT_EQ(PixelWord(list.m_canvas, x, y), bg);
  EXPECT_FALSE(list.m_scrollBar.m_visible.load());
  list.OnMouseWheel(POINT{10, 10}, -120);
  EXPECT_EQ(list.m_scrollY.load(), 0);
}

TEST_F(ListSpriteTest, ScrollBarAndWheelFollowTheContent) {
  Fill(20, 450, 300);  // 5 rows: 650 high
  EXPECT_TRUE(list.m_scrollBar.m_visible.load());
  EXPECT_EQ(list.m_scrollBar.m_maximum.load(), 650);
  EXPECT_EQ(list.m_scrollBar.m_page.load(), 300);
  list.OnMouseWheel(POINT{10, 10}, -120);
  EXPECT_EQ(list.m_scrollY.load(), 120);
  list.OnMouseWheel(POINT{10, 10}, -1200);
  EXPECT_EQ(list.m_scrollY.load(), 350);
  EXPECT_EQ(list.m_scrollBar.m_position.load(), 350);
  // The last item's row comes into view; an item above the view becomes the top row.
  list.m_scrollY = 0;
  list.EnsureVisible(19);
  EXPECT_EQ(list.m_scrollY.load(), 4 * 130 + 130 - 300);
  list.EnsureVisible(2);
  EXPECT_EQ(list.m_scrollY.load(), 0);
  // Fewer items: the bar goes.
  list.RemoveAllItems();
  EXPECT_FALSE(list.m_scrollBar.m_visible.load());
  EXPECT_EQ(list.ItemCount(), 0);
}

TEST_F(ListSpriteTest, ScaledPictures) {
  Fill(0);
  CListItem item;
  Picture wide(400, 200, kRed), fallback(300, 100, MakeColorWord(10, 200, 10));
  // Mode 3 crops the centred square; mode 4 keeps the shape.
  ASSERT_EQ(item.m_picture.CopyFrom(&wide), 1);
  const ImageBGRA8* s = item.DrawScaled(100, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 100);
  EXPECT_EQ(s->height, 100);
  // The own picture gets a lighter rim; inside it keeps its colour.
  EXPECT_EQ(s->Pixel(50, 50)[2], 220);
  EXPECT_EQ(s->Pixel(0, 50)[2], (3 * 220 + 256) >> 2);
  EXPECT_EQ(s->Pixel(50, 99)[0], (3 * 30 + 256) >> 2);
  EXPECT_EQ(item.DrawScaled(100, 1), s);  // cached for the size
  s = item.DrawScaled(200, 0);
  EXPECT_EQ(s->width, 200);
  EXPECT_EQ(s->height, 100);
  // Not smaller than the picture: copied unchanged (apart from the rim).
  s = item.DrawScaled(400, 1);
  EXPECT_EQ(s->width, 400);
  // A size not below the shorter side is not cropped even in the crop modes.
  s = item.DrawScaled(300, 1);
  EXPECT_EQ(s->width, 300);
  EXPECT_EQ(s->height, 150);
  // The fallback is used while there is no own picture, without a rim.
  item.m_picture.Free();
  item.m_scaled.Free();
  item.m_fallback = &fallback;
  s = item.DrawScaled(60, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 60);
  EXPECT_EQ(s->Pixel(0, 0)[1], 200);
  EXPECT_EQ(item.DrawScaled(0, 1), nullptr);
  item.m_fallback = nullptr;
  item.m_scaled.Free();
  EXPECT_EQ(item.DrawScaled(60, 1), nullptr);
}

TEST_F(ListSpriteTest, FrameDrawsPictureCaptionAndReflection) {
  Picture red(200, 200, kRed);
  ASSERT_EQ(list.Create(&owner, nullptr, 7, RECT{0, 0, 450, 300}, 2), 1);
  owner.AddChild(&list);
  ASSERT_EQ(list.AddItem(u"red", &red, 0), 0);
  ASSERT_EQ(list.AddItem(u"a long name that cannot fit under one cell at all", &red, 0), 1);
  list.SetBounds(0, 0, 450, 300);
  list.Relayout(1);
  list.SelectItem(0, kSelectSingle);
  list.m_fullRedraw = 1;
  list.Update(1000);
  const ImageBGRA8& c = list.m_canvas;
  // Selected: the picture at full strength, 100 pixels centred above the 20-pixel foot.
  const uint8_t* mid = c.Pixel(55, 60);
  EXPECT_GE(mid[2], 215);
  EXPECT_LE(mid[1], 35);
  // The unselected picture is blended at 200 of 256 over the background.
  const uint8_t* dim = c.Pixel(110 + 55, 60);
  EXPECT_NEAR(dim[2], 220 * 200 / 256, 3);
  // The reflection below the picture is reddish and fades row by row.
  const uint8_t* r1 = c.Pixel(55, 130 - 19);
  const uint8_t* r10 = c.Pixel(55, 130 - 10);
  EXPECT_GT(r1[2], r1[1] + 40);
  EXPECT_GT(r1[2], r10[2]);
  EXPECT_EQ(r1[3], 255);
  EXPECT_TRUE(list.Item(1)->m_captionCut);
  EXPECT_FALSE(list.Item(0)->m_captionCut);
  EXPECT_EQ(list.Item(0)->m_visible.load(), 1);
}

// A loader's second pass brings a picture of another shape: nothing of the first may show
// around it (the cell's usual half-way fade would leave it there).
TEST_F(ListSpriteTest, AReplacedPictureLeavesNothingOfTheOldOne) {
  Picture tall(200, 200, kRed);
  ASSERT_EQ(list.Create(&owner, nullptr, 7, RECT{0, 0, 450, 300}, 2), 1);
  owner.AddChild(&list);
  ASSERT_EQ(list.AddItem(u"photo", nullptr, 0), 0);
  ASSERT_EQ(list.Item(0)->m_picture.CopyFrom(&tall), 1);
  list.SetBounds(0, 0, 450, 300);
  list.Relayout(1);
  list.m_fullRedraw = 1;
  list.Update(1000);
  const ImageBGRA8& c = list.m_canvas;
  const uint32_t bg = PixelWord(c, 2, 2);
  EXPECT_GE(c.Pixel(55, 30)[2], 150);  // the square red picture reaches up here
  {
    platform::CriticalLock g(list.m_lock);
    CListItem* item = list.Item(0);
    item->m_picture.Free();
    Picture wide(200, 100, MakeColorWord(30, 30, 220));
    ASSERT_EQ(item->m_picture.CopyFrom(&wide), 1);
    item->PictureReplaced();
  }
  list.Update(1000);
  // Above the wide picture lies background again, and the picture itself is blue.
  EXPECT_EQ(PixelWord(c, 55, 30), bg);
  EXPECT_GE(c.Pixel(55, 100)[0], 150);
  EXPECT_LE(c.Pixel(55, 100)[2], 60);
}

TEST_F(ListSpriteTest, HoverOverACutCaptionShowsTheWholeNameBelowTheCell) {
  ASSERT_EQ(list.Create(&owner, nullptr, 7, RECT{0, 0, 450, 300}, 2), 1);
  owner.AddChild(&list);
  list.AddItem(u"short", nullptr, 0);
  list.AddItem(u"a long name that cannot fit under one cell at all", nullptr, 0);
  list.SetBounds(0, 0, 450, 300);
  list.Relayout(1);
  list.m_fullRedraw = 1;
  list.Update(1000);  // renders the captions
  list.OnMouseMove(Centre(1), 0);
  ASSERT_FALSE(window.tips.empty());
  EXPECT_EQ(window.tips.back().text, u"a long name that cannot fit under one cell at all");
  EXPECT_EQ(window.tips.back().x, 110);
  EXPECT_EQ(window.tips.back().y, 130);
  const int hidden = window.tipsHidden;
  list.OnMouseMove(Centre(0), 0);
  EXPECT_EQ(window.tipsHidden, hidden + 1);
  EXPECT_EQ(list.m_hotItem.load(), 0);
}

}  // namespace
