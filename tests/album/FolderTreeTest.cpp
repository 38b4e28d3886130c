/*
 * Checks the album's folder tree, first through its functions alone and then through a page run
 * without a window. The function tests work on real folders in a scratch directory or on mount
 * lists made in memory, so the machine's own drives play no part. The page tests share a fixture:
 * a test fills the page's source, calls InitFolderTree, moves with Go or OnButton, lets the host
 * deliver the waiting messages, and then reads the page, the recording target and AppData. State
 * read before the messages are pumped may still be the old one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "album/FolderPage.h"
#include "app/AppData.h"
#include "app/AppText.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"
#include "ui/SkinTestSupport.h"
#include "ui/SpriteTestSupport.h"
#include "ui/skin/SkinRenderer.h"

namespace {

std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }

// The content is one letter, so a test that counts such a file as a picture shows that the name
// alone decides.
void Touch(const std::u16string& path) { std::ofstream(U8(path)) << "x"; }
void Dir(const std::u16string& path) { ::mkdir(U8(path).c_str(), 0755); }

// Drops one final '/', as in "/media/card/" to "/media/card"; the size check keeps the root "/"
// from becoming empty.
platform::MountInfo Mount(const std::u16string& point, int32_t kind) {
  platform::MountInfo m;
  m.mountPoint = point;
  if (m.mountPoint.size() > 1 && m.mountPoint.back() == u'/') m.mountPoint.pop_back();
  m.kind = kind;
  return m;
}

// Keeps the order of the children, so a comparison with the result checks the sorting as well.
std::vector<std::u16string> ChildNames(const CFolderNode* n) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < n->m_children.size(); i++) out.push_back(n->Child(i)->Name());
  return out;
}

TEST(FolderTree, ListsOneLevelOfVisibleFoldersAndCountsPictures) {
  ScratchDir d;
  for (const char16_t* n : {u"beta", u"Alpha", u".hidden", u"gamma"}) Dir(d / n);
  for (const char16_t* n : {u"a.jpg", u"b.NEF", u"c.txt", u".d.png"}) Touch(d / n);
  Dir(d / u"beta/deeper");
  // A pipe named like a photo is neither counted nor opened.
  ASSERT_EQ(::mkfifo(U8(d / u"pipe.jpg").c_str(), 0644), 0);
  // Gives the icon indices used below a cell to name; the test compares which cell a node has, not
  // what it shows.
  ImageList icons;
  for (int i = 0; i < 8; i++) {
    ImageBGRA8 cell;
    ASSERT_EQ(cell.Create(16, 16), 1);
    ASSERT_EQ(icons.AppendCopy(&cell), 1);
  }
  // A node is prepared by hand before it is listed: the path ends in '/', and the check mark is
  // set first because the children take it over.
  CFolderNode root;
  root.m_kind = kFolderKindFolder;
  root.m_path = d.path() + u"/";
  root.m_icon = icons[kFolderIconFolder];
  root.m_checkMark = 7;
  ListFolderNode(&root, &icons);
  EXPECT_EQ(ChildNames(&root), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  EXPECT_EQ(root.m_imageCount, 3);  // a.jpg, b.NEF and .d.png: only folders hide by a dot
  EXPECT_EQ(root.m_icon, icons[kFolderIconPictures]);
  EXPECT_EQ(root.m_listed, 1);
  const CFolderNode* beta = root.Child(1);
  // A child stores only its own name with the final '/'; FullPath puts the parents' paths in front
  // of it.
  EXPECT_EQ(beta->m_path, u"beta/");
  EXPECT_EQ(beta->FullPath(), d.path() + u"/beta/");
  EXPECT_EQ(beta->m_checkMark, 7);
  EXPECT_TRUE(beta->m_children.empty());  // one level only
  char16_t cut[8];
  // The result points behind the last unit written: with room for 8 units the path is cut to 7.
  EXPECT_EQ(beta->GetFullPath(cut, 8) - cut, 7);
  // Listing again replaces the children; a folder that went away keeps none.
  ::rmdir(U8(d / u"gamma").c_str());
  // |beta| pointed into the old list and must not be read after this call.
  ListFolderNode(&root, &icons);
  EXPECT_EQ(root.m_children.size(), 2u);
  CFolderNode gone;
  gone.m_kind = kFolderKindFolder;
  gone.m_path = d.path() + u"/missing/";
  ListFolderNode(&gone, &icons);
  EXPECT_TRUE(gone.m_children.empty());
  // The mark is set for a missing folder too, so it tells that a listing was tried, not that the
  // folder could be read.
  EXPECT_EQ(gone.m_listed, 1);
  root.Clear();
}

TEST(FolderTree, RootsAndTheNodeOfAPath) {
  ScratchDir d;
  const std::u16string home = d.path() + u"/home/";
  for (const char16_t* n : {u"home", u"home/Desktop", u"home/Pictures", u"home/Pictures/2024", u"fav", u"fav/sub",
                            u"card", u"card/DCIM"})
    Dir(d / n);
  FolderRootSource src;
  // Desktop comes without the final '/' and Pictures with it; both roots must end in exactly one.
  src.specials = {{u"Desktop", home + u"Desktop"}, {u"Documents", home + u"NoDocuments"}, {u"Pictures", home + u"Pictures/"}};
  src.favourites = {{u"Fav", d.path() + u"/fav/"}};
  src.mounts = {Mount(u"/", 3), Mount(d.path() + u"/card", 2), Mount(d.path() + u"/fav", 3)};
  CFolderNode root;
  // Roots come in the order specials, favourites, mounts: 2 of the 3 specials exist, then 1
  // favourite and 3 mounts, which makes the 6 below. The folder "fav" is in there twice, as
  // favourite at 2 and as mount at 5.
  BuildFolderRoots(&root, nullptr, 0, src);
  // The Documents folder does not exist: no root for it.
  ASSERT_EQ(root.m_children.size(), 6u);
  EXPECT_EQ(root.Child(0)->m_path, home + u"Desktop/");
  EXPECT_EQ(root.Child(1)->m_path, home + u"Pictures/");
  EXPECT_EQ(root.Child(2)->Text(), std::u16string(u"Fav"));
  EXPECT_EQ(root.Child(3)->m_kind, 3);
  EXPECT_EQ(root.Child(3)->m_path, u"/");
  EXPECT_EQ(root.Child(4)->m_kind, 2);
  EXPECT_EQ(root.Child(1)->m_children.size(), 1u);  // roots are listed
  const struct {
    std::u16string path;
    int root;
  } cases[] = {
      {u"/", 3},                                   // the drive, although the Desktop lies on it
      {home + u"Desktop", 0},                      // without the final '/'
      {home + u"Pictures/2024/", 1},
      {d.path() + u"/fav/sub", 2},                 // the favourite before its drive
      {d.path() + u"/card/DCIM", 4},               // the innermost mount, not "/"
      {d.path() + u"/home/other", 3},
      {u"relative/path", -1},
  };
  // The root is found from the text of the path: "home/other" is never created, yet it belongs to
  // "/". An expected -1 stands for a null result.
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.path));
    CFolderNode* r = FindRootForPath(&root, c.path);
    EXPECT_EQ(r, c.root < 0 ? nullptr : root.Child((size_t)c.root));
  }
  // Looks below one root only. A folder that is not there gives null, as 2025 does, and not its
  // nearest parent.
  CFolderNode* n = FindNodeForPath(root.Child(1), home + u"Pictures/2024", nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->FullPath(), home + u"Pictures/2024/");
  EXPECT_EQ(FindNodeForPath(root.Child(1), home + u"Pictures/2025", nullptr), nullptr);
  // Only fixed drives for the search scope.
  BuildFolderRoots(&root, nullptr, 1, src);
  // The second build replaces the first. Of all the sources only the mounts of kind 3 remain, "/"
  // and "fav"; the card of kind 2, the specials and the favourite are left out.
  ASSERT_EQ(root.m_children.size(), 2u);
  EXPECT_EQ(root.Child(0)->m_path, u"/");
  root.Clear();
}

TEST(FolderTree, PathsMatchExactlyAndByWholeFolders) {
  // The node's path ends in '/', and that keeps "/a/bc" out of "/a/b/": after the b a '/' is
  // needed. "/a/b" still matches, as the folder itself without its '/'. An empty node matches
  // nothing, not even "/".
  const struct {
    const char16_t* node;
    const char16_t* path;
    int match;
  } cases[] = {{u"/a/b/", u"/a/b/", 1}, {u"/a/b/", u"/a/b", 1},  {u"/a/b/", u"/a/b/c", 1},
               {u"/a/b/", u"/a/bc", 0}, {u"/a/b/", u"/a/B/", 0}, {u"/a/b/", u"/a", 0},
               {u"/", u"/", 1},         {u"/", u"/x", 1},       {u"", u"/", 0}};
  for (const auto& c : cases) EXPECT_EQ(FolderNodeMatches(c.node, c.path), c.match) << U8(c.node) << " " << U8(c.path);
}

TEST(FolderTree, BothOnFixedDrivesNeedsAFixedMountForEach) {
  // The innermost mount decides for each path. "/srv/nfs/x/" also lies below the fixed "/", but
  // its own mount has kind 4, so the answer is 0. The two paths may lie on different fixed mounts,
  // as "/home/a.jpg" and "/tmp/" do; a relative or empty path lies on none.
  const std::vector<platform::MountInfo> m = {Mount(u"/", 3), Mount(u"/home", 3), Mount(u"/media/card", 2),
                                              Mount(u"/srv/nfs", 4)};
  const struct {
    const char16_t* a;
    const char16_t* b;
    int both;
  } cases[] = {{u"/home/a.jpg", u"/tmp/", 1},        {u"/home/a.jpg", u"/home/x/", 1},
               {u"/media/card/a.jpg", u"/home/", 0}, {u"/home/a.jpg", u"/srv/nfs/x/", 0},
               {u"relative.jpg", u"/home/", 0},      {u"", u"/home/", 0}};
  for (const auto& c : cases) EXPECT_EQ(BothOnFixedDrives(c.a, c.b, m), c.both) << U8(c.a) << " " << U8(c.b);
}

TEST(FolderHistory, NeighboursOnlyMoveTheIndex) {
  std::vector<std::u16string> h;
  // With an empty history the index is -1, so the first path lands at 0.
  int32_t i = -1;
  for (const char16_t* p : {u"/a/", u"/b/", u"/c/"}) UpdateFolderHistory(h, i, p);
  EXPECT_EQ(h, (std::vector<std::u16string>{u"/a/", u"/b/", u"/c/"}));
  EXPECT_EQ(i, 2);
  UpdateFolderHistory(h, i, u"/b/");  // back
  EXPECT_EQ(i, 1);
  UpdateFolderHistory(h, i, u"/c/");  // forward
  EXPECT_EQ(i, 2);
  UpdateFolderHistory(h, i, u"/b/");
  UpdateFolderHistory(h, i, u"/a/");
  EXPECT_EQ(i, 0);
  // "/c/" at 2 is no neighbour of index 0; it is found because it is the last entry, and nothing
  // is appended.
  UpdateFolderHistory(h, i, u"/c/");  // the last entry: jumps there
  EXPECT_EQ(i, 2);
  EXPECT_EQ(h.size(), 3u);
  // Goes back to 1 so that "/c/" is a forward entry when "/d/" arrives: "/c/" is cut off and "/d/"
  // takes its place at 2.
  UpdateFolderHistory(h, i, u"/b/");
  UpdateFolderHistory(h, i, u"/d/");  // elsewhere after going back: the forward entries go
  EXPECT_EQ(h, (std::vector<std::u16string>{u"/a/", u"/b/", u"/d/"}));
  EXPECT_EQ(i, 2);
  UpdateFolderHistory(h, i, u"/D/");  // exact comparison
  EXPECT_EQ(h.size(), 4u);
}

TEST(FolderBadge, CountsBelowAHundredElsePlus) {
  // The text has at most two characters: 99 is the last number written out and 100 already gives
  // "+". A count of 0 shows nothing, and neither does a node of kind 3, whatever its count.
  const struct {
    int32_t kind, count;
    const char16_t* text;
  } cases[] = {{1, 0, u""}, {1, 1, u"1"}, {1, 42, u"42"}, {1, 99, u"99"}, {1, 100, u"+"}, {1, 5000, u"+"}, {3, 7, u""}};
  for (const auto& c : cases) {
    CFolderNode n;
    n.m_kind = c.kind;
    n.m_imageCount = c.count;
    EXPECT_EQ(FolderBadgeText(&n), c.text) << c.count;
  }
}

TEST(FolderDrop, TakesOnlyPicturesAndSkipsNamesThatExist) {
  ScratchDir d;
  Dir(d / u"src");
  Dir(d / u"dst");
  Dir(d / u"src/folder.jpg");  // a folder, even named like a photo
  for (const char16_t* n : {u"src/a.jpg", u"src/b.png", u"src/notes.txt", u"src/taken.jpg", u"dst/taken.jpg"})
    Touch(d / n);
  // Of these five only a.jpg and b.png arrive, hence the 2. taken.jpg is reported because the name
  // exists in dst; notes.txt and folder.jpg are passed over without being reported.
  const std::vector<std::u16string> files = {d / u"src/a.jpg", d / u"src/notes.txt", d / u"src/folder.jpg",
                                             d / u"src/b.png", d / u"src/taken.jpg"};
  std::vector<std::u16string> skipped;
  EXPECT_EQ(CSFolderTree::DropPictures(files, d / u"dst", &skipped), 2);
  // Holds bare names, not paths.
  EXPECT_EQ(skipped, std::vector<std::u16string>{u"taken.jpg"});
  struct stat st;
  EXPECT_EQ(::stat(U8(d / u"dst/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(::stat(U8(d / u"dst/b.png").c_str(), &st), 0);
  EXPECT_NE(::stat(U8(d / u"dst/notes.txt").c_str(), &st), 0);
  EXPECT_NE(::stat(U8(d / u"dst/folder.jpg").c_str(), &st), 0);
  // Only other files: nothing happens.
  skipped.clear();
  EXPECT_EQ(CSFolderTree::DropPictures({d / u"src/notes.txt"}, d / u"dst", &skipped), 0);
  EXPECT_TRUE(skipped.empty());
}

TEST(FolderPhotoListing, ParentItemOnlyBelowARootAndHiddenNamesLeftOut) {
  ScratchDir d;
  Dir(d / u"sub");
  Dir(d / u".cache");
  for (const char16_t* n : {u"x.jpg", u"y.CR2", u"z.doc", u".h.jpg"}) Touch(d / n);
  std::vector<FolderPhotoEntry> e;
  const std::u16string folder = d.path() + u"/";
  ASSERT_EQ(ListFolderForPhotos(folder, 1, e), 1);
  // The four are "..", sub, x.jpg and y.CR2. The hidden .h.jpg is left out here, although the
  // picture count of a tree node includes such files.
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].path, folder + u"..");
  EXPECT_EQ(e[0].type, -2);
  EXPECT_EQ(e[1].path, folder + u"sub");
  EXPECT_EQ(e[1].type, -2);
  EXPECT_EQ(e[2].path, folder + u"x.jpg");
  EXPECT_EQ(e[2].type, 1);
  EXPECT_GT(e[2].modified, 0);
  EXPECT_EQ(e[3].type, 8);
  ASSERT_EQ(ListFolderForPhotos(folder, 0, e), 1);
  EXPECT_EQ(e.size(), 3u);
  // A failed listing also empties |e|, which still held the three entries of the call before.
  EXPECT_EQ(ListFolderForPhotos(folder + u"missing/", 1, e), 0);
  EXPECT_TRUE(e.empty());
}

// ---------------------------------------------------------------------------------------
// The page, headless

class RecordingTarget : public CFolderListTarget {
 public:
  // |folders| grows with each fill, so its size tells how often the list was filled; |last| keeps
  // only the newest entries.
  void ShowFolderEntries(const std::u16string& folder, const std::vector<FolderPhotoEntry>& entries) override {
    folders.push_back(folder);
    last = entries;
  }
  void RefreshFolderList() override { refreshes++; }
  std::vector<std::u16string> folders;
  std::vector<FolderPhotoEntry> last;
  int refreshes = 0;
};

class TestFolderPage : public CSFolderPage {
 public:
  TestFolderPage() : CSFolderPage(u"Folders") {}
  // Both overrides read |source| anew on each call, so a test can change the mounts while the page
  // is running.
  FolderRootSource RootSource() override { return source; }
  std::vector<platform::MountInfo> CurrentMounts() override { return source.mounts; }
  FolderRootSource source;
};

class FolderPageTest : public SkinFixture {
 protected:
  void SetUp() override {
    SkinFixture::SetUp();
    g_animationsOn = 0;
    GetSkinRenderer().SetTheme(SkinTheme{m_skin.c_str(), m_basic.c_str(), nullptr});
    Make(owner, nullptr, &host, RECT{0, 0, 300, 600});
    for (const char16_t* n : {u"home", u"home/Desktop", u"home/Pictures", u"home/Pictures/2024",
                              u"home/Pictures/2024/May", u"home/Pictures/2023", u"media", u"media/card"})
      Dir(d / n);
    Touch(d / u"home/Pictures/2024/a.jpg");
    // These give three roots: Desktop, Pictures and "/".
    page.source.specials = {{u"Desktop", d / u"home/Desktop"}, {u"Pictures", d / u"home/Pictures"}};
    page.source.mounts = {Mount(u"/", 3)};
    page.m_listTarget = &target;
    // The favourites are global and the tests add to them, so they are put aside here and given
    // back in TearDown. Emptying the last folder keeps an earlier test from choosing where the
    // page starts.
    saved = AppData.favourites;
    AppData.favourites.clear();
    AppData.lastAlbumFolder[0] = 0;
    ASSERT_EQ(page.Create(&owner, nullptr, 0, RECT{0, 0, 300, 600}, 1), 1);
    owner.AddChild(&page);
    page.SetBounds(0, 0, 300, 600);
  }
  void TearDown() override {
    page.Destroy(1);
    AppData.favourites = saved;
    SkinFixture::TearDown();
  }
  // Several rounds, so that messages posted while others are handled get their turn too.
  void Pump() {
    for (int i = 0; i < 5; i++) host.PumpSpriteMessages();
  }
  // Returns 1 when the folder was found and 0 when there is none; the result is taken before the
  // messages run.
  int Go(const std::u16string& path) {
    const int r = page.GoToPath(path);
    Pump();
    return r;
  }
  std::u16string m_skin = platform::FromUtf8(QV_BIN_DIR "/skin/");
  std::u16string m_basic = platform::FromUtf8(QV_BIN_DIR "/basic/");
  ScratchDir d;
  TestHost host;
  Recorder owner;
  RecordingTarget target;
  // Members are destroyed in reverse order, so the page goes before the target, owner and host it
  // was given.
  TestFolderPage page;
  std::vector<FavouriteFolder> saved;
};

TEST_F(FolderPageTest, StartsOnTheLastFolderAndFillsTheList) {
  // Must be set before InitFolderTree, which starts from it. It is given without the final '/' and
  // is stored again with it.
  CopyTextCut(AppData.lastAlbumFolder, 1024, d / u"home/Pictures/2024");
  ASSERT_EQ(page.InitFolderTree(), 1);
  Pump();
  ASSERT_NE(page.CurrentNode(), nullptr);
  EXPECT_EQ(page.CurrentPath(), d / u"home/Pictures/2024/");
  // Exactly one fill: opening Pictures on the way to 2024 must not show its photos as well.
  ASSERT_EQ(target.folders.size(), 1u);
  // A sub-folder gets its ".." item, then names without regard to case.
  ASSERT_EQ(target.last.size(), 3u);
  EXPECT_EQ(target.last[0].path, d / u"home/Pictures/2024/..");
  // By code units May would come first, as M is 0x4D and a is 0x61. Files and folders share this
  // one order.
  EXPECT_EQ(target.last[1].path, d / u"home/Pictures/2024/a.jpg");
  EXPECT_EQ(target.last[2].path, d / u"home/Pictures/2024/May");
  EXPECT_EQ(std::u16string(AppData.lastAlbumFolder), d / u"home/Pictures/2024/");
  // Its ancestors are open in the tree, the badge counts one picture.
  EXPECT_EQ(page.CurrentNode()->FolderParent()->m_expanded, 1);
  EXPECT_EQ(FolderBadgeText(page.CurrentNode()), u"1");
  EXPECT_EQ(page.m_up.m_acceptsInput.load(), 1);
  EXPECT_EQ(page.m_back.m_acceptsInput.load(), 0);
  EXPECT_EQ(page.m_back.m_alpha.load(), 100);
  // A root shows no ".." item and cannot go up.
  ASSERT_EQ(Go(d / u"home/Pictures"), 1);
  EXPECT_EQ(target.last.front().path, d / u"home/Pictures/2023");
  EXPECT_EQ(page.m_up.m_acceptsInput.load(), 0);
  EXPECT_EQ(page.m_back.m_acceptsInput.load(), 1);
}

TEST_F(FolderPageTest, BackAndForwardFollowTheHistoryAndSkipDeletedFolders) {
  ASSERT_EQ(page.InitFolderTree(), 1);
  ASSERT_EQ(Go(d / u"home/Pictures/2023"), 1);
  ASSERT_EQ(Go(d / u"home/Pictures/2024/May/"), 1);
  ASSERT_EQ(Go(d / u"home/Desktop"), 1);
  // The three moves have the indices 0, 1 and 2, so InitFolderTree without a last folder leaves no
  // entry of its own.
  EXPECT_EQ(page.m_historyIndex, 2);
  page.OnButton(kFolderBackId);
  Pump();
  EXPECT_EQ(page.CurrentPath(), d / u"home/Pictures/2024/May/");
  EXPECT_EQ(page.m_historyIndex, 1);
  EXPECT_EQ(page.m_forward.m_acceptsInput.load(), 1);
  page.OnButton(kFolderForwardId);
  Pump();
  EXPECT_EQ(page.CurrentPath(), d / u"home/Desktop/");
  // Back to a folder that was deleted meanwhile does nothing.
  ASSERT_EQ(::rmdir(U8(d / u"home/Pictures/2024/May").c_str()), 0);
  page.OnButton(kFolderBackId);
  Pump();
  EXPECT_EQ(page.CurrentPath(), d / u"home/Desktop/");
  // The index must stay with the folder that is shown; at 1 it would point to the deleted one.
  EXPECT_EQ(page.m_historyIndex, 2);
  // Up from a sub-folder selects its parent.
  ASSERT_EQ(Go(d / u"home/Pictures/2023"), 1);
  page.OnButton(kFolderUpId);
  Pump();
  EXPECT_EQ(page.CurrentPath(), d / u"home/Pictures/");
  EXPECT_EQ(Go(d / u"home/nothing"), 0);
}

TEST_F(FolderPageTest, FavouritesNewFoldersAndDrives) {
  ASSERT_EQ(page.InitFolderTree(), 1);
  ASSERT_EQ(Go(d / u"home/Pictures/2023"), 1);
  EXPECT_EQ(page.AddFavouriteNamed(u"Old photos from a long forgotten year"), 1);
  ASSERT_EQ(AppData.favourites.size(), 1u);
  // The name of 37 units is cut to 31: the first 29 and two dots.
  EXPECT_EQ(std::u16string(AppData.favourites[0].name), u"Old photos from a long forgot..");
  EXPECT_EQ(std::u16string(AppData.favourites[0].path), d / u"home/Pictures/2023/");
  EXPECT_EQ(page.AddFavouriteNamed(u"again"), 0);  // already a favourite
  // A path that would not fit the record whole is not added.
  std::u16string deep = d.path();
  // Each pass adds 201 units and makes that folder at once, because mkdir creates only one level
  // at a time.
  while (deep.size() <= kMaxFavouritePathUnits) {
    deep += u"/" + std::u16string(200, u'd');
    Dir(deep);
  }
  ASSERT_EQ(Go(deep), 1);
  EXPECT_EQ(page.AddFavouriteNamed(u"deep"), 0);
  EXPECT_EQ(AppData.favourites.size(), 1u);

  // New folders are one name.
  ASSERT_EQ(Go(d / u"home/Desktop"), 1);
  for (const char16_t* bad : {u"", u".", u"..", u"a/b"}) EXPECT_EQ(page.MakeNewFolder(bad), 0) << U8(bad);
  EXPECT_EQ(page.MakeNewFolder(u"Trip"), 1);
  page.RefreshAfterChange();
  Pump();
  EXPECT_EQ(target.refreshes, 1);
  EXPECT_EQ(ChildNames(page.CurrentNode()), std::vector<std::u16string>{u"Trip"});

  // A removable drive comes and goes; the current folder is chosen again.
  const size_t roots = page.m_root.m_children.size();
  std::vector<platform::MountInfo> mounts = {Mount(u"/", 3), Mount(d / u"media/card", 2)};
  page.RefreshDrives(mounts);
  Pump();
  ASSERT_EQ(page.m_root.m_children.size(), roots + 1);
  EXPECT_EQ(page.m_root.Child(roots)->m_kind, 2);
  EXPECT_EQ(page.CurrentPath(), d / u"home/Desktop/");
  // The history starts over with the current folder as its only entry; before the drive came the
  // index was at 2.
  EXPECT_EQ(page.m_historyIndex, 0);
  ASSERT_EQ(Go(d / u"media/card"), 1);
  // The path also lies below "/", but the card's own root is chosen.
  EXPECT_EQ(page.CurrentNode(), page.m_root.Child(roots));
  mounts.pop_back();
  page.RefreshDrives(mounts);
  Pump();
  EXPECT_EQ(page.m_root.m_children.size(), roots);
  // The card's folder is still there, now reached through "/".
  EXPECT_EQ(page.CurrentPath(), d / u"media/card/");
  EXPECT_EQ(page.m_historyIndex, 0);
  // A mounts table that could not be read removes nothing.
  page.RefreshDrives({});
  EXPECT_EQ(page.m_root.m_children.size(), roots);
}

TEST_F(FolderPageTest, TheFrameStepAsksForADriveCheckEveryFiveSeconds) {
  ASSERT_EQ(page.InitFolderTree(), 1);
  ASSERT_EQ(Go(d / u"home/Desktop"), 1);
  const size_t roots = page.m_root.m_children.size();
  page.source.mounts.push_back(Mount(d / u"media/card", 2));
  page.m_fullRedraw = 0;
  page.Draw(1000);  // the first call only records the time
  // 6000 - 1000 is exactly 5000, and the check needs more than that. This call must not restart
  // the interval either, or 6001 would come too early.
  page.Draw(6000);
  Pump();
  EXPECT_EQ(page.m_root.m_children.size(), roots);
  page.Draw(6001);
  Pump();
  // The roots change on the window thread, when the message arrives.
  EXPECT_EQ(page.m_root.m_children.size(), roots + 1);
  page.source.mounts.pop_back();
  // The interval now runs from 6001: 9000 is 2999 later and too early, 11002 is 5001 later and
  // asks again.
  page.Draw(9000);
  Pump();
  EXPECT_EQ(page.m_root.m_children.size(), roots + 1);
  page.Draw(11002);
  Pump();
  EXPECT_EQ(page.m_root.m_children.size(), roots);
  EXPECT_EQ(page.CurrentPath(), d / u"home/Desktop/");
}

}  // namespace
