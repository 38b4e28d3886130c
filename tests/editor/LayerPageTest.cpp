// The layer panel and the new-layer dialog: buttons by document state, row drawing, the row
// operations and their steps, moves, duplicates, the thumbnail over its checkerboard, and the
// dialog's preview and colour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EditorTestSupport.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/PixelConvert.h"
#include "core/QWLayer.h"
#include "editor/LayerPage.h"
#include "editor/NewLayerDlg.h"
#include "ui/skin/SkinRenderer.h"

namespace {

ImageBGRA16 Solid(int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r, uint16_t a) {
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
  return img;
}

// The 8-bit sRGB of a 16-bit grey.
uint8_t Grey8(uint16_t v) {
  const uint16_t c16[4] = {v, v, v, 0xFFFF};
  uint8_t c8[4];
  ConvertBGRA16PixelsToBGRA8(c16, c8, 1);
  return c8[1];
}

std::u16string NameOf(const CQWLayer* layer) { return std::u16string(layer->name); }

class LayerPageTest : public EditorTest {
 protected:
  // A page on a 120 x 80 background and |floating| layers of 40 x 20 on top.
  CSEditPage* PageWith(int floating) {
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(120, 80));
    for (int i = 0; i < floating; ++i) {
      ImageBGRA16 top = PatternPicture(40, 20, 0xFFFF, i + 2);
      EXPECT_TRUE(doc.AddLayer(&top, (u"L" + std::u16string(1, (char16_t)(u'1' + i))).c_str(), -1));
      top.Free();
    }
    CSEditPage* page = OpenDocument(doc);
    if (page) {
      Pump();
      page->m_layerPage.RefreshLayers();
      Pump();
    }
    return page;
  }
  static int Enabled(CSLayerPage& lp, int32_t id) { return lp.m_toolBar.FindItem(id)->enabled.load(); }
  static size_t Steps(CSEditPage* page) { return page->m_history.steps.size(); }
  static const HistoryStep& Last(CSEditPage* page) { return page->m_history.steps.back(); }
};

TEST_F(LayerPageTest, ButtonsFollowTheDocumentAndTheRowsDrawTheirParts) {
  CSEditPage* page = PageWith(0);
  ASSERT_NE(page, nullptr);
  CSLayerPage& lp = page->m_layerPage;
  lp.UpdateLayerButtons();
  for (int32_t id : {kLayerButtonDelete, kLayerButtonMerge, kLayerButtonUp, kLayerButtonDown})
    EXPECT_EQ(Enabled(lp, id), 0) << id;
  for (int32_t id : {kLayerButtonNew, kLayerButtonRename, kLayerButtonSave}) EXPECT_EQ(Enabled(lp, id), 1) << id;

  // Two floating layers over the background, the middle one current.
  CSEditPage* three = PageWith(2);
  ASSERT_NE(three, nullptr);
  CSLayerPage& l3 = three->m_layerPage;
  three->m_doc.SetCurrentLayer(1);
  l3.UpdateLayerButtons();
  EXPECT_EQ(Enabled(l3, kLayerButtonDelete), 1);
  EXPECT_EQ(Enabled(l3, kLayerButtonMerge), 1);
  EXPECT_EQ(Enabled(l3, kLayerButtonUp), 1);
  EXPECT_EQ(Enabled(l3, kLayerButtonDown), 0) << "directly above the background";
  three->m_doc.SetCurrentLayer(2);
  l3.UpdateLayerButtons();
  EXPECT_EQ(Enabled(l3, kLayerButtonUp), 0) << "the top layer";
  EXPECT_EQ(Enabled(l3, kLayerButtonDown), 1);

  // Rows top first: the floating row has the opacity bar's frame at y0 + 21 and its name at
  // y0 + 33; the background row (last) has no bar and its name at y0 + 25.
  l3.RefreshLayers();
  CSLayerList& list = l3.m_list;
  ASSERT_EQ(list.RowCount(), 3);
  ASSERT_TRUE(list.EnsureCanvas());
  list.m_fullRedraw = 1;
  list.Draw(0);
  const uint32_t text = GetSkinRenderer().ThemeColor(0);
  auto inkRows = [&](int32_t row, int32_t from, int32_t to) {
    int n = 0;
    for (int32_t y = row * kLayerRowHeight + from; y < row * kLayerRowHeight + to; ++y)
      for (int32_t x = 50; x < 70; ++x) n += list.m_canvas.Pixel(x, y)[2] > 100 ? 1 : 0;
    return n;
  };
  const uint8_t* bar = list.m_canvas.Pixel(100, 0 * kLayerRowHeight + 21);
  EXPECT_EQ(bar[2], ColorR(text));
  EXPECT_GT(inkRows(0, 33, 47), 0) << "floating name";
  const uint8_t* noBar = list.m_canvas.Pixel(100, 2 * kLayerRowHeight + 21);
  EXPECT_NE(noBar[2], ColorR(text)) << "the background has no bar";
  EXPECT_GT(inkRows(2, 25, 39), 0) << "background name lower down";
  EXPECT_EQ(inkRows(2, 40, 50), 0);
  EXPECT_EQ(std::u16string(BlendModeKey(3)), u"bmnormal");
  EXPECT_EQ(std::u16string(BlendModeKey(4)), u"bmnormal");
  EXPECT_EQ(std::u16string(BlendModeKey(10)), u"bmdif");
}

