#include <gtest/gtest.h>

#include <vector>

#include "CurveTestImages.h"
#include "algorithms/tone/BrightnessContrast.h"
#include "algorithms/colour/ColorMixer.h"
#include "algorithms/framework/ReplayableSteps.h"

namespace {

TEST(BrightnessContrast, BrightnessFactors) {
  struct Case {
    int32_t brightness;
    uint16_t in, out;
  };
  const Case cases[] = {
      {50, 1000, 1500},    {50, 30000, 45000}, {50, 45535, 65535},  // knee starts above 45535
      {50, 65535, 65535},  {10, 55535, 58312},                      // w = 128: (55535 + 61089) / 2
      {-50, 1000, 750},    {-50, 60000, 45000}, {-50, 65535, 49151},  // no knee when darkening
      {0, 1234, 1234},
  };
  for (const Case& c : cases) {
    Pictures p;
    FillFlat(p.src, 2, 2, c.in, c.in, c.in, 99);
    CBrightnessContrast bc;
    BrightnessContrastParams rec;
    rec.brightness = c.brightness;
    ASSERT_EQ(RunOn(bc, p.src, p.dst, &rec), 1);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(p.dst.Pixel(1, 1)[ch], c.out) << c.brightness << " " << c.in;
    EXPECT_EQ(p.dst.Pixel(1, 1)[3], 99);
  }
}

TEST(BrightnessContrast, ContrastAroundTheMiddleAndReplay) {
  // Contrast 100 doubles the distance from 32768, easing back over the outer 20000 levels.
  Pictures p;
  p.src.Create(3, 1);
  const uint16_t px[3][4] = {{32768, 30000, 35000, 1}, {20000, 40000, 32000, 2}, {0, 65535, 32769, 3}};
  std::memcpy(p.src.Pixels(), px, sizeof px);
  BrightnessContrastParams rec;
  rec.contrast = 100;
  CBrightnessContrast bc;
  ASSERT_EQ(RunOn(bc, p.src, p.dst, &rec), 1);
  const uint16_t want[3][3] = {{32768, 27232, 37232}, {7232, 47232, 31232}, {1, 65535, 32770}};
  std::vector<uint16_t> lut(65536);
  CBrightnessContrast::BuildTable(0, 100, lut.data());
  for (int x = 0; x < 3; ++x)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(p.dst.Pixel(x, 0)[c], lut[px[x][c]]);
      EXPECT_EQ(p.dst.Pixel(x, 0)[c], want[x][c]) << x << c;
    }

  // The stored record replays to the same picture.
  ReplayTarget target;
  target.source = &p.src;
  target.dest = &p.other;
  std::vector<uint8_t> bytes(sizeof rec);
  std::memcpy(bytes.data(), &rec, sizeof rec);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_BRIGHTNESS_CONTRAST, bytes.data(), (uint32_t)bytes.size(), target), 1);
  EXPECT_TRUE(SamePixels(p.other, p.dst));
}

TEST(ColorMixer, IdentityConstantsAndLumaMixer) {
  Pictures p;
  FillNoise(p.src, 17, 9, 11);
  CColorMixer mixer;
  ColorMixerParams rec;  // 100 on the diagonal
  ASSERT_EQ(RunOn(mixer, p.src, p.dst, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.src));

  // A constant of 100 makes the channel white; a swap moves R into B.
  rec.green = {0, 0, 0, 100};
  rec.blue = {100, 0, 0, 0};
  ASSERT_EQ(RunOn(mixer, p.src, p.dst, &rec), 1);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 17; ++x) {
      const uint16_t* s = p.src.Pixel(x, y);
      const uint16_t* d = p.dst.Pixel(x, y);
      EXPECT_EQ(d[2], s[2]);
      EXPECT_EQ(d[1], 65535);
      EXPECT_EQ(d[0], s[2]);
      EXPECT_EQ(d[3], s[3]);
    }

  // The luma mixer keeps the chroma: a mixer that reproduces the luma changes little, a dark
  // one darkens without turning the colour.
  ColorMixerParams luma;
  luma.mode = 1;
  luma.luma = {0, 0, 0, 0};
  FillFlat(p.src, 2, 2, 20000, 20000, 20000);
  ASSERT_EQ(RunOn(mixer, p.src, p.dst, &luma), 1);
  for (int c = 0; c < 3; ++c) EXPECT_LE(p.dst.Pixel(0, 0)[c], 2);
  luma.luma = {0, 0, 0, 50};  // half of white
  ASSERT_EQ(RunOn(mixer, p.src, p.dst, &luma), 1);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.dst.Pixel(1, 1)[c], 32767, 2);
}

}  // namespace
