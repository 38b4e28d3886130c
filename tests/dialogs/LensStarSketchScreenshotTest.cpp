// How the lens blur (with its depth guide), starlight and sketch dialogs look over an evening
// street photo, headless at 96 and 192 dpi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "FilterTestSupport.h"
#include "app/AppData.h"
#include "core/ColorTables.h"
#include "dialogs/LensBlurDlg.h"
#include "dialogs/SketchDlg.h"
#include "dialogs/StarlightDlg.h"
#include "ui/controls/CheckBox.h"

namespace {

using namespace filtertest;

class LensStarSketchFixture : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
  }
  // The program folder is global and the sketch test points it into its own temporary folder, so
  // it is emptied here before the next test can read it.
  void TearDown() override {
    AppData.programFolder[0] = 0;
    FilterFixture::TearDown();
  }
};

class LensStarSketchScreenshotTest : public DpiShots<LensStarSketchFixture> {
 protected:
  void SetUp() override {
    DpiShots::SetUp();
    const fs::path real = fs::path(QV_BIN_DIR) / "basic" / "viewmode.png";
    // The built picture replaces the fixture's copy when there is one; without it the fixture's
    // folder stays as it is.
    if (fs::exists(real)) fs::copy_file(real, root / "basic" / "viewmode.png", fs::copy_options::overwrite_existing);
  }
  // An evening street, 1500 x 1000: a dusk sky, houses with lit windows, street lamps along a
  // road that runs toward the horizon.
  static void MakePhoto(CQWDoc& doc) {
    ImageBGRA8 p8;
    const int32_t w = 1500, h = 1000, horizon = 560;
    ASSERT_EQ(p8.Create(w, h), 1);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        double r, g, b;
        if (y < horizon) {
          const double t = (double)y / horizon;
          // Squaring t keeps the upper sky dark and puts most of the glow near the horizon: red is
          // 30 at the top, about 77 halfway down and close to 220 at the horizon.
          r = 30 + 190 * t * t, g = 40 + 90 * t * t, b = 90 + 30 * t;
        } else {
          const double t = (double)(y - horizon) / (h - horizon);
          r = g = b = 40 + 25 * t + 6 * std::sin(x * 0.7 + y * 1.3);
          // The road narrows toward the horizon; its middle line.
          const double half = 40 + 560 * t, mid = w / 2.0;
          if (std::fabs(x - mid) < half) r = g = b = 55 + 20 * t;
          // The 440 rows below the horizon fall into 40 bands of 11 rows, and the even ones are
          // painted, which makes 20 dashes. Their half width grows from 2 to 6 pixels with the
          // road.
          if (std::fabs(x - mid) < 2 + 4 * t && ((int)(t * 40) % 2 == 0)) r = g = b = 200;
        }
        // Houses on both sides, their roof lines stepping.
        const int32_t block = x / 150;
        // Blocks are 150 pixels wide. The first four roofs lie at rows 440, 355, 320 and 415, so
        // neighbours differ in height.
        const int32_t roof = horizon - 120 - (block % 3) * 60 - (block % 2) * 25;
        // Houses reach ten rows below the horizon to hide the seam with the ground, and leave the
        // middle from 520 to 980 open for the road.
        const bool house = y >= roof && y < horizon + 10 && (x < 520 || x > 980);
        if (house) {
          r = 45 + (block % 3) * 10, g = 35 + (block % 2) * 8, b = 40;
          const int32_t wx = x % 50, wy = (y - roof) % 46;
          // Each 50 x 46 cell holds one window of 17 x 19 pixels. The remainder by 3 leaves a
          // diagonal pattern of dark ones.
          if (wx > 16 && wx < 34 && wy > 14 && wy < 34 && ((x / 50 + (y - roof) / 46) % 3 != 0))
            r = 255, g = 215, b = 140;  // lit windows
        }
        uint8_t* p = p8.Pixel(x, y);
        p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
        p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
        p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
        p[3] = 255;
      }
    // Street lamps: small bright discs on thin posts, smaller toward the horizon.
    for (int side = -1; side <= 1; side += 2)
      for (int k = 0; k < 6; k++) {
        // t falls from 1 for the nearest lamp to 1/6 for the farthest. The nearest pair stands at
        // x 90 and 1410 with a disc of radius 12 at row 260; the farthest has radius 4 at row 476.
        // The posts therefore need no check on x.
        const double t = 1.0 - k / 6.0;
        const int32_t cx = (int32_t)(w / 2.0 + side * (60 + 600 * t)), top = (int32_t)(horizon - 40 - 260 * t);
        const int32_t bottom = (int32_t)(horizon + 440 * t), rad = (int32_t)(3 + 9 * t);
        for (int32_t y = top; y < bottom && y < h; y++)
          for (int32_t x = cx - 1; x <= cx + 1; x++) {
            uint8_t* p = p8.Pixel(x, y);
            p[0] = p[1] = p[2] = 25;
          }
        for (int32_t y = top - rad; y <= top + rad; y++)
          for (int32_t x = cx - rad; x <= cx + rad; x++)
            if ((x - cx) * (x - cx) + (y - top) * (y - top) <= rad * rad && x >= 0 && x < w && y >= 0) {
              uint8_t* p = p8.Pixel(x, y);
              p[0] = 235, p[1] = 250, p[2] = 255;
            }
      }
    ImageBGRA16 p16;
    ASSERT_EQ(p16.FromBGRA8(&p8, 1), 1);
    ASSERT_GT(doc.AddLayer(&p16, u"Background", -1), 0);
    p16.Free();
    p8.Free();
  }
  static bool Idle(CFilterDialog& dlg) {
    // An idle thread is not enough, because a pending rerun means that another preview is about to
    // start. The Apply button must accept input as well.
    return dlg.GetControl(kFilterApplyId)->m_acceptsInput.load() == 1 && g_algorithmThread.m_bBusy == 0 &&
           !dlg.m_bRerunPending;
  }
  template <class D>
  void ShootDialog(D& dlg, int32_t templateId, const std::string& name, std::function<void()> setUp) {
    CQWDoc doc;
    MakePhoto(doc);
    dlg.doc = &doc;
    RECT r{};
    ASSERT_EQ(dlg.Create(templateId, &r), 1);
    const std::string suffix = "-dpi" + std::to_string(GetParam());
    // The first wait lets the opening preview finish before setUp changes the controls; the second
    // lets the preview of those changes finish before the shot. The lambdas hold setUp and suffix
    // by reference, which works because DoModal runs them before this function returns.
    StepWhen([&] { return Idle(dlg); }, [&] {
      setUp();
      StepWhen([&] { return Idle(dlg); }, [&] {
        Shoot("lens-star-sketch-" + name + suffix);
        dlg.OnCommand(2);
      });
    });
    EXPECT_EQ(dlg.DoModal(), 2);
  }
};

