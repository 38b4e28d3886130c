// The paint brush (tip, preview, stored settings), the free-paint tool's strokes and history
// steps, and the clone tool, each driven as the edit view drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "EditorTestSupport.h"
#include "app/AppResources.h"
#include "app/Registry.h"
#include "ui/controls/Slider.h"
#include "core/HistoryJournal.h"
#include "core/QWLayer.h"
#include "editor/BrushDlg.h"
#include "editor/CloneTool.h"
#include "editor/PaintBrush.h"
#include "editor/PaintTool.h"
#include "editor/ToolPage.h"

namespace {

TEST(PaintBrushTip, SideAndEdgeFollowSizeAndSoftness) {
  struct Case {
    int32_t size, softness, side;
  } cases[] = {{20, 0, 21}, {20, 100, 46}, {7, 50, 12}, {1, 50, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << "/" << c.softness);
    PaintBrush b;
    b.size = c.size;
    b.softness = c.softness;
    b.BuildTip();
    ASSERT_EQ(b.tip.width, c.side);
    EXPECT_EQ(b.tip.height, c.side);
  }
  // Softness 0: a hard disc with a one-pixel anti-aliased rim.
  PaintBrush hard;
  hard.size = 20;
  hard.softness = 0;
  hard.BuildTip();
  const uint8_t* middle = hard.tip.Row(10);
  EXPECT_EQ(middle[0], 128);
  EXPECT_EQ(middle[20], 128);
  for (int j = 1; j < 20; ++j) EXPECT_EQ(middle[j], 255) << j;
  int partial = 0;
  for (int i = 0; i < 21 * 21; ++i) partial += hard.tip.data[i] > 0 && hard.tip.data[i] < 255;
  EXPECT_LT(partial, 4 * 21) << "only the rim is partial";
  // A soft tip falls off smoothly from a full centre to an empty corner.
  PaintBrush soft;
  soft.size = 20;
  soft.softness = 100;
  soft.BuildTip();
  EXPECT_GT(soft.tip.Pixel(22, 22)[0], 200);
  EXPECT_EQ(soft.tip.data[0], 0);
  const uint8_t* row = soft.tip.Row(22);
  for (int j = 1; j <= 22; ++j) EXPECT_LE(row[j - 1], row[j]) << j;
}

TEST(PaintBrushPreview, AlphaFollowsTipAndOpacityAndALargeTipIsScaledDown) {
  PaintBrush b;
  b.size = 10;
  b.softness = 0;
  b.opacity = 1;
  b.BuildPreview(35);
  ASSERT_EQ(b.preview.width, 35);
  ASSERT_EQ(b.tip.width, 11);
  // The tip sits centred: its middle pixel (full) and its rim pixel (128).
  const int at = (35 - 11) / 2;
  const uint8_t* centre = b.preview.Pixel(at + 5, at + 5);
  EXPECT_EQ(centre[3], 255 * 11 / 110);
  EXPECT_EQ(centre[0], 240);
  EXPECT_EQ(b.preview.Pixel(at, at + 5)[3], (int)(std::sqrt(128 / 255.0) * 255) * 11 / 110);
  EXPECT_EQ(b.preview.Pixel(0, 0)[3], 0);

  b.size = 100;
  b.opacity = 100;
  b.BuildTip();
  b.BuildPreview(35);
  EXPECT_EQ(b.preview.width, 35);
  EXPECT_GT(b.preview.Pixel(17, 17)[3], 200);
}

class PaintToolTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    Open();
    ASSERT_TRUE(CreateEditTools());
    paint = dynamic_cast<CFreePaintTool*>(FindEditTool(kToolFreePaint));
    clone = dynamic_cast<CCameraTool*>(FindEditTool(kToolCamera));
    ASSERT_TRUE(paint && clone);
  }
  void TearDown() override {
    if (page) page->m_toolPage.SelectTool(nullptr);
    ReleaseToolOptionBars();
    EditorTest::TearDown();
  }
  // A page on a grey background of w x h, optionally with a floating layer on top.
  CSEditPage* PageOn(int32_t w, int32_t h, ImageBGRA16* floating = nullptr) {
    CQWDoc doc;
    ImageBGRA16 bg = PatternPicture(w, h);
    MakeDocument(doc, bg);
    if (floating) {
      EXPECT_TRUE(doc.AddLayer(floating, u"Top", -1));
      floating->Free();
    }
    page = OpenDocument(doc);
    return page;
  }
  CSEditView& View() { return page->m_view; }
  CQWLayer* Layer(int i) { return page->m_doc.GetLayer(i); }
  // The view-area point that maps to image point |p|.
  POINT At(POINT p) {
    CSEditView& v = View();
    const RECT pic = v.PictureRect();
    POINT a{(int32_t)((p.x - v.m_visible.left) * v.m_zoom + 0.5) + pic.left - v.m_area.left,
            (int32_t)((p.y - v.m_visible.top) * v.m_zoom + 0.5) + pic.top - v.m_area.top};
    const ToolPoint back = MapToolPoint(&v, a);
    EXPECT_EQ(back.image.x, p.x);
    EXPECT_EQ(back.image.y, p.y);
    return a;
  }
  int Select(CTool* tool) { return page->m_toolPage.SelectTool(tool); }
  void Brush(CPaintTool* tool, int32_t size, int32_t softness, int32_t opacity) {
    tool->m_brush.size = size;
    tool->m_brush.softness = softness;
    tool->m_brush.opacity = opacity;
    tool->m_brush.BuildTip();
  }
  void Click(CPaintTool* tool, POINT image, int isLeft = 1) {
    tool->OnButtonDown(isLeft, At(image), 0);
    tool->OnButtonUp(isLeft, At(image), 0);
  }
  void Stroke(CPaintTool* tool, POINT from, POINT to) {
    tool->OnMouseMove(0, At(POINT{from.x - 1, from.y}), At(from));
    tool->OnButtonDown(1, At(from), 0);
    tool->OnMouseMove(1, At(from), At(to));
    tool->OnButtonUp(1, At(to), 0);
  }
  std::u16string LastCaption() { return page->m_history.steps.back().caption; }

  CSEditPage* page = nullptr;
  CFreePaintTool* paint = nullptr;
  CCameraTool* clone = nullptr;
};

