#include "ui/skin/Draw.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "ui/sprite/BlendTables.h"

namespace {

// An image whose pixels are all |color| (a colour word).
ImageBGRA8 Filled(int w, int h, uint32_t color) {
  ImageBGRA8 img;
  img.Create(w, h);
  for (uint32_t i = 0; i < img.pixelCount; ++i) std::memcpy(img.data + i * 4, &color, 4);
  return img;
}

uint32_t At(const ImageBGRA8& img, int x, int y) {
  uint32_t v;
  std::memcpy(&v, img.Pixel(x, y), 4);
  return v;
}

// Owns the images of one test.
struct Images {
  std::vector<ImageBGRA8*> owned;
  ImageBGRA8& Add(ImageBGRA8 img) {
    owned.push_back(new ImageBGRA8(img));
    return *owned.back();
  }
  ~Images() {
    for (ImageBGRA8* i : owned) {
      i->Free();
      delete i;
    }
  }
};

// A picture in which every pixel tells where it came from.
ImageBGRA8 Numbered(int w, int h) {
  ImageBGRA8 img;
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = (uint8_t)x;
      p[1] = (uint8_t)y;
      p[2] = 7;
      p[3] = 255;
    }
  return img;
}

class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EnsureBlendTables(), 1); }
  Images images;
};

}  // namespace

TEST_F(DrawTest, NineSliceOfA100PictureUsesTiles35AndCorners32And33) {
  ImageBGRA8& pic = images.Add(Numbered(100, 100));
  ImageBGRA8& same = images.Add(Filled(100, 100, 0));
  EXPECT_EQ(StretchNineSlice(same, pic), 1);
  EXPECT_EQ(std::memcmp(same.data, pic.data, pic.byteSize), 0);

  ImageBGRA8& big = images.Add(Filled(180, 150, 0));
  StretchNineSlice(big, pic);
  // Left corner 32, tiles of 35 from source 32, right part 33 taken from the picture's end.
  auto srcCol = [](int x) { return x < 32 ? x : x >= 180 - 33 ? x - 80 : 32 + (x - 32) % 35; };
  auto srcRow = [](int y) { return y < 32 ? y : y >= 150 - 33 ? y - 50 : 32 + (y - 32) % 35; };
  for (int x : {0, 31, 32, 66, 67, 101, 146, 147, 179})
    for (int y : {0, 31, 32, 66, 67, 116, 117, 149}) {
      const uint8_t* p = big.Pixel(x, y);
      ASSERT_EQ(p[0], srcCol(x)) << x << "," << y;
      ASSERT_EQ(p[1], srcRow(y)) << x << "," << y;
    }
}

TEST_F(DrawTest, NineSliceWithGivenCornersAndTinyPictures) {
  ImageBGRA8& pic = images.Add(Numbered(100, 60));
  ImageBGRA8& dst = images.Add(Filled(200, 90, 0));
  // Corners 25 x 5: tile width (100 - 25 - 30) / 2 = 22, right part 53; tile height 12, bottom 43.
  StretchNineSlice(dst, pic, 25, 5);
  for (int x : {24, 25, 46, 47, 146, 147, 199}) {
    const int sx = x < 25 ? x : x >= 200 - 53 ? x - 100 : 25 + (x - 25) % 22;
    EXPECT_EQ(dst.Pixel(x, 0)[0], sx) << x;
  }
  for (int y : {4, 5, 16, 17, 46, 47, 89}) {
    const int sy = y < 5 ? y : y >= 90 - 43 ? y - 30 : 5 + (y - 5) % 12;
    EXPECT_EQ(dst.Pixel(0, y)[1], sy) << y;
  }
  // A picture smaller than one tile still fills the destination from its own pixels.
  ImageBGRA8& tiny = images.Add(Numbered(4, 3));
  ImageBGRA8& out = images.Add(Filled(30, 20, 0));
  StretchNineSlice(out, tiny);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_TRUE(out.Pixel(x, y)[0] < 4 && out.Pixel(x, y)[1] < 3 && out.Pixel(x, y)[3] == 255);
}

