/*
 * Checks CSkinClean on two levels. Its kernel, colour tables, HSL conversion and line filter are
 * held against worked values or a plain reference, while whole runs on a painted portrait show
 * which pixels change and whether results repeat. InSkinCore and FarOutside pick pixels well
 * inside and well outside the skin patch, so the region checks leave out the band around its edge.
 * SkinRun wires up one run and keeps the finished object, whose mask and adjusted image some tests
 * read. Images are freed by hand once a test is done with them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "NoiseTestImages.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/noise/SkinClean.h"
#include "core/PixelConvert.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kW = 320, kH = 240;

// Blue background with a noisy patch of the dialog's default skin colour in the middle.
void MakePortrait(ImageBGRA16& image, bool withSkin = true) {
  image.Create(kW, kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      uint16_t* p = image.Pixel(x, y);
      // The half-axes are 90 and 70, so on row 120 the skin runs from column 71 to 249. InSkinCore
      // covers 91 to 229 on that row, and FarOutside starts at 39 and 281, which leaves room for a
      // soft mask edge.
      const double dx = (x - kW / 2) / 90.0, dy = (y - kH / 2) / 70.0;
      const bool skin = withSkin && dx * dx + dy * dy < 1;
      p[0] = skin ? 12000 : 40000;
      p[1] = skin ? 18000 : 12000;
      p[2] = skin ? 30000 : 5000;
      p[3] = (uint16_t)(60000 + x % 50);
    }
  AddNoise(image, 1200, 17);
}

bool InSkinCore(int32_t x, int32_t y) {
  const double dx = (x - kW / 2) / 70.0, dy = (y - kH / 2) / 50.0;
  return dx * dx + dy * dy < 1;
}
bool FarOutside(int32_t x, int32_t y) {
  const double dx = (x - kW / 2) / 120.0, dy = (y - kH / 2) / 100.0;
  return dx * dx + dy * dy > 1;
}

// Spread of the luminance in the skin core around its local 3 x 3 mean.
double CoreNoise(const ImageBGRA16& picture) {
  ImageBGRA16 image;
  image.CopyFrom(&picture);
  image.RGBToYCbCr();
  double e = 0;
  for (int32_t y = 1; y < kH - 1; ++y)
    for (int32_t x = 1; x < kW - 1; ++x) {
      if (!InSkinCore(x, y)) continue;
      double m = 0;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) m += image.Pixel(x + i, y + j)[2];
      // The mean includes the pixel itself: a lone value 9 above a flat area lifts the mean by 1
      // and gives d = 8. The sum is not divided by the pixel count, so it compares between
      // pictures of one size.
      const double d = image.Pixel(x, y)[2] - m / 9;
      e += d * d;
    }
  image.Free();
  return e;
}

// One run with its settings. The algorithm object holds pointers to p and to the caller's images,
// so these must outlive its use. Run builds a new object each time, so no mask or kernel is
// carried over from the run before.
struct SkinRun {
  SkinCleanParams p;
  int64_t seed = 5;
  int Run(ImageBGRA16& src, ImageBGRA16& dst) {
    alg = std::make_unique<CSkinClean>();
    alg->m_nSeed = seed;
    alg->m_pSource = &src;
    alg->m_pDest = &dst;
    alg->m_pParams = &p;
    return alg->Run();
  }
  std::unique_ptr<CSkinClean> alg;
};

TEST(SkinClean, KernelTablesEndAtTheirFirstZero) {
  // n is the offset of the first zero, counted from the centre at index 128. For radius 1 the
  // weights are 255, 154, 34 and 2, then 0 at offset 4, so n is 4 and the last tap with weight is
  // n - 1.
  struct Case {
    int32_t radius, n;
    std::vector<int32_t> head;
  };
  const Case cases[] = {
      {1, 4, {255, 154, 34, 2, 0}},
      {4, 14, {255, 247}},
      {16, 54, {255}},
      {0, 4, {255, 154, 34, 2, 0}},  // a stored 0 counts as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    int32_t table[256];
    EXPECT_EQ(CSkinClean::MakeSkinKernel(c.radius, table), c.n);
    for (size_t i = 0; i < c.head.size(); ++i) {
      EXPECT_EQ(table[128 + i], c.head[i]) << i;
      EXPECT_EQ(table[128 - i], c.head[i]) << i;
    }
    EXPECT_GT(table[128 + c.n - 1], 0);
    EXPECT_EQ(table[128 + c.n], 0);
  }
  int32_t table[256];
  CSkinClean::MakeSkinKernel(4, table);
  EXPECT_EQ(table[128 + 13], 1);
}

TEST(SkinClean, ColourTablesRampAroundTheSkinColour) {
  std::vector<uint8_t> hue(65536), sat(65536), light(65536);
  // A hue near the top of the circle: distances wrap past 0.
  uint16_t hsl[4] = {30000, 40000, 65000, 65535};  // L, S, H as the conversion stores them
  ConvertHSLToBGRA16(hsl, 1);
  uint16_t back[4] = {hsl[0], hsl[1], hsl[2], hsl[3]};
  // The trip to BGRA and back rounds, so expected positions are measured from the levels that come
  // back, not from the ones put in.
  ConvertBGRA16ToHSL(back, 1);
  const int32_t h0 = back[2];
  ASSERT_NEAR(h0, 65000, 200);
  CSkinClean::MakeSkinTables(hsl, hue.data(), sat.data(), light.data());
  EXPECT_EQ(hue[500], 255);  // 1036 away across the wrap
  EXPECT_EQ(hue[h0], 255);
  // The table is full within 2000 of the skin hue and falls to 0 over the next 3000. At 3500 half
  // the ramp is left, 255 * 1500 / 3000 = 127.5, stored as 128; at 4999 there is still a 1.
  EXPECT_EQ(hue[h0 - 1999], 255);
  EXPECT_EQ(hue[h0 - 3500], 128);
  EXPECT_EQ(hue[h0 - 4999], 1);
  EXPECT_EQ(hue[h0 - 5000], 0);
  EXPECT_EQ(hue[30000], 0);
  // Saturation and lightness: 0 at 0, full from the colour's own level up to halfway to the top,
  // 0 again at the top.
  const int32_t s0 = back[1], l0 = back[0];
  for (const auto* t : {&sat, &light}) {
    const int32_t c = t == &sat ? s0 : l0;
    EXPECT_EQ((*t)[0], 0);
    EXPECT_EQ((*t)[c], 255);
    // For a level of 40000 the midpoint is 52767, so entry 52766 must still be full. The fall to 0
    // comes after that.
    EXPECT_EQ((*t)[(c + 65535) / 2 - 1], 255);
    EXPECT_EQ((*t)[65535], 0);
  }
  // A fully saturated or fully light skin colour keeps its top entry.
  const uint16_t red[4] = {0, 0, 40000, 65535}, white[4] = {65535, 65535, 65535, 65535};
  // Red has no blue or green, so its saturation is already at the top. A 0 in the last entry, as
  // the loop above expects for other colours, would shut out the skin colour itself.
  CSkinClean::MakeSkinTables(red, hue.data(), sat.data(), light.data());
  EXPECT_EQ(sat[65535], 255);
  CSkinClean::MakeSkinTables(white, hue.data(), sat.data(), light.data());
  EXPECT_EQ(light[65535], 255);
}

TEST(SkinClean, VectorHslIsTheLibraryConversion) {
  // Random colours, then greys, pure and tied channels, the ends of the range and an odd tail.
  std::mt19937 rng(4);
  std::vector<uint16_t> px;
  for (int32_t i = 0; i < 200000; ++i) px.insert(px.end(), {(uint16_t)rng(), (uint16_t)rng(), (uint16_t)rng(), 7});
  const uint16_t special[][3] = {{0, 0, 0},         {65535, 65535, 65535}, {32768, 32768, 32768}, {0, 0, 65535},
                                 {0, 65535, 0},     {65535, 0, 0},         {100, 100, 200},       {200, 100, 100},
                                 {100, 200, 200},   {1, 0, 0},             {65535, 65534, 65535}, {12000, 18000, 30000},
                                 {30000, 18000, 30000}};
  for (const auto& c : special) px.insert(px.end(), {c[0], c[1], c[2], 65535});
  const int32_t count = (int32_t)px.size() / 4;
  std::vector<uint16_t> expected = px, got(px.size());
  ConvertBGRA16ToHSL(expected.data(), count);
  // The library converts in place, so expected starts as a copy of px. got starts at zero and is
  // compared in full, so the fourth channel has to be written too.
  SkinPixelsToHSL(px.data(), got.data(), count);
  EXPECT_EQ(got, expected);
}

TEST(SkinClean, MaskedLineWeighsOnlySkinSamples) {
  CSkinClean alg;
  alg.m_nKernelRadius = CSkinClean::MakeSkinKernel(1, alg.m_kernel);  // 255, 154, 34, 2
  std::vector<uint16_t> in(9 * 4, 0), out(9 * 4, 1);
  for (int32_t i = 0; i < 9; ++i) in[4 * i + 3] = (uint16_t)(100 + i);
  in[4 * 4 + 2] = 1000;
  in[4 * 5 + 2] = 5000;
  const uint8_t mask[9] = {255, 255, 255, 255, 255, 0, 255, 255, 255};
  alg.MaskedGaussianLine(in.data(), out.data(), mask, 1, 9, 4);
  EXPECT_EQ(out[4 * 5 + 2], 5000);  // outside the mask: copied, and never a tap of the others
  // Pixel 4 reaches pixels 1 to 7. Pixel 5 would weigh 154 but is left out of both the sum and the
  // divisor, so the result is 255000 / 481 = 530 after truncation.
  EXPECT_EQ(out[4 * 4 + 2], 255 * 1000 / (2 + 34 + 154 + 255 + 34 + 2));
  EXPECT_EQ(out[4 * 3 + 2], 154 * 1000 / (2 + 34 + 154 + 255 + 154 + 2));
  EXPECT_EQ(out[4 * 0 + 2], 2 * 0 + 0);
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(out[4 * i + 3], 100 + i);
}

TEST(SkinClean, SmoothingIsTheRowPassThenTheColumnPass) {
  ImageBGRA16 portrait, src, dst, rows, cols;
  MakePortrait(portrait);
  // Four portraits side by side: skin spans cross the smoothing's column tiles.
  const int32_t w = 4 * kW;
  src.Create(w, kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t i = 0; i < 4; ++i) std::memcpy(src.Row(y) + 4 * kW * i, portrait.Row(y), (size_t)kW * 8);
  for (int32_t radius : {1, 4, 16}) {
    SCOPED_TRACE(radius);
    SkinRun run;
    run.p.radius = radius;
    run.p.amount = 0;  // leaves the mask and the adjusted image for the reference
    ASSERT_EQ(run.Run(src, dst), 1);
    CSkinClean& alg = *run.alg;
    // SmoothSkin and the reference share this kernel, so it is set here instead of relying on what
    // the run with amount 0 left behind.
    alg.m_nKernelRadius = CSkinClean::MakeSkinKernel(radius, alg.m_kernel);
    const ImageBGRA16& in = alg.m_adjusted;
    const ImageMask8& mask = alg.m_skinMask;
    rows.Create(w, kH);
    cols.Create(w, kH);
    for (int32_t y = 0; y < kH; ++y) alg.MaskedGaussianLine(in.Row(y), rows.Row(y), mask.Row(y), 1, w, 4);
    // The same line filter goes down a column when each step is one row: w in the mask and 4 * w
    // in the samples. This needs rows stored without gaps. It reads the row pass's output, and the
    // order matters because the mask changes the divisor from place to place.
    for (int32_t x = 0; x < w; ++x)
      alg.MaskedGaussianLine(rows.Row(0) + 4 * x, cols.Row(0) + 4 * x, mask.Row(0) + x, w, kH, 4 * w);
    alg.m_pDest = &dst;
    ASSERT_EQ(alg.SmoothSkin(), 1);
    EXPECT_TRUE(SameImage(dst, cols));
    // Guards against an empty mask, with which both sides would be plain copies and match without
    // any smoothing.
    EXPECT_FALSE(SameImage(dst, in));
  }
  for (ImageBGRA16* i : {&portrait, &src, &dst, &rows, &cols}) i->Free();
}

TEST(SkinClean, PicturesWithoutSkinComeBackUnchanged) {
  ImageBGRA16 src, dst;
  MakePortrait(src, false);
  for (int32_t block : {0, 1}) {
    SkinRun run;
    run.p.blockMethod = block;
    run.p.texture = 1;
    run.p.pink = 80;
    run.p.lighten = 5;
    ASSERT_EQ(run.Run(src, dst), 1);
    EXPECT_TRUE(SameImage(src, dst)) << block;
  }
  src.Free();
  dst.Free();
}

TEST(SkinClean, ToneShiftStaysInsideTheMask) {
  ImageBGRA16 src, dst;
  MakePortrait(src);
  // Lighten 0 and pink 0: the adjusted image is the source.
  SkinRun plain;
  ASSERT_EQ(plain.Run(src, dst), 1);
  EXPECT_TRUE(SameImage(plain.alg->m_adjusted, src));

  // Amount 0 without texture: only the tone shift remains, pinker and lighter on the skin.
  SkinRun shift;
  shift.p.amount = 0;
  shift.p.pink = 60;
  shift.p.lighten = 4;
  ASSERT_EQ(shift.Run(src, dst), 1);
  EXPECT_TRUE(SameImage(dst, shift.alg->m_adjusted));
  int64_t blueGain = 0, redGain = 0, core = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint16_t* s = src.Pixel(x, y);
      const uint16_t* d = dst.Pixel(x, y);
      if (FarOutside(x, y)) {
        ASSERT_EQ(std::memcmp(s, d, 8), 0) << x << "," << y;
      }
      if (!InSkinCore(x, y)) continue;
      ASSERT_EQ(d[3], s[3]);
      blueGain += d[0] - s[0];
      redGain += d[2] - s[2];
      ++core;
    }
  EXPECT_GT(blueGain, redGain);  // pink lifts blue against red and green
  // Integer division truncates, so this asks for a mean rise of at least 1 in red.
  EXPECT_GT(redGain / core, 0);  // the exposure lifts everything
  src.Free();
  dst.Free();
}

TEST(SkinClean, BothMethodsSmoothTheSkinOnly) {
  ImageBGRA16 src, dst;
  MakePortrait(src);
  const double before = CoreNoise(src);
  for (int32_t block : {0, 1}) {
    SkinRun run;
    run.p.blockMethod = block;
    run.p.amount = 100;
    ASSERT_EQ(run.Run(src, dst), 1);
    // Half the sum of squares means the noise amplitude falls below about 0.71 of what it was.
    // Both sums cover the same pixels.
    EXPECT_LT(CoreNoise(dst), 0.5 * before) << block;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        if (FarOutside(x, y)) {
          ASSERT_EQ(std::memcmp(src.Pixel(x, y), dst.Pixel(x, y), 8), 0) << x << "," << y;
        }
  }
  src.Free();
  dst.Free();
}

TEST(SkinClean, OutOfRangeRecordsRunAsTheirNearestSetting) {
  ImageBGRA16 src, a, b;
  MakePortrait(src);
  struct Case {
    const char* what;
    int32_t radius, amount;
    int32_t sameRadius, sameAmount;
  };
  const Case cases[] = {
      {"radius 0", 0, 50, 1, 50},
      {"negative radius", -7, 50, 1, 50},
      {"amount above 100", 4, 1000, 4, 100},
      {"negative amount", 4, -20, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkinRun odd, same;
    odd.p.radius = c.radius;
    odd.p.amount = c.amount;
    same.p.radius = c.sameRadius;
    same.p.amount = c.sameAmount;
    ASSERT_EQ(odd.Run(src, a), 1);
    ASSERT_EQ(same.Run(src, b), 1);
    EXPECT_TRUE(SameImage(a, b));
  }
  src.Free();
  a.Free();
  b.Free();
}

TEST(SkinClean, GrainFollowsTheSeedAndTheMask) {
  ImageBGRA16 src, a, b, none;
  MakePortrait(src);
  SkinRun first, again, other, off;
  for (SkinRun* r : {&first, &again, &other}) r->p.texture = 1;
  other.seed = 6;
  ASSERT_EQ(first.Run(src, a), 1);
  ASSERT_EQ(again.Run(src, b), 1);
  EXPECT_TRUE(SameImage(a, b));
  ASSERT_EQ(other.Run(src, b), 1);
  EXPECT_FALSE(SameImage(a, b));
  // The same settings without texture give the smoothed picture alone, so a difference from it is
  // grain and not smoothing.
  ASSERT_EQ(off.Run(src, none), 1);
  int32_t grained = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const bool differs = std::memcmp(a.Pixel(x, y), none.Pixel(x, y), 8) != 0;
      if (FarOutside(x, y)) {
        ASSERT_FALSE(differs);
      }
      grained += InSkinCore(x, y) && differs;
    }
  // The core holds about 11000 pixels (pi * 70 * 50), so roughly one in eleven must show grain.
  EXPECT_GT(grained, 1000);
  for (ImageBGRA16* i : {&src, &a, &b, &none}) i->Free();
}

TEST(SkinClean, ProgressOnlyMovesForward) {
  ImageBGRA16 src, dst;
  MakePortrait(src);
  for (int32_t block : {0, 1}) {
    SCOPED_TRACE(block);
    SinkScope scope;
    SkinRun run;
    run.p.blockMethod = block;
    run.p.lighten = 3;
    ASSERT_EQ(run.Run(src, dst), 1);
    std::vector<uint64_t> values;
    for (const PostedMessage& m : scope.sink.Messages()) {
      if (!values.empty()) {
        EXPECT_GE(m.wParam, values.back());
      }
      values.push_back(m.wParam);
    }
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 1u);
    EXPECT_NE(std::find(values.begin(), values.end(), 30u), values.end());
    EXPECT_LE(values.back(), 100u);
    // The Gaussian reports its strips up to the end; the block method's nested run reports no
    // end of its own.
    EXPECT_GT(values.back(), block ? 30u : 90u);
  }
  src.Free();
  dst.Free();
}

TEST(SkinClean, CancelEndsTheRunAfterTheMask) {
  ThreadScope threads(2);
  ASSERT_EQ(threads.started, 1);
  SinkScope scope;
  ImageBGRA16 src, dst;
  MakePortrait(src);
  // A small destination with known pixels: a run that went on to its result would resize it or
  // overwrite them.
  const uint16_t sentinel[4] = {1, 2, 3, 4};
  dst.Create(3, 3);
  for (int32_t i = 0; i < 9; ++i) std::memcpy(dst.Pixels() + 4 * i, sentinel, 8);
  CancelledAtStart<CSkinClean> job;
  SkinCleanParams p;
  p.texture = 1;
  // The job runs on another thread with pointers to p and the images, so these and the job itself
  // must stay alive until both waits below are over.
  ASSERT_EQ(StartAlgorithm(&job, &src, &dst, &p, 73), 1);
  ASSERT_TRUE(scope.sink.WaitFor(ALGORITHM_DONE_BASE + 73));
  // The done message alone does not prove that the thread has let go of the job, so the test also
  // waits for it to go idle before reading the result.
  g_algorithmThread.WaitWhileBusy();
  EXPECT_EQ(job.result.load(), 1);
  ASSERT_EQ(dst.width, 3);
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(std::memcmp(dst.Pixels() + 4 * i, sentinel, 8), 0) << i;
  src.Free();
  dst.Free();
}

TEST(SkinClean, SameBytesOnOneThreadAndReplayed) {
  ImageBGRA16 src, many, one, replayed;
  MakePortrait(src);
  for (int32_t block : {0, 1}) {
    SCOPED_TRACE(block);
    SkinRun run;
    run.p.blockMethod = block;
    run.p.pink = 30;
    run.p.lighten = 2;
    ASSERT_EQ(run.Run(src, many), 1);
    {
      platform::ParallelLimit limit(1);
      ThreadScope threads(1);
      ASSERT_EQ(run.Run(src, one), 1);
    }
    EXPECT_TRUE(SameImage(many, one));
    ASSERT_TRUE(IsReplayable(ALG_SKIN_CLEAN));
    ReplayTarget target;
    target.source = &src;
    target.dest = &replayed;
    // The replay gets the settings as raw bytes and no seed. Texture stays off in this test, so
    // the picture does not depend on the seed and can match byte for byte.
    ASSERT_EQ(ReplayAlgorithmStep(ALG_SKIN_CLEAN, reinterpret_cast<const uint8_t*>(&run.p), 40, target), 1);
    EXPECT_TRUE(SameImage(many, replayed));
  }
  for (ImageBGRA16* i : {&src, &many, &one, &replayed}) i->Free();
}

}  // namespace