TEST_F(PaintToolTest, StoredBrushValuesAndTheSizeLimit) {
  ASSERT_TRUE(PageOn(40, 30));
  // The default size 8 is above the limit max(30 / 8, 40 / 20) = 3.
  ASSERT_EQ(Select(paint), 1);
  EXPECT_EQ(paint->SizeLimit(), 3);
  EXPECT_EQ(paint->m_brush.size, 3);
  EXPECT_EQ(paint->m_brush.opacity, 100);
  EXPECT_EQ(paint->m_brush.softness, 50);
  Select(nullptr);
  EXPECT_EQ(ReadRegDword(u"PaintSettings", u"PaintSize_FreePaintTool", 0), 3u);

  // A stored size with the top bit set is too large, not negative.
  WriteRegDword(u"PaintSettings", u"PaintSize_FreePaintTool", 0x80000002u);
  WriteRegDword(u"PaintSettings", u"PaintOpacity_FreePaintTool", 30);
  WriteRegDword(u"PaintSettings", u"PaintSoft_FreePaintTool", 0);
  ASSERT_EQ(Select(paint), 1);
  EXPECT_EQ(paint->m_brush.size, 3);
  EXPECT_EQ(paint->m_brush.opacity, 30);
  EXPECT_EQ(paint->m_brush.softness, 0);
  // The keys step the size within the limit.
  paint->OnKey(u'-', 0, 0);
  EXPECT_EQ(paint->m_brush.size, 2);
  paint->OnKey(u'+', 0, 0);
  paint->OnKey(u'=', 0, 0);
  EXPECT_EQ(paint->m_brush.size, 3);
  Select(nullptr);
  // The clone tool keeps its own values.
  ASSERT_EQ(Select(clone), 1);
  EXPECT_EQ(clone->m_brush.opacity, 100);
}

struct Picker {
  static ColorBGRA16 Pick(ColorBGRA16 c) {
    asked = c;
    return answer;
  }
  static inline ColorBGRA16 asked{}, answer{};
};

