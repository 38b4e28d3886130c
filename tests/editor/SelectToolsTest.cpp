// The selection tools and the move tool on a headless editor page, driven through the edit
// view's mouse and key entry points as the window delivers them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "EditorTestSupport.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWLayer.h"
#include "editor/MoveTool.h"
#include "editor/PaintTool.h"
#include "editor/SelectTools.h"
#include "editor/ToolPage.h"
#include "platform/KeyCodes.h"
#include "ui/host/RenderWindow.h"

namespace {

// The whole-document pass of the ellipse mask, written straight from its definition.
int ReferenceEllipse(const RECT& e, int32_t x, int32_t y) {
  // The sides are doubles so that the divisions below are not integer ones. The box must have a
  // width and height above zero.
  const double w = e.right - e.left, h = e.bottom - e.top;
  // u and v map the box onto -1 to 1. One pixel is 2 / w wide on that scale, so a and b are half a
  // pixel.
  const double u = (x - e.left) * 2 / w - 1, v = (y - e.top) * 2 / h - 1, a = 1 / w, b = 1 / h;
  int count = 0;
  // Nine samples per pixel, at minus half, zero and plus half a pixel on both axes. Points exactly
  // on the circle count as inside.
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const double su = u + i * a, sv = v + j * b;
      count += std::sqrt(su * su + sv * sv) <= 1.0;
    }
  // Integer division truncates: 1 hit gives 28, 4 give 113, 8 give 226, and only 9 reach 255.
  return count * 255 / 9;
}

TEST(EllipseMask, ComputedInItsBoxEqualsTheWholeDocumentPassAndStepsByNinths) {
  // The first box lies inside the 100 x 60 mask, the second spills over the left, top and bottom,
  // the third over the right and bottom. The 1 x 1 box still touches four pixels: at (3, 3) and
  // (4, 4) alike three of nine samples hit, giving 85.
  const RECT boxes[] = {{10, 8, 70, 40}, {-15, -5, 30, 90}, {50, 20, 130, 61}, {3, 3, 4, 4}};
  for (const RECT& box : boxes) {
    SCOPED_TRACE(testing::Message() << box.left << "," << box.top << "," << box.right << "," << box.bottom);
    ImageMask8 mask;
    ASSERT_TRUE(FillEllipseMask(box, 100, 60, &mask));
    ASSERT_EQ(mask.width, 100);
    // Mismatches are counted so that a bad formula fails once per box, not once for each of 6000
    // pixels.
    int wrong = 0;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 100; ++x) wrong += mask.Row(y)[x] != ReferenceEllipse(box, x, y);
    EXPECT_EQ(wrong, 0);
    mask.Free();
  }
  ImageMask8 big;
  ASSERT_TRUE(FillEllipseMask(RECT{0, 0, 199, 149}, 200, 150, &big));
  // A mask this large holds pixels with each possible sample count from 0 to 9, so the set must be
  // exactly the ten truncated ninths.
  std::set<int> values(big.data, big.data + big.byteSize);
  EXPECT_EQ(values, (std::set<int>{0, 28, 56, 85, 113, 141, 170, 198, 226, 255}));
  big.Free();
  ImageMask8 flat;
  // A box with no width is refused with a false return, where the mapping would divide by zero.
  EXPECT_FALSE(FillEllipseMask(RECT{5, 5, 5, 40}, 100, 60, &flat));
  flat.Free();
}

TEST(CopyMaskShifted, MovesAndDropsWhatFallsOutside) {
  ImageMask8 src, dst;
  ASSERT_TRUE(src.Create(4, 3));
  // Values 1 to 12 are distinct and non-zero, so a result shows which source pixel it came from
  // and 0 can only mean a vacated cell.
  for (int i = 0; i < 12; ++i) src.data[i] = (uint8_t)(i + 1);
  ASSERT_TRUE(dst.Create(4, 3));
  // The target starts dirty, so a cell that the copy forgot to clear would show up as 99.
  std::memset(dst.data, 99, 12);
  // Target (x, y) takes source (x - 2, y + 1): target (2, 0) gets source (0, 1), which is 5. The
  // last row would need source row 3, which does not exist, so it becomes 0.
  CopyMaskShifted(&src, &dst, POINT{2, -1});
  const uint8_t want[12] = {0, 0, 5, 6, 0, 0, 9, 10, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(dst.data, dst.data + 12), std::vector<uint8_t>(want, want + 12));
  // The shift exceeds the width of 4, so nothing overlaps and the values left by the first copy
  // must all be cleared.
  CopyMaskShifted(&src, &dst, POINT{-7, 0});
  EXPECT_EQ(std::count(dst.data, dst.data + 12, 0), 12);
  src.Free();
  dst.Free();
}

