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

#include "platform/PrintTestSupport.h"
#include "batch/SinglePrintDlg.h"
#include "core/ColorTables.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/PdfPages.h"
#include "ui/controls/EditSprite.h"

namespace {

using namespace filtertest;
namespace fs = std::filesystem;

const char* const kQueue = "QuorvaneTestPdf";

// The test's queue with US Letter.
int ChooseTestQueue(platform::PrintSystem& system, platform::PrintSetup* out) {
  if (printtest::ChooseQueueWithLetter(system, kQueue, out)) return 1;
  ADD_FAILURE() << "the test queue or its US Letter paper is missing";
  return 0;
}

struct Shown {
  static inline std::vector<std::u16string> texts;
  static int Show(const char16_t* text, int, int) {
    texts.push_back(text ? text : u"");
    return 1;
  }
};

class RealPrintTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    out = "/tmp/qv-print-" + std::to_string(getpid());
    const std::string cmd = "bash " QV_SOURCE_DIR "/tests/batch/cups_pdf_queue.sh " + std::string(kQueue) + " " + out;
    const int status = std::system(cmd.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no CUPS scheduler or cups-pdf here (or not root)";
    ASSERT_EQ(status, 0) << "the cups-pdf queue could not be set up";
    queued = true;
    if (!pdftest::HavePoppler()) GTEST_SKIP() << "pdfinfo and pdftoppm are not installed";
  }
  void TearDown() override {
    if (queued) {
      (void)std::system((std::string("lpadmin -x ") + kQueue + " >/dev/null 2>&1").c_str());
      std::error_code ec;
      fs::remove(std::string("/etc/cups/cups-pdf-") + kQueue + ".conf", ec);
      fs::remove_all(out, ec);
    }
    FilterFixture::TearDown();
  }
  // The first PDF in the output folder once its size stays put; empty after |seconds|.
  std::string WaitForPdf(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string found;
    uintmax_t last = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(out, ec))
        if (e.path().extension() == ".pdf") found = e.path().string();
      if (!found.empty()) {
        const uintmax_t size = fs::file_size(found, ec);
        if (!ec && size > 0 && size == last) return found;
        last = ec ? 0 : size;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return {};
  }
  std::string out;
  bool queued = false;
};

TEST_F(RealPrintTest, FourBySixInchesInTheBottomRightCornerOfLetter) {
  InitColorTables();
  AppShowMessageHandlerScope messages(&Shown::Show);
  Shown::texts.clear();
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
