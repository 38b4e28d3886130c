#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/QWDoc.h"
#include "platform/Parallel.h"

namespace {

// The standard fixes the output of mt19937 for a given seed, so the same seed gives the same
// picture everywhere. The stored checksums further down depend on this and on keeping the low 16
// bits of each number.
void Noise(ImageBGRA16& image, int32_t w, int32_t h, uint32_t seed) {
  image.Create(w, h);
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < image.pixelCount * 4; ++i) image.Pixels()[i] = (uint16_t)rng();
}

// Alpha gets the same value as the colours, so checks on all four channels can use one expected
// number.
void Flat(ImageBGRA16& image, int32_t w, int32_t h, uint16_t v) {
  image.Create(w, h);
  for (uint32_t i = 0; i < image.pixelCount * 4; ++i) image.Pixels()[i] = v;
}

// The five-by-five sampler written out for one output pixel and channel.
int32_t ReferenceSample(const ImageBGRA16& s, int32_t W, int32_t H, int32_t x, int32_t y, int ch, const double* k,
                        double d) {
  // Splits a source position into two neighbouring indices and a weight out of 256. Position 4.67
  // gives 4, 5 and 170. Before the first pixel and past the last one both indices are the same, so
  // their difference is zero and the weight has no effect.
  auto axis = [](double g, int32_t n, int32_t* i0, int32_t* i1, int32_t* f) {
    if (g < 0) {
      *i0 = *i1 = 0, *f = 256;
      return;
    }
    *i0 = std::min<int32_t>(n - 1, (int32_t)g);
    *i1 = std::min<int32_t>(n - 1, (int32_t)g + 1);
    *f = (int32_t)((g - *i0) * 256);
  };
  double sum = 0;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) {
      int32_t y0, y1, fy, x0, x1, fx;
      axis(((r - 2) * d + y) * s.height / H, s.height, &y0, &y1, &fy);
      // For 1000 reduced to 600, x = 2, c = 4 and d = 0.4, the position is (0.8 + 2) * 1000 / 600
      // = 4.67.
      axis(((c - 2) * d + x) * s.width / W, s.width, &x0, &x1, &fx);
      // Interpolates in integers with a shift by 8, in the same order as expected from the
      // sampler: along the two rows first, then between them. Doing this in floating point would
      // differ in the last bit.
      const int32_t top = s.Pixel(x0, y0)[ch] + (((s.Pixel(x1, y0)[ch] - s.Pixel(x0, y0)[ch]) * fx) >> 8);
      const int32_t bottom = s.Pixel(x0, y1)[ch] + (((s.Pixel(x1, y1)[ch] - s.Pixel(x0, y1)[ch]) * fx) >> 8);
      sum += k[r * 5 + c] * (top + (((bottom - top) * fy) >> 8));
    }
  // Adding a half and truncating rounds to nearest. The clamp is needed because a sharpening
  // kernel has negative weights, which can push the sum below 0 or above 65535.
  return std::clamp((int32_t)std::trunc(sum + 0.5), 0, 65535);
}

// The caller owns the returned object. The range is set to 0..100 here because these tests call
// the resampling methods directly instead of going through Run.
CImageSize* NewSizer(int32_t method, int32_t sharpness = 100, int32_t sharpen = 0) {
  CImageSize* s = new CImageSize;
  s->m_nSubRangeStart = 0;
  s->m_nSubRangeEnd = 100;
  s->m_params.method = method;
  s->m_params.sharpness = sharpness;
  s->m_params.sharpen = sharpen;
  return s;
}

int g_enlargeCalls = 0;
CAlgorithm* g_enlargeParent = nullptr;

// Stands in for the network: each pixel three times in each direction.
int FakeEnlarge(CAlgorithm* parent, const ImageBGRA16* source, ImageBGRA16* dest, int32_t, int32_t) {
  ++g_enlargeCalls;
  g_enlargeParent = parent;
  if (!dest->Create(source->width * 3, source->height * 3)) return 0;
  for (int32_t y = 0; y < dest->height; ++y)
    for (int32_t x = 0; x < dest->width; ++x) std::memcpy(dest->Pixel(x, y), source->Pixel(x / 3, y / 3), 8);
  return 1;
}

