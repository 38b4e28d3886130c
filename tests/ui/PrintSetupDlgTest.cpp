// The print-setup dialog on a recording print service: the first printer with its default
// paper, another printer and paper and landscape chosen from the menus, the printable area of
// the choice, and a computer without printers, where only Cancel works.
#include <gtest/gtest.h>

#include "DialogSpriteTestSupport.h"
#include "platform/PrintTestSupport.h"
#include "ui/PrintSetupDlg.h"
#include "ui/controls/StaticText.h"

namespace {

using namespace dialogtest;
using namespace printtest;

class PrintSetupDlgTest : public DialogFixture {
 protected:
  static std::u16string Caption(CPrintSetupDlg& dlg, int32_t id) { return dynamic_cast<CSButton*>(dlg.GetControl(id))->Caption(); }
  static std::u16string Info(CPrintSetupDlg& dlg) { return dynamic_cast<CSStaticText*>(dlg.GetControl(kPrintSetupInfo))->Text(); }
  static void Choose(CPrintSetupDlg& dlg, int32_t command) {
    dlg.OnNotify(SpriteMessage{&dlg.m_menu, &dlg, SM_MENU_COMMAND, 0, (uint64_t)command, 0});
  }
  RecordingSystem system;
};

TEST_F(PrintSetupDlgTest, ChoosesPrinterPaperAndOrientation) {
  Strings()[u"printableArea"] = u"%g x %g mm, %d dpi";
  platform::PrintMedia a4 = Paper("A4", 21000, 29700), letter = Paper("Letter", 21590, 27940);
  a4.left = a4.right = 500;
  a4.top = a4.bottom = 1000;
  system.destinations = {Printer("Office", {a4}), Printer("Photo", {a4, letter}, 600)};
  system.destinations[1].defaultMedia = 1;

  CPrintSetupDlg dlg(system);
  RECT r{};
  ASSERT_EQ(dlg.Create(kPrintSetupTemplate, &r), 1);
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  EXPECT_EQ(Caption(dlg, kPrintSetupPrinter), u"Office");
  EXPECT_EQ(Caption(dlg, kPrintSetupPaper), u"A4");
  EXPECT_EQ(Info(dlg), u"200 x 277 mm, 300 dpi");
  // One paper only: nothing to choose there.
  EXPECT_EQ(dlg.GetControl(kPrintSetupPaper)->m_acceptsInput.load(), 0);
  EXPECT_EQ(dlg.GetControl(1)->m_acceptsInput.load(), 1);

  // Another printer comes with its own default paper; turned, the area turns too.
  Choose(dlg, kPrintSetupPrinterFirst + 1);
  EXPECT_EQ(Caption(dlg, kPrintSetupPrinter), u"Photo");
  EXPECT_EQ(Caption(dlg, kPrintSetupPaper), u"Letter");
  EXPECT_EQ(dlg.GetControl(kPrintSetupPaper)->m_acceptsInput.load(), 1);
  Choose(dlg, kPrintSetupPaperFirst);
  Choose(dlg, kPrintSetupLandscape);
  EXPECT_EQ(Caption(dlg, kPrintSetupOrientation), u"Landscape");
  EXPECT_EQ(Info(dlg), u"277 x 200 mm, 600 dpi");
  // Menu entries past the lists change nothing.
  Choose(dlg, kPrintSetupPaperFirst + 7);
  Choose(dlg, kPrintSetupPrinterFirst + 7);
  EXPECT_EQ(Caption(dlg, kPrintSetupPaper), u"A4");

  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_EQ(dlg.m_chosen.destination, "Photo");
  EXPECT_EQ(dlg.m_chosen.media.name, "A4");
  EXPECT_EQ(dlg.m_chosen.media.top, 1000);
  EXPECT_EQ(dlg.m_chosen.landscape, 1);
  EXPECT_EQ(dlg.m_chosen.dpiX, 600);
}

TEST_F(PrintSetupDlgTest, WithoutPrintersItSaysSoAndOnlyCancelWorks) {
  Strings()[u"noPrinter"] = u"No printer is set up.";
  int shown = 0;
  Step([&] {
    auto* dlg = TopPopupAs<CPrintSetupDlg>();
    ASSERT_NE(dlg, nullptr);
    shown = 1;
    EXPECT_EQ(Info(*dlg), u"No printer is set up.");
    for (int32_t id : {1, kPrintSetupPrinter, kPrintSetupPaper, kPrintSetupOrientation})
      EXPECT_EQ(dlg->GetControl(id)->m_acceptsInput.load(), 0) << id;
    SendKey(platform::VK_RETURN);  // OK is off: the dialog stays
    EXPECT_EQ(dlg->m_result.load(), 0);
    SendKey(platform::VK_ESCAPE);
  });
  platform::PrintSetup setup;
  setup.destination = "untouched";
  EXPECT_EQ(ShowPrintSetupDialog(system, &setup), 0);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(setup.destination, "untouched");
}

}  // namespace
