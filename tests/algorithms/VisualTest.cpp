/*
 * Checks how the visual variations turn a parameter record and a step size into one lookup table
 * per channel, and how those tables change the picture. Expected tables are rebuilt with the
 * shared table functions, then compared with the object's tables and with output pixels. One
 * object is reused across calls, so stale tables would show as wrong results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CurveTestImages.h"
#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/tone/Visual.h"

namespace {

// Exposure, then contrast (factor 1 at 0 steps), then a colour gain.
std::vector<uint16_t> Chain(double exposure, int32_t exposureKnee, double colour = 1, int32_t colourKnee = 0) {
  // The order matters because each step works on the values left by the one before. The contrast
  // step is needed even at factor 1: it turns entry 0 into 1, as the distance from the middle is
  // held to 32767.
  std::vector<uint16_t> t(TONE_LUT_SIZE);
  FillIdentityLut(t.data());
  ScaleLutWithKnee(t.data(), exposure, exposureKnee);
  ScaleLutAroundMid(t.data(), 1.0, 20000);
  ScaleLutWithKnee(t.data(), colour, colourKnee);
  return t;
}

TEST(Visual, VariationGains) {
  Pictures p;
  FillNoise(p.src, 20, 10, 7);
  struct Case {
    int32_t exposure, red, step;
    double gainR;
    int32_t kneeR;
  };
  // Red is raised by 700 over 32768, and all three channels are divided by 32978, which is 32768 +
  // 210. Red therefore gains about 1.5 percent while green and blue lose about 0.6 percent.
  const double kR = 33468.0 / 32978, kGB = 32768.0 / 32978;
  // At step 20 the gains match 1 + 0.2 per positive step, so 10 steps give 3.0, while two negative
  // steps give 0.9 * 0.9 = 0.81.
  const Case cases[] = {
      {-2, 0, 20, 0.81, 5000},
      {1, 0, 20, 1.2, 20000},
      {10, 0, 20, 3.0, 60000},
  };
  CVisual visual;
  for (const Case& c : cases) {
    // A fresh record clears what the previous round left behind, including the step that
    // ApplyVariant stores in it.
    visual.m_params = VisualParams();
    visual.m_params.exposure = c.exposure;
    ASSERT_EQ(visual.ApplyVariant(&p.src, &p.dst, c.step), 1);
    const std::vector<uint16_t> want = Chain(c.gainR, c.kneeR);
    for (int ch = 0; ch < 3; ++ch)
      for (int v : {0, 1000, 20000, 40000, 50000, 65535})
        EXPECT_EQ(visual.Table(ch)[v], want[v]) << c.exposure << " " << ch << " " << v;
    for (int x = 0; x < 20; ++x)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(p.dst.Pixel(x, 3)[ch], want[p.src.Pixel(x, 3)[ch]]);
  }

  // Red +1 at step 10: R by 33468 / 32978 with knee 20297, G and B by 32768 / 32978, no knee.
  visual.m_params = VisualParams();
  visual.m_params.red = 1;
  ASSERT_EQ(visual.ApplyVariant(&p.src, &p.dst, 10), 1);
  EXPECT_EQ(std::vector<uint16_t>(visual.Table(0), visual.Table(0) + TONE_LUT_SIZE), Chain(1, 5000, kR, 20297));
  EXPECT_EQ(std::vector<uint16_t>(visual.Table(1), visual.Table(1) + TONE_LUT_SIZE), Chain(1, 5000, kGB, 0));
  EXPECT_EQ(std::vector<uint16_t>(visual.Table(2), visual.Table(2) + TONE_LUT_SIZE), Chain(1, 5000, kGB, 0));
}

TEST(Visual, TablesFollowTheRecordAndTheStep) {
  Pictures p;
  FillNoise(p.src, 16, 8, 2);
  CVisual visual;
  ASSERT_EQ(visual.ApplyVariant(&p.src, &p.dst, 20), 1);
  EXPECT_FALSE(visual.HasTables());  // all steps 0: a plain copy
  EXPECT_TRUE(SamePixels(p.dst, p.src));

  // Each call must equal a fresh object's result, whether the step or only the record changed.
  const VisualParams sequence[] = {
      {28, 0, 0, 1, 0, 0, 0, 0}, {28, 0, 0, 1, 0, 0, 0, 0}, {28, 0, 0, 0, 0, 2, 0, 0}, {28, 0, 2, 0, 0, 0, 0, 0}};
  const int32_t steps[] = {10, 20, 20, 20};
  // From the first call to the second only the step changes, from 10 to 20. After that the step
  // stays at 20 and the record changes, so tables keyed on just one of the two would fail here.
  for (int i = 0; i < 4; ++i) {
    visual.m_params = sequence[i];
    ASSERT_EQ(visual.ApplyVariant(&p.src, &p.dst, steps[i]), 1);
    CVisual fresh;
    fresh.m_params = sequence[i];
    ASSERT_EQ(fresh.ApplyVariant(&p.src, &p.other, steps[i]), 1);
    EXPECT_TRUE(SamePixels(p.dst, p.other)) << i;
    EXPECT_EQ(visual.m_params.step, steps[i]);
  }
}

}  // namespace
