/*
 * Runs CResEnhance on generated images and compares the output with listed pixels, with a bare
 * colour round trip, or with another run of the filter. RunRes connects the images and the
 * parameter s to an instance and returns what Run gives. The band tests use a 1000 x 950 picture
 * and change the global g_algorithmThread, so each ThreadScope sits in its own block and ends
 * before the next one starts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/filters/ResEnhance.h"

namespace {

// A caller passes alg to read its state after the run or to substitute a subclass; otherwise a
// local instance serves. m_pParams points at this call's copy of s, so set it again before running
// the same instance another time.
int RunRes(double s, ImageBGRA16& src, ImageBGRA16& dst, CResEnhance* alg = nullptr) {
  CResEnhance local;
  CResEnhance& a = alg ? *alg : local;
  a.m_pSource = &src;
  a.m_pDest = &dst;
  a.m_pParams = &s;
  return a.Run();
}

// Grey pixels (R = G = B) pass the YCbCr round trip unchanged.
void GreyColumns(ImageBGRA16& image, const std::vector<uint16_t>& columns, int32_t h) {
  image.Create((int32_t)columns.size(), h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < (int32_t)columns.size(); ++x) {
      uint16_t* p = image.Pixel(x, y);
      p[0] = p[1] = p[2] = columns[x];
      // Alpha differs by row, so a lost or misplaced alpha value shows up in the comparison.
      p[3] = (uint16_t)(1000 + y);
    }
}

TEST(ResEnhance, WindowTableAndChoice) {
  const std::vector<ResEnhanceWindow> table = CResEnhance::BuildWindowTable();
  // Must stop the test on failure, because the lines below index entries 0 to 4 and call back().
  ASSERT_GE(table.size(), 6u);
  // The values equal a * a / 4 - 1 in integer division: a = 5 gives 6 - 1 = 5.
  const uint8_t thresholds[] = {0, 1, 3, 5, 8};  // a = 2 .. 6
  for (int i = 0; i < 5; ++i) EXPECT_EQ(table[i].threshold, thresholds[i]);
  EXPECT_LT(table.back().threshold, 256);

  struct Case {
    double s;
    int32_t h;
    int8_t x0, x1, y0, y1;
  };
  // The upper bounds are exclusive: -1, 2 covers the offsets -1, 0 and 1.
  const Case cases[] = {
      {1.0, 3, -1, 1, -1, 1},  // 2 x 2
      {1.6, 5, -1, 1, -1, 2},  // 2 wide, 3 high
      {3.0, 8, -1, 2, -1, 2},  // 3 x 3
      {0.2, 3, -1, 1, -1, 1},  // clamped up to 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    ImageBGRA16 src, dst;
    FillPattern(src, 8, 8);
    CResEnhance alg;
    ASSERT_EQ(RunRes(c.s, src, dst, &alg), 1);
    EXPECT_EQ(alg.m_nWindowIndex, c.h);
    const ResEnhanceWindow& w = alg.Window();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::array<int, 4>{w.x0, w.x1, w.y0, w.y1}), (std::array<int, 4>{c.x0, c.x1, c.y0, c.y1}));
    src.Free();
    dst.Free();
  }
}

TEST(ResEnhance, SoftEdgeIsPushedTowardItsLocalExtremes) {
  // With the 3 x 3 window, pixel (2, y): lo 10000, hi 40000, mask 253 -> 12063;
  // pixel (3, y): lo 20000, hi 50000, mask 225 -> 47091. Rows 1 and 2 have room for the window;
  // the last row and column with room stay out, like the borders.
  ImageBGRA16 src, original, dst;
  GreyColumns(src, {10000, 10000, 20000, 40000, 50000, 50000}, 5);
  original.CopyFrom(&src);
  ASSERT_EQ(RunRes(3.0, src, dst), 1);
  for (int32_t y = 0; y < 5; ++y) {
    // The lower bound 2 is exclusive, and the expected rows satisfy y + 2 < 5, which leaves out
    // row 3.
    const bool worked = y == 1 || y == 2;
    const uint16_t expected[6] = {10000, 10000, (uint16_t)(worked ? 12063 : 20000), (uint16_t)(worked ? 47091 : 40000),
                                  50000, 50000};
    for (int32_t x = 0; x < 6; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(dst.Pixel(x, y)[c], expected[x]);
      EXPECT_EQ(dst.Pixel(x, y)[3], 1000 + y);
    }
  }
  // A lone band works on a copy: the caller's source is never left in YCbCr.
  EXPECT_TRUE(SameImage(src, original));
  src.Free();
  original.Free();
  dst.Free();
}

TEST(ResEnhance, FlatAreaOnlyTakesTheRoundTrip) {
  ImageBGRA16 src, dst, trip;
  src.Create(20, 12);
  for (uint32_t i = 0; i < src.pixelCount; ++i) {
    uint16_t* p = src.Pixels() + 4 * i;
    p[0] = 12000;
    p[1] = 23456;
    p[2] = 40000;
    p[3] = 65535;
  }
  // The colour is not grey, so conversion may round it. Comparing with trip instead of src
  // separates that rounding from any change made by the filter.
  trip.CopyFrom(&src);
  trip.RGBToYCbCr();
  trip.YCbCrToRGB();
  for (double s : {1.0, 1.6, 3.0}) {
    SCOPED_TRACE(s);
    ASSERT_EQ(RunRes(s, src, dst), 1);
    EXPECT_TRUE(SameImage(dst, trip));
  }
  src.Free();
  dst.Free();
  trip.Free();
}

TEST(ResEnhance, BandedRunEqualsTheSingleBandAndTheReplayMatches) {
  ImageBGRA16 src, single, banded, replayed;
  FillPattern(src, 1000, 950);
  // The product wraps at 32 bits and its top half is kept, so neighbours differ widely: pixel 1
  // gets 40503 and pixel 2 gets 15470. A wrong neighbourhood at a band border would then be
  // visible.
  for (uint32_t i = 0; i < src.pixelCount; ++i) src.Pixels()[4 * i + 1] = (uint16_t)((i * 2654435761u) >> 16);
  {
    ThreadScope none(1);
    g_algorithmThread.Stop();  // no workers: one band
    ASSERT_EQ(RunRes(1.6, src, single), 1);
  }
  {
    ThreadScope scope(4);
    ASSERT_EQ(scope.started, 1);
    CResEnhance alg;
    alg.m_pSource = &src;
    alg.m_pDest = &banded;
    const double s = 1.6;
    alg.m_pParams = &s;
    // Proves that the picture really splits; with one band the comparison below would show nothing
    // about borders.
    ASSERT_GT(alg.SplitIntoBands(16, 0), 1);
    ASSERT_EQ(alg.Run(), 1);
  }
  EXPECT_TRUE(SameImage(single, banded));

  double s = 1.6;
  uint8_t bytes[8];
  // Replay takes the parameters as raw bytes, here the 8 bytes of the double.
  std::memcpy(bytes, &s, 8);
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_RES_ENHANCE, bytes, 8, target), 1);
  EXPECT_TRUE(SameImage(single, replayed));
  for (ImageBGRA16* i : {&src, &single, &banded, &replayed}) i->Free();
}

class FailingRes : public CResEnhance {
 public:
  int ProcessBand(AlgorithmBand* band) override {
    // Only a band starting at output row 0 fails; other bands do the normal work, so a split run
    // mixes success and failure.
    if (band->firstOutputRow == 0) return 0;
    return CResEnhance::ProcessBand(band);
  }
};

TEST(ResEnhance, FailedBandFailsTheRun) {
  ImageBGRA16 src, dst;
  FillPattern(src, 1000, 950);
  // Covers the run without workers and the run with them, since both must pass the band's failure
  // up to Run.
  for (bool workers : {false, true}) {
    SCOPED_TRACE(workers);
    ThreadScope scope(4);
    if (!workers) g_algorithmThread.Stop();
    FailingRes alg;
    EXPECT_EQ(RunRes(1.6, src, dst, &alg), 0);
  }
  src.Free();
  dst.Free();
}

}  // namespace
