/*
 * Checks the in-place rotations, mirrors and crop for a BGRA16 picture and an 8-bit mask against
 * an untouched source. Cases() pairs each turn or mirror with a formula from result pixel back to
 * source pixel, and two tests walk that table, one with real sizes and one with empty objects. The
 * crop test uses its own table of rectangles. Pattern fills the sources, the tested call works on
 * a copy, and the copy's size is asserted before its pixels are read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/Geometry.h"

namespace {

// Every pixel different: B = column, G = row, R and A mixed from both.
void Pattern(ImageBGRA16& img, int w, int h) {
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // The low 16 bits are kept, so the third channel can wrap: (522, 300) gives 70482, stored as
      // 4946. Blue and green alone still tell any two pixels of these sizes apart.
      p[0] = (uint16_t)x, p[1] = (uint16_t)y, p[2] = (uint16_t)(x * 131 + y * 7), p[3] = (uint16_t)(x ^ (y << 4));
    }
}
// One byte cannot number every pixel: (13, 0) and (0, 7) both hold 91. Neighbours differ by 7
// across and 13 down, so a shift by one column or row still shows.
void Pattern(ImageMask8& m, int w, int h) {
  m.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *m.Pixel(x, y) = (uint8_t)(x * 7 + y * 13);
}

// Result size and the source pixel of result (column j, row i), for a source of w x h.
struct Case {
  const char* name;
  int (*image)(ImageBGRA16*);
  int (*mask)(ImageMask8*);
  bool swapsSize;
  std::function<void(int w, int h, int j, int i, int& sx, int& sy)> source;
};

// Traced for a 3x2 source: turned right, result pixel (0, 0) comes from source (0, 1), the
// bottom-left corner; turned left, it comes from (2, 0), the top-right corner.
std::vector<Case> Cases() {
  return {
      {"right", RotateImageRight, RotateMaskRight, true,
       [](int, int h, int j, int i, int& sx, int& sy) { sx = i, sy = h - 1 - j; }},
      {"left", RotateImageLeft, RotateMaskLeft, true,
       [](int w, int, int j, int i, int& sx, int& sy) { sx = w - 1 - i, sy = j; }},
      {"horizontal", FlipImageHorizontal, FlipMaskHorizontal, false,
       [](int w, int, int j, int i, int& sx, int& sy) { sx = w - 1 - j, sy = i; }},
      {"vertical", FlipImageVertical, FlipMaskVertical, false,
       [](int, int h, int j, int i, int& sx, int& sy) { sx = j, sy = h - 1 - i; }},
  };
}

// Small, odd-sized and large enough for the parallel path with partial tiles.
TEST(GeometryImage, TurnsAndMirrorsMoveEveryPixel) {
  const int sizes[][2] = {{3, 2}, {1, 5}, {523, 301}};
  for (const Case& c : Cases()) {
    for (const auto& s : sizes) {
      const int w = s[0], h = s[1];
      SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
      ImageBGRA16 src, img;
      Pattern(src, w, h);
      img.CopyFrom(&src);
      const uint8_t* before = img.data;
      ASSERT_EQ(c.image(&img), 1);
      EXPECT_EQ(img.data, before);  // same byte size: the allocation is kept
      // These stop the test on a wrong size, because the loop below takes its bounds from img and
      // feeds them to the source formula.
      ASSERT_EQ(img.width, c.swapsSize ? h : w);
      ASSERT_EQ(img.height, c.swapsSize ? w : h);
      EXPECT_EQ(img.pixelCount, (uint32_t)(w * h));

      ImageMask8 msrc, m;
      Pattern(msrc, w, h);
      m.CopyFrom(&msrc);
      ASSERT_EQ(c.mask(&m), 1);
      ASSERT_EQ(m.width, img.width);
      ASSERT_EQ(m.height, img.height);

      // Mismatches are counted, so a broken turn of 523x301 gives one failure and not up to 157423
      // of them.
      int bad = 0;
      for (int i = 0; i < img.height; ++i)
        for (int j = 0; j < img.width; ++j) {
          int sx, sy;
          c.source(w, h, j, i, sx, sy);
          // Eight bytes are the four 16-bit channels of one pixel.
          if (std::memcmp(img.Pixel(j, i), src.Pixel(sx, sy), 8) || *m.Pixel(j, i) != *msrc.Pixel(sx, sy)) ++bad;
        }
      EXPECT_EQ(bad, 0);
      src.Free(), img.Free(), msrc.Free(), m.Free();
    }
  }
}

TEST(GeometryImage, EmptyImagesStayEmpty) {
  for (const Case& c : Cases()) {
    ImageBGRA16 img;
    ImageMask8 m;
    EXPECT_EQ(c.image(&img), 1) << c.name;
    EXPECT_EQ(c.mask(&m), 1) << c.name;
    EXPECT_TRUE(img.IsEmpty());
    EXPECT_TRUE(m.IsEmpty());
    // A null pointer gives 0, while an empty picture above counts as success with 1.
    EXPECT_EQ(c.image(nullptr), 0);
  }
}

TEST(GeometryImage, CropKeepsTheOrderedClippedRectangle) {
  struct Row {
    InclusiveRect in;
    int result;
    InclusiveRect kept;  // also what the caller's rectangle holds afterwards
  };
  // The picture is 10x6, so the last inclusive corner is (9, 5). A left side of 10 is therefore
  // already one column past it.
  const Row rows[] = {
      {{2, 1, 5, 3}, 1, {2, 1, 5, 3}},
      {{5, 3, 2, 1}, 1, {2, 1, 5, 3}},          // reversed sides are put in order
      {{-4, -2, 3, 2}, 1, {0, 0, 3, 2}},        // clipped at the top-left
      {{7, 4, 40, 30}, 1, {7, 4, 9, 5}},        // clipped at the bottom-right
      {{6, 0, 6, 5}, 1, {6, 0, 6, 5}},          // a single column
      {{10, 0, 20, 5}, 0, {10, 0, 20, 5}},      // nothing on the picture
      {{-5, -5, -1, 2}, 0, {-5, -5, -1, 2}},
  };
  ImageBGRA16 src;
  ImageMask8 msrc;
  Pattern(src, 10, 6);
  Pattern(msrc, 10, 6);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.in.left << "," << r.in.top << "," << r.in.right << "," << r.in.bottom);
    ImageBGRA16 img;
    ImageMask8 m;
    img.CopyFrom(&src);
    m.CopyFrom(&msrc);
    // Each crop writes the ordered and clipped sides back, so picture and mask get their own copy
    // of the input.
    InclusiveRect rect = r.in, mrect = r.in;
    ASSERT_EQ(CropImage(&img, &rect), r.result);
    ASSERT_EQ(CropMask(&m, &mrect), r.result);
    if (!r.result) {
      EXPECT_EQ(img.width, 10);
      EXPECT_EQ(img.height, 6);
      EXPECT_EQ(0, std::memcmp(img.data, src.data, src.byteSize));
      EXPECT_EQ(0, std::memcmp(m.data, msrc.data, msrc.byteSize));
    } else {
      EXPECT_EQ(rect.left, r.kept.left);
      EXPECT_EQ(rect.top, r.kept.top);
      EXPECT_EQ(rect.right, r.kept.right);
      EXPECT_EQ(rect.bottom, r.kept.bottom);
      EXPECT_EQ(mrect.left, r.kept.left);
      EXPECT_EQ(mrect.bottom, r.kept.bottom);
      // Both ends belong to the rectangle, hence the +1: columns 7 to 9 and rows 4 to 5 make 3x2.
      const int w = r.kept.right - r.kept.left + 1, h = r.kept.bottom - r.kept.top + 1;
      ASSERT_EQ(img.width, w);
      ASSERT_EQ(img.height, h);
      ASSERT_EQ(m.width, w);
      ASSERT_EQ(m.height, h);
      EXPECT_EQ(img.pixelCount, (uint32_t)(w * h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The result starts at the kept corner: for {7, 4, 9, 5}, result pixel (0, 0) must equal
          // source pixel (7, 4).
          ASSERT_EQ(0, std::memcmp(img.Pixel(x, y), src.Pixel(x + r.kept.left, y + r.kept.top), 8));
          ASSERT_EQ(*m.Pixel(x, y), *msrc.Pixel(x + r.kept.left, y + r.kept.top));
        }
    }
    img.Free(), m.Free();
  }
  src.Free(), msrc.Free();
}

}  // namespace
