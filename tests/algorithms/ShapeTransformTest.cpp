/*
 * Checks the warp of a picture into a four-cornered figure, mostly with sources whose colours
 * encode their own coordinates, so that a result pixel tells where it was sampled. A warp first
 * prepares the figure's geometry (diagonal crossing and vanishing points), then fills the
 * destination. The transform object keeps that geometry, which lets the tests query single points
 * with MapPoint after a Warp and compare them with the picture. One test calls PrepareQuad alone
 * and reads only the flags it leaves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algorithms/geometry/ShapeTransform.h"
#include "tests/algorithms/AlgorithmTestSupport.h"

namespace {

// Opaque picture whose blue and green tell the pixel's x and y (times 1000).
void Coordinates(ImageBGRA16& img, int w, int h) {
  // The coordinates must fit 16 bits after the factor of 1000: 65 is the largest that does, and
  // the widest picture used here ends at 63.
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = (uint16_t)(x * 1000), p[1] = (uint16_t)(y * 1000), p[2] = 5, p[3] = 0xFFFF;
    }
}

// Corners go top left, top right, bottom left, bottom right, in rows and not around the outline.
// Swapping the last two would cross the side edges.
ShapeTransformParams Figure(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3, int w, int h,
                            int step = 1) {
  ShapeTransformParams p{};
  p.size = sizeof p;
  const int c[4][2] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
  std::memcpy(p.corner, c, sizeof c);
  p.width = w, p.height = h, p.step = (uint8_t)step;
  return p;
}

// Blue is in the low 16 bits and alpha in the top 16, so channel 3 is the pixel shifted right by
// 48.
uint16_t Channel(uint64_t pixel, int c) { return (uint16_t)(pixel >> (16 * c)); }

TEST(ShapeTransform, PointLineDistanceIsSigned) {
  // Swapping the line's two ends flips the sign, so the side a point lies on depends on the order
  // in which an edge's corners are given.
  EXPECT_DOUBLE_EQ(PointLineDistance(0, 5, 0, 0, 10, 0), -5);
  EXPECT_DOUBLE_EQ(PointLineDistance(0, 5, 10, 0, 0, 0), 5);
  EXPECT_DOUBLE_EQ(PointLineDistance(3, 4, 0, 0, 0, 0), 0);  // no line at all
}

TEST(ShapeTransform, RectangleFigureIsAPlainScaling) {
  ImageBGRA16 src, dst;
  Coordinates(src, 40, 30);
  const ShapeTransformParams p = Figure(0, 0, 80, 0, 0, 60, 80, 60, 80, 60);
  CShapeTransform t;
  t.m_pSource = &src, t.m_pDest = &dst, t.m_pParams = &p;
  ASSERT_EQ(t.Run(), 1);
  EXPECT_EQ(t.m_bVanish1, 0);
  EXPECT_EQ(t.m_bVanish2, 0);
  EXPECT_EQ(t.m_dExpX, 1.0);
  EXPECT_EQ(t.m_dExpY, 1.0);
  ASSERT_EQ(dst.width, 80);
  ASSERT_EQ(dst.height, 60);
  // Destination x samples source x / 2 and x / 2 + 1/8 (four samples a pixel), so blue is about
  // 500 x + 62; likewise green with y.
  for (int y = 0; y < 57; ++y)
    for (int x = 0; x < 77; ++x) {
      const uint16_t* q = dst.Pixel(x, y);
      ASSERT_NEAR(q[0], 500 * x + 62.5, 8) << x << "," << y;
      ASSERT_NEAR(q[1], 500 * y + 62.5, 8) << x << "," << y;
      ASSERT_EQ(q[3], 0xFFFF);
    }
  src.Free(), dst.Free();
}

TEST(ShapeTransform, TrapezoidShowsThePictureCentreAtTheDiagonalsCrossing) {
  ImageBGRA16 src, dst;
  Coordinates(src, 64, 64);
  // Top edge shorter than the bottom one: the side edges meet above the figure.
  const ShapeTransformParams p = Figure(70, 20, 130, 20, 20, 180, 180, 180, 200, 200, 2);
  CShapeTransform t;
  // Warp takes the three pointers as arguments, where Run reads them from the members.
  ASSERT_EQ(t.Warp(&src, &dst, &p), 1);
  EXPECT_EQ(t.m_bVanish1, 0);
  ASSERT_EQ(t.m_bVanish2, 1);
  // The half width grows from 30 to 80 over 160 rows, so the side edges meet 96 rows above the top
  // edge, near y = -76.
  EXPECT_EQ(t.m_ptVanish2[0], 100);
  EXPECT_LT(t.m_ptVanish2[1], 20);
  EXPECT_EQ(t.m_ptCross[0], 100);
  // The diagonals meet 30/110 of the way down, at 20 + 160 * 30 / 110 = 63.6, held as 64.
  EXPECT_EQ(t.m_ptCross[1], 64);
  const uint64_t centre = t.MapPoint(100, 64, src, 1);
  EXPECT_EQ(Channel(centre, 0), 32000);
  EXPECT_EQ(Channel(centre, 1), 32000);
  const uint64_t corner = t.MapPoint(70, 20, src, 1);
  EXPECT_EQ(Channel(corner, 0), 0);
  EXPECT_EQ(Channel(corner, 1), 0);
  EXPECT_EQ(Channel(corner, 3), 0xFFFF);
  // Outside the figure: transparent black.
  for (const auto& q : {std::pair{4, 100}, std::pair{100, 10}, std::pair{198, 100}, std::pair{100, 190}}) {
    EXPECT_EQ(t.MapPoint(q.first, q.second, src, 1), 0u);
    const uint16_t* d = dst.Pixel(q.first, q.second);
    EXPECT_TRUE(d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0);
  }
  src.Free(), dst.Free();
}

TEST(ShapeTransform, UnusableFiguresFail) {
  ImageBGRA16 src, dst;
  Coordinates(src, 8, 8);
  CShapeTransform t;
  // The diagonals cross at (150, 150), beyond the 50 x 50 destination.
  const ShapeTransformParams outside = Figure(100, 100, 200, 100, 100, 200, 200, 200, 50, 50);  // crossing off
  EXPECT_EQ(t.Warp(&src, &dst, &outside), 0);
  const ShapeTransformParams flat = Figure(0, 10, 20, 10, 40, 10, 60, 10, 100, 100);  // all on one line
  EXPECT_EQ(t.Warp(&src, &dst, &flat), 0);
  ImageBGRA16 empty;
  const ShapeTransformParams fine = Figure(0, 0, 10, 0, 0, 10, 10, 10, 10, 10);
  EXPECT_EQ(t.Warp(&empty, &dst, &fine), 0);
  // The same object succeeds after three failures, and with the very figure that failed on the
  // empty source, so the source alone caused that failure.
  EXPECT_EQ(t.Warp(&src, &dst, &fine), 1);
  src.Free(), dst.Free();
}

// A square turned by 45 degrees has its right and left corners on one row.
TEST(ShapeTransform, DiamondFigureWorks) {
  ImageBGRA16 src, dst;
  Coordinates(src, 64, 64);
  const ShapeTransformParams p = Figure(50, 0, 100, 50, 0, 50, 50, 100, 101, 101, 2);
  CShapeTransform t;
  ASSERT_EQ(t.Warp(&src, &dst, &p), 1);
  const uint64_t centre = t.MapPoint(50, 50, src, 1);
  EXPECT_EQ(Channel(centre, 0), 32000);
  EXPECT_EQ(Channel(centre, 1), 32000);
  // Both coordinates are even, so with step 2 this pixel is computed itself and not copied from a
  // neighbour.
  EXPECT_EQ(dst.Pixel(50, 50)[0], 32000);
  EXPECT_EQ(dst.Pixel(5, 5)[3], 0);
  src.Free(), dst.Free();
}

// Vanishing points beyond 100000 in either direction count as parallel edges; the same figure at
// a smaller scale, with the same angles, uses its vanishing point.
TEST(ShapeTransform, FarVanishingPointsAreDroppedOnBothSides) {
  struct Case {
    ShapeTransformParams p;
    int used;
  } cases[] = {
      {Figure(0, 0, 40000, 0, 0, 40000, 50000, 40000, 60000, 50000), 0},  // V2 at y = -160000
      {Figure(0, 0, 20000, 0, 0, 20000, 25000, 20000, 30000, 25000), 1},  // y = -80000
      {Figure(0, 0, 50000, 0, 0, 40000, 40000, 40000, 60000, 50000), 0},  // y = +200000
      {Figure(0, 0, 20000, 0, 0, 16000, 16000, 16000, 30000, 25000), 1},  // y = +80000
  };
  for (const Case& c : cases) {
    CShapeTransform t;
    t.m_params = c.p;
    // PrepareQuad needs only the parameters. A full Warp at these sizes would need a destination
    // of 60000 x 50000 pixels, 24 GB at 8 bytes each.
    ASSERT_EQ(t.PrepareQuad(), 1);
    EXPECT_EQ(t.m_bVanish2, c.used) << c.p.corner[1][0];
    EXPECT_EQ(t.m_bVanish1, 0);
  }
}

TEST(ShapeTransform, StepsReplicateAndStepZeroIsFullQuality) {
  ImageBGRA16 src, a, b;
  FillPattern(src, 50, 40);
  CShapeTransform t;
  // Neither pair of opposite edges is parallel here, so the steps are compared on a figure with
  // perspective in both directions.
  ShapeTransformParams p = Figure(5, 3, 70, 10, 0, 55, 66, 60, 72, 64, 0);
  ASSERT_EQ(t.Warp(&src, &a, &p), 1);
  p.step = 1;
  ASSERT_EQ(t.Warp(&src, &b, &p), 1);
  EXPECT_TRUE(SameImage(a, b));

  p.step = 3;
  ASSERT_EQ(t.Warp(&src, &a, &p), 1);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const uint16_t* got = a.Pixel(x, y);
      if (x % 3 == 0 && y % 3 == 0) {
        const uint64_t want = t.MapPoint(x, y, src, 1);
        for (int c = 0; c < 4; ++c) ASSERT_EQ(got[c], Channel(want, c)) << x << "," << y;
      } else {
        // Each block repeats its top left pixel: (7, 5) must equal (6, 3).
        ASSERT_EQ(0, std::memcmp(got, a.Pixel(x - x % 3, y - y % 3), 8)) << x << "," << y;
      }
    }
  src.Free(), a.Free(), b.Free();
}

TEST(ShapeTransform, OnePixelWideOrHighSourcesStayInBounds) {
  ImageBGRA16 src, dst;
  // A side of one pixel leaves no second column or row to blend with. As the source has one
  // colour, a blend that takes in anything else shows up as a different value.
  for (const auto& size : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
    src.Create(size.first, size.second);
    for (uint32_t i = 0; i < src.pixelCount; ++i) {
      uint16_t* q = src.Pixels() + i * 4;
      q[0] = 777, q[1] = 888, q[2] = 999, q[3] = 0xFFFF;
    }
    for (int step : {1, 2}) {
      CShapeTransform t;
      const ShapeTransformParams p = Figure(0, 0, 10, 0, 0, 10, 10, 10, 10, 10, step);
      ASSERT_EQ(t.Warp(&src, &dst, &p), 1);
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
          const uint16_t* q = dst.Pixel(x, y);
          ASSERT_TRUE(q[0] == 777 && q[1] == 888 && q[2] == 999 && q[3] == 0xFFFF) << x << "," << y;
        }
    }
  }
  src.Free(), dst.Free();
}

}  // namespace
