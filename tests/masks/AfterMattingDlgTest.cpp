// The follow-up dialog of a cut-out on its own: the two- and three-row grids, the effects menu,
// Discard's question, the tiles' answers and a missing tile strip.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "AfterMattingTestSupport.h"
#include "editor/EditorCommands.h"
#include "editor/EditorTestSupport.h"
#include "ui/controls/CheckBox.h"
#include "ui/skin/SkinRenderer.h"

namespace {

namespace fs = std::filesystem;

// Runs the dialog on a document of the test's own, without the modal loop. Layers fills the
// document, Build attaches it and does the create and init steps, and Send passes the dialog the
// messages its panel and menu would send. The answers are then read from m_result, m_nAction and
// m_bMaskAsSelection.
class AfterMattingDlgTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    if (!fs::exists(QV_BIN_DIR "/skin/aftermat.png")) GTEST_SKIP() << "build the skin pictures first";
    Open();
  }
  // A document of |layers| layers of 40 x 30 whose top one is current.
  static void Layers(CQWDoc& doc, int layers) {
    for (int i = 0; i < layers; ++i) {
      ImageBGRA16 px = PatternPicture(40, 30);
      ASSERT_TRUE(doc.AddLayer(&px, u"L", -1));
      px.Free();
    }
  }
  static void Build(CAfterMattingDlg& d, CQWDoc* doc) {
    // The document must be in place before OnInitDialog, because its layers decide how many rows
    // the grid gets.
    d.m_pDocument = doc;
    RECT r{};
    ASSERT_EQ(d.Create(kAfterMattingTemplate, &r), 1);
    ASSERT_EQ(d.OnInitDialog(), 1);
  }
  static void Send(CAfterMattingDlg& d, CSprite* sender, int32_t id, uint64_t wParam) {
    d.OnNotify(SpriteMessage{sender, &d, id, 0, wParam, 0});
  }
};

TEST_F(AfterMattingDlgTest, TheBottomLayerGetsTwoRowsWithoutDeleteOrSeparate) {
  // The third row needs a layer below the current one. Two layers with the top one current
  // qualify; the same two with layer 0 current do not, nor does a document with one layer or none.
  struct Case {
    int layers;
    int current;  // -1: as AddLayer left it
    bool three;
  } cases[] = {{0, -1, false}, {1, -1, false}, {2, 0, false}, {2, -1, true}};
  // Each pass overwrites the values for its grid size, so the last two-row case is the one
  // compared with the three-row case.
  int32_t tallHeight = 0, shortHeight = 0, tallBox = 0, shortBox = 0;
  for (const Case& c : cases) {
    CQWDoc doc;
    Layers(doc, c.layers);
    if (c.current >= 0) doc.SetCurrentLayer(c.current);
    CAfterMattingDlg d;
    Build(d, &doc);
    // The row height is worked out from the frame as laid out, so the checks hold for any size of
    // tile picture.
    const int32_t D = d.GetControl(kAfterMattingFrameId)->Height() / (c.three ? 3 : 2);
    SCOPED_TRACE(c.layers);
    EXPECT_EQ(d.HasThirdRow(), c.three ? 1 : 0);
    const std::set<int32_t> expected = c.three ? std::set<int32_t>{101, 102, 103, 12, 10, 11}
                                               : std::set<int32_t>{101, 102, 103, 12};
    std::set<int32_t> ids;
    for (size_t i = 0; i < d.m_actionPanel.ItemCount(); ++i) ids.insert(d.m_actionPanel.Item(i)->id);
    EXPECT_EQ(ids, expected);
    // The panel covers the frame, and the grid's rows are D high.
    EXPECT_EQ(d.m_actionPanel.Height(), d.GetControl(kAfterMattingFrameId)->Height());
    EXPECT_EQ(d.m_actionPanel.FindItem(103)->rect.top, D);
    // The column width is rounded down before doubling: a panel 500 wide has columns of 166, so
    // tile 12 starts at 332, not 333.
    EXPECT_EQ(d.m_actionPanel.FindItem(12)->rect.left, 2 * (d.m_actionPanel.Width() / 3));
    // Discard and Save side by side along the bottom.
    const RECT discard = d.GetControl(2)->Bounds(), save = d.GetControl(kAfterMattingSaveId)->Bounds();
    // One pixel is left free at the left edge, below the buttons and between them: if Discard ends
    // at 150, Save starts at 151.
    EXPECT_EQ(discard.left, 1);
    EXPECT_EQ(discard.bottom, d.Height() - 1);
    EXPECT_EQ(save.left, discard.right + 1);
    EXPECT_EQ(RectWidth(save), RectWidth(discard));
    const int32_t box = d.GetControl(kAfterMattingMaskId)->Bounds().top;
    EXPECT_GT(box, d.GetControl(kAfterMattingFrameId)->Bounds().bottom);
    EXPECT_LT(d.GetControl(kAfterMattingMaskId)->Bounds().bottom, discard.top);
    (c.three ? tallHeight : shortHeight) = d.Height();
    (c.three ? tallBox : shortBox) = box;
    d.Destroy(0);
  }
  // The short grid is one row lower, and so is everything below it.
  const int32_t D = tallHeight - shortHeight;
  EXPECT_GT(D, 100);
  // The box must move by exactly the height the dialog gains: if the dialogs are 560 and 420 high,
  // the box sits 140 lower in the taller one.
  EXPECT_EQ(tallBox - shortBox, D);
}

