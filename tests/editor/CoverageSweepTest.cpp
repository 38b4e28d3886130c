// The brush sweep's vector path against its plain path, and the stroke's sweep against the
// rule it follows, over segments of every direction, brushes and coverages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "editor/CoverageSweep.h"

namespace {

// A falling radial profile of c entries (soft brushes) or a flat one, zero beyond.
std::vector<int32_t> Profile(int32_t c, bool soft) {
  std::vector<int32_t> p((size_t)c + 3, 0);
  for (int32_t k = 0; k < c; ++k) p[(size_t)k] = soft ? 255 - 255 * k / c : 255;
  return p;
}

TEST(CoverageSweep, VectorPathGivesThePlainPathsBytes) {
  if (!SweepVectorPath()) GTEST_SKIP() << "no vector path on this processor";
  std::mt19937 rng(7);
  constexpr int32_t kW = 163;  // not a multiple of the vector's width
  int32_t rows = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t c = 1 + (int32_t)(rng() % 40);
    const std::vector<int32_t> P = Profile(c, trial % 3 != 0);
    const POINT a{(int32_t)(rng() % kW), (int32_t)(rng() % 60)};
    // Every fifth segment is a single point, as a click makes.
    const POINT b = trial % 5 == 0 ? a : POINT{(int32_t)(rng() % kW), (int32_t)(rng() % 60)};
    const int32_t opacity = trial % 4 == 0 ? 100 : 1 + (int32_t)(rng() % 100);
    const SegmentSweep s = MakeSegmentSweep(a, b, P.data(), c, opacity);
    for (int32_t y = -2; y < 62; y += 3, ++rows) {
      std::vector<uint8_t> plain(kW), vector(kW);
      // Coverage left by earlier sweeps, some of it full.
      for (int32_t x = 0; x < kW; ++x) plain[(size_t)x] = (uint8_t)(rng() % 3 == 0 ? 255 : rng() % 200);
      vector = plain;
      const int32_t x0 = (int32_t)(rng() % 7), x1 = kW - (int32_t)(rng() % 7);
      SweepCoverageRowPlain(s, plain.data(), y, x0, x1);
      SweepCoverageRowVector(s, vector.data(), y, x0, x1);
      ASSERT_EQ(plain, vector) << "trial " << trial << " row " << y;
    }
  }
  EXPECT_GT(rows, 8000);
}

// The sweep's rule: the profile at the distance from the segment, linearly between entries.
TEST(CoverageSweep, CoverageFollowsTheDistanceFromTheSegment) {
  const int32_t c = 10;
  const std::vector<int32_t> P = Profile(c, true);
  const SegmentSweep s = MakeSegmentSweep(POINT{10, 20}, POINT{40, 20}, P.data(), c, 100);
  std::vector<uint8_t> row(60, 0);
  struct Case {
    int32_t x, y;
    double distance;
  } cases[] = {{25, 20, 0.0}, {25, 24, 4.0}, {5, 20, 5.0}, {43, 24, 5.0}, {25, 30, 10.0}, {25, 33, 13.0}};
  for (const Case& k : cases) {
    std::fill(row.begin(), row.end(), 0);
    SweepCoverageRow(s, row.data(), k.y, 0, 60);
    const int32_t i = (int32_t)k.distance;
    const int32_t expected = i > c + 1 ? 0 : (int32_t)(P[(size_t)i] * (1 - (k.distance - i)) + P[(size_t)i + 1] * (k.distance - i) + 0.5);
    EXPECT_EQ(row[(size_t)k.x], expected) << k.x << "," << k.y;
  }
  // More coverage is kept.
  std::fill(row.begin(), row.end(), 250);
  SweepCoverageRow(s, row.data(), 24, 0, 60);
  EXPECT_EQ(row[25], 250);
}

}  // namespace
