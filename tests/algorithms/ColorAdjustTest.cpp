/*
 * Checks the hue, lightness and colour balance adjustments on pixels whose result is known in
 * advance. Hues are 16-bit positions on a circle of 65536 steps, so the expected values depend on
 * wrap-around as much as on the conversion. The balance mode is checked against CWhiteBalance run
 * with the matching white point. Pixels are stored in the order B, G, R, A throughout.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CurveTestImages.h"
#include "algorithms/colour/ColorAdjust.h"
#include "algorithms/colour/WhiteBalance.h"
#include "core/PixelConvert.h"

namespace {

uint16_t HueOf(const uint16_t* px) {
  // The conversion works in place, so it gets a copy. Afterwards the hue is in slot 2.
  uint16_t q[4] = {px[0], px[1], px[2], px[3]};
  ConvertBGRA16ToHSL(q, 1);
  return q[2];
}

TEST(ColorAdjust, HueShiftOfHalfATurn) {
  Pictures p;
  p.src.Create(3, 1);
  const uint16_t px[3][4] = {{0, 0, 60000, 11}, {10000, 40000, 10000, 12}, {30000, 30000, 30000, 13}};
  std::memcpy(p.src.Pixels(), px, sizeof px);
  ColorAdjustParams rec;
  rec.hue = 100;
  CColorAdjust adjust;
  ASSERT_EQ(RunOn(adjust, p.src, p.dst, &rec), 1);
  for (int x = 0; x < 3; ++x) {
    // A shift of 100 is half the circle, 32768 steps; the mask brings sums past 65535 back round.
    const int32_t turned = (HueOf(px[x]) + 32768) & 0xFFFF;
    // Grey has no hue of its own, so only its colour is checked, further down.
    if (x < 2) {
      EXPECT_NEAR(HueOf(p.dst.Pixel(x, 0)), turned, 2) << x;
    }
    EXPECT_EQ(p.dst.Pixel(x, 0)[3], px[x][3]);
  }
  // Red turns cyan, green magenta, grey stays grey.
  EXPECT_LE(p.dst.Pixel(0, 0)[2], 1);
  EXPECT_NEAR(p.dst.Pixel(0, 0)[1], 60000, 4);
  EXPECT_NEAR(p.dst.Pixel(0, 0)[0], 60000, 4);
  EXPECT_NEAR(p.dst.Pixel(1, 0)[1], 10000, 1);
  EXPECT_NEAR(p.dst.Pixel(1, 0)[2], 40000, 1);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.dst.Pixel(2, 0)[c], 30000, 1);
}

TEST(ColorAdjust, HueRangeWeightsAndRestriction) {
  ColorAdjustParams rec;
  rec.range[0] = 1000;
  rec.range[1] = 2000;
  rec.range[2] = 3000;
  rec.range[3] = 4000;
  std::vector<uint8_t> w(65536);
  // The weight rises from 1000 to 2000, is full up to 3000 and falls to 0 at 4000. Hue 1500 is
  // halfway up: 255 * 500 / 1000 = 127, rounded down.
  CColorAdjust::BuildHueWeights(rec, w.data());
  EXPECT_EQ(w[999], 0);
  EXPECT_EQ(w[1500], 127);
  EXPECT_EQ(w[2500], 255);
  EXPECT_EQ(w[3500], 128);
  EXPECT_EQ(w[4000], 0);
  // The offset moves hues across the wrap of the circle: hue 65000 sits at 464 of the range.
  rec.rangeOffset = 1000;
  rec.range[0] = 0;
  rec.range[1] = 0;
  rec.range[2] = 500;
  rec.range[3] = 500;
  CColorAdjust::BuildHueWeights(rec, w.data());
  EXPECT_EQ(w[65000], 255);
  // Hue 0 moves to 1000, beyond the end of the range at 500.
  EXPECT_EQ(w[0], 0);
  // A negative sum stays negative and so lies below the range.
  rec.rangeOffset = -2000;
  rec.range[2] = 65536;
  rec.range[3] = 65536;
  CColorAdjust::BuildHueWeights(rec, w.data());
  // 1999 - 2000 is -1, just below the range, while 2000 lands on its start at 0.
  EXPECT_EQ(w[1999], 0);
  EXPECT_EQ(w[2000], 255);

  // Whole-circle range: saturated pixels take the full change, weakly saturated ones little.
  Pictures p;
  p.src.Create(2, 1);
  const uint16_t px[2][4] = {{0, 0, 60000, 1}, {30000, 30000, 31000, 2}};
  std::memcpy(p.src.Pixels(), px, sizeof px);
  ColorAdjustParams all;
  all.hue = 100;
  all.rangeOn = 1;
  all.range[2] = all.range[3] = 65536;
  CColorAdjust adjust;
  ASSERT_EQ(RunOn(adjust, p.src, p.dst, &all), 1);
  EXPECT_NEAR(p.dst.Pixel(0, 0)[1], 60000, 4);
  // Saturation about 1092: d = 255 * 1092 / 20000 = 13 of 255 toward the change.
  EXPECT_NEAR(p.dst.Pixel(1, 0)[2], 31000 - (31000 - 30000) * 13 / 255, 2);
  EXPECT_NEAR(p.dst.Pixel(1, 0)[1], 30000 + (31000 - 30000) * 13 / 255, 2);

  // r0 = r1 = r2 = r3 weighs every hue 0: the whole change is undone.
  all.range[0] = all.range[1] = all.range[2] = all.range[3] = 5000;
  ASSERT_EQ(RunOn(adjust, p.src, p.dst, &all), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.src));
}

TEST(ColorAdjust, ColourBalanceThroughAWhitePoint) {
  Pictures p;
  FillNoise(p.src, 13, 7, 21);
  ColorAdjustParams rec;
  rec.mode = 1;
  CColorAdjust adjust;
  ASSERT_EQ(RunOn(adjust, p.src, p.dst, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.src));

  rec.balance[0] = -128;  // R
  rec.balance[1] = 0;
  rec.balance[2] = 127;   // B
  ASSERT_EQ(RunOn(adjust, p.src, p.dst, &rec), 1);
  // A balance value v becomes (v + 128) * 256: -128 gives 0, 0 gives 32768 and 127 gives 65280.
  EXPECT_EQ(adjust.m_whitePoint.r, 0);
  EXPECT_EQ(adjust.m_whitePoint.g, 32768);
  EXPECT_EQ(adjust.m_whitePoint.b, 65280);
  CWhiteBalance wb;
  // The record starts with blue, the reverse of the balance array.
  const WhiteBalanceParams wp{65280, 32768, 0, WB_MODE_GIVEN};
  ASSERT_EQ(RunOn(wb, p.src, p.other, &wp), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.other));
}

TEST(ColorAdjust, HueAndLightnessOfOnePixel) {
  // Packs one pixel into 64 bits with blue lowest and alpha full.
  auto word = [](uint64_t b, uint64_t g, uint64_t r) { return b | g << 16 | r << 32 | 0xFFFFull << 48; };
  struct Case {
    uint64_t pixel;
    int64_t hue;
    uint16_t lightness;
  };
  // Lightness is half the sum of the largest and smallest channel, rounded down: 65535 gives
  // 32767. With red largest, a sixth of the circle is scaled by (G - B) / (max - min): -1000 /
  // 3000 gives -3640, which is left negative and not wrapped.
  const Case cases[] = {
      {word(0, 0, 60000), 0, 30000},         {word(0, 65535, 0), 21760, 32767},
      {word(65535, 0, 0), 43520, 32767},     {word(1000, 0, 3000), -3640, 1500},  // R largest, G < B
      {word(5000, 5000, 5000), 0, 5000},     {word(0, 30000, 60000), 5461, 30000},
  };
  for (const Case& c : cases) {
    uint16_t l = 0;
    EXPECT_EQ(RGBToHueLightness(c.pixel, &l), c.hue);
    EXPECT_EQ(l, c.lightness);
  }
}

}  // namespace
