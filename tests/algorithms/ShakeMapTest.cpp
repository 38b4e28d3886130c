#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "MergeScenes.h"
#include "algorithms/merge/ShakeMap.h"
#include "platform/CpuFeatures.h"
#include "platform/Parallel.h"

namespace {

struct Pair {
  ImageBGRA8 reference, moving;
  ~Pair() {
    reference.Free();
    moving.Free();
  }
};

void MakePair(Pair& pair, int32_t w, int32_t h, const ScenePlacement& place, unsigned seed = 11, int32_t brightness = 0,
              int32_t tint = 0) {
  const TexturedScene scene(w, h, seed);
  RenderScene(scene, pair.reference, w, h);
  RenderScene(scene, pair.moving, w, h, place, brightness, tint);
}

int Align(CShakeMap& map, const ImageBGRA8& a, const ImageBGRA8& b, int tolerant = 0, int nearly = 0) {
  ShakeMapParams p{};
  p.reserved0 = 1, p.reserved1 = 2, p.reserved2 = 1;
  p.brightnessTolerant = tolerant;
  p.nearlyAligned = nearly;
  p.reference = &a;
  p.moving = &b;
  map.m_pParams = &p;
  return map.Run();
}

// Largest distance between where the transform and the placement send the photo's corners.
double CornerError(const AlignTransform& t, const ScenePlacement& place, int32_t w, int32_t h) {
  double m[6];
  PlacementTransform(place, w, h, m);
  double worst = 0;
  for (int32_t y : {0, h - 1})
    for (int32_t x : {0, w - 1}) {
      const double ex = t.m0 * x + t.m1 * y + t.m2 - (m[0] * x + m[1] * y + m[2]);
      const double ey = t.m3 * x + t.m4 * y + t.m5 - (m[3] * x + m[4] * y + m[5]);
      worst = std::max(worst, std::hypot(ex, ey));
    }
  return worst;
}

// Field by field, the doubles bit for bit (the record has padding, which memcmp would read).
bool SameTransform(const AlignTransform& a, const AlignTransform& b) {
  const double da[7] = {a.m0, a.m1, a.m2, a.m3, a.m4, a.m5, a.quality};
  const double db[7] = {b.m0, b.m1, b.m2, b.m3, b.m4, b.m5, b.quality};
  return a.valid == b.valid && a.reserved == b.reserved && std::memcmp(da, db, sizeof da) == 0;
}

// A fingerprint of everything a run leaves: the transform, every cell and the match list in its
// order, doubles by their bits. Pinned results catch a faster path that drifts from the plain one.
uint64_t Digest(const CShakeMap& map) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ ((const uint8_t*)p)[i]) * 1099511628211ull;
  };
  auto addValue = [&](auto v) { add(&v, sizeof v); };
  const AlignTransform& t = map.m_transform;
  for (double v : {t.m0, t.m1, t.m2, t.m3, t.m4, t.m5, t.quality}) addValue(v);
  addValue(t.valid);
  for (const ShakeCell& c : map.m_cells) {
    addValue(c.rect.left), addValue(c.rect.top), addValue(c.dx), addValue(c.dy);
    addValue(c.brightnessDiff), addValue(c.status), addValue(c.score);
  }
  for (const ShakeMatch& m : map.m_matches) {
    addValue(m.column), addValue(m.row), addValue(m.dx), addValue(m.dy), addValue(m.error), addValue(m.score);
  }
  addValue(map.m_nMatchesUsed);
  return h;
}

void ExpectIdentity(const AlignTransform& t) {
  EXPECT_EQ(t.valid, 1);
  EXPECT_EQ(t.m0, 1.0);
  EXPECT_EQ(t.m1, 0.0);
  EXPECT_EQ(t.m2, 0.0);
  EXPECT_EQ(t.m3, 0.0);
  EXPECT_EQ(t.m4, 1.0);
  EXPECT_EQ(t.m5, 0.0);
  EXPECT_EQ(t.reserved, 256);
  EXPECT_EQ(t.quality, 1.0);
}