// Fixture that looks up the tools once and turns image coordinates into view events. PageOn must
// run before the helpers that use the view or the document, because they dereference page.
class SelectToolsTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // A skip in the base SetUp does not return from this function, so it has to be checked before
    // going on.
    if (IsSkipped()) return;
    Open();
    ASSERT_TRUE(CreateEditTools());
    // dynamic_cast yields null for a missing tool and also for one registered under the wrong
    // class, so the one assert below catches both.
    polygon = dynamic_cast<CPolygonSelTool*>(FindEditTool(kToolPolygonSel));
    lasso = dynamic_cast<CFreeSelTool*>(FindEditTool(kToolFreeSel));
    rect = dynamic_cast<CRectSelTool*>(FindEditTool(kToolRectSel));
    ellipse = dynamic_cast<CRoundSelTool*>(FindEditTool(kToolRoundSel));
    move = dynamic_cast<CMoveTool*>(FindEditTool(kToolMove));
    ASSERT_TRUE(polygon && lasso && rect && ellipse && move);
    ASSERT_TRUE(dynamic_cast<CColorRangeTool*>(FindEditTool(kToolColorRange)));
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after SetUp skipped or failed, so headless and page may still
    // be null. Letting the keys go covers tests that stopped while one was held.
    if (headless) {
      headless->SetKeyDown(platform::VK_SHIFT, 0);
      headless->SetKeyDown(platform::VK_CONTROL, 0);
    }
    // The tool is left while the page still exists, since leaving can work on the document, as the
    // move tool's merge does.
    if (page) page->m_toolPage.SelectTool(nullptr);
    ReleaseToolOptionBars();
    EditorTest::TearDown();
  }
  // A page on a w x h background, optionally with a floating layer on top at (x, y).
  CSEditPage* PageOn(int32_t w, int32_t h, ImageBGRA16* floating = nullptr, POINT at = {0, 0}) {
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(w, h));
    if (floating) {
      EXPECT_TRUE(doc.AddLayer(floating, u"Top", -1));
      doc.layers.back()->x = at.x;
      doc.layers.back()->y = at.y;
      // The caller's image is freed here, so a test that needs its pixels later must read them
      // before calling PageOn.
      floating->Free();
    }
    page = OpenDocument(doc);
    return page;
  }
  CSEditView& View() { return page->m_view; }
  CQWDoc& Doc() { return page->m_doc; }
  // The view point (not the area point) that maps to image point |p|.
  POINT At(POINT p) {
    CSEditView& v = View();
    const RECT pic = v.PictureRect();
    // Image distance from the visible corner, scaled by the zoom, rounded by adding 0.5, then
    // offset by the picture area's place in the view. At zoom 0.5 an image distance of 5 gives 2.5
    // and so 3 view pixels.
    return POINT{(int32_t)((p.x - v.m_visible.left) * v.m_zoom + 0.5) + pic.left,
                 (int32_t)((p.y - v.m_visible.top) * v.m_zoom + 0.5) + pic.top};
  }
  void Key(uint32_t vk, int down) {
    // The key state changes before the message goes out, so a handler that asks for the state sees
    // the same thing as the message says.
    headless->SetKeyDown(vk, down);
    if (down) View().OnKeyDown(vk, 1, 0);
    else View().OnKeyUp(vk, 0);
  }
  void Press(POINT image, int left = 1) {
    // The pointer arrives with no button down first, as a real mouse would. Passing left as 0
    // selects the right button in this and the next two helpers.
    View().OnMouseMove(At(image), 0);
    if (left) View().OnLButtonDown(At(image), 1);
    else View().OnRButtonDown(At(image), 2);
  }
  // The flags name the held button: 1 for left, 2 for right.
  void DragTo(POINT image, int left = 1) { View().OnMouseMove(At(image), left ? 1 : 2); }
  void Release(POINT image, int left = 1) {
    if (left) View().OnLButtonUp(At(image), 0);
    else View().OnRButtonUp(At(image), 0);
  }
  void Drag(POINT from, POINT to) {
    Press(from);
    // The halfway stop makes the tool handle more than one move per drag: (50, 50) to (90, 70)
    // passes through (70, 60).
    DragTo(POINT{(from.x + to.x) / 2, (from.y + to.y) / 2});
    DragTo(to);
    Release(to);
  }
  // Selects the rectangle [l, r] x [t, b] (all 255) directly.
  void SelectBox(int32_t l, int32_t t, int32_t r, int32_t b, uint8_t value = 255) {
    // Writes the mask without going through the view, so tools are not told of it. Both ends are
    // inclusive and nothing is clipped, so the box must lie within the document.
    ImageMask8& sel = Doc().selection;
    ASSERT_TRUE(sel.Create(Doc().width, Doc().height));
    std::memset(sel.data, 0, sel.byteSize);
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) sel.Row(y)[x] = value;
  }
  // An empty selection has no rows to read, so it is reported as 0 everywhere.
  uint8_t Sel(int32_t x, int32_t y) { return Doc().selection.IsEmpty() ? 0 : Doc().selection.Row(y)[x]; }
  bool Captured() {
    // A view whose host is not a CRenderWindow counts as not captured, so a test expecting a
    // capture fails instead of crashing.
    auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(&View()));
    if (!window) return false;
    const auto list = window->CaptureList();
    return std::find(list.begin(), list.end(), &View()) != list.end();
  }
  bool HasLastarea() {
    for (const auto& m : Doc().namedMasks)
      if (std::u16string(m->name) == LookupString(u"Lastarea")) return true;
    return false;
  }
  int Select(CTool* tool) { return page->m_toolPage.SelectTool(tool); }
  PanelItem* Button(CSelectTool* tool, int32_t id) { return tool->m_bar.FindItem(id); }

  // Set by PageOn and null until then. The tool pointers below come from FindEditTool and are not
  // deleted by the fixture.
  CSEditPage* page = nullptr;
  CPolygonSelTool* polygon = nullptr;
  CFreeSelTool* lasso = nullptr;
  CRectSelTool* rect = nullptr;
  CRoundSelTool* ellipse = nullptr;
  CMoveTool* move = nullptr;
};

