// The edit view: composition of the layers, zoom, scrolling, panning and the routing of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "EditorTestSupport.h"
#include "core/LayerBlend.h"
#include "editor/EditorCommands.h"
#include "platform/KeyCodes.h"
#include "algorithms/framework/Algorithm.h"
#include "platform/Parallel.h"

namespace {

// A checkerboard target as the view fills it.
ImageBGRA16 Checker(int32_t w, int32_t h) {
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // Squares of 8 pixels, the light one at (0, 0). Two different greys let a test see that a
      // blend really depends on what lies underneath.
      p[0] = p[1] = p[2] = ((x / 8 + y / 8) & 1) ? 0xA0A0 : 0xF0F0;
      p[3] = 0xFFFF;
    }
  return img;
}

void FillLayer(CQWLayer& layer, int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r, uint16_t a) {
  layer.pixels.Create(w, h);
  for (int32_t i = 0; i < w * h; ++i) {
    // Pixels() counts in 16-bit channels, hence four steps per pixel. The values go in B, G, R, A
    // order, as in the parameters.
    uint16_t* p = layer.pixels.Pixels() + (size_t)i * 4;
    p[0] = b, p[1] = g, p[2] = r, p[3] = a;
  }
}

}  // namespace

TEST(EditViewCompose, OpacityOverTheCheckerboardAtZoomOne) {
  CQWLayer layer;
  FillLayer(layer, 32, 32, 0x1000, 0x8000, 0xFFFF, 0xFFFF);
  layer.opacity = 128;
  ImageBGRA16 target = Checker(32, 32);
  // The rectangle is the visible part of the document, and the last two arguments are the
  // half-open range of target rows to compose, here all 32.
  ComposeLayerRows(target, layer, RECT{0, 0, 32, 32}, 1.0, 0, 32);
  for (POINT p : {POINT{0, 0}, POINT{8, 0}, POINT{31, 31}}) {
    const int32_t under = ((p.x / 8 + p.y / 8) & 1) ? 0xA0A0 : 0xF0F0;
    const uint16_t* px = target.Pixel(p.x, p.y);
    // Integer division truncates toward zero, and the expected value has to do the same. At (0, 0)
    // blue goes from 61680 toward 4096: -57584 * 128 / 255 is -28904, which leaves 32776.
    EXPECT_EQ(px[0], under + (0x1000 - under) * 128 / 255);
    EXPECT_EQ(px[1], under + (0x8000 - under) * 128 / 255);
    EXPECT_EQ(px[2], under + (0xFFFF - under) * 128 / 255);
    EXPECT_EQ(px[3], 0xFFFF);  // the target's alpha never changes
  }
  target.Free();
}

TEST(EditViewCompose, RowsAboveAndColumnsLeftOfALayer) {
  // At zoom 2 target pixel i samples document i / 2. A layer at (1, 1): the half pixel just
  // above it takes its first row, the half pixel just left of it stays uncovered.
  CQWLayer layer;
  FillLayer(layer, 6, 6, 0x2000, 0x2000, 0x2000, 0xFFFF);
  layer.x = 1;
  layer.y = 1;
  ImageBGRA16 target = Checker(16, 16);
  // Sixteen target pixels span eight document pixels. Column 13 samples 6.5, which is 5.5 inside
  // the layer and so its last column; column 14 samples 7, which is 6 and already past the six
  // columns.
  ComposeLayerRows(target, layer, RECT{0, 0, 8, 8}, 2.0, 0, 16);
  struct Case {
    int32_t x, y;
    bool covered;
  } cases[] = {{3, 1, true},   // row 1 lies half a pixel above the layer: its first row
               {3, 0, false},  // a whole pixel above: nothing
               {1, 3, false},  // half a pixel left of the layer: nothing
               {2, 2, true},   {13, 13, true}, {14, 14, false}};  // the layer ends at 7
  // 0x2000 is neither of the checkerboard's greys, so comparing one channel is enough to tell a
  // covered pixel from an untouched one.
  for (const Case& c : cases)
    EXPECT_EQ(target.Pixel(c.x, c.y)[0] == 0x2000, c.covered) << c.x << ", " << c.y;
  target.Free();
}

