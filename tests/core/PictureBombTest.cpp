// Files whose headers claim far more picture than their data holds cost no more than their
// size: reading their information and making their thumbnails stays fast and small.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "ExifFixtures.h"
#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "core/Thumbnail.h"

using namespace exiftest;

namespace {

struct Image : ImageBGRA8 {
  ~Image() { Free(); }
};

void Le16At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void Le32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Le16At(b, at, v & 0xFFFF);
  Le16At(b, at + 2, v >> 16);
}

std::vector<uint8_t> Bmp(int32_t w, int32_t h, int bpp, uint32_t compression, std::vector<uint8_t> body) {
  const size_t palette = bpp <= 8 ? (size_t)4 << bpp : 0;
  std::vector<uint8_t> b(54 + palette, 0);
  b[0] = 'B', b[1] = 'M';
  Le32At(b, 10, (uint32_t)(54 + palette));
  Le32At(b, 14, 40);
  Le32At(b, 18, (uint32_t)w);
  Le32At(b, 22, (uint32_t)h);
  Le16At(b, 26, 1);
  Le16At(b, 28, (uint32_t)bpp);
  Le32At(b, 30, compression);
  b.insert(b.end(), body.begin(), body.end());
  Le32At(b, 2, (uint32_t)b.size());
  return b;
}