TEST(ShakeMap, RecordLayoutsAndIdentity) {
  EXPECT_EQ(sizeof(AlignTransform), 72u);
  EXPECT_EQ(sizeof(ShakeMapParams), 40u);
  AlignTransform t;
  std::memset(&t, 0x5A, sizeof t);
  EXPECT_EQ(InitAlignTransform(&t), &t);
  ExpectIdentity(t);
  CShakeMap fresh;
  ExpectIdentity(fresh.m_transform);
}

TEST(ShakeMap, LevelSettings) {
  struct Case {
    int32_t w, h, nearly;
    int32_t factor, cell, radius, predicted, step, cols, rows;
  };
  const Case cases[] = {
      // 4000 / 6 = 666 is above 640: c = 7, and the reduced pair's own level.
      {4000, 3000, 0, 7, 56, 320, 4, 2, 71, 53},  {571, 428, 0, 1, 8, 45, 1, 1, 71, 53},
      {571, 428, 1, 1, 8, 1, 1, 1, 71, 53},       {640, 480, 0, 1, 8, 51, 1, 1, 80, 60},
      {641, 100, 0, 2, 16, 51, 2, 1, 40, 6},      {1024, 1024, 0, 2, 16, 81, 2, 1, 64, 64},
      {1024, 1280, 1, 2, 16, 1, 2, 1, 64, 80},    {2600, 1024, 0, 5, 40, 208, 3, 2, 65, 25},
      {6000, 4000, 0, 10, 80, 480, 6, 3, 75, 50}, {20, 20, 0, 1, 8, 2, 1, 1, 2, 2},
  };
  for (const Case& c : cases) {
    const ShakeLevelSettings s = ShakeSettingsFor(c.w, c.h, c.nearly != 0);
    EXPECT_EQ(s.factor, c.factor) << c.w << "x" << c.h;
    EXPECT_EQ(s.cellSize, c.cell) << c.w << "x" << c.h;
    EXPECT_EQ(s.searchRadius, c.radius) << c.w << "x" << c.h;
    EXPECT_EQ(s.predictedRadius, c.predicted) << c.w << "x" << c.h;
    EXPECT_EQ(s.step, c.step) << c.w << "x" << c.h;
    EXPECT_EQ(c.w / s.cellSize, c.cols) << c.w << "x" << c.h;
    EXPECT_EQ(c.h / s.cellSize, c.rows) << c.w << "x" << c.h;
  }
}

// Identical photos give the identity with every match agreeing; moved photos give their
// placement back, within a fraction of a pixel at the corners.
TEST(ShakeMap, FindsThePlacement) {
  struct Case {
    ScenePlacement place;
    int nearly;
    double tolerance;  // at the corners, in pixels
  };
  const Case cases[] = {
      {{0, 0, 0}, 0, 0},  {{0, 5, -3}, 0, 0},     {{0, -12, 7}, 0, 0},
      {{0, 1, -1}, 1, 0}, {{0.2, 5, -3}, 0, 1.0}, {{-0.5, 0, 0}, 0, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.place.angleDegrees << " " << c.place.dx << " " << c.place.dy);
    Pair pair;
    MakePair(pair, 1024, 1024, c.place);
    CShakeMap map;
    ASSERT_EQ(Align(map, pair.reference, pair.moving, 0, c.nearly), 1);
    const AlignTransform& t = map.m_transform;
    EXPECT_EQ(t.valid, 1);
    if (c.place.angleDegrees == 0) {
      // Whole-pixel moves are found exactly: every kept match has the same offset.
      EXPECT_NEAR(t.m0, 1, 1e-9);
      EXPECT_NEAR(t.m4, 1, 1e-9);
      EXPECT_NEAR(t.m1, 0, 1e-9);
      EXPECT_NEAR(t.m3, 0, 1e-9);
      EXPECT_NEAR(t.m2, c.place.dx, 1e-6);
      EXPECT_NEAR(t.m5, c.place.dy, 1e-6);
      // Border cells whose twin lies outside the moved photo match elsewhere or not at all.
      if (c.place.dx == 0 && c.place.dy == 0) {
        EXPECT_EQ(t.quality, 1.0);
      } else {
        EXPECT_GT(t.quality, 0.9);
      }
    } else {
      EXPECT_LT(CornerError(t, c.place, 1024, 1024), c.tolerance);
      EXPECT_GT(t.quality, 0.5);
    }
    // The fit used the best half of the matches.
    EXPECT_EQ(map.m_nMatchesUsed, map.m_matches.size() / 2);
  }
}