// Each branch is checked by calling the expected step directly and comparing pictures: 0.4 on both
// sides uses area averaging, one unchanged side uses the filter, and 0.6 on both sides uses the
// sharpening sampler.
TEST(ImageSize, AdvancedMethodChoosesByTheFactors) {
  ImageBGRA16 src, dst, expected;
  Noise(src, 1000, 1000, 1);
  std::unique_ptr<CImageSize> s(NewSizer(IMAGE_SIZE_ADVANCED, 80, 35));

  ASSERT_EQ(s->Resample(&src, &dst, 400, 400), 1);  // both halved or less: area
  ASSERT_EQ(s->ResampleArea(&src, &expected, 400, 400), 1);
  EXPECT_TRUE(SameImage(dst, expected));

  ASSERT_EQ(s->Resample(&src, &dst, 1000, 500), 1);  // one side kept: filtered
  ASSERT_EQ(s->ResampleFiltered(&src, &expected, 1000, 500), 1);
  EXPECT_TRUE(SameImage(dst, expected));

  ASSERT_EQ(s->Resample(&src, &dst, 600, 600), 1);  // mildly reduced: the sharpening sampler
  double k[25];
  MakeSharpenKernel5x5(35, k);
  // The sharpness of 80 gives a sample spacing of about 0.4 output pixels; a higher sharpness
  // draws the samples closer together.
  const double d = 0.666666 - 80 * 0.00333333;
  // The chosen coordinates include the first and last row and column, where samples fall outside
  // the source.
  for (int32_t y : {0, 1, 300, 599})
    for (int32_t x : {0, 2, 451, 599})
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_EQ(dst.Pixel(x, y)[ch], ReferenceSample(src, 600, 600, x, y, ch, k, d)) << x << "," << y << "," << ch;

  // Enlarging goes through the network enlarger, which is not there until it is installed.
  SetNetworkEnlarger(nullptr);
  // The width grows while the height shrinks from 1000 to 900, so a single growing side is enough
  // to require the enlarger. Without one the call fails.
  EXPECT_EQ(s->Resample(&src, &dst, 1200, 900), 0);
  SetNetworkEnlarger(FakeEnlarge);
  g_enlargeCalls = 0;
  ASSERT_EQ(s->Resample(&src, &dst, 1200, 900), 1);
  EXPECT_EQ(g_enlargeCalls, 1);
  EXPECT_EQ(g_enlargeParent, s.get());
  // The enlarger's output has a fixed size of 3000 x 3000, so a bicubic step has to bring it to
  // the requested 1200 x 900. The expected picture repeats those two steps.
  ImageBGRA16 big;
  FakeEnlarge(nullptr, &src, &big, 0, 100);
  ASSERT_EQ(s->ResampleBicubic(&big, &expected, 1200, 900), 1);
  EXPECT_TRUE(SameImage(dst, expected));
  SetNetworkEnlarger(nullptr);

  ASSERT_EQ(s->Resample(&src, &dst, 1000, 1000), 1);  // same size: a copy
  EXPECT_TRUE(SameImage(dst, src));
  s->m_params.method = 9;
  EXPECT_EQ(s->Resample(&src, &dst, 10, 10), 0);
  src.Free(), dst.Free(), expected.Free(), big.Free();
}

