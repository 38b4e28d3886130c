// The curve editor: the table it computes from its points in both modes, and how the mouse
// moves, adds and removes points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/ColorTables.h"
#include "dialogs/CurveBox.h"

namespace {

// Short form of a curve point for the tests; Points fills in the remaining fields with fixed
// values.
struct P {
  int32_t x, y, kind;
};

std::vector<CurvePoint> Points(std::initializer_list<P> list) {
  std::vector<CurvePoint> v;
  for (const P& p : list) v.push_back(CurvePoint{p.x, p.y, p.kind, 1.0, {}});
  return v;
}

std::vector<uint16_t> Table(std::vector<CurvePoint> pts, int32_t mode, int smooth) {
  // The table starts with 0xABCD in every entry, so a value that BuildCurveTable leaves unwritten
  // shows up as wrong instead of passing for a zero.
  std::vector<uint16_t> lut(kCurveLutSize, 0xABCD);
  BuildCurveTable(pts.data(), (int32_t)pts.size(), mode, smooth, lut.data());
  return lut;
}

class CurveTableTest : public ::testing::Test {
 protected:
  void SetUp() override { InitColorTables(); }
};

TEST_F(CurveTableTest, NoPointOrOnePointGivesZeros) {
  for (int32_t mode : {kCurveModePerceptual, kCurveMode16})
    for (int smooth : {0, 1})
      for (const auto& pts : {Points({}), Points({{30000, 40000, 4}})}) {
        const std::vector<uint16_t> lut = Table(pts, mode, smooth);
        for (int32_t v = 0; v < kCurveLutSize; v++) ASSERT_EQ(lut[v], 0) << "mode " << mode << " smooth " << smooth << " v " << v;
      }
}

TEST_F(CurveTableTest, TwoPointsAreStraightEvenWhenSmooth) {
  const auto pts = Points({{10000, 5000, 3}, {50000, 60000, 3}});
  const std::vector<uint16_t> smooth = Table(pts, kCurveMode16, 1);
  EXPECT_EQ(smooth, Table(pts, kCurveMode16, 0));
  for (int32_t v : {10000, 20000, 30000, 49999}) {
    // The slope is 55000 / 40000 = 1.375, so 20000 maps to 5000 + 10000 * 1.375 = 18750. The last
    // sample, 49999, is the final input before the end point.
    const double expected = 5000 + (v - 10000) * 55000.0 / 40000.0;
    EXPECT_NEAR(smooth[v], expected, 0.5) << v;
  }
  EXPECT_EQ(Table(pts, kCurveModePerceptual, 1), Table(pts, kCurveModePerceptual, 0));
}

TEST_F(CurveTableTest, IdentityIsExactInSixteenBitsAndWithinOneInEightBits) {
  const auto ends = Points({{0, 0, 3}, {65535, 65535, 3}});
  for (int smooth : {0, 1}) {
    const std::vector<uint16_t> linear = Table(ends, kCurveMode16, smooth);
    const std::vector<uint16_t> perceptual = Table(ends, kCurveModePerceptual, smooth);
    int32_t worst = 0;
    for (int32_t v = 0; v < kCurveLutSize; v++) {
      ASSERT_EQ(linear[v], v);
      // Collects the largest deviation over the whole table, so a failure reports one number and
      // not thousands of lines.
      worst = std::max(worst, std::abs((int32_t)perceptual[v] - v));
    }
    EXPECT_LE(worst, 1) << "smooth " << smooth;
    EXPECT_EQ(perceptual[65535], 65535) << "white stays white";
  }
  // Points on the diagonal keep the smooth curve on it.
  const std::vector<uint16_t> diagonal = Table(Points({{0, 0, 3}, {20000, 20000, 4}, {45000, 45000, 4}, {65535, 65535, 3}}), kCurveMode16, 1);
  for (int32_t v = 0; v < kCurveLutSize; v += 7) ASSERT_NEAR(diagonal[v], v, 1) << v;
}

TEST_F(CurveTableTest, BelowTheFirstPointIsZeroAndFromTheLastItsLevel) {
  const auto pts = Points({{8000, 20000, 3}, {30000, 26000, 4}, {52000, 50000, 4}, {60000, 57000, 3}});
  for (int32_t mode : {kCurveModePerceptual, kCurveMode16})
    for (int smooth : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " smooth " << smooth);
      const std::vector<uint16_t> lut = Table(pts, mode, smooth);
      for (int32_t v = 0; v < 8000; v++) ASSERT_EQ(lut[v], 0) << v;
      // The curve jumps at the first point: 7999 still gives 0, while 8000 already takes its level
      // from the point.
      EXPECT_GT(lut[8000], 0);
      for (int32_t v = 60000; v < kCurveLutSize; v++) {
        if (mode == kCurveMode16) {
          ASSERT_EQ(lut[v], 57000) << v;
        } else {
          ASSERT_NEAR(lut[v], 57000, 700) << v;  // the 8-bit curve keeps its points to a code (~560 here)
        }
      }
      // The smooth curve passes through its points.
      if (mode == kCurveMode16) {
        for (const CurvePoint& p : pts) EXPECT_NEAR(lut[p.x], p.y, 1) << p.x;
      }
    }
}

