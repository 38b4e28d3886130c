/*
 * Checks the zigzag tables, the integer convolution and the 8x8 DCT pair against slow direct
 * evaluations and hand-worked values. The convolution tests recompute each colour sample from the
 * source, with coordinates clamped to the picture, and compare for equality. The DCT tests compare
 * coefficients with a double-precision sum, then invert them and compare with the input samples,
 * allowing a difference of one. Random inputs come from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "algorithms/filters/Convolution.h"

namespace {

TEST(Convolution, ZigZagTablesAreInverse) {
  // Getting all 64 positions back also proves that no natural index occurs twice, so the tables
  // are permutations of each other.
  for (int z = 0; z < 64; ++z) EXPECT_EQ(JPEG_ZIGZAG[JPEG_NATURAL[z]], z);
  // The walk goes right, then down-left: natural 1 is index 1, natural 8 index 2, natural 16 index 3.
  EXPECT_EQ(JPEG_ZIGZAG[1], 1);
  EXPECT_EQ(JPEG_ZIGZAG[8], 2);
  EXPECT_EQ(JPEG_ZIGZAG[16], 3);
  EXPECT_EQ(JPEG_ZIGZAG[63], 63);
}

TEST(Convolution, KernelsOnSixteenBitPictures) {
  ImageBGRA16 src, dst;
  src.Create(9, 7);
  std::mt19937 rng(5);
  for (uint32_t i = 0; i < src.pixelCount * 4; ++i) src.Pixels()[i] = (uint16_t)rng();

  // One weight of 1 copies B, G and R.
  const int32_t one[1] = {1};
  // The kernel fields are weights, divisor, width, height, then the anchor column and row. The
  // destination is still empty here, so the call has to size it.
  ASSERT_EQ(ConvolutionKernel::ApplyBGRA16({one, 1, 1, 1, 0, 0}, &src, &dst), 1);
  // The whole buffer is compared, so alpha must come through too.
  EXPECT_EQ(std::memcmp(src.data, dst.data, src.byteSize), 0);

  // The area reduction's blur against a direct evaluation with repeated edges; alpha kept.
  const int32_t blur[9] = {4, 6, 4, 6, 8, 6, 4, 6, 4};
  ASSERT_EQ(ConvolutionKernel::ApplyBGRA16({blur, 48, 3, 3, 1, 1}, &src, &dst), 1);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      for (int c = 0; c < 3; ++c) {
        int64_t sum = 0;
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i)
            sum += blur[j * 3 + i] * src.Pixel(std::clamp(x + i - 1, 0, 8), std::clamp(y + j - 1, 0, 6))[c];
        // The weights add up to 48, and the division truncates, so a rounding implementation would
        // fail here.
        ASSERT_EQ(dst.Pixel(x, y)[c], sum / 48) << x << "," << y << "," << c;
      }
      ASSERT_EQ(dst.Pixel(x, y)[3], src.Pixel(x, y)[3]);
    }

  // Flat stays flat to the border; negative lobes clamp at both ends.
  for (uint32_t i = 0; i < src.pixelCount; ++i)
    for (int c = 0; c < 4; ++c) src.Pixels()[4 * i + c] = 30000;
  // Blue gets a peak and green a hole in the same pixel, while red stays flat for the corner
  // checks.
  src.Pixel(4, 3)[0] = 65535;
  src.Pixel(4, 3)[1] = 0;
  ASSERT_EQ(ConvolutionKernel::ApplyBGRA16({blur, 48, 3, 3, 1, 1}, &src, &dst), 1);
  EXPECT_EQ(dst.Pixel(0, 0)[2], 30000);
  EXPECT_EQ(dst.Pixel(8, 6)[2], 30000);
  const int32_t sharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  ASSERT_EQ(ConvolutionKernel::ApplyBGRA16({sharpen, 1, 3, 3, 1, 1}, &src, &dst), 1);
  // 5 * 65535 - 4 * 30000 = 207675, which clamps to 65535; green gives -120000 and clamps to 0.
  EXPECT_EQ(dst.Pixel(4, 3)[0], 65535);
  EXPECT_EQ(dst.Pixel(4, 3)[1], 0);
  EXPECT_EQ(dst.Pixel(5, 3)[0], 0);  // 30000 * 4 - 65535 - 3 * 30000 < 0
  // 5 * 30000 - 3 * 30000 - 0 = 60000, in range and therefore unclamped.
  EXPECT_EQ(dst.Pixel(5, 3)[1], 60000);

  // A kernel the anchor leaves entirely to one side still clamps its window to the picture.
  const int32_t right[3] = {0, 0, 1};
  // With anchor -2 the last weight reads column x + 4: x = 0 reads the peak at column 4, and x = 8
  // reads 12, clamped to 8.
  ASSERT_EQ(ConvolutionKernel::ApplyBGRA16({right, 1, 3, 1, -2, 0}, &src, &dst), 1);
  EXPECT_EQ(dst.Pixel(8, 3)[0], src.Pixel(8, 3)[0]);
  EXPECT_EQ(dst.Pixel(0, 3)[0], src.Pixel(4, 3)[0]);

  // A zero divisor and null weights are both refused with 0.
  EXPECT_EQ(ConvolutionKernel::ApplyBGRA16({blur, 0, 3, 3, 1, 1}, &src, &dst), 0);
  EXPECT_EQ(ConvolutionKernel::ApplyBGRA16({nullptr, 1, 3, 3, 1, 1}, &src, &dst), 0);
  src.Free(), dst.Free();
}

TEST(Convolution, EightBitSmoothingKeepsTheFourthByte) {
  const int32_t k[25] = {1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1};
  ImageBGRA8 src, dst;
  src.Create(6, 5);
  std::mt19937 rng(9);
  for (uint32_t i = 0; i < src.byteSize; ++i) src.data[i] = (uint8_t)rng();
  dst.Create(6, 5);
  // The marker shows that the fourth byte stays the destination's own, unlike the 16-bit version,
  // which takes alpha from the source.
  std::memset(dst.data, 0xAB, dst.byteSize);
  ASSERT_EQ(ConvolutionKernel::ApplyBGRA8({k, 68, 5, 5, 2, 2}, &src, &dst), 1);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      for (int c = 0; c < 3; ++c) {
        int32_t sum = 0;
        for (int j = 0; j < 5; ++j)
          for (int i = 0; i < 5; ++i)
            sum += k[j * 5 + i] * src.Pixel(std::clamp(x + i - 2, 0, 5), std::clamp(y + j - 2, 0, 4))[c];
        ASSERT_EQ(dst.Pixel(x, y)[c], sum / 68);
      }
      ASSERT_EQ(dst.Pixel(x, y)[3], 0xAB);
    }
  ImageBGRA8 other;
  other.Create(5, 5);
  // A destination of another size is refused, not resized.
  EXPECT_EQ(ConvolutionKernel::ApplyBGRA8({k, 68, 5, 5, 2, 2}, &src, &other), 0);
  src.Free(), dst.Free(), other.Free();
}

// The DCT in double precision, in the same scale and order.
void ReferenceDct(const int32_t* s, double* out) {
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          sum += s[y * 8 + x] * std::cos((2 * y + 1) * u * M_PI / 16) * std::cos((2 * x + 1) * v * M_PI / 16);
      // Row frequency u and column frequency v are stored in zigzag order, the order ForwardDct8x8
      // writes.
      out[JPEG_ZIGZAG[u * 8 + v]] = sum * (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) / 4;
    }
}

TEST(Convolution, DctOfAFlatBlockAndBack) {
  int32_t s[64];
  int16_t c[64];
  for (int i = 0; i < 64; ++i) s[i] = 100;
  ForwardDct8x8(s, c);
  // 64 * 100 * 1/2 / 4 = 800: both zero-frequency factors are 1/sqrt(2).
  EXPECT_EQ(c[0], 800);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(c[i], 0) << i;
  int32_t back[64];
  InverseDct8x8(c, back);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], 100) << i;

  int16_t lone[64] = {1};
  InverseDct8x8(lone, back);
  // A lone first coefficient of 1 is worth 1/8 per sample, which rounds to 0.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], 0);
}

TEST(Convolution, DctWithinOneOfDoublePrecision) {
  std::mt19937 rng(17);
  for (int block = 0; block < 200; ++block) {
    int32_t s[64];
    for (int i = 0; i < 64; ++i) s[i] = (int32_t)(rng() % 256);
    if (block == 0)
      for (int i = 0; i < 64; ++i) s[i] = (i % 8 + i / 8) % 2 ? 255 : 0;  // the highest frequencies
    int16_t c[64];
    double ref[64];
    ForwardDct8x8(s, c);
    ReferenceDct(s, ref);
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::fabs(c[i] - ref[i]), 1.0) << block << ":" << i;
    // The pair reproduces the samples to within one level.
    int32_t back[64];
    InverseDct8x8(c, back);
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(back[i] - s[i]), 1) << block << ":" << i;
  }
}

}  // namespace
