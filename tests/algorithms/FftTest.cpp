/*
 * Tests the Fourier and cosine transforms in layers. The one-dimensional functions are compared
 * with directly computed sums, and the square transforms are then compared bit for bit with those
 * functions applied line by line. Round trips and simple inputs with known spectra check the
 * scaling, and the last test covers the integer power function. Complex data is stored as
 * alternating real and imaginary parts, so n values take 2n doubles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "algorithms/filters/Fft.h"

namespace {

// Both constants stop after seven decimals, and the first is exactly twice the second. With a more
// precise pi the reference sums would differ slightly from the transforms they check.
constexpr double kTwoPiConst = 6.2831852;
constexpr double kPiConst = 3.1415926;

std::vector<double> RandomValues(size_t count, unsigned seed, double lo, double hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(count);
  for (double& x : v) x = d(rng);
  return v;
}

// The sums the transforms stand for, with the same constants.
std::vector<double> DirectDft(const std::vector<double>& x, int32_t n, double sign) {
  std::vector<double> out(2 * (size_t)n, 0.0);
  for (int32_t m = 0; m < n; ++m)
    for (int32_t j = 0; j < n; ++j) {
      // Reducing m * j modulo n keeps the angle within one turn. Because the constant is slightly
      // short of a full turn, the error would otherwise grow with the product. The 64-bit cast
      // keeps the product from overflowing.
      const double a = sign * kTwoPiConst * (double)(((int64_t)m * j) % n) / n;
      out[2 * m] += x[2 * j] * std::cos(a) - x[2 * j + 1] * std::sin(a);
      out[2 * m + 1] += x[2 * j] * std::sin(a) + x[2 * j + 1] * std::cos(a);
    }
  return out;
}

std::vector<double> DirectDct(const std::vector<double>& x, int32_t n) {
  std::vector<double> out(n, 0.0);
  for (int32_t m = 0; m < n; ++m) {
    // The cosine repeats when m * (2j + 1) grows by 4n, which is why the product is reduced by
    // that amount.
    for (int32_t j = 0; j < n; ++j) out[m] += x[j] * std::cos(kPiConst * (double)((m * (2 * j + 1)) % (4 * n)) / (2.0 * n));
    // These factors make the transform orthonormal, so the inverse needs no further division by n.
    out[m] *= m == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
  }
  return out;
}

// The length comes from a, so b must hold at least as many values.
double MaxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

TEST(Fft, OneDimensionalTransformsMatchDirectSums) {
  for (int32_t k : {0, 1, 2, 3, 5, 8, 9}) {
    SCOPED_TRACE(k);
    const int32_t n = 1 << k;
    const std::vector<double> x = RandomValues(2 * (size_t)n, 10 + k, -100, 100);
    std::vector<double> y(2 * (size_t)n), back(2 * (size_t)n);
    ASSERT_EQ(FftComplex(x.data(), y.data(), k), 1);
    // The tolerance is far below what a wrong twiddle or read-out order gives.
    EXPECT_LT(MaxAbsDiff(y, DirectDft(x, n, -1)), 1e-3);
    ASSERT_EQ(InverseFftComplex(y.data(), back.data(), k), 1);
    std::vector<double> direct = DirectDft(y, n, +1);
    // DirectDft leaves out the scaling, while the inverse transform divides by n itself.
    for (double& v : direct) v /= n;
    EXPECT_LT(MaxAbsDiff(back, direct), 1e-4);
    EXPECT_LT(MaxAbsDiff(back, x), 1e-3);

    // In place gives the same as out of place.
    std::vector<double> inPlace = x;
    ASSERT_EQ(FftComplex(inPlace.data(), inPlace.data(), k), 1);
    // Exact equality is intended: working in place must not change even the rounding.
    EXPECT_EQ(inPlace, y);

    // The largest size, 512 values, exists only for the complex transform, so the cosine part is
    // skipped there.
    if (k > kDctMaxLog2) continue;
    const std::vector<double> r = RandomValues(n, 40 + k, 0, 255);
    std::vector<double> c(n), rr(n);
    ASSERT_EQ(DctForward(r.data(), c.data(), k), 1);
    EXPECT_LT(MaxAbsDiff(c, DirectDct(r, n)), 1e-3);
    ASSERT_EQ(DctInverse(c.data(), rr.data(), k), 1);
    EXPECT_LT(MaxAbsDiff(rr, r), 1e-4);
  }
}

TEST(Fft, SingleValueTransformCopies) {
  const double x[2] = {3.25, -7.5};
  double y[2] = {0, 0};
  ASSERT_EQ(FftComplex(x, y, 0), 1);
  EXPECT_EQ(y[0], 3.25);
  EXPECT_EQ(y[1], -7.5);
}

TEST(Fft, SizesBeyondTheLimitsAreRefused) {
  // 4096 doubles would hold even the 1024 complex values of the refused size, so a missing refusal
  // shows as a failed check and not as an overrun.
  std::vector<double> big(4096, 1.0), out(4096);
  EXPECT_EQ(FftComplex(big.data(), out.data(), kFftMaxLog2 + 1), 0);
  EXPECT_EQ(InverseFftComplex(big.data(), out.data(), kFftMaxLog2 + 1), 0);
  EXPECT_EQ(FftComplex(big.data(), out.data(), -1), 0);
  EXPECT_EQ(DctForward(big.data(), out.data(), kDctMaxLog2 + 1), 0);
  EXPECT_EQ(DctInverse(big.data(), out.data(), kDctMaxLog2 + 1), 0);

  FftSquare sq;
  EXPECT_EQ(sq.Allocate(kFftMaxLog2 + 1), 0);
  EXPECT_EQ(sq.data, nullptr);
  // A refused Allocate leaves data null, and Transform must then report 0 without touching it.
  EXPECT_EQ(sq.Transform(1), 0);
  ASSERT_EQ(sq.Allocate(kFftMaxLog2), 1);  // 512: complex yes, cosine no
  std::fill(sq.data, sq.data + 512 * 512, 1.0);
  EXPECT_EQ(sq.Transform(1), 0);
  std::vector<double> spectrum(2 * 512 * 512);
  EXPECT_EQ(sq.ForwardComplex(spectrum.data()), 1);
  // The forward complex transform is unscaled, so the first term is the plain sum of 512 * 512
  // ones.
  EXPECT_NEAR(spectrum[0], 512.0 * 512.0, 1e-6);
}

TEST(Fft, AllocateSizesTheBlock) {
  FftSquare sq;
  ASSERT_EQ(sq.Allocate(7), 1);
  EXPECT_EQ(sq.N, 128);
  EXPECT_EQ(sq.k, 7);
  EXPECT_EQ((size_t)sq.N * sq.N * sizeof(*sq.data), 131072u);
  ASSERT_NE(sq.data, nullptr);
  sq.data[128 * 128 - 1] = 1.0;  // the whole block is ours
  ASSERT_EQ(sq.Allocate(8), 1);
  EXPECT_EQ(sq.N, 256);
}

// The 2-D passes run many lines side by side; each line must still come out exactly as the
// 1-D functions make it.
TEST(Fft, SquareTransformsEqualTheirLinesOneByOne) {
  for (int32_t k : {0, 1, 2, 3, 6, 7, 8}) {
    SCOPED_TRACE(k);
    const int32_t n = 1 << k;
    const size_t nn = (size_t)n * n;
    const std::vector<double> block = RandomValues(nn, 70 + k, 0, 255);
    FftSquare sq;
    ASSERT_EQ(sq.Allocate(k), 1);

    // Cosine pair, forward: rows then columns; inverse: columns then rows.
    std::vector<double> ref = block, line(n), out(n);
    // The reference must take its passes in the same order as Transform. Swapping rows and columns
    // gives the same result mathematically but can round differently, and memcmp compares bits, so
    // even 0.0 and -0.0 would count as different.
    for (int32_t r = 0; r < n; ++r) ASSERT_EQ(DctForward(&ref[(size_t)r * n], &ref[(size_t)r * n], k), 1);
    for (int32_t c = 0; c < n; ++c) {
      for (int32_t r = 0; r < n; ++r) line[r] = ref[(size_t)r * n + c];
      ASSERT_EQ(DctForward(line.data(), out.data(), k), 1);
      for (int32_t r = 0; r < n; ++r) ref[(size_t)r * n + c] = out[r];
    }
    std::memcpy(sq.data, block.data(), nn * sizeof(double));
    ASSERT_EQ(sq.Transform(1), 1);
    ASSERT_EQ(std::memcmp(sq.data, ref.data(), nn * sizeof(double)), 0);

    // ref still holds the forward result, just shown to equal sq.data, so both inverses start from
    // the same bits.
    for (int32_t c = 0; c < n; ++c) {
      for (int32_t r = 0; r < n; ++r) line[r] = ref[(size_t)r * n + c];
      ASSERT_EQ(DctInverse(line.data(), out.data(), k), 1);
      for (int32_t r = 0; r < n; ++r) ref[(size_t)r * n + c] = out[r];
    }
    for (int32_t r = 0; r < n; ++r) ASSERT_EQ(DctInverse(&ref[(size_t)r * n], &ref[(size_t)r * n], k), 1);
    ASSERT_EQ(sq.Transform(0), 1);
    ASSERT_EQ(std::memcmp(sq.data, ref.data(), nn * sizeof(double)), 0);

    // Complex pair.
    std::vector<double> rows(2 * nn), spec(2 * nn), cline(2 * (size_t)n), cout(2 * (size_t)n);
    for (int32_t r = 0; r < n; ++r) {
      for (int32_t j = 0; j < n; ++j) {
        cline[2 * j] = block[(size_t)r * n + j];
        // The block is real, so the imaginary parts going into the row pass are zero.
        cline[2 * j + 1] = 0.0;
      }
      ASSERT_EQ(FftComplex(cline.data(), &rows[2 * (size_t)r * n], k), 1);
    }
    for (int32_t c = 0; c < n; ++c) {
      for (int32_t r = 0; r < n; ++r) {
        cline[2 * r] = rows[2 * ((size_t)r * n + c)];
        cline[2 * r + 1] = rows[2 * ((size_t)r * n + c) + 1];
      }
      ASSERT_EQ(FftComplex(cline.data(), cout.data(), k), 1);
      for (int32_t r = 0; r < n; ++r) {
        spec[2 * ((size_t)r * n + c)] = cout[2 * r];
        spec[2 * ((size_t)r * n + c) + 1] = cout[2 * r + 1];
      }
    }
    std::memcpy(sq.data, block.data(), nn * sizeof(double));
    std::vector<double> got(2 * nn);
    ASSERT_EQ(sq.ForwardComplex(got.data()), 1);
    ASSERT_EQ(std::memcmp(got.data(), spec.data(), 2 * nn * sizeof(double)), 0);

    // The inverse starts with the columns, and the rows follow from the complex values kept in
    // rows.
    for (int32_t c = 0; c < n; ++c) {
      for (int32_t r = 0; r < n; ++r) {
        cline[2 * r] = spec[2 * ((size_t)r * n + c)];
        cline[2 * r + 1] = spec[2 * ((size_t)r * n + c) + 1];
      }
      ASSERT_EQ(InverseFftComplex(cline.data(), cout.data(), k), 1);
      for (int32_t r = 0; r < n; ++r) {
        rows[2 * ((size_t)r * n + c)] = cout[2 * r];
        rows[2 * ((size_t)r * n + c) + 1] = cout[2 * r + 1];
      }
    }
    std::vector<double> realRef(nn);
    for (int32_t r = 0; r < n; ++r) {
      ASSERT_EQ(InverseFftComplex(&rows[2 * (size_t)r * n], cline.data(), k), 1);
      // Only the real parts are kept after the last pass, as the square holds one double per cell.
      for (int32_t j = 0; j < n; ++j) realRef[(size_t)r * n + j] = cline[2 * j];
    }
    ASSERT_EQ(sq.InverseComplex(spec.data()), 1);
    ASSERT_EQ(std::memcmp(sq.data, realRef.data(), nn * sizeof(double)), 0);
  }
}

TEST(Fft, SquarePairsReturnTheBlock) {
  FftSquare sq;
  ASSERT_EQ(sq.Allocate(8), 1);
  std::mt19937 rng(5);
  std::vector<double> block(256 * 256);
  for (double& v : block) v = (double)(rng() % 256);
  std::memcpy(sq.data, block.data(), block.size() * sizeof(double));
  ASSERT_EQ(sq.Transform(1), 1);
  // A Transform that did nothing would pass the round trip below, so the spectrum must first
  // differ from the block.
  EXPECT_GT(MaxAbsDiff(std::vector<double>(sq.data, sq.data + block.size()), block), 1.0);
  ASSERT_EQ(sq.Transform(0), 1);
  EXPECT_LT(MaxAbsDiff(std::vector<double>(sq.data, sq.data + block.size()), block), 1e-4);

  ASSERT_EQ(sq.Allocate(7), 1);
  // Shrinking keeps the first 128 * 128 random values, which become the new block.
  block.resize(128 * 128);
  std::memcpy(sq.data, block.data(), block.size() * sizeof(double));
  std::vector<double> spectrum(2 * block.size());
  ASSERT_EQ(sq.ForwardComplex(spectrum.data()), 1);
  // Overwriting the block makes sure that the values compared below come from the spectrum and are
  // not left over.
  std::fill(sq.data, sq.data + block.size(), -1.0);
  ASSERT_EQ(sq.InverseComplex(spectrum.data()), 1);
  EXPECT_LT(MaxAbsDiff(std::vector<double>(sq.data, sq.data + block.size()), block), 1e-4);
}

TEST(Fft, ConstantBlockHasOnlyItsDcTerm) {
  FftSquare sq;
  ASSERT_EQ(sq.Allocate(8), 1);
  const double v = 137.0;
  std::fill(sq.data, sq.data + 256 * 256, v);
  ASSERT_EQ(sq.Transform(1), 1);
  // Each of the two passes multiplies a constant by sqrt(256) = 16, so the first term is 137 * 16
  // * 16 = 35072.
  EXPECT_NEAR(sq.data[0], v * 256, 1e-6);
  double rest = 0;
  for (int32_t i = 1; i < 256 * 256; ++i) rest = std::max(rest, std::fabs(sq.data[i]));
  EXPECT_LT(rest, 1e-3);
}

TEST(Fft, ImpulseSpreadsToOnesAndComesBack) {
  FftSquare sq;
  ASSERT_EQ(sq.Allocate(7), 1);
  std::fill(sq.data, sq.data + 128 * 128, 0.0);
  sq.data[0] = 1.0;
  std::vector<double> spectrum(2 * 128 * 128);
  ASSERT_EQ(sq.ForwardComplex(spectrum.data()), 1);
  for (size_t i = 0; i < 128 * 128; ++i) {
    // The impulse sits at index 0, where the factor is 1 for every frequency, and the other inputs
    // are zero. No rounding occurs, so exact comparison works.
    ASSERT_EQ(spectrum[2 * i], 1.0) << i;
    ASSERT_EQ(spectrum[2 * i + 1], 0.0) << i;
  }
  ASSERT_EQ(sq.InverseComplex(spectrum.data()), 1);
  // The inverse sums 128 * 128 ones and divides by that count, which brings back 1.
  EXPECT_NEAR(sq.data[0], 1.0, 1e-12);
  double rest = 0;
  for (int32_t i = 1; i < 128 * 128; ++i) rest = std::max(rest, std::fabs(sq.data[i]));
  EXPECT_LT(rest, 1e-12);
}

TEST(Fft, PowIntBySquaring) {
  struct Case {
    double x;
    int32_t e;
    double expected;
  };
  // These results can be stored exactly as doubles, for example 1.5^7 = 2187 / 128, so they are
  // compared without a tolerance. A negative exponent gives the reciprocal: (-2)^-3 = -1 / 8.
  const Case cases[] = {{2.0, 10, 1024.0}, {2.0, -2, 0.25}, {5.5, 0, 1.0}, {-3.0, 3, -27.0},
                        {1.5, 7, 17.0859375}, {-2.0, -3, -0.125}, {0.0, 2, 0.0}, {10.0, 1, 10.0}};
  for (const Case& c : cases) EXPECT_EQ(PowInt(c.x, c.e), c.expected) << c.x << "^" << c.e;
  // Squaring needs about 20 steps for this exponent instead of a million products. Each squaring
  // doubles the relative error, which reaches roughly 1e-10 and stays below the tolerance.
  EXPECT_NEAR(PowInt(1.0000001, 1 << 20), std::pow(1.0000001, 1 << 20), 1e-9);
}

}  // namespace
