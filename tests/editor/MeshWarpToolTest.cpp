// The mesh warp tool: drags warp on the algorithm thread, the grid at the picture's edges, a
// floating layer that grows, the one-step swap, reset, the brush keys and the step at leaving.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EditorTestSupport.h"
#include "app/AlgorithmSink.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWLayer.h"
#include "editor/MeshWarpTool.h"
#include "editor/PaintTool.h"
#include "editor/ToolPage.h"
#include "platform/Time.h"

namespace {

// Black left of x = |edge|, white from it on.
ImageBGRA16 EdgePicture(int32_t w, int32_t h, int32_t edge) {
  // An edge equal to w gives an all-black picture and an edge of 0 an all-white one; the tests use
  // both. With edge 100, column 99 is 0 and column 100 is 0xFFFF.
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = p[1] = p[2] = x < edge ? 0 : 0xFFFF;
      p[3] = 0xFFFF;
    }
  return img;
}

class MeshWarpTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    Open();
    ASSERT_TRUE(CreateEditTools());
    InstallAlgorithmSink();
    // The folder is filled in before the thread starts. sizeof on the literal counts bytes and
    // includes the terminating zero.
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
    ASSERT_EQ(g_algorithmThread.Start(4), 1);
    warp = dynamic_cast<CShapeChangeTool*>(FindEditTool(kToolShapeChange));
    ASSERT_TRUE(warp);
  }
  void TearDown() override {
    if (page) page->m_toolPage.SelectTool(nullptr);
    ReleaseToolOptionBars();
    EditorTest::TearDown();
  }
  // Frees |floating| once it has been added, so a caller must not use that image afterwards. The
  // added layer has index 1, above the background at 0.
  CSEditPage* PageOn(ImageBGRA16 background, ImageBGRA16* floating = nullptr) {
    CQWDoc doc;
    MakeDocument(doc, background);
    if (floating) {
      EXPECT_TRUE(doc.AddLayer(floating, u"Top", -1));
      floating->Free();
    }
    page = OpenDocument(doc);
    return page;
  }
  // Turns a picture pixel into view-area coordinates: scroll offset, zoom, rounding, then the
  // picture's place within the area. With visible.left 0, zoom 0.5, pic.left 30 and area.left 10,
  // x = 91 gives 45.5, rounded to 46, and then 66.
  POINT At(POINT p) {
    CSEditView& v = page->m_view;
    const RECT pic = v.PictureRect();
    return POINT{(int32_t)((p.x - v.m_visible.left) * v.m_zoom + 0.5) + pic.left - v.m_area.left,
                 (int32_t)((p.y - v.m_visible.top) * v.m_zoom + 0.5) + pic.top - v.m_area.top};
  }
  // A drag in one mouse event, then the job ends delivered.
  void Drag(POINT from, POINT to, int isLeft = 1) {
    // A move without a button comes first, from one pixel to the left. For a right-button drag the
    // later move also passes 0, so only the press in between tells it from this one.
    warp->OnMouseMove(0, At(POINT{from.x - 1, from.y}), At(from));
    warp->OnButtonDown(isLeft, At(from), 0);
    warp->OnMouseMove(isLeft, At(from), At(to));
    warp->OnButtonUp(isLeft, At(to), 0);
    Settle();
  }
  // Delivers job ends until none is out.
  void Settle() {
    // The deadline turns a job that never ends into a failed assertion instead of a hanging test.
    const uint32_t end = platform::TickCount() + 20000;
    while (warp->m_jobsOut > 0 && platform::TickCount() < end) {
      Pump();
      platform::SleepMs(2);
    }
    // One more pump handles messages still queued when the count reached zero, before the state is
    // checked.
    Pump();
    ASSERT_EQ(warp->m_jobsOut, 0);
    ASSERT_EQ(warp->m_warpPending, 0);
  }
  // Looks the layer up on each call, because a warp or a reset can replace its pixels. Index 1 of
  // the result is green, 3 is alpha.
  const uint16_t* Px(int layer, int x, int y) { return page->m_doc.GetLayer(layer)->pixels.Pixel(x, y); }

  CSEditPage* page = nullptr;
  CShapeChangeTool* warp = nullptr;
};

