/*
 * Checks the album page and the small functions it relies on. The first tests call those functions
 * directly with tables of inputs and expected results. The later ones use a fixture that lays out
 * a scratch folder tree, builds a page on a test host and drives it through commands, toolbar
 * items, folder changes and item activation, then reads the grid, the toolbar and the stored
 * settings back. Settings have to be written before Create() builds the page, and after a folder
 * change Pump() has to run before the grid is read. Registry values and AppData are shared state,
 * so the fixture puts the favourites back afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "album/AlbumPage.h"
#include "app/AppData.h"
#include "app/Registry.h"
#include "core/ByteStream.h"
#include "core/QWDoc.h"
#include "platform/EnvScope.h"
#include "platform/File.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"
#include "ui/SkinTestSupport.h"
#include "ui/SpriteTestSupport.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// The page works with UTF-16 paths, while mkdir, remove and the file streams here take narrow
// ones, so paths pass through this conversion first.
std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }

// One plain photo turns on view, edit and cutout; if that photo is a project, view alone drops
// out. From two photos on those three go off and kToolMulti comes on, while batch and print stay
// on from the first photo.
TEST(AlbumToolbar, ItemsFollowTheSelectedPhotos) {
  // Columns: photos selected, first is a project; then items 1, 2, 7, 3, 5, 4 and the menu.
  const struct {
    int32_t photos;
    int project;
    int expected[7];
  } cases[] = {{0, 0, {0, 0, 0, 0, 0, 0, 1}},
               {1, 0, {1, 1, 1, 1, 0, 1, 1}},
               {1, 1, {0, 1, 1, 1, 0, 1, 1}},
               {2, 0, {0, 0, 0, 1, 1, 1, 1}},  // two photos and a folder: batch, merge, print
               {5, 0, {0, 0, 0, 1, 1, 1, 1}}};
  const int32_t items[7] = {kToolView, kToolEdit, kToolCutout, kToolBatch, kToolMulti, kToolBatchPrint, kToolMenu};
  for (const auto& c : cases)
    for (int i = 0; i < 7; i++)
      EXPECT_EQ(ToolbarItemEnabled(items[i], c.photos, c.project), c.expected[i]) << c.photos << " item " << items[i];
}

// Stored values 2, 3 and 4 pass through unchanged. Anything else, including 0 and the largest
// 32-bit value, becomes 3, so a damaged setting still gives a usable view.
TEST(AlbumSettings, ViewModesOutsideTheThreeReadAsThumbnails) {
  const struct {
    uint32_t stored;
    int32_t mode;
  } cases[] = {{2, 2}, {3, 3}, {4, 4}, {0, 3}, {1, 3}, {5, 3}, {0xFFFFFFFFu, 3}};
  for (const auto& c : cases) EXPECT_EQ(ValidViewMode(c.stored), c.mode) << c.stored;
}

TEST(ExposureFraction, ReducesToOneOverN) {
  const struct {
    int32_t a, b, ra, rb;
  } cases[] = {{10, 1250, 1, 125}, {-10, 1250, -1, 125}, {10, -1250, 1, -125}, {1, 3, 1, 3},
               {4, 3, 4, 3},       {3, 10, 3, 10},      {0, 5, 0, 5},         {10, 0, 10, 0},
               {1000, 30005, 1, 30}, {100, 3002, 100, 3002}};
  for (const auto& c : cases) {
    // ReduceFraction works in place, so it gets copies and the table row keeps the input for the
    // failure message.
    int32_t a = c.a, b = c.b;
    ReduceFraction(&a, &b);
    EXPECT_EQ(a, c.ra) << c.a << "/" << c.b;
    EXPECT_EQ(b, c.rb) << c.a << "/" << c.b;
  }
}

// Both the ".." and the folder before it are dropped: "/d/A/B/.." loses "B/.." and gives "/d/A".
// Directly below the root the slash itself remains, and a bare ".." has no parent to name, so the
// result is empty.
TEST(UpItem, LeadsToTheParentOfTheListedFolder) {
  EXPECT_EQ(ParentOfUpItem(u"/d/A/B/.."), u"/d/A");
  EXPECT_EQ(ParentOfUpItem(u"/d/.."), u"/");
  EXPECT_EQ(ParentOfUpItem(u".."), u"");
}

TEST(ProjectFile, OpensUnderThePathStoredInside) {
  ScratchDir d;
  CQWDoc doc;
  CopyStringCut(doc.path, kDocPathUnits, u"/P/a.jpg");
  MemoryStream m;
  // A project file starts with a 32-bit word ahead of the serialized document, so it has to be
  // written first.
  ASSERT_EQ(m.WriteU32(0), 1);
  ASSERT_EQ(doc.Serialize(m, 0, 1), 1);
  // The file name differs from the path inside the document on purpose, so the check below can
  // tell which of the two was loaded.
  const std::u16string file = d / u"elsewhere.qwoc";
  {
    // The inner scope closes the stream, which flushes the data to disk before the file is read.
    std::ofstream out(U8(file), std::ios::binary);
    out.write((const char*)m.Bytes().data(), (std::streamsize)m.Bytes().size());
  }
  CQWDoc loaded;
  // Starts at 7 so that the 0 expected below proves the call wrote the value.
  uint32_t properties = 7;
  ASSERT_EQ(ReadProjectFile(file, &loaded, &properties), 1);
  EXPECT_EQ(std::u16string(loaded.path), u"/P/a.jpg");
  EXPECT_EQ(properties, 0u);
  // A cut file or a missing one opens nothing.
  {
    std::ofstream out(U8(d / u"cut.qwoc"), std::ios::binary);
    out.write((const char*)m.Bytes().data(), (std::streamsize)m.Bytes().size() / 2);
  }
  CQWDoc none;
  EXPECT_EQ(ReadProjectFile(d / u"cut.qwoc", &none, nullptr), 0);
  EXPECT_EQ(ReadProjectFile(d / u"missing.qwoc", &none, nullptr), 0);
}

// ---------------------------------------------------------------------------------------
// The page, headless

class TestAlbumPage : public CSAlbumPage {
 public:
  TestAlbumPage() : CSAlbumPage(u"Album") {}
};

class AlbumPageTest : public SkinFixture {
 protected:
  // Parent folders come before their children because mkdir creates a single level. The photo
  // files hold just "x": listing goes by name, and a test that needs pixels writes its own
  // pictures. notes.txt is there to be left out of the grid.
  void SetUp() override {
    SkinFixture::SetUp();
    g_animationsOn = 0;
    GetSkinRenderer().SetTheme(SkinTheme{m_skin.c_str(), m_basic.c_str(), nullptr});
    ASSERT_EQ(GetSkinRenderer().LoadSkinImages(), 1);
    for (const char16_t* n : {u"home", u"home/Pictures", u"home/Pictures/Trip", u"home/Pictures/Trip/Day 1"})
      ::mkdir(U8(d / n).c_str(), 0755);
    for (const char16_t* n : {u"b.jpg", u"a.png", u"notes.txt"})
      std::ofstream(U8(d / u"home/Pictures/Trip/" + n)) << "x";
    env.emplace(U8(d / u"home"));
    AppData.lastAlbumFolder[0] = 0;
    // AppData is global, so the favourites are kept aside here and put back in TearDown; otherwise
    // one test's list would reach the next.
    saved = AppData.favourites;
    AppData.favourites.clear();
    Make(owner, nullptr, &host, RECT{0, 0, 1200, 800});
  }
  void TearDown() override {
    // A test that never built a page leaves this null. The page goes first, while its owner, the
    // host and the skin set up by the base fixture still exist.
    if (page) {
      page->Destroy(1);
      delete page;
    }
    env.reset();
    AppData.favourites = saved;
    SkinFixture::TearDown();
  }
  // Builds the page at 1200 x 800 and fills its folder tree last. Tests that depend on stored
  // settings must write them before calling this.
  void Create() {
    page = new TestAlbumPage;
    ASSERT_EQ(page->Create(&owner, nullptr, 0, RECT{0, 0, 1200, 800}, 1), 1);
    owner.AddChild(page);
    page->SetBounds(0, 0, 1200, 800);
    ASSERT_EQ(page->InitFolderTree(), 1);
  }
  // A folder choice reaches the grid through posted messages. Several rounds leave room for
  // messages that are posted while earlier ones are handled.
  void Pump() {
    for (int i = 0; i < 5; i++) host.PumpSpriteMessages();
  }
  // The id must belong to an item on the toolbar, since the result of FindItem is used without a
  // check.
  int Enabled(int32_t id) { return page->m_toolbar.FindItem(id)->enabled.load(); }
  // Returns the paths in grid order, so a single comparison covers both which items are listed and
  // how they are sorted.
  std::vector<std::u16string> Paths() {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < page->m_grid.ItemCount(); i++) out.push_back(page->m_grid.PhotoItem(i)->m_path);
    return out;
  }
  std::u16string m_skin = platform::FromUtf8(QV_BIN_DIR "/skin/");
  std::u16string m_basic = platform::FromUtf8(QV_BIN_DIR "/basic/");
  ScratchDir d;
  std::optional<EnvScope> env;
  TestHost host;
  Recorder owner;
  TestAlbumPage* page = nullptr;
  std::vector<FavouriteFolder> saved;
};

TEST_F(AlbumPageTest, FirstStartShowsThumbnailsByNameAndTheToggleSavesTheMode) {
  Create();
  EXPECT_EQ(page->m_grid.ViewMode(), kListViewThumbnails);
  EXPECT_EQ(page->m_grid.SortMode(), kPhotoSortName);
  // Menu commands change the grid without storing; the tool-bar toggles store.
  page->OnCommand(CMD_ALBUM_VIEW_LIST);
  EXPECT_EQ(page->m_grid.ViewMode(), kListViewDetails);
  // 99 is the default handed to the read and no valid mode, so getting it back means nothing was
  // stored.
  EXPECT_EQ(ReadRegDword(u"Album", u"ViewMode", 99), 99u);
  page->OnToolbar(kToolViewMode);
  EXPECT_EQ(page->m_grid.ViewMode(), kListViewThumbnails);
  EXPECT_EQ(ReadRegDword(u"Album", u"ViewMode", 99), 3u);
  // The sort toggle cycles: two steps from name reach modified, stored as 2, and a third wraps
  // round to name.
  page->OnToolbar(kToolSort);
  page->OnToolbar(kToolSort);
  EXPECT_EQ(page->m_grid.SortMode(), kPhotoSortModified);
  EXPECT_EQ(ReadRegDword(u"Album", u"Sort", 99), 2u);
  page->OnToolbar(kToolSort);
  EXPECT_EQ(page->m_grid.SortMode(), kPhotoSortName);
}

TEST_F(AlbumPageTest, TheAlbumMenuTicksTheCurrentModesAndWaitsForTheMissingCommands) {
  Create();
  page->OnCommand(CMD_ALBUM_SORT_DATE);
  // The sort command has to run before the menu is shown, so that the ticks can reflect it. Of the
  // rows below, paste alone is disabled.
  page->ShowAlbumMenu();
  CSMenu& m = page->m_albumMenu;
  auto item = [&](int32_t id) { return m.Item(m.FindItem(nullptr, id)); };
  const struct {
    int32_t id;
    int enabled, checked;
  } cases[] = {{CMD_ALBUM_PHOTO_MENU, 1, 0},   {CMD_ALBUM_SYSTEM_MENU, 1, 0},   {CMD_ALBUM_PASTE, 0, 0},
               {CMD_ALBUM_OPEN_PROJECT, 1, 0}, {CMD_ALBUM_FOLDER_MODE, 1, 1},   {CMD_ALBUM_SEARCH_MODE, 1, 0},
               {CMD_ALBUM_SEARCH_SCOPE, 1, 0}, {CMD_ALBUM_VIEW_THUMB, 1, 1},    {CMD_ALBUM_VIEW_LIST, 1, 0},
               {CMD_ALBUM_SORT_DATE, 1, 1},    {CMD_ALBUM_SORT_NAME, 1, 0},     {CMD_EXIT, 1, 0}};
  for (const auto& c : cases) {
    MenuItem* i = item(c.id);
    ASSERT_NE(i, nullptr) << c.id;
    EXPECT_EQ(i->enabled, c.enabled) << c.id;
    EXPECT_EQ(i->checked, c.checked) << c.id;
  }
  EXPECT_EQ(std::u16string(item(CMD_EXIT)->shortcutText), u"X");
  EXPECT_EQ(item(CMD_ALBUM_SYSTEM_MENU)->submenu, &page->m_systemMenu);
  // The menu's sort command changed the grid without storing it.
  EXPECT_EQ(page->m_grid.SortMode(), kPhotoSortDateTaken);
  EXPECT_EQ(ReadRegDword(u"Album", u"Sort", 99), 99u);
}

// At width 1200 the sort toggle ends at 900, which leaves 300 for the rest of the page. At 460 the
// same split leaves 160 for the toolbar: enough for two items 70 wide, which move below the menu
// into the band from 35 to 70.
TEST_F(AlbumPageTest, ANarrowToolbarStacksItsFirstItems) {
  Create();
  auto rect = [&](int32_t id) { return page->m_toolbar.FindItem(id)->rect; };
  EXPECT_EQ(rect(kToolCutout).left, 140);
  EXPECT_EQ(rect(kToolSort).left, 900 - 35);
  EXPECT_EQ(rect(kToolViewMode).top, 35);
  page->SetBounds(0, 0, 300 + 160, 800);
  EXPECT_EQ(rect(kToolMenu).bottom, 35);
  EXPECT_EQ(rect(kToolView).top, 35);
  EXPECT_EQ(rect(kToolEdit).left, 70);
  EXPECT_EQ(rect(kToolEdit).bottom, 70);
}

TEST_F(AlbumPageTest, StoredSettingsAreReadBack) {
  // 9 lies outside the valid view modes and so reads as thumbnails, while sort value 1 is valid
  // and is kept.
  ASSERT_EQ(WriteRegDword(u"Album", u"ViewMode", 9), 1);
  ASSERT_EQ(WriteRegDword(u"Album", u"Sort", 1), 1);
  Create();
  EXPECT_EQ(page->m_grid.ViewMode(), kListViewThumbnails);
  EXPECT_EQ(page->m_grid.SortMode(), kPhotoSortDateTaken);
}

TEST_F(AlbumPageTest, ChoosingAFolderFillsTheGridAndARefreshKeepsItsItems) {
  Create();
  const std::u16string trip = d / u"home/Pictures/Trip";
  ASSERT_EQ(page->m_folderPage.GoToPath(trip), 1);
  Pump();
  EXPECT_EQ(Paths(), (std::vector<std::u16string>{trip + u"/..", trip + u"/Day 1", trip + u"/a.png", trip + u"/b.jpg"}));
  // Nothing selected: the hint shows and only the menu and the toggles work.
  EXPECT_EQ(page->m_hintTip.m_visible.load(), 1);
  EXPECT_EQ(Enabled(kToolView), 0);
  EXPECT_EQ(Enabled(kToolMenu), 1);
  // One photo: view and edit.
  page->m_grid.SelectItem(2, kSelectSingle);
  // The selection is changed on the grid directly, so the test asks for the toolbar update itself.
  page->UpdateToolbarState();
  EXPECT_EQ(page->m_hintTip.m_visible.load(), 0);
  EXPECT_EQ(Enabled(kToolView), 1);
  EXPECT_EQ(Enabled(kToolEdit), 1);
  // Two photos and a folder: neither view nor edit.
  page->m_grid.SelectItem(1, kSelectToggle);
  page->m_grid.SelectItem(3, kSelectToggle);
  page->UpdateToolbarState();
  EXPECT_EQ(Enabled(kToolView), 0);
  EXPECT_EQ(Enabled(kToolEdit), 0);
  EXPECT_EQ(Enabled(kToolCutout), 0);

  // An unchanged refresh keeps every item; a new file adds one, a removed one goes.
  std::vector<CListItem*> before;
  for (int32_t i = 0; i < page->m_grid.ItemCount(); i++) before.push_back(page->m_grid.Item(i));
  page->RefreshList();
  ASSERT_EQ(page->m_grid.ItemCount(), 4);
  // Comparing pointers rather than paths shows that the refresh kept the item objects instead of
  // building new ones.
  for (int32_t i = 0; i < 4; i++) EXPECT_EQ(page->m_grid.Item(i), before[(size_t)i]);
  std::ofstream(U8(trip + u"/c.jpg")) << "x";
  ::remove(U8(trip + u"/a.png").c_str());
  page->RefreshList();
  EXPECT_EQ(Paths(), (std::vector<std::u16string>{trip + u"/..", trip + u"/Day 1", trip + u"/b.jpg", trip + u"/c.jpg"}));
  // b.jpg was item 3 and moves up to 2 once a.png is gone, still as the same object.
  EXPECT_EQ(page->m_grid.Item(2), before[3]);

  // Activating ".." goes to the parent folder, a folder item into it.
  page->ActivateItem(0, page->m_grid.Item(0));
  Pump();
  EXPECT_EQ(page->m_folderPage.CurrentPath(), d / u"home/Pictures/");
  // No ".." is listed at this level, so item 0 is now the Trip folder and activating it leads back
  // down.
  EXPECT_EQ(Paths(), (std::vector<std::u16string>{trip}));
  page->ActivateItem(0, page->m_grid.Item(0));
  Pump();
  EXPECT_EQ(page->m_folderPage.CurrentPath(), trip + u"/");
  // A stale item pointer is ignored.
  page->ActivateItem(0, before[3]);
  EXPECT_EQ(page->m_folderPage.CurrentPath(), trip + u"/");
}

TEST_F(AlbumPageTest, ActivatingAPhotoOpensThePreviewOnIt) {
  const std::u16string trip = d / u"home/Pictures/Trip";
  // The fixture's photos hold no image data, so two real pictures take their place.
  for (const char16_t* n : {u"/a.png", u"/b.jpg"}) ::remove(U8(trip + n).c_str());
  for (int i = 0; i < 2; i++) {
    ImageBGRA8 pic;
    ASSERT_EQ(pic.Create(320, 200), 1);
    std::memset(pic.data, i ? 0x80 : 0x20, pic.byteSize);
    ASSERT_EQ(pic.SaveFile((trip + (i ? u"/q.png" : u"/p.png")).c_str(), 0), 1);
  }
  Create();
  page->m_preview.m_openFrameMs = 0;
  ASSERT_EQ(page->m_folderPage.GoToPath(trip), 1);
  Pump();
  ASSERT_EQ(Paths().back(), trip + u"/q.png");
  // The grid holds "..", "Day 1", p.png and q.png. The preview leaves out the first two, so grid
  // item 3 becomes photo 1 of 2.
  page->ActivateItem(3, page->m_grid.Item(3));
  EXPECT_EQ(page->m_preview.m_visible.load(), 1);
  EXPECT_EQ(page->m_preview.PhotoCount(), 2u);
  EXPECT_EQ(page->m_preview.m_current, 1);
  EXPECT_EQ(page->m_preview.m_pictureWidth, 320);
  // The preview covers the whole page, not just the grid's part of it.
  const RECT b = page->m_preview.Bounds();
  EXPECT_EQ(b.right - b.left, 1200);
  EXPECT_EQ(b.bottom - b.top, 800);
  page->m_preview.Close();
  EXPECT_EQ(page->m_preview.m_visible.load(), 0);
}

}  // namespace