// Weights are stored row by row, so index 12 is the centre. At strength 0 the inner 3 x 3 is a
// plain average.
TEST(ImageSize, BoxAndSharpenKernels) {
  double k[25];
  MakeSharpenKernel5x5(0, k);
  double sum = 0;
  for (int i = 0; i < 25; ++i) sum += k[i];
  EXPECT_DOUBLE_EQ(k[12], 1.0 / 9);
  EXPECT_EQ(k[0], 0.0);
  // The nine inner weights of 2/9 add up to 2. The outer ring adds up to -1: four corners of 1/32
  // and, on each side, 2 + 3 + 2 of them, 32/32 in all. The total stays 1, which keeps flat areas
  // unchanged.
  MakeSharpenKernel5x5(60, k);  // s = 1, b = 1/32
  EXPECT_DOUBLE_EQ(k[6], 2.0 / 9);
  EXPECT_DOUBLE_EQ(k[0], -1.0 / 32);
  EXPECT_DOUBLE_EQ(k[2], -3.0 / 32);
  EXPECT_DOUBLE_EQ(k[10], -3.0 / 32);
  EXPECT_DOUBLE_EQ(k[1], -2.0 / 32);
  sum = 0;
  for (int i = 0; i < 25; ++i) sum += k[i];
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(ImageSize, BilinearOnlyWhenEnlargingBothSides) {
  ImageBGRA16 src, dst, expected;
  Noise(src, 100, 100, 2);
  std::unique_ptr<CImageSize> s(NewSizer(IMAGE_SIZE_BILINEAR));
  ASSERT_EQ(s->Resample(&src, &dst, 150, 150), 1);
  for (int32_t y : {0, 1, 77, 149})
    for (int32_t x : {0, 5, 148, 149}) {
      // For x = 148 the position is 98.67, giving columns 98 and 99 with weight 170. For x = 149
      // it is 99.33, the last column, where there is no right neighbour and the weight is 0.
      const double gx = x * 100.0 / 150, gy = y * 100.0 / 150;
      const int32_t x0 = (int32_t)gx, y0 = (int32_t)gy;
      const int32_t x1 = x0 < 99 ? x0 + 1 : x0, y1 = y0 < 99 ? y0 + 1 : y0;
      const int32_t fx = x0 < 99 ? (int32_t)((gx - x0) * 256) : 0, fy = y0 < 99 ? (int32_t)((gy - y0) * 256) : 0;
      for (int ch = 0; ch < 4; ++ch) {
        const int32_t top = src.Pixel(x0, y0)[ch] + (((src.Pixel(x1, y0)[ch] - src.Pixel(x0, y0)[ch]) * fx) >> 8);
        const int32_t bot = src.Pixel(x0, y1)[ch] + (((src.Pixel(x1, y1)[ch] - src.Pixel(x0, y1)[ch]) * fx) >> 8);
        ASSERT_EQ(dst.Pixel(x, y)[ch], top + (((bot - top) * fy) >> 8)) << x << "," << y;
      }
    }
  src.Free();
  // From 100 x 400 to 150 x 300 the width grows but the height shrinks, so the bilinear method has
  // to fall back to the filter.
  Noise(src, 100, 400, 3);
  ASSERT_EQ(s->Resample(&src, &dst, 150, 300), 1);
  ASSERT_EQ(s->ResampleFiltered(&src, &expected, 150, 300), 1);
  EXPECT_TRUE(SameImage(dst, expected));
  // The strength-0 kernel written out by hand, so that the check does not lean on
  // MakeSharpenKernel5x5. The filter uses it with a spacing of half an output pixel.
  const double box[25] = {0,      0, 0, 0,      0,      0,      1. / 9, 1. / 9, 1. / 9, 0, 0, 1. / 9, 1. / 9,
                          1. / 9, 0, 0, 1. / 9, 1. / 9, 1. / 9, 0,      0,      0,      0, 0, 0};
  for (int32_t y : {0, 150, 299})
    for (int32_t x : {0, 75, 149}) EXPECT_EQ(dst.Pixel(x, y)[1], ReferenceSample(src, 150, 300, x, y, 1, box, 0.5));
  src.Free(), dst.Free(), expected.Free();
}

// Integer division picks the source pixel: the three output columns read 0, 2 and 4 of 7, and the
// last of 11 rows reads 10 * 5 / 11 = 4.
TEST(ImageSize, NearestPicksTruncatedPositions) {
  ImageBGRA16 src, dst;
  FillPattern(src, 7, 5);
  std::unique_ptr<CImageSize> s(NewSizer(IMAGE_SIZE_NEAREST));
  ASSERT_EQ(s->Resample(&src, &dst, 3, 11), 1);
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 3; ++x)
      EXPECT_EQ(std::memcmp(dst.Pixel(x, y), src.Pixel(x * 7 / 3, y * 5 / 11), 8), 0) << x << "," << y;
  src.Free(), dst.Free();
}

