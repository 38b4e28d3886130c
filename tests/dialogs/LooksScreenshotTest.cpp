// Screenshots of the vivid-colour comparison over a generated photo, at 96 and 192 dpi,
// written beside the build's bin folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "FilterTestSupport.h"
#include "core/ColorTables.h"
#include "dialogs/ColorEnhanceDlg.h"
#include "ui/Screenshot.h"

namespace {

using namespace filtertest;

// Counts the variant runs that ended.
class ShotEnhance : public OnTestDocument<CColorEnhanceDlg> {
 public:
  // The base goes first, so a run is counted after the dialog has dealt with its result.
  void OnAlgorithmDone(int32_t jobId, int64_t result) override {
    CColorEnhanceDlg::OnAlgorithmDone(jobId, result);
    done++;
  }
  int32_t done = 0;
};

class LooksScreenshotTest : public DpiShots<FilterFixture> {
 protected:
  void SetUp() override {
    DpiShots::SetUp();
    InitColorTables();
  }
  // Muted meadow, sky and a red roof, so that the colour variants differ visibly.
  static void Photo(CQWDoc& doc) {
    ImageBGRA8 p8;
    ASSERT_EQ(p8.Create(1600, 1067), 1);
    for (int32_t y = 0; y < 1067; y++)
      for (int32_t x = 0; x < 1600; x++) {
        uint8_t* p = p8.Pixel(x, y);
        // Two sine waves of different length make the horizon, which stays between 585 and 695.
        const double hill = 640 + 40 * std::sin(x * 0.004) + 15 * std::sin(x * 0.013 + 1);
        double r, g, b;
        // The sky brightens from the top edge to the horizon: y / hill runs from 0 to 1, which
        // takes red from 120 to 180.
        if (y < hill) r = 120 + 60 * y / hill, g = 140 + 50 * y / hill, b = 170 + 30 * y / hill;
        else r = 95 + 20 * std::sin(x * 0.05), g = 120, b = 75;
        // Painted last, because the roof crosses the horizon and has to cover both sky and meadow.
        if (x > 420 && x < 560 && y > 560 && y < 700) r = 150, g = 80, b = 70;
        p[0] = (uint8_t)b, p[1] = (uint8_t)g, p[2] = (uint8_t)r, p[3] = 255;
      }
    ImageBGRA16 p16;
    ASSERT_EQ(p16.FromBGRA8(&p8, 1), 1);
    ASSERT_GT(doc.AddLayer(&p16, u"Background", -1), 0);
    p16.Free();
    p8.Free();
  }
};

TEST_P(LooksScreenshotTest, VividColourWithTheSecondVariantChosen) {
  CQWDoc doc;
  Photo(doc);
  ShotEnhance dlg;
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kCompareTemplate, &r), 1);
  Step([&] {
    // The thread is also idle between two variants, so three ended runs are required as well
    // before the picture is complete.
    StepWhen([&] { return g_algorithmThread.m_bBusy == 0 && dlg.done >= 3; }, [&] {
      PostSpriteMessage(&dlg, SM_PICVIEW_NOTIFY, 1, 0, &dlg.m_views[2]);
      // A further step lets the dialog handle the posted click before the shot is taken. Command 2
      // then ends DoModal with 2.
      Step([&] {
        Shoot("color-enhance-dpi" + std::to_string(96 * GetParam()));
        dlg.OnCommand(2);
      });
    });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

INSTANTIATE_TEST_SUITE_P(Dpi, LooksScreenshotTest, testing::Values(1, 2));

}  // namespace
