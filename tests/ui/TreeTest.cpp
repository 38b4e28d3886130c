/*
 * Drives the tree control and its flat list variant with keys, mouse points and wheel deltas, then
 * checks rows, selection, scroll offset, drawn pixels and the messages that reach a recording
 * parent. Messages are queued: nothing arrives in the parent until the test host is pumped, so
 * most checks follow the pattern of arranging, discarding what that posted, acting and pumping
 * again. Expanding a node changes only the node, and the rows follow when they are rebuilt. A last
 * group puts a list into a render window, because the tip for cut-off text belongs to the window.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DialogSpriteTestSupport.h"
#include "SkinTestSupport.h"
#include "platform/KeyCodes.h"
#include "ui/dialogs/DialogSpriteGlobals.h"
#include "ui/controls/Tree.h"

namespace {

// The parent: records messages and may take row presses.
class Owner : public Recorder {
 public:
  // The question is recorded before it is answered, so a test can check what was asked whether or
  // not the press is taken. A nonzero answer takes the press away from the tree.
  int OnQuery(int32_t code, uint64_t wParam, int64_t lParam) override {
    queries.push_back({code, (int64_t)wParam, lParam});
    return takesPress;
  }
  struct Query {
    int32_t code;
    // wParam is kept signed here, so it can be compared with plain row numbers.
    int64_t wParam, lParam;
  };
  std::vector<Query> queries;
  int takesPress = 0;
};

class TreeTest : public SkinFixture {
 protected:
  TestHost host;
  Owner owner;
  // Animations are switched off before anything is built, so the selection band reaches its row at
  // once unless a test turns them on.
  void SetUp() override {
    SkinFixture::SetUp();
    g_animationsOn = 0;
    Make(owner, nullptr, &host, RECT{0, 0, 400, 300});
  }
  void TearDown() override {
    // The flag is a global and the band test leaves it at 1, so it is reset here to keep it from
    // leaking into later tests.
    g_animationsOn = 0;
    SkinFixture::TearDown();
  }
  // Messages of |id| delivered since the last call.
  std::vector<SpriteMessage> Take(int32_t id) {
    host.PumpSpriteMessages();
    std::vector<SpriteMessage> out;
    for (const SpriteMessage& m : owner.got)
      if (m.id == id) out.push_back(m);
    // This drops the messages of the other ids too. Two ids caused by one action cannot be read
    // with two calls, as the second call finds an empty list.
    owner.got.clear();
    return out;
  }
  // A list of |n| items in a 200 x |height| tree.
  void MakeList(CFlatSimpleList& list, int n, int32_t height) {
    ASSERT_EQ(list.Create(&owner, nullptr, 5, RECT{0, 0, 200, height}, 2), 1);
    owner.AddChild(&list);
    list.SetBounds(0, 0, 200, height);
    // AddItem returns the index of the new row. The label is one character counted up from '0', so
    // the names are digits only for n up to 10.
    for (int i = 0; i < n; i++) EXPECT_EQ(list.AddItem((u"item " + std::u16string(1, u'0' + i)).c_str(), nullptr), i);
    // Whatever building the list posted is thrown away, so the test starts with an empty record.
    Take(SM_SELECTION_CHANGED);
  }
  // Forces a complete redraw instead of a partial one. Tests that read pixels or a row's
  // horizontal positions call it first.
  static void Frame(CSTree& t) {
    t.m_fullRedraw = 1;
    t.Update(1000);
  }
};

// Links a new node in both directions, parent pointer and child list, since depth counting needs
// the one and row building the other. No tree is told: nodes must be in place before SetRoot, or
// RebuildRows must follow.
CTreeNode* Child(CTreeNode* parent, const char16_t* text, int expanded = 0) {
  auto* n = new CTreeNode(text);
  n->m_parent = parent;
  n->m_expanded = expanded;
  parent->m_children.push_back(n);
  return n;
}

// A is open with A1 and a closed A2, while B is closed above an already open B1. The root gets no
// row of its own, so its children have depth 1 and the four rows are A, A1, A2 and B.
TEST_F(TreeTest, RowsFollowExpandedNodesDepthFirst) {
  CTreeNode root(u"root");
  CTreeNode* a = Child(&root, u"A", 1);
  CTreeNode* a1 = Child(a, u"A1");
  CTreeNode* a2 = Child(a, u"A2", 0);
  CTreeNode* a2a = Child(a2, u"A2a");
  CTreeNode* b = Child(&root, u"B", 0);
  CTreeNode* b1 = Child(b, u"B1", 1);
  CTreeNode* b1a = Child(b1, u"B1a");
  // Pictures of texts that are about to be hidden are given back.
  ASSERT_EQ(b1->m_textImage.Create(4, 4), 1);
  ASSERT_EQ(b1a->m_textImage.Create(4, 4), 1);

  CSTree tree;
  ASSERT_EQ(tree.Create(&owner, nullptr, 5, RECT{0, 0, 200, 200}, 2), 1);
  owner.AddChild(&tree);
  // SetRoot builds the rows itself; no RebuildRows call is needed here.
  tree.SetRoot(&root);
  std::vector<CTreeNode*> nodes;
  std::vector<int> depths;
  for (int i = 0; i < tree.RowCount(); i++) {
    nodes.push_back(tree.Row(i).node);
    depths.push_back(tree.Row(i).depth);
  }
  EXPECT_EQ(nodes, (std::vector<CTreeNode*>{a, a1, a2, b}));
  EXPECT_EQ(depths, (std::vector<int>{1, 2, 2, 1}));
  EXPECT_FALSE(a1->m_textImage.IsEmpty()) << "shown rows have their text rendered";
  EXPECT_TRUE(a2a->m_textImage.IsEmpty());
  EXPECT_TRUE(b1->m_textImage.IsEmpty());
  EXPECT_TRUE(b1a->m_textImage.IsEmpty());
  EXPECT_TRUE(Take(SM_SELECTION_CHANGED).empty()) << "nothing was selected";

  // Toggling only flips the flag and tells the owner; the owner rebuilds.
  tree.ToggleRow(3);
  EXPECT_EQ(b->m_expanded, 1);
  EXPECT_EQ(tree.RowCount(), 4);
  const auto toggled = Take(SM_ROW_TOGGLED);
  ASSERT_EQ(toggled.size(), 1u);
  // The message carries the row number in wParam and the node's address in lParam.
  EXPECT_EQ(toggled[0].wParam, 3u);
  EXPECT_EQ(toggled[0].lParam, (int64_t)(intptr_t)b);
  EXPECT_EQ(toggled[0].sender, &tree);
  // B1 was already marked expanded while hidden, so opening B brings in B1 and B1a together and
  // four rows become six.
  tree.RebuildRows();
  ASSERT_EQ(tree.RowCount(), 6);
  EXPECT_EQ(tree.Row(4).node, b1);
  EXPECT_EQ(tree.Row(5).node, b1a);

  tree.SelectRow(5, 0, 0);
  Take(SM_SELECTION_CHANGED);
  EXPECT_EQ(tree.GetSelectedNode(), b1a);
  // Closing B leaves rows 0 to 3, so the selected row 5 no longer exists after the rebuild.
  b->m_expanded = 0;
  tree.RebuildRows();
  EXPECT_EQ(tree.GetSelectedNode(), nullptr) << "a selection beyond the rows is cleared";
  const auto cleared = Take(SM_SELECTION_CHANGED);
  ASSERT_EQ(cleared.size(), 1u);
  // wParam is unsigned, so "no selection" has to be cast back before it compares equal to -1.
  EXPECT_EQ((int64_t)cleared[0].wParam, -1);
  // The tree is a local, while the owner holding it as a child lives on in the fixture, so it is
  // destroyed before its scope ends.
  tree.Destroy(0);
}

TEST_F(TreeTest, KeysMoveTheSelectionAndWrapAround) {
  CFlatSimpleList list;
  MakeList(list, 10, 120);  // a page of 6 rows
  // Arrows wrap around, paging stops at the ends. A page moves by 6: row 2 goes to 8, row 8 would
  // reach 14 and stops at 9, and from no selection -1 + 6 gives 5. Up and Down without a selection
  // start at the last and first row.
  struct Case {
    int32_t from;
    uint32_t key;
    int32_t to;  // -2: no message
  } cases[] = {
      {0, platform::VK_UP, 9},     {-1, platform::VK_UP, 9},    {5, platform::VK_UP, 4},
      {9, platform::VK_DOWN, 0},   {-1, platform::VK_DOWN, 0},  {3, platform::VK_DOWN, 4},
      {0, platform::VK_HOME, -2},  {7, platform::VK_HOME, 0},   {2, platform::VK_END, 9},
      {9, platform::VK_END, -2},   {2, platform::VK_NEXT, 8},   {8, platform::VK_NEXT, 9},
      {-1, platform::VK_NEXT, 5},  {3, platform::VK_PRIOR, 0},  {9, platform::VK_PRIOR, 3},
      {4, 'A', -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " key " << c.key);
    list.SelectRow(c.from, 0, 0);
    // Selecting the start row may post a message of its own, which must not be counted as the
    // key's.
    Take(SM_SELECTION_CHANGED);
    list.OnKeyDown(c.key, 1, 0);
    const auto got = Take(SM_SELECTION_CHANGED);
    if (c.to == -2) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(list.m_selectedRow.load(), c.from);
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ((int64_t)got[0].wParam, c.to);
      EXPECT_EQ(got[0].lParam, (int64_t)(intptr_t)list.Row(c.to).node);
      EXPECT_EQ(list.m_selectedRow.load(), c.to);
    }
  }
  // Without the selection band, Home on row 0 selects it again.
  list.m_selectionBand = 0;
  list.SelectRow(0, 0, 0);
  Take(SM_SELECTION_CHANGED);
  list.OnKeyDown(platform::VK_HOME, 1, 0);
  EXPECT_EQ(Take(SM_SELECTION_CHANGED).size(), 1u);

  // Backspace leaves the selection to the owner and posts its own message, with no sender, unlike
  // a row toggle, which names the tree.
  list.OnKeyDown(platform::VK_BACK, 1, 0);
  const auto back = Take(SM_TREE_BACK);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].sender, nullptr);

  // An empty list ignores every key.
  list.RemoveAllItems();
  for (uint32_t k : {platform::VK_UP, platform::VK_DOWN, platform::VK_HOME, platform::VK_BACK}) list.OnKeyDown(k, 1, 0);
  // The host is pumped directly instead of through Take, because no message of any id may arrive,
  // Backspace's included.
  host.PumpSpriteMessages();
  EXPECT_TRUE(owner.got.empty());
  list.Destroy(0);
}

// Both the keypad keys and the main keyboard's plus and minus are covered. A key that would not
// change the node's state posts nothing.
TEST_F(TreeTest, PlusAndMinusExpandAndCollapseOnlyWhatTheyCan) {
  CTreeNode root(u"root");
  CTreeNode* a = Child(&root, u"A", 0);
  Child(a, u"A1");
  Child(&root, u"leaf");
  CSTree tree;
  ASSERT_EQ(tree.Create(&owner, nullptr, 5, RECT{0, 0, 200, 200}, 2), 1);
  owner.AddChild(&tree);
  tree.SetRoot(&root);
  tree.SelectRow(0, 0, 0);
  tree.OnKeyDown(platform::VK_SUBTRACT, 1, 0);  // already collapsed
  EXPECT_EQ(Take(SM_ROW_TOGGLED).size(), 0u);
  tree.OnKeyDown(platform::VK_OEM_PLUS, 1, 0);
  EXPECT_EQ(Take(SM_ROW_TOGGLED).size(), 1u);
  EXPECT_EQ(a->m_expanded, 1);
  tree.OnKeyDown(platform::VK_ADD, 1, 0);  // already expanded
  EXPECT_EQ(Take(SM_ROW_TOGGLED).size(), 0u);
  tree.OnKeyDown(platform::VK_OEM_MINUS, 1, 0);
  EXPECT_EQ(a->m_expanded, 0);
  EXPECT_EQ(Take(SM_ROW_TOGGLED).size(), 1u);
  // The rows were never rebuilt after the toggles, so row 1 is still the leaf and not A1.
  tree.SelectRow(1, 0, 0);
  tree.OnKeyDown(platform::VK_ADD, 1, 0);  // a leaf
  EXPECT_EQ(Take(SM_ROW_TOGGLED).size(), 0u);
  tree.Destroy(0);
}

TEST_F(TreeTest, AReleaseWithinFourPixelsIsAClickFiveIsADrag) {
  CFlatSimpleList list;
  MakeList(list, 10, 120);
  Frame(list);
  const TreeRow r = list.Row(2);
  // Two pixels into the text, so the press lands on the row's label.
  const int32_t x = r.textLeft + 2;
  // Each axis is measured on its own: (4, 4) is still a click although the straight distance is
  // about 5.7 pixels, while 5 on one axis alone is a drag.
  struct Case {
    int dx, dy;
    bool click;
  } cases[] = {{4, 4, true}, {-4, 0, true}, {5, 0, false}, {0, 5, false}, {0, -5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    list.SelectRow(-1, 0, 0);
    // A vertical drag scrolls the content, so the offset is put back, or y = 50 could fall on
    // another row in the next case.
    list.m_scrollOffset = 0;
    Take(SM_SELECTION_CHANGED);
    list.OnMouseMove(POINT{x, 50}, 0);
    // Rows are 20 pixels high, so y = 50 lies in row 2, which spans 40 to 59.
    EXPECT_EQ(list.m_hoveredRow.load(), 2);
    list.OnLButtonDown(POINT{x, 50}, platform::MK_LBUTTON);
    list.OnMouseMove(POINT{x + c.dx, 50 + c.dy}, platform::MK_LBUTTON);
    list.OnLButtonUp(POINT{x + c.dx, 50 + c.dy}, 0);
    const auto got = Take(SM_SELECTION_CHANGED);
    EXPECT_EQ(got.size(), c.click ? 1u : 0u);
    EXPECT_EQ(list.m_selectedRow.load(), c.click ? 2 : -1);
  }
  // The press asked the owner first: the row and the point within it.
  ASSERT_FALSE(owner.queries.empty());
  EXPECT_EQ(owner.queries[0].code, QUERY_ROW_PRESS);
  EXPECT_EQ(owner.queries[0].wParam, 2);
  // The high part holds the distance from the row's top, 50 - 40 = 10, and the low 16 bits hold x.
  EXPECT_EQ(owner.queries[0].lParam, (int64_t)(50 - 40) * 65536 + x);
  // An owner that takes the press leaves the tree out of it.
  owner.takesPress = 1;
  list.OnLButtonDown(POINT{x, 50}, platform::MK_LBUTTON);
  list.OnLButtonUp(POINT{x, 50}, 0);
  EXPECT_TRUE(Take(SM_SELECTION_CHANGED).empty());
  // Dragging the content scrolls it with the mouse.
  owner.takesPress = 0;
  list.m_scrollOffset = 0;
  list.OnLButtonDown(POINT{x, 100}, platform::MK_LBUTTON);
  list.OnMouseMove(POINT{x, 70}, platform::MK_LBUTTON);
  // Moving the mouse up by 30 raises the offset by 30, well below the limit of 200 - 120 = 80.
  EXPECT_EQ(list.m_scrollOffset.load(), 30);
  list.OnLButtonUp(POINT{x, 70}, 0);
  list.Destroy(0);
}

TEST_F(TreeTest, ExpanderClicksToggleWithoutSelecting) {
  CTreeNode root(u"root");
  CTreeNode* a = Child(&root, u"A", 0);
  Child(a, u"A1");
  CTreeNode* leaf = Child(&root, u"leaf");
  CSTree tree;
  ASSERT_EQ(tree.Create(&owner, nullptr, 5, RECT{0, 0, 200, 200}, 2), 1);
  owner.AddChild(&tree);
  tree.SetRoot(&root);
  Frame(tree);
  // Depth 1: the row starts at 12; the 16-pixel expander cell and a pixel of space follow.
  const TreeRow ra = tree.Row(0), rl = tree.Row(1);
  EXPECT_EQ(ra.rowStart, 12);
  EXPECT_EQ(ra.expanderEnd, 12 + 16 + 1);
  // A leaf's expander zone is no part of its row.
  EXPECT_EQ(rl.node, leaf);
  EXPECT_EQ(rl.rowStart, 12 + 16);
  // y = 30 is the leaf's row, but x = 20 lies before its start at 28, so no row is hit. x = 30 is
  // past it.
  EXPECT_EQ(tree.RowFromPoint(POINT{20, 30}), -1);
  EXPECT_EQ(tree.RowFromPoint(POINT{30, 30}), 1);

  // The point is inside row 0's expander cell, which runs from 12 to 28. The move comes first, so
  // the expander is already hovered when the press arrives.
  tree.OnMouseMove(POINT{20, 10}, 0);
  EXPECT_EQ(tree.m_hoveredExpander.load(), 0);
  tree.OnLButtonDown(POINT{20, 10}, platform::MK_LBUTTON);
  tree.OnLButtonUp(POINT{20, 10}, 0);
  EXPECT_EQ(a->m_expanded, 1);
  EXPECT_EQ(Take(SM_ROW_TOGGLED).size(), 1u);
  EXPECT_TRUE(Take(SM_SELECTION_CHANGED).empty());
  EXPECT_EQ(tree.RowCount(), 2) << "rows change only when the owner rebuilds them";

  // A double click on a row tells the owner.
  tree.OnLButtonDblClk(POINT{60, 30}, 0);
  const auto dbl = Take(SM_ROW_DBLCLK);
  ASSERT_EQ(dbl.size(), 1u);
  EXPECT_EQ(dbl[0].wParam, 1u);
  EXPECT_EQ(dbl[0].lParam, (int64_t)(intptr_t)leaf);
  // Two rows end at y = 40, so a double click at 150 hits none and is not reported.
  tree.OnLButtonDblClk(POINT{60, 150}, 0);
  EXPECT_TRUE(Take(SM_ROW_DBLCLK).empty());
  tree.Destroy(0);
}

TEST_F(TreeTest, ScrollingStopsAtTheLastRowAndTheBarFollows) {
  CFlatSimpleList list;
  MakeList(list, 10, 120);
  EXPECT_TRUE(list.m_scrollBar.m_visible.load());
  // Ten rows of 20 give a content height of 200 in a view of 120, which leaves 80 as the largest
  // offset.
  EXPECT_EQ(list.m_scrollBar.m_maximum.load(), 200);
  EXPECT_EQ(list.m_scrollBar.m_page.load(), 120);
  EXPECT_EQ(list.m_scrollBar.Bounds(), (RECT{200 - 17, 0, 200, 120}));
  Frame(list);
  // A delta far larger than the content shows the clamp: the offset stops at 80, and the bar is
  // moved along with it.
  list.OnMouseWheel(POINT{10, 10}, -1000);
  EXPECT_EQ(list.m_scrollOffset.load(), 80);
  EXPECT_EQ(list.m_scrollBar.m_position.load(), 80);
  list.OnMouseWheel(POINT{10, 10}, 120);
  EXPECT_EQ(list.m_scrollOffset.load(), 0);

  // A row whose top lies between 0 and the view less half a row needs no scrolling.
  list.EnsureRowVisible(5);  // 100 <= 120 - 10
  EXPECT_EQ(list.m_scrollOffset.load(), 0);
  list.EnsureRowVisible(6);  // 120: its top goes to the middle, as far as the content allows
  // The row's top at 120 less half the view, 60, gives 60. For row 9 the same sum is 180 - 60 =
  // 120, which is cut to 80.
  EXPECT_EQ(list.m_scrollOffset.load(), 60);
  list.EnsureRowVisible(9);
  EXPECT_EQ(list.m_scrollOffset.load(), 80);

  // The bar's messages: a quarter row per line, its position on a drag.
  auto bar = [&](int32_t id) {
    // The message is handed to OnNotify directly, so its effect can be checked without pumping the
    // host.
    SpriteMessage m{&list.m_scrollBar, &list, id, 0, 0, 0};
    list.OnNotify(m);
  };
  bar(SM_SCROLL_LINE_UP);
  // A line is 20 / 4 = 5 pixels: 80 goes to 75, and two steps down would reach 85 but stop at 80.
  EXPECT_EQ(list.m_scrollOffset.load(), 75);
  bar(SM_SCROLL_LINE_DOWN);
  bar(SM_SCROLL_LINE_DOWN);
  EXPECT_EQ(list.m_scrollOffset.load(), 80);
  // The message holds no position. The list reads it from the bar, so it must be set before the
  // message is delivered.
  list.m_scrollBar.m_position = 33;
  bar(SM_SCROLLED);
  EXPECT_EQ(list.m_scrollOffset.load(), 33);

  // A tree 32 pixels high or less never shows its bar.
  list.SetBounds(0, 0, 200, 32);
  EXPECT_FALSE(list.m_scrollBar.m_visible.load());
  list.SetBounds(0, 0, 200, 300);
  EXPECT_FALSE(list.m_scrollBar.m_visible.load()) << "everything fits";
  // A view of 300 holds all 200 pixels, so the earlier offset of 33 falls back to 0.
  EXPECT_EQ(list.m_scrollOffset.load(), 0);
  list.Destroy(0);
}

TEST_F(TreeTest, FlatListItemsAreUnindentedAndRemovingThemPostsNothing) {
  CFlatSimpleList list;
  MakeList(list, 3, 120);
  // Items of a flat list have depth 0, whereas the first level of a tree has depth 1.
  EXPECT_EQ(list.Row(2).depth, 0);
  EXPECT_EQ(list.Row(1).node->Text(), std::u16string(u"item 1"));
  // A row is selected first, so the removal has a selection to clear and its silence means
  // something.
  list.SelectRow(1, 0, 0);
  Take(SM_SELECTION_CHANGED);
  list.RemoveAllItems();
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.m_selectedRow.load(), -1);
  host.PumpSpriteMessages();
  EXPECT_TRUE(owner.got.empty());
  EXPECT_EQ(list.AddItem(u"again", nullptr), 0);
  EXPECT_EQ(list.RowCount(), 1);
  list.Destroy(0);
}

TEST_F(TreeTest, TheBandJumpsWithoutAnimationsAndGlidesWithTrailsWithThem) {
  CFlatSimpleList list;
  // At 200 pixels high all ten rows fit, so nothing scrolls and a row's top is also its y on the
  // canvas.
  MakeList(list, 10, 200);
  const uint32_t accent = GetSkinRenderer().ThemeColor(kThemeAccentColor);
  auto bandAlphaAt = [&](int y) { return list.m_canvas.Pixel(100, y)[3]; };
  list.SelectRow(3, 0, 1);  // from none
  list.SelectRow(0, 0, 0);
  list.SelectRow(3, 0, 1);
  Frame(list);
  EXPECT_EQ(list.m_bandY.load(), 60);
  // The top byte is masked off to compare the colour alone; the alpha is checked separately.
  EXPECT_EQ(PixelWord(list.m_canvas, 100, 61) & 0xFFFFFF, accent & 0xFFFFFF);
  EXPECT_EQ(bandAlphaAt(61), 255);
  EXPECT_EQ(bandAlphaAt(50), 0) << "no trails";
  // The flat list's one-pixel border.
  EXPECT_EQ(PixelWord(list.m_canvas, 0, 100), MakeColorWord(255, 255, 255, 64));
  EXPECT_EQ(PixelWord(list.m_canvas, 199, 199), MakeColorWord(255, 255, 255, 64));

  g_animationsOn = 1;
  list.SelectRow(6, 0, 1);  // from 60 to 120
  std::vector<int32_t> band;
  for (int i = 0; i < 4; i++) {
    list.Update(1000);
    band.push_back(list.m_bandY.load());
  }
  // Each update covers half of what is left, rounded down: 60 + 30, 90 + 15, 105 + 7, 112 + 4.
  EXPECT_EQ(band, (std::vector<int32_t>{90, 105, 112, 116}));
  // With the band at 90 of 60 -> 120 the frame draws trails: e = 256 - 30 * 256 / 60 = 128,
  // 42 pixels either side of the target, 30 rows high at half strength, over the band
  // (now at 105).
  list.m_bandY = 90;
  // The trails are worked out from the position before the step, 90, while the band itself is
  // drawn after it, at 105.
  list.Update(1000);
  EXPECT_EQ(list.m_bandY.load(), 105);
  EXPECT_EQ(bandAlphaAt(120 - 42), 128);
  // The upper trail covers y 78 to 107 and so overlaps the band, which starts at 105. The value
  // 128 here shows that the trail replaces the band's pixels instead of blending with them.
  EXPECT_EQ(bandAlphaAt(120 - 42 + 29), 128);
  EXPECT_EQ(bandAlphaAt(110), 255);
  EXPECT_EQ(bandAlphaAt(120 + 42 + 29), 128);
  EXPECT_EQ(bandAlphaAt(120 + 42 + 30), 0);
  list.Destroy(0);
}

TEST_F(TreeTest, NodesCompareClearAndCountTheirDepth) {
  CTreeNode a(u"apple"), b(u"Banana"), none;
  // Case is ignored: by plain character codes 'B' would come before 'a'. A node without text sorts
  // before one with text.
  EXPECT_EQ(CTreeNode::CompareText(&a, &b), -1);
  EXPECT_EQ(CTreeNode::CompareText(&b, &a), 1);
  EXPECT_EQ(CTreeNode::CompareText(&none, &a), -1);
  EXPECT_EQ(CTreeNode::CompareText(&a, &none), 1);
  // The keys compare as unsigned numbers. Read as signed, 0x80000000 would be negative and sort
  // before 1.
  a.m_sortKey = 0x80000000u;
  b.m_sortKey = 1;
  EXPECT_EQ(CTreeNode::CompareSortKey(&a, &b), 1);
  EXPECT_EQ(CTreeNode::CompareSortKey(&b, &b), 0);

  CTreeNode root(u"root");
  CTreeNode* c = Child(Child(&root, u"x", 1), u"y", 1);
  // Depth is the number of parents above the node: y, then x, then the root, makes 2.
  EXPECT_EQ(c->GetDepth(), 2);
  Child(c, u"z");
  root.m_expanded = 1;
  // Clear takes away the children, the text and the expanded flag, yet the node stays usable:
  // children are added to it again below.
  root.Clear();
  EXPECT_TRUE(root.m_children.empty());
  EXPECT_EQ(root.Text(), nullptr);
  EXPECT_EQ(root.m_expanded, 0);
  Child(Child(&root, u"x"), u"y");
  root.ReleaseSubtree();
  EXPECT_TRUE(root.m_children.empty());
}

}  // namespace

// --- in a render window ----------------------------------------------------------------------

namespace {

class TreeInWindow : public dialogtest::DialogFixture {};

TEST_F(TreeInWindow, ACutOffRowShowsItsWholeTextInAnOpaqueTip) {
  CFlatSimpleList list;
  ASSERT_EQ(list.Create(nullptr, window.get(), 5, RECT{100, 100, 180, 200}, 50), 1);
  // With no parent sprite, the list is added to the window as a root and the snapshot is taken
  // before the first frame.
  window->AppendRootSprite(&list);
  window->SnapshotRootSprites();
  list.SetBounds(100, 100, 80, 100);
  const std::u16string longText = u"A row text far too long for the list";
  list.AddItem(u"short", nullptr);
  list.AddItem(longText.c_str(), nullptr);
  window->RenderFrame(1000);
  // The first pass hovers the row and draws its underline, which finds the text cut off.
  for (const char16_t* expected : {u"", longText.c_str()}) {
    SendMouse(platform::WindowEventKind::MouseMove, POINT{130, 125});
    // The list starts at y = 100, so 125 is 25 inside it and falls in row 1.
    EXPECT_EQ(list.m_hoveredRow.load(), 1);
    window->RenderFrame(1000);
    if (!*expected) continue;
    EXPECT_EQ(list.Row(1).textFits, 0);
    ASSERT_TRUE(window->m_tooltip->m_visible.load());
    EXPECT_EQ(std::u16string(window->m_tooltip->m_text), longText);
    EXPECT_EQ(window->m_tooltip->m_opaque.load(), 1);
    const TreeRow r = list.Row(1);
    // A text tip is 8 pixels larger than its text, 4 on each side. Starting 4 pixels up and left
    // therefore lays the tip's text over the row's own.
    EXPECT_EQ(window->m_tooltip->Bounds().left, 100 + r.textLeft - 4);
    EXPECT_EQ(window->m_tooltip->Bounds().top, 100 + r.textTop - 4);
  }
  // A row that fits hides it, and so does any press.
  SendMouse(platform::WindowEventKind::MouseMove, POINT{130, 105});
  EXPECT_FALSE(window->m_tooltip->m_visible.load());
  SendMouse(platform::WindowEventKind::MouseMove, POINT{130, 125});
  // No frame is drawn in between: the row keeps its finding that the text does not fit, so the tip
  // returns on the move alone.
  EXPECT_TRUE(window->m_tooltip->m_visible.load());
  SendMouse(platform::WindowEventKind::ButtonDown, POINT{130, 125}, platform::MK_LBUTTON);
  EXPECT_FALSE(window->m_tooltip->m_visible.load());
  SendMouse(platform::WindowEventKind::ButtonUp, POINT{130, 125});
  // Hiding the tip does not use up the press, and the release still selects the row.
  EXPECT_EQ(list.m_selectedRow.load(), 1);
}

}  // namespace
