// The brush sweep's vector path against its plain path, and the stroke's sweep against the
// rule it follows, over segments of every direction, brushes and coverages.
#include <gtest/gtest.h>

#include <algorithm>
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
      std::vector<uint8_t> plain(kW);
      // Coverage left by earlier sweeps, some of it full.
      for (int32_t x = 0; x < kW; ++x) plain[(size_t)x] = (uint8_t)(rng() % 3 == 0 ? 255 : rng() % 200);
      const std::vector<uint8_t> before = plain;
      const int32_t x0 = (int32_t)(rng() % 7), x1 = kW - (int32_t)(rng() % 7);
      SweepCoverageRowPlain(s, plain.data(), y, x0, x1);
      for (int path = 1; path <= SweepVectorPath(); ++path) {
        std::vector<uint8_t> vector = before;
        SweepCoverageRowVector(s, vector.data(), y, x0, x1, path);
        ASSERT_EQ(plain, vector) << "path " << path << " trial " << trial << " row " << y;
      }
    }
  }
  EXPECT_GT(rows, 8000);
}

// Whole sweeps of long segments in every kind of direction, with brush-like, hard-edged and
// irregular profiles, compared row by row over everything the segment reaches.
TEST(CoverageSweep, VectorPathGivesThePlainPathsBytesOverWholeSegments) {
  if (!SweepVectorPath()) GTEST_SKIP() << "no vector path on this processor";
  std::mt19937 rng(11);
  const auto brushLike = [](int32_t c) {  // a flat core, a smooth fall, zeros beyond
    std::vector<int32_t> p((size_t)c + 3, 0);
    for (int32_t k = 0; k < c; ++k) p[(size_t)k] = k < c / 3 ? 255 : 255 * (c - k) * (c - k) / ((c - c / 3) * (c - c / 3));
    return p;
  };
  const auto hard = [](int32_t c) {
    std::vector<int32_t> p((size_t)c + 3, 0);
    for (int32_t k = 0; k < c; ++k) p[(size_t)k] = 255;
    return p;
  };
  const auto irregular = [&rng](int32_t c) {  // not falling, and not 0 where the coverage stops
    std::vector<int32_t> p((size_t)c + 3);
    for (auto& v : p) v = (int32_t)(rng() % 256);
    return p;
  };
  // Gentle steps: with lengths of whole pixels (6-8-10 and 12-16-20 triangles) distances fall
  // on quarters and halves of a pixel, where the interpolated value is a whole number and the
  // last bit of the plain path's rounding decides.
  const auto gentle = [](int32_t c) {
    std::vector<int32_t> p((size_t)c + 3, 0);
    for (int32_t k = 0; k < c; ++k) p[(size_t)k] = 250 - (k % 2 ? 2 : 1) * k;
    return p;
  };
  struct Segment {
    POINT a, b;
  } segments[] = {
      {{40, 40}, {100, 120}},   {{56, 58}, {50, 50}},     {{200, 30}, {184, 42}},  {{30, 90}, {150, 180}},
      {{40, 300}, {140, 300}},  {{140, 300}, {40, 300}},  {{300, 40}, {300, 140}}, {{300, 140}, {300, 40}},
      {{40, 40}, {111, 110}},   {{111, 110}, {40, 40}},   {{30, 200}, {120, 230}}, {{120, 170}, {30, 200}},
      {{200, 30}, {207, 130}},  {{207, 330}, {200, 30}},  {{60, 60}, {340, 101}},  {{150, 150}, {150, 150}},
      {{150, 150}, {151, 152}}, {{150, 150}, {146, 149}},
  };
  // Far from the origin too: a wide document, and the last beyond what the tables take.
  const int32_t origins[] = {0, 40000, (1 << 20) + 5};
  int32_t checked = 0;
  for (int32_t c : {3, 17, 49}) {
    for (int profile = 0; profile < 4; ++profile) {
      const std::vector<int32_t> P = profile == 0 ? brushLike(c) : profile == 1 ? hard(c) : profile == 2 ? irregular(c) : gentle(c);
      for (const Segment& g : segments) {
        for (int32_t origin : origins) {
          const int32_t opacity = (int32_t)(rng() % 4 == 0 ? 1 + rng() % 100 : 100);
          const POINT a{g.a.x + origin, g.a.y}, b{g.b.x + origin, g.b.y};
          const SegmentSweep s = MakeSegmentSweep(a, b, P.data(), c, opacity);
          const int32_t x0 = std::min(a.x, b.x) - c - 3, x1 = std::max(a.x, b.x) + c + 4;
          const int32_t y0 = std::min(a.y, b.y) - c - 3, y1 = std::max(a.y, b.y) + c + 4;
          const int32_t w = x1 - x0, h = y1 - y0;
          // Earlier coverage: mostly none, some full, some partial.
          std::vector<uint8_t> before((size_t)w * h);
          for (auto& m : before) m = (uint8_t)(rng() % 8 == 0 ? 255 : rng() % 4 == 0 ? rng() % 256 : 0);
          // Rows are indexed by x, so row y starts x0 bytes before its first pixel here.
          const auto rowOf = [&](std::vector<uint8_t>& map, int32_t y) { return map.data() + (size_t)(y - y0) * w - x0; };
          std::vector<uint8_t> plain = before;
          for (int32_t y = y0; y < y1; ++y) SweepCoverageRowPlain(s, rowOf(plain, y), y, x0, x1);
          for (int path = 1; path <= SweepVectorPath(); ++path) {
            std::vector<uint8_t> vector = before;
            for (int32_t y = y0; y < y1; ++y) SweepCoverageRowVector(s, rowOf(vector, y), y, x0, x1, path);
            ASSERT_EQ(plain, vector) << "path " << path << " c " << c << " profile " << profile << " from " << a.x << ","
                                     << a.y << " to " << b.x << "," << b.y;
          }
          // Rows in blocks, as the brush's parallel loop hands them out.
          std::vector<uint8_t> rows = before;
          const int32_t cut = y0 + (int32_t)(rng() % (uint32_t)h);
          SweepCoverageRows(s, rowOf(rows, 0), w, y0, cut, x0, x1);
          SweepCoverageRows(s, rowOf(rows, 0), w, cut, y1, x0, x1);
          ASSERT_EQ(plain, rows) << "c " << c << " profile " << profile << " from " << a.x << "," << a.y << " to " << b.x
                                 << "," << b.y;
          checked += w * h;
        }
      }
    }
  }
  EXPECT_GT(checked, 4000000);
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
