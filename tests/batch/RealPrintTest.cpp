// A real print through the CUPS scheduler: a cups-pdf queue of the test's own (the scheduler
// is started when none runs; root only), a generated 1200 x 1800 photo printed at 4 x 6 inches
// in the bottom-right corner of US Letter, and the PDF the queue writes checked with poppler:
// one page of that paper, the photo's colour at its place and white elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "CupsQueueFixture.h"
#include "batch/SinglePrintDlg.h"
#include "core/ColorTables.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/PdfPages.h"
#include "ui/controls/EditSprite.h"

namespace {

using namespace filtertest;
using namespace printtest;
namespace fs = std::filesystem;

class RealPrintTest : public CupsQueueFixture {
 protected:
  RealPrintTest() { s_queue = "QuorvaneTestPdf"; }
};

TEST_F(RealPrintTest, FourBySixInchesInTheBottomRightCornerOfLetter) {
  InitColorTables();
  AppShowMessageHandlerScope messages(&Shown::Show);
  // sRGB (200, 120, 40) all over, made as the editor makes its pictures.
  ImageBGRA8 photo8;
  ASSERT_EQ(photo8.Create(1200, 1800), 1);
  for (uint32_t i = 0; i < photo8.pixelCount; i++) std::memcpy(photo8.data + i * 4, "\x28\x78\xC8\xFF", 4);
  ImageBGRA16 flat;
  ASSERT_EQ(flat.FromBGRA8(&photo8, 1), 1);
  photo8.Free();
  ImageBGRA8 picture;
  ASSERT_EQ(flat.ToBGRA8Dithered(&picture), 1);

  CSinglePrintDlg dlg;
  dlg.m_print.m_pChooseSetup = &ChooseTestQueue;
  dlg.SetPictures(&picture, &flat);
  RECT r{};
  ASSERT_EQ(dlg.Create(kPrintSingleTemplate, &r), 1);
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  auto* width = dynamic_cast<CEditSprite*>(dlg.GetControl(kPrintWidthField));
  width->SetText(u"4");
  dlg.OnNotify(SpriteMessage{width, &dlg, SM_EDIT_CHANGED, 0, 0, 0});
  ASSERT_DOUBLE_EQ(dlg.m_fHeight, 6);
  dlg.OnNotify(SpriteMessage{&dlg.m_menu, &dlg, SM_MENU_COMMAND, 0, (uint64_t)(kPrintLeft + 2), 0});
  dlg.OnNotify(SpriteMessage{&dlg.m_menu, &dlg, SM_MENU_COMMAND, 0, (uint64_t)(kPrintTop + 2), 0});
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_TRUE(Shown::texts.empty()) << platform::ToUtf8(Shown::texts.empty() ? u"" : Shown::texts[0]);
  flat.Free();

  const std::string pdf = WaitForPdf(90);
  ASSERT_FALSE(pdf.empty()) << "the queue wrote no PDF into " << out;
  int pages = 0;
  double w = 0, h = 0;
  ASSERT_TRUE(pdftest::PdfInfo(pdf, &pages, &w, &h));
  EXPECT_EQ(pages, 1);
  EXPECT_NEAR(w, 612, 1);
  EXPECT_NEAR(h, 792, 1);
  pdftest::Page page;
  ASSERT_TRUE(pdftest::RenderFirstPage(pdf, 50, out + "/page", &page));
  ASSERT_EQ(page.width, 425);
  ASSERT_EQ(page.height, 550);
  // The photo covers x 4.5 .. 8.5 and y 5 .. 11 inches: 225 .. 425 and 250 .. 550 at 50 dpi.
  for (auto [x, y] : {std::pair{325, 400}, {230, 255}, {420, 545}})
    EXPECT_TRUE(pdftest::Near(page.At(x, y), 200, 120, 40, 20)) << "photo at " << x << ", " << y;
  for (auto [x, y] : {std::pair{100, 100}, {215, 400}, {325, 240}, {100, 540}, {420, 100}})
    EXPECT_TRUE(pdftest::Near(page.At(x, y), 255, 255, 255, 8)) << "white at " << x << ", " << y;
}

}  // namespace