TEST(ImageSize, BicubicKeepsFlatAndCopiesASingleRow) {
  ImageBGRA16 src, dst;
  std::unique_ptr<CImageSize> s(NewSizer(IMAGE_SIZE_BICUBIC));
  // From 120 x 80 the sizes shrink both sides, then shrink one while growing the other, each way
  // round. A flat picture must stay exact, so the weights have to add up to one in every case.
  for (auto size : {std::pair<int, int>{90, 70}, {13, 200}, {301, 5}}) {
    Flat(src, 120, 80, 40000);
    ASSERT_EQ(s->Resample(&src, &dst, size.first, size.second), 1);
    ASSERT_EQ(dst.width, size.first);
    ASSERT_EQ(dst.height, size.second);
    for (uint32_t i = 0; i < dst.pixelCount * 4; ++i) ASSERT_EQ(dst.Pixels()[i], 40000) << i;
  }
  // One input row: every output row is that row.
  std::vector<uint16_t> row(4 * 9), out(4 * 9 * 6);
  for (size_t i = 0; i < row.size(); ++i) row[i] = (uint16_t)(i * 1111);
  // The arguments are input rows, output rows and then the width in pixels. A row of 9 pixels is
  // 36 values or 72 bytes.
  ASSERT_EQ(ResampleRowsCubic(row.data(), 1, out.data(), 6, 9), 1);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(std::memcmp(out.data() + r * 36, row.data(), 72), 0) << r;
  // A 1-row picture resized through both axes stays a copy along the columns.
  Noise(src, 40, 1, 4);
  ASSERT_EQ(s->Resample(&src, &dst, 40, 3), 1);
  for (int32_t y = 1; y < 3; ++y) EXPECT_EQ(std::memcmp(dst.Row(y), dst.Row(0), 40 * 8), 0);
  // Both axes are the row resampler with transposes between.
  Noise(src, 97, 61, 5);
  ASSERT_EQ(s->Resample(&src, &dst, 45, 130), 1);
  {
    ImageBGRA16 rows, turned, cols, expected;
    // The size goes from 97 x 61 to 97 x 130, is turned to 130 x 97, reduced to 130 x 45 and
    // turned back to 45 x 130. Rows are resized first; the other order could round differently.
    rows.Create(97, 130);
    ASSERT_EQ(ResampleRowsCubic(src.Pixels(), 61, rows.Pixels(), 130, 97), 1);
    ASSERT_EQ(TransposeBGRA16(&rows, &turned), 1);
    cols.Create(130, 45);
    ASSERT_EQ(ResampleRowsCubic(turned.Pixels(), 97, cols.Pixels(), 45, 130), 1);
    ASSERT_EQ(TransposeBGRA16(&cols, &expected), 1);
    EXPECT_TRUE(SameImage(dst, expected));
    rows.Free(), turned.Free(), cols.Free(), expected.Free();
  }
  // A ramp stays close to the ramp; the cubic's negative lobes overshoot only at steps.
  src.Create(64, 1);
  for (int32_t x = 0; x < 64; ++x)
    for (int ch = 0; ch < 4; ++ch) src.Pixel(x, 0)[ch] = (uint16_t)(x * 1000);
  ASSERT_EQ(s->Resample(&src, &dst, 32, 1), 1);
  // Halving the width makes output x stand for input 2x, hence x * 2000. Two pixels at each end
  // are left out because the cubic has no real neighbours beyond the border.
  for (int32_t x = 2; x < 30; ++x) EXPECT_NEAR(dst.Pixel(x, 0)[0], x * 2000, 300) << x;
  src.Free(), dst.Free();
}

TEST(ImageSize, TransposeAndBlend) {
  ImageBGRA16 src, dst;
  FillPattern(src, 70, 45);
  ASSERT_EQ(TransposeBGRA16(&src, &dst), 1);
  ASSERT_EQ(dst.width, 45);
  ASSERT_EQ(dst.height, 70);
  for (int32_t y = 0; y < 45; ++y)
    for (int32_t x = 0; x < 70; ++x) ASSERT_EQ(std::memcmp(dst.Pixel(y, x), src.Pixel(x, y), 8), 0);
  uint16_t a[11], b[11], o[11];
  for (int i = 0; i < 11; ++i) a[i] = 65535, b[i] = (uint16_t)(i * 100);
  BlendRows8(a, b, 64, o, 11);
  // The weight 64 of 256 belongs to the first row and 192 to the second. For i = 1 that is
  // (4194240 + 19200) >> 8 = 16458, with the fraction dropped.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(o[i], (64 * 65535 + 192 * i * 100) >> 8);
  src.Free(), dst.Free();
}