TEST_F(DrawTest, BlendImageOpacityRules) {
  ImageBGRA8& src = images.Add(Numbered(10, 10));
  ImageBGRA8& dst = images.Add(Filled(10, 10, MakeColorWord(9, 9, 9, 40)));
  BlendImage(dst, src, 0, 0, 1, nullptr, 256);
  EXPECT_EQ(std::memcmp(dst.data, src.data, src.byteSize), 0);  // opaque at 256 is a copy

  const uint32_t before = MakeColorWord(50, 60, 70, 80);
  ImageBGRA8& faint = images.Add(Filled(4, 4, MakeColorWord(255, 255, 255, 1)));
  ImageBGRA8& d2 = images.Add(Filled(4, 4, before));
  BlendImage(d2, faint, 0, 0, 1, nullptr, 255);
  EXPECT_EQ(At(d2, 2, 2), before);  // weight 255 * 1 is not above 255
  BlendImage(d2, faint, 0, 0, 1, nullptr, 256);
  EXPECT_NE(At(d2, 2, 2), before);  // 256 * 1 is

  // Weight 128 of source 200 over 100: 100 + 50; alpha combined or kept.
  ImageBGRA8& half = images.Add(Filled(2, 1, MakeColorWord(200, 200, 200, 128)));
  ImageBGRA8& d3 = images.Add(Filled(2, 1, MakeColorWord(100, 100, 100, 100)));
  BlendImage(d3, half, 0, 0, 1, nullptr, 256);
  EXPECT_EQ(At(d3, 0, 0), MakeColorWord(150, 150, 150, (127 * 100 + 127) / 255 + 128));
  ImageBGRA8& d4 = images.Add(Filled(2, 1, MakeColorWord(100, 100, 100, 100)));
  BlendImage(d4, half, 0, 0, 0, nullptr, 256);
  EXPECT_EQ(At(d4, 0, 0), MakeColorWord(150, 150, 150, 100));
}

TEST_F(DrawTest, BlendImageClipsToDestinationAndClipRect) {
  ImageBGRA8& src = images.Add(Filled(6, 6, MakeColorWord(255, 0, 0)));
  struct Case {
    int x, y;
    RECT clip;
    int painted;  // pixels of the 8 x 8 destination that become red
  };
  const Case cases[] = {
      {-3, -3, RECT{}, 9},          // only the lower-right 3 x 3 lands
      {5, 5, RECT{}, 9},            // cut by the destination's edge
      {1, 1, RECT{0, 0, 4, 3}, 6},  // cut by the clip: columns 1-3, rows 1-2
      {8, 0, RECT{}, 0},            // entirely right of it
      {-6, 0, RECT{}, 0},           // ends exactly at the left edge
      {0, 0, RECT{5, 5, 5, 9}, 36}, // empty clip means the whole destination
  };
  for (const Case& c : cases) {
    ImageBGRA8 dst = Filled(8, 8, 0);
    RECT clip = c.clip;
    BlendImage(dst, src, c.x, c.y, 1, &clip, 256);
    int red = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) red += At(dst, x, y) == MakeColorWord(255, 0, 0);
    EXPECT_EQ(red, c.painted) << c.x << "," << c.y;
    if (c.clip.left == c.clip.right) {
      EXPECT_TRUE(clip == (RECT{0, 0, 8, 8}));  // written back
    }
    dst.Free();
  }
}

TEST_F(DrawTest, BlendImageColoredUsesRedCoverage) {
  ImageBGRA8& cov = images.Add(Filled(3, 1, 0));
  cov.Pixel(0, 0)[2] = 255;
  cov.Pixel(1, 0)[2] = 128;
  cov.Pixel(2, 0)[0] = 255;  // only the red byte counts
  const uint32_t k = MakeColorWord(200, 100, 0, 255);
  ImageBGRA8& clear = images.Add(Filled(3, 1, 0));
  BlendImageColored(clear, cov, 0, 0, k, nullptr);
  EXPECT_EQ(At(clear, 0, 0), MakeColorWord(200, 100, 0, 255));
  EXPECT_EQ(At(clear, 1, 0), MakeColorWord(200, 100, 0, 128));  // colour with the coverage as alpha
  EXPECT_EQ(At(clear, 2, 0), 0u);                                // no coverage, untouched

  ImageBGRA8& grey = images.Add(Filled(3, 1, MakeColorWord(40, 40, 40, 200)));
  BlendImageColored(grey, cov, 0, 0, k, nullptr);
  const uint8_t* p = grey.Pixel(1, 0);
  EXPECT_EQ(p[2], (127 * 40 + 127) / 255 + (128 * 200 + 127) / 255);
  EXPECT_EQ(p[0], (127 * 40 + 127) / 255);
  EXPECT_EQ(p[3], (127 * 200 + 127) / 255 + 128);
}

