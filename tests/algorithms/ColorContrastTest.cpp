#include <gtest/gtest.h>

#include "CurveTestImages.h"
#include "algorithms/colour/ColorContrast.h"
#include "core/PixelConvert.h"

namespace {

uint16_t Saturation(const uint16_t* px) {
  uint16_t q[4] = {px[0], px[1], px[2], px[3]};
  ConvertBGRA16ToHSL(q, 1);
  return q[1];
}

TEST(ColorContrast, SaturationPushedAwayFromItsSurroundings) {
  EXPECT_EQ(CColorContrast::BlurSigma(400, 300), 6.0);
  EXPECT_EQ(CColorContrast::BlurSigma(3000, 4000), 60.0);

  // A saturated patch on a weakly saturated ground, 400 x 300.
  Pictures p;
  FillFlat(p.src, 400, 300, 28000, 30000, 32000, 500);
  for (int y = 140; y < 160; ++y)
    for (int x = 190; x < 210; ++x) {
      uint16_t* q = p.src.Pixel(x, y);
      q[0] = 10000;
      q[1] = 20000;
      q[2] = 40000;
    }
  ColorContrastParams rec;
  CColorContrast contrast;
  ASSERT_EQ(RunOn(contrast, p.src, p.dst, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.src));  // strength 0 copies

  rec.strength = 80;
  ASSERT_EQ(RunOn(contrast, p.src, p.dst, &rec), 1);
  EXPECT_EQ(contrast.m_dSigma, 6.0);
  // The patch's centre gains saturation, the ground next to it loses some, far away nothing moves.
  EXPECT_GT(Saturation(p.dst.Pixel(200, 150)), Saturation(p.src.Pixel(200, 150)) + 1000);
  EXPECT_LT(Saturation(p.dst.Pixel(186, 150)), Saturation(p.src.Pixel(186, 150)) - 200);
  EXPECT_NEAR(Saturation(p.dst.Pixel(20, 20)), Saturation(p.src.Pixel(20, 20)), 3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.dst.Pixel(20, 20)[c], p.src.Pixel(20, 20)[c], 3);
  EXPECT_EQ(p.dst.Pixel(200, 150)[3], 500);
}

}  // namespace