TEST_F(PaintToolTest, TheColourButtonPicksKeepsOnCancelAndTheColourIsStored) {
  ASSERT_TRUE(PageOn(64, 48));
  WriteRegDword(u"FreePaintTool", u"R", 0x10000 + 40000);  // only the low 16 bits count
  WriteRegDword(u"FreePaintTool", u"G", 20000);
  ASSERT_EQ(Select(paint), 1);
  EXPECT_EQ(paint->m_color.r, 40000);
  EXPECT_EQ(paint->m_color.g, 20000);
  EXPECT_EQ(paint->m_color.b, 65535) << "missing: white";
  paint->m_pickColor = &Picker::Pick;
  const SpriteMessage click{&paint->m_bar, &View(), SM_PANEL_ITEM_CLICKED, 0, kPaintColorButtonId, 0};
  Picker::answer = ColorBGRA16{1, 2, 3, 0};  // cancelled
  paint->OnNotify(click);
  EXPECT_EQ(Picker::asked.r, 40000);
  EXPECT_EQ(paint->m_color.r, 40000);
  Picker::answer = ColorBGRA16{100, 200, 300, 0xFFFF};
  paint->OnNotify(click);
  EXPECT_EQ(paint->m_color.r, 300);
  // The button shows the colour inside a light frame.
  ASSERT_EQ(paint->m_colorPicture.width, 24);
  EXPECT_EQ(paint->m_colorPicture.Pixel(0, 0)[0], 230);
  EXPECT_LT(paint->m_colorPicture.Pixel(12, 12)[2], 40);
  paint->m_pickColor = &PickColor;
  Select(nullptr);
  EXPECT_EQ(ReadRegDword(u"FreePaintTool", u"R", 0), 300u);
  EXPECT_EQ(ReadRegDword(u"FreePaintTool", u"B", 0), 100u);
}

TEST_F(PaintToolTest, AHiddenLayerRefusesThePaintTools) {
  ASSERT_TRUE(PageOn(64, 48));
  Layer(0)->visible = 0;
  EditorAnswers::asked.clear();
  WriteRegDword(u"PaintSettings", u"PaintSize_FreePaintTool", 77);
  EXPECT_EQ(Select(paint), 0);
  EXPECT_EQ(ReadRegDword(u"PaintSettings", u"PaintSize_FreePaintTool", 0), 77u) << "a refusal stores nothing";
  EXPECT_EQ(View().CurrentTool(), nullptr);
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], std::u16string(LookupString(u"paintinvisible")));
}

TEST_F(PaintToolTest, AClickStampsOneFullDabAndRecordsARectangleStep) {
  ASSERT_TRUE(PageOn(200, 150));
  ASSERT_EQ(Select(paint), 1);
  paint->m_color = ColorBGRA16{1000, 2000, 3000, 0xFFFF};
  Brush(paint, 9, 0, 100);
  const size_t steps = page->m_history.steps.size();
  ImageBGRA16 before;
  ASSERT_TRUE(before.CopyFrom(&Layer(0)->pixels));
  Click(paint, POINT{100, 80});
  const uint16_t* p = Layer(0)->pixels.Pixel(100, 80);
  EXPECT_EQ(p[0], 1000);
  EXPECT_EQ(p[1], 2000);
  EXPECT_EQ(p[2], 3000);
  EXPECT_EQ(paint->m_coverage.Pixel(100, 80)[0], 255);
  EXPECT_EQ(paint->m_coverage.Pixel(103, 80)[0], 255);
  EXPECT_EQ(paint->m_coverage.Pixel(104, 80)[0], 121) << "the rim";
  EXPECT_EQ(paint->m_coverage.Pixel(106, 80)[0], 0);
  EXPECT_EQ(0, std::memcmp(Layer(0)->pixels.Pixel(100, 90), before.Pixel(100, 90), 8)) << "beside the dab";
  ASSERT_EQ(page->m_history.steps.size(), steps + 1);
  const HistoryStep& step = page->m_history.steps.back();
  EXPECT_EQ(step.kind, kHistoryRect);
  EXPECT_EQ(step.algorithmId, kToolFreePaint);
  EXPECT_EQ(LastCaption(), std::u16string(LookupString(u"hisFreePaint")));
  const ImageRect r = step.Rect();
  EXPECT_LE(r.left, 96);
  EXPECT_GE(r.right, 105);
  // The step is undone like any other (snapshots keep colours to a packed precision).
  Select(nullptr);
  ASSERT_EQ(page->m_history.GoTo(page->m_history.currentStep - 1, 1), 1);
  const uint16_t* undone = page->m_doc.GetLayer(0)->pixels.Pixel(100, 80);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(undone[k], before.Pixel(100, 80)[k], 700) << k;
  before.Free();
}

