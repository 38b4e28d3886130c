// How the brightness, mixer, colour adjustment, click and threshold dialogs look over a photo,
// at 96 and 192 dpi: build/adjust-<dialog>-dpi<1|2>.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "FilterTestSupport.h"
#include "core/ColorTables.h"
#include "dialogs/BrightnessContrastDlg.h"
#include "dialogs/ClickDlg.h"
#include "dialogs/ColorAdjDlg.h"
#include "dialogs/ColorMixerDlg.h"
#include "dialogs/ThresholdDlg.h"
#include "ui/Screenshot.h"
#include "ui/controls/CheckBox.h"

namespace {

using namespace filtertest;

// Each test paints the same synthetic photo into a document, opens one dialog on it and works its
// controls from a step that runs inside the modal loop, then shoots the result and cancels. The
// base fixture supplies the window, the scratch root and the dpi parameter, so its SetUp has to
// run first.
class AdjustScreenshotTest : public DpiShots<FilterFixture> {
 protected:
  void SetUp() override {
    DpiShots::SetUp();
    InitColorTables();
    // The program's own pictures: view modes, slider parts, the range selector's handles.
    for (const char* folder : {"basic", "skin"}) {
      // A picture folder absent from the build is skipped without failing. The copy creates no
      // directories, so the matching folder under root must already exist by now.
      const fs::path from = fs::path(QV_BIN_DIR) / folder;
      if (!fs::is_directory(from)) continue;
      for (const auto& e : fs::directory_iterator(from))
        if (e.path().extension() == ".png")
          fs::copy_file(e.path(), root / folder / e.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  // A harbour at dusk with a bluish cast: sky, water, a quay, a grey wall and a red boat.
  static void MakePhoto(CQWDoc& doc) {
    ImageBGRA8 p8;
    const int32_t w = 1600, h = 1067;
    ASSERT_EQ(p8.Create(w, h), 1);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        uint8_t* p = p8.Pixel(x, y);
        double r, g, b;
        // With h = 1067 the horizon is 586.85, so sky fills rows 0 to 586, water 587 to 746 and
        // the quay the rest. The wall and boat are painted later over these bands.
        const double horizon = 0.55 * h;
        if (y < horizon) {
          const double t = y / horizon;
          r = 90 + 110 * t;
          g = 110 + 80 * t;
          b = 190 + 40 * t;
        } else if (y < 0.7 * h) {
          // The three channels share one phase, so the ripples vary in brightness while blue stays
          // dominant: red runs 40 to 80, blue 125 to 175.
          r = 60 + 20 * std::sin(x * 0.03 + y * 0.2);
          g = 90 + 20 * std::sin(x * 0.03 + y * 0.2);
          b = 150 + 25 * std::sin(x * 0.03 + y * 0.2);
        } else {
          r = 110 + 0.02 * (x % 97);
          g = 105;
          b = 120;
        }
        if (x > 300 && x < 700 && y > 420 && y < 760) {  // a grey wall, a little blue
          r = 128;
          g = 132;
          b = 150;
        }
        // The last condition trims the boat's upper corners: at y = 641 it reaches 182 pixels
        // either side of x = 1150, and from y = 647 the full width passes.
        if (x > 950 && x < 1350 && y > 640 && y < 740 && (y - 640) * 3 > std::abs(x - 1150) - 180) {
          r = 200;
          g = 45;
          b = 40;
        }
        // Bytes are stored blue first. Clamping comes before the cast because converting an
        // out-of-range double to uint8_t is undefined.
        p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
        p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
        p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
        p[3] = 255;
      }
    ImageBGRA16 p16;
    ASSERT_EQ(p16.FromBGRA8(&p8, 1), 1);
    ASSERT_GT(doc.AddLayer(&p16, u"Background", -1), 0);
    p16.Free();
    p8.Free();
  }
  void Shoot(const std::string& name) { DpiShots::Shoot(name + "-dpi" + std::to_string(GetParam()), 8); }
  // Runs |dlg| modally; |act| runs once its first preview (if any) has settled, then Cancel.
  template <class D>
  void ShootDialog(D& dlg, CQWDoc& doc, int32_t templateId, std::function<void()> act) {
    dlg.doc = &doc;
    RECT r{};
    ASSERT_EQ(dlg.Create(templateId, &r), 1);
    // The step is queued before DoModal because that call blocks until the dialog ends. It keeps
    // its own copy of act, while dlg is held by reference and outlives the modal loop.
    StepWhen([&] { return dlg.m_nViewMode >= 0 && g_algorithmThread.m_bBusy.load() == 0; }, [&, act] {
      act();
      // Command 2 ends the loop with the result checked below.
      dlg.OnCommand(2);
    });
    EXPECT_EQ(dlg.DoModal(), 2);
  }
  // Pumps messages until the worker is idle and no steps are queued. It gives up quietly after
  // 2000 rounds, at least four seconds of sleeping; the last pause and pump pick up messages that
  // arrive just afterwards.
  void Idle() {
    for (int i = 0; i < 2000 && (g_algorithmThread.m_bBusy.load() || !window->steps.empty()); i++) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Pump();
  }
};

TEST_P(AdjustScreenshotTest, BrightnessAndContrast) {
  CQWDoc doc;
  MakePhoto(doc);
  OnTestDocument<CBrightnessContrastDlg> dlg;
  ShootDialog(dlg, doc, kBriConTemplate, [&] {
    dlg.m_brightness->SetPosition(30, 1);
    dlg.m_contrast->SetPosition(-15, 1);
    Idle();
    dlg.SetViewMode(kViewSideBySide);
    Shoot("adjust-bricon");
  });
}

TEST_P(AdjustScreenshotTest, ChannelMixerWithItsOutputMenu) {
  CQWDoc doc;
  MakePhoto(doc);
  OnTestDocument<CColorMixerDlg> dlg;
  ShootDialog(dlg, doc, kMixerTemplate, [&] {
    dlg.m_sliders[1]->SetPosition(-40, 1);
    dlg.m_sliders[2]->SetPosition(30, 1);
    Idle();
    dlg.ShowOutputMenu();
    Shoot("adjust-mixer");
    // The menu stays open for the picture and is closed before the step goes on to cancel the
    // dialog.
    dlg.m_outputMenu.Close(0);
  });
}

TEST_P(AdjustScreenshotTest, ColourAdjustmentWithAHueRange) {
  CQWDoc doc;
  MakePhoto(doc);
  OnTestDocument<CColorAdjDlg> dlg;
  ShootDialog(dlg, doc, kAdjTemplate, [&] {
    auto* box = dynamic_cast<CSCheckBox*>(dlg.GetControl(kAdjHueRangeCheckId));
    box->m_checkState = 1;
    // Writing m_checkState changes only the field, so the notification a click would cause is sent
    // by hand.
    dlg.OnNotify(SpriteMessage{box, &dlg, SM_CHECK_CHANGED, 0, (uint64_t)kAdjHueRangeCheckId, 1});
    dlg.m_sliders[4]->SetPosition(60, 1);
    Idle();
    Shoot("adjust-coloradj-hsl");
    auto* radio = dynamic_cast<CSCheckBox*>(dlg.GetControl(kAdjBalanceRadioId));
    radio->m_checkState = 1;
    dlg.OnNotify(SpriteMessage{radio, &dlg, SM_CHECK_CHANGED, 0, (uint64_t)kAdjBalanceRadioId, 1});
    // The balance slider moves only after the radio notification, and the first picture is already
    // taken, so one dialog yields both shots.
    dlg.m_sliders[2]->SetPosition(40, 1);
    Idle();
    Shoot("adjust-coloradj-balance");
  });
}

TEST_P(AdjustScreenshotTest, WhiteBalanceByClickAfterAClick) {
  CQWDoc doc;
  MakePhoto(doc);
  OnTestDocument<CWBDlg> dlg;
  ShootDialog(dlg, doc, kClickTemplate, [&] {
    Shoot("adjust-wb-open");
    // The last value packs 500 in the low 16 bits and 600 in the high 16. Read as photo x and y,
    // that point lies inside the grey wall, whose colour is 128, 132, 150.
    dlg.OnNotify(SpriteMessage{&dlg.m_beforeView, &dlg, SM_PICVIEW_NOTIFY, 0, 1, 500 + 600 * 65536});
    Idle();
    Shoot("adjust-wb-clicked");
  });
}

TEST_P(AdjustScreenshotTest, ThresholdWithItsMethodMenu) {
  CQWDoc doc;
  MakePhoto(doc);
  OnTestDocument<CThresholdDlg> dlg;
  ShootDialog(dlg, doc, kThresholdTemplate, [&] {
    dlg.m_transition->SetPosition(10, 1);
    Idle();
    // The view changes only once the preview has settled, and the menu opens last so that it is on
    // screen for the shot.
    dlg.SetViewMode(kViewSideBySide);
    dlg.ShowMethodMenu();
    Shoot("adjust-threshold");
    dlg.m_methodMenu.Close(0);
  });
}

// Every test runs once per value, and Shoot puts the value in the file name, so the second run
// does not overwrite the first.
INSTANTIATE_TEST_SUITE_P(Dpi, AdjustScreenshotTest, testing::Values(1, 2));

}  // namespace