TEST_F(CurveTableTest, PointsInOneEightBitCodeGiveFiniteMonotoneValues) {
  // 100 units apart near white: both land on the same code.
  ASSERT_EQ(SrgbEncodeTable[64500], SrgbEncodeTable[64600]);
  // The third and fourth points share one 8-bit code, so the stretch between them has no width in
  // perceptual mode, and a slope taken across it would divide by zero.
  const auto pts = Points({{0, 0, 3}, {30000, 32000, 4}, {64500, 60000, 4}, {64600, 62000, 4}, {65535, 65535, 3}});
  for (int smooth : {0, 1}) {
    const std::vector<uint16_t> lut = Table(pts, kCurveModePerceptual, smooth);
    // Each entry may equal the one before it but must not fall below it, which rules out a spike
    // or dip around the shared code.
    for (int32_t v = 1; v < kCurveLutSize; v++) ASSERT_GE(lut[v], lut[v - 1]) << "smooth " << smooth << " v " << v;
    EXPECT_EQ(lut[65535], 65535);
    EXPECT_NEAR(lut[30000], 32000, 600);
  }
}

// A box of 276 x 276: its plot runs from (12, 7) to (268, 263), 256 pixels each way.
class CurveBoxEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitColorTables();
    box.SetBounds(0, 0, 276, 276);
    ASSERT_EQ(box.EnsureCanvas(), 1);
  }
  void Use(std::initializer_list<P> list) {
    box.m_points = Points(list);
    // The table is built before drawing. Drawing then places the handle rectangles that At reads,
    // so without the Redraw the mouse tests would aim at empty rectangles.
    box.BuildCurveLut(1);
    Redraw();
  }
  void Redraw() {
    box.m_fullRedraw = 1;
    box.Draw(0);
  }
  // The box coordinates of a point's handle centre.
  POINT At(size_t i) const {
    const RECT& h = box.m_points[i].handle;
    return POINT{(h.left + h.right) / 2, (h.top + h.bottom) / 2};
  }
  // Maps a 16-bit value to a box column: 0 gives 12, 65535 gives 268 and 20000 gives 12 + 78 = 90.
  // YOf runs the other way, as larger levels lie higher up.
  static int32_t XOf(int32_t v) { return 12 + v * 256 / 65535; }
  static int32_t YOf(int32_t v) { return 263 - v * 256 / 65535; }
  void Click(POINT pt) {
    // The move comes first because it finds what lies under the mouse and stores it in m_nHot,
    // which the press then acts on.
    box.OnMouseMove(pt, 0);
    box.OnLButtonDown(pt, 0);
    box.OnLButtonUp(pt, 0);
  }
  void Drag(size_t index, POINT to) {
    box.OnMouseMove(At(index), 0);
    ASSERT_EQ(box.m_nHot, (int32_t)index);
    box.OnLButtonDown(At(index), 0);
    ASSERT_EQ(box.m_bDragging, 1);
    box.OnMouseMove(to, 0);
    box.OnLButtonUp(to, 0);
    EXPECT_EQ(box.m_bDragging, 0);
    // The handles still show the old place until the box is drawn again, and the next At would
    // return outdated coordinates.
    Redraw();
  }
  CCurveBox box;
};

TEST_F(CurveBoxEditTest, AxisValuesFollowThePlot) {
  // Column 0 lies left of the plot, which starts at 12, so the value is held at the minimum. Row 0
  // above the plot is held at the maximum in the same way.
  EXPECT_EQ(box.ValueFromX(0), 0);
  EXPECT_EQ(box.ValueFromX(268), 65535);
  EXPECT_EQ(box.ValueFromX(140), 128 * 65535 / 256);
  EXPECT_EQ(box.ValueFromY(0), 65535);
  EXPECT_EQ(box.ValueFromY(263), 0);
  EXPECT_EQ(box.ValueFromY(135), 128 * 65535 / 256);
  box.m_nAxisKind = kCurveAxis8;
  // Column 140 is 128 pixels into the plot of 256, so the 8-bit axis gives 128 * 255 / 256 = 127,
  // rounded down. The custom axis below gives 1000 + 128 * 1024 / 256 = 1512.
  EXPECT_EQ(box.ValueFromX(140), 127);
  box.m_nAxisKind = kCurveAxisCustom;
  box.m_nRangeMin = 1000;
  box.m_nRangeMax = 2024;
  EXPECT_EQ(box.ValueFromX(140), 1512);
}

