/*
 * Checks automatic levels and contrast, white balance and spot metering on small pictures whose
 * results can be worked out by hand or rebuilt from a levels table. Pixels are 16-bit in the order
 * B, G, R, alpha. The routines are called directly, through RunOn with a parameter record, or by
 * replaying a stored step, and the last two are also compared with direct calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CurveTestImages.h"
#include "algorithms/tone/AutoLevel.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/tone/SpotMetering.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/colour/WhiteBalance.h"

namespace {

// Black is the first level from the bottom at which the running count exceeds the limit, white the
// same from the top. With limit 2 the third pixel from either end decides: 60 and 41000. Black is
// then held to at most 30000 and white to at least 40000, which are also the results for an empty
// histogram.
TEST(AutoLevel, LevelsFromHistogram) {
  struct Case {
    std::vector<int32_t> levels;
    uint64_t limit;
    int32_t black, white;
  };
  const Case cases[] = {
      {{1000, 20000, 50000}, 0, 1000, 50000},
      {{35000, 36000, 38000}, 0, 30000, 40000},  // the limits
      {{0, 30, 60, 90, 41000, 42000, 43000}, 2, 60, 41000},
      {{}, 0, 30000, 40000},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> hist(TONE_LUT_SIZE, 0);
    for (int32_t v : c.levels) ++hist[v];
    int32_t black = -1, white = -1;
    CAutoLevel::FindLevels(hist.data(), c.limit, &black, &white);
    EXPECT_EQ(black, c.black) << c.levels.size();
    EXPECT_EQ(white, c.white) << c.levels.size();
  }
}

TEST(AutoLevel, ChannelsStretchedOnTheirOwnPoints) {
  // B spans 1000..50000, G 35000..38000, R the whole range; alpha stays.
  Pictures p;
  p.src.Create(3, 1);
  const uint16_t px[3][4] = {{1000, 35000, 0, 7}, {20000, 36000, 30000, 8}, {50000, 38000, 65535, 9}};
  std::memcpy(p.src.Pixels(), px, sizeof px);
  ASSERT_EQ(CAutoLevel::AutoLevels(&p.src, &p.dst, 0), 1);
  std::vector<uint16_t> b(TONE_LUT_SIZE), g(TONE_LUT_SIZE), r(TONE_LUT_SIZE);
  MakeLevelsLut(b.data(), 1000, 50000);
  // G's own range of 35000..38000 is narrower than the limits allow, so its table spans
  // 30000..40000.
  MakeLevelsLut(g.data(), 30000, 40000);
  MakeLevelsLut(r.data(), 0, 65535);
  for (int x = 0; x < 3; ++x) {
    const uint16_t* q = p.dst.Pixel(x, 0);
    EXPECT_EQ(q[0], b[px[x][0]]);
    EXPECT_EQ(q[1], g[px[x][1]]);
    EXPECT_EQ(q[2], r[px[x][2]]);
    EXPECT_EQ(q[3], px[x][3]);
  }
  EXPECT_EQ(p.dst.Pixel(0, 0)[0], 0);
  EXPECT_EQ(p.dst.Pixel(2, 0)[0], 65535);

  // The linear stretch of the same points.
  ASSERT_EQ(CAutoLevel::AutoLevelsLinear(&p.src, &p.dst, 0), 1);
  // The linear stretch truncates: 19000 * 65535 / 49000 gives 25411, and G's 6000 * 65535 / 10000
  // gives 39321.
  EXPECT_EQ(p.dst.Pixel(1, 0)[0], (uint16_t)((20000 - 1000) * 65535LL / 49000));
  EXPECT_EQ(p.dst.Pixel(1, 0)[1], (uint16_t)((36000 - 30000) * 65535LL / 10000));
}

TEST(AutoLevel, ContrastUsesOneLumaTable) {
  Pictures p;
  p.src.Create(2, 1);
  const uint16_t px[2][4] = {{1000, 2000, 500, 65535}, {50000, 52000, 60000, 65535}};
  std::memcpy(p.src.Pixels(), px, sizeof px);
  // With only two pixels and clip 0, their lumas are the black and white points. The dark pixel's
  // channels lie below 30000 and the bright one's above 40000, so the limits do not come into
  // play.
  const int32_t black = LumaOf(px[0]), white = LumaOf(px[1]);
  ASSERT_EQ(CAutoLevel::AutoContrast(&p.src, &p.dst, 0), 1);
  std::vector<uint16_t> lut(TONE_LUT_SIZE);
  MakeLevelsLut(lut.data(), black, white);
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.dst.Pixel(x, 0)[c], lut[px[x][c]]) << x << c;
}

TEST(AutoLevel, ReplayedStepsRunTheRoutinesWithClipTwo) {
  Pictures p;
  FillNoise(p.src, 64, 40, 3);
  ImageBGRA16 expected;
  ReplayTarget target;
  target.source = &p.src;
  target.dest = &p.dst;
  struct Case {
    uint16_t id;
    // The step's single data byte picks the variant: 0 for the curve, 1 for the linear stretch.
    uint8_t byte;
    int (*direct)(const ImageBGRA16*, ImageBGRA16*);
  };
  const Case cases[] = {
      {ALG_AUTO_LEVELS, 0, [](const ImageBGRA16* s, ImageBGRA16* d) { return CAutoLevel::AutoLevels(s, d, 2); }},
      {ALG_AUTO_LEVELS, 1, [](const ImageBGRA16* s, ImageBGRA16* d) { return CAutoLevel::AutoLevelsLinear(s, d, 2); }},
      {ALG_AUTO_CONTRAST, 0, [](const ImageBGRA16* s, ImageBGRA16* d) { return CAutoLevel::AutoContrast(s, d, 2); }},
      {ALG_AUTO_CONTRAST, 1, [](const ImageBGRA16* s, ImageBGRA16* d) { return CAutoLevel::AutoContrastLinear(s, d); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.direct(&p.src, &expected), 1);
    ASSERT_EQ(ReplayAlgorithmStep(c.id, &c.byte, 1, target), 1) << c.id << " " << (int)c.byte;
    EXPECT_TRUE(SamePixels(p.dst, expected)) << c.id << " " << (int)c.byte;
  }
  // The automatic white balance replays from no data at all.
  CWhiteBalance wb;
  // Without a parameter record the white point is estimated from the picture, which is why the
  // replayed step needs no data.
  ASSERT_EQ(RunOn(wb, p.src, expected, nullptr), 1);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_AUTO_WHITE_BALANCE, nullptr, 0, target), 1);
  EXPECT_TRUE(SamePixels(p.dst, expected));
  expected.Free();
}

TEST(WhiteBalance, ModeTwoLeavesTheDestination) {
  Pictures p;
  FillNoise(p.src, 8, 8, 1);
  FillNoise(p.dst, 8, 8, 2);
  // Same size and seed as the destination, so this is a copy of it from before the run. The source
  // has another seed, so copying it across would show.
  FillNoise(p.other, 8, 8, 2);
  CWhiteBalance wb;
  const WhiteBalanceParams rec{1000, 2000, 3000, WB_MODE_NONE};
  EXPECT_EQ(RunOn(wb, p.src, p.dst, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.other));
}

TEST(WhiteBalance, GivenWhitePointGains) {
  // B = 0 is lifted to 256 before the gains: e = (6 * 32768 + 3 * 32768 + 256) / 10 = 29516.
  Pictures p;
  FillFlat(p.src, 4, 2, 100, 10000, 10000, 1234);
  CWhiteBalance wb;
  // The record lists B, G, R and then the mode. Lifting the zero B keeps its gain, 29516 / 256,
  // finite.
  const WhiteBalanceParams rec{0, 32768, 32768, WB_MODE_GIVEN};
  ASSERT_EQ(RunOn(wb, p.src, p.dst, &rec), 1);
  const uint16_t* q = p.dst.Pixel(3, 1);
  EXPECT_EQ(q[0], 11530);  // trunc(100 * 29516 / 256 + 0.5)
  EXPECT_EQ(q[1], 9008);   // trunc(10000 * 29516 / 32768 + 0.5)
  EXPECT_EQ(q[2], 9008);
  EXPECT_EQ(q[3], 1234);
}

TEST(WhiteBalance, EstimateTakesTheNeutralPixelsOrTheMean) {
  // Black and white pixels pin every channel's levels to 0..65535, so levelling changes little.
  Pictures p;
  p.src.Create(20, 1);
  for (int x = 0; x < 20; ++x) {
    uint16_t* q = p.src.Pixel(x, 0);
    const uint16_t v = x == 0 ? 0 : x == 1 ? 65535 : 20000;
    q[0] = q[1] = q[2] = v;
    // Nine neutral pixels remain at 20000 beside nine with the cast. Were the cast ones counted,
    // red would average 25000 and blue 15000, far outside the tolerance of 40.
    if (x >= 11) q[0] = q[1] = 10000, q[2] = 30000;  // a red cast on half of them
    q[3] = 65535;
  }
  CWhiteBalance wb;
  // EstimateWhitePoint is called without Run, so both pictures are set by hand. It leaves the
  // levelled picture in the destination, which the second half of this test sums.
  wb.m_pSource = &p.src;
  wb.m_pDest = &p.dst;
  ASSERT_EQ(wb.EstimateWhitePoint(), 1);
  EXPECT_NEAR(wb.m_params.r, 20000, 40);
  EXPECT_NEAR(wb.m_params.g, 20000, 40);
  EXPECT_NEAR(wb.m_params.b, 20000, 40);

  // All sums below 38001: nothing counts, the plain mean of the levelled picture is the white.
  FillFlat(p.src, 10, 1, 3000, 6000, 9000);
  p.src.Pixel(0, 0)[0] = 2000;
  ASSERT_EQ(wb.EstimateWhitePoint(), 1);
  uint64_t sum[3] = {};
  for (int x = 0; x < 10; ++x)
    for (int c = 0; c < 3; ++c) sum[c] += p.dst.Pixel(x, 0)[c];
  // Exact, unlike the checks above: the white point is the truncated integer mean of the levelled
  // pixels.
  EXPECT_EQ(wb.m_params.b, sum[0] / 10);
  EXPECT_EQ(wb.m_params.g, sum[1] / 10);
  EXPECT_EQ(wb.m_params.r, sum[2] / 10);
}

// The gain is 25000 divided by the spot's luma, after that luma is held to 10000..50000. A spot of
// 5000 counts as 10000, so 1000 becomes 2500.
TEST(SpotMetering, SpotBroughtToMiddleGrey) {
  struct Case {
    uint16_t spot;
    uint16_t in, out;
  };
  const Case cases[] = {
      {5000, 1000, 2500},    // luma clamped to 10000: gain 2.5
      {60000, 1000, 500},    // luma clamped to 50000: gain 0.5
      {25000, 1000, 1000},
      {5000, 65535, 65535},  // the top eases back to itself
  };
  for (const Case& c : cases) {
    Pictures p;
    FillFlat(p.src, 3, 3, c.in, c.in, c.in, 77);
    CSpotMetering spot;
    // Three equal channels make the luma equal the spot value. The last field is the mode, and a
    // nonzero one turns the metering on.
    const SpotMeteringParams rec{c.spot, c.spot, c.spot, 65535};
    ASSERT_EQ(RunOn(spot, p.src, p.dst, &rec), 1);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(p.dst.Pixel(2, 2)[ch], c.out) << c.spot << " " << c.in;
    EXPECT_EQ(p.dst.Pixel(2, 2)[3], 77);
  }
  // Mode 0 is plain auto levels with clip 0.
  Pictures p;
  FillNoise(p.src, 16, 16, 5);
  CSpotMetering spot;
  // The spot colour 1, 2, 3 must have no effect in this mode.
  const SpotMeteringParams rec{1, 2, 3, 0};
  ASSERT_EQ(RunOn(spot, p.src, p.dst, &rec), 1);
  ASSERT_EQ(CAutoLevel::AutoLevels(&p.src, &p.other, 0), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.other));
}

}  // namespace