// The full-size case of a 12-megapixel pair: the grid of 71 x 53 cells of 56 pixels, and a
// turned and moved photo found within a pixel at the corners.
TEST(ShakeMap, LargePairUsesTheReducedGrid) {
  const ScenePlacement place{0.2, 5, -3};
  Pair pair;
  MakePair(pair, 4000, 3000, place, 5);
  CShakeMap map;
  ASSERT_EQ(Align(map, pair.reference, pair.moving), 1);
  EXPECT_EQ(map.m_nColumns, 71);
  EXPECT_EQ(map.m_nRows, 53);
  EXPECT_EQ(map.m_nCellSize, 56);
  EXPECT_LT(CornerError(map.m_transform, place, 4000, 3000), 1.0);
  EXPECT_NEAR(map.m_transform.m2 + map.m_transform.m1 * 1500 + (map.m_transform.m0 - 1) * 2000, 5, 0.5);
  EXPECT_EQ(Digest(map), 0x301db2eb6b59ca56ull) << std::hex << Digest(map);
}

// Cells, matches and transforms pinned on pairs of uneven sizes, exposures, colour casts and
// clipped highlights and shadows, on one thread and on all.
TEST(ShakeMap, PinnedResults) {
  struct Case {
    int32_t w, h;
    ScenePlacement place;
    unsigned seed;
    int32_t brightness, tint;
    double gain;
    int tolerant, nearly;
    uint64_t digest;
  };
  const Case cases[] = {
      {1300, 1024, {0.3, -4, 6}, 21, 0, 0, 1, 0, 0, 0xc750b427f364ec87ull},
      {1031, 1217, {-0.15, 5, -3}, 31, 40, 5, 1, 1, 0, 0x13cd5885f9890015ull},
      {2001, 1100, {0.05, 1, -1}, 37, 0, 0, 1, 0, 1, 0x670e5fe14ed8a497ull},
      {1024, 1024, {0, 0, 0}, 41, 0, 0, 1, 0, 0, 0x424b9afbdccfa091ull},
      {1100, 1030, {0.1, -7, 2}, 43, -20, 0, 3, 0, 0, 0xeaf583e1132eb5aaull},
      {4600, 1024, {0.1, 3, 4}, 47, 10, 0, 1, 1, 0, 0x69b1421d36e76ec4ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Pair pair;
    const TexturedScene scene(c.w, c.h, c.seed);
    RenderScene(scene, pair.reference, c.w, c.h, {}, 0, 0, c.gain);
    RenderScene(scene, pair.moving, c.w, c.h, c.place, c.brightness, c.tint, c.gain);
    CShakeMap many;
    ASSERT_EQ(Align(many, pair.reference, pair.moving, c.tolerant, c.nearly), 1);
    EXPECT_EQ(Digest(many), c.digest) << std::hex << Digest(many);
    platform::ParallelLimit limit(1);
    CShakeMap one;
    ASSERT_EQ(Align(one, pair.reference, pair.moving, c.tolerant, c.nearly), 1);
    EXPECT_EQ(Digest(one), c.digest) << std::hex << Digest(one);
  }
}

// Exposure and colour: a brighter photo matches only when the photos may differ in brightness;
// a colour cast beyond the colour test matches nowhere.
TEST(ShakeMap, BrightnessAndColourTests) {
  struct Case {
    int32_t brightness, tint;
    int tolerant;
    int result;
  };
  const Case cases[] = {
      {0, 0, 0, 1},  {40, 0, 0, 0},  // window means 40 apart: beyond 32
      {40, 0, 1, 1},                 // within 160
      {0, 5, 0, 1},                  // Cr and Cb move by about 3 and 1: within 16
      {0, 30, 1, 0},                 // Cr alone moves by more than 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.brightness << " " << c.tint << " " << c.tolerant);
    Pair pair;
    // A softer, darker scene, so that neither photo clips.
    const TexturedScene scene(1024, 1024, 3);
    RenderScene(scene, pair.reference, 1024, 1024, {}, -20, 0, 0.75);
    RenderScene(scene, pair.moving, 1024, 1024, {0, 3, 2}, -20 + c.brightness, c.tint, 0.75);
    CShakeMap map;
    EXPECT_EQ(Align(map, pair.reference, pair.moving, c.tolerant), c.result);
    if (c.result) {
      EXPECT_NEAR(map.m_transform.m2, 3, 1e-6);
      EXPECT_NEAR(map.m_transform.m5, 2, 1e-6);
      // The window mean minus the block mean, in every matched cell.
      for (const ShakeCell& cell : map.m_cells) {
        if (cell.status != SHAKE_CELL_MATCHED || cell.dx != 3 || cell.dy != 2) continue;
        // The window mean is truncated, the block mean is not.
        EXPECT_GE(cell.brightnessDiff, c.brightness - 1);
        EXPECT_LE(cell.brightnessDiff, c.brightness);
      }
    } else {
      EXPECT_EQ(map.m_transform.valid, 0);
    }
  }
}

// Photos that cannot be aligned: too small, of different sizes or missing give 0 before any
// work (no progress); a flat pair fails in the search, and with nearlyAligned keeps what the
// object had.
TEST(ShakeMap, RefusalsAndFailures) {
  SinkScope scope;
  Pair pair;
  MakePair(pair, 1024, 1024, {0, 2, 1});
  struct Case {
    int32_t w1, h1, w2, h2;
  };
  const Case small[] = {
      {1023, 1024, 1023, 1024}, {1024, 1023, 1024, 1023}, {1024, 1024, 1100, 1024}, {1024, 1024, 1024, 1100}};
  for (const Case& c : small) {
    ImageBGRA8 a, b;
    a.Create(c.w1, c.h1);
    b.Create(c.w2, c.h2);
    std::memset(a.data, 90, a.byteSize);
    std::memset(b.data, 90, b.byteSize);
    CShakeMap map;
    EXPECT_EQ(Align(map, a, b, 0, 1), 0) << c.w1 << "x" << c.h1 << " " << c.w2 << "x" << c.h2;
    ExpectIdentity(map.m_transform);
    a.Free();
    b.Free();
  }
  ImageBGRA8 empty;
  {
    CShakeMap map;
    EXPECT_EQ(Align(map, pair.reference, empty, 0, 1), 0);
    ShakeMapParams p{};
    p.reference = &pair.reference;
    map.m_pParams = &p;
    EXPECT_EQ(map.Run(), 0);
  }
  EXPECT_TRUE(scope.sink.Messages().empty());

  ImageBGRA8 flatA, flatB;
  flatA.Create(1024, 1024);
  flatB.Create(1024, 1024);
  std::memset(flatA.data, 100, flatA.byteSize);
  std::memset(flatB.data, 100, flatB.byteSize);
  {
    CShakeMap fresh;
    EXPECT_EQ(Align(fresh, flatA, flatB, 0, 1), 1);
    ExpectIdentity(fresh.m_transform);
    CShakeMap plain;
    EXPECT_EQ(Align(plain, flatA, flatB, 0, 0), 0);
    EXPECT_EQ(plain.m_transform.valid, 0);
  }
  {
    CShakeMap map;
    ASSERT_EQ(Align(map, pair.reference, pair.moving, 0, 1), 1);
    const AlignTransform found = map.m_transform;
    EXPECT_NEAR(found.m2, 2, 1e-6);
    EXPECT_EQ(Align(map, flatA, flatB, 0, 1), 1);
    EXPECT_TRUE(SameTransform(map.m_transform, found));
  }
  flatA.Free();
  flatB.Free();
}

// Every cell of a full-size level whose sampled pixels are all alike is too flat to correlate,
// even when its other pixels carry texture.
TEST(ShakeMap, BlockWithoutSampledDeviationIsFlat) {
  // 2600 wide: c = 5, cells of 40 sampled every 2nd pixel. The sampled pixels hold 128, and so
  // does every cell's mean: a pixel in an odd column and even row is 128 + t, its mirror image
  // about the cell's centre (an even column and odd row) 128 - t. The reduced pair still shows
  // texture, as t follows the scene.
  const int32_t w = 2600, h = 1024, s = 40;
  const TexturedScene scene(w, h, 9);
  ImageBGRA8 a;
  a.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t cx = x / s * s, cy = y / s * s;
      int32_t v = 128;
      if (x % 2 == 1 && y % 2 == 0) v = 128 + (int32_t)scene.At(x, y) / 2;
      if (x % 2 == 0 && y % 2 == 1 && cx + s <= w && cy + s <= h)
        v = 128 - (int32_t)scene.At(2 * cx + s - 1 - x, 2 * cy + s - 1 - y) / 2;
      uint8_t* p = a.Pixel(x, y);
      p[0] = p[1] = p[2] = (uint8_t)std::clamp(v, 0, 255);
      p[3] = 255;
    }
  CShakeMap map;
  EXPECT_EQ(Align(map, a, a, 0, 1), 1);  // nothing matched: the fresh identity is kept
  ASSERT_EQ(map.m_nCellSize, 40);
  int32_t flat = 0;
  for (const ShakeCell& cell : map.m_cells) {
    EXPECT_NE(cell.status, SHAKE_CELL_MATCHED);
    flat += cell.status == SHAKE_CELL_FLAT;
  }
  // Cells the reduced level did not match are skipped (status 3); the searched ones are flat.
  EXPECT_GT(flat, (int32_t)map.m_cells.size() / 4);
  a.Free();
}