TEST(EditViewCompose, BlendModesGoThroughBlendPixelAndKeepTheLayerAlpha) {
  for (int mode : {1, 2, 5, 6, 7, 10}) {
    CQWLayer layer;
    FillLayer(layer, 16, 16, 0x3000, 0xC000, 0x9000, 0x8000);
    layer.blendMode = (uint8_t)mode;
    ImageBGRA16 target = Checker(16, 16);
    ComposeLayerRows(target, layer, RECT{0, 0, 16, 16}, 1.0, 0, 16);
    const uint16_t under[4] = {0xF0F0, 0xF0F0, 0xF0F0, 0xFFFF};
    uint16_t blended[4];
    // A layer's blendMode counts from 1 for these modes while BlendPixel counts from 0, hence mode
    // - 1. BlendPixel only yields the mixed colour; how much of it reaches the target is weighted
    // separately below.
    BlendPixel(under, layer.pixels.Pixel(0, 0), blended, mode - 1);
    // The weight is the high byte of the layer's alpha times its opacity, which is left at 255
    // here: 0x8000 >> 8 is 128, so about half of the blended colour replaces the checkerboard.
    const int32_t a = (0x8000 >> 8) * 255 / 255;
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(target.Pixel(0, 0)[c], 0xF0F0 + (blended[c] - 0xF0F0) * a / 255) << "mode " << mode << " c " << c;
    target.Free();
  }
}

TEST(EditViewCompose, BandsGiveTheSameBytesAsOneThread) {
  // Wide targets are composed whole (no 4000-pixel limit); the bands split rows only.
  CQWLayer base, top;
  base.pixels = PatternPicture(5000, 300);
  top.pixels = PatternPicture(1700, 200, 0x9000, 7);
  top.x = 300;
  top.y = 40;
  top.opacity = 200;
  top.blendMode = 8;
  for (double zoom : {1.0, 0.8, 2.5}) {
    // Dividing by the zoom keeps the target at about 4500 x 290 for each factor. At 0.8 the
    // visible height is 362 document pixels, and 362 * 0.8 = 289.6 plus the half gives 290 rows
    // again.
    const RECT visible{0, 0, (int32_t)(4500 / zoom), (int32_t)(290 / zoom)};
    const int32_t tw = (int32_t)((visible.right - visible.left) * zoom + 0.5);
    const int32_t th = (int32_t)((visible.bottom - visible.top) * zoom + 0.5);
    ImageBGRA16 one = Checker(tw, th), many = Checker(tw, th);
    for (CQWLayer* l : {&base, &top}) ComposeLayerRows(one, *l, visible, zoom, 0, th);
    // The layers stay in the outer loop: the top layer blends with what the base layer left in the
    // target, so only the rows of one layer may be shared out among threads.
    for (CQWLayer* l : {&base, &top})
      platform::ParallelFor(0, th, 3, [&](int64_t a, int64_t b) { ComposeLayerRows(many, *l, visible, zoom, (int32_t)a, (int32_t)b); });
    EXPECT_EQ(std::memcmp(one.data, many.data, one.byteSize), 0) << "zoom " << zoom;
    EXPECT_NE(one.Pixel(tw - 1, 10)[0], 0xF0F0);  // the far right was composed too
    one.Free();
    many.Free();
  }
}

TEST(EditViewZoom, StepsThroughTheTable) {
  struct Case {
    double from;
    int in;
    double to;
  } cases[] = {{9.0, 1, 9.0},  {12.0, 1, 12.0}, {0.1, 0, 0.1},   {12.0, 0, 9.0},   {0.3, 1, 0.333333333},
               {0.05, 1, 0.1}, {1.0, 1, 1.5},   {1.0, 0, 0.66666666666}, {0.3, 0, 0.25}, {8.5, 1, 9.0}};
  // A zoom between two table entries goes to the neighbour in the asked direction: 0.3 becomes
  // 0.333333333 or 0.25. At the ends it stays put, and 12.0, above the largest step of 9.0, can
  // only go down. The digits have to match the table's own constants, because 0.66666666666 is not
  // equal to 2.0 / 3 at this precision.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(NextZoomStep(c.from, c.in), c.to) << c.from << " in " << c.in;
}