TEST_F(MeshWarpTest, ARightButtonDragPushesTheEdgeAndLeavingRecordsOneStep) {
  ASSERT_TRUE(PageOn(EdgePicture(200, 150, 100)));
  const size_t steps = page->m_history.steps.size();
  ASSERT_EQ(page->m_toolPage.SelectTool(warp), 1);
  EXPECT_EQ(warp->m_brush.size, 50);
  EXPECT_EQ(warp->m_cell, 12);
  // Cells are rounded up and one closing node is added: (200 + 11) / 12 + 1 = 18 across and (150 +
  // 11) / 12 + 1 = 14 down.
  EXPECT_EQ(warp->m_gridWidth, 18);
  EXPECT_EQ(warp->m_gridHeight, 14);
  ASSERT_EQ(Px(0, 108, 75)[1], 0xFFFF);
  // Column 108 lies 8 pixels inside the white half. The 35-pixel push carries the edge at 100 past
  // it, so it must turn dark.
  Drag(POINT{90, 75}, POINT{125, 75}, 0);
  EXPECT_LT(Px(0, 108, 75)[1], 0x4000) << "dark content pushed right over x = 108";
  EXPECT_EQ(Px(0, 108, 5)[1], 0xFFFF) << "far from the brush nothing moves";
  EXPECT_EQ(Px(0, 20, 75)[1], 0);
  EXPECT_EQ(page->m_history.steps.size(), steps) << "no step while the tool is current";
  page->m_toolPage.SelectTool(nullptr);
  ASSERT_EQ(page->m_history.steps.size(), steps + 1);
  EXPECT_EQ(std::u16string(page->m_history.steps.back().caption), std::u16string(LookupString(u"hisShape")));
}

TEST_F(MeshWarpTest, NodesAtAndBeyondThePicturesEdgeMove) {
  ASSERT_TRUE(PageOn(EdgePicture(200, 150, 100)));
  ASSERT_EQ(page->m_toolPage.SelectTool(warp), 1);
  // The last node column (x = 204) and row (y = 156) lie beyond the picture.
  warp->DisplaceNodes(199, 149, 10, -6);
  // Nodes are stored row by row. The last one is 13 * 18 + 17 = 251, at x = 17 * 12 = 204 and y =
  // 13 * 12 = 156.
  const MeshPoint& corner = warp->m_mesh[(size_t)(warp->m_gridHeight - 1) * warp->m_gridWidth + warp->m_gridWidth - 1];
  // Offsets point against the motion: a push of (10, -6) leaves a negative x and a positive y.
  EXPECT_LT(corner.x, 0);
  EXPECT_GT(corner.y, 0);
  // Under the brush centre a node follows at about half the motion.
  warp->DisplaceNodes(96, 72, 10, 0);
  // Row 6, column 8 sits exactly at (96, 72), the brush centre. The expected offset is -10 * 127 /
  // 256, about -4.96.
  EXPECT_NEAR(warp->m_mesh[(size_t)6 * warp->m_gridWidth + 8].x, -10 * 127 / 256.0, 1.0);
  // Node 0 is 120 pixels from this brush centre and further from the first one, so neither push
  // reaches it.
  EXPECT_EQ(warp->m_mesh[0].x, 0);
}

TEST_F(MeshWarpTest, PushingContentOutOfAFloatingLayerEnlargesIt) {
  ImageBGRA16 top = EdgePicture(40, 40, 40);  // all black, opaque
  ASSERT_TRUE(PageOn(EdgePicture(200, 150, 0), &top));
  CQWLayer* layer = page->m_doc.GetLayer(1);
  // Taken before the drag, because growing changes the layer's position and width. |right| is the
  // first document column past the old layer.
  const int32_t right = layer->x + layer->pixels.width, y = layer->y + 20;
  ASSERT_EQ(page->m_toolPage.SelectTool(warp), 1);
  EXPECT_EQ(warp->m_targetIsCopy, 1);
  Drag(POINT{right - 10, y}, POINT{right + 30, y});
  layer = page->m_doc.GetLayer(1);
  // This also keeps the read below in range: column right + 4 is inside the grown layer only if
  // the layer reaches beyond it.
  ASSERT_GT(layer->x + layer->pixels.width, right + 5);
  // The pushed-out content lands in the grown part, opaque.
  EXPECT_GT(layer->pixels.Pixel(right + 4 - layer->x, y - layer->y)[3], 0x8000);
  EXPECT_EQ(Px(0, 150, 75)[1], 0xFFFF) << "the background is not warped";
}

