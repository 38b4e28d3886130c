// The matte's shape tools driven through the mask view: closing and applying shapes, the exact
// add and subtract arithmetic with colour recovery, modifier keys during a shape, dropped and
// degenerate shapes, the history step, the edge refinement hand-over, and the re-matte tool's
// wizard, network and curve paths.
#include <cstring>
#include <vector>

#include "MaskFrameTestSupport.h"
#include "MaskTestSupport.h"
#include "masks/MaskHistory.h"
#include "masks/MaskToolPage.h"
#include "masks/MaskView.h"
#include "masks/ModifySelectTool.h"
#include "nn/InOutMattingV2.h"
#include "platform/KeyCodes.h"

namespace {

struct Keys {
  static inline bool shift = false, ctrl = false;
  static int Down(uint32_t vk) { return (vk == platform::VK_SHIFT && shift) || (vk == platform::VK_CONTROL && ctrl); }
};

// The edge optimiser: what it was handed, and a matte of 777 in place of its work.
struct Refine {
  static inline int calls = 0, ok = 1;
  static inline LaplacianMattingParams record;
  static inline std::vector<uint8_t> known;
  static inline std::u16string caption;
  static int Run(CLaplasianMattingOptimize&, const LaplacianMattingParams& params, const char16_t* text) {
    ++calls;
    record = params;
    known = MaskBytes(params.known);
    caption = text ? text : u"";
    for (int32_t i = 0; i < params.alpha->width * params.alpha->height; ++i) params.alpha->Pixels()[i] = 777;
    return ok;
  }
};

uint16_t Alpha(const ImageBGRA16& img, int32_t x, int32_t y) { return img.Pixel(x, y)[3]; }

}  // namespace

class ModifySelectToolTest : public MaskFrameTest {
 protected:
  void SetUp() override {
    MaskFrameTest::SetUp();
    if (IsSkipped()) return;
    Keys::shift = Keys::ctrl = false;
    Refine::calls = 0;
    Refine::ok = 1;
  }
  // A page on a 160 x 120 photo with the tool in palette slot |slot|, chosen.
  template <class T>
  T& Choose(int slot = 0) {
    page = OpenPage(160, 120);
    EXPECT_NE(page, nullptr);
    page->m_view.SetZoom(1.0);
    T& tool = MakeTool<T>();
    tool.m_keyDown = &Keys::Down;
    tool.m_smartEdgeRun = &Refine::Run;
    EXPECT_TRUE(page->m_toolPage.SetTool(slot, &tool));
    Send(&page->m_toolPage, SM_PANEL_ITEM_CLICKED, (uint64_t)(kMaskFirstTool + slot), 0, &page->m_toolPage.m_palette);
    EXPECT_EQ(page->m_view.Tool(), &tool);
    return tool;
  }
  void Move(int32_t x, int32_t y, uint32_t flags = 0) { page->m_view.OnMouseMove(Over(page->m_view, x, y), flags); }
  void Click(int32_t x, int32_t y) {
    Move(x, y);
    page->m_view.OnLButtonDown(Over(page->m_view, x, y), 1);
    page->m_view.OnLButtonUp(Over(page->m_view, x, y), 0);
  }
  // Clicks at every corner; the last one is clicked twice, the second time as a double click.
  void Shape(std::initializer_list<POINT> corners) {
    for (const POINT& c : corners) Click(c.x, c.y);
    const POINT last = *(corners.end() - 1);
    page->m_view.OnLButtonDblClk(Over(page->m_view, last.x, last.y), 1);
    page->m_view.OnLButtonUp(Over(page->m_view, last.x, last.y), 0);
  }
  void PressShift(bool down) {
    Keys::shift = down;
    page->m_view.OnKeyDown(platform::VK_SHIFT, 0, 0);
  }
  ImageBGRA16& Working() { return page->m_set.m_working; }
  TestMaskPage* page = nullptr;
};

