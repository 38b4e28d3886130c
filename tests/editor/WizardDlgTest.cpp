// The fix-it wizard: its tiles and remedy buttons, the topic switch, the after-opening setting,
// the remedy-to-command table and the edit view turning a click into the remedy's command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "app/Registry.h"
#include "editor/EditorCommands.h"
#include "editor/WizardDlg.h"
#include "platform/KeyCodes.h"
#include "platform/WindowHeadless.h"
#include "ui/controls/CheckBox.h"
#include "ui/skin/SkinRenderer.h"

namespace {

namespace fs = std::filesystem;

// Drives the wizard without its modal loop: Build runs the create and init steps by hand,
// ClickItem hands OnNotify the message of a panel click, and the tests then read item visibility,
// m_nChosen and m_result straight from the dialog. Whoever calls Build also calls Destroy when
// done.
class WizardTest : public EditorTest {
 protected:
  // Builds the wizard on the main window without running it.
  void Build(CWizardDlg& w) {
    RECT r{};
    ASSERT_EQ(w.Create(kWizardTemplate, &r), 1);
    ASSERT_EQ(w.OnInitDialog(), 1);
  }
  static bool Shown(CWizardDlg& w, int32_t id) {
    // An id without an item counts as hidden, so a false answer alone does not prove that the item
    // exists.
    PanelItem* item = w.m_panel.FindItem(id);
    return item && item->visible.load();
  }
  static void ClickItem(CWizardDlg& w, int32_t id) {
    w.OnNotify(SpriteMessage{&w.m_panel, &w, SM_PANEL_ITEM_CLICKED, 0, (uint64_t)id, 0});
  }
};

TEST_F(WizardTest, AllTilesAtFirstThenOneTopicOpensInItsPlace) {
  Open();
  CWizardDlg w;
  Build(w);
  // A topic's id ends in 0 and its remedies count up from it, so 50 owns 51 to 54. 70, 80 and 90
  // are absent because they have no remedies to open; they map to commands themselves.
  EXPECT_EQ(w.m_switchIds, (std::vector<int32_t>{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 50, 51,
                                                 52, 53, 54, 60, 61, 62, 63, 64}));
  for (int32_t id : {10, 20, 30, 40, 50, 60, 70, 80, 90}) EXPECT_TRUE(Shown(w, id)) << id;
  for (int32_t id : {11, 21, 32, 41, 54, 64}) EXPECT_FALSE(Shown(w, id)) << id;
  // The tiles lie on the 12 x 8 grid of the panel.
  const int32_t U = w.m_panel.Width() / 12, V = w.m_panel.Height() / 8;
  const RECT lens = w.m_panel.FindItem(50)->rect;
  // U and V are whole pixels: a panel 605 wide gives U = 50 and a left edge of 200, where 4 * 605
  // / 12 would give 201.
  EXPECT_EQ(lens.left, 4 * U);
  EXPECT_EQ(lens.top, 2 * V);
  EXPECT_EQ(lens.bottom, 6 * V);

  ClickItem(w, 20);
  EXPECT_FALSE(Shown(w, 20));
  for (int32_t id : {21, 22, 23}) EXPECT_TRUE(Shown(w, id)) << id;
  // Another topic closes the first one again.
  ClickItem(w, 10);
  EXPECT_FALSE(Shown(w, 10));
  // 20 is in this list because closing a topic also brings its tile back.
  for (int32_t id : {11, 12, 13, 20}) EXPECT_TRUE(Shown(w, id)) << id;
  for (int32_t id : {21, 22, 23}) EXPECT_FALSE(Shown(w, id)) << id;
  // Switching topics must leave the result at 0; only a remedy may end the dialog here.
  EXPECT_EQ(w.m_result.load(), 0);
  // A remedy ends the dialog with its id.
  ClickItem(w, 12);
  EXPECT_EQ(w.m_nChosen, 12);
  EXPECT_EQ(w.m_result.load(), 1);
  w.Destroy(0);
}

TEST_F(WizardTest, RemedyCommands) {
  const struct {
    int32_t id;
    int selection;
    int32_t command;
  } cases[] = {{11, 0, CMD_SPOT_METERING},  {12, 0, CMD_VISUAL_EXPOSURE}, {13, 0, CMD_ENHANCE_DYNAMIC},
               {21, 0, CMD_CLICK_WB},       {22, 0, CMD_VISUAL_COLOR},    {23, 0, CMD_AUTO_COLOR},
               {31, 0, CMD_SHARPEN},        {32, 0, 0},                   {33, 0, CMD_DEFOG},
               {41, 0, CMD_NOISE_REDUCTION}, {42, 0, CMD_DESCREEN},       {51, 0, CMD_ROTATE_FREE},
               {52, 0, CMD_BARREL},         {53, 0, CMD_FREE_CROP},       {54, 0, CMD_PURPLE_FRINGE},
               {61, 0, CMD_SKIN_CLEAN},     {62, 0, CMD_REPAIR_TOOL},     {63, 0, CMD_SHAPE},
               {64, 0, CMD_REDEYE_TOOL},    {70, 0, CMD_COLOR_ENHANCE},   {80, 0, CMD_REPAIR_TOOL},
               {80, 1, CMD_SMART_ERASE},    {90, 1, CMD_INSTANT_FILTERS}, {10, 0, 0},
               {-1, 0, 0}};
  // The second argument matters for 80, which gives the repair tool at 0 and smart erase at 1.
  // Topic 10, the unknown -1 and remedy 32 all give 0, so callers must expect an id without a
  // command.
  for (const auto& c : cases) EXPECT_EQ(WizardRemedyCommand(c.id, c.selection), c.command) << c.id;
}

TEST_F(WizardTest, UntickingTheBoxKeepsTheNextPhotoFromTheWizard) {
  Open();
  // Stored before Build so that the dialog starts from a known "on" state.
  ASSERT_TRUE(WriteRegDword(u"Editor", u"AutoWizard", 1));
  CWizardDlg w;
  Build(w);
  auto* box = dynamic_cast<CSCheckBox*>(w.GetControl(kWizardAfterOpenId));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->m_checkState.load(), 1);
  box->m_checkState = 0;
  // Storing m_checkState tells nobody; this message is what makes the dialog save the setting.
  w.OnNotify(SpriteMessage{box, &w, SM_CHECK_CHANGED, 0, (uint64_t)kWizardAfterOpenId, 0});
  // Written at once, before the dialog ends.
  EXPECT_EQ(ReadRegDword(u"Editor", u"AutoWizard", 9), 0u);
  w.OnCancel();
  w.Destroy(0);
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->m_wizardRuns.load(), 0);
}

