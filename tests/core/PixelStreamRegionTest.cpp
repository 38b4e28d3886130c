/*
 * Checks the stored forms of picture parts: a rectangle of an 8-bit picture, a snapshot of a
 * 16-bit one, and a raw dump file. The tests write a patterned picture, rewind or reopen the
 * result, read it into another picture and compare pixels. Expected colours are put through the
 * same conversions as the stored ones, since those lose precision. Refused input must leave the
 * target picture as it was.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <cstring>
#include <vector>

#include "core/ColorTables.h"
#include "core/RawDump.h"
#include "core/RegionSnapshot.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/ScratchDir.h"

using TestDir = ScratchDir;

namespace {

// The values wrap at 256. The seed changes only the first two channels; the third channel and
// alpha depend on the pixel index alone.
void Pattern(ImageBGRA8& p, int w, int h, int seed) {
  p.Create(w, h);
  for (uint32_t i = 0; i < (uint32_t)(w * h); ++i) {
    uint8_t* q = p.data + i * 4;
    q[0] = (uint8_t)(i * 37 + seed), q[1] = (uint8_t)(i * 11 + 3 * seed), q[2] = (uint8_t)(i * 5 + 200);
    q[3] = (uint8_t)(i * 7);
  }
}

// Right and bottom are exclusive, so the width is r - l and the height is b - t.
ImageRect Rect(int l, int t, int r, int b) {
  ImageRect x;
  x.left = l, x.top = t, x.right = r, x.bottom = b;
  return x;
}

}  // namespace

TEST(PixelStreamRegionTest, RegionKeepsYCbCrExactly) {
  ImageBGRA8 src, expect, dst;
  Pattern(src, 20, 15, 1);
  const ImageRect r = Rect(3, 4, 17, 13);
  for (int withAlpha : {1, 0}) {
    MemoryStream s;
    ASSERT_EQ(WriteRegionBGRA8(&src, s, r, withAlpha), 1);
    // The region is 14 x 9, so one byte per pixel fills bytes 0 to 125. Bytes 126 to 129 hold the
    // length of the next block, and the byte after that block is the alpha flag.
    EXPECT_EQ(s.Bytes()[14 * 9 + 4 + GetU32(s.Bytes().data() + 14 * 9)], withAlpha);
    // Only the two colour conversions may change a pixel.
    expect.CopyFrom(&src);
    expect.RGBToYCbCr();
    expect.YCbCrToRGB();
    // Filled again in each pass, because the previous read changed the region.
    Pattern(dst, 20, 15, 9);
    ImageBGRA8 before;
    before.CopyFrom(&dst);
    s.Seek(0);
    ASSERT_EQ(ReadRegionBGRA8(s, &dst, r), 1);
    EXPECT_EQ(s.Remaining(), 0u);
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool in = x >= 3 && x < 17 && y >= 4 && y < 13;
        const uint8_t* got = dst.Pixel(x, y);
        const uint8_t* want = in ? expect.Pixel(x, y) : before.Pixel(x, y);
        ASSERT_EQ(std::memcmp(got, want, 3), 0) << x << "," << y;
        // Without stored alpha the region becomes opaque; outside it the old alpha stays.
        ASSERT_EQ(got[3], in ? (withAlpha ? src.Pixel(x, y)[3] : 255) : before.Pixel(x, y)[3]);
      }
    before.Free();
  }
  src.Free();
  expect.Free();
  dst.Free();
}

TEST(PixelStreamRegionTest, TinyRegionsFitTheirCompressionBuffer) {
  ImageBGRA8 src, dst;
  Pattern(src, 4, 4, 5);
  Pattern(dst, 4, 4, 0);
  // Compressed data can be longer than its input when that is only a few bytes, so regions of 1
  // and 6 pixels test the room left for it.
  for (ImageRect r : {Rect(0, 0, 1, 1), Rect(1, 1, 3, 4)}) {
    MemoryStream s;
    ASSERT_EQ(WriteRegionBGRA8(&src, s, r, 1), 1);
    s.Seek(0);
    EXPECT_EQ(ReadRegionBGRA8(s, &dst, r), 1);
    EXPECT_EQ(dst.Pixel(r.left, r.top)[3], src.Pixel(r.left, r.top)[3]);
  }
  src.Free();
  dst.Free();
}

TEST(PixelStreamRegionTest, BadRegionsAndShortBlocks) {
  ImageBGRA8 src, dst;
  Pattern(src, 8, 6, 2);
  Pattern(dst, 8, 6, 4);
  MemoryStream s;
  ASSERT_EQ(WriteRegionBGRA8(&src, s, Rect(0, 0, 8, 6), 1), 1);
  auto bytes = s.Bytes();
  // Regions larger than the picture, empty or hanging out of it: refused before reading.
  for (ImageRect r : {Rect(0, 0, 9, 6), Rect(0, 0, 8, 7), Rect(2, 2, 2, 5), Rect(-1, 0, 7, 6), Rect(1, 0, 9, 6)}) {
    // The last two rectangles are 8 x 6 like the picture but shifted by one, so comparing sizes
    // alone would let them through.
    MemoryStream t(bytes);
    EXPECT_EQ(ReadRegionBGRA8(t, &dst, r), 0);
    EXPECT_EQ(t.Position(), 0u);
    MemoryStream w;
    EXPECT_EQ(WriteRegionBGRA8(&src, w, r, 0), 0);
    EXPECT_TRUE(w.Bytes().empty());
  }
  ImageBGRA8 before;
  before.CopyFrom(&dst);
  // 48 plane bytes, the 4-byte length and the block it counts: this is the offset of the alpha
  // flag.
  const size_t coarseEnd = 48 + 4 + GetU32(bytes.data() + 48);
  // Tries each proper prefix of the stream. The picture may change only once everything needed has
  // been read, or a late cut would leave it half written.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    MemoryStream t(bytes.data(), cut);
    int ok = ReadRegionBGRA8(t, &dst, Rect(0, 0, 8, 6));
    if (cut == coarseEnd) {
      // Ending right after the coarse plane reads as a complete opaque region.
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(dst.Pixel(5, 5)[3], 255);
      // Restores the picture so that later cuts are compared with the right pixels.
      dst.CopyFrom(&before);
    } else {
      ASSERT_EQ(ok, 0) << cut;
      ASSERT_EQ(std::memcmp(dst.data, before.data, before.byteSize), 0) << cut;
    }
  }
  src.Free();
  dst.Free();
  before.Free();
}

TEST(PixelStreamRegionTest, SnapshotOfA16BitPicture) {
  InitColorTables();
  ImageBGRA16 img, back;
  img.Create(9, 7);
  for (uint32_t i = 0; i < img.pixelCount; ++i) {
    uint16_t* p = img.Pixels() + i * 4;
    // With 63 pixels the largest value is 62 * 1000 = 62000, so the ramps don't wrap.
    p[0] = (uint16_t)(i * 1000), p[1] = (uint16_t)(i * 900), p[2] = (uint16_t)(65535 - i * 700);
    p[3] = i == 4 ? 0x8040 : 0xFFFF;
  }
  MemoryStream s;
  ASSERT_EQ(WriteRegionSnapshot(&img, s), 1);
  ImageBGRA8 b8;
  img.ToBGRA8(&b8);
  // The snapshot goes through 8 bits and YCbCr, so the expected picture takes the same steps in
  // the same order.
  b8.RGBToYCbCr();
  b8.YCbCrToRGB();
  ImageBGRA16 expect;
  expect.FromBGRA8(&b8, 1);
  // The target needs its size before the read; an empty one is refused below.
  back.Create(9, 7);
  s.Seek(0);
  ASSERT_EQ(ReadRegionSnapshot(s, &back), 1);
  EXPECT_EQ(std::memcmp(back.data, expect.data, back.byteSize), 0);
  // Alpha 0x8040 is kept as 0x80 in 8 bits and comes back as 0x8000.
  EXPECT_EQ(back.Pixel(4, 0)[3], 0x8000);

  ImageBGRA16 empty;
  MemoryStream none;
  EXPECT_EQ(WriteRegionSnapshot(&empty, none), 0);
  // Rewound so that the failure comes from the empty target and not from a stream already read to
  // its end.
  s.Seek(0);
  EXPECT_EQ(ReadRegionSnapshot(s, &empty), 0);
  for (auto* i : {&img, &back, &expect}) i->Free();
  b8.Free();
}

TEST(PixelStreamRegionTest, RawDumpFiles) {
  TestDir dir;
  const std::u16string path = dir / u"dump.raw";
  ImageBGRA8 src, back;
  Pattern(src, 5, 3, 7);
  ASSERT_EQ(SaveRawDump(&src, path.c_str()), 1);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(platform::ReadWholeFile(path, bytes, 1 << 20), 1);
  // Two 4-byte sizes, then 5 * 3 pixels of 3 bytes, without alpha.
  ASSERT_EQ(bytes.size(), 8u + 45);
  EXPECT_EQ(GetU32(bytes.data()), 5u);
  EXPECT_EQ(GetU32(bytes.data() + 4), 3u);
  // Pixel (1, 1) has index 5 + 1 = 6; rows follow each other without padding.
  EXPECT_EQ(std::memcmp(bytes.data() + 8 + 3 * 6, src.Pixel(1, 1), 3), 0);

  ASSERT_EQ(LoadRawDump(&back, path.c_str()), 1);
  ASSERT_EQ(back.width, 5);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(std::memcmp(back.data + i * 4, src.data + i * 4, 3), 0);
    EXPECT_EQ(back.data[i * 4 + 3], 255);
  }

  // Impossible sizes and short files are refused; the picture keeps what it had.
  struct Case {
    uint32_t w, h;
    size_t rowBytes;
  };
  // 70000 x 1 comes with all its 210000 bytes, so the width alone is the reason to refuse it. 5 x
  // 3 needs 45 bytes and gets 44.
  for (Case c : {Case{70000, 1, 210000}, Case{0, 3, 0}, Case{5, 0, 0}, Case{5, 3, 44}}) {
    std::vector<uint8_t> f(8 + c.rowBytes, 1);
    PutU32(f.data(), c.w);
    PutU32(f.data() + 4, c.h);
    ASSERT_EQ(platform::ReplaceFileAtomic(path, f.data(), f.size()), 1);
    EXPECT_EQ(LoadRawDump(&back, path.c_str()), 0) << c.w;
    EXPECT_EQ(back.width, 5);
    // The refused files are filled with 1, while the first byte of the pattern is the seed, 7.
    EXPECT_EQ(back.data[0], src.data[0]);
  }
  EXPECT_EQ(LoadRawDump(&back, (dir / u"missing").c_str()), 0);
  ImageBGRA8 empty;
  EXPECT_EQ(SaveRawDump(&empty, path.c_str()), 0);
  src.Free();
  back.Free();
}
