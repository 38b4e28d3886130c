// A real batch print through the CUPS scheduler to a cups-pdf queue of the test's own (root
// only; skipped otherwise): a landscape photo, left half red and right half blue, as a 6 x 8
// inch copy that takes a whole US Letter page in portrait, and a green portrait photo as a
// 4 x 6 inch copy in the landscape upper half of a second page. The PDF the queue writes has
// two pages; the first shows the photo turned counter-clockwise (blue above red), the second
// the green copy in its cell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CupsQueueFixture.h"
#include "batch/BatchPrintDlg.h"
#include "core/ColorTables.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/PdfPages.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/Tree.h"

namespace {

using namespace filtertest;
using namespace printtest;
namespace fs = std::filesystem;

void WritePhoto(const std::u16string& path, int32_t w, int32_t h, uint32_t left, uint32_t right) {
  ImageBGRA8 img;
  ASSERT_EQ(img.Create(w, h), 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = x < w / 2 ? left : right;
      uint8_t* p = img.Pixel(x, y);
      p[0] = (uint8_t)c, p[1] = (uint8_t)(c >> 8), p[2] = (uint8_t)(c >> 16), p[3] = 255;
    }
  fs::create_directories(fs::path(platform::ToUtf8(path)).parent_path());
  ASSERT_EQ(img.SaveFile(path.c_str(), 0), 1);
  img.Free();
}

// Page |n| (from 1) at |dpi| through pdftoppm.
bool RenderPage(const std::string& pdf, int n, int dpi, const std::string& prefix, pdftest::Page* out) {
  const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(n) + " -l " +
                          std::to_string(n) + " -singlefile " + pdftest::Quote(pdf) + " " + pdftest::Quote(prefix);
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream f(prefix + ".ppm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> out->width >> out->height >> maxval;
  f.get();
  if (magic != "P6" || maxval != 255 || out->width <= 0 || out->height <= 0) return false;
  out->rgb.resize((size_t)out->width * out->height * 3);
  f.read((char*)out->rgb.data(), (std::streamsize)out->rgb.size());
  return (bool)f;
}

class BatchRealPrintTest : public CupsQueueFixture {
 protected:
  BatchRealPrintTest() { s_queue = "QuorvaneTestBatchPdf"; }
};

TEST_F(BatchRealPrintTest, TwoPhotosOnTwoPagesWithALandscapeCopyTurnedIntoItsPortraitCell) {
  InitColorTables();
  AppShowMessageHandlerScope messages(&Shown::Show);
  const std::u16string turned = env->Path("photos/Turned.png"), green = env->Path("photos/Green.png");
  WritePhoto(turned, 2600, 1950, 0xD02020, 0x2040D0);
  WritePhoto(green, 1300, 1950, 0x20A040, 0x20A040);

  CBatchPrintDlg dlg;
  dlg.m_print.m_pChooseSetup = &ChooseTestQueue;
  ASSERT_EQ(dlg.AddPhoto(turned.c_str()), 1);
  ASSERT_EQ(dlg.AddPhoto(green.c_str()), 1);
  RECT r{};
  ASSERT_EQ(dlg.Create(kBatchPrintTemplate, &r), 1);
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  ASSERT_EQ(dlg.m_nPrintableWidth, 2159);  // the queue's Letter has no margins
  auto custom = [&](int32_t row, const char16_t* w, const char16_t* h) {
    dlg.m_pCopyList->SelectRow(row, 0, 0);
    dlg.m_pPresetList->SelectRow(0, 0, 0);
    dynamic_cast<CEditSprite*>(dlg.GetControl(kBatchPrintWidth))->SetText(w);
    dynamic_cast<CEditSprite*>(dlg.GetControl(kBatchPrintHeight))->SetText(h);
    dlg.AddCopies(0);
  };
  custom(0, u"6", u"8");
  custom(2, u"4", u"6");
  dlg.m_nCropMode = kPrintCropCrop;
  dlg.AutoArrange();
  ASSERT_EQ(dlg.m_layout.pageCount, 2);
  dlg.OnOK();
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }, 120000));
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_TRUE(Shown::texts.empty()) << platform::ToUtf8(Shown::texts.empty() ? u"" : Shown::texts[0]);

  const std::string pdf = WaitForPdf(90);
  ASSERT_FALSE(pdf.empty()) << "the queue wrote no PDF into " << out;
  int pages = 0;
  double w = 0, h = 0;
  ASSERT_TRUE(pdftest::PdfInfo(pdf, &pages, &w, &h));
  EXPECT_EQ(pages, 2);
  pdftest::Page page;
  // Page 1: 6 x 8 inches centred, x 1.25 .. 7.25 and y 1.5 .. 9.5 inches; the photo's right
  // (blue) half on top.
  ASSERT_TRUE(RenderPage(pdf, 1, 50, out + "/p1", &page));
  ASSERT_EQ(page.width, 425);
  EXPECT_TRUE(pdftest::Near(page.At(212, 150), 0x20, 0x40, 0xD0, 24)) << "blue above";
  EXPECT_TRUE(pdftest::Near(page.At(212, 400), 0xD0, 0x20, 0x20, 24)) << "red below";
  EXPECT_TRUE(pdftest::Near(page.At(30, 30), 255, 255, 255, 8)) << "white outside";
  // Page 2: the green copy turned into the upper half, x 1.25 .. 7.25 and y 0.75 .. 4.75 inches.
  ASSERT_TRUE(RenderPage(pdf, 2, 50, out + "/p2", &page));
  EXPECT_TRUE(pdftest::Near(page.At(212, 137), 0x20, 0xA0, 0x40, 24)) << "green in its cell";
  EXPECT_TRUE(pdftest::Near(page.At(212, 400), 255, 255, 255, 8)) << "the lower half is free";
  EXPECT_TRUE(pdftest::Near(page.At(30, 137), 255, 255, 255, 8)) << "white beside the copy";
}

}  // namespace