TEST(ImageSize, AreaReductionKeepsFlatAndSharpensLinesUnevenly) {
  ImageBGRA16 src, dst;
  std::unique_ptr<CImageSize> s(NewSizer(IMAGE_SIZE_ADVANCED, 100, 0));
  // The factors 3.01 and 4.06 are not whole, so input pixels are shared between outputs; even then
  // no rounding error may show on a flat picture.
  Flat(src, 301, 203, 12345);
  ASSERT_EQ(s->ResampleArea(&src, &dst, 100, 50), 1);
  for (uint32_t i = 0; i < dst.pixelCount * 4; ++i) ASSERT_EQ(dst.Pixels()[i], 12345);

  // A one-pixel line on a flat ground, reduced by 2 (each output column averages two inputs).
  for (uint16_t line : {(uint16_t)1000, (uint16_t)60000}) {
    Flat(src, 40, 40, 30000);
    for (int32_t y = 0; y < 40; ++y)
      for (int ch = 0; ch < 4; ++ch) src.Pixel(20, y)[ch] = line;
    ImageBGRA16 plain;
    // The same reduction is made twice, without and with sharpening, so the expected result can be
    // worked out from the unsharpened one.
    s->m_params.sharpen = 0;
    ASSERT_EQ(s->ResampleArea(&src, &plain, 20, 20), 1);
    s->m_params.sharpen = 35;
    ASSERT_EQ(s->ResampleArea(&src, &dst, 20, 20), 1);
    const int32_t v = plain.Pixel(10, 10)[0];
    // The blurred copy of the column: (6 + 8 + 6) / 48 of it, 28 / 48 of the ground beside it.
    const int32_t blurred = (20 * v + 28 * plain.Pixel(9, 10)[0]) / 48;
    const int32_t diff = v - blurred;
    // Darkening gets half the strength of brightening. A dark line with v = 15500 has a blur of
    // 23958, so it drops by 8458 * 35 / 200 = 1480 to 14020. A bright one with v = 45000 has a
    // blur of 36250 and rises by 8750 * 35 / 100 = 3062.
    const int32_t expected = diff >= 0 ? v + diff * 35 / 100 : v - (-diff) * 35 / 200;
    EXPECT_EQ(dst.Pixel(10, 10)[0], expected) << line;
    EXPECT_EQ(dst.Pixel(10, 10)[3], plain.Pixel(10, 10)[3]);  // alpha untouched
    EXPECT_EQ(dst.Pixel(10, 0)[0], plain.Pixel(10, 0)[0]);    // the border row untouched
    plain.Free();
  }
  src.Free(), dst.Free();
}

// Mixes in each byte in turn, so both value and position count, and then the width and height, so
// that equal bytes in another shape differ. The stored sums depend on these constants and on the
// byte order of the samples.
uint64_t Checksum(const ImageBGRA16& image) {
  uint64_t h = 1469598103934665603ull;
  const auto* b = reinterpret_cast<const uint8_t*>(image.data);
  for (size_t i = 0; i < image.byteSize; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h ^ ((uint64_t)image.width << 32) ^ (uint64_t)image.height;
}

// Smooth ramps with runs of equal levels and both ends of the range, where a quotient that
// comes out a hair off its level would show.
void Ramps(ImageBGRA16& image, int32_t w, int32_t h) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      // Levels come in runs of three equal columns. For w = 9 they are 0, 32767 and 65535. The max
      // keeps the divisor from becoming zero when the picture is fewer than four pixels wide.
      p[0] = (uint16_t)((x / 3) * 65535 / std::max(1, (w - 1) / 3));
      p[1] = (uint16_t)(y * 7 % 5 == 0 ? 65535 : y * 13);
      p[2] = (uint16_t)((x + y) % 11 < 5 ? 0 : 40001);
      p[3] = (uint16_t)(65535 - x * 3);
    }
}