// The progress of a run: 50 after the reduced level, 90 after the matching, 100 at the end.
TEST(ShakeMap, ReportsProgress) {
  SinkScope scope;
  Pair pair;
  MakePair(pair, 1024, 1024, {0, 1, 1});
  CShakeMap map;
  ASSERT_EQ(Align(map, pair.reference, pair.moving, 0, 1), 1);
  std::vector<uint64_t> values;
  for (const PostedMessage& m : scope.sink.Messages()) values.push_back(m.wParam);
  EXPECT_EQ(values, (std::vector<uint64_t>{50, 90, 100}));
}

// One thread or many, and the plain, 128-, 256- or 512-bit loops (with and without the byte dot
// products): the same transform bit for bit.
TEST(ShakeMap, SameTransformOnEveryThreadCountAndVectorPath) {
  Pair pair;
  MakePair(pair, 1300, 1024, {0.3, -4, 6}, 21);
  CShakeMap many;
  ASSERT_EQ(Align(many, pair.reference, pair.moving), 1);
  auto expectSame = [&](const CShakeMap& other, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(SameTransform(other.m_transform, many.m_transform));
    ASSERT_EQ(other.m_matches.size(), many.m_matches.size());
    for (size_t i = 0; i < other.m_matches.size(); ++i) {
      EXPECT_EQ(other.m_matches[i].column, many.m_matches[i].column);
      EXPECT_EQ(other.m_matches[i].row, many.m_matches[i].row);
      EXPECT_EQ(other.m_matches[i].error, many.m_matches[i].error);
    }
    ASSERT_EQ(other.m_cells.size(), many.m_cells.size());
    for (size_t i = 0; i < other.m_cells.size(); ++i) {
      EXPECT_EQ(other.m_cells[i].status, many.m_cells[i].status);
      EXPECT_EQ(other.m_cells[i].score, many.m_cells[i].score);
    }
  };
  {
    platform::ParallelLimit limit(1);
    CShakeMap one;
    ASSERT_EQ(Align(one, pair.reference, pair.moving), 1);
    expectSame(one, "one thread");
  }
  {
    CShakeMap noVnni;
    noVnni.m_bAllowVnni = false;
    ASSERT_EQ(Align(noVnni, pair.reference, pair.moving), 1);
    expectSame(noVnni, "without VNNI");
  }
  CpuFeatures f;
  ProbeCpuFeatures(f);
  f.avx512 = 0;
  {
    CpuFeaturesOverrideScope scope(&f);
    CShakeMap avx2;
    ASSERT_EQ(Align(avx2, pair.reference, pair.moving), 1);
    expectSame(avx2, "without AVX-512");
  }
  f.avx = 0;
  {
    CpuFeaturesOverrideScope scope(&f);
    CShakeMap sse2;
    ASSERT_EQ(Align(sse2, pair.reference, pair.moving), 1);
    expectSame(sse2, "without AVX");
  }
  f.sse2 = 0;
  {
    CpuFeaturesOverrideScope scope(&f);
    CShakeMap plain;
    ASSERT_EQ(Align(plain, pair.reference, pair.moving), 1);
    expectSame(plain, "plain loops");
  }
}