TEST_F(DrawTest, LineAAOneWideHorizontalLineAndPen) {
  ImageBGRA8& dst = images.Add(Filled(20, 10, 0));
  POINT pen{2, 5};
  DrawLineAA(dst, pen, 12, 5, MakeColorWord(200, 100, 50), 10, 0, 255);
  EXPECT_TRUE(pen == (POINT{12, 5}));
  for (int x = 0; x < 20; ++x) {
    const uint8_t* p = dst.Pixel(x, 5);
    if (x >= 2 && x <= 12) {
      EXPECT_EQ(p[2], (200 * 255) >> 8) << x;
      EXPECT_EQ(p[0], (50 * 255) >> 8) << x;
      EXPECT_EQ(p[3], 254) << x;
    } else {
      EXPECT_EQ(At(dst, x, 5), 0u) << x;  // the ends are trimmed
    }
  }
  for (int x = 0; x < 20; ++x) EXPECT_EQ(At(dst, x, 4), 0u) << x;  // the fringe rounds away

  // Equal points and over-long segments draw nothing; the long one keeps the pen.
  ImageBGRA8& none = images.Add(Filled(20, 10, 0));
  POINT same{4, 4};
  DrawLineAA(none, same, 4, 4, MakeColorWord(255, 255, 255), 30, 0, 255);
  POINT far{0, 0};
  DrawLineAA(none, far, 10001, 0, MakeColorWord(255, 255, 255), 10, 0, 255);
  EXPECT_TRUE(far == (POINT{0, 0}));
  for (uint32_t i = 0; i < none.byteSize; ++i) ASSERT_EQ(none.data[i], 0);
}

TEST_F(DrawTest, LineAADashesAndAlphaAndClipping) {
  ImageBGRA8& dst = images.Add(Filled(40, 5, MakeColorWord(100, 100, 100)));
  POINT pen{0, 2};
  DrawLineAA(dst, pen, 39, 2, MakeColorWord(255, 255, 255), 10, 1, 255);
  // Distance s from the start: pieces with odd round(s / 4) are black.
  for (int x = 1; x < 39; ++x) {
    const int k = (int)(x * 0.25 + 0.5);
    const uint8_t v = dst.Pixel(x, 2)[0];
    if (k & 1) EXPECT_LT(v, 100) << x;
    else EXPECT_GT(v, 100) << x;
  }
  // Half alpha moves half way; a thick diagonal far outside the picture stays harmless.
  ImageBGRA8& soft = images.Add(Filled(10, 3, 0));
  POINT p2{0, 1};
  DrawLineAA(soft, p2, 9, 1, MakeColorWord(0, 0, 255), 10, 0, 128);
  EXPECT_EQ(soft.Pixel(5, 1)[0], (255 * (255 * 128 / 255)) >> 8);
  POINT p3{-3000, -3000};
  DrawLineAA(soft, p3, 3000, 3000, MakeColorWord(255, 0, 0), 200, 0, 255);
  EXPECT_GT(soft.Pixel(0, 0)[3], 0);
}

TEST_F(DrawTest, RectOutlineAndEllipse) {
  ImageBGRA8& dst = images.Add(Filled(30, 30, 0));
  POINT pen{};
  DrawRectOutline(dst, pen, RECT{5, 5, 20, 15}, MakeColorWord(255, 255, 255), 10, 0);
  EXPECT_TRUE(pen == (POINT{5, 5}));
  EXPECT_GT(dst.Pixel(12, 5)[3], 200);
  EXPECT_GT(dst.Pixel(20, 10)[3], 200);
  EXPECT_GT(dst.Pixel(12, 15)[3], 200);
  EXPECT_GT(dst.Pixel(5, 10)[3], 200);
  EXPECT_EQ(dst.Pixel(12, 10)[3], 0);

  ImageBGRA8& e = images.Add(Filled(30, 30, 0));
  RECT flat{3, 8, 20, 8};
  DrawEllipse(e, pen, flat, MakeColorWord(255, 255, 255));
  for (uint32_t i = 0; i < e.byteSize; ++i) ASSERT_EQ(e.data[i], 0);
  RECT flipped{25, 25, 5, 5};
  DrawEllipse(e, pen, flipped, MakeColorWord(255, 255, 255));
  EXPECT_TRUE(flipped == (RECT{5, 5, 25, 25}));
  EXPECT_GT(e.Pixel(15, 5)[3], 100);   // top
  EXPECT_GT(e.Pixel(25, 15)[3], 100);  // right
  EXPECT_EQ(e.Pixel(15, 15)[3], 0);    // centre stays empty
}

TEST_F(DrawTest, FillRectAlphaKeepsEdgeColumnsAndWeighsByPixelAlpha) {
  ImageBGRA8& img = images.Add(Filled(6, 3, MakeColorWord(100, 200, 100, 255)));
  img.Pixel(2, 1)[3] = 0;
  FillRectAlpha(img, RECT{-5, -5, 50, 50}, MakeColorWord(200, 100, 100), 128);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(At(img, 0, y), MakeColorWord(100, 200, 100, 255));
    EXPECT_EQ(At(img, 5, y), MakeColorWord(100, 200, 100, 255));
  }
  // e = 128: red 100 + 100 * 128 / 255, green 200 - 100 * 128 / 255 (toward zero).
  EXPECT_EQ(At(img, 3, 1), MakeColorWord(150, 150, 100, 255));
  EXPECT_EQ(img.Pixel(2, 1)[3], 0);
  EXPECT_EQ(img.Pixel(2, 1)[2], 100);  // alpha 0 weighs nothing below alpha 255

  FillRectAlpha(img, RECT{2, 1, 3, 2}, MakeColorWord(200, 100, 100), 255);
  EXPECT_EQ(At(img, 2, 1), MakeColorWord(200, 100, 100, 255));
}