TEST_F(SelectToolsTest, ACleanClickDropsTheSelectionAsLastareaAndSelectsNothing) {
  PageOn(200, 150);
  for (CSelectTool* tool : std::initializer_list<CSelectTool*>{rect, ellipse, lasso}) {
    SCOPED_TRACE(tool->m_id);
    // Cleared on each pass, or the mask kept by the previous tool would satisfy the Lastarea check
    // for this one.
    Doc().namedMasks.clear();
    SelectBox(20, 20, 60, 60);
    ASSERT_TRUE(Select(tool));
    EXPECT_EQ(tool->GetToolKind(), kToolKindSelection);
    Press(POINT{100, 80});
    EXPECT_TRUE(Captured());
    Release(POINT{100, 80});
    EXPECT_TRUE(Doc().selection.IsEmpty());
    EXPECT_TRUE(HasLastarea());
    EXPECT_FALSE(Captured());
    EXPECT_FALSE(tool->m_drawing || tool->m_capturing);
    EXPECT_TRUE(tool->m_points.empty());
  }
}

TEST_F(SelectToolsTest, ShiftAddsWithASelectionAndSquaresWithout) {
  PageOn(200, 150);
  // With a selection: Shift means add, and the dragged rectangle keeps its shape.
  SelectBox(0, 0, 9, 9);
  ASSERT_TRUE(Select(rect));
  Key(platform::VK_SHIFT, 1);
  EXPECT_EQ(rect->m_combineMode, kCombineAdd);
  Drag(POINT{50, 50}, POINT{90, 70});
  Key(platform::VK_SHIFT, 0);
  EXPECT_EQ(Sel(5, 5), 255) << "the old selection stays";
  // The drag is 40 x 20. Squared it would end at x 70, so a selected pixel at x 85 proves the
  // shape was left alone.
  EXPECT_EQ(Sel(85, 65), 255) << "not squared to 20 x 20";
  EXPECT_EQ(Sel(100, 100), 0);
  // Lastarea keeps a selection that is dropped; adding drops nothing.
  EXPECT_FALSE(HasLastarea());
  EXPECT_EQ(rect->m_combineMode, kCombineReplace);

  // Without one: the smaller extent wins, a square and a circle.
  struct Case {
    CRectSelTool* tool;
  } cases[] = {{rect}, {ellipse}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool->m_id);
    // The selection has to go first, since its presence decides whether Shift constrains the
    // shape.
    View().SelectNone();
    ASSERT_TRUE(Select(c.tool));
    Key(platform::VK_SHIFT, 1);
    Press(POINT{50, 50});
    DragTo(POINT{90, 70});
    Release(POINT{90, 70});
    Key(platform::VK_SHIFT, 0);
    // Row and column 60 run through the middle of the shape, where a circle is widest. Any
    // non-zero value counts, as a circle's edge pixel may be partly covered. 50 plus the smaller
    // extent of 20 gives 70 both ways.
    int32_t right = 0, bottom = 0;
    for (int32_t x = 50; x < 200; ++x)
      if (Sel(x, 60)) right = x;
    for (int32_t y = 50; y < 150; ++y)
      if (Sel(60, y)) bottom = y;
    EXPECT_EQ(right, 70);
    EXPECT_EQ(bottom, 70);
  }
  EXPECT_EQ(ellipse->m_ellipse.right - ellipse->m_ellipse.left, ellipse->m_ellipse.bottom - ellipse->m_ellipse.top);
}