// Checksums of area reductions as they were made by the general weighted path, for whole and
// broken factors, every sharpness class and the sharpening after it; small pictures take the
// serial path, large ones the parallel one.
TEST(ImageSize, AreaReductionsKeepTheirBits) {
  // Each sum is tied to its seed, pattern and settings. Since the comparison is bit exact, a
  // faster path for whole factors must round just as the general one does. Some factors are nearly
  // whole, such as 1531 to 383, to catch a loose test for wholeness.
  const struct {
    bool noise;
    int32_t sw, sh, w, h, sharpness, sharpen;
    uint64_t sum;
  } cases[] = {
      {true, 400, 300, 200, 150, 100, 0, 0x190289aa64df0e78ull},
      {false, 400, 300, 200, 150, 100, 0, 0x9eade6d7585e5bd3ull},
      {true, 600, 300, 200, 100, 100, 0, 0x5990e21096d66424ull},
      {false, 600, 300, 200, 100, 75, 0, 0x3805788168ec1299ull},
      {true, 1200, 800, 300, 200, 100, 0, 0xed8dc77ccaea5d09ull},
      {false, 1200, 800, 300, 200, 100, 0, 0x815098565dc07967ull},
      {true, 1200, 800, 300, 200, 75, 35, 0xb951571f95855faeull},
      {true, 1200, 800, 300, 200, 0, 0, 0x38f9394979832b46ull},
      {false, 1200, 800, 300, 200, 33, 0, 0xe3305277b787e1acull},
      {true, 1200, 800, 300, 400, 100, 0, 0x9647265f69d0f32full},
      {true, 800, 800, 100, 100, 100, 0, 0x71de8cf6b34dc61dull},
      {false, 800, 800, 100, 100, 50, 0, 0xb9d3b3190b995bedull},
      {true, 2400, 1600, 600, 400, 100, 0, 0x8f62488647a0288full},
      {false, 2400, 1600, 600, 400, 90, 20, 0xab9a9dfa58ab3c6full},
      {true, 2400, 1600, 300, 200, 100, 0, 0xc79d218556527e07ull},
      {true, 1280, 640, 20, 10, 0, 0, 0xbc4e2c293986f103ull},
      {true, 1000, 700, 400, 300, 100, 0, 0x55398a28cb3180cbull},
      {false, 1000, 700, 400, 300, 75, 0, 0xb4438cc567459c8dull},
      {true, 1531, 1013, 383, 253, 100, 0, 0x9026e0798994f3bfull},
      {false, 2401, 1601, 600, 400, 100, 0, 0xb94586602fb10c30ull},
      {true, 7, 5, 1, 1, 100, 0, 0x5ee46c7bd9c89e91ull},
      {false, 9, 9, 3, 3, 0, 0, 0xe98c1173bcd12bedull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h << " sharpness "
                                    << c.sharpness << " sharpen " << c.sharpen << (c.noise ? " noise" : " ramps"));
    ImageBGRA16 src, dst;
    if (c.noise)
      Noise(src, c.sw, c.sh, 9);
    else
      Ramps(src, c.sw, c.sh);
    std::unique_ptr<CImageSize> s(NewSizer(IMAGE_SIZE_ADVANCED, c.sharpness, c.sharpen));
    // Called directly instead of through Resample, so the table can use any size without the
    // method choice getting in the way.
    ASSERT_EQ(s->ResampleArea(&src, &dst, c.w, c.h), 1);
    EXPECT_EQ(Checksum(dst), c.sum);
    src.Free(), dst.Free();
  }
}

