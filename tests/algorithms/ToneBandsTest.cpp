// The banded tone algorithms give the same picture in bands on the workers as in one band.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "CurveTestImages.h"
#include "algorithms/colour/ColorAdjust.h"
#include "algorithms/colour/ColorContrast.h"
#include "algorithms/tone/Curve.h"
#include "algorithms/tone/Defog.h"
#include "algorithms/framework/CurveTables.h"
#include "algorithms/tone/HSBCurve.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/colour/ToneMaker.h"

namespace {

// One row of the test table. The make function builds a new object for each run, so nothing the
// single-band object computed can reach the banded one. The params pointer is borrowed: the locals
// it points to must outlive the table.
struct BandCase {
  const char* name;
  std::function<std::unique_ptr<CAlgorithm>()> make;
  const void* params;
};

TEST(ToneBands, BandedEqualsSingleBandOn1000x1000) {
  Pictures p;
  FillNoise(p.src, 1000, 1000, 17);

  ColorAdjustParams hsl;
  hsl.hue = 30;
  hsl.saturation = 40;
  hsl.lightness = -20;
  hsl.rangeOn = 1;
  hsl.range[0] = 5000;
  hsl.range[1] = 15000;
  hsl.range[2] = 30000;
  hsl.range[3] = 45000;
  ColorAdjustParams balance;
  balance.mode = 1;
  balance.balance[0] = 20;
  balance.balance[2] = -35;
  balance.rangeOn = 1;
  // The upper two bounds are 65536, one past the largest 16-bit sample.
  balance.range[2] = balance.range[3] = 65536;
  std::vector<uint16_t> lut(TONE_LUT_SIZE);
  FillIdentityLut(lut.data());
  ScaleLutAroundMid(lut.data(), 1.4, 10000);
  CurveParams luma;
  luma.mode = CURVE_MODE_LUMA;
  luma.entries = TONE_LUT_SIZE;
  luma.tables = lut.data();
  std::vector<uint16_t> hsb(3 * (size_t)TONE_LUT_SIZE);
  // Three tables lie end to end in one buffer. Their values stay within 16 bits: the first runs
  // from 32768 to 39767 and starts again every 7000 entries, the second climbs to 52767, the third
  // falls to 38155.
  for (int i = 0; i < TONE_LUT_SIZE; ++i) {
    hsb[i] = (uint16_t)(32768 + (i % 7000));
    hsb[TONE_LUT_SIZE + i] = (uint16_t)(20000 + i / 2);
    hsb[2 * TONE_LUT_SIZE + i] = (uint16_t)(60000 - i / 3);
  }
  ToneMakerParams tone;
  tone.desaturation = 40;
  tone.tint = 70;
  const uint16_t warm[4] = {20000, 30000, 40000, 0}, cold[4] = {50000, 30000, 10000, 0};
  std::memcpy(tone.shadow, cold, sizeof cold);
  std::memcpy(tone.highlight, warm, sizeof warm);

  DefogParams defog;
  defog.strength = 80;
  ColorContrastParams colourContrast;
  colourContrast.strength = 60;

  const BandCase cases[] = {
      {"hsl", [] { return std::make_unique<CColorAdjust>(); }, &hsl},
      {"balance", [] { return std::make_unique<CColorAdjust>(); }, &balance},
      {"luma curve", [] { return std::make_unique<CCurve>(); }, &luma},
      {"hsb", [] { return std::make_unique<CHSBCurve>(); }, hsb.data()},
      {"tone", [] { return std::make_unique<CToneMaker>(); }, &tone},
      {"defog", [] { return std::make_unique<CDefog>(); }, &defog},
      {"colour contrast", [] { return std::make_unique<CColorContrast>(); }, &colourContrast},
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The reference picture needs a run without helpers. From the second case on, this also
      // checks that the previous ThreadScope has stopped its workers.
      ASSERT_EQ(g_algorithmThread.HelperCount(), 0);
      std::unique_ptr<CAlgorithm> single = c.make();
      ASSERT_EQ(RunOn(*single, p.src, p.dst, c.params), 1);
    }
    ThreadScope scope(4);
    ASSERT_EQ(scope.started, 1);
    {
      // Checks that a picture of this size really splits once workers are running. Otherwise both
      // runs could use one band and the comparison would prove nothing.
      CAlgorithm probe;
      probe.m_pSource = &p.src;
      probe.m_pDest = &p.other;
      ASSERT_GT(probe.SplitIntoBands(0, 0), 1);
    }
    std::unique_ptr<CAlgorithm> banded = c.make();
    ASSERT_EQ(RunOn(*banded, p.src, p.other, c.params), 1);
    EXPECT_TRUE(SamePixels(p.dst, p.other));
    // Parameters that changed nothing would make the two results equal trivially, so the output
    // must also differ from the source.
    EXPECT_FALSE(SamePixels(p.dst, p.src));
  }
}

}  // namespace