TEST_F(PaintToolTest, AFastDiagonalStrokeLeavesNoGap) {
  ASSERT_TRUE(PageOn(300, 200));
  ASSERT_EQ(Select(paint), 1);
  Brush(paint, 5, 0, 100);
  const POINT a{10, 10}, b{250, 170};
  Stroke(paint, a, b);
  // One mouse event across 240 pixels: every pixel on the line is covered in full.
  for (int k = 0; k <= 240; ++k) {
    const int x = a.x + k, y = a.y + k * 160 / 240;
    ASSERT_EQ(paint->m_coverage.Pixel(x, y)[0], 255) << x << "," << y;
    ASSERT_EQ(Layer(0)->pixels.Pixel(x, y)[1], 0xFFFF) << x << "," << y;
  }
  EXPECT_EQ(paint->m_coverage.Pixel(250, 20)[0], 0);
  EXPECT_EQ(paint->m_coverage.Pixel(10, 14)[0], 0);
}

TEST_F(PaintToolTest, ErasingAndPaintingAFloatingLayer) {
  ImageBGRA16 top = PatternPicture(80, 60, 0);  // transparent
  ASSERT_TRUE(PageOn(200, 150, &top));
  CQWLayer* layer = Layer(1);
  ASSERT_TRUE(layer->floating);
  const POINT centre{layer->x + 40, layer->y + 30};
  ASSERT_EQ(Select(paint), 1);
  Brush(paint, 9, 0, 100);
  // Full coverage on a transparent pixel gives alpha 255 x 256.
  Click(paint, centre);
  EXPECT_EQ(layer->pixels.Pixel(40, 30)[3], 65280);

  // Erasing: each dab of one stroke multiplies the alpha present, so going over a spot again
  // keeps lowering it.
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) layer->pixels.Pixel(x, y)[3] = 0xFFFF;
  paint->m_erase = 1;
  Brush(paint, 9, 0, 50);
  paint->OnMouseMove(0, At(POINT{centre.x - 1, centre.y}), At(centre));
  paint->OnButtonDown(1, At(centre), 0);
  const uint16_t once = layer->pixels.Pixel(40, 30)[3];
  EXPECT_EQ(once, 0xFFFF * (255 - 127) / 255);
  paint->OnMouseMove(1, At(centre), At(POINT{centre.x + 1, centre.y}));
  const uint16_t twice = layer->pixels.Pixel(40, 30)[3];
  EXPECT_EQ(twice, once * (255 - 127) / 255);
  paint->OnButtonUp(1, At(POINT{centre.x + 1, centre.y}), 0);
  // The colours stay.
  EXPECT_EQ(layer->pixels.Pixel(40, 30)[1], 0xFFFF);
}

TEST_F(PaintToolTest, LargeTipStrokesBecomeOneWholeLayerStepWhenTheToolIsLeft) {
  ImageBGRA16 top = PatternPicture(60, 40, 0xFFFF, 3);
  ASSERT_TRUE(PageOn(300, 200, &top));
  const size_t opened = page->m_history.steps.size();
  ASSERT_EQ(Select(paint), 1);
  Brush(paint, 1100, 0, 100);
  ASSERT_GE(paint->m_brush.tip.width, 1024);
  paint->m_color = ColorBGRA16{0, 0, 0, 0xFFFF};
  Click(paint, POINT{150, 100});
  Stroke(paint, POINT{140, 100}, POINT{160, 110});
  EXPECT_EQ(page->m_history.steps.size(), opened + 2) << "one step per stroke while painting";
  CQWLayer* layer = Layer(1);
  EXPECT_EQ(layer->pixels.Pixel(0, 0)[1], 0);
  Select(nullptr);
  ASSERT_EQ(page->m_history.steps.size(), opened + 1);
  EXPECT_EQ(LastCaption(), std::u16string(LookupString(u"hisFreePaint")));
  EXPECT_EQ(page->m_history.steps.back().kind, kHistoryLayer);
  EXPECT_EQ(Layer(1)->pixels.Pixel(0, 0)[1], 0) << "the painted pixels stay";
  EXPECT_EQ(Layer(1)->pixels.Pixel(59, 39)[2], 0);
  // The flag stays: a later activation ends with the whole-layer step again, tip or no tip.
  ASSERT_EQ(Select(paint), 1);
  Brush(paint, 5, 0, 100);
  Click(paint, POINT{10, 10});
  Select(nullptr);
  EXPECT_EQ(page->m_history.steps.size(), opened + 2);
  EXPECT_EQ(page->m_history.steps.back().kind, kHistoryLayer);
  // Undoing the second activation's step keeps the first one's paint.
  ASSERT_EQ(page->m_history.GoTo(page->m_history.currentStep - 1, 1), 1);
  EXPECT_EQ(Layer(1)->pixels.Pixel(0, 0)[1], 0);
}

