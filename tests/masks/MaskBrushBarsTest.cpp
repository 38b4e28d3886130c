// The matte brushes' option bars on the inside/outside page: their items, the smart-edge menu
// and the strength menu, and pictures of each bar at 96 and 192 dpi
// (build/mask-brush-bar-*.png).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "MaskFrameTestSupport.h"
#include "MaskTestSupport.h"
#include "masks/InOutMaskPage.h"

namespace {

// Exercises the brushes' option bars through the messages the interface itself sends. Helpers open
// a page on a generated picture, pick a tool through the palette and report bar clicks to the
// view, which passes them to the active tool. The tests then compare the tool's fields with the
// captions, check marks and icons on its bar. A tool has to be picked before its bar is used. The
// parameterised test at the end paints a known matte and shoots each bar.
class MaskBrushBarsTest : public MaskFrameTest {
 protected:
  void SetUp() override {
    MaskFrameTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked again here
    // before the environment is used.
    if (IsSkipped()) return;
    // The smart-edge item's tip picture.
    std::filesystem::create_directory_symlink(QV_BIN_DIR "/tips", env.Path8("prog/tips"));
  }
  // Opens a 1280 by 800 dialog only when there is none, so a test that has already opened one at a
  // chosen dpi keeps it. Returns null when the frame refuses the page, which is then still owned
  // here and deleted.
  CInOutMaskPage* OpenInOut(int32_t w, int32_t h) {
    if (!dlg) Open(1280, 800);
    photo.Free();
    photo = PatternPicture(w, h);
    auto* page = new CInOutMaskPage();
    EXPECT_TRUE(page->InitPage(&photo, &CompletionLog::Complete, nullptr));
    if (dlg->m_tabFrame.AddPage(page) < 0) {
      delete page;
      return nullptr;
    }
    dlg->m_tabFrame.SelectPage(page, 0);
    Pump();
    return page;
  }
  // The palette's click on tool slot |slot|.
  static void Pick(CInOutMaskPage* page, int slot) {
    Send(&page->m_toolPage, SM_PANEL_ITEM_CLICKED, (uint64_t)(kMaskFirstTool + slot), 0, &page->m_toolPage.m_palette);
  }
  // A click on an option-bar item as the bar reports it.
  static void Bar(CMaskTool& tool, CMaskView& view, int32_t id, int32_t message = SM_PANEL_ITEM_CLICKED) {
    // The message goes to the view with the bar as its sender, so the view's forwarding to the
    // tool is tested along with the tool's response.
    Send(&view, message, (uint64_t)id, 0, tool.m_pOptionBar);
  }
  static std::u16string Caption(CMaskTool& tool, int32_t id) {
    const PanelItem* item = tool.m_pOptionBar->FindItem(id);
    return item ? std::u16string(item->caption) : u"(no item)";
  }
  // The id must exist on the bar, as the item is read without a null check; Caption returns a
  // marker text instead.
  static int Checked(CMaskTool& tool, int32_t id) { return tool.m_pOptionBar->FindItem(id)->checked.load(); }
};

TEST_F(MaskBrushBarsTest, FreePaintBarTogglesRecoveryFollowsShiftAndTakesTheSmartEdgeWidthFromItsMenu) {
  CInOutMaskPage* page = OpenInOut(120, 80);
  ASSERT_NE(page, nullptr);
  CMaskFreePaint& tool = page->m_freePaint;
  Pick(page, 1);
  ASSERT_EQ(page->m_view.m_pTool, &tool);
  ASSERT_EQ(tool.m_pOptionBar, &tool.m_optionBar);
  // Neighbouring items share an edge: 0, 120, 290, 460, 496 and finally 532.
  const struct {
    int32_t id;
    RECT rect;
    uint8_t style;
  } items[] = {{30001, {0, 2, 120, 38}, 1},   {30002, {120, 2, 290, 38}, 1}, {30003, {290, 2, 460, 38}, 1},
               {30004, {460, 2, 496, 38}, 2}, {30005, {496, 2, 532, 38}, 2}};
  ASSERT_EQ(tool.m_optionBar.ItemCount(), 5u);
  for (const auto& it : items) {
    const PanelItem* item = tool.m_optionBar.FindItem(it.id);
    ASSERT_NE(item, nullptr) << it.id;
    EXPECT_EQ(item->rect.left, it.rect.left);
    EXPECT_EQ(item->rect.right, it.rect.right);
    EXPECT_EQ(item->style, it.style);
  }
  EXPECT_FALSE(tool.m_optionBar.FindItem(30003)->tipPicture.IsEmpty());  // edgeoptimize.jpg
  const std::u16string smartEdge = LookupString(u"smartedge");
  EXPECT_EQ(Caption(tool, 30003), smartEdge + u" [8px]");

  // Recover colour: the item shows the ticked or the empty box.
  const auto iconBytes = [&] { return Bytes(tool.m_optionBar.FindItem(30002)->icon); };
  // Recovery starts switched on, so the first click below turns it off and swaps icon 1 for icon
  // 0.
  EXPECT_EQ(iconBytes(), Bytes(*tool.m_checkIcons[1]));
  Bar(tool, page->m_view, 30002);
  EXPECT_EQ(tool.m_bRecoverColour, 0);
  EXPECT_EQ(iconBytes(), Bytes(*tool.m_checkIcons[0]));

  // Paint and erase marks follow the mode, set by Shift or the buttons.
  EXPECT_EQ(Checked(tool, 30004), 1);
  EXPECT_EQ(Checked(tool, 30005), 0);
  // Static so that the lambda can read it without a capture. It is assigned separately because a
  // static keeps its value if the test runs again in the same process.
  static int shift;
  shift = 1;
  tool.m_shiftDown = [](const CMaskFreePaint&) { return shift; };
  // 16 is the virtual key code of Shift. The tool asks m_shiftDown for the state, gets 1 and moves
  // the mark from paint to erase.
  tool.OnModifierKey(16, 0, 0);
  EXPECT_EQ(Checked(tool, 30004), 0);
  EXPECT_EQ(Checked(tool, 30005), 1);
  Bar(tool, page->m_view, 30004);
  EXPECT_EQ(tool.m_nMode, 1);
  EXPECT_EQ(Checked(tool, 30004), 1);

  // The smart-edge menu opens on the view with the width checked; the view hands the choice on.
  Bar(tool, page->m_view, 30003);
  ASSERT_EQ(tool.m_edgeOption.m_menu.ItemCount(), 4);
  EXPECT_EQ(tool.m_edgeOption.m_menu.Item(3)->checked, 1);
  tool.m_edgeOption.m_menu.Close(0);
  // The choice is sent directly, after closing the menu, in place of a real click. Command 3404
  // gives a width of 4, which the caption must repeat.
  Send(&page->m_view, SM_MENU_COMMAND, 3404, 0, &tool.m_edgeOption.m_menu);
  EXPECT_EQ(tool.m_nSmartEdge, 4);
  EXPECT_EQ(Caption(tool, 30003), smartEdge + u" [4px]");
}

TEST_F(MaskBrushBarsTest, ReMatteAndDesaturateBarsHoldTheirItemsPictureAndMenus) {
  CInOutMaskPage* page = OpenInOut(120, 80);
  ASSERT_NE(page, nullptr);
  CMaskReMatte& rematte = page->m_reMatte;
  Pick(page, 2);
  ASSERT_EQ(page->m_view.m_pTool, &rematte);
  // 14 palette cells, the picker 11 pixels wide, the smart-edge picture.
  ASSERT_EQ(rematte.m_icons.Count(), 16);
  EXPECT_EQ(rematte.m_icons[kReMattePickerIcon]->width, 11);
  EXPECT_EQ(rematte.m_optionBar.ItemCount(), 1u + 3u + 12u + 2u);
  // Five steps of 18 pixels from 277 put this cell at 367.
  EXPECT_EQ(rematte.m_optionBar.FindItem(30055)->rect.left, 277 + 18 * 5);
  EXPECT_EQ(rematte.m_optionBar.FindItem(30055)->rect.top, 20);
  EXPECT_EQ(Caption(rematte, 30003), std::u16string(LookupString(u"smartedge")) + u" [2px]");
  // No background colour yet: picking them, painting disabled.
  EXPECT_EQ(Checked(rematte, 30013), 1);
  EXPECT_EQ(rematte.m_optionBar.FindItem(30011)->enabled.load(), 0);
  rematte.m_backColours = {0xFFFF00000000FFFFull};
  // With a background colour in the list, the click is accepted: the mode becomes 0 and the item
  // that was disabled above is enabled and checked.
  Bar(rematte, page->m_view, 30011);
  EXPECT_EQ(rematte.m_nMode, 0);
  EXPECT_EQ(Checked(rematte, 30011), 1);
  EXPECT_EQ(rematte.m_optionBar.FindItem(30011)->enabled.load(), 1);

  CMaskDesatTool& desat = page->m_desat;
  Pick(page, 3);
  ASSERT_EQ(page->m_view.m_pTool, &desat);
  EXPECT_EQ(Caption(desat, 30003), std::u16string(LookupString(u"maskto")));
  EXPECT_EQ(desat.m_optionBar.FindItem(30003)->style, 3);
  EXPECT_EQ(Caption(desat, 30005), u"100%");
  EXPECT_EQ(Checked(desat, 30002), 1);
  Bar(desat, page->m_view, 30005);
  ASSERT_EQ(desat.m_strengthMenu.ItemCount(), 5);
  // The commands run 30100, 30080, 30060, 30040, 30020, which is 30000 plus the percentage; 30060
  // below therefore sets a strength of 60.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(desat.m_strengthMenu.Item(i)->commandId, 30100 - 20 * i);
  desat.m_strengthMenu.Close(0);
  Send(&page->m_view, SM_MENU_COMMAND, 30060, 0, &desat.m_strengthMenu);
  EXPECT_EQ(desat.m_nStrength, 60);
  EXPECT_EQ(Caption(desat, 30005), u"60%");
  // The menu refills for its next opening.
  Bar(desat, page->m_view, 30005);
  // Still 5 and not 10, so a second opening does not append to the entries of the first.
  EXPECT_EQ(desat.m_strengthMenu.ItemCount(), 5);
  desat.m_strengthMenu.Close(0);

  Pick(page, 4);
  EXPECT_EQ(page->m_view.m_pTool, &page->m_feather);
  EXPECT_EQ(page->m_feather.m_optionBar.ItemCount(), 1u);
}

class MaskBrushBarsShot : public MaskBrushBarsTest, public ::testing::WithParamInterface<int> {};

TEST_P(MaskBrushBarsShot, EachBrushWithItsBar) {
  const int factor = GetParam();
  // Has to come before OpenInOut, which would otherwise open its own dialog without the requested
  // factor.
  OpenAtFactor(factor);
  ASSERT_DOUBLE_EQ(dlg->DpiFactor(), factor);
  dlg->OpenPresenter();
  CInOutMaskPage* page = OpenInOut(900, 600);
  ASSERT_NE(page, nullptr);
  // A blue disc cut out of a green ground.
  for (int32_t y = 0; y < 600; ++y)
    for (int32_t x = 0; x < 900; ++x) {
      const double r = std::hypot(x - 450.0, y - 300.0);
      // Coverage is 1 up to 174 pixels from the centre, 0 from 180 outwards and linear between, so
      // a distance of 177 gives 0.5.
      const double a = std::clamp((180 - r) / 6, 0.0, 1.0);
      uint16_t* p = page->m_set.m_working.Pixel(x, y);
      // Blends disc and ground by coverage, blue channel first: at 0.5 it is 30000 + 6000 = 36000.
      p[0] = (uint16_t)(60000 * a + 12000 * (1 - a));
      p[1] = (uint16_t)(30000 * a + 42000 * (1 - a));
      p[2] = (uint16_t)(9000 * a + 16000 * (1 - a));
      // Six bytes are the three 16-bit colour channels, so the original receives the same colours
      // while the matte goes only into the working picture's fourth channel.
      std::memcpy(page->m_set.m_original.Pixel(x, y), p, 6);
      p[3] = (uint16_t)(a * 65535);
    }
  // The pixels were written behind the page's back, so the redraw has to be requested by hand.
  page->m_set.m_bRedraw = 1;
  const std::string dpi = "-dpi" + std::to_string(factor);
  Pick(page, 1);
  ShootFrames("mask-brush-bar-paint" + dpi);

  CMaskReMatte& rematte = page->m_reMatte;
  Pick(page, 2);
  rematte.m_backColours = {0xFFFF2EE0A4102EE0ull, 0xFFFF3A98A4103A98ull};
  rematte.m_foreColours = {0xFFFF2328753EEA60ull};
  rematte.m_nMode = 0;
  // The colours and mode were set directly rather than by clicks, so the swatches and buttons are
  // brought into line before the shot.
  rematte.UpdateSwatches();
  rematte.UpdateButtons();
  ShootFrames("mask-brush-bar-rematte" + dpi);

  CMaskDesatTool& desat = page->m_desat;
  Pick(page, 3);
  desat.m_nHue = 8000;
  // Called after the hue is set, so the weights are built for 8000.
  desat.BuildHueWeights();
  desat.m_nPickState = 2;
  desat.m_nStrength = 80;
  desat.UpdateSwatches();
  ShootFrames("mask-brush-bar-desat" + dpi);

  Pick(page, 4);
  ShootFrames("mask-brush-bar-feather" + dpi);
}

// Each factor runs as a test of its own with a fresh fixture, and the factor in the file name
// keeps the two sets of pictures apart.
INSTANTIATE_TEST_SUITE_P(Dpi, MaskBrushBarsShot, ::testing::Values(1, 2));

}  // namespace