TEST_F(WizardTest, AMissingPictureKeepsTheWizardClosed) {
  Open();
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string oldSkin = skin.SkinFolder(), oldBasic = skin.BasicFolder();
  for (const char* missing : {"noise.jpg", "wizard.png"}) {
    // Each pass needs its own folder, since copy_file fails on a target that already exists.
    const fs::path copy = env.Path8(std::string("skin-") + missing);
    fs::create_directories(copy);
    for (const auto& e : fs::directory_iterator(QV_BIN_DIR "/skin"))
      if (e.path().filename() != missing) fs::copy_file(e.path(), copy / e.path().filename());
    const std::u16string folder = platform::FromUtf8(copy.string() + "/");
    skin.SetTheme(SkinTheme{folder.c_str(), oldBasic.c_str(), nullptr});
    CWizardDlg w;
    RECT r{};
    ASSERT_EQ(w.Create(kWizardTemplate, &r), 1);
    // Create succeeds even without the picture; DoModal is the step that declines, with 0.
    EXPECT_EQ(w.DoModal(), 0) << missing;
    skin.SetTheme(SkinTheme{oldSkin.c_str(), oldBasic.c_str(), nullptr});
  }
}

TEST_F(WizardTest, AChosenRemedyRunsItsCommandOnThePage) {
  Open();
  ASSERT_TRUE(CreateEditTools());
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  // Where the portrait tile and its reshaping remedy show when the wizard runs.
  POINT topic{}, remedy{};
  {
    // A throwaway wizard, built only to measure where the items lie and gone before the real one
    // opens. Remedy 63 has its rectangle even while hidden.
    CWizardDlg probe;
    Build(probe);
    auto centre = [&](int32_t id) {
      const RECT r = probe.m_panel.FindItem(id)->rect;
      return probe.m_panel.ClientToWindowPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    };
    topic = centre(60);
    remedy = centre(63);
    probe.Destroy(0);
  }
  // Both clicks are queued first because ShowWizard returns only once the wizard has ended. Their
  // order matters: the first opens topic 60, which puts remedy 63 under the second.
  InjectClick(headless, topic);
  InjectClick(headless, remedy);
  page->m_view.ShowWizard();
  EXPECT_EQ(dlg->TopPopup(), nullptr);
  Pump();
  CTool* tool = page->m_view.CurrentTool();
  EXPECT_TRUE(tool && tool->m_id == kToolShapeChange) << "the mesh warp tool is chosen on the page";
  EXPECT_EQ(page->m_view.m_wizardRuns, 1);
}

}  // namespace
