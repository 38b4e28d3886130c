// The brush tools as a user sees them, at 96 and 192 dpi: the free-paint tool after a stroke
// with its option bar and the brush footprint (build/editor-paint-dpiN.png), the brush dialog
// (build/editor-brush-dialog-dpiN.png) and the mesh warp's option bar after a push
// (build/editor-meshwarp-dpiN.png).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EditorTestSupport.h"
#include "app/AlgorithmSink.h"
#include "core/PixelConvert.h"
#include "editor/BrushDlg.h"
#include "editor/MeshWarpTool.h"
#include "editor/PaintTool.h"
#include "editor/ToolPage.h"
#include "platform/Time.h"
#include "ui/Screenshot.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Sky, a sun, hills and a red house.
ImageBGRA16 Landscape(int32_t w, int32_t h) {
  ImageBGRA8 p8;
  p8.Create(w, h);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = p8.Pixel(x, y);
      // The skyline is a row number: 0.62 * h plus two waves of at most 0.06 * h together. For h =
      // 1000 it stays between 560 and 680, so neither division below can be by zero.
      const double hill = 0.62 * h + 0.04 * h * std::sin(x * 6.4 / w) + 0.02 * h * std::sin(x * 13.0 / w + 1.0);
      double r, g, b;
      if (y < hill) {
        const double t = y / hill;
        r = 70 + 120 * t, g = 120 + 90 * t, b = 200 + 40 * t;
        if (std::hypot(x - 0.72 * w, y - 0.24 * h) < 0.045 * w) r = g = b = 250;
      } else {
        const double t = (y - hill) / (h - hill);
        r = 60 + 40 * t, g = 110 + 30 * t, b = 40 + 10 * t;
      }
      // The house is tested last and so covers both sky and ground. At 1500 x 1000 it fills
      // columns 361 to 524 and rows 521 to 659.
      if (x > 0.24 * w && x < 0.35 * w && y > 0.52 * h && y < 0.66 * h) r = 170, g = 40, b = 35;
      p[0] = (uint8_t)b, p[1] = (uint8_t)g, p[2] = (uint8_t)r, p[3] = 255;
    }
  ImageBGRA16 p16;
  p16.FromBGRA8(&p8, 1);
  p8.Free();
  return p16;
}

class PaintScreenshot : public EditorTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    OpenAtFactor(GetParam());
    dlg->OpenPresenter();
    ASSERT_TRUE(CreateEditTools());
    InstallAlgorithmSink();
    // The thread's folder is set before Start, and the copy includes the terminating zero.
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
    ASSERT_EQ(g_algorithmThread.Start(4), 1);
    CQWDoc doc;
    MakeDocument(doc, Landscape(1500, 1000));
    page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    // The tool is left while the page can still be used; the dialog goes next, and the option bars
    // and skin resources only after it.
    if (page) page->m_toolPage.SelectTool(nullptr);
    dlg.reset();
    ReleaseToolOptionBars();
    GetSkinRenderer().FreeAll();
    EditorTest::TearDown();
  }
  void Shoot(const std::string& name) { ShootFrames(name + "-dpi" + std::to_string(GetParam())); }
  // Lets the tests name positions in picture pixels, which fall on different view coordinates at
  // each factor. At zoom 0.5 with no scrolling, x = 201 becomes 100.5 and rounds to 101 before the
  // picture's offset is added.
  POINT At(POINT p) {
    CSEditView& v = page->m_view;
    const RECT pic = v.PictureRect();
    return POINT{(int32_t)((p.x - v.m_visible.left) * v.m_zoom + 0.5) + pic.left - v.m_area.left,
                 (int32_t)((p.y - v.m_visible.top) * v.m_zoom + 0.5) + pic.top - v.m_area.top};
  }
  CSEditPage* page = nullptr;
};

TEST_P(PaintScreenshot, FreePaintStrokeAndTheBrushDialog) {
  auto* paint = dynamic_cast<CFreePaintTool*>(FindEditTool(kToolFreePaint));
  ASSERT_TRUE(paint);
  ASSERT_EQ(page->m_toolPage.SelectTool(paint), 1);
  paint->m_color = ColorBGRA16{6000, 45000, 65535, 0xFFFF};
  // The colour was assigned directly to the field, so the button has to be brought up to date for
  // the shot.
  paint->UpdateColorButton();
  paint->StepBrushSize(1);
  paint->StepBrushSize(1);
  paint->StepBrushSize(1);
  const POINT path[] = {{200, 700}, {420, 640}, {640, 720}, {900, 620}};
  paint->OnMouseMove(0, At(POINT{199, 700}), At(path[0]));
  paint->OnButtonDown(1, At(path[0]), 0);
  // Each move starts where the last one ended, which makes the four points one unbroken stroke.
  for (int i = 1; i < 4; ++i) paint->OnMouseMove(1, At(path[i - 1]), At(path[i]));
  paint->OnButtonUp(1, At(path[3]), 0);
  // With the button already up, this move paints nothing. It takes the footprint away from the
  // stroke's end, so that both can be seen.
  paint->OnMouseMove(0, At(path[3]), At(POINT{1050, 560}));
  page->m_view.RenderView();
  Shoot("editor-paint");

  SelfShotDialog<CBrushDlg> brushDlg;
  // The dialog works on its own brush, so setting the size to 60 leaves the tool's brush alone.
  // The size stays under the limit of 125 set below.
  brushDlg.m_brush.CopySettingsFrom(paint->m_brush);
  brushDlg.m_brush.size = 60;
  brushDlg.m_limit = 125;
  RECT r{};
  ASSERT_TRUE(brushDlg.Create(kBrushDlgTemplate, &r));
  brushDlg.shoot = [&] { Shoot("editor-brush-dialog"); };
  EXPECT_EQ(brushDlg.DoModal(), 2);
}

TEST_P(PaintScreenshot, MeshWarpAfterAPush) {
  auto* warp = dynamic_cast<CShapeChangeTool*>(FindEditTool(kToolShapeChange));
  ASSERT_TRUE(warp);
  ASSERT_EQ(page->m_toolPage.SelectTool(warp), 1);
  // Each z makes the brush smaller, and both come before the press so that the whole push uses one
  // size.
  warp->OnKey(u'z', 0, 0);
  warp->OnKey(u'z', 0, 0);
  const POINT from{480, 600}, to{600, 520};
  warp->OnMouseMove(0, At(POINT{479, 600}), At(from));
  warp->OnButtonDown(1, At(from), 0);
  warp->OnMouseMove(1, At(from), At(to));
  warp->OnButtonUp(1, At(to), 0);
  const uint32_t end = platform::TickCount() + 20000;
  // The push is finished only when no job is out and no warp is waiting. Pumping delivers the job
  // ends, and the deadline bounds the wait at 20 seconds.
  while ((warp->m_jobsOut > 0 || warp->m_warpPending) && platform::TickCount() < end) {
    Pump();
    platform::SleepMs(2);
  }
  // Drawn after the wait, so that the view shows the warped pixels.
  page->m_view.RenderView();
  Shoot("editor-meshwarp");
}

INSTANTIATE_TEST_SUITE_P(Dpi, PaintScreenshot, testing::Values(1, 2));

}  // namespace
