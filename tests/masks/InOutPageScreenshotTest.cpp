// The inside/outside cut-out page at 96 and 192 dpi, in both of its modes, written as
// build/inout-page*.png and build/inout-strokes*.png for people to look at.
#include <cmath>
#include <cstdio>
#include <string>

#include "MaskFrameTestSupport.h"
#include "masks/InOutMaskPage.h"
#include "platform/Text.h"
#include "ui/skin/SkinRenderer.h"

// Drives a real mask dialog through two passes per dpi factor and saves what it renders. The
// polygon pass clicks out a half-drawn shape, and the strokes pass then switches the same page
// over by its mode button. Each pass requests a redraw, renders a run of frames and writes the
// resulting pixels to a PNG. The dialog is torn down after each factor so that the next one opens
// afresh.
class InOutPageScreenshot : public MaskFrameTest {};

TEST_F(InOutPageScreenshot, BothModesAtDpiFactorsOneAndTwo) {
  for (int factor : {1, 2}) {
    OpenAtFactor(factor);
    ASSERT_DOUBLE_EQ(dlg->DpiFactor(), factor);
    CInOutMaskPage* page = OpenSceneInOutPage(dlg.get(), photo, [this] { Pump(); });
    ASSERT_NE(page, nullptr);
    page->EnableResultButtons();
    for (int stroke = 0; stroke < 2; ++stroke) {
      CInOutParamPage& param = page->m_param;
      if (stroke) {
        (void)page->SetActiveTool(nullptr);
        Send(&param, SM_BUTTON_CLICKED, kInOutModeStrokesId, 0, &param.m_modeStrokes);
        param.m_bStrokeWarning = -1;
        param.UpdatePanel();
      } else {
        Send(&param, SM_PANEL_ITEM_CLICKED, kInPolygonTool, 0, &param.m_panel);
        param.m_inPolygon.m_bAutoApply = 1;
        param.m_inPolygon.UpdateAutoApplyButton();
        // A shape under way.
        const RECT place = page->m_view.Placement();
        const int32_t cx = (place.left + place.right) / 2, cy = (place.top + place.bottom) / 2;
        // Three clicks around the centre of the placed picture, each as move, press, release. The
        // final move leaves the pointer away from the last corner with the shape still open.
        for (POINT p : {POINT{cx - 60, cy - 90}, POINT{cx + 80, cy - 60}, POINT{cx + 70, cy + 50}}) {
          page->m_view.OnMouseMove(p, 0);
          page->m_view.OnLButtonDown(p, 1);
          page->m_view.OnLButtonUp(p, 0);
        }
        page->m_view.OnMouseMove(POINT{cx - 40, cy + 60}, 0);
      }
      page->m_set.m_bRedraw = 1;
      page->m_view.Refresh();
      for (uint32_t t = 0; t < 12; ++t) {
        Pump();
        // Frame times step by 40, from 1000 to 1440 in the first pass and 2000 to 2440 in the
        // second, so time never runs backwards on the shared dialog.
        dlg->RenderFrame(1000 + t * 40 + stroke * 1000);
      }
      int32_t w = 0, h = 0;
      const std::vector<uint32_t> pixels = headless->Pixels(&w, &h);
      ASSERT_GT(w, 0);
      ImageBGRA8 shot;
      ASSERT_TRUE(shot.Create(w, h));
      for (int32_t i = 0; i < w * h; ++i) {
        // Forces the top byte, the alpha, to 255 so the PNG is opaque.
        const uint32_t v = pixels[(size_t)i] | 0xFF000000u;
        std::memcpy(shot.data + (size_t)i * 4, &v, 4);
      }
      const std::string name = std::string(stroke ? "inout-strokes" : "inout-page") + (factor == 1 ? "" : "-dpi2");
      const std::string path = std::string(QV_BIN_DIR) + "/../" + name + ".png";
      EXPECT_TRUE(shot.SaveFile(platform::FromUtf8(path).c_str(), 0));
      std::printf("inside/outside page: %s\n", path.c_str());
      shot.Free();
    }
    // Counts down so that closing a page cannot shift the indexes still to be visited.
    for (int i = dlg->m_tabFrame.PageCount() - 1; i >= 0; --i)
      if (CSTabPage* p = dlg->m_tabFrame.Page(i); p && (p->m_kind & kMaskPageKind)) dlg->ClosePage(p);
    dlg.reset();
    GetSkinRenderer().FreeAll();
  }
}