// Blocks too large for 32-bit sums are searched one candidate at a time in 64 bits; made to
// take that path for every block, a search gives what the vector loops give.
TEST(ShakeMap, SixtyFourBitSearchAgreesWithTheVectorOne) {
  const ScenePlacement place{0.05, 1, -1};
  Pair pair;
  MakePair(pair, 1024, 1100, place, 23);
  CShakeMap vector, wide;
  wide.m_nVectorSideLimit = 0;
  ASSERT_EQ(Align(vector, pair.reference, pair.moving, 0, 1), 1);
  ASSERT_EQ(Align(wide, pair.reference, pair.moving, 0, 1), 1);
  EXPECT_TRUE(SameTransform(vector.m_transform, wide.m_transform));
  EXPECT_LT(CornerError(wide.m_transform, place, 1024, 1100), 1.0);
  ASSERT_EQ(vector.m_cells.size(), wide.m_cells.size());
  for (size_t i = 0; i < vector.m_cells.size(); ++i) {
    EXPECT_EQ(vector.m_cells[i].status, wide.m_cells[i].status) << i;
    EXPECT_EQ(vector.m_cells[i].score, wide.m_cells[i].score) << i;
    EXPECT_EQ(vector.m_cells[i].dx, wide.m_cells[i].dx) << i;
  }
}

