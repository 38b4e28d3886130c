// Screenshots of the print-setup dialog (with printers, and without any) and of the
// single-photo print dialog over a generated photo, at 96 and 192 dpi, written beside the
// build's bin folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "batch/SinglePrintDlg.h"
#include "core/ColorTables.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/PrintTestSupport.h"
#include "ui/PrintSetupDlg.h"
#include "ui/Screenshot.h"
#include "ui/controls/EditSprite.h"

namespace {

using namespace filtertest;
using namespace printtest;

// A sunset over water: a warm sky, the sun and its reflection.
void Sunset(ImageBGRA8& p8, int32_t w, int32_t h) {
  ASSERT_EQ(p8.Create(w, h), 1);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = p8.Pixel(x, y);
      // Runs from 0 at the top row to just under 1 at the bottom; the horizon lies at 0.6, which
      // is row 600 of a picture 1000 high.
      const double t = (double)y / h;
      double r, g, b;
      if (t < 0.6) {
        r = 250 - 60 * t, g = 120 + 150 * t, b = 90 + 120 * t;
        // In a 1500 x 1000 picture the sun is a disc of radius 105 around (900, 450).
        if (std::hypot(x - 0.6 * w, y - 0.45 * h) < 0.07 * w) r = 255, g = 230, b = 170;
      } else {
        r = 40 + 30 * (1 - t), g = 60, b = 90 + 40 * t;
        // The sine varies with the row, so the half-width of the reflection swings between 0 and
        // 75 pixels at a width of 1500, which gives the ripples.
        if (std::fabs(x - 0.6 * w) < 0.05 * w * (1 + std::sin(y * 0.3)) * 0.5) r = 240, g = 190, b = 120;
      }
      // Stored blue first. The clamp comes before the cast because converting a double outside the
      // range of uint8_t is undefined.
      p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
      p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
      p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
      p[3] = 255;
    }
}

class PrintScreenshotTest : public DpiShots<FilterFixture> {
 protected:
  void SetUp() override {
    DpiShots::SetUp();
    InitColorTables();
    platform::PrintMedia a4 = Paper("iso_a4_210x297mm", 21000, 29700), letter = Paper("na_letter_8.5x11in", 21590, 27940);
    a4.label = u"A4";
    letter.label = u"US Letter";
    // The margins are set through pointers before the printers are built, since the lists on the
    // next line copy both papers. 423 hundredths of a millimetre is about a sixth of an inch.
    for (platform::PrintMedia* m : {&a4, &letter}) m->left = m->right = m->top = m->bottom = 423;
    system.destinations = {Printer("Office_Laser", {a4, letter}), Printer("Studio_Photo", {a4, letter}, 600)};
    system.destinations[0].label = u"Office_Laser (Second floor)";
  }
  // The parameter is the scale: 1 gives "-dpi96" and 2 gives "-dpi192", so the two runs write
  // different files.
  std::string Suffix() const { return "-dpi" + std::to_string(96 * GetParam()); }
  RecordingSystem system;
};

TEST_P(PrintScreenshotTest, PrintSetup) {
  // The pass with printers must come first, because the second one empties the list for good.
  for (int empty : {0, 1}) {
    if (empty) system.destinations.clear();
    // Queued before the dialog is opened, since ShowPrintSetupDialog returns after the dialog has
    // closed. Command 2 closes it without a choice, hence the 0 below.
    Step([&] {
      auto* dlg = TopPopupAs<CPrintSetupDlg>();
      ASSERT_NE(dlg, nullptr);
      Shoot((empty ? "print-setup-none" : "print-setup") + Suffix());
      dlg->OnCommand(2);
    });
    platform::PrintSetup setup;
    EXPECT_EQ(ShowPrintSetupDialog(system, &setup), 0);
  }
}

TEST_P(PrintScreenshotTest, SinglePrint) {
  ImageBGRA8 p8;
  Sunset(p8, 1500, 1000);
  ImageBGRA16 flat;
  ASSERT_EQ(flat.FromBGRA8(&p8, 1), 1);
  CSinglePrintDlg dlg;
  dlg.m_print.m_pSystem = &system;
  dlg.m_print.m_pChooseSetup = &ChooseFirst;
  // The dialog takes the pixels of p8 over and leaves it empty; flat stays with the test, which
  // frees it after the dialog has closed.
  dlg.SetPictures(&p8, &flat);
  RECT r{};
  ASSERT_EQ(dlg.Create(kPrintSingleTemplate, &r), 1);
  Step([&] {
    auto* width = dynamic_cast<CEditSprite*>(dlg.GetControl(kPrintWidthField));
    width->SetText(u"6");
    // SetText is followed by the change message so that the dialog works out the height: 6 inches
    // wide gives 4 high for this 3:2 picture.
    dlg.OnNotify(SpriteMessage{width, &dlg, SM_EDIT_CHANGED, 0, 0, 0});
    dlg.SetPlacement(kPrintLeft + 2);
    dlg.SetPlacement(kPrintTop);
    Shoot("print-single" + Suffix());
    dlg.OnCommand(2);
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  flat.Free();
}

INSTANTIATE_TEST_SUITE_P(Dpi, PrintScreenshotTest, testing::Values(1, 2));

}  // namespace
