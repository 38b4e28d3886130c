/*
 * Drives a search page the way a user would and checks its tree, toolbar, photo list and stored
 * files. A test first appends records to the photo index, then calls Create, after which the date,
 * tag, type, place and catalogue branches can be read. Selecting a tree node queues messages, and
 * once these are pumped the photo list holds the search result. The dialogs are replaced by
 * answers set in fields, and the program's data folder points into a scratch directory, so
 * catalogue and place files written by a test stay there.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SearchTestSupport.h"
#include "album/AlbumPhotoList.h"
#include "album/PhotoScanThread.h"
#include "album/SearchPage.h"
#include "app/AppData.h"
#include "platform/EnvScope.h"
#include "platform/File.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"
#include "ui/SkinTestSupport.h"
#include "ui/SpriteTestSupport.h"
#include "ui/skin/SkinRenderer.h"

namespace {

using searchtest::IndexScope;
using searchtest::Rec;

// Overrides the three points where the page would wait for the user. A test sets the answer
// fields, runs a command and then looks at what the page made of them.
class TestSearchPage : public CSSearchPage {
 public:
  TestSearchPage() : CSSearchPage(u"Search") {}
  int RunCatalogDialog(SearchCondition* condition, std::u16string* name) override {
    // The name is both input and output, so the incoming one is kept before it can be overwritten;
    // it shows what the page offered for editing.
    dialogs++;
    seenName = *name;
    // Cancel leaves condition and name exactly as they came in.
    if (!answerOk) return 0;
    *condition = dialogCondition;
    *name = dialogName;
    return 1;
  }
  int AskPlaceName(char16_t* buffer) override {
    // The buffer is taken to hold 33 units, 32 for the name and one for the end. string::copy
    // writes no terminator, so the zeros must be there first.
    std::fill(buffer, buffer + 33, u'\0');
    placeName.copy(buffer, 32);
    return 1;
  }
  int Ask(const char16_t*, int, int) override { return answer; }

  int dialogs = 0;
  int answerOk = 1;
  SearchCondition dialogCondition{};
  std::u16string dialogName = u"Mine", seenName;
  std::u16string placeName = u"Home";
  // Answers follow the usual message box values: 7 is No, 6 is Yes. No is the default, so a
  // removal has to be asked for explicitly.
  int answer = 7;
};

// A record with a date. With camera false the date is still stored, but the bit that marks camera
// facts stays clear.
Rec Dated(const std::u16string& path, int y, int m, int d, bool camera = true) {
  Rec r;
  r.path = path;
  r.year = y;
  r.month = m;
  r.day = d;
  r.camera = camera;
  return r;
}

// Texts of the direct children in tree order; deeper levels are not visited.
std::vector<std::u16string> Texts(const CTreeNode* n) {
  std::vector<std::u16string> out;
  for (const CTreeNode* c : n->m_children) out.emplace_back(c->Text());
  return out;
}

class SearchPageTest : public SkinFixture {
 protected:
  // The skin is loaded before any control is created, and the data folder is redirected before a
  // page can read or write its files.
  void SetUp() override {
    SkinFixture::SetUp();
    GetSkinRenderer().SetTheme(SkinTheme{m_skin.c_str(), m_basic.c_str(), nullptr});
    ASSERT_EQ(GetSkinRenderer().LoadSkinImages(), 1);
    env.emplace(d.utf8());
    std::copy(AppData.appDataFolder, AppData.appDataFolder + 1024, m_saved);
    const std::u16string app = d.path() + u"/";
    // Cleared first because copy adds no terminator; at most 1023 units are written, so the last
    // one stays zero.
    std::fill(AppData.appDataFolder, AppData.appDataFolder + 1024, u'\0');
    app.copy(AppData.appDataFolder, 1023);
    Make(owner, nullptr, &host, RECT{0, 0, 1200, 800});
    ASSERT_EQ(list.Create(&owner, nullptr, 7, RECT{300, 0, 1200, 800}, 1), 1);
    owner.AddChild(&list);
  }
  // The page goes before the list because it holds a pointer to it. A test that ended before
  // Create has no page, hence the check.
  void TearDown() override {
    if (page) {
      page->Destroy(1);
      delete page;
    }
    list.Destroy(1);
    std::copy(m_saved, m_saved + 1024, AppData.appDataFolder);
    env.reset();
    SkinFixture::TearDown();
  }
  // Call this after the index is filled: the tests read the branches straight afterwards without
  // asking for a rebuild. The page is kept in the member at once, so TearDown frees it even if the
  // assertion below fails.
  void Create() {
    page = new TestSearchPage;
    ASSERT_EQ(page->Create(&owner, nullptr, 0, RECT{0, 0, 300, 800}, 1), 1);
    owner.AddChild(page);
    page->SetBounds(0, 0, 300, 800);
    page->m_pPhotoList = &list;
  }
  // Handling one message may post another, so several rounds are run; the fixed count keeps a
  // message that reposts itself from hanging the test.
  void Pump() {
    for (int i = 0; i < 5; i++) host.PumpSpriteMessages();
  }
  // The search result is there only after the pump. For a node below a branch, callers first
  // expand its parents and rebuild the rows.
  void Select(CTreeNode* n) {
    page->m_tree.SelectNode(n, 1);
    Pump();
  }
  std::vector<std::u16string> Listed() {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < list.ItemCount(); i++) out.push_back(list.PhotoItem(i)->m_path);
    return out;
  }
  // The id must belong to a toolbar item, since the found item is used without a check.
  int Enabled(int32_t id) { return page->m_toolbar.FindItem(id)->enabled.load(); }

  std::u16string m_skin = platform::FromUtf8(QV_BIN_DIR "/skin/");
  std::u16string m_basic = platform::FromUtf8(QV_BIN_DIR "/basic/");
  ScratchDir d;
  // Optional, so that it can start inside SetUp, when the scratch path is known, and end in
  // TearDown before the base class cleans up.
  std::optional<EnvScope> env;
  char16_t m_saved[1024] = {};
  IndexScope index;
  TestHost host;
  Recorder owner;
  CSAlbumPhotoList list;
  TestSearchPage* page = nullptr;
};

TEST_F(SearchPageTest, DatesGiveYearsAndMonthsAndSearchOnlyPhotosWithCameraFacts) {
  index.Add(Dated(u"/p/a.jpg", 2019, 12, 5));
  index.Add(Dated(u"/p/b.jpg", 2019, 3, 1));
  index.Add(Dated(u"/p/c.jpg", 2020, 1, 10));
  index.Add(Dated(u"/p/nocamera.jpg", 2019, 3, 2, false));
  Create();
  EXPECT_EQ(Texts(&page->m_root), (std::vector<std::u16string>{u"timenode", u"gpsnode", u"tagnode", u"searchnode", u"noexif"}))
      << "no string table here: the keys show";
  CSearchNode* time = page->m_pTimeRoot;
  ASSERT_EQ(Texts(time), (std::vector<std::u16string>{u"2019", u"2020"}));
  // December was indexed before March, yet the months come in calendar order, and the two records
  // of 2019 share one year node.
  EXPECT_EQ(Texts(time->Child(0)), (std::vector<std::u16string>{u"Mar", u"Dec"}));
  EXPECT_EQ(Texts(time->Child(1)), (std::vector<std::u16string>{u"Jan"}));

  time->m_expanded = 1;
  time->Child(0)->m_expanded = 1;
  page->m_tree.RebuildRows();
  Select(time->Child(0));
  EXPECT_EQ(page->CurrentNode(), time->Child(0));
  // Results follow index order, not date order: a.jpg of December precedes b.jpg of March.
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/p/a.jpg", u"/p/b.jpg"})) << "the photo without camera facts is not found";
  Select(time->Child(0)->Child(1));
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/p/a.jpg"}));
  EXPECT_EQ(time->Child(0)->Child(1)->m_nResultCount, 1);

  // Collapsing the year of the selected month selects and searches the year.
  CSearchNode* year = time->Child(0);
  // The flag is changed by hand and then reported, standing in for a click on the row. December is
  // selected at this moment, so its row disappears.
  year->m_expanded = 0;
  page->OnRowToggled(year);
  Pump();
  EXPECT_EQ(page->SelectedNode(), year);
  EXPECT_EQ(Listed().size(), 2u);

  // The end of a scan rebuilds: nothing selected, no current node, Refresh off.
  page->OnNotify(SpriteMessage{nullptr, page, SM_SCAN_STATE, 0, 2, 0});
  Pump();
  EXPECT_EQ(page->SelectedNode(), nullptr);
  EXPECT_EQ(page->CurrentNode(), nullptr);
  EXPECT_EQ(Enabled(kSearchToolRefresh), 0);
  EXPECT_FALSE(page->m_busy.m_visible.load());
  EXPECT_EQ(Listed().size(), 2u) << "the list keeps the last results";
}

TEST_F(SearchPageTest, TagsAndTypesInOrderOfFirstAppearance) {
  Rec a;
  a.path = u"/p/a.png";
  a.type = 4;
  a.keywords = u"Sea sand";
  Rec b;
  b.path = u"/p/b.jpg";
  // Another case and a double blank: "sea" must join the "Sea" of the first record, and the gap
  // must not produce an empty tag.
  b.keywords = u"sea  SUN";
  Rec c;
  c.path = u"/p/c.tif";
  c.type = 5;
  Rec e;
  e.path = u"/p/e.jpg";
  e.camera = true;
  // Repeats do not use up the 16 words a record counts.
  for (int i = 0; i < 20; i++) e.keywords += u"dup ";
  // The text now has 22 words but three different ones. "late" must still be found behind the 20
  // repeats, and the 40 letters are cut to 33 in the tree.
  e.keywords += u"late " + std::u16string(40, u'w');
  for (const Rec& r : {a, b, c, e}) index.Add(r);
  Create();
  EXPECT_EQ(Texts(page->m_pTagRoot),
            (std::vector<std::u16string>{u"Sea", u"sand", u"SUN", u"dup", u"late", std::u16string(33, u'w')}));
  EXPECT_TRUE(page->m_pTagRoot->Child(0)->m_bTagTarget);
  // Types 4 and 5 share one node. It comes first because a.png is the first record, ahead of the
  // first JPEG.
  EXPECT_EQ(Texts(page->m_pTypeRoot), (std::vector<std::u16string>{u"OtherType", u"JPGFile"}));

  page->m_pTagRoot->m_expanded = 1;
  page->m_pTypeRoot->m_expanded = 1;
  page->m_tree.RebuildRows();
  Select(page->m_pTagRoot->Child(0));
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/p/a.png", u"/p/b.jpg"}));
  EXPECT_EQ(Enabled(kSearchToolRefresh), 1);
  EXPECT_EQ(Enabled(kSearchToolCreate), 0);
  Select(page->m_pTypeRoot->Child(1));
  // e.jpg is a JPEG too but has camera facts, so this node leaves it out.
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/p/b.jpg"})) << "JPEG files without camera facts";
  Select(page->m_pTypeRoot->Child(0));
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/p/a.png", u"/p/c.tif"}));

  // Files dragged over the tree highlight tag rows only, once per row.
  auto pointAt = [&](const CTreeNode* n) {
    for (int32_t r = 0; r < page->m_tree.RowCount(); r++)
      if (page->m_tree.Row(r).node == n) {
        const int32_t h = page->m_tree.m_rowHeight.load();
        // The middle of the row in view coordinates. With rows 20 high and no scrolling, row 3
        // gives 3 * 20 - 0 + 10 = 70. A node without a row gives -1, which the assertion below
        // catches.
        return POINT{60, r * h - page->m_tree.m_scrollOffset.load() + h / 2};
      }
    return POINT{-1, -1};
  };
  const POINT onTag = pointAt(page->m_pTagRoot->Child(1)), onType = pointAt(page->m_pTypeRoot->Child(0));
  ASSERT_GE(onTag.y, 0);
  EXPECT_EQ(page->m_tree.CanDropFiles(onTag), 1);
  // The result reports a newly highlighted row, not whether a drop is possible: the highlight
  // checked next is still on the tag.
  EXPECT_EQ(page->m_tree.CanDropFiles(onTag), 0) << "the same row again";
  EXPECT_EQ(page->m_tree.m_hoveredRow.load(), page->m_tree.RowFromPoint(onTag));
  EXPECT_EQ(page->m_tree.CanDropFiles(onType), 0);
  EXPECT_EQ(page->m_tree.m_hoveredRow.load(), -1);
}

TEST_F(SearchPageTest, ASearchStopsAt512) {
  for (int i = 0; i < 700; i++) {
    Rec r = Dated(u"/p/" + platform::FromUtf8(std::to_string(1000 + i)) + u".jpg", 2021, 6, 1);
    index.Add(r);
  }
  Create();
  page->m_pTimeRoot->m_expanded = 1;
  page->m_tree.RebuildRows();
  Select(page->m_pTimeRoot->Child(0));
  ASSERT_EQ(list.ItemCount(), 512);
  EXPECT_EQ(page->CurrentNode()->m_nResultCount, 512);
  // Names start at 1000, so the 512th record has i = 511 and is called 1511.jpg.
  EXPECT_EQ(Listed().back(), u"/p/1511.jpg") << "the first 512 in index order";
}

TEST_F(SearchPageTest, CataloguesAreCreatedEditedRemovedAndKeptInTheFile) {
  index.Add(Dated(u"/p/IMG_1.jpg", 2019, 12, 5));
  index.Add(Dated(u"/p/DSC_2.jpg", 2019, 12, 6));
  Create();
  CSearchNode* root = page->m_pCatalogRoot;
  Select(root);
  EXPECT_EQ(Enabled(kSearchToolCreate), 1);
  EXPECT_EQ(Enabled(kSearchToolSetup), 0);
  page->dialogCondition.slots[kSlotFileName].kind = kConditionWords;
  // Lower case on purpose: the word has to find IMG_1.jpg whatever the case.
  SetSlotWords(page->dialogCondition.slots[kSlotFileName], u"img");
  page->CreateCatalog();
  ASSERT_EQ(root->m_children.size(), 1u);
  CSearchNode* mine = root->Child(0);
  EXPECT_EQ(std::u16string(mine->Text()), u"Mine");
  EXPECT_TRUE(mine->IsUserCatalog());
  EXPECT_EQ(list.ItemCount(), 0) << "a new catalogue is neither selected nor searched";
  const std::u16string file = d / u"UserSearchTree.db";
  std::vector<uint8_t> bytes;
  ASSERT_EQ(platform::ReadWholeFile(file, bytes, 1 << 20), 1);
  // One stored catalogue takes 4084 bytes; after the removal below the file has none.
  EXPECT_EQ(bytes.size(), 4084u);

  Select(mine);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/p/IMG_1.jpg"}));
  EXPECT_EQ(Enabled(kSearchToolSetup), 1);
  EXPECT_EQ(Enabled(kSearchToolRemove), 1);
  // Edited: the search runs again with the new condition.
  SetSlotWords(page->dialogCondition.slots[kSlotFileName], u"dsc");
  page->dialogName = u"Other";
  page->SetupCatalog();
  // The dialog was opened with the catalogue's current name.
  EXPECT_EQ(page->seenName, u"Mine");
  // No Select or Pump in between, so SetupCatalog itself has renewed the list.
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/p/DSC_2.jpg"}));
  EXPECT_EQ(std::u16string(mine->Text()), u"Other");
  // Cancelled: nothing changes.
  page->answerOk = 0;
  page->SetupCatalog();
  EXPECT_EQ(std::u16string(mine->Text()), u"Other");

  // Remove answered No leaves tree and file alone; Yes removes and writes.
  page->answer = 7;
  page->DeleteCatalog();
  EXPECT_EQ(root->m_children.size(), 1u);
  page->answer = 6;
  // From here on the node behind mine is gone from the tree, so the pointer must not be used
  // again.
  page->DeleteCatalog();
  Pump();
  EXPECT_TRUE(root->m_children.empty());
  EXPECT_EQ(page->CurrentNode(), nullptr);
  // The file still exists after the last catalogue is removed; it is written empty rather than
  // deleted.
  ASSERT_EQ(platform::ReadWholeFile(file, bytes, 1 << 20), 1);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(SearchPageTest, ACatalogueFileIsReadAtCreationAndPlacesAreNamed) {
  {
    // The file is written before the page exists. The block ends the temporary tree, so what the
    // page shows later can come only from the file.
    CSearchNode root;
    root.m_bCatalog = 1;
    auto* n = new CSearchNode(u"Stored");
    n->m_bCatalog = n->m_bHasCondition = 1;
    root.AppendChild(n);
    ASSERT_EQ(WriteSearchTree(&root, d / u"UserSearchTree.db"), 1);
  }
  Rec r;
  r.path = u"/p/paris.jpg";
  r.latitude = 48.8566;
  r.longitude = -2.3522;
  index.Add(r);
  Create();
  EXPECT_EQ(Texts(page->m_pCatalogRoot), (std::vector<std::u16string>{u"Stored"}));
  CSearchNode* area = page->m_pPlaceRoot->Child(0);
  ASSERT_NE(area, nullptr);
  page->m_pPlaceRoot->m_expanded = 1;
  page->m_tree.RebuildRows();
  Select(area);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/p/paris.jpg"}));
  EXPECT_EQ(Enabled(kSearchToolRenamePlace), 1);
  // The new name comes from AskPlaceName, which answers "Home".
  page->RenameGpsPlace(area);
  EXPECT_EQ(std::u16string(area->Text()), u"Home");
  // The next rebuild (a new scan) names the area again from gpsname.set.
  page->RebuildSearchTrees();
  // The node is fetched again because a rebuild can replace the one area points to.
  EXPECT_EQ(std::u16string(page->m_pPlaceRoot->Child(0)->Text()), u"Home");
  EXPECT_EQ(Texts(page->m_pCatalogRoot), (std::vector<std::u16string>{u"Stored"})) << "read only once";
  GpsPlaceNameList names;
  // The folder passed here is not where the rename stored its name, yet one record is found: the
  // name comes from the redirected data folder.
  ASSERT_EQ(ReadGpsPlaceNames(names, u"/nowhere/"), 1);
  EXPECT_EQ(names.records.size(), 1u);
}

}  // namespace
