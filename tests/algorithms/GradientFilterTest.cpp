/*
 * Runs CGradientFilter on small synthetic pictures and checks the result against values worked out
 * by hand, against CToneMaker output, or against the same step replayed from raw bytes. Flat makes
 * the uniform sources, Exposure the parameter records, and RunGradient ties both to the algorithm
 * and runs it. Each test frees its own images by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/GradientFilter.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/colour/ToneMaker.h"

namespace {

// Alpha differs from pixel to pixel, so an alpha taken from the wrong place shows up. It stays
// unique up to 45536 pixels, after which 20000 + i wraps.
void Flat(ImageBGRA16& image, int32_t w, int32_t h, uint16_t v) {
  image.Create(w, h);
  for (uint32_t i = 0; i < image.pixelCount; ++i) {
    uint16_t* p = image.Pixels() + 4 * i;
    p[0] = p[1] = p[2] = v;
    p[3] = (uint16_t)(20000 + i);
  }
}

GradientFilterParams Exposure(double middle, int32_t angle, int32_t start, int32_t end, int32_t strength) {
  GradientFilterParams p;
  p.mode = 1;
  p.middle = middle;
  p.angle = angle;
  p.start = start;
  p.end = end;
  p.strength = strength;
  return p;
}

// Pass alg to read members such as m_dRadius after the run; the local instance is gone on return.
// The algorithm holds only a pointer to p, which may be a temporary of the calling statement.
int RunGradient(const GradientFilterParams& p, ImageBGRA16& src, ImageBGRA16& dst, CGradientFilter* alg = nullptr) {
  CGradientFilter local;
  CGradientFilter& a = alg ? *alg : local;
  a.m_pSource = &src;
  a.m_pDest = &dst;
  a.m_pParams = &p;
  return a.Run();
}

TEST(GradientFilter, SharpTransitionTakesOneEndOrTheOther) {
  // 40 x 30: R = 25. The ends are exposures -10 (10000 / 2.69) and +10 (10000 x 2.69).
  struct Case {
    int32_t angle;
    bool horizontal;  // the ends split left / right, else top / bottom
  };
  for (const Case& c : {Case{90, true}, Case{0, false}}) {
    SCOPED_TRACE(c.angle);
    ImageBGRA16 src, dst;
    Flat(src, 40, 30, 10000);
    CGradientFilter alg;
    // Start and end are both 50, so there is no blend zone and each pixel takes one end unmixed.
    ASSERT_EQ(RunGradient(Exposure(0.0, c.angle, 50, 50, 100), src, dst, &alg), 1);
    // Half the diagonal: sqrt(20 * 20 + 15 * 15) = 25.
    EXPECT_DOUBLE_EQ(alg.m_dRadius, 25.0);
    // This corner shows the second end in both cases, so the value proves that the first end is
    // computed for the whole picture.
    EXPECT_EQ(alg.m_firstEnd.Pixel(39, 29)[1], 3717);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        // The centre column 20 and centre row 15 still belong to the first end.
        const bool secondEnd = c.horizontal ? x > 20 : y > 15;
        ASSERT_EQ(dst.Pixel(x, y)[1], secondEnd ? 26900 : 3717) << x << "," << y;
        ASSERT_EQ(dst.Pixel(x, y)[3], src.Pixel(x, y)[3]);
      }
    src.Free();
    dst.Free();
  }
}

TEST(GradientFilter, SoftTransitionRisesAlongTheAngleAndStrengthZeroKeepsTheSource) {
  ImageBGRA16 src, dst;
  Flat(src, 60, 20, 10000);
  ASSERT_EQ(RunGradient(Exposure(0.0, 90, 0, 100, 100), src, dst), 1);
  for (int32_t y = 0; y < 20; ++y) {
    EXPECT_EQ(dst.Pixel(0, y)[0], dst.Pixel(0, 0)[0]);  // nothing changes along a column
    for (int32_t x = 1; x < 60; ++x) ASSERT_GE(dst.Pixel(x, y)[0], dst.Pixel(x - 1, y)[0]);
  }
  // Half the diagonal is sqrt(30 * 30 + 10 * 10) = 31.6 but half the width only 30, so the edges
  // stop short of both pure ends.
  EXPECT_GT(dst.Pixel(0, 5)[0], 3717);  // p > 0 already at the left edge of a wide picture
  EXPECT_LT(dst.Pixel(59, 5)[0], 26900);
  // An even mix of 3717 and 26900 is about 15308, above the source although the two exposures are
  // opposite.
  EXPECT_GT(dst.Pixel(30, 5)[0], 10000);

  // dst still holds the previous gradient, so equality shows that this run rewrote it.
  ASSERT_EQ(RunGradient(Exposure(0.0, 45, 20, 70, 0), src, dst), 1);
  EXPECT_TRUE(SameImage(src, dst));
  src.Free();
  dst.Free();
}

TEST(GradientFilter, ColourModeBlendsTheTwoTintings) {
  ImageBGRA16 src, dst, tintA, tintB;
  FillPattern(src, 40, 30);
  for (uint32_t i = 0; i < src.pixelCount; ++i)
    for (int c = 0; c < 3; ++c) src.Pixels()[4 * i + c] = (uint16_t)(src.Pixels()[4 * i + c] * 40 + 3000);
  GradientFilterParams p = Exposure(0.0, 90, 50, 50, 100);
  p.mode = 0;
  // Channels are stored B, G, R, alpha.
  const uint16_t red[4] = {0, 0, 65535, 65535}, blue[4] = {65535, 0, 0, 65535};
  std::memcpy(p.tintA, red, sizeof red);
  std::memcpy(p.tintB, blue, sizeof blue);
  ASSERT_EQ(RunGradient(p, src, dst), 1);

  for (int end = 0; end < 2; ++end) {
    ToneMakerParams tone;
    tone.weightR = 33;
    tone.weightG = 33;
    tone.weightB = 34;
    tone.tint = 50;
    // One colour in all three tone ranges makes the reference a single tint; 8 bytes are its four
    // channels.
    for (uint16_t* t : {tone.shadow, tone.midtone, tone.highlight}) std::memcpy(t, end ? blue : red, 8);
    CToneMaker maker;
    maker.m_pSource = &src;
    maker.m_pDest = end ? &tintB : &tintA;
    maker.m_pParams = &tone;
    ASSERT_EQ(maker.Run(), 1);
  }
  // Were the two tintings equal, the loop below would pass whichever side was used.
  EXPECT_FALSE(SameImage(tintA, tintB));
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const ImageBGRA16& expected = x > 20 ? tintB : tintA;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(dst.Pixel(x, y)[c], expected.Pixel(x, y)[c]) << x << "," << y;
    }
  for (ImageBGRA16* i : {&src, &dst, &tintA, &tintB}) i->Free();
}

TEST(GradientFilter, ReplayMatchesAndDefaultsDarkenTheTop) {
  ImageBGRA16 src, direct, replayed;
  Flat(src, 50, 40, 20000);
  const GradientFilterParams p = Exposure(0.4, 30, 25, 80, 70);
  ASSERT_EQ(RunGradient(p, src, direct), 1);
  // The replay takes the record as raw bytes; if the struct grows, this size must follow or its
  // tail is lost.
  uint8_t bytes[48];
  std::memcpy(bytes, &p, sizeof bytes);
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_GRADIENT_FILTER, bytes, sizeof bytes, target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));

  // The dialog's defaults: -1 EV in the middle, amount 50, top to bottom.
  ASSERT_EQ(ReplayAlgorithmStep(ALG_GRADIENT_FILTER, nullptr, 0, target), 1);
  EXPECT_LT(replayed.Pixel(25, 0)[1], replayed.Pixel(25, 39)[1]);
  EXPECT_LT(replayed.Pixel(25, 0)[1], 20000);
  for (ImageBGRA16* i : {&src, &direct, &replayed}) i->Free();
}

}  // namespace