// ---------------------------------------------------------------------------------------

class EditViewTest : public EditorTest {
 protected:
  // A page on a w x h document whose view shows a 600 x 500 area at zoom 1.
  CSEditView& ViewOn(int32_t w, int32_t h) {
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(w, h));
    // A second call in the same test opens another page and makes it the current one, so page and
    // the returned view refer to the newest document. Don't go on using a view from an earlier
    // call.
    page = OpenDocument(doc);
    EXPECT_NE(page, nullptr);
    CSEditView& v = page->m_view;
    // The arguments are left, top, width and height. Of 620 x 560 the tool bar takes 40 pixels at
    // the top and the scroll bars 20 at the right and the bottom, which leaves 600 x 500 for the
    // picture.
    v.SetBounds(180, 0, 620, 560);
    // The zoom is set directly, without a zoom step, so the scroll call after it is needed to
    // bring the visible rectangle in line with it.
    v.m_zoom = 1.0;
    v.SetScrollPosition(0, 0);
    return v;
  }
  static RECT Visible(const CSEditView& v) { return v.m_visible; }
  CSEditPage* page = nullptr;
};

TEST_F(EditViewTest, ScrollPositionIsClampedToTheDocument) {
  CSEditView& v = ViewOn(1000, 800);
  // Both ends are tried at once: -50 is raised to 0, and 10000 is lowered to 800 - 500 = 300, the
  // last position that still fills the area.
  v.SetScrollPosition(-50, 10000);
  EXPECT_EQ(Visible(v), (RECT{0, 300, 600, 800}));
  EXPECT_TRUE(v.m_hScroll.m_visible.load());
  EXPECT_EQ(v.m_vScroll.m_position.load(), 300);
  EXPECT_EQ(v.m_vScroll.m_page.load(), 500);
  // A line step of the vertical bar moves 16 document pixels at zoom 1.
  SpriteMessage up{&v.m_vScroll, &v, SM_SCROLL_LINE_UP, 0, 0, 0};
  v.OnNotify(up);
  EXPECT_EQ(Visible(v), (RECT{0, 284, 600, 784}));
}

TEST_F(EditViewTest, BestFitNeverEnlargesAndCentresTheSmallPicture) {
  CSEditView& v = ViewOn(200, 100);
  v.BestFit();
  EXPECT_DOUBLE_EQ(v.m_zoom, 1.0);
  // Centred in the 600 x 500 area: (600 - 200) / 2 = 200 from the left, and (500 - 100) / 2 = 200
  // below the 40-pixel tool bar.
  EXPECT_EQ(v.PictureRect(), (RECT{200, 240, 400, 340}));
  EXPECT_FALSE(v.m_hScroll.m_visible.load());
  EXPECT_FALSE(v.m_vScroll.m_visible.load());
  CSEditView& big = ViewOn(2360, 1000);
  big.BestFit();
  // The fit uses 590 of the area's 600 pixels. The width decides here: the zoom is 0.25, at which
  // the height is only 250.
  EXPECT_DOUBLE_EQ(big.m_zoom, 590.0 / 2360);
  EXPECT_EQ(big.m_picture.width, 590);
}

TEST_F(EditViewTest, ZoomStepKeepsThePointInTheMiddleAndLabelsTheZoom) {
  CSEditView& v = ViewOn(3000, 2000);
  v.ZoomStep(1, POINT{1500, 1000});
  EXPECT_DOUBLE_EQ(v.m_zoom, 1.5);
  // At 1.5 the area shows 600 / 1.5 = 400 document pixels, half of them left of the point, so left
  // is 1300. For the height the half is 166.67, cut to 166, which gives 834.
  EXPECT_EQ(Visible(v).left, 1500 - (int32_t)(600 / 3.0));
  EXPECT_EQ(Visible(v).top, 1000 - (int32_t)(500 / 3.0));
  PanelItem* label = v.m_toolBar.FindItem(kEditZoomLabel);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(std::u16string(label->caption), u"150%");
  // A preset keeps the middle too.
  SpriteMessage preset{nullptr, &v, SM_MENU_COMMAND, 0, 5, 0};  // 100%
  v.OnNotify(preset);
  EXPECT_DOUBLE_EQ(v.m_zoom, 1.0);
  // The edges are whole document pixels, so the middle may shift slightly through truncation; two
  // pixels are allowed for that.
  EXPECT_NEAR((Visible(v).left + Visible(v).right) / 2, 1500, 2);
}

