#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../core/DngWriter.h"
#include "AlbumTestSupport.h"
#include "album/PhotoItem.h"
#include "album/PhotoList.h"
#include "core/ImageInfo.h"
#include "platform/File.h"
#include "ui/RecordingWindowHost.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/ThreadExit.h"
#include "ui/host/ThumbnailLoaderThreads.h"
#include "ui/sprite/LiveObjectRegistry.h"

using namespace albumtest;

namespace {

constexpr uint32_t kBlue = MakeColorWord(30, 60, 220);
constexpr uint32_t kRed = MakeColorWord(230, 30, 30);

// A large JPEG (above 2 megapixels, so its first pass takes the embedded thumbnail).
std::vector<uint8_t> BigJpegWithThumb(uint32_t color, uint32_t thumb, const char* make = nullptr) {
  return MakeJpeg(1800, 1200, color, thumb, make);
}

// A DNG whose embedded preview is a JPEG of one colour.
bool WriteRaw(const std::u16string& path, uint32_t color, int side = 96) {
  DngPicture p;
  p.layout = DngPicture::Layout::Cfa;
  p.width = p.height = 64;
  p.samples.assign(64 * 64, 20000);
  p.preview = DngPicture::Preview::Jpeg;
  p.previewWidth = side;
  p.previewHeight = side;
  Picture preview(side, side, color);
  p.previewBytes = EncodeJpeg(preview, 95);
  return WriteDng(platform::ToUtf8(path), p);
}

// One grid item the loader writes into, registered like the photo list's items.
class LoaderTest : public ::testing::Test {
 protected:
  TestSkin skin;
  RecordingWindowHost window;
  Recorder grid;
  CPhotoItem item;
  TestDir dir;

