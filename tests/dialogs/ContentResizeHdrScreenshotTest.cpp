// Screenshots of the content-aware resize dialog (narrowed by a corner drag) and of the HDR
// merge dialog on three exposures, at 96 and 192 dpi, written beside the build's bin folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "FilterTestSupport.h"
#include "core/ColorTables.h"
#include "dialogs/ContentResizeDlg.h"
#include "dialogs/HDRDialog.h"
#include "platform/Text.h"
#include "ui/Screenshot.h"

namespace {

using namespace filtertest;

// A beach: sky, sea, sand, a lighthouse and a dark rock, lit by |exposure| (1 = normal).
void Beach(ImageBGRA8& img, int32_t w, int32_t h, double exposure) {
  // A failed ASSERT here returns from Beach alone, so the calling test carries on with the picture
  // as it stands.
  ASSERT_EQ(img.Create(w, h), 1);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      double r, g, b;
      // For a height of 1000 the horizon lies at 450 and the shore swings between about 590 and
      // 650. The sine runs through 6 radians over the width, a little less than one full wave.
      const double horizon = 0.45 * h, shore = 0.62 * h + 0.03 * h * std::sin(x * 6.0 / w);
      if (y < horizon) {
        const double t = y / horizon;
        r = 150 + 80 * t, g = 180 + 50 * t, b = 235;
        if (std::hypot(x - 0.8 * w, y - 0.18 * h) < 0.05 * h) r = g = b = 255;
      } else if (y < shore) {
        r = 40, g = 95 + 12 * std::sin(x * 0.013 + y * 0.09), b = 140 + 8 * std::sin(x * 0.011 - y * 0.07);
      } else {
        const double t = (y - shore) / (h - shore);
        r = 210 - 30 * t, g = 185 - 30 * t, b = 140 - 20 * t;
      }
      // The lighthouse: a white and red tower.
      if (x > 0.22 * w && x < 0.27 * w && y > 0.2 * h && y < 0.62 * h) {
        // Stripes are 0.06 of the height. At h = 1000, y = 201 falls in stripe 3, which is odd and
        // red, and y = 240 starts stripe 4, which is white.
        const bool band = ((int)(y / (0.06 * h))) % 2;
        r = band ? 200 : 245, g = band ? 40 : 245, b = band ? 40 : 240;
      }
      // A dark rock in the foreground.
      if (std::hypot((x - 0.62 * w) / 1.6, y - 0.8 * h) < 0.08 * h) r = 50, g = 45, b = 40;
      uint8_t* p = img.Pixel(x, y);
      // Bytes are stored blue first. The clamp comes before the cast because a double outside the
      // byte range has no defined conversion: at exposure 1.9 the sky's blue of 235 becomes 446
      // and is held at 255.
      p[0] = (uint8_t)std::clamp(b * exposure, 0.0, 255.0);
      p[1] = (uint8_t)std::clamp(g * exposure, 0.0, 255.0);
      p[2] = (uint8_t)std::clamp(r * exposure, 0.0, 255.0);
      p[3] = 255;
    }
}

class ContentResizeHdrScreenshotTest : public DpiShots<FilterFixture> {
 protected:
  void SetUp() override {
    DpiShots::SetUp();
    InitColorTables();
  }
  std::string Suffix() const { return "-dpi" + std::to_string(96 * GetParam()); }
};

TEST_P(ContentResizeHdrScreenshotTest, TheContentResizeDialogNarrowedByTheCorner) {
  CQWDoc doc;
  {
    ImageBGRA8 p8;
    Beach(p8, 1500, 1000, 1.0);
    ImageBGRA16 p16;
    ASSERT_EQ(p16.FromBGRA8(&p8, 1), 1);
    ASSERT_GT(doc.AddLayer(&p16, u"Background", -1), 0);
    p16.Free();
    p8.Free();
  }
  OnTestDocument<CContentResizeDlg> dlg;
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kContentResizeTemplate, &r), 1);
  // The steps are handed over before DoModal, which does not return until the dialog ends. The
  // OnCommand(2) in the innermost step supplies the 2 expected from DoModal.
  Step([&] {
    StepWhen([&] { return dlg.Shown() && !dlg.m_bAnalysing && g_algorithmThread.m_bBusy == 0; }, [&] {
      const RECT f = dlg.m_rcFrame;
      dlg.OnLButtonDown(POINT{dlg.m_ptCorner.x - 4, dlg.m_ptCorner.y - 4}, platform::MK_LBUTTON);
      // The release point is on the bottom edge at 7/10 of the frame's width, so the height stays
      // and the 1500 pixels shrink to about 1050.
      const POINT to{f.left + (f.right - f.left) * 7 / 10, f.bottom};
      dlg.OnMouseMove(to, platform::MK_LBUTTON);
      dlg.OnLButtonUp(to, 0);
      // An idle thread alone is not enough, as it could also be seen before the new run starts.
      // The width below 1500 shows that the narrowed preview has arrived.
      StepWhen([&] { return g_algorithmThread.m_bBusy == 0 && dlg.m_resultPicture.width < 1500; }, [&] {
        Shoot("content-resize" + Suffix());
        dlg.OnCommand(2);
      });
    });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

TEST_P(ContentResizeHdrScreenshotTest, TheHdrDialogOnThreeExposures) {
  CHDRDialog dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(kHDRTemplate, &r), 1);
  AlignTransform identity;
  InitAlignTransform(&identity);
  const double exposures[3] = {0.45, 1.0, 1.9};
  for (int i = 0; i < 3; i++) {
    ImageBGRA8 img;
    Beach(img, 1200, 800, exposures[i]);
    const std::string name = "beach-" + std::to_string(i) + ".png";
    const std::u16string path = platform::FromUtf8((root / name).string());
    ASSERT_EQ(img.SaveFile(path.c_str(), 1), 1);
    img.Free();
    // The brightness given with the photos rises with the exposure: 60, 120 and 180.
    ASSERT_EQ(dlg.AddPhoto(path.c_str(), platform::FromUtf8(name).c_str(), (uint8_t)(60 * (i + 1)), identity), 1);
  }
  Step([&] {
    dlg.m_pShadow->SetPosition(35, 1);
    StepWhen([&] { return g_algorithmThread.m_bBusy == 0; }, [&] {
      Shoot("hdr-dialog" + Suffix());
      // At scale 1 the same picture is also saved under a name without the dpi suffix.
      if (GetParam() == 1) Shoot("hdr-dialog");
      dlg.OnCommand(2);
    });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

INSTANTIATE_TEST_SUITE_P(Dpi, ContentResizeHdrScreenshotTest, testing::Values(1, 2));

}  // namespace
