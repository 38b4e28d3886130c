#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/masks/PolygonMask.h"

namespace {

struct Mask {
  Mask(int w, int h, uint8_t fill) {
    m.Create(w, h);
    std::memset(m.data, fill, m.byteSize);
  }
  ~Mask() { m.Free(); }
  uint8_t At(int x, int y) const { return *m.Pixel(x, y); }
  ImageMask8 m;
};

TEST(PolygonMask, RectangleEdgesFollowTheSampleGrid) {
  Mask mask(32, 32, 0x5A);  // the fill clears what the caller left
  const std::vector<PolygonPoint> pts = {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}};
  ASSERT_EQ(FillPolygonMask(pts.data(), (int)pts.size(), &mask.m), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      int want = 0;
      if (x >= 10 && x <= 20 && y >= 10 && y <= 20) {
        // Left column and top row 6 of 9 samples, right column and bottom row 3 of 9.
        const int cols = x == 10 ? 2 : x == 20 ? 1 : 3;
        const int rows = y == 10 ? 2 : y == 20 ? 1 : 3;
        want = cols * rows * 28 + 3;
      }
      ASSERT_EQ(mask.At(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(mask.At(15, 15), 255);
  EXPECT_EQ(mask.At(10, 15), 171);
  EXPECT_EQ(mask.At(15, 10), 171);
  EXPECT_EQ(mask.At(20, 15), 87);
  EXPECT_EQ(mask.At(15, 20), 87);
  EXPECT_EQ(mask.At(10, 10), 115);
}

TEST(PolygonMask, RefusedPolygonsLeaveTheMaskAsItWas) {
  Mask mask(16, 16, 0x33);
  const std::vector<PolygonPoint> open = {{1, 1}, {10, 1}, {10, 10}, {1, 10}};
  const std::vector<PolygonPoint> three = {{1, 1}, {10, 1}, {1, 1}};
  const std::vector<PolygonPoint> closed = {{1, 1}, {10, 1}, {10, 10}, {1, 1}};
  EXPECT_EQ(FillPolygonMask(open.data(), (int)open.size(), &mask.m), POLYGON_FILL_FAILED);
  EXPECT_EQ(FillPolygonMask(three.data(), (int)three.size(), &mask.m), POLYGON_FILL_FAILED);
  EXPECT_EQ(FillPolygonMask(nullptr, 5, &mask.m), POLYGON_FILL_FAILED);
  for (uint32_t i = 0; i < mask.m.byteSize; ++i) ASSERT_EQ(mask.m.data[i], 0x33);
  ImageMask8 none;
  EXPECT_EQ(FillPolygonMask(closed.data(), (int)closed.size(), &none), POLYGON_FILL_FAILED);
  EXPECT_EQ(POLYGON_FILL_FAILED, (int32_t)0x80004005);
}

// Two overlapping squares drawn as one outline: the overlap is enclosed twice and stays empty.
TEST(PolygonMask, EvenOddRule) {
  Mask mask(40, 40, 0);
  // Outline: 5..25 x 5..25 and 15..35 x 15..35 joined; the centre square 15..25 is crossed twice.
  const std::vector<PolygonPoint> twice = {{5, 5}, {25, 5}, {25, 25}, {5, 25}, {5, 5},
                                           {15, 15}, {35, 15}, {35, 35}, {15, 35}, {15, 15}, {5, 5}};
  ASSERT_EQ(FillPolygonMask(twice.data(), (int)twice.size(), &mask.m), 0);
  EXPECT_EQ(mask.At(10, 10), 255);
  EXPECT_EQ(mask.At(30, 30), 255);
  EXPECT_EQ(mask.At(20, 20), 0);
  EXPECT_EQ(mask.At(2, 20), 0);
}

TEST(PolygonMask, LevelOutlinesAndFarSidesFillNothing) {
  Mask mask(20, 20, 9);
  const std::vector<PolygonPoint> flat = {{2, 5}, {15, 5}, {8, 5}, {2, 5}};
  ASSERT_EQ(FillPolygonMask(flat.data(), (int)flat.size(), &mask.m), 0);
  for (uint32_t i = 0; i < mask.m.byteSize; ++i) ASSERT_EQ(mask.m.data[i], 0);

  // A triangle whose sides lie partly off the mask on every side.
  const std::vector<PolygonPoint> big = {{-50, -40}, {25, 5}, {-30, 70}, {-50, -40}};
  ASSERT_EQ(FillPolygonMask(big.data(), (int)big.size(), &mask.m), 0);
  EXPECT_EQ(mask.At(0, 0), 255);
  EXPECT_EQ(mask.At(10, 10), 255);
  EXPECT_EQ(mask.At(19, 19), 0);
}

TEST(PolygonMask, LargeMasksMatchRowByRow) {
  // A star with many rows, filled on all cores, must match the same star on a mask that is only
  // one of its rows high and moved along.
  std::vector<PolygonPoint> star;
  for (int k = 0; k <= 5; ++k) {
    const int i = (k * 4) % 10;
    const double a = i * 3.14159265358979 / 5;
    star.push_back({(int)(600 + 550 * std::sin(a)), (int)(600 - 550 * std::cos(a))});
  }
  star.back() = star.front();
  Mask big(1200, 1200, 0);
  ASSERT_EQ(FillPolygonMask(star.data(), (int)star.size(), &big.m), 0);
  Mask row(1200, 1, 0);
  for (int y : {50, 333, 600, 601, 999}) {
    std::vector<PolygonPoint> moved = star;
    for (PolygonPoint& p : moved) p.y -= y;
    ASSERT_EQ(FillPolygonMask(moved.data(), (int)moved.size(), &row.m), 0);
    EXPECT_EQ(0, std::memcmp(row.m.data, big.m.Row(y), 1200)) << y;
  }
  EXPECT_EQ(big.At(600, 300), 255);  // inside a point
  EXPECT_EQ(big.At(600, 600), 0);    // the centre pentagon is enclosed twice
}

}  // namespace