TEST_F(EditViewTest, ADocumentSizeChangeScrollsHomeAndKeepsTheZoom) {
  CSEditView& v = ViewOn(1000, 800);
  v.SetScrollPosition(300, 200);
  ASSERT_EQ(Visible(v).left, 300);
  ImageBGRA16 cropped = PatternPicture(900, 700);
  {
    CQWLayer* bg = page->m_doc.GetLayer(0);
    // The old pixels are released before the layer takes the new ones. The document's own width
    // and height have to be changed along with them, as nothing here does it for the caller.
    bg->pixels.Free();
    bg->pixels = cropped;
    page->m_doc.width = 900;
    page->m_doc.height = 700;
  }
  v.RenderView();
  // Clamping alone would not do this: in a 900 x 700 document the old position (300, 200) is still
  // just valid. The view has to notice the new size and go home.
  EXPECT_EQ(Visible(v), (RECT{0, 0, 600, 500}));
  EXPECT_DOUBLE_EQ(v.m_zoom, 1.0);
}

TEST_F(EditViewTest, WheelZoomsOverThePictureOnly) {
  CSEditView& v = ViewOn(3000, 2000);
  v.OnMouseWheel(POINT{100, 20}, 120);  // over the tool bar
  EXPECT_DOUBLE_EQ(v.m_zoom, 1.0);
  v.m_wheelBlock = 1;  // a free-hand shape is being drawn
  v.OnMouseWheel(POINT{300, 300}, 120);
  EXPECT_DOUBLE_EQ(v.m_zoom, 1.0);
  v.m_wheelBlock = 0;
  v.OnMouseWheel(POINT{300, 300}, 120);
  EXPECT_DOUBLE_EQ(v.m_zoom, 1.5);
  v.OnMouseWheel(POINT{300, 300}, -120);
  EXPECT_DOUBLE_EQ(v.m_zoom, 1.0);
}

TEST_F(EditViewTest, LeftDragPansAndSpacePansPastATool) {
  CSEditView& v = ViewOn(3000, 2000);
  v.SetScrollPosition(1000, 1000);
  v.OnLButtonDown(POINT{300, 300}, 1);
  ASSERT_TRUE(v.m_panning);
  // The picture follows the pointer, so the visible rectangle moves the other way: 50 pixels to
  // the left and 20 up raise left to 1050 and top to 1020.
  v.OnMouseMove(POINT{250, 280}, 1);
  EXPECT_EQ(Visible(v).left, 1050);
  EXPECT_EQ(Visible(v).top, 1020);
  v.OnLButtonUp(POINT{250, 280}, 0);
  EXPECT_FALSE(v.m_panning);

  RecordingTool tool;
  v.SetTool(&tool);
  headless->SetKeyDown(platform::VK_SPACE, 1);
  v.OnLButtonDown(POINT{300, 300}, 1);
  v.OnMouseMove(POINT{320, 300}, 1);
  // The button is released while Space is still down, so the whole gesture belongs to the pan and
  // the tool sees no part of it, not even the release.
  v.OnLButtonUp(POINT{320, 300}, 0);
  headless->SetKeyDown(platform::VK_SPACE, 0);
  EXPECT_EQ(Visible(v).left, 1030);
  EXPECT_TRUE(tool.downs.empty());
  EXPECT_TRUE(tool.moves.empty());
  EXPECT_TRUE(tool.ups.empty());
  // Without Space the tool has the button, in area coordinates.
  v.OnLButtonDown(POINT{300, 300}, 1);
  v.OnMouseMove(POINT{310, 305}, 1);
  ASSERT_EQ(tool.moves.size(), 1u);
  EXPECT_EQ(tool.moves[0], (POINT{310, 305 - kEditToolBarHeight}));
  EXPECT_EQ(Visible(v).left, 1030);
  // The tool is a local object and the view holds a plain pointer to it, so it has to be taken off
  // before the test returns.
  v.SetTool(nullptr);
}

