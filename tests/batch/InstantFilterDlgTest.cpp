// The instant-filter dialog: listing of both roots, folders and "..", thumbnails, the live
// preview and the history step OK records (or does not).
#include "batch/InstantFilterDlg.h"

#include <filesystem>

#include "algorithms/tone/BrightnessContrast.h"
#include "batch/BatchTestSupport.h"
#include "batch/MakeBatchDlg.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

using namespace filtertest;

using TestInstantFilter = OnTestDocument<CInstantFilterDlg>;

// One brightness step (-100..100).
std::vector<uint8_t> BrightnessScheme(int32_t b) {
  // Builds a scheme of one step: a 10-byte header, then the parameters. Byte 0 holds the length of
  // what follows the first four bytes, which is 6 more header bytes plus the parameters; byte 4
  // holds the algorithm and byte 6 the parameter size. Only the low byte of each number is
  // written, so the parameters may take at most 249 bytes.
  BrightnessContrastParams p;
  p.brightness = b;
  std::vector<uint8_t> r(10 + sizeof p, 0);
  r[0] = 6 + sizeof p;
  r[4] = ALG_BRIGHTNESS_CONTRAST;
  r[6] = sizeof p;
  std::memcpy(r.data() + 10, &p, sizeof p);
  return r;
}
// Same header with no parameters: length 6, parameter size 0. The length is consistent, so it is
// the id that makes the step fail.
const std::vector<uint8_t> kBrokenScheme{6, 0, 0, 0, 33, 0, 0, 0, 0, 0};  // id 33 cannot run

class InstantFilterTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    program = root / "program";
    fs::create_directories(program / "Schemes");
    // From here on the program folder is the scratch one, so the schemes found there are only
    // those a test puts in.
    programScope = std::make_unique<platform::ProgramFolderScope>(platform::FromUtf8(program.string() + "/"));
    user = fs::path(platform::ToUtf8(UserSchemeFolder()));
    fs::create_directories(user);
  }
  void TearDown() override {
    // Ends the redirection before the base fixture tears down; left to the destructor, it would
    // outlast that.
    programScope.reset();
    FilterFixture::TearDown();
  }
  void Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    batchtest::WriteBytes(platform::FromUtf8(path.string()), bytes);
  }
  // Folders get a trailing slash, so one comparison checks order, names and kind; the parent entry
  // reads "../".
  static std::vector<std::u16string> Names(CInstantFilterDlg& dlg) {
    std::vector<std::u16string> n;
    for (const auto& e : dlg.m_entries) n.push_back(std::u16string(e->m_szName) + (e->m_bIsFolder ? u"/" : u""));
    return n;
  }
  // Matches the exact letter case and returns the first hit. The tests also use the result as a
  // grid index, which relies on m_entries and the grid keeping the same order.
  static int32_t IndexOf(CInstantFilterDlg& dlg, const std::u16string& name) {
    for (size_t i = 0; i < dlg.m_entries.size(); ++i)
      if (dlg.m_entries[i]->m_szName == name) return (int32_t)i;
    return -1;
  }
  void Activate(CInstantFilterDlg& dlg, const std::u16string& name) {
    const int32_t i = IndexOf(dlg, name);
    ASSERT_GE(i, 0) << platform::ToUtf8(name);
    // Hands the dialog the grid's activation message directly, with the item index as its
    // argument, so no mouse input is needed.
    dlg.OnNotify(SpriteMessage{&dlg.m_grid, &dlg, SM_ITEM_ACTIVATED, 0, (uint64_t)i, 0});
  }
  // Selects the item, reports the click and then settles, so that callers can check the preview's
  // effect right away. A missing name ends only this helper, not the test.
  void Choose(CInstantFilterDlg& dlg, const std::u16string& name) {
    const int32_t i = IndexOf(dlg, name);
    ASSERT_GE(i, 0);
    dlg.m_grid.SelectItem(i, kSelectSingle);
    dlg.OnNotify(SpriteMessage{&dlg.m_grid, &dlg, SM_ITEM_CLICKED, 0, (uint64_t)i, 0});
    Settle();
  }
  fs::path program, user;
  std::unique_ptr<platform::ProgramFolderScope> programScope;
};