TEST_F(CurveBoxEditTest, DraggingKeepsTheGapAndSlidesEndPointsAlongTheEdges) {
  Use({{0, 0, 3}, {30000, 30000, 4}, {40000, 40000, 4}, {65535, 65535, 3}});
  Drag(1, POINT{-50, 100});
  EXPECT_EQ(box.m_points[1].x, 100) << "100 units right of the first point";
  EXPECT_EQ(box.m_points[1].y, box.ValueFromY(100));
  Drag(1, POINT{400, 100});
  EXPECT_EQ(box.m_points[1].x, 40000 - 100);
  // The first end point: right along the bottom while x beats the level under the mouse,
  // else up the left edge.
  Drag(0, POINT{XOf(20000), YOf(5000)});
  // Here x is about 20000 and the level about 5000, so the point slides along the bottom. In the
  // next drag x is about 3000 against 12000, and it climbs the left edge.
  EXPECT_EQ(box.m_points[0].y, 0);
  EXPECT_EQ(box.m_points[0].x, box.ValueFromX(XOf(20000)));
  Drag(0, POINT{XOf(3000), YOf(12000)});
  EXPECT_EQ(box.m_points[0].x, 0);
  EXPECT_EQ(box.m_points[0].y, box.ValueFromY(YOf(12000)));
  // The last one: left along the top, or down the right edge.
  Drag(3, POINT{XOf(50000), YOf(60000)});
  // The drop at 50000 and 60000 is closer to the top than to the right edge. The next one, at
  // 64000 and 42000, is closer to the right edge.
  EXPECT_EQ(box.m_points[3].y, 65535);
  EXPECT_EQ(box.m_points[3].x, box.ValueFromX(XOf(50000)));
  Drag(3, POINT{XOf(64000), YOf(42000)});
  EXPECT_EQ(box.m_points[3].x, 65535);
  EXPECT_EQ(box.m_points[3].y, box.ValueFromY(YOf(42000)));
  // The table follows every move.
  EXPECT_EQ(box.m_lut[65535], box.m_points[3].y);
}