TEST_F(AfterMattingDlgTest, TheEffectsMenuHoldsEachItemOnceAndAChoiceEndsTheDialog) {
  CQWDoc doc;
  Layers(doc, 1);
  CAfterMattingDlg d;
  Build(d, &doc);
  auto* box = dynamic_cast<CSCheckBox*>(d.GetControl(kAfterMattingMaskId));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->m_checkState.load(), 0);
  // The rows in display order, which is not the order of their ids; the 0 at index 4 is the
  // separator.
  const std::vector<int32_t> order = {102, 105, 111, 104, 0, 106, 108, 107, 109, 110};
  auto rows = [&] {
    std::vector<int32_t> ids;
    for (int i = 0; i < d.m_foreMenu.ItemCount(); ++i) ids.push_back(d.m_foreMenu.Item(i)->commandId);
    return ids;
  };
  Send(d, &d.m_actionPanel, SM_PANEL_ITEM_CLICKED, AFTERMAT_FORE_MENU);
  EXPECT_EQ(rows(), order);
  EXPECT_EQ(d.m_foreMenu.Item(4)->separator, 1);
  EXPECT_EQ(d.m_result.load(), 0) << "the menu tile only opens the menu";
  // A second click while the menu is still open must not append the rows again.
  Send(d, &d.m_actionPanel, SM_PANEL_ITEM_CLICKED, AFTERMAT_FORE_MENU);
  EXPECT_EQ(rows(), order);
  // Closed and opened again: built anew, still once each.
  d.m_foreMenu.Close(0);
  // Lets the closing finish before the menu is asked for again.
  Pump();
  Send(d, &d.m_actionPanel, SM_PANEL_ITEM_CLICKED, AFTERMAT_FORE_MENU);
  EXPECT_EQ(rows(), order);

  // Only the state is stored, with no message sent, so the 1 found in m_bMaskAsSelection below
  // shows that the dialog reads the box itself when it ends.
  box->m_checkState = 1;
  Send(d, &d.m_foreMenu, SM_MENU_COMMAND, 109);
  EXPECT_EQ(d.m_result.load(), 1);
  EXPECT_EQ(d.m_nAction, 109);
  EXPECT_EQ(d.m_bMaskAsSelection, 1);
  d.Destroy(0);

  const struct {
    int32_t action, command;
  } effects[] = {{102, CMD_LENS_BLUR},  {104, CMD_ADD_NOISE},     {105, CMD_INSTANT_FILTERS},
                 {106, CMD_FILM},       {107, CMD_CURVE},         {108, CMD_COLOR_ADJUST},
                 {109, CMD_HSB_CURVE},  {110, CMD_COLOR_MIX},     {111, CMD_TONE},
                 {101, 0},              {103, 0},                 {12, 0}};
  // Tiles that are not effects, such as 101, 103 and 12, map to 0. 102 is both a tile on the panel
  // and a row of the menu.
  for (const auto& e : effects) EXPECT_EQ(AfterMattingEffectCommand(e.action), e.command) << e.action;
}