TEST_F(LayerPageTest, RowOperationsRecordStructureStepsAndSelectionOnlyWhenItMoves) {
  CSEditPage* page = PageWith(1);
  ASSERT_NE(page, nullptr);
  CSLayerPage& lp = page->m_layerPage;
  CSLayerList& list = lp.m_list;
  CQWLayer* top = page->m_doc.GetLayer(1);
  const size_t start = Steps(page);

  // The current layer's row: nothing. The background's row: one kind-32 step.
  list.SelectRow(0, 1, 0);
  Pump();
  EXPECT_EQ(Steps(page), start);
  list.SelectRow(1, 1, 0);
  Pump();
  ASSERT_EQ(Steps(page), start + 1);
  EXPECT_EQ(Last(page).kind, kHistoryStructure);
  EXPECT_EQ(std::u16string(Last(page).caption), std::u16string(LookupString(u"hisLayerChange")));
  EXPECT_EQ(page->m_doc.currentLayer, 0);

  // Opacity from the bar (50..145): the ends and three pixels beyond them.
  const struct {
    int32_t x;
    int opacity;
  } kBar[] = {{50, 0}, {145, 255}, {47, 0}, {148, 255}, {97, 126}};
  for (const auto& c : kBar) {
    list.SetOpacity(0, c.x);
    EXPECT_EQ(top->opacity, c.opacity) << c.x;
    EXPECT_EQ(Last(page).kind, kHistoryStructure);
  }
  const size_t before = Steps(page);
  list.ToggleVisible(0);
  EXPECT_EQ(top->visible, 0);
  list.SetBlendMode(0, 6);
  EXPECT_EQ(top->blendMode, 6);
  list.SetBlendMode(0, 6);  // unchanged: no step
  EXPECT_EQ(Steps(page), before + 2);
  EXPECT_EQ(Last(page).kind, kHistoryStructure);
  // Row 5 does not exist.
  list.ToggleVisible(5);
  EXPECT_EQ(Steps(page), before + 2);

  // Hot zones from the pointer: the eye, the blend field with its arrow, the bar.
  list.OnMouseMove(POINT{60, 10}, 0);
  EXPECT_EQ(list.m_hotZone, kZoneEye);
  list.OnMouseMove(POINT{list.Width() - 20, 10}, 0);
  EXPECT_EQ(list.m_hotZone, kZoneBlend);
  list.OnMouseMove(POINT{48, 25}, 0);
  EXPECT_EQ(list.m_hotZone, kZoneOpacity);
  list.OnMouseMove(POINT{60, 60}, 0);
  EXPECT_EQ(list.m_hotZone, kZoneEye) << "the background's eye";
  list.OnMouseMove(POINT{100, 75}, 0);
  EXPECT_EQ(list.m_hotZone, kZoneNone) << "no bar on the background";
}

