/*
 * Tests the descreen filter, which works on 256 x 256 tiles of 8-bit sRGB levels, by comparing its
 * output with a slow reference, with planted spectrum peaks and with a synthetic halftone.
 * ReferenceBand rebuilds the tile walk around the filter's own FilterSpectrum, so it checks layout
 * and rounding, while the spectrum tests check the filter rule itself. Pattern size 3 serves as
 * the baseline, because it changes nothing beyond the trip through 8 bits. Pictures are freed by
 * hand at the end of the tests, except the one that Halftone owns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/Descreen.h"
#include "algorithms/filters/Fft.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/ColorTables.h"

namespace {

// Noisy colour picture in linear levels, alpha varying.
void NoisePicture(ImageBGRA16& image, int32_t w, int32_t h, unsigned seed) {
  image.Create(w, h);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      // The largest level is 2000 + 39999 + 8999 = 50998, so the cast to 16 bits cannot wrap.
      for (int c = 0; c < 3; ++c) p[c] = (uint16_t)(2000 + (x * 97 + y * 31 * (c + 1)) % 40000 + rng() % 9000);
      p[3] = (uint16_t)(50000 + (x + 3 * y) % 999);
    }
}

int RunDescreen(const ImageBGRA16& source, ImageBGRA16& dest, const DescreenParams& params) {
  ImageBGRA16 src;
  // The filter gets a copy because its source pointer is not const. Freeing dest first lets a
  // caller reuse the same picture for several runs.
  src.CopyFrom(&source);
  dest.Free();
  CDescreen alg;
  alg.m_pSource = &src;
  alg.m_pDest = &dest;
  alg.m_pParams = &params;
  const int ok = alg.Run();
  src.Free();
  return ok;
}

DescreenParams Params(int32_t pattern, int32_t strength, int32_t fast) {
  DescreenParams p;
  p.patternSize = pattern;
  p.strength = strength;
  p.fast = fast;
  return p;
}

// One band written out tile by tile from the primitives, for pictures of at most 256 rows.
ImageBGRA16 ReferenceBand(const ImageBGRA16& source, const DescreenParams& params) {
  ImageBGRA16 work;
  work.CopyFrom(&source);
  // In fast mode channel 2 holds the luma after the conversion, and it is the only plane filtered
  // below.
  if (params.fast) work.RGBToYCbCr();
  const int32_t w = work.width, h = work.height;
  CDescreen filter;
  filter.m_params = params;
  FftSquare plane;
  EXPECT_EQ(plane.Allocate(8), 1);
  const int channels[3] = {2, 1, 0};
  // Tiles are 256 wide but advance by 192, so neighbours share 64 columns. A width of 450 gives
  // (450 + 191) / 192 = 3 tiles, starting at -32, 160 and 352.
  for (int32_t t = 0; t < (w + 191) / 192; ++t) {
    const int32_t x0 = 192 * t - 32;
    for (int32_t p = 0; p < (params.fast ? 1 : 3); ++p) {
      for (int32_t r = 0; r < 256; ++r)
        for (int32_t c = 0; c < 256; ++c) {
          int32_t x = x0 + c;
          // Columns outside are mirrored without repeating the edge: -1 reads 1, and w reads w -
          // 2. In narrow pictures the mirrored column can fall below 0 and is held there: with w =
          // 100, column 223 would give -25 and reads 0.
          if (x < 0) x = -x;
          if (x > w - 1) x = std::max(2 * w - x - 2, 0);
          plane.data[r * 256 + c] = SrgbEncodeTable[work.Pixel(x, std::min(r, h - 1))[channels[p]]];
        }
      EXPECT_EQ(plane.Transform(1), 1);
      filter.FilterSpectrum(plane);
      EXPECT_EQ(plane.Transform(0), 1);
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < 256; ++c) {
          const int32_t x = x0 + c;
          if (x < 0 || x >= w) continue;
          // Adding 0.5 and truncating rounds to the nearest level. The clamp must come before the
          // table lookup, since filtering can push values outside 0..255.
          const double v = std::trunc(plane.data[r * 256 + c] + 0.5);
          // The result goes back into the picture that the next tile reads, so the tiles have to
          // run from left to right. The later tile then overwrites the shared columns.
          work.Pixel(x, r)[channels[p]] = SrgbDecodeTable[(int)std::clamp(v, 0.0, 255.0)];
        }
    }
  }
  if (params.fast) work.YCbCrToRGB();
  return work;
}

TEST(Descreen, OneBandFollowsTheTileLayout) {
  struct Case {
    int32_t w, h;
    DescreenParams params;
  };
  // 100 wide: one tile, most of it mirrored; 180 high: one short band, rows repeated below;
  // 450 wide: three tiles, each reading its neighbour's result in the overlap.
  const Case cases[] = {{100, 180, Params(0, 50, 0)}, {450, 256, Params(1, 80, 0)},
                        {300, 60, Params(2, 50, 1)},  {1, 7, Params(0, 50, 0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " fast " << c.params.fast);
    ImageBGRA16 src, dst;
    NoisePicture(src, c.w, c.h, 3);
    ASSERT_EQ(RunDescreen(src, dst, c.params), 1);
    ImageBGRA16 ref = ReferenceBand(src, c.params);
    EXPECT_TRUE(SameImage(dst, ref));
    // The filter did something beyond the re-quantisation.
    ImageBGRA16 plain;
    ASSERT_EQ(RunDescreen(src, plain, Params(3, 50, c.params.fast)), 1);
    // The 1 x 7 picture is checked against the reference only, not for a visible effect of the
    // filter.
    if (c.w > 1) {
      EXPECT_FALSE(SameImage(dst, plain));
    }
    for (ImageBGRA16* i : {&src, &dst, &ref, &plain}) i->Free();
  }
}

TEST(Descreen, UnknownPatternSizeOnlyRequantises) {
  ImageBGRA16 src, dst;
  NoisePicture(src, 230, 300, 9);
  for (int32_t fast : {0, 1}) {
    SCOPED_TRACE(fast);
    ASSERT_EQ(RunDescreen(src, dst, Params(3, 50, fast)), 1);
    ImageBGRA16 expected;
    expected.CopyFrom(&src);
    if (fast) expected.RGBToYCbCr();
    // Channel 2 alone takes the trip through 8 bits in fast mode, and all three colour channels do
    // otherwise.
    for (uint32_t i = 0; i < expected.pixelCount; ++i)
      for (int c = fast ? 2 : 0; c < 3; ++c) {
        uint16_t& v = expected.Pixels()[4 * i + c];
        v = SrgbDecodeTable[SrgbEncodeTable[v]];
      }
    // In the fast mode Cb and Cr go back as they came.
    if (fast) expected.YCbCrToRGB();
    EXPECT_TRUE(SameImage(dst, expected));
    expected.Free();
  }
  src.Free();
  dst.Free();
}

TEST(Descreen, FilterRemovesPeaksAboveTheFirstBandOnly) {
  CDescreen filter;
  filter.m_params = Params(0, 50, 0);  // small: bands above 85
  FftSquare plane;
  ASSERT_EQ(plane.Allocate(8), 1);
  std::mt19937 rng(1);
  // The background has magnitudes from 1 to 1.99 with random signs, so the band means lie near 1.5
  // and the planted peaks stand far above them.
  for (int32_t i = 0; i < 256 * 256; ++i) plane.data[i] = (rng() % 2 ? 1.0 : -1.0) * (1.0 + (rng() % 100) / 100.0);
  plane.data[0] = 30000.0;              // DC
  plane.data[40 * 256 + 41] = -500.0;   // band 40: kept
  plane.data[100 * 256 + 120] = -400.0;  // band 110: removed
  // band 150: between g and 1.8 g times the band's mean, so damped.
  std::vector<double> before(plane.data, plane.data + 256 * 256);
  double means[512];
  // The first call finds the mean that mid is scaled from. Planting mid changes band 150, so the
  // means are taken again before the ratio is checked.
  CDescreen::BandMeans(before.data(), means);
  const double mid = 3.0 * means[150];
  plane.data[150 * 256 + 150] = mid;
  before[150 * 256 + 150] = mid;
  CDescreen::BandMeans(before.data(), means);
  filter.FilterSpectrum(plane);

  EXPECT_EQ(plane.data[0], 30000.0);
  EXPECT_EQ(plane.data[40 * 256 + 41], -500.0);
  EXPECT_EQ(plane.data[100 * 256 + 120], 0.0);
  // Here g is 2.25 and 1.8 g is 4.05. For a ratio of exactly 3 the divisor is 0.75 * 5 + 1 = 4.75,
  // and at 2.25 it would be 1, so the damping sets in without a jump.
  const double rho = mid / means[150];
  ASSERT_GT(rho, 2.25);
  ASSERT_LT(rho, 4.05);
  EXPECT_DOUBLE_EQ(plane.data[150 * 256 + 150], mid / ((rho - 2.25) * 5 + 1));
  int changedBelow = 0;
  for (int32_t i = 0; i < 256; ++i)
    for (int32_t j = 0; j < 256; ++j)
      if ((i + j) / 2 <= 85 && plane.data[i * 256 + j] != before[i * 256 + j]) ++changedBelow;
  EXPECT_EQ(changedBelow, 0);
}

TEST(Descreen, BandMeansIgnoreOutliers) {
  std::vector<double> c(256 * 256, 0.0);
  // Band 3 holds (i + j) = 6 and 7: 15 coefficients.
  int32_t n = 0;
  for (int32_t i = 0; i < 256; ++i)
    for (int32_t j = 0; j < 256; ++j)
      if ((i + j) / 2 == 3) c[i * 256 + j] = (n++ == 0) ? -1000.0 : 2.0;
  ASSERT_EQ(n, 15);
  double means[512];
  // The means are of magnitudes. The first estimate is 1028 / 15 = 68.5, and 1000 lies above four
  // times that, 274, so it is dropped and 28 / 14 = 2 remains.
  CDescreen::BandMeans(c.data(), means);
  EXPECT_DOUBLE_EQ(means[3], 2.0);  // plain mean (1000 + 28) / 15 puts the outlier above 4 x
  EXPECT_EQ(means[4], 0.0);
  EXPECT_EQ(means[300], 0.0);
}

TEST(Descreen, StoredStrengthOutsideTheRangeIsClamped) {
  ImageBGRA16 src, a, b;
  NoisePicture(src, 200, 120, 4);
  struct Case {
    int32_t stored, same;
  };
  for (const Case& c : {Case{250, 100}, Case{-40, 0}, Case{1000000, 100}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(RunDescreen(src, a, Params(0, c.stored, 0)), 1);
    ASSERT_EQ(RunDescreen(src, b, Params(0, c.same, 0)), 1);
    EXPECT_TRUE(SameImage(a, b));
  }
  for (ImageBGRA16* i : {&src, &a, &b}) i->Free();
}

// A 45-degree dot screen with a 6-pixel period over a smooth colour gradient, as 8-bit levels.
struct Halftone {
  int32_t w = 600, h = 520;
  std::vector<double> gradient;  // 8-bit grey level of the gradient alone
  ImageBGRA16 picture;
  Halftone() {
    gradient.resize((size_t)w * h);
    picture.Create(w, h);
    // Moving one pixel's length along a diagonal changes x + y or x - y by sqrt(2), so this factor
    // gives both cosines a period of 6 pixels in that direction.
    const double k = 6.2831853 / (6.0 * std::sqrt(2.0));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // The gradient stays within 60..220 and the screen adds at most 35 either way, so the sum
        // stays within 25..255. Clipping therefore does not shift the mean that the test compares.
        const double g = 60 + 120.0 * x / w + 40.0 * y / h;
        const double screen = 35 * (std::cos(k * (x + y)) + std::cos(k * (x - y))) / 2;
        gradient[(size_t)y * w + x] = g;
        uint16_t* p = picture.Pixel(x, y);
        const int32_t v = (int32_t)std::lround(std::clamp(g + screen, 0.0, 255.0));
        p[0] = p[1] = p[2] = SrgbDecodeTable[v];
        p[3] = 65535;
      }
  }
  ~Halftone() { picture.Free(); }
};

// A negative *where asks for a search: the strongest coefficient above band 51 is found and its
// index stored. Otherwise the coefficient at the given index is read. The 256 x 256 window at x0,
// y0 must lie inside the picture, as nothing here limits the coordinates.
double ScreenPeak(const ImageBGRA16& image, int32_t x0, int32_t y0, int32_t* where) {
  FftSquare sq;
  sq.Allocate(8);
  for (int32_t r = 0; r < 256; ++r)
    for (int32_t c = 0; c < 256; ++c) sq.data[r * 256 + c] = SrgbEncodeTable[image.Pixel(x0 + c, y0 + r)[2]];
  sq.Transform(1);
  if (*where < 0) {
    double best = 0;
    // The assignment inside the subscript stores the index together with the new best value. The
    // band limit keeps the DC term and the slow gradient out of the search.
    for (int32_t i = 0; i < 256 * 256; ++i)
      if ((i / 256 + i % 256) / 2 > 51 && std::fabs(sq.data[i]) > best) best = std::fabs(sq.data[*where = i]);
  }
  return std::fabs(sq.data[*where]);
}

TEST(Descreen, HalftoneLosesItsScreenAndKeepsTheGradient) {
  Halftone ht;
  ImageBGRA16 dst;
  ASSERT_EQ(RunDescreen(ht.picture, dst, Params(1, 50, 0)), 1);

  int32_t peak = -1;
  // This call has to come first: it sets peak, and the second call then measures the same
  // coefficient in the filtered picture.
  const double before = ScreenPeak(ht.picture, 150, 120, &peak);
  const double after = ScreenPeak(dst, 150, 120, &peak);
  EXPECT_GT(before, 1000.0);
  EXPECT_LT(after, 0.05 * before);

  // Both errors are taken against the bare gradient, so outErr falls only if the screen goes while
  // the gradient stays.
  double inErr = 0, outErr = 0, inMean = 0, outMean = 0;
  for (int32_t y = 0; y < ht.h; ++y)
    for (int32_t x = 0; x < ht.w; ++x) {
      const double g = ht.gradient[(size_t)y * ht.w + x];
      const double a = SrgbEncodeTable[ht.picture.Pixel(x, y)[1]], b = SrgbEncodeTable[dst.Pixel(x, y)[1]];
      inErr += (a - g) * (a - g);
      outErr += (b - g) * (b - g);
      inMean += a;
      outMean += b;
    }
  const double n = (double)ht.w * ht.h;
  EXPECT_NEAR(outMean / n, inMean / n, 1.0);  // the DC term stays
  EXPECT_LT(std::sqrt(outErr / n), 0.35 * std::sqrt(inErr / n));
  dst.Free();
}

TEST(Descreen, WorkerCountDoesNotChangeTheBytes) {
  ImageBGRA16 src, none, one, eight;
  // 610 rows are more than one 256-row tile covers, so the picture needs several bands.
  NoisePicture(src, 700, 610, 12);
  const DescreenParams p = Params(0, 60, 0);
  ASSERT_EQ(RunDescreen(src, none, p), 1);
  {
    ThreadScope scope(1);
    ASSERT_EQ(scope.started, 1);
    ASSERT_EQ(RunDescreen(src, one, p), 1);
  }
  {
    ThreadScope scope(8);
    ASSERT_EQ(scope.started, 1);
    ASSERT_EQ(RunDescreen(src, eight, p), 1);
  }
  EXPECT_TRUE(SameImage(none, one));
  EXPECT_TRUE(SameImage(one, eight));
  // Without this check, a filter that merely copied its source would pass the comparisons above.
  EXPECT_FALSE(SameImage(src, one));
  for (ImageBGRA16* i : {&src, &none, &one, &eight}) i->Free();
}

TEST(Descreen, ReplaysItsStoredStep) {
  ImageBGRA16 src, direct, replayed;
  NoisePicture(src, 300, 280, 21);
  const DescreenParams p = Params(2, 50, 1);
  ASSERT_EQ(RunDescreen(src, direct, p), 1);
  uint8_t stored[16];
  // The length comes from stored, so the record must be at least 16 bytes long.
  std::memcpy(stored, &p, sizeof stored);
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;
  EXPECT_TRUE(IsReplayable(ALG_DESCREEN));
  ASSERT_EQ(ReplayAlgorithmStep(ALG_DESCREEN, stored, sizeof stored, target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));
  for (ImageBGRA16* i : {&src, &direct, &replayed}) i->Free();
}

}  // namespace