TEST_F(EditViewTest, EscapeEndsTheToolAndDeleteBecomesTheDeleteCommand) {
  CSEditView& v = ViewOn(400, 300);
  RecordingTool tool;
  v.SetTool(&tool);
  v.OnKeyDown(platform::VK_ESCAPE, 1, 0);
  EXPECT_EQ(v.CurrentTool(), nullptr);
  EXPECT_EQ(tool.deactivated, 1);

  // A floating layer with a selection: a delete makes the selected part transparent.
  ImageBGRA16 floating = PatternPicture(100, 100);
  ASSERT_TRUE(page->m_doc.AddLayer(&floating, u"Floating", -1));
  floating.Free();
  ASSERT_TRUE(page->m_doc.selection.Create(400, 300));
  std::memset(page->m_doc.selection.data, 255, page->m_doc.selection.byteSize);
  const CQWLayer* layer = page->m_doc.GetCurrentLayer();
  // Empties the queue, so that the Pump at the end handles just what the Delete keys below have
  // posted.
  Pump();

  const size_t before = dlg->PendingSpriteMessageCount();
  v.SetTool(&tool);  // a tool that takes Delete
  v.OnKeyDown(platform::VK_DELETE, 1, 0);
  EXPECT_EQ(dlg->PendingSpriteMessageCount(), before);
  EXPECT_EQ(tool.keys.back(), platform::VK_DELETE);
  tool.takeKeys = 0;  // one that does not
  v.OnKeyDown(platform::VK_DELETE, 1, 0);
  EXPECT_EQ(dlg->PendingSpriteMessageCount(), before + 1);
  v.SetTool(nullptr);
  v.OnKeyDown(platform::VK_DELETE, 1, 0);
  EXPECT_EQ(dlg->PendingSpriteMessageCount(), before + 2);
  // The key only posts a command. The pixels stay as they are until the queue is pumped, which is
  // why the alpha is checked on both sides of it.
  EXPECT_EQ(layer->pixels.Pixel(0, 0)[3], 0xFFFF);
  Pump();
  EXPECT_EQ(layer->pixels.Pixel(0, 0)[3], 0);  // one delete made it transparent
}

TEST_F(EditViewTest, ToolBarClicksZoomAndTheZoomLabelOpensItsMenu) {
  CSEditView& v = ViewOn(3000, 2000);
  v.OnCommand(kEditBestFit);
  const double fit = v.m_zoom;
  // The document is larger than the area, so the best fit lies below 1 and the next step up has
  // room to move.
  EXPECT_LT(fit, 1.0);
  v.OnCommand(kEditZoomIn);
  EXPECT_GT(v.m_zoom, fit);
  v.OnCommand(kEditRealSize);
  EXPECT_DOUBLE_EQ(v.m_zoom, 1.0);
  EXPECT_EQ(Visible(v).left, 0);
  v.OnCommand(kEditZoomOut);
  EXPECT_DOUBLE_EQ(v.m_zoom, 0.66666666666);
  v.OnCommand(kEditZoomLabel);
  EXPECT_GE(v.m_zoomMenu.FindItem(nullptr, 10), 0);
  EXPECT_GE(v.m_zoomMenu.FindItem(u"F", 1), 0);
  v.OnCommand(kEditPluginApply);  // not on this tool bar: nothing
  EXPECT_DOUBLE_EQ(v.m_zoom, 0.66666666666);
}

