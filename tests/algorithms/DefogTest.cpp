/*
 * Tests the defog algorithm from its parts up to whole runs: the size of the small copy, the
 * levels stretch, the haze map, then complete runs and a replay. A run leaves its haze map in the
 * algorithm object, and the last test reads it back to work out the stretch limits that the output
 * must follow. The same test reuses one algorithm object for the map calls and the run, so those
 * steps depend on their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CurveTestImages.h"
#include "algorithms/tone/Defog.h"
#include "algorithms/framework/ReplayableSteps.h"

namespace {

TEST(Defog, SmallCopySizes) {
  struct Case {
    int32_t w, h, sw, sh;
  };
  // The longer side becomes 200 and the other keeps the ratio: 4000 x 3000 gives 200 x 150. A
  // picture smaller than that is enlarged, so 100 x 50 gives 200 x 100.
  const Case cases[] = {{4000, 3000, 200, 150}, {3000, 4000, 150, 200}, {500, 500, 200, 200}, {100, 50, 200, 100}};
  for (const Case& c : cases) {
    int32_t sw = 0, sh = 0;
    CDefog::SmallCopySize(c.w, c.h, &sw, &sh);
    EXPECT_EQ(sw, c.sw) << c.w << "x" << c.h;
    EXPECT_EQ(sh, c.sh) << c.w << "x" << c.h;
  }
}

TEST(Defog, StretchOnTheSrgbScale) {
  for (int32_t v = 0; v <= 65535; v += 97) EXPECT_NEAR(StretchLevelsSrgb(v, 0, 65535), v, 1) << v;
  EXPECT_EQ(StretchLevelsSrgb(1000, 1000, 30000), 0);
  EXPECT_EQ(StretchLevelsSrgb(500, 1000, 30000), 0);
  EXPECT_NEAR(StretchLevelsSrgb(30000, 1000, 30000), 65535, 1);
  EXPECT_NEAR(StretchLevelsSrgb(40000, 1000, 30000), 65535, 1);
  // sRGB levels 64 and 160 of 256 bound and split 0.25..1: the middle maps to about 21 % of white.
  EXPECT_NEAR(StretchLevelsSrgb(22840, 3334, 65535), 14027, 3);
  uint16_t last = 0;
  for (int32_t v = 1000; v <= 30000; v += 250) {
    const uint16_t s = StretchLevelsSrgb(v, 1000, 30000);
    EXPECT_GE(s, last);
    last = s;
  }
}

TEST(Defog, StrengthZeroKeepsThePicture) {
  Pictures p;
  FillNoise(p.src, 300, 200, 5);
  DefogParams rec;
  // With strength 0 in place of 50, the limit formulas of the next test give low 0 and high 65535.
  // The stretch then returns its input to within one level of rounding.
  rec.strength = 0;
  CDefog defog;
  ASSERT_EQ(RunOn(defog, p.src, p.dst, &rec), 1);
  EXPECT_EQ(defog.m_hazeMap.width, 300);
  EXPECT_EQ(defog.m_hazeMap.height, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const uint16_t* s = p.src.Pixel(x, y);
      const uint16_t* d = p.dst.Pixel(x, y);
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(d[c], s[c], 1) << x << "," << y;
      ASSERT_EQ(d[3], s[3]);
    }
}

TEST(Defog, HazeMapAndStretch) {
  // Fine stripes of 30000 and 34000 under a veil: the blurred map is flat around 32000.
  Pictures p;
  p.src.Create(240, 160);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x) {
      uint16_t* q = p.src.Pixel(x, y);
      q[0] = q[1] = q[2] = (x / 4) % 2 ? 34000 : 30000;
      q[3] = 65535;
    }
  CDefog defog;
  ImageBGRA16 small, map;
  ASSERT_TRUE(small.CopyFrom(&p.src));
  // An empty window leaves the maximum (channel 2) at 0 and the minimum (channel 1) at 65535, the
  // values such searches start from.
  defog.m_params.window = 0;  // empty windows
  ASSERT_EQ(defog.BuildHazeMap(&small, &map), 1);
  EXPECT_EQ(map.Pixel(5, 5)[2], 0);
  EXPECT_EQ(map.Pixel(5, 5)[1], 65535);
  defog.m_params.window = 40;
  // The second call starts from a fresh copy, so it does not depend on what the first one left in
  // small.
  ASSERT_TRUE(small.CopyFrom(&p.src));
  ASSERT_EQ(defog.BuildHazeMap(&small, &map), 1);
  for (int y = 0; y < 160; y += 7)
    for (int x = 0; x < 240; x += 7) {
      const uint16_t* m = map.Pixel(x, y);
      EXPECT_NEAR(m[2], 32000, 300);
      EXPECT_NEAR(m[1], 32000, 300);
      EXPECT_EQ(m[0], 0);
      EXPECT_EQ(m[3], 0);
    }
  small.Free();
  map.Free();

  // Equal local extremes still spread the stripes between low and high.
  DefogParams rec;
  rec.strength = 50;
  ASSERT_EQ(RunOn(defog, p.src, p.dst, &rec), 1);
  for (int x : {10, 118, 230}) {
    const uint16_t* env = defog.m_hazeMap.Pixel(x, 80);
    const int32_t M = env[2], m = env[1];
    const int32_t mid = (M + m) >> 1;
    // h rises from 100 at mid 10000 to 200 at mid 30000. With M = m = 32000 it is 200, so high =
    // (50 * -33535 + 65535 * 200) / 200 = 57151 and low = 50 * 32000 / 100 = 16000.
    const int32_t h = mid < 10000 ? 100 : mid < 30000 ? 100 + (mid - 10000) / 200 : 200;
    const int32_t high = (50 * (M - 65535) + 65535 * h) / h, low = 50 * m / (300 - h);
    EXPECT_EQ(p.dst.Pixel(x, 80)[1], StretchLevelsSrgb(p.src.Pixel(x, 80)[1], low, high)) << x;
  }
  // Column 120 lies in a 30000 stripe and column 124 in a 34000 one, so their distance of 4000
  // must grow.
  const int32_t dark = p.dst.Pixel(120, 80)[1], light = p.dst.Pixel(124, 80)[1];
  EXPECT_GT(light - dark, 5000);
  EXPECT_EQ(p.dst.Pixel(3, 3)[0], p.dst.Pixel(3, 3)[2]);

  // The stored record replays to the same picture.
  ReplayTarget target;
  target.source = &p.src;
  target.dest = &p.other;
  std::vector<uint8_t> bytes(sizeof rec);
  std::memcpy(bytes.data(), &rec, sizeof rec);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_DEFOG, bytes.data(), (uint32_t)bytes.size(), target), 1);
  EXPECT_TRUE(SamePixels(p.other, p.dst));
}

}  // namespace