// A combine key pressed while a shape is being drawn must not alter that shape. It takes effect
// after the merge, and only if still held then.
TEST_F(SelectToolsTest, CtrlDuringAShapeWaitsForItsMerge) {
  PageOn(200, 150);
  struct Case {
    bool ctrlHeldAtRelease;
    int32_t modeAfter;
  } cases[] = {{true, kCombineSubtract}, {false, kCombineReplace}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctrlHeldAtRelease);
    SelectBox(0, 0, 9, 9);
    ASSERT_TRUE(Select(rect));
    Press(POINT{50, 50});
    DragTo(POINT{80, 80});
    Key(platform::VK_CONTROL, 1);
    EXPECT_EQ(rect->m_combineMode, kCombineReplace);
    // Pressed and let go within the same drag, the key must leave no trace in the later mode.
    if (!c.ctrlHeldAtRelease) Key(platform::VK_CONTROL, 0);
    Release(POINT{80, 80});
    // The shape itself was merged by replace.
    EXPECT_EQ(Sel(5, 5), 0);
    EXPECT_EQ(Sel(65, 65), 255);
    EXPECT_EQ(rect->m_combineMode, c.modeAfter);
    // Returns the mode to replace, which the next pass expects when it starts its own shape.
    Key(platform::VK_CONTROL, 0);
  }
}

TEST_F(SelectToolsTest, ButtonsFollowTheSelectionAndTheSubtractButtonChangesTheShapeUnderWay) {
  PageOn(200, 150);
  ASSERT_TRUE(Select(rect));
  ASSERT_TRUE(rect->m_hasCombineButtons);
  EXPECT_FALSE(Button(rect, kCombineAddButtonId)->enabled.load()) << "no selection";
  SelectBox(0, 0, 199, 149);
  // SelectBox bypasses the view, so the buttons have to be refreshed by hand here.
  rect->UpdateCombineButtons();
  EXPECT_TRUE(Button(rect, kCombineSubtractButtonId)->enabled.load());
  // Sends the notification that a click on the option bar produces, by way of the view, so the
  // routing to the current tool is tested too.
  auto click = [&](int32_t id) {
    SpriteMessage m{};
    m.sender = &rect->m_bar;
    m.id = SM_PANEL_ITEM_CLICKED;
    m.wParam = (uint64_t)id;
    View().OnNotify(m);
  };
  click(kCombineAddButtonId);
  EXPECT_EQ(rect->m_combineMode, kCombineAdd);
  EXPECT_TRUE(Button(rect, kCombineAddButtonId)->checked.load());
  Press(POINT{50, 50});
  DragTo(POINT{80, 80});
  // Unlike Ctrl in the test above, the button applies at once to the shape already being drawn.
  click(kCombineSubtractButtonId);
  Release(POINT{80, 80});
  EXPECT_EQ(Sel(65, 65), 0) << "subtracted";
  EXPECT_EQ(Sel(10, 10), 255);
  EXPECT_TRUE(Button(rect, kCombineSubtractButtonId)->checked.load());
  // Clicking the button that is already checked switches back to replace.
  click(kCombineSubtractButtonId);
  EXPECT_EQ(rect->m_combineMode, kCombineReplace);
  // Dropping the selection from the view disables both buttons.
  View().SelectNone();
  EXPECT_FALSE(Button(rect, kCombineSubtractButtonId)->enabled.load());
}

