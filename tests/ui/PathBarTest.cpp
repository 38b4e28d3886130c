/*
 * Drives a path bar over a tree whose current node lies five levels deep. Segment 0 is the current
 * node and the numbers rise towards the root. Each test sets the bounds first, which settles the
 * widths, and runs a frame before it reads positions or aims the pointer. What the bar posts
 * reaches the owner when the window's queue is pumped, and Take picks it out there; menu choices
 * are fed straight into OnNotify.
 */
#include "ui/controls/PathBar.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DialogSpriteTestSupport.h"
#include "SkinTestSupport.h"
#include "SpriteTestSupport.h"

namespace {

using namespace dialogtest;

// Links the node both ways: the path is followed through the parents, the drop-down lists the
// children in their order. The node stays allocated until TearDown clears the tree.
CTreeNode* Child(CTreeNode* parent, const char16_t* text) {
  auto* n = new CTreeNode(text);
  n->m_parent = parent;
  parent->m_children.push_back(n);
  return n;
}

// Measures by rendering, so the expected widths follow the font in use instead of fixed numbers.
int32_t TextWidth(const char16_t* text) {
  ImageBGRA8 img;
  GetSkinRenderer().RenderTextLocked(text, &img);
  const int32_t w = img.width;
  img.Free();
  return w;
}

class PathBarTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    ASSERT_EQ(owner.Create(nullptr, window.get(), 77, RECT{50, 50, 850, 250}, 1), 1);
    window->AppendRootSprite(&owner);
    // Pictures > Holidays > 2023 > Greece > Beach, with siblings beside 2023.
    holidays = Child(&root, u"Holidays");
    Child(holidays, u"2021");
    year = Child(holidays, u"2023");
    Child(holidays, u"2024");
    greece = Child(year, u"Greece");
    beach = Child(greece, u"Beach");
    ASSERT_EQ(bar.Create(&owner, nullptr, 5, RECT{10, 10, 610, 34}, 2), 1);
    owner.AddChild(&bar);
    bar.m_current = beach;
  }
  void TearDown() override {
    // The bar goes first because it points at the owner and at the tree nodes. Left to the
    // destructors, root would go before the bar, and both sprites would outlive the fixture's
    // TearDown.
    barPtr.reset();
    ownerPtr.reset();
    root.Clear();
    DialogFixture::TearDown();
  }
  void Frame() { bar.Update(1000); }
  std::vector<SpriteMessage> Take(int32_t id) {
    window->PumpSpriteMessages();
    std::vector<SpriteMessage> out;
    for (const SpriteMessage& m : owner.got)
      if (m.id == id) out.push_back(m);
    // Drops messages of other ids too, so each call sees only what was posted since the last one.
    owner.got.clear();
    return out;
  }
  // Middle of segment |i| as drawn.
  POINT On(int32_t i) {
    const PathSegmentInfo s = bar.SegmentInfo(i);
    // Half of the bar's height of 24, in the bar's own coordinates.
    return POINT{s.x + s.width / 2, 12};
  }

  std::unique_ptr<Recorder> ownerPtr = std::make_unique<Recorder>();
  Recorder& owner = *ownerPtr;
  std::unique_ptr<CSTreeTag> barPtr = std::make_unique<CSTreeTag>();
  CSTreeTag& bar = *barPtr;
  CTreeNode root{u"Pictures"};
  CTreeNode *holidays, *year, *greece, *beach;
};

TEST_F(PathBarTest, SegmentsFitOrTheNearestThreeAreSqueezed) {
  const int32_t wBeach = TextWidth(u"Beach") + 10, wGreece = TextWidth(u"Greece") + 10;
  const int32_t wYear = TextWidth(u"2023") + 10;
  // Half a segment short of what three need in full, so they must be squeezed to fit.
  bar.SetBounds(10, 10, wBeach + wGreece + wYear / 2, 24);
  ASSERT_EQ(bar.SegmentCount(), 5);
  EXPECT_EQ(bar.m_visibleCount.load(), 3);
  int32_t sum = 0;
  for (int i = 0; i < 3; ++i) sum += bar.SegmentInfo(i).width;
  EXPECT_LE(sum, bar.Width());
  EXPECT_GT(sum, bar.Width() - 4);
  EXPECT_EQ(bar.SegmentInfo(2).node, year);
  Frame();
  // Root side first; the current node last.
  EXPECT_EQ(bar.SegmentInfo(2).x, 0);
  EXPECT_LT(bar.SegmentInfo(1).x, bar.SegmentInfo(0).x);
  // A squeezed segment shows its text cut and two dots after it.
  int squeezed = 0;
  for (int i = 0; i < 3; ++i) {
    const PathSegmentInfo s = bar.SegmentInfo(i);
    if (s.width >= s.textWidth + 10) continue;
    ++squeezed;
    SCOPED_TRACE(i);
    // 10 pixels of padding and 8 for the dots come off the width: a segment 40 wide keeps 22
    // columns of text from its left edge, with dots at 26 and 30.
    const int32_t tw = std::max(0, s.width - 18);
    const int32_t left = s.x + (s.width - 8 - tw - 10) / 2;
    ImageBGRA8 img;
    GetSkinRenderer().RenderTextLocked(u"x", &img);
    const int32_t last = (bar.Height() - 14) / 2 + img.height - 1;
    img.Free();
    EXPECT_EQ(PixelWord(bar.m_canvas, left + tw + 4, last), MakeColorWord(160, 160, 160));
    EXPECT_EQ(PixelWord(bar.m_canvas, left + tw + 8, last), MakeColorWord(160, 160, 160));
  }

  // Without this the loop could skip all three segments and still pass.
  EXPECT_GT(squeezed, 0);

  // Wide enough: all five, unsqueezed.
  bar.SetBounds(10, 10, 600, 24);
  EXPECT_EQ(bar.m_visibleCount.load(), 5);
  EXPECT_EQ(bar.SegmentInfo(0).width, wBeach);
  EXPECT_EQ(bar.SegmentInfo(4).node, &root);

  // An empty text is a blank segment, a space plus the pad.
  CTreeNode* blank = Child(beach, u"");
  bar.m_current = blank;
  bar.Rebuild();
  EXPECT_EQ(bar.SegmentInfo(0).width, TextWidth(u" ") + 10);
}