  void SetUp() override {
    ASSERT_EQ(EnsureBlendTables(), 1);
    skin.Bind();
    g_thumbnailLoaderFast.ClearQueues();
    g_thumbnailLoaderFull.ClearQueues();
    g_thumbnailLoaderFast.ForgetFolderPicture();
    grid.Create(nullptr, &window, 0, RECT{0, 0, 100, 100}, 0);
    item.m_liveKey = RegisterLiveObject(&item);
    item.m_visible = 1;
  }
  void TearDown() override {
    UnregisterLiveObject(item.m_liveKey);
    g_thumbnailLoaderFast.ClearQueues();
    g_thumbnailLoaderFull.ClearQueues();
    g_thumbnailLoaderFast.SetFallbackPicture(nullptr);
    GetSkinRenderer().SetTheme(SkinTheme{});
  }
  ThumbnailJob Job(const std::u16string& path, uint8_t pass = 1) {
    ThumbnailJob job;
    job.itemKey = item.m_liveKey;
    job.pass = pass;
    job.target = &item.m_picture;
    job.list = &grid;
    job.item = &item;
    job.summary = pass == 1 ? &item.m_summary : nullptr;
    job.messageValue = item.m_liveKey;
    job.SetPath(path.c_str());
    return job;
  }
  size_t Ready() {
    window.PumpSpriteMessages();
    size_t n = 0;
    for (const SpriteMessage& m : grid.got)
      if (m.id == SM_THUMBNAIL_READY && (int32_t)m.wParam == item.m_liveKey) n++;
    grid.got.clear();
    return n;
  }
  const uint8_t* Middle() { return item.m_picture.Pixel(item.m_picture.width / 2, item.m_picture.height / 2); }
};

TEST(ThumbnailJobRecord, PathsAreCutToTheRecord) {
  ThumbnailJob job;
  std::u16string longPath(1100, u'a');
  job.SetPath(longPath.c_str());
  EXPECT_EQ(std::u16string(job.path), std::u16string(1021, u'a') + u"..");
  std::u16string fits(1022, u'b');
  job.SetPath(fits.c_str());
  EXPECT_EQ(std::u16string(job.path), fits);
  job.SetPath(std::u16string(1023, u'c').c_str());
  EXPECT_EQ(std::u16string(job.path).size(), 1023u);
  EXPECT_EQ(job.path[1022], u'.');
}

TEST_F(LoaderTest, EmbeddedThumbnailGetsAFullQualityPass) {
  const std::u16string path = dir / u"big.jpg";
  ASSERT_TRUE(WriteBytes(path, BigJpegWithThumb(kBlue, kRed, "Acme")));
  g_thumbnailLoaderFast.PushJob(1, Job(path));
  ASSERT_EQ(g_thumbnailLoaderFast.ServeOneJob(), 1);
  EXPECT_EQ(g_thumbnailLoaderFast.QueuedJobs(1), 0u);
  // First the red embedded thumbnail, 200 pixels on the long side, and the EXIF summary.
  ASSERT_EQ(item.m_picture.width, 200);
  EXPECT_TRUE(Near(Middle(), kRed)) << (int)Middle()[2];
  EXPECT_EQ(item.m_summary.width, 1800);
  EXPECT_EQ(item.m_summary.make, u"Acme");
  EXPECT_EQ(Ready(), 1u);
  // Then the second loader redoes it from the picture itself, without a summary.
  ASSERT_EQ(g_thumbnailLoaderFull.QueuedJobs(1), 1u);
  ASSERT_EQ(g_thumbnailLoaderFull.ServeOneJob(), 1);
  EXPECT_EQ(item.m_picture.width, 200);
  EXPECT_EQ(item.m_picture.height, 133);
  EXPECT_TRUE(Near(Middle(), kBlue)) << (int)Middle()[0];
  EXPECT_EQ(Ready(), 1u);
  EXPECT_EQ(g_thumbnailLoaderFull.QueuedJobs(1), 0u);
}

TEST_F(LoaderTest, DecodedPicturesNeedNoSecondPass) {
  struct Case {
    const char16_t* name;
    bool raw;
  };
  for (const Case c : {Case{u"photo.dng", true}, Case{u"small.jpg", false}}) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    const std::u16string path = dir / c.name;
    if (c.raw) ASSERT_TRUE(WriteRaw(path, kRed, 300));
    else ASSERT_TRUE(WriteBytes(path, MakeJpeg(300, 300, kRed)));
    item.m_picture.Free();
    ASSERT_EQ(g_thumbnailLoaderFast.LoadThumbnail(Job(path), 0), 1);
    EXPECT_TRUE(Near(Middle(), kRed));
    EXPECT_EQ(g_thumbnailLoaderFull.QueuedJobs(1), 0u);
  }
}

TEST_F(LoaderTest, FailedPassesStoreFallbackOrBlankAndSendNothing) {
  const std::u16string broken = dir / u"broken.jpg";
  ASSERT_TRUE(WriteBytes(broken, {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3}));
  Picture fallback(200, 200, MakeColorWord(1, 2, 3));
  g_thumbnailLoaderFast.SetFallbackPicture(&fallback);
  EXPECT_EQ(g_thumbnailLoaderFast.LoadThumbnail(Job(broken), 0), 0);
  ASSERT_FALSE(item.m_picture.IsEmpty());
  EXPECT_EQ(item.m_picture.Pixel(10, 10)[2], 1);

  // The second loader has no fallback: a failed full-quality pass leaves a blank 200 x 200.
  g_thumbnailLoaderFull.PushJob(1, Job(broken, 2));
  ASSERT_EQ(g_thumbnailLoaderFull.ServeOneJob(), 1);
  ASSERT_EQ(item.m_picture.width, 200);
  ASSERT_EQ(item.m_picture.height, 200);
  bool allZero = true;
  for (uint32_t i = 0; i < item.m_picture.byteSize; i++) allZero = allZero && item.m_picture.data[i] == 0;
  EXPECT_TRUE(allZero);
  EXPECT_EQ(Ready(), 0u);
}

