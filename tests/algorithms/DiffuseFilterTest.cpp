/*
 * Tests the diffuse filter, which sends the colours through a tone table, blurs the result and
 * then mixes it with the source or adds it. The table is checked first by itself, and then rebuilt
 * in the mix test to predict a whole run exactly. The remaining tests cover the glow of add mode,
 * replay from stored bytes, a run with one picture as source and destination, and a band that
 * reports failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/DiffuseFilter.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/ReplayableSteps.h"

namespace {

// Width and height must be at least 2, because the ramps divide by w - 1 and h - 1. Alpha varies
// too, so a wrongly copied alpha shows up.
void Ramp(ImageBGRA16& image, int32_t w, int32_t h) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      p[0] = (uint16_t)(x * 65535 / (w - 1));
      p[1] = (uint16_t)(y * 65535 / (h - 1));
      p[2] = (uint16_t)((x + y) * 30000 / (w + h));
      p[3] = (uint16_t)(1000 + x + y);
    }
}

int RunDiffuse(const DiffuseParams& p, ImageBGRA16& src, ImageBGRA16& dst) {
  return RunAlgorithmOnce<CDiffuseFilter>(p, src, dst);
}

TEST(DiffuseFilter, ToneTableBlackAndWhitePoints) {
  std::vector<uint16_t> t(65536);
  DiffuseParams mix;
  mix.shadow = 10;     // black 300
  mix.highlight = 20;  // white 61535
  CDiffuseFilter::BuildToneTable(mix, t.data());
  EXPECT_EQ(t[299], 0);
  EXPECT_EQ(t[300], 0);
  // The line between the two points is truncated, not rounded: (30917 - 300) * 65535 / 61235 =
  // 32766.96 gives 32766.
  EXPECT_EQ(t[30917], 32766);
  EXPECT_EQ(t[61534], 65533);
  EXPECT_EQ(t[61535], 65535);

  DiffuseParams add;
  add.blendMode = 1;  // highlight 0: black 55000, white 60000
  CDiffuseFilter::BuildToneTable(add, t.data());
  EXPECT_EQ(t[55000], 0);
  EXPECT_EQ(t[57500], 32767);
  EXPECT_EQ(t[60000], 65535);
  // White below black: a plain step, no division.
  add.blendMode = 0;
  add.shadow = 2000;    // black 60000
  add.highlight = 200;  // white 25535
  CDiffuseFilter::BuildToneTable(add, t.data());
  EXPECT_EQ(t[59999], 0);
  EXPECT_EQ(t[60000], 65535);
}

TEST(DiffuseFilter, MixAmountZeroIsIdentityAndHundredIsTheBlurredToneMap) {
  ImageBGRA16 src, dst, mapped, blurred;
  Ramp(src, 70, 50);
  DiffuseParams p;
  p.radius = 4.0;
  p.amount = 0;
  p.shadow = 10;
  p.highlight = 20;
  ASSERT_EQ(RunDiffuse(p, src, dst), 1);
  EXPECT_TRUE(SameImage(src, dst));

  p.amount = 100;
  ASSERT_EQ(RunDiffuse(p, src, dst), 1);
  std::vector<uint16_t> t(65536);
  CDiffuseFilter::BuildToneTable(p, t.data());
  mapped.CopyFrom(&src);
  // The tone table comes before the blur, as in the filter; the other order would give different
  // levels because the table clips at both ends. Alpha is left out here, since the run must keep
  // the source's alpha unblurred.
  for (uint32_t i = 0; i < mapped.pixelCount; ++i)
    for (int c = 0; c < 3; ++c) mapped.Pixels()[4 * i + c] = t[mapped.Pixels()[4 * i + c]];
  CGaussBlur blur;
  ASSERT_EQ(blur.BlurBGRA16(&mapped, &blurred, 4.0), 1);
  for (uint32_t i = 0; i < src.pixelCount; ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(dst.Pixels()[4 * i + c], blurred.Pixels()[4 * i + c]) << i;
    ASSERT_EQ(dst.Pixels()[4 * i + 3], src.Pixels()[4 * i + 3]);
  }
  for (ImageBGRA16* i : {&src, &dst, &mapped, &blurred}) i->Free();
}

TEST(DiffuseFilter, AddModeGlowsOnlyAroundTonesAbove55000) {
  ImageBGRA16 src, dst;
  src.Create(60, 60);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      uint16_t* p = src.Pixel(x, y);
      const bool spot = x >= 25 && x < 35 && y >= 25 && y < 35;
      // The background stays below the black point of 55000 and so maps to 0. Only the 10 x 10
      // spot can add light to its surroundings.
      p[0] = p[1] = p[2] = spot ? 65535 : (uint16_t)(20000 + 500 * (x % 60));  // up to 49500
      p[3] = 65535;
    }
  DiffuseParams p;
  p.blendMode = 1;
  p.amount = 50;
  p.radius = 2.0;
  ASSERT_EQ(RunDiffuse(p, src, dst), 1);
  EXPECT_GT(dst.Pixel(23, 30)[1], src.Pixel(23, 30)[1]);  // next to the spot
  EXPECT_EQ(dst.Pixel(5, 5)[1], src.Pixel(5, 5)[1]);      // far from it
  EXPECT_EQ(dst.Pixel(30, 30)[1], 65535);
  // Adding can only brighten. Checking channel 0 is enough because the three colours are equal
  // throughout this picture.
  for (uint32_t i = 0; i < src.pixelCount; ++i) ASSERT_GE(dst.Pixels()[4 * i], src.Pixels()[4 * i]);
  src.Free();
  dst.Free();
}

TEST(DiffuseFilter, ReplayAndInPlaceRunMatchTheDirectRun) {
  ImageBGRA16 src, direct, replayed, inPlace;
  Ramp(src, 80, 60);
  DiffuseParams p;
  p.radius = 6.5;
  p.amount = 60;
  p.highlight = 30;
  ASSERT_EQ(RunDiffuse(p, src, direct), 1);
  EXPECT_FALSE(SameImage(src, direct));

  uint8_t bytes[32];
  std::memcpy(bytes, &p, sizeof bytes);
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_DIFFUSE, bytes, sizeof bytes, target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));

  inPlace.CopyFrom(&src);
  // Source and destination are the same picture here, so the filter must not read source levels
  // that it has already overwritten.
  ASSERT_EQ(RunDiffuse(p, inPlace, inPlace), 1);
  EXPECT_TRUE(SameImage(direct, inPlace));
  for (ImageBGRA16* i : {&src, &direct, &replayed, &inPlace}) i->Free();
}

// Fails the band that starts at row 0 and lets the others run normally, so a later success could
// hide the failure if Run kept only the last result.
class FailingDiffuse : public CDiffuseFilter {
 public:
  int ProcessBand(AlgorithmBand* band) override {
    if (band->firstOutputRow == 0) return 0;
    return CDiffuseFilter::ProcessBand(band);
  }
};

TEST(DiffuseFilter, FailedBandFailsTheRun) {
  ImageBGRA16 src, dst;
  Ramp(src, 1000, 950);
  for (bool workers : {false, true}) {
    SCOPED_TRACE(workers);
    ThreadScope scope(4);
    // The scope is set up in both passes, and stopping the thread here makes the first pass run
    // without workers.
    if (!workers) g_algorithmThread.Stop();
    FailingDiffuse alg;
    DiffuseParams p;
    alg.m_pSource = &src;
    alg.m_pDest = &dst;
    alg.m_pParams = &p;
    EXPECT_EQ(alg.Run(), 0);
  }
  src.Free();
  dst.Free();
}

}  // namespace
