/*
 * Runs the photo scan over a real temporary folder tree and checks what it leaves in the global
 * PhotoIndex and in PhotoScan.db. The fixture fills the tree with pictures, links, a hidden folder
 * and a pipe, giving the written files fixed modification times. A test prepares a TestScan and
 * calls InitInstance, which runs the whole pass before it returns, so nothing has to be waited
 * for. Results come from the index under its lock, the scan's counters and the saved bytes.
 * PhotoIndex outlives a test, so TearDown frees its block.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "AlbumTestSupport.h"
#include "album/PhotoScanThread.h"
#include "core/ImageInfo.h"
#include "platform/Text.h"

namespace {

using albumtest::TestDir;

std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }

// Runs the thread's body on the test's own thread; the window "goes" once the index holds
// |m_stopAt| records.
class TestScan : public CPhotoScanThread {
 public:
  // A negative m_stopAt sets no limit. Otherwise the answer depends on the records in the index,
  // including those loaded from an earlier file and not just those this pass added.
  int KeepGoing() const override {
    if (m_stopAt < 0) return 1;
    platform::CriticalLock g(PhotoIndexLock());
    int n = 0;
    // Records differ in length, so the walk steps by Size(). It ends when no more than a head's
    // worth of bytes is left, so Size() is not asked of a cut-off record.
    for (uint32_t off = 0; off + kPhotoIndexHeadBytes < PhotoIndex.used; off += PhotoIndex.At(off)->Size()) n++;
    return n < m_stopAt ? 1 : 0;
  }
  void ReportState(int32_t state) override { m_reports.push_back(state); }
  int m_stopAt = -1;
  std::vector<int32_t> m_reports;
};

// With null keywords the encoded bytes come back untouched; otherwise the picture is loaded and
// saved again with the property added. The length passed counts the closing zero.
std::vector<uint8_t> Jpeg(const char* keywords, uint32_t color = 0xFF446688) {
  std::vector<uint8_t> plain = albumtest::MakeJpeg(32, 24, color);
  if (!keywords) return plain;
  platform::MetadataImage image;
  EXPECT_EQ(image.LoadMemory(plain.data(), plain.size()), 1);
  EXPECT_EQ(image.SetProperty(kExifTagKeywords, platform::kPropertyAscii, keywords, (uint32_t)std::strlen(keywords) + 1), 1);
  std::vector<uint8_t> out;
  EXPECT_EQ(image.SaveToMemory(&out), 1);
  return out;
}

// Sets access and modification time alike, with no nanoseconds. A failed ASSERT here leaves only
// this helper, and the calling test goes on.
void SetTime(const std::u16string& path, time_t seconds) {
  timespec t[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, U8(path).c_str(), t, 0), 0);
}

void Write(const std::u16string& path, const std::vector<uint8_t>& bytes, time_t seconds) {
  ASSERT_TRUE(albumtest::WriteBytes(path, bytes));
  // The time must come after the bytes, since writing moves the modification time to now.
  SetTime(path, seconds);
}

std::vector<uint8_t> ReadAll(const std::u16string& path) {
  std::ifstream f(U8(path), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An offset counts from the start of the index, so it can be compared between two passes where a
// pointer could not.
struct Indexed {
  std::u16string path;
  uint32_t offset;
};
std::vector<Indexed> Records() {
  std::vector<Indexed> out;
  platform::CriticalLock g(PhotoIndexLock());
  for (uint32_t off = 0; off + kPhotoIndexHeadBytes < PhotoIndex.used; off += PhotoIndex.At(off)->Size())
    out.push_back({PhotoIndex.At(off)->Path(), off});
  return out;
}

// The lock is released on return, so use the pointer before another scan changes the index.
const PhotoIndexRecord* Find(const std::u16string& path) {
  platform::CriticalLock g(PhotoIndexLock());
  return FindPhotoIndexEntry(path);
}

class PhotoScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.Path() + u"/";
    config = root + u"config/";
    ::mkdir(U8(config).c_str(), 0755);
    // mkdir makes one level at a time, so a parent has to stand before its children in this list.
    for (const char16_t* d : {u"a", u"a/sub", u"a/.hidden", u"b"}) ::mkdir(U8(root + d).c_str(), 0755);
    Write(root + u"a/1.jpg", Jpeg("sea"), 1000000);
    Write(root + u"a/2.jpg", Jpeg(nullptr), 1000000);
    Write(root + u"a/sub/3.jpg", Jpeg(nullptr, 0xFF00FF00), 1000000);
    Write(root + u"a/.hidden/4.jpg", Jpeg(nullptr), 1000000);
    Write(root + u"b/5.jpg", Jpeg("sea"), 1000000);
    Write(root + u"a/notes.txt", {'h', 'i'}, 1000000);
    // A link that loops, a link to a picture and a pipe named like one.
    ASSERT_EQ(symlink(U8(root + u"a").c_str(), U8(root + u"a/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink(U8(root + u"a/1.jpg").c_str(), U8(root + u"b/linked.jpg").c_str()), 0);
    // Opening a pipe for reading blocks until a writer appears, so a scan that opened this one
    // would hang the test.
    ASSERT_EQ(mkfifo(U8(root + u"a/x.jpg").c_str(), 0644), 0);
  }
  void TearDown() override {
    platform::CriticalLock g(PhotoIndexLock());
    PhotoIndex.FreeBlock();
  }
  // Call this before InitInstance, which takes no arguments and finds its scope and index folder
  // in these members.
  void Prepare(TestScan& scan, std::vector<std::u16string> scope) {
    scan.m_scopeFolders = std::move(scope);
    scan.m_indexFolder = config;
  }
  std::u16string Db() const { return config + u"PhotoScan.db"; }

  TestDir dir;
  std::u16string root, config;
};

TEST_F(PhotoScanTest, FirstScanIndexesTheScopeAndSavesIt) {
  TestScan scan;
  Prepare(scan, {root + u"a/", root + u"b/"});
  scan.InitInstance();
  EXPECT_EQ(scan.m_scanState.load(), kScanEnded);
  EXPECT_EQ(scan.m_reports, std::vector<int32_t>{2});
  std::vector<std::u16string> paths;
  for (const Indexed& r : Records()) paths.push_back(r.path.substr(root.size()));
  // Sorted because the order in which a folder lists its files is not fixed.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"a/1.jpg", u"a/2.jpg", u"a/sub/3.jpg", u"b/5.jpg", u"b/linked.jpg"}));
  const PhotoIndexRecord* one = Find(root + u"a/1.jpg");
  ASSERT_NE(one, nullptr);
  struct stat st;
  ASSERT_EQ(::stat(U8(root + u"a/1.jpg").c_str(), &st), 0);
  // The index keeps the low 32 bits of the file time, so the expected value is cut the same way.
  EXPECT_EQ(one->FileTime(), (uint32_t)FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  EXPECT_EQ(one->FileSize(), (uint32_t)st.st_size);
  EXPECT_TRUE(one->IsLive());
  EXPECT_EQ(one->Keywords(), u"sea");
  const std::vector<uint8_t> saved = ReadAll(Db());
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved[0], 3);
  // One leading byte, then as many bytes as the index has in use.
  EXPECT_EQ(saved.size(), 1 + PhotoIndex.used);
}

TEST_F(PhotoScanTest, RescanReadsOnlyChangedFilesAndKeepsRecordsInPlaceWhenTheyFit) {
  {
    TestScan first;
    Prepare(first, {root + u"a/", root + u"b/"});
    first.InitInstance();
  }
  {
    platform::CriticalLock g(PhotoIndexLock());
    // The count is set in the index and saved, so the second scan can find it in the file it
    // loads.
    FindPhotoIndexEntry(root + u"b/5.jpg")->SetUseCount(6);
    ASSERT_EQ(SavePhotoIndex(), 1);
  }
  uint32_t offsetOf1 = 0;
  for (const Indexed& r : Records())
    if (r.path == root + u"a/1.jpg") offsetOf1 = r.offset;
  // Renamed; same-length keywords; other-length keywords; changed bytes behind an unchanged
  // time and size (so that only a read would notice).
  ASSERT_EQ(std::rename(U8(root + u"a/2.jpg").c_str(), U8(root + u"a/2b.jpg").c_str()), 0);
  Write(root + u"a/1.jpg", Jpeg("sun"), 2000000);
  Write(root + u"b/5.jpg", Jpeg("ocean"), 2000000);
  // The new bytes are no picture. Had the scan opened the file, the record could not have survived
  // as it was.
  const std::vector<uint8_t> three = ReadAll(root + u"a/sub/3.jpg");
  Write(root + u"a/sub/3.jpg", std::vector<uint8_t>(three.size(), 0x5A), 1000000);

  TestScan again;
  Prepare(again, {root + u"a/", root + u"b/"});
  again.InitInstance();
  // The link counts because its time is that of its target, which was just rewritten.
  EXPECT_EQ(again.m_picturesRead.load(), 4u) << "1.jpg, the link to it, 2b.jpg and 5.jpg";
  EXPECT_EQ(Find(root + u"a/2.jpg"), nullptr) << "the old name goes at the compaction";
  EXPECT_NE(Find(root + u"a/2b.jpg"), nullptr);
  ASSERT_NE(Find(root + u"a/sub/3.jpg"), nullptr) << "an unchanged file is not opened";
  const std::vector<Indexed> records = Records();
  ASSERT_EQ(records.size(), 5u);
  for (const Indexed& r : records) {
    if (r.path == root + u"a/1.jpg") {
      EXPECT_EQ(r.offset, offsetOf1) << "same-length keywords overwrite in place";
    }
  }
  EXPECT_EQ(Find(root + u"a/1.jpg")->Keywords(), u"sun");
  // Folder b is scanned after a, so this record lands behind the one appended for 2b.jpg. The
  // link's record keeps its place, as "sun" is as long as "sea".
  EXPECT_EQ(records.back().path, root + u"b/5.jpg") << "other keywords append";
  EXPECT_EQ(Find(root + u"b/5.jpg")->Keywords(), u"ocean");
  EXPECT_EQ(Find(root + u"b/5.jpg")->UseCount(), 6) << "a re-saved photo keeps its use count";
  EXPECT_EQ(ReadAll(Db()).size(), 1 + PhotoIndex.used);
}

TEST_F(PhotoScanTest, APassThatChangesNothingWritesNothingUnlessTheFileWasDamaged) {
  {
    TestScan first;
    Prepare(first, {root + u"a/", root + u"b/"});
    first.InitInstance();
  }
  const std::vector<uint8_t> clean = ReadAll(Db());
  SetTime(Db(), 1234567);
  // Runs one full pass and returns the database's modification time. Any write would replace the
  // planted 1234567 with the current time.
  auto passAndTime = [&] {
    TestScan scan;
    Prepare(scan, {root + u"a/", root + u"b/"});
    scan.InitInstance();
    EXPECT_EQ(scan.m_picturesRead.load(), 0u);
    struct stat st;
    EXPECT_EQ(::stat(U8(Db()).c_str(), &st), 0);
    return st.st_mtim.tv_sec;
  };
  EXPECT_EQ(passAndTime(), 1234567);
  // Bytes past the last record: the file is written again, clean.
  std::vector<uint8_t> tail = clean;
  tail.insert(tail.end(), {1, 2, 3});
  Write(Db(), tail, 1234567);
  EXPECT_NE(passAndTime(), 1234567);
  EXPECT_EQ(ReadAll(Db()), clean);
}

TEST_F(PhotoScanTest, EmptyScopeOrAStopLeavesTheFileAlone) {
  struct Case {
    const char* name;
    std::vector<std::u16string> scope;
    int stopAt;
    std::vector<int32_t> reports;
  };
  // The ghost record counts too: a stop at 2 means the ghost and one picture, a stop at 6 the
  // ghost and all five. Only the empty scope reports a state, as its pass does run to the end.
  const Case cases[] = {
      {"empty scope", {}, -1, {2}},
      {"stopped after the first picture", {root + u"a/", root + u"b/"}, 2, {}},
      {"stopped as the last picture was indexed", {root + u"a/", root + u"b/"}, 6, {}},
  };
  // A previous run's file with a record that a finished pass would drop.
  const std::u16string ghost = root + u"gone.jpg";
  // The file exists but lies in root itself, outside both scope folders.
  Write(ghost, Jpeg(nullptr), 1000000);
  ASSERT_EQ(LoadPhotoIndex(config), 1);
  std::vector<uint8_t> record(kPhotoIndexRecordMax);
  ASSERT_EQ(BuildPhotoIndexRecord(ghost, record.data()), 1);
  ASSERT_EQ(AppendPhotoIndexRecord(record.data()), 1);
  ASSERT_EQ(SavePhotoIndex(), 1);
  SetTime(Db(), 1234567);
  const std::vector<uint8_t> before = ReadAll(Db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestScan scan;
    Prepare(scan, c.scope);
    scan.m_stopAt = c.stopAt;
    scan.InitInstance();
    EXPECT_EQ(scan.m_scanState.load(), kScanEnded);
    EXPECT_EQ(scan.m_reports, c.reports);
    EXPECT_EQ(ReadAll(Db()), before);
    struct stat st;
    ASSERT_EQ(::stat(U8(Db()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567);
    EXPECT_NE(Find(ghost), nullptr) << "nothing was compacted";
  }
}

}  // namespace