TEST_F(DrawTest, FrameRectLeavesCorners) {
  ImageBGRA8& two = images.Add(Filled(6, 6, 0));
  DrawFrameRect(two, RECT{1, 1, 3, 3}, MakeColorWord(255, 0, 0), 255);
  for (uint32_t i = 0; i < two.byteSize; ++i) ASSERT_EQ(two.data[i], 0);

  ImageBGRA8& img = images.Add(Filled(8, 8, 0));
  DrawFrameRect(img, RECT{1, 1, 5, 4}, MakeColorWord(10, 20, 30), 255);
  const uint32_t k = MakeColorWord(10, 20, 30, 255);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool edgeRow = (y == 1 || y == 3) && x >= 2 && x <= 3;
      const bool edgeCol = (x == 1 || x == 4) && y == 2;
      EXPECT_EQ(At(img, x, y), edgeRow || edgeCol ? k : 0u) << x << "," << y;
    }
  // Half alpha over opaque grey: blended, alpha combined.
  ImageBGRA8& grey = images.Add(Filled(5, 5, MakeColorWord(100, 100, 100)));
  DrawFrameRect(grey, RECT{0, 0, 5, 5}, MakeColorWord(200, 200, 200), 128);
  EXPECT_EQ(At(grey, 2, 0), MakeColorWord(150, 150, 150, 255));
  EXPECT_EQ(At(grey, 0, 0), MakeColorWord(100, 100, 100));
}

TEST_F(DrawTest, GradientLineCases) {
  const uint32_t k0 = MakeColorWord(0, 0, 0, 0), k1 = MakeColorWord(255, 128, 0, 0);
  auto fresh = [&] { return &images.Add(Filled(12, 12, MakeColorWord(1, 1, 1, 7))); };
  auto untouched = [](const ImageBGRA8& img) {
    for (uint32_t i = 0; i < img.pixelCount; ++i)
      if (std::memcmp(img.data + i * 4, "\x01\x01\x01\x07", 4) != 0) return false;
    return true;
  };
  ImageBGRA8* img = fresh();
  DrawGradientLine(*img, 10, 5, 2, 5, k0, k1, 1.0);
  EXPECT_TRUE(untouched(*img));  // drawn from the start toward a smaller end: nothing

  img = fresh();
  DrawGradientLine(*img, 2, 5, 10, 5, k0, k1, 1.0);
  for (int x = 0; x < 12; ++x) {
    const bool drawn = x >= 2 && x <= 9;
    EXPECT_EQ(img->Pixel(x, 5)[3], drawn ? 255 : 7) << x;
  }
  EXPECT_EQ(At(*img, 6, 5), MakeColorWord(0, 0, 0));                   // middle: centre colour
  EXPECT_EQ(At(*img, 2, 5), MakeColorWord(254, 127, 0));               // u = 255 at the ends
  EXPECT_EQ(At(*img, 4, 5), MakeColorWord(128 * 255 >> 8, 64, 0));      // u = 128

  img = fresh();
  DrawGradientLine(*img, 2, 5, 10, 5, k0, k1, 2.0);
  EXPECT_EQ(img->Pixel(4, 5)[2], 255 * 64 >> 8);  // (2/4)^2 * 256 = 64

  img = fresh();
  DrawGradientLine(*img, 3, 8, 3, 30, k0, k1, 1.0);  // down, stops at the bottom edge
  for (int y = 0; y < 12; ++y) EXPECT_EQ(img->Pixel(3, y)[3], y >= 8 ? 255 : 7) << y;
  img = fresh();
  DrawGradientLine(*img, 3, 8, 3, 0, k0, k1, 1.0);  // up: rows 8 down to 1
  for (int y = 0; y < 12; ++y) EXPECT_EQ(img->Pixel(3, y)[3], y >= 1 && y <= 8 ? 255 : 7) << y;

  // Negative starts, a negative end column and lines too short to have a middle: nothing.
  for (auto [x0, y0, x1, y1] : std::vector<std::array<int, 4>>{
           {-1, 2, 5, 2}, {2, -4, 2, 6}, {2, -4, 9, -4}, {4, 2, -1, 2}, {2, 5, 3, 5}, {3, 5, 3, 6}, {12, 2, 15, 2}}) {
    img = fresh();
    DrawGradientLine(*img, x0, y0, x1, y1, k0, k1, 1.0);
    EXPECT_TRUE(untouched(*img)) << x0 << "," << y0 << " " << x1 << "," << y1;
  }
}
