#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/tone/EnhanceDynamic.h"
#include "algorithms/framework/ReplayableSteps.h"

namespace {

void Flat(ImageBGRA16& image, int32_t w, int32_t h, uint16_t v) {
  image.Create(w, h);
  for (uint32_t i = 0; i < image.pixelCount; ++i) {
    uint16_t* p = image.Pixels() + 4 * i;
    p[0] = p[1] = p[2] = v;
    p[3] = 50000;
  }
}

EnhanceDynamicParams Record(int32_t method, int32_t shadow, int32_t highlight) {
  EnhanceDynamicParams p;
  p.method = method;
  p.shadow = shadow;
  p.highlight = highlight;
  return p;
}

int RunDynamic(const EnhanceDynamicParams& p, ImageBGRA16& src, ImageBGRA16& dst) {
  return RunAlgorithmOnce<CEnhanceDynamic>(p, src, dst);
}

bool AllChannels(const ImageBGRA16& image, uint16_t v) {
  for (uint32_t i = 0; i < image.pixelCount; ++i)
    for (int c = 0; c < 3; ++c)
      if (image.Pixels()[4 * i + c] != v) return false;
  return true;
}

TEST(EnhanceDynamic, ShadowAndHighlightZeroCopyForEveryMethod) {
  ImageBGRA16 src, dst;
  FillPattern(src, 40, 30);
  for (int32_t method : {0, 1, 2, 7}) {
    SCOPED_TRACE(method);
    EnhanceDynamicParams p = Record(method, 0, 0);
    p.enhance = 80;
    ASSERT_EQ(RunDynamic(p, src, dst), 1);
    EXPECT_TRUE(SameImage(src, dst));
  }
  // An unknown method copies whatever the sliders say.
  ASSERT_EQ(RunDynamic(Record(7, 50, 50), src, dst), 1);
  EXPECT_TRUE(SameImage(src, dst));
  src.Free();
  dst.Free();
}

TEST(EnhanceDynamic, CurveMethodThroughItsKnots) {
  std::vector<uint16_t> t(65536);
  CEnhanceDynamic::BuildCurve(50, 0, t.data());
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[8000], 13000);
  EXPECT_EQ(t[32768], 32768);
  EXPECT_EQ(t[65535], 65535);
  // Slope 3.25 at 0, easing off along the segment.
  EXPECT_EQ(t[1], 3);
  EXPECT_NEAR((t[64] - t[0]) / 64.0, 3.25, 0.1);
  // With highlight 0 the upper knot stays at 65536 - 8000, slightly above the identity.
  EXPECT_EQ(t[57355], 57536);
  for (int32_t i = 0; i < 65535; ++i) ASSERT_LE(t[i], t[i + 1]) << i;

  ImageBGRA16 src, dst;
  Flat(src, 6, 4, 8000);
  ASSERT_EQ(RunDynamic(Record(0, 50, 0), src, dst), 1);
  EXPECT_TRUE(AllChannels(dst, 13000));
  EXPECT_EQ(dst.Pixel(5, 3)[3], 50000);
  src.Free();
  dst.Free();
}

TEST(EnhanceDynamic, DefogMethodMasksItsCurves) {
  ImageBGRA16 src, dst;
  // Shadow 20 is gain 1 and highlight 0 gain 1: nothing changes.
  FillPattern(src, 40, 30);
  ASSERT_EQ(RunDynamic(Record(1, 20, 0), src, dst), 1);
  EXPECT_TRUE(SameImage(src, dst));

  // Shadow 0 pulls masked shadows to black (luma below 5000: full dark weight).
  Flat(src, 30, 30, 3000);
  ASSERT_EQ(RunDynamic(Record(1, 0, 10), src, dst), 1);
  EXPECT_TRUE(AllChannels(dst, 0));

  // Highlight 75 darkens bright areas with gain 25 / 100 and knee 32768: 50000 -> 32128.
  Flat(src, 30, 30, 50000);
  ASSERT_EQ(RunDynamic(Record(1, 0, 75), src, dst), 1);
  EXPECT_TRUE(AllChannels(dst, 32128));
  // A mid-grey between the two masks keeps its value.
  Flat(src, 30, 30, 20000);
  ASSERT_EQ(RunDynamic(Record(1, 0, 75), src, dst), 1);
  EXPECT_TRUE(AllChannels(dst, 20000));
  src.Free();
  dst.Free();
}