TEST_F(LayerPageTest, LayerOperationsAndTheirSteps) {
  CSEditPage* page = PageWith(2);
  ASSERT_NE(page, nullptr);
  CSLayerPage& lp = page->m_layerPage;
  CQWDoc& doc = page->m_doc;
  auto names = [&] {
    std::u16string s;
    for (auto& l : doc.layers) s += NameOf(l.get()) + u",";
    return s;
  };

  // Moves: down refused at index 1, up refused at the top.
  doc.SetCurrentLayer(1);
  size_t n = Steps(page);
  lp.MoveLayer(0);
  EXPECT_EQ(Steps(page), n);
  lp.MoveLayer(1);
  EXPECT_EQ(names(), u"Background,L2,L1,");
  EXPECT_EQ(doc.currentLayer, 2);
  EXPECT_EQ(Last(page).kind, kHistoryDocument);
  n = Steps(page);
  lp.MoveLayer(1);
  EXPECT_EQ(Steps(page), n);
  lp.MoveLayer(0);
  EXPECT_EQ(names(), u"Background,L1,L2,");
  EXPECT_EQ(doc.currentLayer, 1);

  // A duplicate of a moved, faded, screened layer lands on top, centred, opaque, normal.
  CQWLayer* source = doc.GetLayer(1);
  source->x = 3;
  source->y = 4;
  source->opacity = 40;
  source->blendMode = 6;
  lp.m_askString = [](char16_t* b, int, const char16_t*, const char16_t*, int32_t, int32_t) {
    std::memcpy(b, u"Copy", sizeof(u"Copy"));
    return 1;
  };
  lp.DuplicateLayer();
  ASSERT_EQ(doc.LayerCount(), 4);
  const CQWLayer* dup = doc.GetLayer(3);
  EXPECT_EQ(NameOf(dup), u"Copy");
  EXPECT_EQ(doc.currentLayer, 3);
  EXPECT_EQ(dup->x, (120 - 40) / 2);
  EXPECT_EQ(dup->y, (80 - 20) / 2);
  EXPECT_EQ(dup->opacity, 255);
  EXPECT_EQ(dup->blendMode, 0);
  EXPECT_EQ(std::memcmp(dup->pixels.data, source->pixels.data, source->pixels.byteSize), 0);
  EXPECT_EQ(Last(page).kind, kHistoryDocument);
  // Cancelled: nothing.
  n = Steps(page);
  lp.m_askString = [](char16_t*, int, const char16_t*, const char16_t*, int32_t, int32_t) { return 0; };
  lp.DuplicateLayer();
  EXPECT_EQ(doc.LayerCount(), 4);
  EXPECT_EQ(Steps(page), n);

  // Rename: a structure step; delete and merge: document steps; a merge of the background
  // is refused without a step.
  lp.m_askString = [](char16_t* b, int max, const char16_t*, const char16_t*, int32_t, int32_t) {
    EXPECT_EQ(max, kLayerNameInput);
    std::memcpy(b, u"Sky", sizeof(u"Sky"));
    return 1;
  };
  lp.RenameLayer();
  EXPECT_EQ(NameOf(doc.GetLayer(3)), u"Sky");
  EXPECT_EQ(Last(page).kind, kHistoryStructure);
  lp.DeleteLayer();
  EXPECT_EQ(doc.LayerCount(), 3);
  EXPECT_EQ(Last(page).kind, kHistoryDocument);
  EXPECT_EQ(std::u16string(Last(page).caption), std::u16string(LookupString(u"delLayer")));
  doc.SetCurrentLayer(2);
  lp.MergeDown();
  EXPECT_EQ(doc.LayerCount(), 2);
  EXPECT_EQ(std::u16string(Last(page).caption), std::u16string(LookupString(u"hismergedown")));
  doc.SetCurrentLayer(0);
  n = Steps(page);
  lp.MergeDown();
  lp.DeleteLayer();
  EXPECT_EQ(doc.LayerCount(), 2);
  EXPECT_EQ(Steps(page), n);
  // The background change records its step only when its dialog confirms.
  lp.m_runChangeBaseDlg = [](CQWDoc*) { return 2; };
  lp.ChangeBase();
  EXPECT_EQ(Steps(page), n);
  lp.m_runChangeBaseDlg = [](CQWDoc* d) { return d ? 1 : 0; };
  lp.ChangeBase();
  EXPECT_EQ(Steps(page), n + 1);
  EXPECT_EQ(std::u16string(Last(page).caption), std::u16string(LookupString(u"hischangebase")));
}