TEST_F(PathBarTest, ClickingAnAncestorPostsItAndTheCurrentNodeNothing) {
  bar.SetBounds(10, 10, 600, 24);
  Frame();
  // Segment 0 is the current node, segment 1 its parent Greece; only the second click may post.
  for (int32_t i : {0, 1}) {
    bar.OnMouseMove(On(i), 0);
    bar.OnLButtonDown(On(i), platform::MK_LBUTTON);
    bar.OnLButtonUp(On(i), 0);
  }
  const auto chosen = Take(SM_PATH_CHILD_CHOSEN);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].lParam, (int64_t)(intptr_t)greece);
  EXPECT_EQ(chosen[0].sender, &bar);
  // A press that moved to another segment before the release chooses nothing.
  bar.OnLButtonDown(On(2), platform::MK_LBUTTON);
  bar.OnMouseMove(On(3), platform::MK_LBUTTON);
  bar.OnLButtonUp(On(3), 0);
  EXPECT_TRUE(Take(SM_PATH_CHILD_CHOSEN).empty());
}

TEST_F(PathBarTest, RestingOnASegmentOpensItsSiblingsAndLeavingFades) {
  bar.SetBounds(10, 10, 600, 24);
  Frame();
  // Ten frames on "2023" raise its highlight to full and ask for the drop-down.
  bar.OnMouseMove(On(2), 0);
  for (int f = 1; f <= 10; ++f) {
    Frame();
    EXPECT_EQ(bar.SegmentInfo(2).level, f * 10);
    EXPECT_EQ(window->PendingSpriteMessageCount() > 0, f == 10);
  }
  window->PumpSpriteMessages();
  ASSERT_EQ(window->TopPopup(), &bar.m_dropDown);
  std::vector<int32_t> ids;
  for (int i = 0; i < bar.m_dropDown.ItemCount(); ++i) ids.push_back(bar.m_dropDown.Item(i)->commandId);
  // A command id is the child's index plus 1, and 0 is the separator: 2021 and 2024 come first,
  // then 2023 itself below the line.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 0, 2}));
  EXPECT_EQ(bar.m_dropDown.Item(2)->separator, 1);
  EXPECT_EQ(bar.m_listedParent, holidays);
  EXPECT_EQ(bar.m_hovered.load(), -1);
  // Command 3 stands for index 2 among the children, which is 2024.
  bar.OnNotify(SpriteMessage{&bar.m_dropDown, &bar, SM_MENU_COMMAND, 0, 3, 0});
  const auto chosen = Take(SM_PATH_CHILD_CHOSEN);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].lParam, (int64_t)(intptr_t)holidays->m_children[2]);
  bar.m_dropDown.Close(0);

  // Off the bar: the capture goes and the level falls by 10 a frame.
  bar.OnMouseMove(On(3), 0);
  // One frame on the segment gives it a level to fall from.
  Frame();
  bar.OnMouseMove(POINT{700, 40}, 0);
  EXPECT_EQ(bar.m_hovered.load(), -1);
  const int32_t before = bar.SegmentInfo(3).level;
  Frame();
  EXPECT_EQ(bar.SegmentInfo(3).level, before - 10);

  // Greece is its parent's only child: no drop-down.
  window->PumpSpriteMessages();
  // Hands over the hover message directly, with the segment number and its node, instead of
  // waiting ten frames.
  bar.OnNotify(SpriteMessage{&bar, &bar, SM_PATH_SEGMENT_HOVERED, 0, 1, (int64_t)(intptr_t)greece});
  EXPECT_NE(window->TopPopup(), &bar.m_dropDown);
}

}  // namespace