TEST_F(LoaderTest, JobsOfGoneOrHiddenItemsDoNothing) {
  const std::u16string path = dir / u"p.jpg";
  ASSERT_TRUE(WriteBytes(path, MakeJpeg(120, 80, kRed)));
  // Scrolled out of view: no picture, it asks again when drawn.
  item.m_visible = 0;
  EXPECT_EQ(g_thumbnailLoaderFast.LoadThumbnail(Job(path), 0), 0);
  EXPECT_TRUE(item.m_picture.IsEmpty());
  item.m_visible = 1;
  // A first pass for an item that has its picture already is dropped.
  Picture have(10, 10, kBlue);
  ASSERT_EQ(item.m_picture.CopyFrom(&have), 1);
  g_thumbnailLoaderFast.PushJob(1, Job(path));
  ASSERT_EQ(g_thumbnailLoaderFast.ServeOneJob(), 1);
  EXPECT_EQ(item.m_picture.width, 10);
  item.m_picture.Free();
  // The item's list was cleared before the job ran: no picture, no message.
  const ThumbnailJob job = Job(path);
  UnregisterLiveObject(item.m_liveKey);
  g_thumbnailLoaderFast.PushJob(1, job);
  ASSERT_EQ(g_thumbnailLoaderFast.ServeOneJob(), 1);
  EXPECT_TRUE(item.m_picture.IsEmpty());
  EXPECT_EQ(Ready(), 0u);
  EXPECT_EQ(g_thumbnailLoaderFast.ServeOneJob(), 0);
}

TEST_F(LoaderTest, SummaryIsReadOnlyWhileEmpty) {
  const std::u16string path = dir / u"made.jpg";
  ASSERT_TRUE(WriteBytes(path, MakeJpeg(120, 80, kRed, 0, "Acme")));
  item.m_summary.height = 5;  // already known (from the photo index, say)
  ASSERT_EQ(g_thumbnailLoaderFast.LoadThumbnail(Job(path), 0), 1);
  EXPECT_TRUE(item.m_summary.make.empty());
  item.m_picture.Free();
  item.m_summary.height = 0;
  ASSERT_EQ(g_thumbnailLoaderFast.LoadThumbnail(Job(path), 0), 1);
  EXPECT_EQ(item.m_summary.make, u"Acme");
  EXPECT_EQ(item.m_summary.height, 80);
}