TEST_F(SelectToolsTest, AddOrSubtractWithoutASelectionMakesTheShapeTheSelection) {
  PageOn(200, 150);
  for (int32_t mode : {kCombineAdd, kCombineSubtract}) {
    SCOPED_TRACE(mode);
    View().SelectNone();
    ASSERT_TRUE(Select(rect));
    rect->SetCombineMode(mode);
    Drag(POINT{20, 20}, POINT{40, 30});
    // Subtracting from nothing would leave 0 by arithmetic. With no selection the shape is taken
    // as it is, in both modes.
    EXPECT_EQ(Sel(30, 25), 255);
    EXPECT_EQ(Sel(50, 25), 0);
  }
}

// The key pressed first wins while both are down. Releasing it hands the mode to the one still
// held, and releasing that one returns to replace.
TEST_F(SelectToolsTest, ShiftAndCtrlTogetherLeaveTheMode) {
  PageOn(200, 150);
  ASSERT_TRUE(Select(lasso));
  Key(platform::VK_SHIFT, 1);
  EXPECT_EQ(lasso->m_combineMode, kCombineAdd);
  Key(platform::VK_CONTROL, 1);
  EXPECT_EQ(lasso->m_combineMode, kCombineAdd);
  Key(platform::VK_SHIFT, 0);
  EXPECT_EQ(lasso->m_combineMode, kCombineSubtract);
  Key(platform::VK_CONTROL, 0);
  EXPECT_EQ(lasso->m_combineMode, kCombineReplace);
}

// A shape whose mask is given: the merge formulas on their own.
class FixedShapeTool : public CSelectTool {
 public:
  // Hands out a copy, so the same shape can be merged again in the next mode.
  int BuildShapeMask(ImageMask8* out) override { return out->CopyFrom(&shape); }
  ImageMask8 shape;
};

TEST_F(SelectToolsTest, AddAndSubtractFormulasOnEveryPairOfValues) {
  PageOn(3, 3);
  FixedShapeTool tool;
  // This tool is built by the test and not selected on a page, so it gets its view by hand to
  // reach the document's selection.
  tool.m_view = &View();
  const uint8_t v[3] = {0, 128, 255};
  ASSERT_TRUE(tool.shape.Create(3, 3));
  // Rows: the selection's value; columns: the shape's.
  const uint8_t add[3][3] = {{0, 128, 255}, {128, 191, 255}, {255, 255, 255}};
  // These fit s - s * m / 255: 128 with 128 gives 128 - 64 = 64, and 255 with 128 gives 127. The
  // product is truncated before it is subtracted.
  const uint8_t sub[3][3] = {{0, 0, 0}, {128, 64, 0}, {255, 127, 0}};
  for (int32_t mode : {kCombineAdd, kCombineSubtract}) {
    SCOPED_TRACE(mode);
    // Rebuilt for each mode, because the merge overwrites the selection.
    ASSERT_TRUE(Doc().selection.Create(3, 3));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        Doc().selection.Row(y)[x] = v[y];
        tool.shape.Row(y)[x] = v[x];
      }
    tool.m_combineMode = mode;
    tool.MergeIntoSelection();
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(Sel(x, y), (mode == kCombineAdd ? add : sub)[y][x]) << x << "," << y;
  }
  // An all-zero shape changes nothing.
  std::memset(tool.shape.data, 0, 9);
  // Replace is the telling mode: copying an empty shape would wipe the selection. The pixel
  // compared holds 64 from the subtract pass, so a wipe would be noticed.
  tool.m_combineMode = kCombineReplace;
  const uint8_t before = Sel(1, 1);
  tool.MergeIntoSelection();
  EXPECT_EQ(Sel(1, 1), before);
  tool.shape.Free();
}

