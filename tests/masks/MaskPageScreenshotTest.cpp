// A cut-out page with a photo and a matte in the main window, at 96 and 192 dpi, written as
// build/cutout-page.png and build/cutout-page-dpi2.png for people to look at.
#include <cmath>
#include <cstdio>
#include <string>

#include "MaskFrameTestSupport.h"
#include "platform/Text.h"
#include "ui/skin/SkinRenderer.h"

namespace {
// A flower-like subject before a green backdrop; the matte keeps the subject with a soft edge.
void PaintPhotoAndMatte(ImageBGRA16& working) {
  const int32_t w = working.width, h = working.height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = working.Pixel(x, y);
      const double fx = (double)x / w - 0.5, fy = (double)y / h - 0.52;
      // Scaling x by w / h measures both axes in picture heights, which keeps the flower round in
      // a 3:2 photo.
      const double r = std::hypot(fx * w / h, fy);
      const double angle = std::atan2(fy, fx);
      // The outline swings between 0.22 and 0.34 of the height, six times around the centre.
      const double petal = 0.28 + 0.06 * std::cos(angle * 6);
      // Coverage climbs from 0 at the outline to 1 over 1/60 of the height further in, about 17
      // pixels at 1000 rows.
      const double inside = std::clamp((petal - r) * 60, 0.0, 1.0);
      double R, G, B;
      if (r < 0.08) R = 0.95, G = 0.75, B = 0.10;
      else R = 0.85 - 0.4 * r, G = 0.25 + 0.2 * r, B = 0.45;
      // The remainder 0 to 16 becomes grain of at most 0.032 either way, the same in every run.
      const double grain = (((x * 7919 + y * 104729) % 17) - 8) * 0.004;
      R = R * inside + 0.10 * (1 - inside) + grain;
      G = G * inside + 0.55 * (1 - inside) + grain;
      B = B * inside + 0.15 * (1 - inside) + grain;
      p[0] = (uint16_t)(std::clamp(B, 0.0, 1.0) * 65535);
      p[1] = (uint16_t)(std::clamp(G, 0.0, 1.0) * 65535);
      p[2] = (uint16_t)(std::clamp(R, 0.0, 1.0) * 65535);
      // Only alpha cuts the subject out; the green backdrop stays in the colour samples.
      p[3] = (uint16_t)(inside * 65535);
    }
}
}  // namespace

class MaskPageScreenshot : public MaskFrameTest {};

TEST_F(MaskPageScreenshot, CutOutPageAtDpiFactorsOneAndTwo) {
  for (int factor : {1, 2}) {
    OpenAtFactor(factor);
    ASSERT_DOUBLE_EQ(dlg->DpiFactor(), factor);
    dlg->OpenPresenter();
    TestMaskPage* page = OpenPage(1500, 1000);
    ASSERT_NE(page, nullptr);
    // This writes past the page straight into the working picture, so the view shows it only after
    // the Refresh below.
    PaintPhotoAndMatte(page->m_set.m_working);
    auto& brush = MakeTool<CutBrush>();
    ASSERT_TRUE(page->m_toolPage.SetTool(1, &brush));
    ASSERT_TRUE(page->SetActiveTool(&brush));
    page->EnableResultButtons();
    // A run under way shows its progress above OK.
    Send(page, SM_ALGORITHM_PROGRESS, 45);
    page->m_view.Refresh();
    const RECT place = page->m_view.Placement();
    // Flags of 0 mean no button is held: the pointer hovers right of the centre without starting a
    // stroke.
    page->m_view.OnMouseMove(POINT{(place.left + place.right) / 2 + 120, (place.top + place.bottom) / 2}, 0);
    // Messages are handled before each frame, and the frame clock runs from 1000 to 1440.
    for (uint32_t t = 0; t < 12; ++t) {
      Pump();
      dlg->RenderFrame(1000 + t * 40);
    }
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = headless->Pixels(&w, &h);
    ASSERT_GT(w, 0);
    ImageBGRA8 shot;
    ASSERT_TRUE(shot.Create(w, h));
    for (int32_t i = 0; i < w * h; ++i) {
      // Forcing alpha to 255 keeps the saved picture opaque whatever the window's pixels hold
      // there.
      const uint32_t v = pixels[(size_t)i] | 0xFF000000u;
      std::memcpy(shot.data + (size_t)i * 4, &v, 4);
    }
    const std::string path =
        std::string(QV_BIN_DIR) + (factor == 1 ? "/../cutout-page.png" : "/../cutout-page-dpi2.png");
    EXPECT_TRUE(shot.SaveFile(platform::FromUtf8(path).c_str(), 0));
    std::printf("cut-out page: %s\n", path.c_str());
    // The checkerboard shows through the cut-away corner of the photo.
    const RECT pic = page->m_view.ClientToWindowRect(page->m_view.Placement());
    // The shot may differ in size from the back buffer; at twice its width, an offset of 2 becomes
    // 4.
    const double scale = dlg->BackBufferWidth() > 0 ? (double)w / dlg->BackBufferWidth() : 1.0;
    const uint8_t* corner = shot.Pixel((int)((pic.left + 2) * scale), (int)((pic.top + 2) * scale));
    // Equal blue and green mean a neutral grey; the backdrop, at about 0.15 blue and 0.55 green,
    // would fail.
    EXPECT_EQ(corner[0], corner[1]);
    EXPECT_GE(corner[0], 150);
    shot.Free();
    // Going backwards keeps the lower indices valid while pages close.
    for (int i = dlg->m_tabFrame.PageCount() - 1; i >= 0; --i)
      if (CSTabPage* p = dlg->m_tabFrame.Page(i); p && (p->m_kind & kMaskPageKind)) dlg->ClosePage(p);
    dlg.reset();
    GetSkinRenderer().FreeAll();
  }
}