TEST_F(LoaderTest, OnlyPlainFilesAreOpened) {
  // A FIFO named like a photo would block an open for reading until a writer came.
  const std::u16string fifo = dir / u"x.jpg";
  ASSERT_EQ(mkfifo(platform::ToUtf8(fifo).c_str(), 0600), 0);
  auto done = std::async(std::launch::async, [&] { return g_thumbnailLoaderFast.LoadThumbnail(Job(fifo), 0); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  // A folder named like a photo gets the folder picture.
  const std::u16string folder = dir / u"album.jpg";
  ASSERT_EQ(platform::CreateDirectories(folder), 1);
  item.m_picture.Free();
  ASSERT_EQ(g_thumbnailLoaderFast.LoadThumbnail(Job(folder), 0), 1);
  EXPECT_TRUE(Near(item.m_picture.Pixel(5, 5), TestSkin::kFolderColor, 2));
}

TEST_F(LoaderTest, FolderTilesSkipRawFiles) {
  const uint32_t colors[] = {kRed, kBlue, MakeColorWord(230, 220, 30), MakeColorWord(30, 220, 220)};
  const std::u16string folder = dir / u"trip";
  ASSERT_EQ(platform::CreateDirectories(folder), 1);
  // In name order: a JPEG, a RAW photo, three more JPEGs, then a fifth.
  ASSERT_TRUE(WriteBytes(folder + u"/a.jpg", MakeJpeg(128, 128, colors[0])));
  ASSERT_TRUE(WriteRaw(folder + u"/b.dng", MakeColorWord(240, 0, 240)));
  ASSERT_TRUE(WriteBytes(folder + u"/c.jpg", MakeJpeg(128, 128, colors[1])));
  ASSERT_TRUE(WriteBytes(folder + u"/d.jpg", MakeJpeg(128, 128, colors[2])));
  ASSERT_TRUE(WriteBytes(folder + u"/e.jpg", MakeJpeg(128, 128, colors[3])));
  ASSERT_TRUE(WriteBytes(folder + u"/f.jpg", MakeJpeg(128, 128, MakeColorWord(0, 0, 0))));
  ASSERT_EQ(platform::CreateDirectories(folder + u"/g.jpg"), 1);
  Picture picture;
  ASSERT_EQ(g_thumbnailLoaderFast.MakeFolderThumbnail(folder.c_str(), &picture), 1);
  // Each tile where no later one covers it.
  const POINT seen[] = {{185, 62}, {160, 78}, {140, 95}, {70, 160}};
  for (int n = 0; n < 4; n++) EXPECT_TRUE(Near(picture.Pixel(seen[n].x, seen[n].y), colors[n])) << n;
  EXPECT_TRUE(Near(picture.Pixel(5, 5), TestSkin::kFolderColor, 2));
  // A folder that cannot be listed keeps the plain picture.
  Picture plain;
  ASSERT_EQ(g_thumbnailLoaderFast.MakeFolderThumbnail((dir / u"absent").c_str(), &plain), 1);
  EXPECT_TRUE(Near(plain.Pixel(150, 80), TestSkin::kFolderColor, 2));
}

TEST(FolderTile, PlacesAndRefusals) {
  ASSERT_EQ(EnsureBlendTables(), 1);
  const uint32_t ground = MakeColorWord(0, 0, 0), ink = MakeColorWord(255, 255, 255);
  struct Case {
    int n, folderSide, tileW, tileH;
    int result;
    POINT inked;  // a pixel the tile covers (x < 0: nothing drawn)
  };
  const Case cases[] = {
      {0, 200, 64, 64, 1, {130, 57}},   {3, 200, 64, 64, 1, {58, 105}},
      {1, 200, 64, 32, 1, {106, 73 + 16}},   // wide: centred vertically in its box
      {1, 200, 32, 64, 1, {106 + 16, 73}},   // tall: centred horizontally
      {0, 197, 64, 64, 1, {-1, 0}},      // a folder picture too small counts as drawn
      {0, 200, 65, 64, 0, {-1, 0}},      // too large
      {0, 200, 64, 20, 0, {-1, 0}},      // more than three times as wide as high
      {5, 200, 64, 64, 1, {-1, 0}},      // beyond the fourth: counted, not drawn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n * 1000 + c.tileW);
    Picture folder(c.folderSide, c.folderSide, ground), tile(c.tileW, c.tileH, ink);
    EXPECT_EQ(DrawFolderTile(c.n, tile, &folder), c.result);
    int inked = 0;
    for (uint32_t i = 0; i < folder.pixelCount; i++) inked += folder.data[i * 4] == 255;
    if (c.inked.x < 0) {
      EXPECT_EQ(inked, 0);
    } else {
      EXPECT_EQ(inked, c.tileW * c.tileH);
      EXPECT_EQ(folder.Pixel(c.inked.x, c.inked.y)[0], 255);
      EXPECT_EQ(folder.Pixel(c.inked.x - 1, c.inked.y)[0], 0);
    }
  }
}

// The loaders sleep until a job comes and leave as soon as the window goes.
TEST_F(LoaderTest, ThreadsServeJobsAndLeaveWithTheWindow) {
  static char fakeWindow;
  auto session = OpenThreadExitSession();
  g_mainWindow = reinterpret_cast<CRenderWindow*>(&fakeWindow);
  ASSERT_EQ(StartThumbnailLoaders(), 2);
  const std::u16string path = dir / u"t.jpg";
  ASSERT_TRUE(WriteBytes(path, MakeJpeg(120, 80, kRed)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_thumbnailLoaderFast.PushJob(1, Job(path));
  const auto start = std::chrono::steady_clock::now();
  while (Ready() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(item.m_picture.IsEmpty());
  // The window goes: its wait ends long before the 5 seconds it allows.
  g_mainWindow = nullptr;
  const auto closing = std::chrono::steady_clock::now();
  WaitForRegisteredThreads(session, 5000);
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(1000));
  StopThumbnailLoaders();
  EndThreadExitSession(session);
  EXPECT_FALSE(g_thumbnailLoaderFast.IsRunning());
  EXPECT_FALSE(g_thumbnailLoaderFull.IsRunning());
}

// Refreshes, sorts and frames on their own threads while both loaders fill the grid: run
// under ThreadSanitizer (see the README) to find unguarded sharing.
TEST(LoaderStress, RefreshWhileLoading) {
  ASSERT_EQ(EnsureBlendTables(), 1);
  TestSkin skin;
  skin.Bind();
  TestDir dir;
  for (int i = 0; i < 12; i++) {
    const std::u16string name = u"p" + std::u16string(1, u'a' + i) + u".jpg";
    if (i % 3 == 0) ASSERT_TRUE(WriteBytes(dir / name, BigJpegWithThumb(kBlue, kRed)));
    else ASSERT_TRUE(WriteBytes(dir / name, MakeJpeg(160, 120, MakeColorWord((uint8_t)(i * 20), 90, 90))));
  }
  ASSERT_EQ(platform::CreateDirectories(dir / u"sub"), 1);
  ASSERT_TRUE(WriteBytes(dir / u"sub/x.jpg", MakeJpeg(64, 64, kRed)));

  RecordingWindowHost window;
  Recorder owner;
  owner.Create(nullptr, &window, 0, RECT{0, 0, 800, 600}, 0);
  static char fakeWindow;
  g_mainWindow = reinterpret_cast<CRenderWindow*>(&fakeWindow);
  ASSERT_EQ(StartThumbnailLoaders(), 2);
  {
    CSPhotoList list;
    ASSERT_EQ(list.Create(&owner, nullptr, 5, RECT{0, 0, 600, 400}, 2), 1);
    owner.AddChild(&list);
    list.SetBounds(0, 0, 600, 400);
    std::atomic<bool> stop{false};
    std::thread render([&] {
      uint32_t tick = 1;
      while (!stop.load()) {
        list.Update(tick++);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::vector<platform::DirEntry> entries;
    ASSERT_EQ(platform::ListDirectory(dir.Path(), entries), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int round = 0; std::chrono::steady_clock::now() < until; round++) {
      list.BeginRefresh();
      for (const platform::DirEntry& e : entries) {
        // Every fourth round leaves a file out, so items die while their jobs wait.
        if (round % 4 == 3 && e.name == u"pb.jpg") continue;
        const int32_t type = e.isDirectory ? kPhotoItemFolder : 1;
        list.ReuseItem(type, (dir.Path() + u"/" + e.name).c_str(), platform::CalendarTime{});
      }
      list.FreeSpareItems();
      list.SetSortMode(round % 3);
      list.SortItems();
      if (round % 7 == 6) list.RemoveAllItems();
      if (round % 5 == 4) list.SetViewMode(round % 2 ? kListViewBigThumbnails : kListViewThumbnails);
      window.PumpSpriteMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    stop = true;
    render.join();
    // The list goes while the loaders still work on its items.
  }
  g_mainWindow = nullptr;
  StopThumbnailLoaders();
  window.PumpSpriteMessages();
  g_thumbnailLoaderFast.ClearQueues();
  g_thumbnailLoaderFull.ClearQueues();
  GetSkinRenderer().SetTheme(SkinTheme{});
}

}  // namespace