TEST_F(EditViewTest, OutlineMarksTheSelectionEdgeAndTheAntsBlendByItsStrength) {
  CSEditView& v = ViewOn(200, 150);
  ImageMask8& sel = page->m_doc.selection;
  ASSERT_TRUE(sel.Create(200, 150));
  std::memset(sel.data, 0, sel.byteSize);
  for (int y = 10; y < 20; ++y) std::memset(sel.Pixel(10, y), 200, 10);
  // Rendering also builds m_outline, one byte per pixel of the shown picture, and records the
  // strongest mask value. At zoom 1 the outline's coordinates are those of the document.
  v.RenderView();
  const RECT pic = v.PictureRect();
  ASSERT_EQ(v.m_outline.width, pic.right - pic.left);
  EXPECT_EQ(v.m_selectionMax, 200);
  struct Case {
    int32_t x, y, outline;
  } cases[] = {{10, 10, 1}, {19, 15, 1}, {15, 15, 0}, {9, 15, 0}, {15, 19, 1}, {50, 50, 0}};
  // The selection covers 10 to 19 in both directions. The edge is marked on the selected side: 10
  // and 19 are set, while 9 just outside and 15 in the middle are not.
  for (const Case& c : cases) EXPECT_EQ(v.m_outline.Pixel(c.x, c.y)[0], c.outline) << c.x << ", " << c.y;
  // The ants: white or black in diagonal stripes, weighted by the selection's strength.
  ASSERT_TRUE(v.EnsureCanvas());
  {
    std::lock_guard<std::recursive_mutex> g(v.m_lock);
    // A uniform 100 makes the blend predictable. At strength 200 a white ant gives 200 + 22 = 222
    // and a black one 22, so each edge pixel can be sorted by its value.
    std::memset(v.m_canvas.data, 100, v.m_canvas.byteSize);
  }
  v.DrawSelectionAnts();
  int white = 0, black = 0;
  for (int x = 10; x < 20; ++x) {
    const uint8_t b = v.m_canvas.Pixel(pic.left + x, pic.top + 10)[0];
    white += b == (200 * 255 + 127) / 255 + (55 * 100 + 127) / 255;
    black += b == (55 * 100 + 127) / 255;
  }
  EXPECT_EQ(white + black, 10);
  EXPECT_GT(white, 0);
  EXPECT_GT(black, 0);
  EXPECT_EQ(v.m_canvas.Pixel(pic.left + 15, pic.top + 15)[0], 100);  // the inside is left alone
  // A selection no stronger than 1 draws no outline.
  std::memset(sel.data, 1, sel.byteSize);
  // Freed first, so that an outline found after the render could only have come from the new mask.
  v.m_outline.Free();
  v.RenderView();
  EXPECT_TRUE(v.m_outline.IsEmpty());
}

TEST_F(EditViewTest, OnlyARegisteredToolGetsTheViewsMessagesAndHangsItsOptionBar) {
  CSEditView& v = ViewOn(400, 300);
  struct CountingTool : RecordingTool {
    // Commands are recorded by their number and other messages by their negated id, so one list
    // shows both kinds and their order.
    void OnNotify(const SpriteMessage& msg) override { seen.push_back(msg.id == SM_MENU_COMMAND ? (int32_t)msg.wParam : -msg.id); }
    std::vector<int32_t> seen;
  } tool;
  CPanelSprite bar;
  ASSERT_TRUE(bar.Create(nullptr, dlg.get(), 30000 + 77, RECT{0, 0, 10, 10}, 1));
  tool.m_optionBar = &bar;
  const SpriteMessage unknown{nullptr, &v, SM_MENU_COMMAND, 0, 12345, 0};
  v.SetTool(&tool);
  v.OnNotify(unknown);
  // Being the current tool is not enough: the view passes messages on and adopts the option bar
  // only for tools listed in g_editTools.
  EXPECT_TRUE(tool.seen.empty());  // not in the tool list
  EXPECT_EQ(v.m_optionBar, nullptr);
  v.SetTool(nullptr);

  // Registration has to come before SetTool, since that call is where the view hangs up the tool's
  // option bar.
  g_editTools.push_back(&tool);
  v.SetTool(&tool);
  EXPECT_EQ(v.m_optionBar, &bar);
  EXPECT_EQ(bar.Parent(), &v);
  EXPECT_EQ(bar.Bounds(), (RECT{300, 0, 700, 40}));
  v.OnNotify(unknown);
  v.OnNotify(SpriteMessage{&bar, &v, SM_PANEL_ITEM_CLICKED, 0, 5, 0});
  v.OnNotify(SpriteMessage{nullptr, &v, SM_ALGORITHM_PROGRESS, 0, 1000, 1});
  v.OnNotify(SpriteMessage{nullptr, &v, SM_MENU_COMMAND, 0, 5, 0});  // a zoom preset is the view's
  EXPECT_EQ(tool.seen, (std::vector<int32_t>{12345, -SM_PANEL_ITEM_CLICKED, -SM_ALGORITHM_PROGRESS}));
  EXPECT_EQ(tool.m_view, &v);
  v.SetTool(nullptr);
  EXPECT_EQ(v.m_optionBar, nullptr);
  EXPECT_EQ(std::count(v.m_children.begin(), v.m_children.end(), &bar), 0);
  // The list is global and holds the address of a local tool. Left in place, it would dangle and
  // reach the tests that run afterwards.
  g_editTools.clear();
  EXPECT_FALSE(IsRegisteredTool(nullptr));
  // Destroyed only after SetTool(nullptr) has removed the bar from the view's children.
  bar.Destroy(0);
}