TEST_F(ModifySelectToolTest, TwoClicksAndADoubleClickCutATriangleAsOneUndoableStep) {
  CModifySelectTool& tool = Choose<CModifySelectTool>();
  tool.m_nSmartEdge = 0;
  EXPECT_EQ(tool.m_nCombineMode, -1);
  EXPECT_EQ(tool.m_nCursor, -1);
  ASSERT_EQ(page->m_history.StepCount(), 1);  // the starting full state
  const std::vector<uint8_t> before = Bytes(Working());
  Shape({{20, 20}, {120, 20}, {20, 100}});
  EXPECT_EQ(tool.m_bDrawing, 0);
  EXPECT_EQ(tool.m_bHasMouse, 0);
  EXPECT_TRUE(tool.m_points.empty());
  EXPECT_EQ(Alpha(Working(), 40, 40), 0);
  EXPECT_EQ(Alpha(Working(), 100, 80), 0xFFFF);  // beyond the hypotenuse
  EXPECT_EQ(*tool.m_changedMask.Pixel(40, 40), 255);
  EXPECT_EQ(*tool.m_changedMask.Pixel(100, 80), 0);
  EXPECT_EQ(tool.m_alphaPlane.Row(40)[40], 0);
  EXPECT_EQ(tool.m_alphaPlane.Row(80)[100], 0xFFFF);
  ASSERT_EQ(page->m_history.StepCount(), 2);
  const MaskHistoryStep& step = page->m_history.Step(1);
  EXPECT_EQ(step.type, kMaskStepRect);
  EXPECT_LE(step.rect.left, 20);
  EXPECT_LE(step.rect.top, 20);
  EXPECT_GE(step.rect.right, 120);
  EXPECT_GE(step.rect.bottom, 100);
  EXPECT_LE(step.rect.right, 122);
  EXPECT_EQ(page->m_set.m_bRedraw.load(), 1);
  page->m_history.Undo();
  EXPECT_EQ(Bytes(Working()), before);

  // Two distinct points close nothing: no pixel and no step.
  page->m_history.Redo();
  const std::vector<uint8_t> now = Bytes(Working());
  Shape({{130, 10}, {150, 60}});
  EXPECT_EQ(tool.m_bDrawing, 0);
  EXPECT_EQ(Bytes(Working()), now);
  EXPECT_EQ(page->m_history.StepCount(), 2);
}

TEST_F(ModifySelectToolTest, ClosingNearTheFirstPointRightClicksAndFreeHandDrags) {
  CModifySelectTool& tool = Choose<CModifySelectTool>();
  tool.m_nSmartEdge = 0;
  Click(20, 20);
  Click(100, 20);
  Click(100, 100);
  Move(22, 21);  // within max(3, 3 / zoom) of the first point
  EXPECT_EQ(tool.m_bNearStart, 1);
  EXPECT_EQ(tool.m_nCursor, kSelectCursorClose);
  Move(24, 21);
  EXPECT_EQ(tool.m_bNearStart, 0);
  Click(23, 22);  // the move before the click is near again: closes, adds nothing
  EXPECT_EQ(tool.m_bDrawing, 0);
  EXPECT_EQ(Alpha(Working(), 80, 40), 0);

  // Right clicks take points back; taking the only one ends the shape unapplied.
  const int steps = page->m_history.StepCount();
  Click(130, 10);
  Click(150, 10);
  page->m_view.OnRButtonDown(Over(page->m_view, 150, 10), 2);
  page->m_view.OnRButtonUp(Over(page->m_view, 150, 10), 0);
  EXPECT_EQ(tool.m_points.size(), 1u);
  page->m_view.OnRButtonDown(Over(page->m_view, 130, 10), 2);
  page->m_view.OnRButtonUp(Over(page->m_view, 130, 10), 0);
  EXPECT_EQ(tool.m_bDrawing, 0);
  EXPECT_EQ(tool.m_bHasMouse, 0);
  EXPECT_EQ(page->m_history.StepCount(), steps);

  // A right drag draws free-hand and closes on release.
  page->m_view.OnRButtonDown(Over(page->m_view, 110, 60), 2);
  EXPECT_EQ(tool.m_bFreehand, 1);
  for (POINT p : {POINT{110, 60}, POINT{150, 60}, POINT{150, 110}, POINT{110, 110}}) Move(p.x, p.y, 2);
  page->m_view.OnRButtonUp(Over(page->m_view, 110, 110), 0);
  EXPECT_EQ(tool.m_bFreehand, 0);
  EXPECT_EQ(Alpha(Working(), 130, 85), 0);
  EXPECT_EQ(page->m_history.StepCount(), steps + 1);

  // Ctrl makes the left button draw free-hand too, with its own cursor.
  Keys::ctrl = true;
  page->m_view.OnKeyDown(platform::VK_CONTROL, 0, 0);
  EXPECT_EQ(tool.m_nCursor, kSelectCursorFreeSubtract);
}

