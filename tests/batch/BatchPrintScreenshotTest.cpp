// Screenshots of the batch print dialog at 96 and 192 dpi: three generated photos with copies
// of several sizes, arranged on pages in the preview strip, written beside the build's bin
// folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "batch/BatchPrintDlg.h"
#include "batch/BatchTestSupport.h"
#include "core/ColorTables.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/PrintTestSupport.h"
#include "ui/Screenshot.h"
#include "ui/controls/Tree.h"

namespace {

using namespace filtertest;
using namespace printtest;
namespace fs = std::filesystem;

// A landscape of sky, hills and a sun; |hue| shifts the colours so the photos differ.
void WriteLandscape(const std::u16string& path, int32_t w, int32_t h, int hue) {
  ImageBGRA8 p8;
  ASSERT_EQ(p8.Create(w, h), 1);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = p8.Pixel(x, y);
      // The horizon is a sine wave between 0.47 and 0.63 of the height, with |hue| as its phase,
      // so each photo gets its own hill line.
      const double t = (double)y / h, hill = 0.55 + 0.08 * std::sin(x * 6.0 / w + hue);
      double r, g, b;
      if (t < hill) {
        r = 90 + 80 * t + 40 * hue, g = 150 + 60 * t, b = 230 - 40 * hue;
        // For a 1200 x 800 photo the sun is a disc of radius 72 around (840, 200).
        if (std::hypot(x - 0.7 * w, y - 0.25 * h) < 0.06 * std::max(w, h)) r = 255, g = 235, b = 160;
      } else {
        r = 60 + 50 * hue, g = 120 + 60 * (1 - t), b = 50;
      }
      // Bytes go in blue, green, red order. The clamp matters for larger hues, since converting an
      // out-of-range double to a byte is undefined.
      p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
      p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
      p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
      p[3] = 255;
    }
  fs::create_directories(fs::path(platform::ToUtf8(path)).parent_path());
  ASSERT_EQ(p8.SaveFile(path.c_str(), 0), 1);
  p8.Free();
}

class BatchPrintScreenshotTest : public DpiShots<FilterFixture> {
 protected:
  void SetUp() override {
    DpiShots::SetUp();
    InitColorTables();
    platform::PrintMedia letter = Paper("na_letter_8.5x11in", 21590, 27940);
    letter.label = u"US Letter";
    // In hundredths of a millimetre, 423 is about a sixth of an inch, leaving 20744 x 27094
    // printable.
    letter.left = letter.right = letter.top = letter.bottom = 423;
    system.destinations = {Printer("Studio_Photo", {letter}, 600)};
    // Must be in place before the dialog reads its presets, or SelectPreset finds no names.
    batchtest::WriteBytes(platform::ProgramFolder() + u"papersize.set",
                          batchtest::ReadBytes(platform::FromUtf8(QV_BIN_DIR "/papersize.set")));
  }
  void Shoot(const std::string& name) { DpiShots::Shoot(name, 12); }
  // Searches by name because the list is sorted and leaves out presets too large for the paper, so
  // row numbers are not fixed. A missing name fails the test but leaves the selection as it was.
  static void SelectPreset(CBatchPrintDlg& dlg, const char16_t* name) {
    int32_t row = 0;
    for (const CTreeNode* n : dlg.m_pPresetList->Top().m_children) {
      if (n->Text() && std::u16string(n->Text()) == name) return dlg.m_pPresetList->SelectRow(row, 0, 0);
      row++;
    }
    ADD_FAILURE() << "no preset " << platform::ToUtf8(name);
  }
  RecordingSystem system;
};

TEST_P(BatchPrintScreenshotTest, BatchPrint) {
  const char* names[] = {"Lake at dawn", "Hills", "Harvest"};
  CBatchPrintDlg dlg;
  dlg.m_print.m_pSystem = &system;
  dlg.m_print.m_pChooseSetup = &ChooseFirst;
  for (int i = 0; i < 3; i++) {
    const std::u16string path = env->Path(std::string("photos/") + names[i] + ".png");
    WriteLandscape(path, i == 1 ? 800 : 1200, i == 1 ? 1200 : 800, i);
    ASSERT_EQ(dlg.AddPhoto(path.c_str()), 1);
  }
  RECT r{};
  ASSERT_EQ(dlg.Create(kBatchPrintTemplate, &r), 1);
  // Set up before DoModal, which blocks until OnCommand(2) below ends the dialog.
  Step([&] {
    // With no copy row selected the copies go to every photo: two calls for three photos give six.
    dlg.m_pCopyList->SelectRow(-1, 0, 0);
    SelectPreset(dlg, u"10x15");
    dlg.AddCopies(1);
    dlg.AddCopies(1);
    // Row 0 is the first photo, which alone gets the 13x18 and the four Wallet copies.
    dlg.m_pCopyList->SelectRow(0, 0, 0);
    SelectPreset(dlg, u"13x18");
    dlg.AddCopies(0);
    SelectPreset(dlg, u"Wallet");
    for (int i = 0; i < 4; i++) dlg.AddCopies(0);
    // Comes after the last AddCopies, because changing the copies drops the arrangement.
    dlg.AutoArrange();
    // Only the selection changes from here, so the arranged pages stay in the preview.
    dlg.m_pCopyList->SelectRow(1, 0, 0);
    SelectPreset(dlg, u"10x15");
    dlg.UpdateControls();
    Shoot("batch-print-dialog-dpi" + std::to_string(96 * GetParam()));
    dlg.OnCommand(2);
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

INSTANTIATE_TEST_SUITE_P(Dpi, BatchPrintScreenshotTest, testing::Values(1, 2));

}  // namespace
