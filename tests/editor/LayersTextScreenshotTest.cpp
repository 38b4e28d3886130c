// The layer panel and the text tool as a user sees them, at 96 and 192 dpi: a photo with a
// faded, screened layer and a text being edited, the layers list with its rows and the text
// tool's bar (build/editor-layers-text-dpiN.png), and the new-layer dialog
// (build/editor-new-layer-dpiN.png).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "EditorTestSupport.h"
#include "editor/LayerPage.h"
#include "editor/NewLayerDlg.h"
#include "editor/TextTool.h"
#include "ui/Screenshot.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Paints in 8 bits and converts to 16 at the end, so the interim picture has to be freed here.
// Rows with y > 0.6 * h are sea: for h = 1000 the sky ends at row 600. t stays below 1, so no
// channel leaves the byte range.
ImageBGRA16 Sunset(int32_t w, int32_t h) {
  ImageBGRA8 p8;
  p8.Create(w, h);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = p8.Pixel(x, y);
      const double t = (double)y / h;
      const bool sea = y > 0.6 * h;
      p[2] = (uint8_t)(sea ? 30 + 40 * t : 230 - 60 * t);
      p[1] = (uint8_t)(sea ? 60 + 30 * t : 120 + 40 * t);
      p[0] = (uint8_t)(sea ? 110 : 90 + 80 * t);
      // The sun is a disc centred just above the horizon. At 1500 x 1000 its centre is (750, 550)
      // and its radius 120, so !sea cuts it off below row 600. The commas keep all three
      // assignments under the if.
      if (std::hypot(x - 0.5 * w, y - 0.55 * h) < 0.08 * w && !sea) p[2] = 255, p[1] = 220, p[0] = 120;
      p[3] = 255;
    }
  ImageBGRA16 p16;
  p16.FromBGRA8(&p8, 1);
  p8.Free();
  return p16;
}

class LayersTextScreenshot : public EditorTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to stop by itself.
    if (IsSkipped()) return;
    OpenAtFactor(GetParam());
    dlg->OpenPresenter();
    ASSERT_TRUE(CreateEditTools());
    CQWDoc doc;
    MakeDocument(doc, Sunset(1500, 1000));
    ImageBGRA16 glow = Sunset(600, 300);
    // With -1 each new layer goes after those already there: the glow becomes layer 1 and the mark
    // layer 2, the indexes used below.
    ASSERT_TRUE(doc.AddLayer(&glow, u"Warm glow", -1));
    glow.Free();
    doc.GetLayer(1)->opacity = 150;
    doc.GetLayer(1)->blendMode = 6;
    ImageBGRA16 mark = PatternPicture(200, 120, 0x9000);
    ASSERT_TRUE(doc.AddLayer(&mark, u"A layer whose name is longer than the row", -1));
    mark.Free();
    doc.GetLayer(2)->visible = 0;
    page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    // page is still null when SetUp skipped or failed early. Otherwise the tool is left while the
    // dialog still exists, with the answer set beforehand.
    if (page) {
      EditorAnswers::next = 7;
      page->m_toolPage.SelectTool(nullptr);
    }
    dlg.reset();
    ReleaseToolOptionBars();
    GetSkinRenderer().FreeAll();
    EditorTest::TearDown();
  }
  void Shoot(const std::string& name) { ShootFrames(name + "-dpi" + std::to_string(GetParam())); }
  CSEditPage* page = nullptr;
};

TEST_P(LayersTextScreenshot, LayersListAndATextBeingEdited) {
  auto* text = dynamic_cast<CTextTool*>(FindEditTool(kToolText));
  ASSERT_TRUE(text);
  ASSERT_EQ(page->m_toolPage.SelectTool(text), 1);
  // The click is given in picture pixels and converted, so the text starts at the same spot of the
  // photo at both factors.
  text->OnButtonDown(1, text->ImageToArea(POINT{250, 180}), 0);
  ASSERT_NE(text->TextLayer(), nullptr);
  text->TextLayer()->style.size = 64;
  text->TextLayer()->style.color[0] = text->TextLayer()->style.color[1] = text->TextLayer()->style.color[2] = 0xFFFF;
  text->TextLayer()->style.alignment = 1;
  // The style was written straight into the layer, so the font is made again before the first
  // character is typed.
  text->CreateStyleFont();
  for (const char16_t* p = u"Evening"; *p; ++p) text->OnKey(*p, 0, 0);
  text->OnKey(13, 1, 0);
  for (const char16_t* p = u"at sea"; *p; ++p) text->OnKey(*p, 0, 0);
  text->UpdateOptionBar();
  page->m_view.RenderView();
  page->m_layerPage.RefreshLayers();
  Shoot("editor-layers-text");

  SelfShotDialog<CNewLayerDlg> newLayer;
  newLayer.m_name = u"Layer 4";
  // The colour is set in this hook and the preview repainted with it, since assigning m_color
  // alone draws nothing.
  newLayer.before = [&] {
    newLayer.m_color = ColorBGRA16{12000, 30000, 65535, 0x8000};
    PaintColorPreview(newLayer.m_preview, newLayer.m_color);
  };
  RECT r{};
  ASSERT_TRUE(newLayer.Create(kNewLayerTemplate, &r));
  newLayer.shoot = [&] { Shoot("editor-new-layer"); };
  EXPECT_EQ(newLayer.DoModal(), 2);
}

INSTANTIATE_TEST_SUITE_P(Dpi, LayersTextScreenshot, testing::Values(1, 2));

}  // namespace