TEST_F(MeshWarpTest, SwapBeforeAndAfterAStrokeAndTheBrushKeys) {
  ImageBGRA16 bg = EdgePicture(200, 150, 100);
  ImageBGRA16 original;
  // A separate copy is kept for comparison, as the stroke changes the document's own pixels.
  ASSERT_TRUE(original.CopyFrom(&bg));
  ASSERT_TRUE(PageOn(bg));
  ASSERT_EQ(page->m_toolPage.SelectTool(warp), 1);
  // Undo/redo before any stroke does nothing.
  warp->OnNotify(SpriteMessage{&warp->m_bar, &page->m_view, SM_PANEL_ITEM_CLICKED, 0, kWarpUndoButtonId, 0});
  EXPECT_EQ(0, std::memcmp(page->m_doc.GetLayer(0)->pixels.data, original.data, original.byteSize));
  Drag(POINT{90, 75}, POINT{125, 75});
  ImageBGRA16 warped;
  ASSERT_TRUE(warped.CopyFrom(&page->m_doc.GetLayer(0)->pixels));
  // Without a visible change here, the swap checks below would pass even if swapping did nothing.
  ASSERT_NE(0, std::memcmp(warped.data, original.data, original.byteSize));
  // The swap is its own inverse: the first call brings back the original bytes, the second the
  // warped ones.
  warp->SwapLastStroke();
  EXPECT_EQ(0, std::memcmp(page->m_doc.GetLayer(0)->pixels.data, original.data, original.byteSize));
  warp->SwapLastStroke();
  EXPECT_EQ(0, std::memcmp(page->m_doc.GetLayer(0)->pixels.data, warped.data, warped.byteSize));

  // The keys resize the brush and keep the grid; the popup's path rebuilds it.
  warp->OnKey(u'z', 0, 0);
  EXPECT_EQ(warp->m_brush.size, 33);
  EXPECT_EQ(warp->m_cell, 12);
  warp->OnKey(u'A', 0, 0);
  EXPECT_EQ(warp->m_brush.size, 44);
  warp->OnKey(u'-', 0, 0);
  // The rebuild takes the brush size left by the keys: the cell drops from 12 to 7. The width is
  // then 206 / 7 + 1 = 30 nodes, the last at x = 203.
  ASSERT_TRUE(warp->CreateMesh());
  EXPECT_EQ(warp->m_cell, 7);
  EXPECT_EQ(warp->m_gridWidth, (200 + 6) / 7 + 1);
  original.Free();
  warped.Free();
}

TEST_F(MeshWarpTest, ResetTakesTheRebuiltLayerAndALateJobEndWritesNothing) {
  ImageBGRA16 top = EdgePicture(40, 40, 20);
  ASSERT_TRUE(PageOn(EdgePicture(200, 150, 100), &top));
  const size_t steps = page->m_history.steps.size();
  ASSERT_EQ(page->m_toolPage.SelectTool(warp), 1);
  CQWLayer* layer = page->m_doc.GetLayer(1);
  // In document coordinates this is layer pixel (20, 20), right on the black and white edge. Pixel
  // (24, 20), checked below, starts out white.
  const POINT mid{layer->x + 20, layer->y + 20};
  Drag(mid, POINT{mid.x + 15, mid.y});
  // Alpha is checked first, since an emptied pixel could also read as dark.
  ASSERT_GT(page->m_doc.GetLayer(1)->pixels.Pixel(24, 20)[3], 0);
  ASSERT_LT(page->m_doc.GetLayer(1)->pixels.Pixel(24, 20)[1], 0x8000) << "black pushed over white";
  // Reset: the layers are rebuilt from the journal; the next stroke works on the new ones.
  warp->OnNotify(SpriteMessage{&warp->m_bar, &page->m_view, SM_PANEL_ITEM_CLICKED, 0, kWarpResetButtonId, 0});
  // The rebuild makes the earlier pointer stale, so the layer is looked up again.
  layer = page->m_doc.GetLayer(1);
  EXPECT_GT(layer->pixels.Pixel(24, 20)[1], 0xC000) << "back to white";
  EXPECT_EQ(warp->m_layerId, layer->id);
  EXPECT_EQ(warp->m_changed, 0);
  Drag(mid, POINT{mid.x + 15, mid.y});
  EXPECT_LT(page->m_doc.GetLayer(1)->pixels.Pixel(24, 20)[1], 0x8000);
  page->m_toolPage.SelectTool(nullptr);
  // Two strokes with a reset between them still make a single step.
  ASSERT_EQ(page->m_history.steps.size(), steps + 1);

  // A job end arriving after the tool was left and chosen again changes nothing.
  ASSERT_EQ(page->m_toolPage.SelectTool(warp), 1);
  ImageBGRA16 now;
  ASSERT_TRUE(now.CopyFrom(&page->m_doc.GetLayer(1)->pixels));
  const int32_t x = page->m_doc.GetLayer(1)->x;
  // Sent by hand while the newly chosen tool has made no stroke, so this message has no job of its
  // own to finish.
  warp->OnNotify(SpriteMessage{nullptr, &page->m_view, SM_ALGORITHM_PROGRESS, 0, 1001, 1});
  EXPECT_EQ(warp->m_changed, 0);
  EXPECT_EQ(page->m_doc.GetLayer(1)->x, x);
  EXPECT_EQ(0, std::memcmp(page->m_doc.GetLayer(1)->pixels.data, now.data, now.byteSize));
  page->m_toolPage.SelectTool(nullptr);
  EXPECT_EQ(page->m_history.steps.size(), steps + 1);
  now.Free();
}

}  // namespace