TEST_F(EditViewTest, PointsMapToTheDocumentAndEdgesScrollWhileDragging) {
  CSEditView& v = ViewOn(2000, 1500);
  v.SetScrollPosition(500, 400);
  const RECT pic = v.PictureRect();
  struct Case {
    POINT view;
    int clamp;
    POINT doc;
  } cases[] = {{{pic.left, pic.top}, 1, {500, 400}},
               {{pic.left + 10, pic.top + 20}, 1, {510, 420}},
               {{pic.left - 1, pic.top}, 1, {0, 0}},  // outside the picture
               {{pic.left - 10, pic.top}, 0, {491, 400}}};  // int(-9.5) truncates toward 0
  // With clamp set, a point outside the picture gives (0, 0) and not the nearest edge. Without it
  // the offset is simply added, so -9 from 500 is 491.
  for (const Case& c : cases) EXPECT_EQ(v.ViewToDocument(c.view, c.clamp), c.doc) << c.view.x << ", " << c.view.y;
  v.AutoScrollAtEdge(POINT{5, 300});  // near the left edge: a sixth of the picture to the left
  EXPECT_EQ(Visible(v).left, 500 - 600 / 6);
  v.AutoScrollAtEdge(POINT{300, 555});  // near the bottom
  // 500 / 6 is cut to 83, so top becomes 483. Only the axis whose edge is near moves; left stays
  // at 400.
  EXPECT_EQ(Visible(v).top, 400 + 500 / 6);
  v.AutoScrollAtEdge(POINT{300, 300});  // in the middle: nothing
  EXPECT_EQ(Visible(v), (RECT{400, 483, 1000, 983}));
  EXPECT_TRUE(v.IsPointOnScrollBar(POINT{610, 300}));
  EXPECT_FALSE(v.IsPointOnScrollBar(POINT{300, 300}));
}

TEST(ToolLayerMasks, CropMaskToLayerReadsTheDocumentMaskUnderTheLayer) {
  CQWLayer layer;
  layer.pixels.Create(4, 3);
  layer.x = -2;  // half outside the document on the left
  layer.y = 1;
  ImageMask8 doc, out;
  ASSERT_TRUE(doc.Create(5, 5));
  // Each mask pixel gets its own value, 10 + 5 * y + x, so a wrong offset shows up as a wrong
  // number.
  for (uint32_t i = 0; i < doc.byteSize; ++i) doc.data[i] = (uint8_t)(10 + i);
  ASSERT_TRUE(CropMaskToLayer(&layer, &out, &doc));
  ASSERT_EQ(out.width, 4);
  ASSERT_EQ(out.height, 3);
  // Layer pixel (2, 0) lies at document (0, 1), whose value is 10 + 5 = 15. The first two columns
  // fall at x = -2 and -1, outside the document, and read as 0.
  const uint8_t want[3][4] = {{0, 0, 15, 16}, {0, 0, 20, 21}, {0, 0, 25, 26}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out.Pixel(x, y)[0], want[y][x]) << x << ", " << y;
  ImageMask8 none;
  // out still holds the previous crop, so the zeros below show that an empty document mask
  // overwrites it and still counts as success.
  ASSERT_TRUE(CropMaskToLayer(&layer, &out, &none));  // no mask: all clear
  for (uint32_t i = 0; i < out.byteSize; ++i) EXPECT_EQ(out.data[i], 0);
  doc.Free();
  out.Free();
}
