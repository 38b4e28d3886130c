/*
 * Exercises the photo index at three levels: the bytes of one record, the path hash and keyword
 * splitter, and the block of records that is appended to, searched, compacted, saved and loaded.
 * Build and Record turn a path and an ImageInfo into a buffer of the maximum record size, with the
 * record's real length stored inside it. The block tests append such buffers to the global
 * PhotoIndex, then look paths up, walk the block by offset or compare the saved file with the
 * expected bytes. Because that block is shared between tests, the fixture loads it from its own
 * folder first and frees it under the lock afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AlbumTestSupport.h"
#include "album/PhotoIndex.h"
#include "core/ImageInfo.h"
#include "platform/Text.h"

namespace {

using albumtest::TestDir;

// Fields read straight from the bytes, so that the layout is checked apart from the accessors.
uint32_t U32(const uint8_t* p, uint32_t off) {
  // Little-endian. The casts come before the shifts: an uncast byte is promoted to int, and one of
  // 0x80 or more shifted by 24 would run into the sign bit.
  return (uint32_t)p[off] | (uint32_t)p[off + 1] << 8 | (uint32_t)p[off + 2] << 16 | (uint32_t)p[off + 3] << 24;
}
uint16_t U16(const uint8_t* p, uint32_t off) { return (uint16_t)(p[off] | p[off + 1] << 8); }
// Gathers the eight bytes from the highest address down, so that the byte at |off| ends as the
// lowest, then copies the bits into a double. memcpy needs no alignment of |p| and breaks no
// aliasing rule.
double F64(const uint8_t* p, uint32_t off) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; i--) bits = bits << 8 | p[off + (uint32_t)i];
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The least a record needs: with a width of 0 the builder refuses. The layout test expects these
// same three values at bytes 14, 16 and 20.
ImageInfo BaseInfo() {
  ImageInfo info;
  info.Init();
  info.width = 640;
  info.height = 480;
  info.fileSize = 123456;
  return info;
}

// Degrees are whole, while minutes and seconds keep their denominators so that a case can pass 0
// there. For example 33, 54/1, 0/1 stands for 33 + 54/60 = 33.9.
void SetDms(ExifRational* dms, uint32_t deg, uint32_t minNum, uint32_t minDen, uint32_t secNum, uint32_t secDen) {
  dms[0] = {deg, 1};
  dms[1] = {minNum, minDen};
  dms[2] = {secNum, secDen};
}

// The result has the full maximum length whatever the record needs, and comes back even when the
// builder refuses, so callers who care must pass |ok|.
std::vector<uint8_t> Build(const std::u16string& path, const ImageInfo& info, int* ok = nullptr) {
  // Filled with 0xCC and not 0, so a byte the builder forgets to write fails the checks that
  // expect zeros.
  std::vector<uint8_t> r(kPhotoIndexRecordMax, 0xCC);
  const int built = BuildPhotoIndexRecordFromInfo(path, info, r.data());
  if (ok) *ok = built;
  return r;
}

// A record made by hand: |path| and |keywords|, live or dead.
std::vector<uint8_t> Record(const std::u16string& path, const std::u16string& keywords = u"", bool live = true) {
  ImageInfo info = BaseInfo();
  info.keywords = keywords;
  int ok = 0;
  std::vector<uint8_t> r = Build(path, info, &ok);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with a
  // result can't do.
  EXPECT_EQ(ok, 1);
  if (!live) reinterpret_cast<PhotoIndexRecord*>(r.data())->SetLive(0);
  return r;
}

// A file that can't be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadAll(const std::u16string& path) {
  std::ifstream f(platform::ToUtf8(path), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The offsets of the records of the loaded block.
std::vector<uint32_t> Offsets() {
  // Records lie end to end, so each one's size leads to the next. The walk stops when no more than
  // a head's worth of bytes is left. It relies on the block holding valid sizes, since a size of 0
  // would never advance. The offsets hold until the block is next compacted or reloaded.
  std::vector<uint32_t> out;
  platform::CriticalLock g(PhotoIndexLock());
  for (uint32_t off = 0; off + kPhotoIndexHeadBytes < PhotoIndex.used; off += PhotoIndex.At(off)->Size())
    out.push_back(off);
  return out;
}

class PhotoIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash matters: tests form the index file's path by adding its name directly to
    // |folder|.
    folder = dir.Path() + u"/";
    // The folder has no index file yet, and loading must still succeed, leaving an empty index.
    ASSERT_EQ(LoadPhotoIndex(folder), 1);
  }
  void TearDown() override {
    platform::CriticalLock g(PhotoIndexLock());
    PhotoIndex.FreeBlock();
  }
  TestDir dir;
  std::u16string folder;
};

// ---------------------------------------------------------------------------------------

TEST(PhotoIndexRecord, FieldsLandAtTheirOffsets) {
  // Both steps are plain function pointers, so the lambdas can't capture anything and must work
  // through their argument alone.
  struct Case {
    const char* name;
    void (*setup)(ImageInfo&);
    void (*check)(const uint8_t*);
  };
  const Case cases[] = {
      {"east longitude is negative, south latitude negative",
       [](ImageInfo& i) {
         // The reference letter sets the sign. South turns 33 + 54/60 = 33.9 into -33.9, and east
         // turns 13 + 24/60 = 13.4 into -13.4, so longitude runs opposite to the usual convention.
         i.gpsLatitudeRef = u'S';
         SetDms(i.gpsLatitude, 33, 54, 1, 0, 1);  // 33.9
         i.gpsLongitudeRef = u'E';
         SetDms(i.gpsLongitude, 13, 24, 1, 0, 1);  // 13.4
       },
       [](const uint8_t* r) {
         EXPECT_NEAR(F64(r, 128), -33.9, 1e-9);
         EXPECT_NEAR(F64(r, 136), -13.4, 1e-9);
       }},
      {"west longitude is positive, seconds count",
       [](ImageInfo& i) {
         // 40 + 30/60 + 36/3600 = 40.51, so a lost seconds term would show as 40.5.
         i.gpsLatitudeRef = u'N';
         SetDms(i.gpsLatitude, 40, 30, 1, 36, 1);  // 40.51
         i.gpsLongitudeRef = u'W';
         SetDms(i.gpsLongitude, 74, 0, 1, 0, 0);  // a zero denominator counts as 0
       },
       [](const uint8_t* r) {
         EXPECT_NEAR(F64(r, 128), 40.51, 1e-9);
         EXPECT_NEAR(F64(r, 136), 74.0, 1e-9);
       }},
      {"no latitude reference: no position at all",
       [](ImageInfo& i) {
         // The longitude is complete, yet it must be dropped too: half a position is never stored.
         SetDms(i.gpsLatitude, 10, 0, 1, 0, 1);
         i.gpsLongitudeRef = u'W';
         SetDms(i.gpsLongitude, 20, 0, 1, 0, 1);
       },
       [](const uint8_t* r) {
         EXPECT_EQ(F64(r, 128), 0.0);
         EXPECT_EQ(F64(r, 136), 0.0);
       }},
      {"F 28/10, ISO 12800 wraps to 0, camera flag from the F-number alone",
       [](ImageInfo& i) {
         i.fNumber = {28, 10};
         i.iso = 12800;
       },
       [](const uint8_t* r) {
         // The F-number is kept in tenths: 28/10 gives 28.
         EXPECT_EQ(r[82], 28);
         // The ISO byte counts steps of 50. ISO 100 gives 2, as the next case shows, and 12800 /
         // 50 = 256 no longer fits in a byte and becomes 0.
         EXPECT_EQ(r[81], 0);
         EXPECT_EQ(U32(r, 28) & 1, 1u);
       }},
      {"ISO 100, exposure 1/250, F 5.6 truncated",
       [](ImageInfo& i) {
         i.iso = 100;
         i.exposureTime = {1, 250};
         i.fNumber = {56, 10};
       },
       [](const uint8_t* r) {
         EXPECT_EQ(r[81], 2);
         EXPECT_EQ(r[82], 56);
         EXPECT_EQ(U16(r, 84), 1);
         EXPECT_EQ(U16(r, 86), 250);
       }},
      {"digitising date wins over taking date",
       [](ImageInfo& i) {
         // The third value is not the day: the check below finds the fourth one, 30, in the day
         // bits.
         i.dateTaken = {2019, 3, 0, 4};
         i.dateDigitized = {2021, 11, 0, 30};
       },
       [](const uint8_t* r) {
         // One 32-bit word holds the camera flag in bit 0, the month in bits 1 to 4, the day in
         // bits 5 to 9 and the year in bits 10 to 23. The top byte stays 0.
         const uint32_t d = U32(r, 28);
         EXPECT_EQ(d >> 1 & 0xF, 11u);
         EXPECT_EQ(d >> 5 & 0x1F, 30u);
         EXPECT_EQ(d >> 10 & 0x3FFF, 2021u);
         EXPECT_EQ(d & 1, 0u);
         EXPECT_EQ(d >> 24, 0u);
       }},
      {"taking date when there is no digitising date",
       [](ImageInfo& i) { i.dateTaken = {2019, 3, 0, 4}; },
       [](const uint8_t* r) { EXPECT_EQ(U32(r, 28), (3u << 1) | (4u << 5) | (2019u << 10)); }},
      {"make 15, model 31 characters, 7-bit",
       [](ImageInfo& i) {
         // Make has 16 bytes from 32 and model 32 bytes from 48, each with room for a closing
         // zero, so 26 letters are cut to 15 and the longer model to 31.
         i.make = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
         i.model = u"m\u00e9del-0123456789012345678901234567890123456789";
       },
       [](const uint8_t* r) {
         EXPECT_EQ(std::string((const char*)r + 32), "ABCDEFGHIJKLMNO");
         EXPECT_EQ(r[47], 0);
         const std::string model((const char*)r + 48);
         EXPECT_EQ(model.size(), 31u);
         // Characters lose their high bit: 0xE9 becomes 0x69, the letter i.
         EXPECT_EQ((uint8_t)model[1], 0xE9 & 0x7F);
         EXPECT_EQ(U32(r, 28) & 1, 1u);
       }},
      {"colour space, metering and flash share a byte",
       [](ImageInfo& i) {
         // Colour space starts at bit 0, metering at bit 2 and flash at bit 6: 2 + 20 + 64 = 86.
         i.colorSpace = 2;
         i.meteringMode = 5;
         i.flash = 1;
       },
       [](const uint8_t* r) { EXPECT_EQ(r[80], 2 | 5 << 2 | 1 << 6); }},
      {"absent facts stay 0",
       [](ImageInfo&) {},
       [](const uint8_t* r) {
         EXPECT_EQ(r[80], 0);
         EXPECT_EQ(r[81], 0);
         EXPECT_EQ(r[82], 0);
         EXPECT_EQ(U32(r, 28), 0u);
         EXPECT_EQ(U32(r, 24), 0u);  // a build outside the scan knows no write time
         EXPECT_EQ(U32(r, 144), 0u);
       }},
  };
  const std::u16string path = u"/photos/Trip/IMG_0001.JPG";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so that what one setup writes can't reach the next.
    ImageInfo info = BaseInfo();
    info.keywords = u"sea sun";
    c.setup(info);
    int ok = 0;
    const std::vector<uint8_t> r = Build(path, info, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(U32(r.data(), 0), 0xFFFFFFFFu);
    // Head, path and keywords, in bytes: 152 + 25 * 2 + 14 = 216. The seven characters of "sea
    // sun" take 14.
    const uint32_t size = 152 + (uint32_t)path.size() * 2 + 14;
    // A new record has bit 15 set; the length is in the 15 bits below it and must be masked out
    // before use.
    EXPECT_EQ(U16(r.data(), 4), 0x8000 | size);
    EXPECT_EQ(U32(r.data(), 8), HashPath(path));
    EXPECT_EQ(r[12], 1);  // JPEG
    EXPECT_EQ(U16(r.data(), 14), 640);
    EXPECT_EQ(U16(r.data(), 16), 480);
    EXPECT_EQ(U32(r.data(), 20), 123456u);
    // Both text lengths count bytes, not UTF-16 units.
    EXPECT_EQ(U16(r.data(), 122), path.size() * 2);
    EXPECT_EQ(U16(r.data(), 124), 14);
    // Unused bytes go to disk with the record, so they must be written as 0 and not left with
    // whatever the buffer held.
    for (uint32_t reserved : {6u, 7u, 13u, 18u, 19u, 83u, 88u, 126u, 127u, 148u, 149u, 150u, 151u})
      EXPECT_EQ(r[reserved], 0) << reserved;
    for (uint32_t i = 89; i < 122; i++) EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(std::memcmp(r.data() + 152, path.data(), path.size() * 2), 0);
    // Keywords follow the path with no terminator between them, here at 152 + 50 = 202. Only the
    // stored lengths separate the two.
    EXPECT_EQ(std::memcmp(r.data() + 152 + path.size() * 2, u"sea sun", 14), 0);
    c.check(r.data());
  }
}

TEST(PhotoIndexRecord, RefusesAndFitsBySize) {
  ImageInfo info = BaseInfo();
  int ok = 0;
  info.width = 0;
  Build(u"/a.jpg", info, &ok);
  EXPECT_EQ(ok, 0) << "no width";
  info = BaseInfo();
  Build(std::u16string(1024, u'p') + u".jpg", info, &ok);
  EXPECT_EQ(ok, 0) << "a path of 1024 units or more";
  // The longest path that fits alone: 152 + 2 * 948 = 2048.
  const std::u16string longest = u"/" + std::u16string(943, u'p') + u".jpg";
  ASSERT_EQ(longest.size(), 948u);
  info.keywords = u"tag";
  std::vector<uint8_t> r = Build(longest, info, &ok);
  // Keywords that don't fit are no reason to refuse: the path already takes the record to 2048
  // bytes, so the tag is dropped and its length is 0.
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(U16(r.data(), 4) & 0x7FFF, 2048);
  EXPECT_EQ(U16(r.data(), 124), 0);
  // One more unit needs 152 + 2 * 949 = 2050 bytes, 2 over the limit.
  Build(longest + u"x", info, &ok);
  EXPECT_EQ(ok, 0) << "a path that alone does not fit";
  // Keywords keep only the whole words that fit.
  const std::u16string path = u"/" + std::u16string(935, u'p') + u".jpg";  // 940 units, room for 8
  // The path takes 152 + 1880 = 2032 bytes, leaving 16. Eight units would end inside "efgh", so
  // the cut goes back to the end of "cd".
  info.keywords = u"ab cd efgh ij";
  r = Build(path, info, &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(reinterpret_cast<PhotoIndexRecord*>(r.data())->Keywords(), u"ab cd");
  EXPECT_LE(U16(r.data(), 4) & 0x7FFF, 2048);
  // The first word fills the eight units exactly and a space follows, so it is whole and stays.
  info.keywords = u"abcdefgh ij";
  r = Build(path, info, &ok);
  EXPECT_EQ(reinterpret_cast<PhotoIndexRecord*>(r.data())->Keywords(), u"abcdefgh");
}

TEST(PhotoIndexRecord, BuiltFromAPictureFile) {
  TestDir dir;
  const std::u16string path = dir / u"Beach.jpg";
  ASSERT_TRUE(albumtest::WriteBytes(path, albumtest::MakeJpeg(64, 48, 0xFF336699)));
  platform::MetadataImage image;
  // The tags are set on a copy in memory. The tagged result then replaces the plain file, and only
  // that one is indexed.
  const std::vector<uint8_t> bytes = albumtest::MakeJpeg(64, 48, 0xFF336699);
  ASSERT_EQ(image.LoadMemory(bytes.data(), bytes.size()), 1);
  auto ascii = [&](uint32_t id, const char* s) {
    // The length counts the closing zero, which is part of an EXIF text value.
    EXPECT_EQ(image.SetProperty(id, platform::kPropertyAscii, s, (uint32_t)std::strlen(s) + 1), 1);
  };
  ascii(271, "Maker");
  ascii(272, "Model X");
  ascii(36867, "2020:07:15 10:00:00");
  ascii(kExifTagKeywords, "sea sun");
  ascii(1, "S");
  ascii(3, "E");
  // Three numerator and denominator pairs each, for degrees, minutes and seconds.
  const uint32_t lat[6] = {33, 1, 54, 1, 0, 1}, lon[6] = {13, 1, 24, 1, 0, 1};
  EXPECT_EQ(image.SetProperty(2, platform::kPropertyRational, lat, sizeof lat), 1);
  EXPECT_EQ(image.SetProperty(4, platform::kPropertyRational, lon, sizeof lon), 1);
  std::vector<uint8_t> out;
  ASSERT_EQ(image.SaveToMemory(&out), 1);
  ASSERT_TRUE(albumtest::WriteBytes(path, out));

  // The builder gets a bare pointer and no length, so the buffer must have the maximum record
  // size.
  std::vector<uint8_t> r(kPhotoIndexRecordMax);
  ASSERT_EQ(BuildPhotoIndexRecord(path, r.data()), 1);
  const auto* rec = reinterpret_cast<const PhotoIndexRecord*>(r.data());
  EXPECT_EQ(rec->Width(), 64);
  EXPECT_EQ(rec->Height(), 48);
  EXPECT_EQ(rec->Make(), "Maker");
  EXPECT_EQ(rec->Model(), "Model X");
  EXPECT_EQ(rec->Year(), 2020);
  EXPECT_EQ(rec->Month(), 7);
  // Compared with the tagged bytes: the size is that of the file on disk, not of the plain picture
  // written first.
  EXPECT_EQ(rec->FileSize(), out.size());
  EXPECT_NEAR(rec->Latitude(), -33.9, 1e-9);
  EXPECT_NEAR(rec->Longitude(), -13.4, 1e-9);
  EXPECT_EQ(rec->Path(), path) << "the path keeps its case";
  EXPECT_EQ(rec->Keywords(), u"sea sun");
  EXPECT_EQ(BuildPhotoIndexRecord(dir / u"missing.jpg", r.data()), 0);
}

TEST(PhotoIndexText, HashAndKeywordSplitting) {
  EXPECT_EQ(HashPath(u""), 0u);
  // 'A' = 65 at index 0 with weight 2: (65 << 22) + (130 << 8) + 130.
  EXPECT_EQ(HashPath(u"A"), (65u << 22) + (130u << 8) + 130u);
  EXPECT_NE(HashPath(u"/p/a.jpg"), HashPath(u"/p/A.jpg")) << "case is kept";
  // Weight 19 is skipped: index 7 weighs 23; the byte of the products wraps.
  const std::u16string eight = u"\u00ff\u00ff\u00ff\u00ff\u00ff\u00ff\u00ff\u00ff";
  // Works the hash out independently. Each character adds itself shifted by 22 and its weighted
  // value shifted by 8, while the low bytes of the products are combined by XOR and added once at
  // the end. 255 * 2 = 510 thus gives 0xFE to the XOR. The sum overflows 32 bits on purpose, which
  // is well defined for unsigned values.
  uint32_t sum = 0;
  uint8_t x = 0;
  const uint32_t w[8] = {2, 3, 5, 7, 11, 13, 17, 23};
  for (int i = 0; i < 8; i++) {
    sum += 255u << 22;
    sum += (255u * w[i]) << 8;
    x ^= (uint8_t)(255u * w[i]);
  }
  EXPECT_EQ(HashPath(eight), sum + x);
  // Only the first 1024 characters count.
  EXPECT_EQ(HashPath(std::u16string(1024, u'a') + u"b"), HashPath(std::u16string(1024, u'a') + u"c"));

  struct Case {
    std::u16string text;
    std::vector<std::u16string> words;
  };
  const std::u16string forty(40, u'w');
  std::u16string seventeen;
  std::vector<std::u16string> sixteen;
  // Seventeen different words for a list that takes 16, so k16 must be left out.
  for (int i = 0; i < 17; i++) {
    const std::u16string word = u"k" + platform::FromUtf8(std::to_string(i));
    seventeen += word + u" ";
    if (i < 16) sixteen.push_back(word);
  }
  // Runs of spaces make no empty words. Repeats are found without regard to case, accented letters
  // included, and the first spelling stays. A word of 40 characters is cut to 33.
  const Case cases[] = {
      {u"sea  Sea sun", {u"sea", u"sun"}},
      {u"   lead trail  ", {u"lead", u"trail"}},
      {u"   ", {}},
      {u"", {}},
      {forty + u" next", {forty.substr(0, 33), u"next"}},
      {seventeen, sixteen},
      {u"\u00c9t\u00e9 \u00e9T\u00c9", {u"\u00c9t\u00e9"}},
  };
  for (const Case& c : cases) {
    TagText list[kKeywordListMax];
    const int n = SplitKeywords(c.text, list);
    // Fatal, because the loop below indexes c.words by |n|.
    ASSERT_EQ(n, (int)c.words.size()) << platform::ToUtf8(c.text);
    for (int i = 0; i < n; i++) EXPECT_EQ(std::u16string(list[i].text), c.words[(size_t)i]);
  }
}

// ---------------------------------------------------------------------------------------

TEST_F(PhotoIndexTest, LookupsMatchTheWalkAfterGrowthAndCompaction) {
  // Reference: the first record of the path in block order, dead ones included.
  auto walk = [](const std::u16string& path) -> PhotoIndexRecord* {
    for (uint32_t off : Offsets())
      if (PhotoIndex.At(off)->Path() == path) return PhotoIndex.At(off);
    return nullptr;
  };
  // A fixed seed, so that a failure repeats with the same sequence.
  std::mt19937 rng(7);
  std::vector<std::u16string> paths;
  // 7919 and 1000 share no factor, so the 300 numbers all differ, and they come out of numeric
  // order: 0, 919, 838.
  for (int i = 0; i < 300; i++) paths.push_back(u"/p/" + platform::FromUtf8(std::to_string(i * 7919 % 1000)) + u".jpg");
  for (int round = 0; round < 3; round++) {
    // 4000 records over 300 paths give about 13 per path, roughly a third of them dead, so lookups
    // must choose among many duplicates.
    for (int i = 0; i < 4000; i++) {
      const std::u16string& p = paths[rng() % paths.size()];
      ASSERT_EQ(AppendPhotoIndexRecord(Record(p, u"", rng() % 3 != 0).data()), 1);
    }
    // Compares addresses, not contents: a later record of the same path would be the wrong answer.
    for (const std::u16string& p : paths) ASSERT_EQ(FindPhotoIndexEntry(p), walk(p));
    EXPECT_EQ(FindPhotoIndexEntry(u"/p/none.jpg"), nullptr);
    EXPECT_EQ(FindPhotoIndexEntry(u"/P/1.JPG"), nullptr);
    ASSERT_EQ(CompactPhotoIndex(), 1);
    for (uint32_t off : Offsets()) EXPECT_TRUE(PhotoIndex.At(off)->IsLive());
    // Compaction moves records and removes dead ones, so the lookup must have followed both
    // changes.
    for (const std::u16string& p : paths) ASSERT_EQ(FindPhotoIndexEntry(p), walk(p));
    // Leaves the survivors in the block as dead records. In the next round they still come first
    // in block order and must be the ones found, until compaction drops them.
    ClearPhotoIndexLiveFlags();
  }
  EXPECT_GT(PhotoIndex.capacity, kPhotoIndexEmptyCapacity) << "the block grew";
  ASSERT_EQ(CompactPhotoIndex(), 1);
  EXPECT_EQ(PhotoIndex.used, 0u) << "every flag was cleared";
}

TEST_F(PhotoIndexTest, UseCountStopsAtItsMaximum) {
  ASSERT_EQ(AppendPhotoIndexRecord(Record(u"/a.jpg").data()), 1);
  platform::CriticalLock g(PhotoIndexLock());
  PhotoIndexRecord* r = FindPhotoIndexEntry(u"/a.jpg");
  ASSERT_NE(r, nullptr);
  r->RaiseUseCount();
  r->RaiseUseCount();
  // Two raises read back as 4, so the count is not simply the number of calls.
  EXPECT_EQ(r->UseCount(), 4);
  // One below the largest signed 32-bit value: the next raise reaches the maximum and a further
  // one must not wrap to a negative count.
  r->SetUseCount(0x7FFFFFFE);
  r->RaiseUseCount();
  EXPECT_EQ(r->UseCount(), 0x7FFFFFFF);
  r->RaiseUseCount();
  EXPECT_EQ(r->UseCount(), 0x7FFFFFFF);
}

TEST_F(PhotoIndexTest, SavesAndLoadsVersionThree) {
  const std::u16string file = folder + u"PhotoScan.db";
  EXPECT_EQ(SavePhotoIndex(), 0) << "an empty index";
  EXPECT_EQ(ReadAll(file).size(), 0u) << "leaves the file empty";
  const std::vector<uint8_t> a = Record(u"/x/a.jpg", u"one"), b = Record(u"/x/b.jpg");
  ASSERT_EQ(AppendPhotoIndexRecord(a.data()), 1);
  ASSERT_EQ(AppendPhotoIndexRecord(b.data()), 1);
  ASSERT_EQ(SavePhotoIndex(), 1);
  const std::vector<uint8_t> bytes = ReadAll(file);
  // One version byte, then each record at its own length. The mask 0x7F removes bit 15 of the size
  // word, and the unused tail of the buffers is not written.
  ASSERT_EQ(bytes.size(), (size_t)(1 + (a[4] | (a[5] & 0x7F) << 8) + (b[4] | (b[5] & 0x7F) << 8)));
  EXPECT_EQ(bytes[0], 3);
  ASSERT_EQ(LoadPhotoIndex(folder), 1);
  // The version byte stays out of the block, and loading reserves kPhotoIndexRoom bytes for
  // records to come.
  EXPECT_EQ(PhotoIndex.used, bytes.size() - 1);
  EXPECT_EQ(PhotoIndex.capacity, bytes.size() - 1 + kPhotoIndexRoom);
  ASSERT_NE(FindPhotoIndexEntry(u"/x/a.jpg"), nullptr);
  EXPECT_EQ(FindPhotoIndexEntry(u"/x/a.jpg")->Keywords(), u"one");

  // Another version starts empty and is written back as version 3.
  std::vector<uint8_t> old = bytes;
  // Only the version byte changes. The records behind it are still valid, so the version alone
  // decides that they are ignored.
  old[0] = 2;
  ASSERT_TRUE(albumtest::WriteBytes(file, old));
  ASSERT_EQ(LoadPhotoIndex(folder), 1);
  EXPECT_EQ(PhotoIndex.used, 0u);
  EXPECT_EQ(PhotoIndex.capacity, kPhotoIndexEmptyCapacity);
  ASSERT_EQ(AppendPhotoIndexRecord(b.data()), 1);
  ASSERT_EQ(SavePhotoIndex(), 1);
  EXPECT_EQ(ReadAll(file)[0], 3);
}

TEST_F(PhotoIndexTest, DamagedFilesKeepTheirValidPrefix) {
  const std::vector<uint8_t> r0 = Record(u"/d/0.jpg", u"k"), r1 = Record(u"/d/1.jpg"), r2 = Record(u"/d/2.jpg", u"kw");
  auto size = [](const std::vector<uint8_t>& r) { return (size_t)(r[4] | (r[5] & 0x7F) << 8); };
  // A sound file image to damage: the version byte, then records of 170, 168 and 172 bytes. Record
  // 1 therefore starts at 171 and record 2 at 339.
  std::vector<uint8_t> good{3};
  for (const auto* r : {&r0, &r1, &r2}) good.insert(good.end(), r->begin(), r->begin() + (ptrdiff_t)size(*r));
  const size_t at1 = 1 + size(r0), at2 = at1 + size(r1);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int records;
  };
  auto with = [&](size_t off, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[off] = value;
    return b;
  };
  // Replaces a record's 16-bit size word, low byte first. Callers set bit 15 themselves.
  auto sizeWord = [&](size_t recordAt, uint16_t word) {
    std::vector<uint8_t> b = good;
    b[recordAt + 4] = (uint8_t)word;
    b[recordAt + 5] = (uint8_t)(word >> 8);
    return b;
  };
  // Loading stops at the first record that fails a check and doesn't look for a good one behind
  // it: damage in the middle record leaves 1, though the last is intact. The 40 trailing bytes of
  // 0xFF look like a marker but are too few for a head, so they are left out without costing a
  // record.
  const Case cases[] = {
      {"whole", good, 3},
      {"cut in the last record", std::vector<uint8_t>(good.begin(), good.end() - 30), 2},
      {"cut inside the head", std::vector<uint8_t>(good.begin(), good.begin() + (ptrdiff_t)at1 + 100), 1},
      {"a few bytes past the last", [&] { auto b = good; b.insert(b.end(), 40, 0xFF); return b; }(), 3},
      {"size 0", sizeWord(at1, 0x8000), 1},
      {"size past the end", sizeWord(at2, (uint16_t)(0x8000 | (size(r2) + 2))), 2},
      {"bad marker at record 2", with(at1 + 2, 0xFE), 1},
      {"absurd length", sizeWord(1, 0xFFFF), 0},
      {"size not head plus lengths", sizeWord(at1, (uint16_t)(0x8000 | (size(r1) - 2))), 1},
      {"odd path length", [&] { auto b = good; b[at1 + 122] ^= 1; return b; }(), 1},
      {"only the version", {3}, 0},
      {"empty file", {}, 0},
  };
  const std::u16string file = folder + u"PhotoScan.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(albumtest::WriteBytes(file, c.bytes));
    // Damage is not an error to the caller: even an empty file loads with 1.
    ASSERT_EQ(LoadPhotoIndex(folder), 1);
    EXPECT_EQ(Offsets().size(), (size_t)c.records);
    for (int i = 0; i < 3; i++) {
      const std::u16string p = u"/d/" + platform::FromUtf8(std::to_string(i)) + u".jpg";
      EXPECT_EQ(FindPhotoIndexEntry(p) != nullptr, i < c.records) << i;
    }
    // The records kept are live, so compacting must not lose one.
    ASSERT_EQ(CompactPhotoIndex(), 1);
    // The next save writes exactly the valid records.
    ASSERT_EQ(AppendPhotoIndexRecord(r2.data()), 1);
    ASSERT_EQ(SavePhotoIndex(), 1);
    ASSERT_EQ(LoadPhotoIndex(folder), 1);
    EXPECT_EQ(ReadAll(file).size(), 1 + PhotoIndex.used);
    // Appending doesn't look for duplicates, so the undamaged case now holds the last record
    // twice, 4 in total.
    EXPECT_EQ(Offsets().size(), (size_t)c.records + 1);
  }
}

TEST_F(PhotoIndexTest, AFailedSaveKeepsThePreviousFile) {
  const std::u16string file = folder + u"PhotoScan.db";
  ASSERT_EQ(AppendPhotoIndexRecord(Record(u"/s/a.jpg").data()), 1);
  ASSERT_EQ(SavePhotoIndex(), 1);
  const std::vector<uint8_t> before = ReadAll(file);
  // Twenty records of more than 152 bytes each take the new file far past the limit set below,
  // which allows only 100 bytes over the old size.
  for (int i = 0; i < 20; i++)
    ASSERT_EQ(AppendPhotoIndexRecord(Record(u"/s/more" + platform::FromUtf8(std::to_string(i)) + u".jpg").data()), 1);
  // The write fails part-way: a file-size limit stops it even for the super-user.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. Ignored, it lets the write return an error that
  // SavePhotoIndex can report.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  small.rlim_cur = before.size() + 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is checked only after the limit and handler are restored, because both apply to the
  // whole process and would disturb later tests.
  const int saved1 = SavePhotoIndex();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(saved1, 0);
  EXPECT_EQ(ReadAll(file), before);
  // The super-user may write to a folder whatever its permission bits say, so this part would
  // prove nothing there.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(platform::ToUtf8(dir.Path()).c_str(), 0555), 0);
    EXPECT_EQ(SavePhotoIndex(), 0);
    // Write permission comes back before the checks go on, so that the folder can be changed
    // again.
    chmod(platform::ToUtf8(dir.Path()).c_str(), 0755);
    EXPECT_EQ(ReadAll(file), before);
  }
}

}  // namespace