TEST_F(LayerPageTest, ThumbnailShowsTheLayerAtItsPlaceOverTheChecker) {
  // 80 x 40 document: a 40 x 20 thumbnail, each pixel sampling 2 x 2 document pixels.
  CQWLayer layer;
  ImageBGRA16 px = Solid(20, 10, 0, 0, 0xFFFF, 0x8000);
  layer.pixels = px;
  layer.x = 40;
  layer.y = 10;
  ImageBGRA8 thumb;
  ASSERT_TRUE(MakeLayerThumbnail(&layer, 80, 40, &thumb));
  EXPECT_EQ(thumb.width, 40);
  EXPECT_EQ(thumb.height, 20);
  // Outside the layer: the checker, dark on even squares, light on odd ones.
  EXPECT_EQ(thumb.Pixel(1, 1)[1], Grey8(30000));
  EXPECT_EQ(thumb.Pixel(6, 1)[1], Grey8(60000));
  EXPECT_EQ(thumb.Pixel(39, 19)[0], Grey8(30000));
  // Inside (document 42..61 x 12..21): red half over the checker, alpha 0x8000 -> a = 128.
  const uint8_t* in = thumb.Pixel(25, 7);  // checker square (1 + 5) even: dark
  const uint16_t mixed[4] = {(uint16_t)(30000 * 128 / 256), (uint16_t)(30000 * 128 / 256),
                             (uint16_t)((30000 * 128 + 65535 * 128) / 256), 0xFFFF};
  uint8_t want[4];
  ConvertBGRA16PixelsToBGRA8(mixed, want, 1);
  EXPECT_EQ(in[0], want[0]);
  EXPECT_EQ(in[2], want[2]);
  EXPECT_EQ(in[3], 255);
  // Left of the layer (document x 38): checker.
  EXPECT_EQ(thumb.Pixel(19, 7)[2], thumb.Pixel(19, 7)[1]);
  thumb.Free();
  // A tall document: 40 high.
  int32_t tw = 0, th = 0;
  LayerThumbnailSize(30, 120, &tw, &th);
  EXPECT_EQ(tw, 10);
  EXPECT_EQ(th, 40);
}

// The dialog run as a click on OK would end it, right after it opened.
int ConfirmAtOnce(CNewLayerDlg& dlg) {
  RECT r{};
  if (!dlg.Create(kNewLayerTemplate, &r)) return 0;
  if (!dlg.OnInitDialog()) return 0;
  dlg.OnOK();
  const int result = dlg.m_result.load();
  dlg.Destroy(0);
  return result;
}

TEST_F(LayerPageTest, NewLayerDialogGivesATransparentLayerAndKeepsAColourOnCancel) {
  CSEditPage* page = PageWith(0);
  ASSERT_NE(page, nullptr);
  CSLayerPage& lp = page->m_layerPage;
  lp.m_runNewLayerDlg = &ConfirmAtOnce;
  lp.NewBlankLayer();
  ASSERT_EQ(page->m_doc.LayerCount(), 2);
  const CQWLayer* made = page->m_doc.GetLayer(1);
  EXPECT_EQ(NameOf(made), platform::FormatText(LookupString(u"LayerCount"), 1));
  EXPECT_EQ(made->pixels.width, 120);
  EXPECT_EQ(made->pixels.height, 80);
  EXPECT_EQ(made->pixels.Pixel(60, 40)[3], 0);
  EXPECT_EQ(Last(page).kind, kHistoryDocument);
  // Cancelled: nothing.
  const size_t n = Steps(page);
  lp.m_runNewLayerDlg = [](CNewLayerDlg&) { return 2; };
  lp.NewBlankLayer();
  EXPECT_EQ(page->m_doc.LayerCount(), 2);
  EXPECT_EQ(Steps(page), n);

  // The preview: half-transparent white over grey and white 8-pixel squares.
  ImageBGRA8 preview;
  ASSERT_TRUE(preview.Create(24, 16));
  PaintColorPreview(preview, ColorBGRA16{0xFFFF, 0xFFFF, 0xFFFF, 0x8080});
  const uint16_t c16[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0x8080};
  uint8_t c8[4];
  ConvertBGRA16PixelsToBGRA8(c16, c8, 1);
  const int a = c8[3];
  EXPECT_EQ(preview.Pixel(2, 2)[0], (255 * a + 255 * (255 - a)) / 255) << "white square";
  EXPECT_EQ(preview.Pixel(9, 2)[0], (255 * a + 128 * (255 - a)) / 255) << "grey square";
  EXPECT_EQ(preview.Pixel(9, 9)[0], 255);
  preview.Free();

  // A cancelled picker keeps the colour there is.
  CNewLayerDlg dlg;
  dlg.m_color = ColorBGRA16{1, 2, 3, 0xFFFF};
  dlg.m_pickColor = [](ColorBGRA16 c) { return ColorBGRA16{c.b, c.g, c.r, 0}; };
  dlg.ChooseColor();
  EXPECT_EQ(dlg.m_color.r, 3);
  EXPECT_EQ(dlg.m_color.a, 0xFFFF);
  dlg.m_pickColor = [](ColorBGRA16) { return ColorBGRA16{9, 9, 9, 0xFFFF}; };
  dlg.ChooseColor();
  EXPECT_EQ(dlg.m_color.r, 9);
}

}  // namespace