TEST(EnhanceDynamic, SingleHdrCurvesAndStrength) {
  std::vector<uint16_t> cd(65536), cb(65536);
  CEnhanceDynamic::BuildHdrCurves(2.0, cd.data(), cb.data());
  EXPECT_EQ(cb[32768], 45056);
  EXPECT_EQ(cd[32768], 20480);
  EXPECT_EQ(cd[0], 0);
  EXPECT_EQ(cb[0], 0);

  struct Case {
    double recorded;
    int64_t extremes, pixels;
    double d;
  };
  const Case cases[] = {
      {0.0, 0, 1000, 2.0},     // automatic, nothing extreme: 1.5 raised to 2
      {0.0, 250, 1000, 2.5},   // automatic, a quarter extreme
      {0.0, 1000, 1000, 4.0},  // automatic, limited to 4
      {2.0, 0, 1000, 2.0},     // the film adjustment's value
      {8.0, 0, 1000, 4.0},     // above 4: clamped
      {0.01, 0, 1000, 0.25},   // below 1/4: clamped
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(CEnhanceDynamic::CurveStrength(c.recorded, c.extremes, c.pixels), c.d);
}

TEST(EnhanceDynamic, SingleHdrBlendsByLocalBrightness) {
  ImageBGRA16 src, dst;
  // Grey 14000 has sRGB level 128: W1 = 64, W2 = 192 with enhance, shadow and highlight 50, so
  // (64 Cd + 128 v + 64 Cb) / 256 = (64 * 7319 + 128 * 14000 + 64 * 23833) / 256 = 14788 at d = 2.
  Flat(src, 50, 40, 14000);
  EnhanceDynamicParams p = Record(2, 50, 50);
  p.strength = 2.0;
  ASSERT_EQ(RunDynamic(p, src, dst), 1);
  EXPECT_TRUE(AllChannels(dst, 14788));

  // Automatic: d = 2 again, then the stretch from lo 10000 (no counts below) to hi 55000.
  p.strength = 0.0;
  ASSERT_EQ(RunDynamic(p, src, dst), 1);
  EXPECT_TRUE(AllChannels(dst, 65535 * (14788 - 10000) / 45000));

  // A recorded strength of 8 works as 4, so the brightening curve cannot wrap: with enhance 0,
  // shadow 100 and highlight 0, half of Cb(32768) = 63488 is mixed with the value.
  Flat(src, 50, 40, 32768);
  p = Record(2, 100, 0);
  p.enhance = 0;
  p.strength = 8.0;
  ASSERT_EQ(RunDynamic(p, src, dst), 1);
  EXPECT_TRUE(AllChannels(dst, (32768 + 63488) / 2));
  src.Free();
  dst.Free();
}

TEST(EnhanceDynamic, ReplayWithStoredAndDefaultRecords) {
  ImageBGRA16 src, direct, replayed;
  FillPattern(src, 64, 48);
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;

  const EnhanceDynamicParams p = Record(0, 30, 40);
  ASSERT_EQ(RunDynamic(p, src, direct), 1);
  uint8_t bytes[40];
  std::memcpy(bytes, &p, sizeof bytes);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_ENHANCE_DYNAMIC, bytes, sizeof bytes, target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));
  EXPECT_FALSE(SameImage(src, replayed));

  // No stored bytes: the dialog's defaults (method 2, 50 / 50, radius 10, enhance 50).
  const EnhanceDynamicParams defaults;
  ASSERT_EQ(RunDynamic(defaults, src, direct), 1);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_ENHANCE_DYNAMIC, nullptr, 0, target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));
  for (ImageBGRA16* i : {&src, &direct, &replayed}) i->Free();
}

TEST(EnhanceDynamic, InPlaceRunMatchesForEveryMethod) {
  ImageBGRA16 src, out, inPlace;
  FillPattern(src, 64, 48);
  for (uint32_t i = 0; i < src.pixelCount; ++i)
    for (int c = 0; c < 3; ++c) src.Pixels()[4 * i + c] = (uint16_t)(src.Pixels()[4 * i + c] * 37);
  for (int32_t method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    const EnhanceDynamicParams p = Record(method, 40, 30);
    ASSERT_EQ(RunDynamic(p, src, out), 1);
    EXPECT_FALSE(SameImage(src, out));
    inPlace.CopyFrom(&src);
    ASSERT_EQ(RunDynamic(p, inPlace, inPlace), 1);
    EXPECT_TRUE(SameImage(out, inPlace));
  }
  for (ImageBGRA16* i : {&src, &out, &inPlace}) i->Free();
}

}  // namespace
