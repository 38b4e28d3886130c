/*
 * Checks the layer pixel stream and the mask block by writing them, looking at the raw bytes and
 * reading them back. A pixel stream is two 16-bit sides, one 32-bit colour word per pixel and a
 * flag byte; flag 1 is followed by a length and a zlib-packed plane of alpha high bytes. Colour
 * passes through the lossy word, so the colour checks expect decoded values and not the input. Cut
 * or altered copies are read too: where such a read fails, the picture or mask passed in must keep
 * its old content.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "core/MaskBlock.h"
#include "core/PixelStream.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/ScratchDir.h"

using TestDir = ScratchDir;

namespace {

// Frees the picture at scope exit, so a test that leaves early through an ASSERT does not leak it.
struct Img16 {
  ImageBGRA16 img;
  Img16(int w, int h, uint16_t b = 0, uint16_t g = 0, uint16_t r = 0, uint16_t a = 0xFFFF) {
    img.Create(w, h);
    for (int i = 0; i < w * h; ++i) {
      uint16_t* p = img.Pixels() + i * 4;
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
  }
  ~Img16() { img.Free(); }
  uint16_t* px(int x, int y) { return img.Pixel(x, y); }
};

std::vector<uint8_t> Written(const ImageBGRA16& img) {
  MemoryStream s;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(WriteLayerPixels(&img, s), 1);
  return s.Bytes();
}

}  // namespace

TEST(PixelStreamTest, WordsAndDecodedColours) {
  struct Case {
    uint16_t b, g, r;
    uint32_t yField, cb, cr;
    uint16_t ob, og, orr;
  };
  // The first field keeps 12 bits, so full white comes back as 4095 * 16 = 65520 and not 65535. In
  // the two 10-bit fields 512 is neutral, as the three grey rows show.
  const Case cases[] = {
      {65535, 65535, 65535, 4095, 512, 512, 65520, 65520, 65520},
      {0, 0, 0, 0, 512, 512, 0, 0, 0},
      {0, 0, 65535, 1223, 339, 1023, 0, 28, 65462},
      {32768, 32768, 32768, 2048, 512, 512, 32768, 32768, 32768},
  };
  for (const Case& c : cases) {
    Img16 in(3, 2, c.b, c.g, c.r);
    auto bytes = Written(in.img);
    // For 3 x 2 pixels: 4 header bytes, 6 words of 4 bytes and the flag, 29 in all.
    ASSERT_EQ(bytes.size(), 4u + 4 * 6 + 1);
    EXPECT_EQ(GetU16(bytes.data()), 3);
    EXPECT_EQ(GetU16(bytes.data() + 2), 2);
    uint32_t w = GetU32(bytes.data() + 4);
    EXPECT_EQ(w >> 20, c.yField);
    EXPECT_EQ((w >> 10) & 1023, c.cb);
    EXPECT_EQ(w & 1023, c.cr);
    EXPECT_EQ(bytes.back(), 0) << "an opaque stream ends with a single 0";

    MemoryStream rs(bytes);
    Img16 out(1, 1);
    ASSERT_EQ(ReadLayerPixels(rs, &out.img), 1);
    ASSERT_EQ(out.img.width, 3);
    ASSERT_EQ(out.img.height, 2);
    const uint16_t* p = out.px(2, 1);
    EXPECT_EQ(p[0], c.ob);
    EXPECT_EQ(p[1], c.og);
    EXPECT_EQ(p[2], c.orr);
    EXPECT_EQ(p[3], 0xFFFF);
    EXPECT_EQ(rs.Remaining(), 0u);
  }
}

TEST(PixelStreamTest, AlphaPlaneKeepsHighByte) {
  Img16 in(4, 1, 100, 200, 300);
  in.px(0, 0)[3] = 0xFF00;
  in.px(1, 0)[3] = 0xFFFE;
  in.px(2, 0)[3] = 0x1234;
  in.px(3, 0)[3] = 0;
  auto bytes = Written(in.img);
  // Four words follow the 4-byte header, so the flag sits at 20, the plane's length at 21 and its
  // zlib data at 25.
  const size_t flagAt = 4 + 16;
  ASSERT_GT(bytes.size(), flagAt + 5);
  EXPECT_EQ(bytes[flagAt], 1);
  uint32_t len = GetU32(bytes.data() + flagAt + 1);
  EXPECT_EQ(bytes.size(), flagAt + 5 + len);
  uint8_t plane[4];
  uLongf n = 4;
  ASSERT_EQ(uncompress(plane, &n, bytes.data() + flagAt + 5, len), Z_OK);
  // Only the high byte is kept: 0xFF00 and 0xFFFE both store 255, which reads back as 0xFFFF,
  // while 0x1234 stores 0x12 and comes back as 0x1200.
  EXPECT_EQ(std::vector<uint8_t>(plane, plane + 4), (std::vector<uint8_t>{255, 255, 0x12, 0}));

  MemoryStream rs(bytes);
  Img16 out(1, 1);
  ASSERT_EQ(ReadLayerPixels(rs, &out.img), 1);
  EXPECT_EQ(out.px(0, 0)[3], 0xFFFF);
  EXPECT_EQ(out.px(1, 0)[3], 0xFFFF);
  EXPECT_EQ(out.px(2, 0)[3], 0x1200);
  EXPECT_EQ(out.px(3, 0)[3], 0);
}

TEST(PixelStreamTest, StreamEndingAfterWordsReadsOpaque) {
  Img16 in(2, 2, 1000, 2000, 3000, 0x8000);
  auto bytes = Written(in.img);
  // Drops the flag and the alpha plane. The picture was written with alpha 0x8000, so 0xFFFF can
  // only be the reader's default.
  bytes.resize(4 + 16);
  MemoryStream rs(bytes);
  Img16 out(1, 1);
  ASSERT_EQ(ReadLayerPixels(rs, &out.img), 1);
  EXPECT_EQ(out.px(1, 1)[3], 0xFFFF);
}

TEST(PixelStreamTest, DamagedAlphaPlaneLeavesPictureOpaque) {
  Img16 in(8, 8, 1000, 2000, 3000, 0x4000);
  auto bytes = Written(in.img);
  // The 64 words take 256 bytes, so the zlib data starts at 265 and this changes its third byte,
  // just after the two-byte zlib header.
  bytes[4 + 256 + 5 + 2] ^= 0xFF;  // inside the zlib stream
  MemoryStream rs(bytes);
  Img16 out(1, 1);
  ASSERT_EQ(ReadLayerPixels(rs, &out.img), 1);
  EXPECT_EQ(out.px(3, 3)[3], 0xFFFF);
}

TEST(PixelStreamTest, ShortOrImpossibleStreamsFailAndChangeNothing) {
  Img16 in(5, 3, 1, 2, 3, 0x7777);
  auto bytes = Written(in.img);
  Img16 keep(2, 1, 9, 9, 9);
  // Every cut inside the header, the words or the alpha plane fails, except right after the words.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    // The 15 words end at byte 64; a stream cut there is read as an opaque picture.
    if (cut == 4 + 60) continue;
    MemoryStream rs(bytes.data(), cut);
    EXPECT_EQ(ReadLayerPixels(rs, &keep.img), 0) << cut;
    ASSERT_EQ(keep.img.width, 2);
    EXPECT_EQ(keep.px(1, 0)[0], 9);
  }
  // Sides of 0, and a size far beyond the bytes present, are refused before any allocation.
  for (auto [w, h] : {std::pair<uint16_t, uint16_t>{0, 5}, {5, 0}, {65535, 65535}}) {
    // Only eight bytes follow the header, while 65535 x 65535 words would need about 17 GB.
    uint8_t hdr[4 + 8] = {};
    PutU16(hdr, w);
    PutU16(hdr + 2, h);
    MemoryStream rs(hdr, sizeof hdr);
    EXPECT_EQ(ReadLayerPixels(rs, &keep.img), 0);
  }
}

TEST(PixelStreamTest, WriterRefusesWhatTheStreamCannotHold) {
  // 65536 does not fit the 16-bit width field and would be stored as 0. The sink must stay empty,
  // so the size has to be checked before the header is written.
  Img16 wide(65536, 1);
  MemoryStream s;
  EXPECT_EQ(WriteLayerPixels(&wide.img, s), 0);
  ImageBGRA16 empty;
  EXPECT_EQ(WriteLayerPixels(&empty, s), 0);
  EXPECT_TRUE(s.Bytes().empty());
}

TEST(PixelStreamTest, LargePictureRoundTripsThroughAFile) {
  // More words than the writer keeps pending, through the binary file class.
  TestDir dir;
  Img16 in(300, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x) {
      uint16_t* p = in.px(x, y);
      // Right of the middle x * 256 wraps: 0x9600 at x = 150, 0xFF00 at 255 and 0 at 256, so the
      // alpha plane gets partial, full and zero values.
      p[0] = (uint16_t)(x * 200), p[1] = (uint16_t)(y * 1500), p[2] = (uint16_t)(x * y), p[3] = (uint16_t)(x < 150 ? 0xFFFF : x * 256);
    }
  platform::File f;
  ASSERT_EQ(f.Open(dir / u"px.bin", platform::File::ModeCreateTruncate), 1);
  ASSERT_EQ(WriteLayerPixels(&in.img, f), 1);
  // Reading starts at the current position, which the writer left at the end.
  f.Seek(0);
  Img16 out(1, 1);
  ASSERT_EQ(ReadLayerPixels(f, &out.img), 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x) {
      uint16_t expect[4];
      DecodePixelWord(EncodePixelWord(in.px(x, y)), expect);
      const uint16_t* p = out.px(x, y);
      ASSERT_EQ(std::memcmp(p, expect, 6), 0) << x << "," << y;
      uint16_t a = in.px(x, y)[3];
      ASSERT_EQ(p[3], (a >> 8) == 255 ? 0xFFFF : (a & 0xFF00));
    }
}

TEST(MaskBlockTest, EmptyMaskIsFourZeroBytes) {
  ImageMask8 none;
  MemoryStream s;
  ASSERT_EQ(WriteMaskBlock(&none, s), 1);
  EXPECT_EQ(s.Bytes(), std::vector<uint8_t>(4, 0));

  ImageMask8 m;
  m.Create(3, 3);
  // Bytes after the block must stay unread: the empty form is 4 bytes long, and the position shows
  // that the reader stopped there.
  s.Write("xyz", 3);
  s.Seek(0);
  ASSERT_EQ(ReadMaskBlock(s, &m), 1);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(s.Position(), 4u);
}

TEST(MaskBlockTest, RoundTripAndDamage) {
  ImageMask8 m;
  m.Create(17, 9);
  for (uint32_t i = 0; i < m.byteSize; ++i) m.data[i] = (uint8_t)(i * 7);
  MemoryStream s;
  ASSERT_EQ(WriteMaskBlock(&m, s), 1);
  auto bytes = s.Bytes();
  // The length at offset 4 counts only the packed bytes behind the 8-byte header.
  EXPECT_EQ(GetU32(bytes.data() + 4), bytes.size() - 8);

  ImageMask8 back;
  MemoryStream rs(bytes);
  ASSERT_EQ(ReadMaskBlock(rs, &back), 1);
  ASSERT_EQ(back.width, 17);
  EXPECT_EQ(std::memcmp(back.data, m.data, m.byteSize), 0);

  // Short blocks, a zero length and a damaged stream all fail and leave the mask alone.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    MemoryStream t(bytes.data(), cut);
    EXPECT_EQ(ReadMaskBlock(t, &back), 0) << cut;
  }
  auto zeroLen = bytes;
  PutU32(zeroLen.data() + 4, 0);
  auto bad = bytes;
  // The packed data starts at 8, so this hits its third byte.
  bad[10] ^= 0x5A;
  auto wrongSize = bytes;
  PutU16(wrongSize.data(), 18);  // inflates to fewer bytes than claimed
  for (auto* b : {&zeroLen, &bad, &wrongSize}) {
    MemoryStream t(*b);
    EXPECT_EQ(ReadMaskBlock(t, &back), 0);
  }
  ASSERT_EQ(back.width, 17);
  EXPECT_EQ(std::memcmp(back.data, m.data, m.byteSize), 0);
  m.Free();
  back.Free();
}