TEST_F(AfterMattingDlgTest, DiscardAsksAndReadsTheOptionBackEitherWay) {
  CQWDoc doc;
  Layers(doc, 2);
  CAfterMattingDlg d;
  Build(d, &doc);
  auto* box = dynamic_cast<CSCheckBox*>(d.GetControl(kAfterMattingMaskId));
  box->m_checkState = 1;
  // The answer is set before the command because the question is asked and answered inside
  // OnCommand; 7 is No and 6 is Yes.
  EditorAnswers::next = 7;
  d.OnCommand(2);
  EXPECT_EQ(d.m_result.load(), 0) << "No keeps the dialog open";
  // The option is copied from the box even when the answer is No and the dialog stays open.
  EXPECT_EQ(d.m_bMaskAsSelection, 1);
  // An ASSERT, since the next line reads the first entry.
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], LookupString(u"cancelmatwar"));
  // Enter does what Discard does.
  EditorAnswers::next = 6;
  d.OnOK();
  EXPECT_EQ(d.m_result.load(), kAfterMattingDiscarded);
  EXPECT_EQ(EditorAnswers::asked.size(), 2u);
  d.Destroy(0);

  // A tile answers at once, with the option as it stands.
  CAfterMattingDlg t;
  Build(t, &doc);
  // The document has two layers with the top one current, so this grid has the third row that
  // holds Separate.
  Send(t, &t.m_actionPanel, SM_PANEL_ITEM_CLICKED, AFTERMAT_SEPARATE);
  EXPECT_EQ(t.m_result.load(), 1);
  EXPECT_EQ(t.m_nAction, AFTERMAT_SEPARATE);
  // A new dialog starts with the box unticked; the tick in the first one does not carry over.
  EXPECT_EQ(t.m_bMaskAsSelection, 0);
  // Still the two questions from Discard and Enter: a tile asks nothing.
  EXPECT_EQ(EditorAnswers::asked.size(), 2u);
  t.Destroy(0);
}

TEST_F(AfterMattingDlgTest, AMissingTileStripKeepsTheDialogClosed) {
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string oldSkin = skin.SkinFolder(), oldBasic = skin.BasicFolder();
  const fs::path copy = env.Path8("skin-without-tiles");
  fs::create_directories(copy);
  for (const auto& e : fs::directory_iterator(QV_BIN_DIR "/skin"))
    if (e.path().filename() != "aftermat.png") fs::copy(e.path(), copy / e.path().filename());
  const std::u16string folder = platform::FromUtf8(copy.string() + "/");
  skin.SetTheme(SkinTheme{folder.c_str(), oldBasic.c_str(), nullptr});
  CQWDoc doc;
  Layers(doc, 1);
  CAfterMattingDlg d;
  d.m_pDocument = &doc;
  RECT r{};
  // Creation does not depend on the tile strip. DoModal finds it missing and returns 0 instead of
  // showing the dialog.
  ASSERT_EQ(d.Create(kAfterMattingTemplate, &r), 1);
  EXPECT_EQ(d.DoModal(), 0);
  // Puts the theme back so that whatever uses the renderer next finds the full skin.
  skin.SetTheme(SkinTheme{oldSkin.c_str(), oldBasic.c_str(), nullptr});
}

}  // namespace