TEST_F(CurveBoxEditTest, PointKindsLimitTheirMoves) {
  const struct {
    int32_t kind;
    bool xMoves, yMoves;
  } cases[] = {{kCurvePointEmpty, false, false}, {kCurvePointHorizontal, true, false},
               {kCurvePointVertical, false, true}, {kCurvePointFree, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    box.m_points = Points({{0, 0, 3}, {30000, 30000, c.kind}, {65535, 65535, 3}});
    // Calls MovePoint directly, as the points were just replaced without a redraw and have no
    // handles for the mouse to hit.
    box.MovePoint(1, POINT{XOf(20000), YOf(45000)});
    EXPECT_EQ(box.m_points[1].x, c.xMoves ? box.ValueFromX(XOf(20000)) : 30000);
    EXPECT_EQ(box.m_points[1].y, c.yMoves ? box.ValueFromY(YOf(45000)) : 30000);
  }
}

TEST_F(CurveBoxEditTest, PerceptualModeMovesInEightBitSteps) {
  box.m_nCurveMode = kCurveModePerceptual;
  box.m_nAxisKind = kCurveAxis8;
  Use({{0, 0, 3}, {30000, 30000, 4}, {65535, 65535, 3}});
  box.MovePoint(1, POINT{140, 135});
  // On the 8-bit axis column 140 gives code 127, which the table decodes to the 16-bit value
  // stored in the point.
  EXPECT_EQ(box.m_points[1].x, SrgbDecodeTable[box.ValueFromX(140)]);
  EXPECT_EQ(box.m_points[1].y, SrgbDecodeTable[box.ValueFromY(135)]);
}

TEST_F(CurveBoxEditTest, AClickOnTheCurveAddsAFreePointInOrder) {
  Use({{0, 0, 3}, {65535, 65535, 3}});
  // Column 140 and row 135 both lie 128 pixels from the plot's origin, so the click falls exactly
  // on the diagonal.
  Click(POINT{140, 135});
  ASSERT_EQ(box.m_points.size(), 3u);
  EXPECT_EQ(box.m_points[1].kind, kCurvePointFree);
  EXPECT_EQ(box.m_points[1].x, box.ValueFromX(140));
  EXPECT_EQ(box.m_points[1].y, box.m_points[1].x) << "on the identity curve";
  // Far from the curve nothing is added; nor when the button comes up elsewhere.
  Redraw();
  Click(POINT{60, 40});
  EXPECT_EQ(box.m_points.size(), 3u);
  box.OnMouseMove(POINT{200, 71}, 0);
  // The point (200, 71) is 188 pixels across and 192 up, 4 off the diagonal and still close enough
  // to count as on the curve. The release 10 pixels further right then cancels the adding.
  ASSERT_EQ(box.m_nHot, kCurveHotAdd);
  box.OnLButtonDown(POINT{200, 71}, 0);
  box.OnLButtonUp(POINT{210, 71}, 0);
  EXPECT_EQ(box.m_points.size(), 3u);
}

TEST_F(CurveBoxEditTest, AClickRightOfEveryHandleAddsNothing) {
  // The curve runs flat from the last point at 40000; a click out there has no handle after it.
  Use({{0, 0, 3}, {40000, 40000, 3}});
  Click(POINT{XOf(55000), YOf(40000)});
  EXPECT_EQ(box.m_points.size(), 2u);
  // A click between the two handles does add a point, so the refusal above comes from the position
  // and not from the way the box was set up.
  Click(POINT{XOf(20000), YOf(20000)});
  EXPECT_EQ(box.m_points.size(), 3u);
}

TEST_F(CurveBoxEditTest, TenPointsAreTheMost) {
  std::vector<CurvePoint> ten;
  for (int32_t i = 0; i < 10; i++) ten.push_back(CurvePoint{i * 65535 / 9, i * 65535 / 9, i == 0 || i == 9 ? 3 : 4, 1.0, {}});
  box.m_points = ten;
  box.BuildCurveLut(1);
  Redraw();
  // The middle between two neighbours on the diagonal lies on the curve, where a click would
  // normally add a point, so only the number of points can prevent it.
  const POINT between{(At(4).x + At(5).x) / 2, (At(4).y + At(5).y) / 2};
  box.OnMouseMove(between, 0);
  EXPECT_NE(box.m_nHot, kCurveHotAdd);
  Click(between);
  EXPECT_EQ(box.m_points.size(), 10u);
}

TEST_F(CurveBoxEditTest, RightClickRemovesInnerPointsOnly) {
  // The first point has the free kind and not the end kind, so it must be kept because of its
  // position.
  Use({{0, 0, 4}, {20000, 25000, 4}, {40000, 30000, 4}, {65535, 65535, 3}});
  box.OnRButtonDown(At(0), 0);
  box.OnRButtonDown(At(3), 0);
  EXPECT_EQ(box.m_points.size(), 4u) << "the first point and end points stay";
  box.OnRButtonDown(At(2), 0);
  ASSERT_EQ(box.m_points.size(), 3u);
  EXPECT_EQ(box.m_points[2].x, 65535);
  // Without the removed point, a straight line from (20000, 25000) to the end would reach about
  // 42804 at 40000.
  EXPECT_GT(box.m_lut[40000], 30000) << "the table no longer passes through the removed point";
}

TEST_F(CurveBoxEditTest, HistogramBinsCountEachChannel) {
  ImageBGRA16 img;
  ASSERT_EQ(img.Create(3, 1), 1);
  const uint16_t px[3][4] = {{160, 320, 480, 0xFFFF}, {65535, 65535, 65535, 0xFFFF}, {160, 320, 480, 0}};
  for (int i = 0; i < 3; i++) std::memcpy(img.Pixel(i, 0), px[i], 8);
  box.m_pHistogramImage = &img;
  box.BuildHistogram();
  // The first bin row holds a weighted brightness: (1920 + 1440 + 160) / 160 = 22. The other rows
  // hold red, green and blue divided by 16, giving 30, 20 and 10. Two pixels are counted because
  // the third matches the first and its alpha of 0 does not exclude it.
  EXPECT_EQ(box.m_histogram[0][22], 2u);  // (6 x 320 + 3 x 480 + 160) / 160
  EXPECT_EQ(box.m_histogram[1][30], 2u);
  EXPECT_EQ(box.m_histogram[2][20], 2u);
  EXPECT_EQ(box.m_histogram[3][10], 2u);
  for (int c = 0; c < 4; c++) EXPECT_EQ(box.m_histogram[c][4095], 1u) << c;
  uint64_t total = 0;
  for (uint32_t n : box.m_histogram[0]) total += n;
  // Each pixel falls into exactly one bin of the row, so the three pixels add up to 3.
  EXPECT_EQ(total, 3u);
  box.m_pHistogramImage = nullptr;
  box.BuildHistogram();
  // Building without a picture clears the old counts instead of leaving them in place.
  EXPECT_EQ(box.m_histogram[0][22], 0u);
  img.Free();
}

}  // namespace