TEST_F(ModifySelectToolTest, ShiftDuringAShapeActsAfterItAndAddingRecoversThePhotoColour) {
  CModifySelectTool& tool = Choose<CModifySelectTool>();
  tool.m_nSmartEdge = 0;
  // A half-transparent, darkened working picture over the original photo.
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 160; ++x) {
      uint16_t* p = Working().Pixel(x, y);
      p[0] /= 3, p[1] /= 3, p[2] /= 3;
      p[3] = 20000;
    }
  Click(10, 10);
  Click(90, 10);
  PressShift(true);
  EXPECT_EQ(tool.m_nCombineMode, -1);
  EXPECT_EQ(tool.m_bReadKeysLater, 1);
  Shape({{90, 90}, {10, 90}});
  EXPECT_EQ(Alpha(Working(), 50, 50), 0);  // the shape kept its subtract mode
  EXPECT_EQ(tool.m_nCombineMode, 1);
  EXPECT_EQ(tool.m_nCursor, kSelectCursorAdd);
  EXPECT_EQ(tool.m_optionBar.FindItem(kMaskAddModeId)->checked.load(), 1);

  // Now the shape adds: the matte becomes exactly opaque and the photo's colour returns.
  Shape({{100, 20}, {150, 20}, {150, 100}, {100, 100}});
  const uint16_t* w = Working().Pixel(125, 60);
  const uint16_t* o = page->m_set.m_original.Pixel(125, 60);
  EXPECT_EQ(w[3], 0xFFFF);
  EXPECT_EQ(std::vector<uint16_t>(w, w + 3), std::vector<uint16_t>(o, o + 3));
  EXPECT_EQ(Alpha(Working(), 50, 50), 0);  // the earlier cut stays

  // Without recovery the colours stay as they were.
  Send(&page->m_view, SM_PANEL_ITEM_CLICKED, kRecoverColourId, 0, &tool.m_optionBar);
  EXPECT_EQ(tool.m_bRecoverColour, 0);
  const uint16_t darkBlue = Working().Pixel(30, 105)[0];
  Shape({{20, 100}, {60, 100}, {60, 115}, {20, 115}});
  EXPECT_EQ(Alpha(Working(), 30, 105), 0xFFFF);
  EXPECT_EQ(Working().Pixel(30, 105)[0], darkBlue);
}

TEST(ModifySelectApply, EdgeValuesFollowTheIntegerFormulas) {
  // s, a, mode -> new alpha; add with recovery blends colour by the new alpha's high byte.
  struct Case {
    uint8_t s;
    uint16_t a;
    int32_t mode;
    uint16_t alpha;
    uint16_t colour;  // c = 1000, o = 61000
  } cases[] = {
      {0, 12345, 1, 12345, 1000},        // outside the shape nothing moves
      {255, 0, 1, 65535, 61000},          // h = 255: the photo's colour exactly
      {128, 0, 1, 32896, 31117},          // (128 x 65535) / 255; h = 128
      {1, 40000, 1, 40100, 37705},        // (254 x 40000 + 65535) / 255; h = 156
      {255, 40000, -1, 0, 1000},
      {128, 40000, -1, 19921, 1000},      // 127 x 40000 / 255
      {254, 1, -1, 0, 1000},
  };
  for (const Case& c : cases) {
    ImageMask8 shape, changed;
    ImageBGRA16 working, original;
    ImageGray16 plane;
    ASSERT_TRUE(shape.Create(2, 1) && changed.Create(2, 1) && working.Create(2, 1) && original.Create(2, 1) &&
                plane.Create(2, 1));
    shape.data[0] = c.s, shape.data[1] = 0;
    for (int x = 0; x < 2; ++x) {
      uint16_t* p = working.Pixel(x, 0);
      p[0] = p[1] = p[2] = 1000, p[3] = c.a;
      uint16_t* q = original.Pixel(x, 0);
      q[0] = q[1] = q[2] = 61000, q[3] = 0xFFFF;
    }
    ImageRect box{};
    const bool any = ApplyShapeToMatte(shape, c.mode, 1, working, original, changed, plane, &box);
    SCOPED_TRACE(testing::Message() << "s " << (int)c.s << " a " << c.a << " mode " << c.mode);
    EXPECT_EQ(any, c.s != 0);
    EXPECT_EQ(working.Pixel(0, 0)[3], c.alpha);
    EXPECT_EQ(working.Pixel(0, 0)[2], c.colour);
    EXPECT_EQ(changed.data[0], c.alpha != c.a ? 255 : 0);
    EXPECT_EQ(plane.Row(0)[0], c.alpha);
    EXPECT_EQ(plane.Row(0)[1], c.a);  // untouched pixels still give the plane their alpha
    if (any) {
      EXPECT_EQ((std::vector<int32_t>{box.left, box.top, box.right, box.bottom}), (std::vector<int32_t>{0, 0, 1, 1}));
    }
    for (ImageBuffer* b : std::initializer_list<ImageBuffer*>{&shape, &changed, &working, &original, &plane}) b->Free();
  }
}

