#include <gtest/gtest.h>

#include <vector>

#include "CurveTestImages.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/tone/Threshold.h"
#include "core/ColorTables.h"

namespace {

bool IsBlackOrWhite(const uint16_t* p) { return p[0] == p[1] && p[1] == p[2] && (p[0] == 0 || p[0] == 65535); }

TEST(Threshold, FixedLevelFifty) {
  Pictures p;
  p.src.Create(4, 1);
  const uint16_t lumas[4] = {0, 32766, 32767, 65535};
  for (int x = 0; x < 4; ++x) {
    uint16_t* q = p.src.Pixel(x, 0);
    q[0] = q[1] = q[2] = lumas[x];
    q[3] = (uint16_t)(100 + x);
  }
  ThresholdParams rec;  // fixed, level 50, softness 0
  CThreshold t;
  ASSERT_EQ(RunOn(t, p.src, p.dst, &rec), 1);
  const uint16_t want[4] = {0, 0, 65535, 65535};
  for (int x = 0; x < 4; ++x) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.dst.Pixel(x, 0)[c], want[x]) << x;
    EXPECT_EQ(p.dst.Pixel(x, 0)[3], 100 + x);
  }
  // Softness 10 ramps over 32767 +- 200.
  rec.softness = 10;
  ASSERT_EQ(RunOn(t, p.src, p.dst, &rec), 1);
  EXPECT_EQ(p.dst.Pixel(1, 0)[0], (32766 - 32567) * 65535 / 400);
  EXPECT_EQ(p.dst.Pixel(2, 0)[0], (32767 - 32567) * 65535 / 400);
}

TEST(Threshold, HalftoneOfFlatGrey) {
  // A grey whose sRGB level is 120 = 8 x 15 leaves no error: every cell is the same dot of eight.
  int32_t level = 0;
  while (SrgbEncodeTable[level] < 120) ++level;
  ASSERT_EQ(SrgbEncodeTable[level], 120);
  Pictures p;
  FillFlat(p.src, 18, 10, (uint16_t)level, (uint16_t)level, (uint16_t)level, 4321);
  ThresholdParams rec;
  rec.mode = THRESHOLD_HALFTONE;
  CThreshold t;
  ASSERT_EQ(RunOn(t, p.src, p.dst, &rec), 1);
  const char* dot[4] = {".#..", ".###", "###.", "..#."};
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 18; ++x) {
      const uint16_t* q = p.dst.Pixel(x, y);
      ASSERT_TRUE(IsBlackOrWhite(q));
      EXPECT_EQ(q[0] == 65535, dot[y % 4][x % 4] == '#') << x << "," << y;
      EXPECT_EQ(q[3], 4321);
    }
}

TEST(Threshold, ErrorDiffusionIsSeededAndSpreadsForward) {
  Pictures p;
  FillNoise(p.src, 60, 40, 2);
  ThresholdParams rec;
  rec.mode = THRESHOLD_DIFFUSION;
  CThreshold a, b;
  a.m_nRandomSeed = b.m_nRandomSeed = 1234;
  ASSERT_EQ(RunOn(a, p.src, p.dst, &rec), 1);
  ASSERT_EQ(RunOn(b, p.src, p.other, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.other));
  // In place, alpha included, the same picture.
  ASSERT_TRUE(p.other.CopyFrom(&p.src));
  ASSERT_EQ(RunOn(b, p.other, p.other, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.other));
  b.m_nRandomSeed = 99;
  ASSERT_EQ(RunOn(b, p.src, p.other, &rec), 1);
  EXPECT_FALSE(SamePixels(p.dst, p.other));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      ASSERT_TRUE(IsBlackOrWhite(p.dst.Pixel(x, y)));
      ASSERT_EQ(p.dst.Pixel(x, y)[3], p.src.Pixel(x, y)[3]);
    }

  // Flat 30000 (just below the threshold): the first pixel's error goes down only when there are
  // two rows below it.
  for (int h : {1, 2, 3}) {
    FillFlat(p.src, 8, h, 30000, 30000, 30000);
    ASSERT_EQ(RunOn(a, p.src, p.dst, &rec), 1);
    EXPECT_EQ(p.dst.Pixel(0, 0)[0], 0);
    if (h >= 2) {
      EXPECT_EQ(p.dst.Pixel(0, 1)[0], h == 3 ? 65535 : 0) << h;
    }
    // To the right the error carries: 30000 + 30000 x (20..35) % is white.
    EXPECT_EQ(p.dst.Pixel(1, 0)[0], 65535) << h;
  }

  // The mean level survives the dither of a large flat grey.
  FillFlat(p.src, 100, 100, 16384, 16384, 16384);
  ASSERT_EQ(RunOn(a, p.src, p.dst, &rec), 1);
  int64_t white = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) white += p.dst.Pixel(x, y)[0] == 65535;
  EXPECT_NEAR(white, 2500, 150);
}

TEST(Threshold, AdaptiveOnFlatPicturesAndReplay) {
  // A flat picture's range is widened to 30000 away from its own end of the scale.
  struct Case {
    uint16_t level;
    uint16_t out;
  };
  const Case cases[] = {{20000, 0}, {50000, 65535}, {32000, 0}, {34000, 65535}};
  for (const Case& c : cases) {
    Pictures p;
    FillFlat(p.src, 150, 90, c.level, c.level, c.level, 321);
    ThresholdParams rec;
    rec.mode = THRESHOLD_ADAPTIVE;
    rec.window = 10;
    rec.softness = 5;
    CThreshold t;
    ASSERT_EQ(RunOn(t, p.src, p.dst, &rec), 1);
    for (int y = 0; y < 90; y += 11)
      for (int x = 0; x < 150; x += 7) {
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(p.dst.Pixel(x, y)[ch], c.out) << c.level;
        ASSERT_EQ(p.dst.Pixel(x, y)[3], 321);
      }
  }

  // Stored records replay to the same picture as a direct run.
  Pictures p;
  FillNoise(p.src, 120, 80, 9);
  ReplayTarget target;
  target.source = &p.src;
  target.dest = &p.other;
  for (int32_t mode : {THRESHOLD_FIXED, THRESHOLD_ADAPTIVE, THRESHOLD_DIFFUSION, THRESHOLD_HALFTONE}) {
    ThresholdParams rec;
    rec.mode = mode;
    rec.level = 40;
    rec.softness = 3;
    rec.window = 20;
    CThreshold t;
    ASSERT_EQ(RunOn(t, p.src, p.dst, &rec), 1);
    std::vector<uint8_t> bytes(sizeof rec);
    std::memcpy(bytes.data(), &rec, sizeof rec);
    ASSERT_EQ(ReplayAlgorithmStep(ALG_THRESHOLD, bytes.data(), (uint32_t)bytes.size(), target), 1);
    EXPECT_TRUE(SamePixels(p.other, p.dst)) << mode;
  }
}

}  // namespace