TEST_F(PaintToolTest, APaintedLayerThatIsGoneEndsTheTool) {
  ImageBGRA16 top = PatternPicture(60, 40);
  ASSERT_TRUE(PageOn(200, 150, &top));
  ASSERT_EQ(Select(paint), 1);
  page->m_doc.RemoveLayer(1);
  Click(paint, POINT{50, 50});
  EXPECT_EQ(View().CurrentTool(), nullptr);
}

TEST_F(PaintToolTest, TheMouseCaptureGoesOffThePictureBetweenStrokesAndWhenTheToolIsLeft) {
  ASSERT_TRUE(PageOn(200, 150));
  ASSERT_EQ(Select(paint), 1);
  auto captured = [&] {
    const auto list = dlg->CaptureList();
    return std::find(list.begin(), list.end(), &View()) != list.end();
  };
  paint->OnMouseMove(0, At(POINT{50, 50}), At(POINT{60, 50}));
  EXPECT_TRUE(captured());
  EXPECT_EQ(paint->m_capturing, 1);
  // Over the view's tool bar the option bar must take clicks again.
  paint->OnMouseMove(0, At(POINT{60, 50}), POINT{350, -20});
  EXPECT_FALSE(captured());
  EXPECT_EQ(paint->m_capturing, 0);
  EXPECT_EQ(paint->m_lastX.load(), -1);
  paint->OnMouseMove(0, POINT{350, -20}, At(POINT{60, 50}));
  EXPECT_TRUE(captured());
  Select(nullptr);
  EXPECT_FALSE(captured()) << "a click on the tools grid right after leaving must reach it";
}

TEST_F(PaintToolTest, TheBrushDialogShowsItsCopyAndFollowsTheSliders) {
  CBrushDlg dlg;
  dlg.m_brush.size = 40;
  dlg.m_brush.softness = 20;
  dlg.m_brush.opacity = 70;
  dlg.m_limit = 90;
  dlg.m_position = POINT{120, 150};
  dlg.m_bLock = 1;
  RECT r{};
  ASSERT_TRUE(dlg.Create(kBrushDlgTemplate, &r));
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  EXPECT_EQ(dlg.Bounds().left, 120);
  EXPECT_EQ(dlg.Bounds().top, 150);
  EXPECT_EQ(dlg.m_size->m_maximum.load(), 90);
  EXPECT_EQ(dlg.m_size->m_value.load(), 40);
  EXPECT_EQ(dlg.m_soft->m_maximum.load(), 100);
  EXPECT_EQ(dlg.m_soft->m_value.load(), 20);
  EXPECT_EQ(dlg.m_opacity->m_minimum.load(), 1);
  EXPECT_EQ(dlg.m_opacity->m_value.load(), 70);
  EXPECT_EQ(dlg.m_soft->m_acceptsInput.load(), 0) << "locked";
  EXPECT_EQ(dlg.m_opacity->m_acceptsInput.load(), 0);
  // The preview square lies between the title band and the separator, centred.
  const RECT sq = dlg.m_previewSquare;
  EXPECT_EQ(sq.right - sq.left, sq.bottom - sq.top);
  EXPECT_GE(sq.top, 40);
  EXPECT_LE(sq.bottom, dlg.GetControl(kBrushSeparatorId)->Bounds().top - 10);
  EXPECT_EQ(dlg.m_brush.preview.width, sq.right - sq.left);
  dlg.m_size->SetPosition(12, 1);
  Pump();
  EXPECT_EQ(dlg.m_brush.size, 12);
  EXPECT_EQ(dlg.m_brush.tip.width, (int)(1.25 * 12 + 1));
  dlg.Destroy(0);
}