TEST_F(ModifySelectToolTest, EmptyShapesEscAndDeactivationLeaveTheMatteAndHistory) {
  CModifySelectTool& tool = Choose<CModifySelectTool>();
  const std::vector<uint8_t> before = Bytes(Working());
  const int steps = page->m_history.StepCount();
  // Three distinct points on one line fill no pixel.
  Shape({{10, 10}, {50, 10}, {90, 10}});
  EXPECT_EQ(tool.m_bDrawing, 0);
  EXPECT_EQ(Refine::calls, 0);
  // Esc drops a shape; it answers the key with or without one.
  Click(20, 20);
  Click(100, 20);
  Click(100, 100);
  EXPECT_EQ(tool.OnKey(platform::VK_ESCAPE, 1, 0), 1);
  EXPECT_EQ(tool.m_bDrawing, 0);
  EXPECT_EQ(tool.m_bHasMouse, 0);
  EXPECT_TRUE(tool.m_points.empty());
  EXPECT_EQ(tool.OnKey(platform::VK_ESCAPE, 1, 0), 1);
  EXPECT_EQ(tool.OnKey('Q', 1, 0), 0);
  // Choosing no tool drops a shape in progress.
  Click(20, 20);
  Click(100, 20);
  Click(100, 100);
  ASSERT_TRUE(page->SetActiveTool(nullptr));
  EXPECT_EQ(tool.m_bDrawing, 0);
  EXPECT_EQ(tool.m_bHasMouse, 0);
  EXPECT_EQ(Bytes(Working()), before);
  EXPECT_EQ(page->m_history.StepCount(), steps);
}

TEST_F(ModifySelectToolTest, SmartEdgeRefinesTheBandAroundTheChangedPixelsAndTheStepCoversIt) {
  CModifySelectTool& tool = Choose<CModifySelectTool>();
  EXPECT_EQ(tool.m_nSmartEdge, 8);
  // The width follows the menu; none runs nothing.
  Send(&page->m_view, SM_MENU_COMMAND, 3400, 0, nullptr);
  EXPECT_EQ(tool.m_nSmartEdge, 0);
  Shape({{20, 20}, {60, 20}, {60, 60}, {20, 60}});
  EXPECT_EQ(Refine::calls, 0);
  EXPECT_EQ(Alpha(Working(), 40, 40), 0);
  Send(&page->m_view, SM_MENU_COMMAND, 3404, 0, nullptr);
  EXPECT_EQ(tool.m_nSmartEdge, 4);
  EXPECT_EQ(std::u16string(tool.m_optionBar.FindItem(kModifySmartEdgeId)->caption),
            std::u16string(LookupString(u"smartedge")) + u" [4px]");

  Shape({{80, 20}, {120, 20}, {120, 60}, {80, 60}});
  ASSERT_EQ(Refine::calls, 1);
  const LaplacianMattingParams& r = Refine::record;
  EXPECT_EQ(r.size, 56);
  EXPECT_EQ(r.colour, &page->m_set.m_original);
  EXPECT_EQ(r.singleWindow, 1);
  EXPECT_EQ(r.alpha, &tool.m_alphaPlane);
  EXPECT_EQ(r.sweeps, 4);
  EXPECT_EQ(Refine::caption, std::u16string(LookupString(u"inprog")));
  // The band: the pixels this shape changed grown by 4 + 3 and inverted (0 = solve). The
  // earlier square changed nothing this time and stays known.
  ASSERT_EQ(Refine::known.size(), (size_t)160 * 120);
  auto known = [](int32_t x, int32_t y) { return Refine::known[(size_t)y * 160 + x]; };
  EXPECT_EQ(known(100, 40), 0);
  EXPECT_EQ(known(74, 40), 0);
  EXPECT_EQ(known(70, 40), 255);
  EXPECT_EQ(known(40, 40), 255);
  // Success: the refined plane is the matte everywhere; the step reaches over the band.
  EXPECT_EQ(Alpha(Working(), 100, 40), 777);
  EXPECT_EQ(Alpha(Working(), 5, 5), 777);
  const MaskHistoryStep& step = page->m_history.Step(page->m_history.StepCount() - 1);
  EXPECT_EQ(step.rect.left, 80 - 7);
  EXPECT_EQ(step.rect.top, 20 - 7);

  // A failed run leaves the shape's own matte.
  Refine::ok = 0;
  Shape({{130, 70}, {150, 70}, {150, 110}, {130, 110}});
  EXPECT_EQ(Refine::calls, 2);
  EXPECT_EQ(Alpha(Working(), 140, 90), 0);
  EXPECT_EQ(Alpha(Working(), 100, 40), 777);
}