TEST_F(SelectToolsTest, PolygonClosesNearItsFirstCornerAndSnapsWithShift) {
  PageOn(400, 300);
  ASSERT_TRUE(Select(polygon));
  Press(POINT{100, 100});
  Release(POINT{100, 100});
  EXPECT_TRUE(Captured()) << "the corners keep the mouse";
  // Shift in replace mode: 30 right and 9 down snaps level, 30 right and 10 down to 45 degrees.
  headless->SetKeyDown(platform::VK_SHIFT, 1);
  // The limit lies between slopes 9/30 and 10/30. Past it the y distance is made equal to the x
  // distance, so 30 right gives y 100 + 30 = 130.
  EXPECT_EQ(polygon->SnapPoint(POINT{130, 109}).y, 100);
  EXPECT_EQ(polygon->SnapPoint(POINT{130, 110}).y, 130);
  // The signs are kept: 30 left and 10 up becomes 30 left and 30 up.
  EXPECT_EQ(polygon->SnapPoint(POINT{70, 90}).y, 70);
  EXPECT_EQ(polygon->SnapPoint(POINT{103, 130}).x, 100) << "vertical";
  Press(POINT{130, 109});
  Release(POINT{130, 109});
  // Shift is let go so that the next corner lands where it is clicked.
  headless->SetKeyDown(platform::VK_SHIFT, 0);
  ASSERT_EQ(polygon->m_points.size(), 2u);
  EXPECT_EQ(polygon->m_points[1].y, 100);
  Press(POINT{160, 200});
  Release(POINT{160, 200});
  // Three view pixels away adds a corner; two closes the shape.
  const POINT first = At(POINT{100, 100});
  View().OnLButtonDown(POINT{first.x + 3, first.y}, 1);
  View().OnLButtonUp(POINT{first.x + 3, first.y}, 0);
  EXPECT_EQ(polygon->m_points.size(), 4u);
  EXPECT_TRUE(Doc().selection.IsEmpty());
  View().OnLButtonDown(POINT{first.x + 2, first.y - 2}, 1);
  View().OnLButtonUp(POINT{first.x + 2, first.y - 2}, 0);
  EXPECT_TRUE(polygon->m_points.empty());
  EXPECT_FALSE(Captured());
  // The side from (130, 100) to (160, 200) passes x 136 at y 120, and the one back to the first
  // corner passes x 112, so 125 lies between them.
  EXPECT_EQ(Sel(125, 120), 255);
  EXPECT_EQ(Sel(300, 120), 0);
}

TEST_F(SelectToolsTest, PolygonRightClicksRemoveCornersAndARightDragDrawsFreeHand) {
  PageOn(400, 300);
  ASSERT_TRUE(Select(polygon));
  for (POINT p : {POINT{50, 50}, POINT{150, 50}, POINT{150, 150}}) {
    Press(p);
    Release(p);
  }
  // Counts 2, 1, 0. Decrementing the unsigned 0 then wraps to a huge value, which fails left < 3
  // and ends the loop.
  for (size_t left = 2; left < 3; --left) {
    Press(POINT{200, 200}, 0);
    Release(POINT{200, 200}, 0);
    EXPECT_EQ(polygon->m_points.size(), left);
  }
  // Removing the last corner ends the shape, so the capture must go with it or the view would keep
  // the mouse.
  EXPECT_FALSE(Captured());
  EXPECT_FALSE(polygon->m_drawing || polygon->m_capturing);
  EXPECT_TRUE(Doc().selection.IsEmpty()) << "ended without a merge";

  // A right-button drag: free-hand points thinned to steps over a pixel, no wheel zoom meanwhile.
  Press(POINT{50, 50}, 0);
  EXPECT_TRUE(View().m_wheelBlock);
  // One hundred moves along a curve. Near its start y stands still and a move is a single pixel,
  // so such points are thinned out and fewer than 80 remain.
  for (int i = 1; i <= 100; ++i) DragTo(POINT{50 + i, 50 + (i * i) / 100}, 0);
  DragTo(POINT{50, 150}, 0);
  EXPECT_LT(polygon->m_points.size(), 80u);
  Release(POINT{50, 150}, 0);
  EXPECT_FALSE(View().m_wheelBlock);
  EXPECT_FALSE(Captured());
  // The curve reaches y 100 near x 121, and the closing side runs down x 50, so x 70 is inside.
  EXPECT_EQ(Sel(70, 100), 255);
}

TEST_F(SelectToolsTest, LosingTheCaptureMergesTheShapeOnce) {
  PageOn(200, 150);
  ASSERT_TRUE(Select(ellipse));
  Press(POINT{20, 20});
  DragTo(POINT{100, 80});
  ASSERT_TRUE(Captured());
  // The host takes the capture away with no button release, so the tool has to finish the shape
  // from the loss alone.
  WindowHostOf(&View())->ReleaseCapture(&View());
  EXPECT_FALSE(ellipse->m_drawing || ellipse->m_capturing);
  EXPECT_EQ(Sel(60, 50), 255);
  // The corner of the dragged box lies outside the ellipse, which shows that the ellipse and not
  // its box was merged.
  EXPECT_EQ(Sel(21, 21), 0);
  // A move and release after the loss change nothing more.
  ImageMask8 kept;
  // A full copy is compared, so that a second merge changing even one pixel is caught.
  ASSERT_TRUE(kept.CopyFrom(&Doc().selection));
  DragTo(POINT{150, 120});
  Release(POINT{150, 120});
  EXPECT_EQ(std::memcmp(kept.data, Doc().selection.data, kept.byteSize), 0);
  kept.Free();
}

