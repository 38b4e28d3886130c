/*
 * Tests the album's photo grid with a recording window and owner in place of a real screen.
 * Refresh fills the list from a folder, Frame draws it, and drawing is what queues thumbnail jobs
 * on the global loaders. Load then runs those jobs on the test's own thread, and pumping the
 * window's messages delivers what was posted. The tests check captions, sort order, reuse of items
 * between refreshes, the EXIF badge, double clicks and the gathering of photo paths by reading the
 * list's items and the messages recorded.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "AlbumTestSupport.h"
#include "album/AlbumPhotoList.h"
#include "album/PhotoList.h"
#include "app/Registry.h"
#include "ui/controls/Menu.h"
#include "core/ImageCodec.h"
#include "platform/FolderListing.h"
#include "platform/Time.h"
#include "ui/RecordingWindowHost.h"
#include "ui/sprite/LiveObjectRegistry.h"

using namespace albumtest;

namespace {

// Only the fields named here are set; the others keep the value CalendarTime gives them.
platform::CalendarTime Date(int y, int mo, int d, int h = 0, int mi = 0) {
  platform::CalendarTime t;
  t.year = (uint16_t)y, t.month = (uint16_t)mo, t.day = (uint16_t)d, t.hour = (uint16_t)h, t.minute = (uint16_t)mi;
  return t;
}

// The album grid, keeping what it sends itself.
class RecordingAlbumList : public CSAlbumPhotoList {
 public:
  // Notes menu commands and then hands the message on, so the list behaves just as it would
  // without the recording.
  int OnNotify(const SpriteMessage& m) override {
    if (m.id == SM_MENU_COMMAND) commands.push_back((int32_t)m.wParam);
    return CSAlbumPhotoList::OnNotify(m);
  }
  std::vector<int32_t> commands;
};

class PhotoListTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order: the list goes before its owner, and both before the
  // window and skin they use.
  TestSkin skin;
  RecordingWindowHost window;
  Recorder owner;
  RecordingAlbumList list;

  void SetUp() override {
    ASSERT_EQ(EnsureBlendTables(), 1);
    skin.Bind();
    // The loaders are global. Jobs left by an earlier test would spoil the queue counts.
    g_thumbnailLoaderFast.ClearQueues();
    g_thumbnailLoaderFull.ClearQueues();
    owner.Create(nullptr, &window, 0, RECT{0, 0, 800, 600}, 0);
    ASSERT_EQ(list.Create(&owner, nullptr, 5, RECT{0, 0, 600, 400}, 2), 1);
    owner.AddChild(&list);
    list.SetBounds(0, 0, 600, 400);
  }
  void TearDown() override {
    g_thumbnailLoaderFast.ClearQueues();
    g_thumbnailLoaderFull.ClearQueues();
    // The renderer is shared as well, so it gets a plain theme back before this test's skin is
    // destroyed.
    GetSkinRenderer().SetTheme(SkinTheme{});
  }
  // What the album page does for a folder: every sub-folder and picture file of the listing.
  void Refresh(const std::u16string& folder) {
    std::vector<platform::FolderEntry> entries;
    // A fatal failure here leaves only Refresh, not the test that called it.
    ASSERT_EQ(platform::ReadFolderEntries(folder, entries), 1);
    // The order matters. BeginRefresh sets the present items aside, ReuseItem takes a matching one
    // back or makes a new one, FreeSpareItems drops those not claimed, and SortItems places the
    // result.
    list.BeginRefresh();
    for (const platform::FolderEntry& e : entries) {
      const int32_t type = e.isDirectory ? kPhotoItemFolder : GetImageFileType(e.name.c_str());
      if (type == kImageFileOther) continue;
      platform::CalendarTime t;
      platform::FileTimeToCalendar(platform::FileTimeFromUnix(e.modified), t);
      EXPECT_EQ(list.ReuseItem(type, (folder + u"/" + e.name).c_str(), t), 1);
    }
    list.FreeSpareItems();
    list.SortItems();
  }
  std::vector<std::u16string> Captions() {
    std::vector<std::u16string> out;
    for (int i = 0; i < list.ItemCount(); i++) out.emplace_back(list.Item(i)->m_name);
    return out;
  }
  void Frame() {
    // Forces a complete draw, so that items ask for their thumbnails even if nothing was marked as
    // changed.
    list.m_fullRedraw = 1;
    list.Update(1000);
  }
  // Runs the fast loader's queued jobs on this thread.
  void Load() {
    // Ends when the loader reports no further job. Working on this thread keeps the counts and
    // pictures independent of timing.
    while (g_thumbnailLoaderFast.ServeOneJob()) {
    }
  }
};

TEST(PhotoCaption, NameWithoutExtension) {
  struct Case {
    const char16_t* path;
    int keep;
    const char16_t* caption;
  };
  // The caption starts after the last slash and loses its last extension only: "a.b.JPG" gives
  // "a.b". A full stop in first place starts no extension, so ".jpg" stays whole. With |keep| set,
  // as for folders, nothing is removed.
  const Case cases[] = {
      {u"/p/holiday.jpg", 0, u"holiday"},  {u"/p/a.b.JPG", 0, u"a.b"},     {u"/p/noext", 0, u"noext"},
      {u"/p/.hidden.jpg", 0, u".hidden"},  {u"/p/.jpg", 0, u".jpg"},       {u"/p/folder.2024", 1, u"folder.2024"},
      {u"/p/..", 1, u".."},                {u"plain.png", 0, u"plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(PhotoCaptionOf(c.path, c.keep), c.caption) << platform::ToUtf8(c.path);
}

TEST(PhotoSort, DateKey) {
  // Year 0 means no date and gives 0, whatever the other fields hold.
  EXPECT_EQ(CSPhotoList::DateKey(Date(0, 5, 5, 5, 5)), 0u);
  // The key counts minutes in a simplified calendar with 31-day months and 365-day years. Here it
  // is 1063908245, which fits in 32 bits.
  EXPECT_EQ(CSPhotoList::DateKey(Date(2024, 2, 3, 4, 5)), ((2024u * 365 + 2 * 31 + 3) * 24 + 4) * 60 + 5);
}

TEST_F(PhotoListTest, SortOrders) {
  CPhotoItem* zeta = list.AddItemByPath(kPhotoItemFolder, u"/p/Zeta");
  CPhotoItem* alpha = list.AddItemByPath(kPhotoItemFolder, u"/p/alpha");
  CPhotoItem* b = list.AddItemByPath(1, u"/p/b.jpg");
  CPhotoItem* a = list.AddItemByPath(1, u"/p/A.jpg");
  CPhotoItem* c = list.AddItemByPath(1, u"/p/c.jpg");
  CPhotoItem* d = list.AddItemByPath(1, u"/p/d.jpg");
  ASSERT_TRUE(zeta && alpha && a && b && c && d);
  // Folders carry dates too: they must not change where folders go.
  zeta->m_summary.fileTime = Date(2030, 1, 1);
  alpha->m_summary.fileTime = Date(2001, 1, 1);
  // b and d get the same dates, so their order in the date modes shows how a tie is settled: b
  // stays first.
  b->m_summary.dateTaken = Date(2020, 1, 1, 10, 0);
  b->m_summary.fileTime = Date(2024, 5, 1);
  d->m_summary.dateTaken = Date(2020, 1, 1, 10, 0);
  d->m_summary.fileTime = Date(2024, 5, 1);
  // By its 2019 date A would come before b and d. Its last place in the date-taken order shows
  // that 2021 was used.
  a->m_summary.dateTaken = Date(2019, 1, 1);
  a->m_summary.dateDigitized = Date(2021, 6, 1);  // digitised wins over taken
  a->m_summary.fileTime = Date(2023, 1, 1);
  c->m_summary.fileTime = Date(2025, 1, 1);  // no EXIF date: half its file time's key, so first

  struct Case {
    int32_t mode;
    std::vector<std::u16string> order;
  };
  // Folders come first and by name in each mode, ignoring case. Date taken runs oldest first: c
  // with its halved key, then b and d from 2020, then A from 2021. Modified runs the other way:
  // 2025, 2024, 2024, 2023.
  const Case cases[] = {
      {kPhotoSortName, {u"alpha", u"Zeta", u"A", u"b", u"c", u"d"}},
      {kPhotoSortDateTaken, {u"alpha", u"Zeta", u"c", u"b", u"d", u"A"}},
      {kPhotoSortModified, {u"alpha", u"Zeta", u"c", u"b", u"d", u"A"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    list.SetSortMode(k.mode);
    list.SortItems();
    EXPECT_EQ(Captions(), k.order);
    // Sorting lays the items out in their new order at once.
    EXPECT_EQ(list.Item(2)->m_x, list.Item(2)->m_targetX);
    // The third cell of the first row, with 110 pixels from one cell to the next.
    EXPECT_EQ(list.Item(2)->m_targetX, 2 * 110);
  }
  // Modification time is newest first: A (2023) after b and d (2024).
  a->m_summary.fileTime = Date(2026, 1, 1);
  // With 2026 as its file time A now leads the files, ahead of c from 2025. The folders don't
  // move.
  list.SetSortMode(kPhotoSortModified);
  list.SortItems();
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"alpha", u"Zeta", u"A", u"c", u"b", u"d"}));
}

TEST_F(PhotoListTest, ThumbnailRequestsFollowTheDrawing) {
  ASSERT_TRUE(list.AddItemByPath(1, u"/p/photo.jpg"));
  ASSERT_TRUE(list.AddItemByPath(kPhotoItemFolder, u"/p/sub"));
  ASSERT_TRUE(list.AddItemByPath(1, u"/p/.hidden.jpg"));
  ASSERT_TRUE(list.AddItemByPath(kPhotoItemFolder, u"/p/.."));
  CPhotoItem* done = list.AddItemByPath(1, u"/p/done.jpg");
  Picture have(50, 50, MakeColorWord(1, 2, 3));
  // Given before the first frame, so the item has nothing left to request when it is drawn.
  ASSERT_EQ(done->m_picture.CopyFrom(&have), 1);
  list.SortItems();
  Frame();
  // Files on queue 1, folders on queue 2; names starting with a full stop and items that
  // already have their picture ask for nothing.
  ASSERT_EQ(g_thumbnailLoaderFast.QueuedJobs(1), 1u);
  ASSERT_EQ(g_thumbnailLoaderFast.QueuedJobs(2), 1u);
  EXPECT_EQ(g_thumbnailLoaderFull.QueuedJobs(1), 0u);
  // The fallback pictures were drawn meanwhile: the unknown file's and the folder's.
  CPhotoItem* photo = nullptr;
  // Sorting has changed the positions, so the item is found again by its caption.
  for (int i = 0; i < list.ItemCount(); i++)
    if (std::u16string(list.PhotoItem(i)->m_name) == u"photo") photo = list.PhotoItem(i);
  ASSERT_NE(photo, nullptr);
  EXPECT_FALSE(photo->m_scaled.IsEmpty());
  EXPECT_EQ(photo->m_fallback, &list.m_unknownPicture);
  EXPECT_TRUE(photo->m_picture.IsEmpty());
}

TEST_F(PhotoListTest, RefreshKeepsUnchangedItemsWithoutLoaderWork) {
  TestDir dir;
  // The type comes from the name alone, so JPEG bytes under a .png name are listed as a picture
  // too.
  for (const char16_t* name : {u"one.jpg", u"two.jpg", u"three.png"})
    ASSERT_TRUE(WriteBytes(dir / name, MakeJpeg(64, 48, MakeColorWord(200, 40, 40))));
  // Not a picture by its name, so Refresh must pass over it.
  ASSERT_TRUE(WriteBytes(dir / u"notes.txt", {'x'}));
  Refresh(dir.Path());
  ASSERT_EQ(Captions(), (std::vector<std::u16string>{u"one", u"three", u"two"}));
  Frame();
  EXPECT_EQ(g_thumbnailLoaderFast.QueuedJobs(1), 3u);
  Load();
  // Delivers the messages the finished jobs have posted, before the pictures are checked.
  window.PumpSpriteMessages();
  std::vector<CListItem*> items;
  // The addresses of the pixel data: if they are the same after the refresh, the pictures were
  // kept and not loaded again.
  std::vector<const uint8_t*> pictures;
  for (int i = 0; i < list.ItemCount(); i++) {
    items.push_back(list.Item(i));
    ASSERT_FALSE(list.Item(i)->m_picture.IsEmpty()) << i;
    pictures.push_back(list.Item(i)->m_picture.data);
  }
  Frame();

  Refresh(dir.Path());
  Frame();
  EXPECT_EQ(g_thumbnailLoaderFast.QueuedJobs(1), 0u);
  EXPECT_EQ(g_thumbnailLoaderFast.QueuedJobs(2), 0u);
  ASSERT_EQ(list.ItemCount(), 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(list.Item(i), items[(size_t)i]);
    EXPECT_EQ(list.Item(i)->m_picture.data, pictures[(size_t)i]);
  }

  // A file that went loses its item (and its key); a new one is added and asks for its picture.
  const int32_t goneKey = list.PhotoItem(0)->m_liveKey;
  // The key was read beforehand, because the refresh below frees the item that holds it.
  ASSERT_EQ(unlink(platform::ToUtf8(dir / u"one.jpg").c_str()), 0);
  ASSERT_TRUE(WriteBytes(dir / u"four.jpg", MakeJpeg(64, 48, MakeColorWord(20, 40, 200))));
  Refresh(dir.Path());
  EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"four", u"three", u"two"}));
  EXPECT_FALSE(IsLiveKey(goneKey));
  Frame();
  // Only four.jpg is new. The other two files still have their pictures and add no job.
  EXPECT_EQ(g_thumbnailLoaderFast.QueuedJobs(1), 1u);
}

TEST_F(PhotoListTest, ReuseMatchesTypeAndExactPath) {
  CPhotoItem* lower = list.AddItemByPath(1, u"/p/a.jpg");
  CPhotoItem* folder = list.AddItemByPath(kPhotoItemFolder, u"/p/b.jpg");
  ASSERT_TRUE(lower && folder);
  // From here the old items no longer count as part of the list, but they can still be claimed.
  list.BeginRefresh();
  EXPECT_EQ(list.ItemCount(), 0);
  const platform::CalendarTime t = Date(2022, 2, 2, 2, 2);
  // A path that differs only in case, or a matching path of another type, must give a new item.
  // Only the third call matches in both.
  ASSERT_EQ(list.ReuseItem(1, u"/p/A.jpg", t), 1);  // another file on Linux
  ASSERT_EQ(list.ReuseItem(1, u"/p/b.jpg", t), 1);  // same path, but a folder was there
  ASSERT_EQ(list.ReuseItem(1, u"/p/a.jpg", t), 1);
  list.FreeSpareItems();
  ASSERT_EQ(list.ItemCount(), 3);
  // Without a sort the items stand in the order of the calls. The new ones were made before the
  // spare ones were freed, so they can't have received an old item's address.
  EXPECT_NE(list.Item(0), lower);
  EXPECT_NE(list.Item(1), folder);
  EXPECT_EQ(list.Item(2), lower);
  // A reused item takes over the time from the new listing and doesn't keep its old one.
  EXPECT_EQ(lower->m_summary.fileTime.year, 2022);
  // New items learn their time from the listing as well.
  EXPECT_EQ(list.PhotoItem(0)->m_summary.fileTime.minute, 2);
}

TEST_F(PhotoListTest, ThumbnailReadyRedrawsLiveItemsOnly) {
  CPhotoItem* item = list.AddItemByPath(1, u"/p/x.jpg");
  list.SortItems();
  Frame();
  ASSERT_FALSE(item->m_scaled.IsEmpty());
  {
    // Drawing may have set the flag. It is cleared so that the checks below see only what the
    // messages do.
    platform::CriticalLock g(list.m_lock);
    item->m_needsRedraw = 0;
  }
  // A message for a key that is gone changes nothing.
  const int32_t dead = RegisterLiveObject(&window);
  // Registering and removing an object gives a key that was once valid and now refers to nothing.
  UnregisterLiveObject(dead);
  PostSpriteMessage(&list, SM_THUMBNAIL_READY, (uint64_t)dead, 0, &list);
  window.PumpSpriteMessages();
  EXPECT_FALSE(item->m_scaled.IsEmpty());
  EXPECT_EQ(item->m_needsRedraw, 0);
  // The message carries the item's key, not its address. For a live item the scaled copy is
  // dropped, so that the next draw makes it anew from the picture.
  PostSpriteMessage(&list, SM_THUMBNAIL_READY, (uint64_t)item->m_liveKey, 0, &list);
  window.PumpSpriteMessages();
  EXPECT_TRUE(item->m_scaled.IsEmpty());
  EXPECT_EQ(item->m_needsRedraw, 1);
}

TEST_F(PhotoListTest, ExifBadgeAndCursor) {
  CPhotoItem* with = list.AddItemByPath(1, u"/p/with.jpg");
  CPhotoItem* without = list.AddItemByPath(1, u"/p/without.jpg");
  // An F-number alone is enough for the photo to count as having EXIF data.
  with->m_summary.fNumber = ExifRational{28, 10};
  list.SortItems();
  Frame();
  // The badge's place is the picture's top-left corner, badge drawn or not.
  const RECT r = with->m_exifBadge;
  EXPECT_EQ(r.right - r.left, 30);
  EXPECT_EQ(r.bottom - r.top, 14);
  EXPECT_EQ(without->m_exifBadge.right - without->m_exifBadge.left, 30);
  // Drawn at 100 of 256 over the picture: the accent shows through only on the photo with EXIF.
  const uint8_t* on = list.m_canvas.Pixel(r.left + 15, r.top + 7);
  const uint8_t* off = list.m_canvas.Pixel(without->m_exifBadge.left + 15, without->m_exifBadge.top + 7);
  EXPECT_GT(on[1], off[1] + 20);
  window.cursors.clear();
  // The first point lies inside the badge; the second, 40 pixels right and down, lies outside it
  // and must give the arrow.
  list.OnSetCursor(POINT{r.left + 3, r.top + 3});
  list.OnSetCursor(POINT{r.left + 40, r.top + 40});
  ASSERT_EQ(window.cursors.size(), 2u);
  EXPECT_EQ(window.cursors[0], platform::StandardCursor::Hand);
  EXPECT_EQ(window.cursors[1], platform::StandardCursor::Arrow);
  // Details mode has no badge.
  list.SetViewMode(kListViewDetails);
  Frame();
  // An empty rectangle, so that no point can hit a badge that isn't there.
  EXPECT_EQ(with->m_exifBadge.right, with->m_exifBadge.left);
}

TEST_F(PhotoListTest, DoubleClickViewsOrEditsByTheSetting) {
  TestDir home;
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  // Copied, because the pointer from getenv may no longer hold after setenv.
  const std::string savedConfig = oldConfig ? oldConfig : "";
  // Points the settings at an empty folder, so the first case really finds nothing stored and the
  // user's own settings stay untouched.
  setenv("XDG_CONFIG_HOME", platform::ToUtf8(home.Path()).c_str(), 1);
  CPhotoItem* photo = list.AddItemByPath(1, u"/p/p.jpg");
  CPhotoItem* folder = list.AddItemByPath(kPhotoItemFolder, u"/p/f");
  list.SortItems();
  const auto centre = [](const CPhotoItem* i) {
    return POINT{i->m_x + i->m_cellWidth / 2, i->m_y + i->m_cellHeight / 2};
  };
  struct Case {
    int setting;           // -1: not stored
    CPhotoItem* selected;  // null: nothing selected
    bool activated, edited;
  };
  // The order counts: a stored setting remains for the cases after it, so the one with nothing
  // stored must come first. With the setting at 1 the selection decides: a photo is edited, a
  // folder is activated, and nothing selected does nothing. With 0, or no setting, the click
  // activates in each case.
  const Case cases[] = {
      {-1, photo, true, false}, {0, photo, true, false},    {1, photo, false, true},
      {1, folder, true, false}, {1, nullptr, false, false}, {0, nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.setting) + (c.selected == photo ? " photo" : c.selected ? " folder" : " none"));
    if (c.setting >= 0) {
      ASSERT_EQ(WriteRegDword(u"Editor", u"DbClickForEdit", (uint32_t)c.setting), 1);
    }
    list.SelectItem(-1, kSelectSingle);
    if (c.selected) list.SelectItem(list.IndexOf(c.selected), kSelectSingle);
    // Delivers what the selection change posted before the records are cleared, so that only the
    // double click's messages are counted.
    window.PumpSpriteMessages();
    owner.got.clear();
    list.commands.clear();
    // The click lands on the photo even when the folder is selected, so the activation message
    // must name the item under the pointer.
    list.OnLButtonDblClk(centre(photo), 0);
    std::vector<SpriteMessage> got = Delivered(window, owner, SM_ITEM_ACTIVATED);
    EXPECT_EQ(got.size(), c.activated ? 1u : 0u);
    if (!got.empty()) {
      EXPECT_EQ((int32_t)got[0].wParam, list.IndexOf(photo));
      EXPECT_EQ(got[0].lParam, (int64_t)(intptr_t)photo);
    }
    EXPECT_EQ(list.commands, c.edited ? std::vector<int32_t>{kAlbumCommandEdit} : std::vector<int32_t>{});
  }
  // The variable belongs to the whole process. If it was unset before, it is removed again and not
  // left as an empty text.
  if (oldConfig) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST_F(PhotoListTest, CollectPhotoPathsSkipsFolders) {
  list.AddItemByPath(kPhotoItemFolder, u"/p/f");
  list.AddItemByPath(1, u"/p/b.jpg");
  list.AddItemByPath(8, u"/p/c.nef");
  list.SortItems();
  std::vector<std::u16string> paths;
  // Index 2 in the list is the second photo, so its place among the collected paths is 1: the
  // folder ahead of it is not counted.
  EXPECT_EQ(list.CollectPhotoPaths(2, &paths), 1);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"/p/b.jpg", u"/p/c.nef"}));
  // The item at 0 is the folder, which has no place among the photos.
  EXPECT_EQ(list.CollectPhotoPaths(0, &paths), -1);
}

}  // namespace