TEST_F(InstantFilterTest, ListsBothRootsFoldersAndParent) {
  Put(user / "Warm.qwscm", BrightnessScheme(30));
  Put(user / "LOUD.QWSCM", BrightnessScheme(90));
  Put(user / "notes.txt", {1, 2, 3});
  Put(user / ".cache" / "x.qwscm", BrightnessScheme(10));
  Put(user / "Portraits" / "Soft.qwscm", BrightnessScheme(50));
  // Both roots hold a "Warm"; were this copy listed, the path check below would fail, and its
  // picture would not be a 200 x 133 result.
  Put(program / "Schemes" / "Warm.qwscm", kBrokenScheme);  // the per-user one wins
  Put(program / "Schemes" / "broken.qwscm", kBrokenScheme);
  Put(program / "Schemes" / "Portraits" / "Shipped.qwscm", BrightnessScheme(70));
  Put(program / "Schemes" / "Landscape" / "Dusk.qwscm", BrightnessScheme(80));
  CQWDoc doc;
  MakeDocument(doc, 60, 40);
  TestInstantFilter dlg;
  Open(dlg, &doc, nullptr, kInstantFilterTemplate);
  // Folders come first, then schemes sorted without regard to letter case. "Portraits" exists in
  // both roots but is listed once; the text file and the dot folder are left out.
  EXPECT_EQ(Names(dlg), (std::vector<std::u16string>{u"Landscape/", u"Portraits/", u"broken", u"LOUD", u"Warm"}));
  EXPECT_EQ(dlg.m_grid.ItemCount(), 5);
  const int32_t warm = IndexOf(dlg, u"Warm");
  EXPECT_EQ(platform::FromUtf8((user / "Warm.qwscm").string()), dlg.m_entries[(size_t)warm]->m_szPath);
  EXPECT_EQ(dlg.m_previewSource.width, 200);
  // The 60 x 40 document is scaled to 200 wide: 200 * 40 / 60 = 133.3, cut to 133.
  EXPECT_EQ(dlg.m_previewSource.height, 133);
  // A scheme that runs shows its result, one that fails the placeholder.
  const ImageBGRA8& good = dlg.m_grid.Item(warm)->m_picture;
  const ImageBGRA8& bad = dlg.m_grid.Item(IndexOf(dlg, u"broken"))->m_picture;
  ASSERT_EQ(good.width, 200);
  EXPECT_EQ(good.height, 133);
  ASSERT_EQ(bad.width, dlg.m_placeholder.width);
  // Equal bytes, not just equal size, show that the failed scheme got the placeholder rather than
  // a picture of its own.
  EXPECT_EQ(std::memcmp(bad.data, dlg.m_placeholder.data, bad.byteSize), 0);

  Activate(dlg, u"Portraits");
  // The opened folder merges its two halves, "Shipped" from the program root and "Soft" from the
  // user's.
  EXPECT_EQ(Names(dlg), (std::vector<std::u16string>{u"../", u"Shipped", u"Soft"}));
  Activate(dlg, u"..");
  // Back at the top there is no parent entry, and the same five entries return.
  EXPECT_EQ(IndexOf(dlg, u".."), -1);
  EXPECT_EQ(dlg.m_entries.size(), 5u);
  dlg.Destroy(1);
}

TEST_F(InstantFilterTest, OkRecordsTheSchemeStepOnlyAfterAPreview) {
  Put(user / "Warm.qwscm", BrightnessScheme(40));
  CQWDoc doc;
  MakeDocument(doc, 60, 40);
  ImageBGRA16 opening;
  // A copy from before the dialog opens, since the preview changes the layer itself.
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  // Gives the journal its first step, so a count of 1 means nothing was recorded and 2 means OK
  // added one.
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  {
    // The dialog lives in its own block, so the checks on the journal below run after it is gone
    // and cover what the step itself keeps.
    TestInstantFilter dlg;
    Open(dlg, &doc, &journal, kInstantFilterTemplate);
    dlg.OnOK();
    EXPECT_EQ(dlg.m_result.load(), 0) << "nothing chosen: the dialog stays";
    EXPECT_EQ(journal.steps.size(), 1u);
    Choose(dlg, u"Warm");
    EXPECT_FALSE(SamePixels(doc.layers[0]->pixels, opening)) << "the preview is live";
    dlg.OnOK();
    EXPECT_EQ(dlg.m_result.load(), 1);
    dlg.Destroy(1);
  }
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_SCHEME);
  EXPECT_EQ(step.automatable, 1);
  // The caption is the scheme's name without its extension.
  EXPECT_EQ(std::u16string(step.caption), u"Warm");
  const std::u16string path = platform::FromUtf8((user / "Warm.qwscm").string());
  // The parameters are the full path in two-byte units plus a two-byte terminator: a path of 10
  // units takes 22 bytes, with zeros at 20 and 21.
  ASSERT_EQ(step.paramSize, (int32_t)(path.size() * 2 + 2));
  EXPECT_EQ(std::memcmp(step.Params(), path.data(), path.size() * 2), 0);
  EXPECT_EQ(step.Params()[path.size() * 2], 0);
  EXPECT_EQ(step.Params()[path.size() * 2 + 1], 0);
  opening.Free();
}

TEST_F(InstantFilterTest, ReducedOpacityRecordsAStepThatIsNotReplayable) {
  Put(user / "Warm.qwscm", BrightnessScheme(40));
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  TestInstantFilter dlg;
  Open(dlg, &doc, &journal, kInstantFilterTemplate);
  // Set before choosing, so the preview already runs at 60.
  dlg.m_nOpacity = 60;
  Choose(dlg, u"Warm");
  dlg.OnOK();
  ASSERT_EQ(journal.steps.size(), 2u);
  EXPECT_EQ(std::u16string(journal.steps.back().caption), u"Warm");
  // The test above gets 1 here at the untouched opacity. Its parameters hold only the scheme's
  // path, so an opacity of 60 has no place in them and a replay could not repeat the result.
  EXPECT_EQ(journal.steps.back().automatable, 0);
  dlg.Destroy(1);
}

}  // namespace