// Around the predictions each cell sums its own window means, in 16 or 32 bits; the plane of all
// window means gives the same cells, brightness differences included, and the same transform.
// Brighter photos put window means near the brightness tolerance, where a mean off by one would
// show.
TEST(ShakeMap, CellWindowMeansAgreeWithThePlane) {
  struct Case {
    int32_t brightness;
    int tolerant;
  };
  for (const Case& c : {Case{0, 0}, Case{28, 0}, Case{45, 1}}) {
    SCOPED_TRACE(c.brightness);
    Pair pair;
    MakePair(pair, 1300, 1024, {0.25, 3, -5}, 29, c.brightness);
    CShakeMap own, wide, plane;
    wide.m_nColumn16Limit = 0;
    plane.m_bMeansPlane = true;
    const int result = Align(plane, pair.reference, pair.moving, c.tolerant);
    for (CShakeMap* map : {&own, &wide}) {
      ASSERT_EQ(Align(*map, pair.reference, pair.moving, c.tolerant), result);
      EXPECT_TRUE(SameTransform(map->m_transform, plane.m_transform));
      ASSERT_EQ(map->m_cells.size(), plane.m_cells.size());
      int32_t matched = 0, differing = 0;
      for (size_t i = 0; i < map->m_cells.size(); ++i) {
        const ShakeCell &a = map->m_cells[i], &b = plane.m_cells[i];
        differing += a.status != b.status || a.score != b.score || a.dx != b.dx || a.dy != b.dy ||
                     a.brightnessDiff != b.brightnessDiff;
        matched += a.status == SHAKE_CELL_MATCHED;
      }
      EXPECT_EQ(differing, 0);
      EXPECT_GT(matched, 100);
    }
  }
}