// The sizes are chosen to reach different samplers: bilinear both enlarging and falling back to
// the filter, and the advanced method both as area averaging and as the sharpening sampler. None
// of these cases needs the network enlarger.
TEST(ImageSize, ResultsDoNotDependOnTheThreadCount) {
  ImageBGRA16 src;
  Noise(src, 1531, 1013, 6);
  const struct {
    int32_t method, w, h;
  } cases[] = {{IMAGE_SIZE_NEAREST, 700, 1500}, {IMAGE_SIZE_BILINEAR, 2000, 1100}, {IMAGE_SIZE_BILINEAR, 900, 700},
               {IMAGE_SIZE_BICUBIC, 383, 253},  {IMAGE_SIZE_BICUBIC, 1600, 1200},  {IMAGE_SIZE_ADVANCED, 400, 300},
               {IMAGE_SIZE_ADVANCED, 1200, 800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.w << "x" << c.h);
    ImageBGRA16 many, one;
    std::unique_ptr<CImageSize> s(NewSizer(c.method, 75, 35));
    ASSERT_EQ(s->Resample(&src, &many, c.w, c.h), 1);
    {
      platform::ParallelLimit serial(1);
      ASSERT_EQ(s->Resample(&src, &one, c.w, c.h), 1);
    }
    EXPECT_TRUE(SameImage(many, one));
    many.Free(), one.Free();
  }
  // The blur too, on both of its paths.
  for (double sigma : {2.0, 9.0}) {
    ImageBGRA16 many, one;
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurBGRA16(&src, &many, sigma), 1);
    {
      platform::ParallelLimit serial(1);
      ASSERT_EQ(blur.BlurBGRA16(&src, &one, sigma), 1);
    }
    EXPECT_TRUE(SameImage(many, one)) << sigma;
    many.Free(), one.Free();
  }
  src.Free();
}

// Progress is scaled into the caller's range: from 20 to 70, the steps at 40, 50, 90 and 100
// percent become 40, 45, 65 and 70. The exact list also fixes the number of reports.
TEST(ImageSize, BicubicProgressInItsSubRange) {
  SinkScope scope;
  ImageBGRA16 src, dst;
  Noise(src, 50, 40, 7);
  std::unique_ptr<CImageSize> s(NewSizer(IMAGE_SIZE_BICUBIC));
  s->m_nSubRangeStart = 20;
  s->m_nSubRangeEnd = 70;
  ASSERT_EQ(s->ResampleBicubic(&src, &dst, 30, 20), 1);
  std::vector<uint64_t> v;
  for (const PostedMessage& m : scope.sink.Messages()) v.push_back(m.wParam);
  EXPECT_EQ(v, (std::vector<uint64_t>{40, 45, 65, 70}));
  src.Free(), dst.Free();
}

// Asks for its own cancel inside the job, then resamples.
class CancelledFilter : public CImageSize {
 public:
  int Run() override {
    // Asking from within the job makes sure that the request is in place before the first row is
    // resampled, so the outcome does not depend on timing.
    if (cancel) g_algorithmThread.RequestCancel();
    m_nSubRangeStart = 0;
    m_nSubRangeEnd = 100;
    result = ResampleFiltered(m_pSource, m_pDest, 60, 60);
    return result;
  }
  bool cancel = true;
  std::atomic<int> result{-1};
};

TEST(ImageSize, CancelledFilteredResampleFails) {
  ThreadScope threads(2);
  ASSERT_EQ(threads.started, 1);
  SinkScope scope;
  ImageBGRA16 src, dst;
  Noise(src, 200, 200, 8);
  // The cancelled run comes first, so the second one also shows that an old request does not carry
  // over into the next job.
  for (bool cancel : {true, false}) {
    CancelledFilter job;
    job.cancel = cancel;
    // Without this the done message of the first pass would satisfy the second wait at once.
    scope.sink.Clear();
    ASSERT_EQ(StartAlgorithm(&job, &src, &dst, nullptr, 5), 1);
    ASSERT_TRUE(scope.sink.WaitFor(ALGORITHM_DONE_BASE + 5));
    // The job is a local of this loop pass and must not be destroyed while the thread is still
    // using it.
    g_algorithmThread.WaitWhileBusy();
    EXPECT_EQ(job.result.load(), cancel ? 0 : 1);
  }
  src.Free(), dst.Free();
}

