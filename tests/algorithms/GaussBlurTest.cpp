/*
 * Checks the Gaussian blur bit for bit, mainly against a slow reference that computes one sample
 * at a time. RefBlur follows the same route as the colour and mask blurs: small sigmas go straight
 * to RefPass, larger ones through a box reduction, a pass with the divided sigma and a bilinear
 * enlargement. Both sides take their weights and factor from MakeGaussWeights and
 * GaussReduceFactor, so those two are pinned separately with literal numbers. Other tests cover
 * progress messages, replay, bands and stored checksums. The processor override is global, so
 * tests that set it also clear it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "platform/CpuFeatures.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "platform/Parallel.h"

namespace {

// A plain rendering of the blur, one value at a time, to hold the fast one against.
struct RefImage {
  // Samples are interleaved by channel, row after row, and widened to 64 bits so that weighted
  // sums and negative differences fit.
  int32_t w = 0, h = 0, c = 4;
  std::vector<int64_t> v;
  int64_t& at(int32_t x, int32_t y, int32_t ch) { return v[((size_t)y * w + x) * c + ch]; }
};

// Filters the rows in place, then the columns of that result. Each direction divides down to whole
// numbers, so precision is lost twice, and a single two-dimensional sum would not give the same
// bits.
void RefPass(RefImage& img, double sigma, bool round) {
  int32_t table[32];
  const int32_t taps = MakeGaussWeights(sigma, table);
  auto filter = [&](auto get, int32_t len, std::vector<int64_t>& out) {
    for (int32_t x = 0; x < len; ++x) {
      int64_t sum = 0, total = 0;
      // The centre weight sits at table[16] and taps counts it together with one side. At a border
      // the window is cut and the sum divided by the weights that remain: at sigma 1 that is 2045
      // inside, but 817 + 496 + 110 + 8 = 1431 in the first column.
      for (int32_t k = std::max(0, x - (taps - 1)); k <= std::min(len - 1, x + taps - 1); ++k) {
        sum += table[16 + k - x] * get(k);
        total += table[16 + k - x];
      }
      // Adding half the divisor rounds to nearest, as the BGRA8 blur does; the 16-bit and mask
      // blurs truncate.
      out[x] = round ? (sum + total / 2) / total : sum / total;
    }
  };
  // Results go to a separate line first, because later samples still need the unfiltered
  // neighbours.
  std::vector<int64_t> line(std::max(img.w, img.h));
  for (int32_t y = 0; y < img.h; ++y)
    for (int32_t ch = 0; ch < img.c; ++ch) {
      filter([&](int32_t k) { return img.at(k, y, ch); }, img.w, line);
      for (int32_t x = 0; x < img.w; ++x) img.at(x, y, ch) = line[x];
    }
  for (int32_t x = 0; x < img.w; ++x)
    for (int32_t ch = 0; ch < img.c; ++ch) {
      filter([&](int32_t k) { return img.at(x, k, ch); }, img.h, line);
      for (int32_t y = 0; y < img.h; ++y) img.at(x, y, ch) = line[y];
    }
}

// The reduced path of the colour formats: box reduction, pass, enlargement back.
RefImage RefBlur(RefImage img, double sigma, bool round) {
  const int32_t n = GaussReduceFactor(sigma);
  if (n == 1) {
    RefPass(img, sigma, round);
    return img;
  }
  RefImage small;
  small.c = img.c;
  // The division drops an incomplete last cell: 7 columns with n = 3 give 2 cells, and column 6
  // enters neither. A picture smaller than n still gets one cell.
  small.w = std::max(1, img.w / n);
  small.h = std::max(1, img.h / n);
  small.v.resize((size_t)small.w * small.h * small.c);
  for (int32_t y = 0; y < small.h; ++y)
    for (int32_t x = 0; x < small.w; ++x)
      for (int32_t ch = 0; ch < img.c; ++ch) {
        int64_t sum = 0, count = 0;
        // The limits matter only when the picture is smaller than n; count then holds the pixels
        // really summed, so the average stays right.
        for (int32_t j = y * n; j < std::min(img.h, y * n + n); ++j)
          for (int32_t i = x * n; i < std::min(img.w, x * n + n); ++i, ++count) sum += img.at(i, j, ch);
        small.at(x, y, ch) = sum / count;
      }
  RefPass(small, sigma / n, round);
  for (int32_t y = 0; y < img.h; ++y)
    for (int32_t x = 0; x < img.w; ++x) {
      // Past the last reduced row or column both neighbours are the same cell, so the fraction has
      // no effect and the value repeats.
      const int32_t r0 = std::min(small.h - 1, y / n), r1 = r0 < small.h - 1 ? r0 + 1 : r0;
      const int32_t c0 = std::min(small.w - 1, x / n), c1 = c0 < small.w - 1 ? c0 + 1 : c0;
      const int64_t fx = x % n, fy = y % n;
      for (int32_t ch = 0; ch < img.c; ++ch) {
        // The division truncates toward zero, also for falling values: from 8 to 4 at one third
        // gives 8 + (-4) / 3 = 7, not 6. An unsigned or flooring version would differ in the last
        // bit.
        const int64_t top = small.at(c0, r0, ch) + (small.at(c1, r0, ch) - small.at(c0, r0, ch)) * fx / n;
        const int64_t bottom = small.at(c0, r1, ch) + (small.at(c1, r1, ch) - small.at(c0, r1, ch)) * fx / n;
        img.at(x, y, ch) = top + (bottom - top) * fy / n;
      }
    }
  return img;
}

// Copies the samples as one run, so the rows must follow each other without padding.
template <class T>
RefImage ToRef(const T* data, int32_t w, int32_t h, int32_t c) {
  RefImage r;
  r.w = w, r.h = h, r.c = c;
  r.v.assign(data, data + (size_t)w * h * c);
  return r;
}

// Stops at the first difference, since one wrong pass can spoil thousands of samples.
template <class T>
void ExpectSame(const RefImage& ref, const T* data, const char* what) {
  for (size_t i = 0; i < ref.v.size(); ++i)
    if (ref.v[i] != (int64_t)data[i]) {
      ADD_FAILURE() << what << ": sample " << i << " (pixel " << i / ref.c << ") is " << (int64_t)data[i]
                    << ", expected " << ref.v[i];
      return;
    }
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
void Noise(uint8_t* p, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)rng();
}

TEST(GaussBlur, KernelWeightsAndReductionFactors) {
  int32_t t[32];
  ASSERT_EQ(MakeGaussWeights(1.0, t), 4);
  EXPECT_EQ((std::vector<int32_t>(t + 16, t + 20)), (std::vector<int32_t>{817, 496, 110, 8}));
  EXPECT_EQ((std::vector<int32_t>(t + 13, t + 16)), (std::vector<int32_t>{8, 110, 496}));
  EXPECT_EQ(t[12], 0);
  EXPECT_EQ(t[20], 0);
  // The count may include a last weight that has rounded to 0, as in the tenth entry here.
  ASSERT_EQ(MakeGaussWeights(2.5, t), 10);
  EXPECT_EQ((std::vector<int32_t>(t + 16, t + 26)), (std::vector<int32_t>{327, 302, 237, 159, 90, 44, 18, 6, 1, 0}));
  EXPECT_EQ(MakeGaussWeights(0.1, t), 1);
  EXPECT_EQ(t[16], 2048);

  // The factor is the smallest that brings the pass sigma down to 2.5 or less: 7.5 / 3 = 2.5 still
  // fits, while 7.6 needs 4 and leaves 1.9.
  const struct {
    double sigma;
    int32_t n;
    double pass;
  } cases[] = {{0.05, 1, 0.05}, {2.5, 1, 2.5}, {2.6, 2, 1.3}, {7.5, 3, 2.5}, {7.6, 4, 1.9}, {40, 16, 2.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sigma);
    EXPECT_EQ(GaussReduceFactor(c.sigma), c.n);
    ImageBGRA16 src, dst;
    FillPattern(src, 40, 30);
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurBGRA16(&src, &dst, c.sigma), 1);
    if (c.sigma >= 0.1) {
      EXPECT_EQ(blur.m_nReduce, c.n);
      EXPECT_DOUBLE_EQ(blur.m_dSigma, c.pass);
    }
    src.Free(), dst.Free();
  }
}

TEST(GaussBlur, TinySigmasReproduceThePicture) {
  ImageBGRA16 src, dst;
  FillPattern(src, 37, 11);
  // At 0.1 the kernel is a single weight of 2048, which cancels in the division; 0.05 must
  // reproduce the picture as well.
  for (double sigma : {0.05, 0.1}) {
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurBGRA16(&src, &dst, sigma), 1);
    EXPECT_TRUE(SameImage(src, dst)) << sigma;
  }
  ImageMask8 m, md;
  m.Create(5, 4);
  Noise(m.data, 20, 3);
  CGaussBlur blur;
  ASSERT_EQ(blur.BlurMask8(&m, &md, 0.05), 1);
  EXPECT_EQ(std::memcmp(m.data, md.data, 20), 0);
  src.Free(), dst.Free(), m.Free(), md.Free();
}

TEST(GaussBlur, ImpulseResponseAtSigmaOne) {
  // After the rows the impulse's row holds trunc(v * w_d / 2045); the columns spread those again.
  ImageBGRA16 src, dst;
  src.Create(21, 21);
  std::memset(src.data, 0, src.byteSize);
  const int32_t v = 60000;
  for (int c = 0; c < 4; ++c) src.Pixel(10, 10)[c] = (uint16_t)v;
  CGaussBlur blur;
  ASSERT_EQ(blur.BlurBGRA16(&src, &dst, 1.0), 1);
  const int32_t w[4] = {817, 496, 110, 8};
  // The loops go one pixel beyond the kernel's reach of 3 to see that nothing spills over. At the
  // centre 60000 x 817 / 2045 = 23970 after the rows and 23970 x 817 / 2045 = 9576 after the
  // columns.
  for (int32_t dy = -4; dy <= 4; ++dy)
    for (int32_t dx = -4; dx <= 4; ++dx) {
      const int32_t adx = std::abs(dx), ady = std::abs(dy);
      const int32_t row = adx < 4 ? v * w[adx] / 2045 : 0;
      const int32_t expected = ady < 4 ? row * w[ady] / 2045 : 0;
      EXPECT_EQ(dst.Pixel(10 + dx, 10 + dy)[2], expected) << dx << "," << dy;
      EXPECT_EQ(dst.Pixel(10 + dx, 10 + dy)[3], expected) << dx << "," << dy;
    }
  src.Free(), dst.Free();
}

TEST(GaussBlur, FlatPicturesStayFlatToTheBorder) {
  // The list covers both direct and reduced blurs. A divisor that still counted weights cut off at
  // the border would darken the edges, which a flat picture shows at once.
  for (double sigma : {1.0, 2.5, 2.6, 7.6, 40.0}) {
    SCOPED_TRACE(sigma);
    CGaussBlur blur;
    ImageBGRA16 a, b;
    a.Create(67, 45);
    for (uint32_t i = 0; i < a.pixelCount; ++i) std::memcpy(a.Pixels() + 4 * i, "\x34\x12\xff\xff\x00\x80\x01\x00", 8);
    ASSERT_EQ(blur.BlurBGRA16(&a, &b, sigma), 1);
    EXPECT_TRUE(SameImage(a, b));
    ImageBGRA8 c, d;
    c.Create(67, 45);
    std::memset(c.data, 201, c.byteSize);
    ASSERT_EQ(blur.BlurBGRA8(&c, &d, sigma), 1);
    EXPECT_EQ(std::memcmp(c.data, d.data, c.byteSize), 0);
    ImageMask8 m, n;
    m.Create(67, 45);
    std::memset(m.data, 99, 67 * 45);
    ASSERT_EQ(blur.BlurMask8(&m, &n, sigma), 1);
    ASSERT_EQ(n.width, 67);
    ASSERT_EQ(n.height, 45);
    EXPECT_EQ(std::memcmp(m.data, n.data, 67 * 45), 0);
    a.Free(), b.Free(), c.Free(), d.Free(), m.Free(), n.Free();
  }
}

TEST(GaussBlur, MatchesThePlainRenderingOnEveryPath) {
  // Sizes around the tile edges and the vector width, sigmas on both paths, a width that is not a
  // multiple of the factor, and a picture smaller than its factor.
  const struct {
    int32_t w, h;
    double sigma;
  } cases[] = {{1, 1, 1.0},    {3, 2, 2.5},  {9, 300, 1.7},  {257, 131, 2.0},  {1030, 259, 2.5}, {130, 97, 2.6},
               {101, 67, 7.6}, {3, 3, 10.0}, {5, 700, 12.0}, {2100, 300, 0.7}, {600, 500, 40.0}};
  // Large pictures take the 16-bit multiply-add loops where the processor has them; with the
  // processor's vector features hidden they take the generic loops. Both must match.
  CpuFeatures plain;
  // Starts from the real processor's features and clears just the vector ones, so the remaining
  // fields stay truthful.
  ProbeCpuFeatures(plain);
  plain.avx = 0;
  plain.avx512 = 0;
  for (int generic = 0; generic < 2; ++generic)
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma << (generic ? " generic" : ""));
      SetCpuFeaturesOverride(generic ? &plain : nullptr);
      // One object blurs all three formats in turn, so anything kept from the previous call must
      // not affect the next.
      CGaussBlur blur;
      ImageBGRA16 a, b;
      a.Create(c.w, c.h);
      Noise(a.data, a.byteSize, c.w * 31 + c.h);
      ASSERT_EQ(blur.BlurBGRA16(&a, &b, c.sigma), 1);
      ASSERT_EQ(b.width, c.w);
      ASSERT_EQ(b.height, c.h);
      // The last argument of RefBlur picks the rounding: truncation for 16-bit and mask samples,
      // nearest for BGRA8.
      ExpectSame(RefBlur(ToRef(a.Pixels(), c.w, c.h, 4), c.sigma, false), b.Pixels(), "BGRA16");

      ImageBGRA8 p, q;
      p.Create(c.w, c.h);
      Noise(p.data, p.byteSize, c.w + 7 * c.h);
      ASSERT_EQ(blur.BlurBGRA8(&p, &q, c.sigma), 1);
      ExpectSame(RefBlur(ToRef(p.data, c.w, c.h, 4), c.sigma, true), q.data, "BGRA8");

      ImageMask8 m, n;
      m.Create(c.w, c.h);
      Noise(m.data, (size_t)c.w * c.h, c.h);
      ASSERT_EQ(blur.BlurMask8(&m, &n, c.sigma), 1);
      ExpectSame(RefBlur(ToRef(m.data, c.w, c.h, 1), c.sigma, false), n.data, "mask");
      m.Free(), n.Free();
      a.Free(), b.Free(), p.Free(), q.Free();
    }
  // The override would otherwise stay in force for the tests that follow.
  SetCpuFeaturesOverride(nullptr);
}

// Every radius a pass sigma up to 2.5 gives, on a picture large enough for the vector tiles: the
// 8-bit tiles are built for each of them.
TEST(GaussBlur, EveryPassRadiusMatchesThePlainRendering) {
  const double sigmas[] = {0.35, 0.6, 0.9, 1.1, 1.4, 1.7, 1.95, 2.2, 2.5};
  for (int32_t r = 1; r <= 9; ++r) {
    const double sigma = sigmas[r - 1];
    int32_t table[32];
    // Confirms that the sigma chosen for this slot really gives radius r, so a change to the
    // weights cannot quietly leave a radius untested.
    ASSERT_EQ(MakeGaussWeights(sigma, table) - 1, r) << sigma;
    SCOPED_TRACE(testing::Message() << "radius " << r);
    ImageBGRA8 p, q;
    p.Create(300, 121);
    Noise(p.data, p.byteSize, (uint32_t)r);
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurBGRA8(&p, &q, sigma), 1);
    ExpectSame(RefBlur(ToRef(p.data, 300, 121, 4), sigma, true), q.data, "BGRA8");
    p.Free(), q.Free();
  }
}

TEST(GaussBlur, TallPictureBlursBelowTenThousandRows) {
  ImageBGRA16 src, dst;
  src.Create(3, 12000);
  std::memset(src.data, 0, src.byteSize);
  src.Pixel(1, 11000)[0] = 40000;
  // The second spike is in the very last row, where the window is cut at the bottom border.
  src.Pixel(1, 11999)[1] = 40000;
  CGaussBlur blur;
  ASSERT_EQ(blur.BlurBGRA16(&src, &dst, 1.0), 1);
  ExpectSame(RefBlur(ToRef(src.Pixels(), 3, 12000, 4), 1.0, false), dst.Pixels(), "tall");
  EXPECT_GT(dst.Pixel(1, 11002)[0], 0);
  EXPECT_GT(dst.Pixel(1, 11998)[1], 0);
  ImageMask8 m, n;
  // Seven columns are just enough for the full kernel around column 3, so the divisor stays 2045.
  // The centre becomes 255 x 817 / 2045 = 101, then 101 x 817 / 2045 = 40; one row below it is 24.
  m.Create(7, 12000);
  std::memset(m.data, 0, 7 * 12000);
  *m.Pixel(3, 11500) = 255;
  ASSERT_EQ(blur.BlurMask8(&m, &n, 1.0), 1);
  EXPECT_EQ(*n.Pixel(3, 11500), 255 * 817 / 2045 * 817 / 2045);
  EXPECT_EQ(*n.Pixel(3, 11501), 255 * 817 / 2045 * 496 / 2045);
  src.Free(), dst.Free(), m.Free(), n.Free();
}

TEST(GaussBlur, RoundingOfEightBitAndTruncationOfSixteenBit) {
  // Two pixels 0 and 1 at sigma 1: each sees 817 of itself and 496 of the other out of 1313.
  ImageBGRA8 a, b;
  a.Create(2, 1);
  std::memset(a.data, 0, 8);
  // Byte 4 is the first channel of the second pixel. With a single row the column pass divides by
  // the one weight it used and changes nothing.
  a.data[4] = 1;
  CGaussBlur blur;
  ASSERT_EQ(blur.BlurBGRA8(&a, &b, 1.0), 1);
  EXPECT_EQ(b.data[0], 0);  // 496 / 1313 rounds down
  EXPECT_EQ(b.data[4], 1);  // 817 / 1313 rounds up
  ImageBGRA16 c, d;
  c.Create(2, 1);
  std::memset(c.data, 0, 16);
  c.Pixels()[4] = 1;
  ASSERT_EQ(blur.BlurBGRA16(&c, &d, 1.0), 1);
  EXPECT_EQ(d.Pixels()[4], 0);  // truncated
  a.Free(), b.Free(), c.Free(), d.Free();
}

TEST(GaussBlur, ReducedPathRepeatsTheLastReducedColumn) {
  // 7 wide with n = 3: reduced columns stand at 0 and 3; columns 3 .. 6 all take reduced column 1.
  ImageBGRA16 src, dst;
  src.Create(7, 6);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 7; ++x)
      for (int c = 0; c < 4; ++c) src.Pixel(x, y)[c] = (uint16_t)(x < 3 ? 1000 : 7000);
  // Sigma 7.5 reduces by 3, so the cells average exactly 1000 and 7000 before the pass mixes them.
  CGaussBlur blur;
  ASSERT_EQ(blur.BlurBGRA16(&src, &dst, 7.5), 1);
  ASSERT_EQ(blur.m_nReduce, 3);
  ASSERT_EQ(dst.width, 7);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 4; x < 7; ++x) EXPECT_EQ(dst.Pixel(x, y)[0], dst.Pixel(3, y)[0]);
  EXPECT_LT(dst.Pixel(0, 0)[0], dst.Pixel(3, 0)[0]);
  src.Free(), dst.Free();
}

TEST(GaussBlur, ProgressOnTheReducedAndDirectPaths) {
  SinkScope scope;
  ImageBGRA16 src, dst;
  FillPattern(src, 50, 40);
  // Collects the progress values in the order they were posted; the sink is cleared between blocks
  // so that each list belongs to one blur.
  auto values = [&] {
    std::vector<uint64_t> v;
    for (const PostedMessage& m : scope.sink.Messages()) v.push_back(m.wParam);
    return v;
  };
  {
    CGaussBlur blur;
    // Sigma 5 is reduced by 2 and reports each stage, whereas the direct blur below posts a single
    // 50 and the mask blur posts nothing.
    ASSERT_EQ(blur.BlurBGRA16(&src, &dst, 5.0), 1);
    EXPECT_EQ(values(), (std::vector<uint64_t>{30, 50, 70, 100}));
  }
  scope.sink.Clear();
  {
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurBGRA16(&src, &dst, 2.0), 1);
    EXPECT_EQ(values(), (std::vector<uint64_t>{50}));
  }
  scope.sink.Clear();
  {
    CGaussBlur blur;
    ImageMask8 m, n;
    m.Create(50, 40);
    std::memset(m.data, 9, 2000);
    ASSERT_EQ(blur.BlurMask8(&m, &n, 5.0), 1);
    EXPECT_TRUE(values().empty());
    m.Free(), n.Free();
  }
  src.Free(), dst.Free();
}

TEST(GaussBlur, RunsFromItsDoubleRecordAndAsAReplayedStep) {
  ImageBGRA16 src, expected, dst;
  FillPattern(src, 60, 50);
  CGaussBlur direct;
  ASSERT_EQ(direct.BlurBGRA16(&src, &expected, 3.3), 1);

  const double sigma = 3.3;
  CGaussBlur run;
  run.m_pSource = &src;
  run.m_pDest = &dst;
  run.m_pParams = &sigma;
  ASSERT_EQ(run.Run(), 1);
  EXPECT_TRUE(SameImage(dst, expected));
  // A run without its record must fail, not fall back on the sigma of the run before.
  run.m_pParams = nullptr;
  EXPECT_EQ(run.Run(), 0);

  // Emptied so that the comparison after the replay cannot pass on pixels left from the run above.
  dst.Free();
  uint8_t stored[8];
  std::memcpy(stored, &sigma, 8);
  ReplayTarget target;
  target.source = &src;
  target.dest = &dst;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_GAUSS_BLUR, stored, 8, target), 1);
  EXPECT_TRUE(SameImage(dst, expected));
  // A record one byte short of a double is refused.
  EXPECT_EQ(ReplayAlgorithmStep(ALG_GAUSS_BLUR, stored, 7, target), 0);
  src.Free(), expected.Free(), dst.Free();
}

TEST(GaussBlur, BandsBlurWithTheLastPassSigma) {
  ImageBGRA16 src, dst, expected;
  FillPattern(src, 30, 20);
  CGaussBlur blur;
  ASSERT_EQ(blur.BlurBGRA16(&src, &expected, 5.0), 1);  // leaves pass sigma 2.5
  // Replaces the reduced blur in expected with one full-size pass at 2.5. The first call is still
  // needed, because it stores the pass sigma that the bands read.
  ASSERT_EQ(blur.BlurPass(&src, &expected, 2.5), 1);
  blur.m_pSource = &src;
  blur.m_pDest = &dst;
  // Banding is driven by hand here, so the pictures are attached first and the split made before
  // RunParallel.
  ASSERT_EQ(blur.SplitIntoBands(0, 0), 1);
  blur.RunParallel();
  EXPECT_EQ(blur.m_bSuccess.load(), 1);
  EXPECT_TRUE(SameImage(dst, expected));
  src.Free(), dst.Free(), expected.Free();
}

// A band of any picture rows, carrying BandOverlapRows on each side (clamped beyond the picture),
// blurs its own rows to the bits of the whole picture's blur; a band that is the picture is it.
TEST(GaussBlur, BandBlurGivesTheWholePictureRows) {
  ImageBGRA16 src, whole, band, blurred;
  FillPattern(src, 33, 29);
  // Flips some of the low 12 bits of each sample, so that neighbouring rows differ and a shifted
  // row would be noticed.
  for (uint32_t i = 0; i < 4 * src.pixelCount; ++i) src.Pixels()[i] ^= (uint16_t)(i * 2654435761u >> 20);
  const size_t rowBytes = (size_t)src.width * ImageBGRA16::kPixelSize;
  // Direct, reduced by 2, 4 and 16, and reduced by more rows than the picture has.
  for (double sigma : {1.0, 2.6, 7.6, 40.0, 500.0}) {
    SCOPED_TRACE(sigma);
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurBGRA16(&src, &whole, sigma), 1);
    // The overlap depends on the sigma and the picture size, so it is worked out anew for each
    // sigma.
    const int32_t a = CGaussBlur::BandOverlapRows(sigma, src.width, src.height);
    ASSERT_EQ(blur.BlurBandBGRA16(&src, &blurred, sigma, 0, src.height), 1);
    EXPECT_TRUE(SameImage(blurred, whole));
    // Tries a one-row and a five-row band at each possible start; those that would run past the
    // bottom are skipped.
    for (int32_t o0 = 0; o0 < src.height; ++o0)
      for (int32_t o1 : {o0 + 1, o0 + 5}) {
        if (o1 > src.height) continue;
        // The first row is negative near the top: a band starting at row 0 begins at -a, and the
        // clamp below fills the rows outside with copies of the edge row.
        const int32_t first = o0 - a, rows = o1 - o0 + 2 * a;
        ASSERT_EQ(band.Create(src.width, rows), 1);
        for (int32_t j = 0; j < rows; ++j)
          std::memcpy(band.Row(j), src.Row(std::clamp(first + j, 0, src.height - 1)), rowBytes);
        // Cells of the reduced path are counted from the top of the picture, so the band has to
        // say which picture row it starts at; otherwise its averages would cover other rows.
        ASSERT_EQ(blur.BlurBandBGRA16(&band, &blurred, sigma, first, src.height), 1);
        // Just the band's own rows are compared; the overlap rows lack neighbours of their own and
        // may differ.
        for (int32_t y = o0; y < o1; ++y)
          ASSERT_EQ(std::memcmp(blurred.Row(y - first), whole.Row(y), rowBytes), 0) << o0 << ".." << o1 << " " << y;
      }
  }
  src.Free(), whole.Free(), band.Free(), blurred.Free();
}

TEST(GaussBlur, EmptyOrMissingPicturesFail) {
  CGaussBlur blur;
  ImageBGRA16 empty, dst;
  EXPECT_EQ(blur.BlurBGRA16(&empty, &dst, 2.0), 0);
  EXPECT_EQ(blur.BlurBGRA16(nullptr, &dst, 2.0), 0);
  ImageMask8 m;
  EXPECT_EQ(blur.BlurMask8(&m, &m, 2.0), 0);
  // No number copies; an enormous sigma leaves the picture's average everywhere.
  ImageBGRA16 c, d;
  FillPattern(c, 10, 7);
  ASSERT_EQ(blur.BlurBGRA16(&c, &d, std::nan("")), 1);
  EXPECT_TRUE(SameImage(c, d));
  // The factor exceeds both sides, so the picture shrinks to one cell, the truncated average of
  // its 10 x 7 = 70 pixels, and the enlargement spreads it everywhere.
  ASSERT_EQ(blur.BlurBGRA16(&c, &d, 1e12), 1);
  int64_t sum = 0;
  for (uint32_t i = 0; i < c.pixelCount; ++i) sum += c.Pixels()[4 * i + 2];
  for (uint32_t i = 0; i < d.pixelCount; ++i) ASSERT_EQ(d.Pixels()[4 * i + 2], sum / 70);
  c.Free(), d.Free();
  // Blurring a picture into itself works on a copy.
  ImageBGRA16 a, b;
  FillPattern(a, 40, 40);
  ASSERT_EQ(blur.BlurBGRA16(&a, &b, 1.5), 1);
  // Each output pixel needs unblurred neighbours, so writing straight into the source would feed
  // blurred values back in.
  ASSERT_EQ(blur.BlurBGRA16(&a, &a, 1.5), 1);
  EXPECT_TRUE(SameImage(a, b));
  a.Free(), b.Free();
}

}  // namespace

namespace {

// Mixes each byte in before multiplying, so the order of bytes counts as well as their values;
// overflow wraps, as unsigned arithmetic defines. The stored sums hold for these exact constants.
uint64_t Fnv64(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// A photo-like 8-bit picture: gradients with grain, a block of black and a block of white (the
// extreme sums of the kernel), alpha varying.
void PhotoLike(ImageBGRA8& p, int32_t w, int32_t h, uint32_t seed) {
  p.Create(w, h);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* q = p.Pixel(x, y);
      // Drawn for each pixel, even in the black and white blocks where it goes unused, so the
      // random sequence does not depend on the blocks. Moving this call would change the picture
      // and with it the stored checksums.
      const uint32_t grain = rng() & 31;
      const bool black = x > w / 5 && x < w / 3 && y > h / 4 && y < h / 2;
      const bool white = x > w / 2 && x < 3 * w / 4 && y > h / 3 && y < 2 * h / 3;
      q[0] = black ? 0 : white ? 255 : (uint8_t)(x * 255 / w ^ grain);
      // The sum may pass 255 and wrap: 254 + 31 = 285 is stored as 29, which adds hard jumps to
      // the gradient.
      q[1] = black ? 0 : white ? 255 : (uint8_t)(y * 255 / h + grain);
      q[2] = black ? 0 : white ? 255 : (uint8_t)((x + y) * 7 + grain);
      q[3] = black || white ? 255 : (uint8_t)(x ^ y);
    }
}

}  // namespace

// The 8-bit blur's bytes as they were taken before its loops were reorganised: odd sizes, both
// paths of the processor, one thread and many.
TEST(GaussBlur, EightBitBlurKeepsItsChecksums) {
  // These sigmas are all at most 2.5, so the sums cover the direct pass without reduction.
  const struct {
    int32_t w, h;
    double sigma;
    uint64_t sum;
  } cases[] = {{2011, 1337, 2.0, 10611972420798821899ull}, {1603, 977, 1.3, 14217049354569280873ull},
               {4099, 61, 2.5, 5119644028077046272ull},    {37, 2900, 2.0, 6046093552715164241ull},
               {999, 733, 0.7, 4573406013314790648ull}};
  CpuFeatures plain;
  ProbeCpuFeatures(plain);
  plain.avx = 0;
  plain.avx512 = 0;
  for (const auto& c : cases) {
    ImageBGRA8 src, dst;
    PhotoLike(src, c.w, c.h, (uint32_t)(c.w * 7 + c.h));
    // Variant 0 runs as the processor allows, 1 hides the vector features and 2 limits the work to
    // one thread. All three must meet the same checksum, so neither the loops chosen nor the
    // division of work may change a bit.
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma << " variant " << variant);
      SetCpuFeaturesOverride(variant == 1 ? &plain : nullptr);
      std::unique_ptr<platform::ParallelLimit> serial;
      // The limit lasts as long as this object, which ends with the loop pass.
      if (variant == 2) serial = std::make_unique<platform::ParallelLimit>(1);
      CGaussBlur blur;
      ASSERT_EQ(blur.BlurBGRA8(&src, &dst, c.sigma), 1);
      EXPECT_EQ(Fnv64(dst.data, dst.byteSize), c.sum);
    }
    SetCpuFeaturesOverride(nullptr);
    src.Free(), dst.Free();
  }
}