// --- clone -------------------------------------------------------------------------------

TEST_F(PaintToolTest, CloneChoosesTheSourceThenCopiesAtAFixedOffsetFromTheStrokesBackup) {
  ASSERT_TRUE(PageOn(200, 150));
  ASSERT_EQ(Select(clone), 1);
  Brush(clone, 7, 0, 100);
  ImageBGRA16 before;
  ASSERT_TRUE(before.CopyFrom(&Layer(0)->pixels));
  const size_t steps = page->m_history.steps.size();
  // The first click only chooses the source.
  Click(clone, POINT{50, 60});
  EXPECT_EQ(clone->m_source.x, 50);
  EXPECT_EQ(page->m_history.steps.size(), steps);
  EXPECT_EQ(0, std::memcmp(before.data, Layer(0)->pixels.data, before.byteSize));
  // The next press fixes source - pointer = (-3, 0); a stroke to the right then reads from
  // pixels the same stroke painted, which must come from the backup.
  Stroke(clone, POINT{53, 60}, POINT{120, 60});
  EXPECT_EQ(clone->m_offset.x, -3);
  EXPECT_EQ(clone->m_offset.y, 0);
  for (int x = 53; x <= 120; ++x)
    ASSERT_EQ(0, std::memcmp(Layer(0)->pixels.Pixel(x, 60), before.Pixel(x - 3, 60), 6)) << x;
  EXPECT_EQ(page->m_history.steps.size(), steps + 1);
  EXPECT_EQ(LastCaption(), std::u16string(LookupString(u"hisCamera")));
  // The offset holds for the next stroke.
  Click(clone, POINT{100, 100});
  EXPECT_EQ(0, std::memcmp(Layer(0)->pixels.Pixel(100, 100), before.Pixel(97, 100), 6));
  before.Free();
}

TEST_F(PaintToolTest, CloneOffsetZeroSourcesOutsideAndTheRightClick) {
  ASSERT_TRUE(PageOn(200, 150));
  ASSERT_EQ(Select(clone), 1);
  Brush(clone, 7, 0, 100);
  ImageBGRA16 before;
  ASSERT_TRUE(before.CopyFrom(&Layer(0)->pixels));
  // A second click on the source itself: offset (0, 0) copies the pixels onto themselves,
  // and the next press measures again from the same source.
  Click(clone, POINT{20, 20});
  Click(clone, POINT{20, 20});
  EXPECT_EQ(0, std::memcmp(before.data, Layer(0)->pixels.data, before.byteSize));
  Click(clone, POINT{180, 20});
  EXPECT_EQ(clone->m_offset.x, -160);
  // Sources beyond the layer's edge leave the pixels as they were.
  EXPECT_EQ(0, std::memcmp(Layer(0)->pixels.Pixel(180, 20), before.Pixel(20, 20), 6));
  Click(clone, POINT{100, 20});  // reads x = -60
  EXPECT_EQ(0, std::memcmp(Layer(0)->pixels.Pixel(100, 20), before.Pixel(100, 20), 8));

  // The overlay shows the ring while an offset is set; a right click clears everything.
  ImageBGRA8 canvas;
  ASSERT_TRUE(canvas.Create(View().AreaWidth(), View().AreaHeight()));
  clone->OnMouseMove(0, At(POINT{99, 60}), At(POINT{100, 60}));
  clone->DrawOverlay(canvas, 0);
  int marked = 0;
  for (uint32_t i = 0; i < canvas.width * (uint32_t)canvas.height; ++i) marked += canvas.data[i * 4 + 3] != 0;
  EXPECT_GT(marked, 0);
  clone->OnButtonDown(0, At(POINT{100, 60}), 0);
  clone->OnButtonUp(0, At(POINT{100, 60}), 0);
  EXPECT_EQ(clone->m_offset.x, 0);
  EXPECT_EQ(clone->m_source.x, -1);
  std::memset(canvas.data, 77, canvas.byteSize);
  clone->DrawOverlay(canvas, 0);
  marked = 0;
  for (uint32_t i = 0; i < canvas.width * (uint32_t)canvas.height; ++i) marked += canvas.data[i * 4 + 3] != 0;
  EXPECT_EQ(marked, 0);
  canvas.Free();
  before.Free();
}

}  // namespace