TEST(ImageSize, RunsFromItsRecordAndAsAReplayedStep) {
  ImageBGRA16 src, dst, expected;
  Noise(src, 80, 60, 9);
  ImageSizeParams p;
  p.width = 40;
  p.height = 30;
  p.method = IMAGE_SIZE_BICUBIC;
  CImageSize run;
  run.m_pSource = &src;
  run.m_pDest = &dst;
  run.m_pParams = &p;
  ASSERT_EQ(run.Run(), 1);
  std::unique_ptr<CImageSize> s(NewSizer(IMAGE_SIZE_BICUBIC));
  ASSERT_EQ(s->ResampleBicubic(&src, &expected, 40, 30), 1);
  EXPECT_TRUE(SameImage(dst, expected));

  // A stored record carries whatever its pointer slot held; the replay resizes the picture only.
  uint8_t stored[48];
  std::memcpy(stored, &p, 48);
  // Fills the eight pointer bytes at offset 16 with junk. A replay that followed them would access
  // a meaningless address, so it has to ignore that slot and work on the target's pictures.
  std::memset(stored + 16, 0x5A, 8);
  // Emptied so that the comparison below cannot succeed on the picture left by the first run.
  dst.Free();
  ReplayTarget target;
  target.source = &src;
  target.dest = &dst;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_IMAGE_SIZE, stored, 48, target), 1);
  EXPECT_TRUE(SameImage(dst, expected));
  src.Free(), dst.Free(), expected.Free();
}

// With a document in the record the run takes no source or destination picture; it resizes
// everything the document holds. Both sides are halved here, so the expected sizes and offsets are
// easy to follow.
TEST(ImageSize, DocumentModeScalesLayersSelectionAndStoredSelections) {
  CQWDoc doc;
  ImageBGRA16 bg, fl;
  Noise(bg, 1000, 1000, 10);
  Noise(fl, 200, 100, 11);
  ASSERT_EQ(doc.AddLayer(&bg, u"bg", -1), 1);
  ASSERT_EQ(doc.AddLayer(&fl, u"float", -1), 2);
  doc.layers[1]->x = 50;
  doc.layers[1]->y = -30;
  // Remembered so the test can show that resizing keeps the layers' identities.
  const uint32_t ids[2] = {doc.layers[0]->id, doc.layers[1]->id};
  doc.selection.Create(1000, 1000);
  std::memset(doc.selection.data, 200, 1000 * 1000);
  auto entry = std::make_unique<NamedMask>();
  entry->mask.Create(300, 200);
  std::memset(entry->mask.data, 255, 300 * 200);
  entry->x = 101, entry->y = 33;
  doc.namedMasks.push_back(std::move(entry));

  ImageSizeParams p;
  p.width = 500;
  p.height = 500;
  p.method = IMAGE_SIZE_BICUBIC;
  p.document = &doc;
  CImageSize run;
  run.m_pParams = &p;
  ASSERT_EQ(run.Run(), 1);
  EXPECT_EQ(doc.width, 500);
  EXPECT_EQ(doc.height, 500);
  EXPECT_EQ(doc.layers[0]->pixels.width, 500);
  EXPECT_EQ(doc.layers[1]->pixels.width, 100);
  EXPECT_EQ(doc.layers[1]->pixels.height, 50);
  // Offsets are scaled, a half is added and the result is truncated: 50 gives 25.5 and so 25. The
  // stored selection's 101 gives 51 and its 33 gives 17 in the same way.
  EXPECT_EQ(doc.layers[1]->x, 25);
  EXPECT_EQ(doc.layers[1]->y, -14);  // trunc(-15 + 0.5)
  EXPECT_EQ(doc.layers[0]->id, ids[0]);
  EXPECT_EQ(doc.layers[1]->id, ids[1]);
  EXPECT_EQ(doc.selection.width, 500);
  EXPECT_EQ(doc.namedMasks[0]->mask.width, 150);
  EXPECT_EQ(doc.namedMasks[0]->mask.height, 100);
  EXPECT_EQ(doc.namedMasks[0]->x, 51);
  EXPECT_EQ(doc.namedMasks[0]->y, 17);
  EXPECT_EQ(doc.changed.load(), 1);

  // Already the size: nothing changes. An unknown method: refused, the document as it was.
  doc.changed = 0;
  // The run object still points at p, so the same request is made again and later edits to p take
  // effect on the next Run.
  ASSERT_EQ(run.Run(), 1);
  EXPECT_EQ(doc.changed.load(), 0);
  p.width = 250;
  // The width differs now, so the run cannot end early as already done. It has to reject the
  // method before it touches any layer, offset or selection.
  p.method = 0;
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(doc.width, 500);
  EXPECT_EQ(doc.layers[0]->pixels.width, 500);
  EXPECT_EQ(doc.layers[1]->x, 25);
  EXPECT_EQ(doc.selection.width, 500);
  bg.Free(), fl.Free();
}

}  // namespace