// The reduced level's photos: the bytes of ImageBGRA8::ResampleTo, whatever the photo's size
// against the reduced size and factor, with random bytes and with only 0 and 255 (the largest
// sums), on the 256- and 128-bit loops, one photo or two at once.
TEST(ShakeMap, ReducedPhotoIsTheResampledOne) {
  struct Case {
    int32_t w, h, rw, rh, n;
  };
  const Case cases[] = {{1300, 1024, 433, 341, 3}, {97, 61, 13, 8, 7}, {50, 40, 25, 20, 2},
                        {200, 130, 3, 2, 64}, {300, 200, 4, 2, 70}, {20, 10, 20, 10, 3}};
  CpuFeatures noAvx;
  ProbeCpuFeatures(noAvx);
  noAvx.avx = noAvx.avx512 = 0;
  for (const Case& c : cases)
    for (int extremes = 0; extremes < 2; ++extremes) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " by " << c.n << (extremes ? " 0/255" : ""));
      ImageBGRA8 photos[2], theirs[2];
      uint32_t seed = 12345;
      for (ImageBGRA8& photo : photos) {
        photo.Create(c.w, c.h);
        for (size_t i = 0; i < (size_t)c.w * c.h * 4; ++i) {
          const uint8_t v = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
          photo.data[i] = extremes ? (v < 64 ? 0 : 255) : v;
        }
      }
      for (int k = 0; k < 2; ++k) ASSERT_EQ(photos[k].ResampleTo(&theirs[k], c.rw, c.rh, c.n), 1);
      auto same = [&](const ImageBGRA8& mine, const ImageBGRA8& other) {
        ASSERT_EQ(mine.width, other.width);
        ASSERT_EQ(mine.height, other.height);
        EXPECT_EQ(std::memcmp(mine.data, other.data, (size_t)c.rw * c.rh * 4), 0);
      };
      for (int vector = 0; vector < 2; ++vector) {
        CpuFeaturesOverrideScope scope(vector ? nullptr : &noAvx);
        ImageBGRA8 one, both[2];
        ASSERT_EQ(ReducePhoto(photos[0], &one, c.rw, c.rh, c.n), 1);
        same(one, theirs[0]);
        const ImageBGRA8* from[2] = {&photos[0], &photos[1]};
        ImageBGRA8* to[2] = {&both[0], &both[1]};
        ASSERT_EQ(ReducePhotos(from, to, 2, c.rw, c.rh, c.n), 1);
        same(both[0], theirs[0]);
        same(both[1], theirs[1]);
        one.Free(), both[0].Free(), both[1].Free();
      }
      for (int k = 0; k < 2; ++k) photos[k].Free(), theirs[k].Free();
    }
}