TEST_F(SelectToolsTest, TheColourRangeToolRunsItsDialogAndNeverStaysCurrent) {
  PageOn(100, 80);
  auto* range = dynamic_cast<CColorRangeTool*>(FindEditTool(kToolColorRange));
  ASSERT_NE(range, nullptr);
  // Static, so the lambda can count without capturing anything. It is reset below because a static
  // outlives one run of the test.
  static int runs;
  runs = 0;
  // The comma expression counts the call and returns 1. Even with that result the tool must
  // decline to become current.
  range->m_runDialog = [] { return ++runs, 1; };
  EXPECT_FALSE(Select(range));
  // The hook is removed again, since the tool object is not created by this test.
  range->m_runDialog = nullptr;
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(View().CurrentTool(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Move tool

TEST_F(SelectToolsTest, MoveChoosesWhatMovesAndSaysWhenNothingCan) {
  // No selection on the background: nothing to move.
  PageOn(100, 80);
  EXPECT_FALSE(Select(move));
  // A refused tool must tell the user exactly once; the text is checked below.
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], LookupString(u"toolMoveNothing"));
  EXPECT_EQ(View().CurrentTool(), nullptr);

  // A selection over the background: the outline alone moves, and leaving records nothing.
  SelectBox(10, 10, 19, 19);
  const size_t steps = page->m_history.steps.size();
  ASSERT_TRUE(Select(move));
  EXPECT_EQ(move->m_mode, kMoveOutline);
  // The drag moves the outline by (25, 10), so 10 to 19 becomes 35 to 44 across and 20 to 29 down.
  // That puts (37, 22) inside and (46, 29) just past the right edge.
  Drag(POINT{15, 15}, POINT{40, 25});
  EXPECT_EQ(Sel(12, 12), 0);
  EXPECT_EQ(Sel(37, 22), 255);
  EXPECT_EQ(Sel(46, 29), 0);
  page->m_toolPage.SelectTool(nullptr);
  EXPECT_EQ(page->m_history.steps.size(), steps);
  EXPECT_EQ(Doc().LayerCount(), 1);
}

TEST_F(SelectToolsTest, ASelectionOverTransparentPixelsMovesOnlyTheOutline) {
  ImageBGRA16 top = PatternPicture(30, 20, 0);
  // Ten opaque pixels at document x 30 to 39, y 20 keep the layer from being wholly blank. The
  // choice must therefore depend on the selected part, not on the layer as a whole.
  for (int32_t x = 20; x < 30; ++x) top.Pixel(x, 10)[3] = 0xFFFF;
  PageOn(100, 80, &top, POINT{10, 10});
  SelectBox(10, 10, 25, 25);  // over the layer's transparent part only
  ASSERT_TRUE(Select(move));
  EXPECT_EQ(move->m_mode, kMoveOutline);
  EXPECT_EQ(Doc().LayerCount(), 2);
  Drag(POINT{15, 15}, POINT{20, 15});
  // The layer stays where it was while the outline goes 5 right, from 10 to 25 to 15 to 30.
  EXPECT_EQ(Doc().GetLayer(1)->x, 10);
  EXPECT_EQ(Sel(12, 12), 0);
  EXPECT_EQ(Sel(30, 12), 255);
}

TEST_F(SelectToolsTest, APartlySelectedPixelSplitsItsAlphaAndLeavingMergesIntoOneStep) {
  ImageBGRA16 top = PatternPicture(30, 20);
  // Read before PageOn, which frees the image.
  const uint16_t colour[3] = {top.Pixel(5, 5)[0], top.Pixel(5, 5)[1], top.Pixel(5, 5)[2]};
  PageOn(100, 80, &top, POINT{10, 10});
  ASSERT_TRUE(Doc().selection.Create(100, 80));
  std::memset(Doc().selection.data, 0, Doc().selection.byteSize);
  Doc().selection.Row(15)[15] = 128;  // layer pixel (5, 5)
  Doc().selection.Row(15)[16] = 255;  // layer pixel (6, 5)
  const uint32_t sourceId = Doc().GetLayer(1)->id;
  const size_t steps = page->m_history.steps.size();
  ASSERT_TRUE(Select(move));
  ASSERT_EQ(move->m_mode, kMovePiece);
  // Background, source layer and the piece cut out of it.
  ASSERT_EQ(Doc().LayerCount(), 3);
  CQWLayer* piece = Doc().GetLayer(2);
  EXPECT_EQ(std::u16string(piece->name), u"Temp");
  EXPECT_EQ(Doc().currentLayer, 2);
  // The piece is only as large as the selected pixels need: it starts at document (15, 15) and is
  // 2 wide.
  EXPECT_EQ(piece->x, 15);
  EXPECT_EQ(piece->y, 15);
  ASSERT_EQ(piece->pixels.width, 2);
  // 128 * 65535 / 255 is 32896. The source keeps the remaining 32639, so the two alphas add up to
  // full opacity.
  const uint16_t half = (uint16_t)(128u * 0xFFFF / 255);
  EXPECT_EQ(piece->pixels.Pixel(0, 0)[3], half);
  // Six bytes are the three 16-bit colour channels: only alpha is split, the colour is not scaled
  // by it.
  EXPECT_EQ(std::memcmp(piece->pixels.Pixel(0, 0), colour, 6), 0);
  EXPECT_EQ(piece->pixels.Pixel(1, 0)[3], 0xFFFF);
  CQWLayer* source = Doc().GetLayer(1);
  EXPECT_EQ(source->id, sourceId);
  EXPECT_EQ(source->pixels.Pixel(5, 5)[3], 0xFFFF - half);
  EXPECT_EQ(source->pixels.Pixel(6, 5)[3], 0);
  EXPECT_EQ(source->pixels.Pixel(7, 5)[3], 0xFFFF);

  // The piece and its outline travel together.
  Drag(POINT{16, 15}, POINT{26, 20});
  // The drag is (10, 5), so the piece goes from (15, 15) to (25, 20) and the fully selected pixel
  // from (16, 15) to (26, 20).
  EXPECT_EQ(Doc().GetLayer(2)->x, 25);
  EXPECT_EQ(Doc().GetLayer(2)->y, 20);
  EXPECT_EQ(Sel(26, 20), 255);
  EXPECT_EQ(Sel(16, 15), 0);

  page->m_toolPage.SelectTool(nullptr);
  EXPECT_EQ(Doc().LayerCount(), 2);
  // Cutting, moving and merging back must undo together, so they add a single step.
  ASSERT_EQ(page->m_history.steps.size(), steps + 1);
  const HistoryStep& step = page->m_history.steps.back();
  EXPECT_EQ(std::u16string(step.caption), LookupString(u"hisMove"));
  CQWLayer* merged = Doc().GetLayer(1);
  EXPECT_EQ(merged->id, sourceId);
  EXPECT_EQ(merged->pixels.Pixel(16 - merged->x, 10 - merged->y)[3], 0xFFFF) << "the moved pixel";
}

TEST_F(SelectToolsTest, MovingAFloatingLayerRecordsALayerStructureStepAndAGonePieceNone) {
  ImageBGRA16 top = PatternPicture(20, 20);
  PageOn(100, 80, &top, POINT{5, 5});
  size_t steps = page->m_history.steps.size();
  ASSERT_TRUE(Select(move));
  EXPECT_EQ(move->m_mode, kMoveLayer);
  Drag(POINT{10, 10}, POINT{30, 12});
  // Dragging by (20, 2) takes the layer from (5, 5) to (25, 7).
  EXPECT_EQ(Doc().GetLayer(1)->x, 25);
  EXPECT_EQ(Doc().GetLayer(1)->y, 7);
  page->m_toolPage.SelectTool(nullptr);
  ASSERT_EQ(page->m_history.steps.size(), steps + 1);
  EXPECT_EQ(page->m_history.steps.back().kind, kHistoryStructure);

  // The cut-out piece removed before leaving: nothing is merged and nothing recorded.
  SelectBox(30, 10, 35, 15);
  steps = page->m_history.steps.size();
  ASSERT_TRUE(Select(move));
  // Asserted, because the removal below relies on the piece being layer 2.
  ASSERT_EQ(move->m_mode, kMovePiece);
  // Removed without telling the tool, which must notice on leaving that its piece is gone and not
  // merge some other layer.
  Doc().RemoveLayer(2);
  page->m_toolPage.SelectTool(nullptr);
  EXPECT_EQ(Doc().LayerCount(), 2);
  EXPECT_EQ(page->m_history.steps.size(), steps);
}

}  // namespace
