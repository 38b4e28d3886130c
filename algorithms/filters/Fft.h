// Radix-2 Fourier and cosine transforms of the frequency-domain tile filters, and the square
// buffer they work on.
//
// Angles use 6.2831852 for 2 pi and 3.1415926 for pi, so a forward/inverse pair is not exact
// to the last bit; results follow those constants, not a library transform. Complex values are
// pairs of doubles, real part first. Every transform returns 1, or 0 (with a recorded failure)
// for a size beyond its limit or a failed scratch allocation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// Largest complex transform: 2^kFftMaxLog2 values.
inline constexpr int32_t kFftMaxLog2 = 9;
// Largest cosine transform (it runs the complex transform of twice its length).
inline constexpr int32_t kDctMaxLog2 = kFftMaxLog2 - 1;

// Forward DFT of n = 2^k values, unscaled. input and output may be the same array.
int FftComplex(const double* input, double* output, int32_t k);
// Inverse DFT, scaled by 1 / n. input and output may be the same array.
int InverseFftComplex(const double* input, double* output, int32_t k);
// Orthonormal DCT-II and DCT-III of N = 2^k values. input and output may be the same array.
int DctForward(const double* input, double* output, int32_t k);
int DctInverse(const double* input, double* output, int32_t k);

// x to the integer power e by repeated squaring; a negative e gives 1 / x^|e|.
double PowInt(double x, int32_t e);

// An N x N block of doubles, row-major, N = 2^k.
struct FftSquare {
  FftSquare() = default;
  ~FftSquare() { Free(); }
  FftSquare(const FftSquare&) = delete;
  FftSquare& operator=(const FftSquare&) = delete;

  // Frees the old block and allocates N x N doubles (not cleared); k from 0 to kFftMaxLog2.
  // 0 with a null data pointer when it fails.
  int Allocate(int32_t log2Side);
  void Free();

  // In place: forward (nonzero) = 2-D orthonormal DCT-II, rows then columns; inverse (0) =
  // the 2-D DCT-III, columns then rows. N up to 2^kDctMaxLog2.
  int Transform(int32_t forward);
  // output (N x N complex) = 2-D DFT of the data, rows then columns, unscaled.
  int ForwardComplex(double* output);
  // data = real part of the 2-D inverse DFT of input (N x N complex), columns then rows,
  // scaled by 1 / N per dimension.
  int InverseComplex(const double* input);

  double* data = nullptr;
  int32_t N = 0;
  int32_t k = 0;

 private:
  // Split real and imaginary work planes of the 2-D passes, kept between calls.
  double* Scratch(size_t doubles);
  std::unique_ptr<double[]> m_block;
  std::unique_ptr<double[]> m_scratch;
  size_t m_scratchSize = 0;
};