// One frame at (left, top), LZW data of a few codes (min code size 2).
std::vector<uint8_t> Gif(int sw, int sh, int left, int top, int fw, int fh) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0};
  Le16At(g, 6, (uint32_t)sw);
  Le16At(g, 8, (uint32_t)sh);
  g.insert(g.end(), {0, 0, 0, 255, 255, 255});  // two colours
  std::vector<uint8_t> d = {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Le16At(d, 1, (uint32_t)left);
  Le16At(d, 3, (uint32_t)top);
  Le16At(d, 5, (uint32_t)fw);
  Le16At(d, 7, (uint32_t)fh);
  g.insert(g.end(), d.begin(), d.end());
  g.insert(g.end(), {2, 4, 0x84, 0x8F, 0xA9, 0xCB, 0, 0x3B});
  return g;
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

TEST(PictureBombs, CostNoMoreThanTheirSize) {
  struct Case {
    const char* name;
    const char16_t* file;
    std::vector<uint8_t> bytes;
    int32_t width, height;  // what the header tells
  };
  const Case cases[] = {
      {"GIF claiming 40000 x 40000", u"screen.gif", Gif(40000, 40000, 0, 0, 40000, 40000), 40000, 40000},
      {"GIF frame far outside a small screen", u"far.gif", Gif(16, 16, 60000, 60000, 4000, 4000), 4000, 4000},
      {"BMP claiming 40000 x 40000", u"big.bmp", Bmp(40000, 40000, 24, 0, {0, 0, 255, 0}), 40000, 40000},
      {"run-length BMP of 40 x 50,462,750", u"rle.bmp", Bmp(40, 50462750, 8, 1, {4, 1, 0, 1}), 40, 50462750},
  };
  TestDir dir;
  const long before = PeakKiB();
  for (const Case& c : cases) {
    const std::u16string path = dir / c.file;
    ASSERT_TRUE(Write(path, c.bytes));
    int32_t w = 0, h = 0;
    const int format = platform::CodecDetectFormat(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(platform::CodecReadSize(c.bytes.data(), c.bytes.size(), format, &w, &h), 1) << c.name;
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;

    const auto start = std::chrono::steady_clock::now();
    ImageInfo info;
    info.Init();
    EXPECT_EQ(info.ReadFile(path.c_str()), 1) << c.name;
    EXPECT_EQ(info.width, (uint16_t)c.width) << c.name;
    info.Release();
    Image quick, best;
    (void)DecodeThumbnail(path.c_str(), 200, &quick, 0);
    EXPECT_EQ(DecodeThumbnail(path.c_str(), 200, &best, 1), 0) << c.name;
    // Decoders refuse the data outright, whatever the limit.
    struct Refuse : platform::CodecSink {
      uint8_t* Allocate(int32_t, int32_t) override { return asked = true, nullptr; }
      bool asked = false;
    } refuse;
    EXPECT_EQ(platform::CodecDecodeMemory(c.bytes.data(), c.bytes.size(), format, refuse, platform::kCodecNoSideLimit), 0);
    EXPECT_FALSE(refuse.asked) << c.name;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 50.0) << c.name;
  }
  EXPECT_LT(PeakKiB() - before, 32 * 1024);
}

// A GIF whose small frame sits in a huge screen is the frame alone; one that fills a fair
// part of its screen keeps the screen around it.
TEST(PictureBombs, GifCanvasIsWhatTheFrameCanFill) {
  Image p;
  p.Create(8, 8);
  for (int i = 0; i < 64; ++i) {
    uint8_t* q = p.data + i * 4;
    q[0] = q[1] = q[2] = (uint8_t)(i % 2 ? 255 : 0), q[3] = 255;
  }
  const std::vector<uint8_t> plain = Encode(p, platform::kCodecGif);
  for (auto [sw, sh, left, top, w, h] : {std::array<int, 6>{30000, 30000, 100, 100, 8, 8},
                                         std::array<int, 6>{12, 12, 2, 3, 12, 12}}) {
    std::vector<uint8_t> g = plain;
    Le16At(g, 6, (uint32_t)sw);
    Le16At(g, 8, (uint32_t)sh);
    const size_t desc = 13 + ((g[10] & 0x80) ? (size_t)3 << ((g[10] & 7) + 1) : 0);
    size_t at = desc;
    while (g[at] == 0x21) {  // skip extensions
      at += 2;
      while (g[at]) at += g[at] + 1;
      ++at;
    }
    ASSERT_EQ(g[at], 0x2C);
    Le16At(g, at + 1, (uint32_t)left);
    Le16At(g, at + 3, (uint32_t)top);
    Image out;
    ASSERT_EQ(DecodeImageMemory(g.data(), (uint32_t)g.size(), platform::kCodecGif, platform::kCodecNoSideLimit, &out), 1);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    const int x0 = w == 8 ? 0 : left, y0 = w == 8 ? 0 : top;
    EXPECT_EQ(out.Pixel(x0 + 1, y0)[0], 255);
    EXPECT_EQ(out.Pixel(x0, y0)[0], 0);
  }
}

// Thumbnails made strip by strip are the same bytes as a whole decode fitted afterwards.
TEST(PictureBombs, StripThumbnailsMatchTheWholePicture) {
  TestDir dir;
  for (int format : {platform::kCodecPng, platform::kCodecBmp, platform::kCodecGif, platform::kCodecTga, platform::kCodecPcx}) {
    for (auto [w, h] : {std::array<int, 2>{613, 419}, std::array<int, 2>{150, 1700}, std::array<int, 2>{300, 40}}) {
      Image p;
      p.Create(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* q = p.Pixel(x, y);
          q[0] = (uint8_t)(x * 7 + y), q[1] = (uint8_t)(y * 3), q[2] = (uint8_t)(x ^ y), q[3] = 255;
        }
      const std::vector<uint8_t> bytes = Encode(p, format);
      const char16_t* ext = format == platform::kCodecPng   ? u".png"
                            : format == platform::kCodecBmp ? u".bmp"
                            : format == platform::kCodecGif ? u".gif"
                            : format == platform::kCodecTga ? u".tga"
                                                            : u".pcx";
      const std::u16string path = dir / (std::u16string(u"p") + ext);
      ASSERT_TRUE(Write(path, bytes));
      Image whole, expect, got;
      ASSERT_EQ(DecodeImageMemory(bytes.data(), (uint32_t)bytes.size(), format, platform::kCodecNoSideLimit, &whole), 1);
      ASSERT_TRUE(FitResampleThumbnail(whole, 200, &expect));
      ASSERT_EQ(DecodeThumbnail(path.c_str(), 200, &got, 1), 1) << format << " " << w;
      ASSERT_EQ(got.width, expect.width);
      ASSERT_EQ(got.height, expect.height);
      EXPECT_EQ(0, std::memcmp(got.data, expect.data, got.byteSize)) << format << " " << w;
    }
  }
}

namespace {

// A 32-bit TGA of w x h, run-length packets of up to 3 pixels that cross row ends, origin
// from descriptor bits; alpha 0 everywhere unless alpha is set.
std::vector<uint8_t> PackedTga(int w, int h, int descriptor, bool alpha) {
  std::vector<uint8_t> t(18, 0);
  t[2] = 10;
  Le16At(t, 12, (uint32_t)w);
  Le16At(t, 14, (uint32_t)h);
  t[16] = 32;
  t[17] = (uint8_t)(8 | descriptor);
  for (int i = 0, n = w * h; i < n;) {
    const int run = std::min(3, n - i);
    const bool repeat = (i / 3) % 2 == 0;
    t.push_back((uint8_t)((repeat ? 0x80 : 0) | (run - 1)));
    for (int k = 0; k < (repeat ? 1 : run); ++k) {
      const int j = i + k;
      t.insert(t.end(), {(uint8_t)(j * 5), (uint8_t)(j / 7), (uint8_t)(j * 13 / 3), (uint8_t)(alpha && j % 11 == 3 ? j : 0)});
    }
    i += run;
  }
  return t;
}

}  // namespace

// Every TGA origin, run-length packets across row ends, and an unused alpha channel: the
// strip thumbnail is still the whole decode fitted afterwards.
TEST(PictureBombs, StripTgaThumbnailsKeepOriginAndAlpha) {
  TestDir dir;
  for (int descriptor : {0x00, 0x10, 0x20, 0x30})
    for (bool alpha : {false, true}) {
      const std::vector<uint8_t> bytes = PackedTga(333, 251, descriptor, alpha);
      const std::u16string path = dir / u"p.tga";
      ASSERT_TRUE(Write(path, bytes));
      Image whole, expect, got;
      ASSERT_EQ(DecodeImageMemory(bytes.data(), (uint32_t)bytes.size(), platform::kCodecTga, platform::kCodecNoSideLimit, &whole), 1);
      ASSERT_TRUE(FitResampleThumbnail(whole, 100, &expect));
      ASSERT_EQ(DecodeThumbnail(path.c_str(), 100, &got, 1), 1) << descriptor << " " << alpha;
      ASSERT_EQ(got.width, expect.width);
      ASSERT_EQ(got.height, expect.height);
      EXPECT_EQ(0, std::memcmp(got.data, expect.data, got.byteSize)) << descriptor << " " << alpha;
    }
}

// A large TGA's thumbnail holds the thumbnail and one strip, never the whole picture (the
// picture here is 400 MB as pixels; its file, one run-length packet per 128 pixels, 5 MB).
TEST(PictureBombs, LargeTgaThumbnailStaysSmall) {
  TestDir dir;
  const int w = 10000, h = 10000;
  std::vector<uint8_t> t(18, 0);
  t[2] = 10;
  Le16At(t, 12, w);
  Le16At(t, 14, h);
  t[16] = 24;
  const size_t packets = ((size_t)w * h + 127) / 128;
  t.reserve(18 + packets * 4);
  for (size_t i = 0; i < packets; ++i) t.insert(t.end(), {0xFF, (uint8_t)i, (uint8_t)(i >> 8), 200});
  const std::u16string path = dir / u"big.tga";
  ASSERT_TRUE(Write(path, t));
  t = {};
  const long before = PeakKiB();
  Image got;
  ASSERT_EQ(DecodeThumbnail(path.c_str(), 256, &got, 1), 1);
  EXPECT_EQ(got.width, 256);
  EXPECT_EQ(got.height, 256);
  EXPECT_LT(PeakKiB() - before, 64 * 1024);
}