TEST(ShakeMap, SampleAffineBilinear) {
  ImageBGRA8 img;
  img.Create(4, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = (uint8_t)(10 * x + 100 * y);
      p[1] = (uint8_t)(200 - 40 * x);
      p[2] = (uint8_t)(x == 1 && y == 1 ? 255 : 0);
      p[3] = 7;
    }
  AlignTransform t;
  InitAlignTransform(&t);
  struct Case {
    double m2, m5;
    int32_t x, y;
    int ok;
    uint8_t b, g, r;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 1, 0, 200, 0},
      {0, 0, 2, 1, 1, 120, 120, 0},
      {0, 0, 3, 0, 0, 0, 0, 0},  // the last column
      {0, 0, 0, 2, 0, 0, 0, 0},  // the last row
      {0.5, 0, 0, 1, 1, 105, 180, 127},
      {0.5, 0.5, 0, 0, 1, 55, 180, 63},
      {0.25, 0.75, 1, 0, 1, 87, 150, 143},
      {-0.01, 0, 1, 1, 1, 109, 160, 252},
      {-0.01, 0, 0, 1, 0, 0, 0, 0},  // left of the first column
      {2.99, 0, 0, 0, 1, 29, 80, 0},
      {3.0, 0, 0, 0, 0, 0, 0, 0},
      {0, 1.999, 0, 0, 1, 199, 200, 0},
  };
  for (const Case& c : cases) {
    t.m2 = c.m2, t.m5 = c.m5;
    uint8_t out[4] = {1, 2, 3, 4};
    ASSERT_EQ(SampleAffineBilinear(&img, c.x, c.y, &t, out), c.ok) << c.m2 << " " << c.m5 << " " << c.x << "," << c.y;
    if (!c.ok) continue;
    EXPECT_EQ(out[0], c.b) << c.m2 << " " << c.m5 << " " << c.x << "," << c.y;
    EXPECT_EQ(out[1], c.g) << c.m2 << " " << c.m5 << " " << c.x << "," << c.y;
    EXPECT_EQ(out[2], c.r) << c.m2 << " " << c.m5 << " " << c.x << "," << c.y;
    EXPECT_EQ(out[3], 255);
  }
  // A turn: m1 and m3 move across rows and columns.
  t = AlignTransform{1, 0, 1, 0, 1, 0, 0, 256, 1.0};
  uint8_t out[4];
  ASSERT_EQ(SampleAffineBilinear(&img, 1, 2, &t, out), 1);  // (x, y) = (2, 1)
  EXPECT_EQ(out[0], 120);
  img.Free();
}

// Grey halves: a photo against its mirror fails once its halves differ by more than 8 levels.
TEST(ShakeMap, IsSameScene) {
  auto halves = [](ImageBGRA8& img, int32_t w, int32_t h, int32_t a, int32_t b, bool vertical) {
    img.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = img.Pixel(x, y);
        const bool first = vertical ? y < h / 2 : x < w / 2;
        p[0] = p[1] = p[2] = (uint8_t)(first ? a : b);
        p[3] = 255;
      }
  };
  struct Case {
    int32_t difference;
    int same;
  };
  const Case cases[] = {{0, 1}, {4, 1}, {8, 1}, {9, 0}, {20, 0}, {-9, 0}, {-8, 1}, {60, 0}};
  for (bool vertical : {false, true})
    for (const Case& c : cases) {
      ImageBGRA8 photo, mirror;
      halves(photo, 40, 30, 100 + c.difference, 100, vertical);
      halves(mirror, 40, 30, 100, 100 + c.difference, vertical);
      EXPECT_EQ(IsSameScene(&photo, &mirror, 0), c.same) << c.difference << (vertical ? " top/bottom" : " left/right");
      EXPECT_EQ(IsSameScene(&photo, &photo, 0), 1);
      EXPECT_EQ(IsSameScene(&photo, &mirror, 1), 1);
      photo.Free();
      mirror.Free();
    }

  // A brighter or darker copy of the same scene passes; a lean of more than 32 the other way
  // fails even when the differences are close.
  ImageBGRA8 a, b;
  halves(a, 40, 30, 150, 100, false);
  halves(b, 40, 30, 190, 140, false);
  EXPECT_EQ(IsSameScene(&a, &b, 0), 1);
  halves(a, 40, 30, 140, 100, false);
  halves(b, 40, 30, 100, 101, false);
  EXPECT_EQ(IsSameScene(&a, &b, 0), 0);

  // Sizes: they must agree, and each side must be 2 or more; skip checks sizes only.
  ImageBGRA8 c;
  halves(c, 41, 30, 150, 100, false);
  EXPECT_EQ(IsSameScene(&a, &c, 1), 0);
  EXPECT_EQ(IsSameScene(&a, &c, 0), 0);
  ImageBGRA8 thin1, thin2;
  halves(thin1, 1, 30, 10, 10, true);
  halves(thin2, 1, 30, 10, 10, true);
  EXPECT_EQ(IsSameScene(&thin1, &thin2, 1), 0);
  EXPECT_EQ(IsSameScene(&a, nullptr, 1), 0);
  a.Free(), b.Free(), c.Free(), thin1.Free(), thin2.Free();
}

}  // namespace