using ShotLensDlg = OnTestDocument<CLensBlurDlg>;
using ShotStarDlg = OnTestDocument<CStarlightDlg>;
using ShotSketchDlg = OnTestDocument<CSketchDlg>;

TEST_P(LensStarSketchScreenshotTest, LensBlurTunnelGuide) {
  ShotLensDlg dlg;
  ShootDialog(dlg, kLensBlurTemplate, "lensblur", [&] {
    // The mode has to change before the click below, since plain mode ignores clicks in the depth
    // area.
    dlg.OnNotify(SpriteMessage{&dlg.m_depthMenu, &dlg, SM_MENU_COMMAND, 0, kLensDepthCmdFirst + kDepthTunnel, 0});
    dlg.OnNotify(SpriteMessage{&dlg.m_aperturePanel, &dlg, SM_PANEL_ITEM_CLICKED, 0, 1, 0});
    const RECT a = dlg.m_depthRect;
    dlg.OnLButtonDown(POINT{a.left + (a.right - a.left) / 2, a.top + (a.bottom - a.top) * 55 / 100}, 0);
    dlg.m_pRadius->SetPosition(24, 1);
    dlg.m_pHighlight->SetPosition(60, 1);
    // Focus depth 100 keeps the clicked point sharp and lets the blur grow toward the edges.
    dlg.m_pFocus->SetPosition(100, 1);
  });
}

TEST_P(LensStarSketchScreenshotTest, LensBlurHorizonGuide) {
  ShotLensDlg dlg;
  ShootDialog(dlg, kLensBlurTemplate, "lensblur-horizon", [&] {
    dlg.OnNotify(SpriteMessage{&dlg.m_depthMenu, &dlg, SM_MENU_COMMAND, 0, kLensDepthCmdFirst + kDepthHorizon, 0});
    const RECT a = dlg.m_depthRect;
    // Only the height of the click counts in this mode. 56 percent matches the photo, whose
    // horizon is at row 560 of 1000.
    dlg.OnLButtonDown(POINT{a.left + 10, a.top + (a.bottom - a.top) * 56 / 100}, 0);
    dlg.SetViewMode(kViewSideBySide);
  });
}

TEST_P(LensStarSketchScreenshotTest, StarlightShapes) {
  ShotStarDlg dlg;
  ShootDialog(dlg, kStarlightTemplate, "starlight", [&] {
    // Radius and amount go above their starting values of 32 and 50 so that the stars show
    // clearly.
    dlg.m_pRadius->SetPosition(40, 1);
    dlg.m_pAmount->SetPosition(80, 1);
  });
}

TEST_P(LensStarSketchScreenshotTest, Sketch) {
  // The model must be in the program folder before the dialog opens, because the dialog refuses to
  // start without it.
  const fs::path folder = root / "program";
  fs::create_directories(folder / "NN");
  fs::copy_file(fs::path(QV_SOURCE_DIR) / "resources/NN/sketch.nnm", folder / "NN" / "sketch.nnm");
  const std::u16string text = platform::FromUtf8(folder.string() + "/");
  CopyStringCut(AppData.programFolder, 1024, text.c_str());
  ShotSketchDlg dlg;
  ShootDialog(dlg, kSketchTemplate, "sketch", [&] { dlg.m_pDetail->SetPosition(70, 1); });
}

// Here the parameter goes into the file name as it is, so the names end in "-dpi1" and "-dpi2".
INSTANTIATE_TEST_SUITE_P(Dpi, LensStarSketchScreenshotTest, testing::Values(1, 2));

}  // namespace
