#include "algorithms/filters/Fft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Failure.h"

namespace {

constexpr double kTwoPi = 6.2831852;
constexpr double kPi = 3.1415926;
constexpr int32_t kMaxN = 1 << kFftMaxLog2;

// Twiddles, bit reversals and the cosine transform's phase factors for every size, computed
// once from the same constants as the uncached formulas would.
struct Tables {
  double wr[kFftMaxLog2 + 1][kMaxN / 2];
  double wi[kFftMaxLog2 + 1][kMaxN / 2];
  uint16_t rev[kFftMaxLog2 + 1][kMaxN];
  double cosT[kDctMaxLog2 + 1][kMaxN / 2];  // cos(m 3.1415926 / 2N), m < N
  double sinT[kDctMaxLog2 + 1][kMaxN / 2];

  Tables() {
    for (int32_t k = 0; k <= kFftMaxLog2; ++k) {
      const int32_t n = 1 << k;
      for (int32_t t = 0; t < n / 2; ++t) {
        wr[k][t] = std::cos(-kTwoPi * t / n);
        wi[k][t] = std::sin(-kTwoPi * t / n);
      }
      for (int32_t m = 0; m < n; ++m) {
        int32_t r = 0;
        for (int32_t b = 0; b < k; ++b)
          if (m & (1 << b)) r |= 1 << (k - 1 - b);
        rev[k][m] = (uint16_t)r;
      }
    }
    for (int32_t k = 0; k <= kDctMaxLog2; ++k) {
      const int32_t n = 1 << k;
      for (int32_t m = 0; m < n; ++m) {
        const double theta = m * kPi / (2.0 * n);
        cosT[k][m] = std::cos(theta);
        sinT[k][m] = std::sin(theta);
      }
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// Four lanes of doubles; the same IEEE operations per lane as the scalar path, so batched and
// single transforms agree to the bit. Lane blocks start on 32-byte boundaries.
typedef double V4 __attribute__((vector_size(32), __may_alias__));

// Decimation in frequency of n = 2^k values along the rows of re/im, for `width` lanes of
// element type E (double or V4) side by side in each row; rows are `stride` elements apart.
// The result stays in bit-reversed row order.
template <class E>
__attribute__((always_inline)) inline void Dif(E* re, E* im, size_t stride, int32_t width, int32_t k) {
  const double* wr = T().wr[k];
  const double* wi = T().wi[k];
  const int32_t n = 1 << k;
  for (int32_t s = 0; s < k; ++s) {
    const int32_t g = 1 << s, len = n >> s, h = len >> 1;
    for (int32_t j = 0; j < g; ++j) {
      for (int32_t t = 0; t < h; ++t) {
        const double cr = wr[t * g], ci = wi[t * g];
        E* ar = re + (size_t)(j * len + t) * stride;
        E* ai = im + (size_t)(j * len + t) * stride;
        E* br = ar + (size_t)h * stride;
        E* bi = ai + (size_t)h * stride;
        for (int32_t l = 0; l < width; ++l) {
          const E xr = ar[l], xi = ai[l], yr = br[l], yi = bi[l];
          ar[l] = xr + yr;
          ai[l] = xi + yi;
          const E dr = xr - yr, di = xi - yi;
          br[l] = dr * cr - di * ci;
          bi[l] = dr * ci + di * cr;
        }
      }
    }
  }
}

void DifScalar(double* re, double* im, size_t stride, int32_t lanes, int32_t k) { Dif(re, im, stride, lanes, k); }
void DifVector(double* re, double* im, size_t stride, int32_t lanes, int32_t k) {
  Dif(reinterpret_cast<V4*>(re), reinterpret_cast<V4*>(im), stride / 4, lanes / 4, k);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void DifVectorAvx2(double* re, double* im, size_t stride, int32_t lanes, int32_t k) {
  Dif(reinterpret_cast<V4*>(re), reinterpret_cast<V4*>(im), stride / 4, lanes / 4, k);
}
bool UseAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// The transform of `lanes` columns side by side (row stride `stride` doubles).
void BatchDif(double* re, double* im, size_t stride, int32_t lanes, int32_t k) {
  const bool aligned = (reinterpret_cast<uintptr_t>(re) | reinterpret_cast<uintptr_t>(im)) % sizeof(V4) == 0;
  if (lanes % 4 != 0 || stride % 4 != 0 || !aligned) return DifScalar(re, im, stride, lanes, k);
#if defined(__x86_64__)
  if (UseAvx2()) return DifVectorAvx2(re, im, stride, lanes, k);
#endif
  DifVector(re, im, stride, lanes, k);
}

// The cosine transforms' steps around the complex transform of length 2N, shared by the single
// and the batched paths so that both give the same bits.
struct DctScales {
  explicit DctScales(int32_t n) : sqrtN(std::sqrt((double)n)), sqrt2N(std::sqrt(2.0 / n)), sqrt1N(std::sqrt(1.0 / n)) {}
  double sqrtN, sqrt2N, sqrt1N;
};

// Output m of the DCT-II from Z(m) = (zr, zi).
inline double DctOut(int32_t m, double zr, double zi, const double* cosT, const double* sinT, const DctScales& s) {
  if (m == 0) return zr / s.sqrtN;
  return (zi * sinT[m] + zr * cosT[m]) * s.sqrt2N;
}

// Output j of the DCT-III from the real part ar of the transform of the conjugated input.
inline double IdctOut(double ar, double x0, int32_t n2, const DctScales& s) {
  const double zr = ar / n2;  // the inverse transform's scaling, undone below as the formula has it
  return n2 * zr * s.sqrt2N + (s.sqrt1N - s.sqrt2N) * x0;
}

int SizeFail(const char* what) { return platform::Fail("memory", std::string(what) + ": size out of range"); }

// Lane blocks of the 2-D passes: at most this many lines side by side.
constexpr int32_t kLaneBlock = 32;

}  // namespace

int FftComplex(const double* input, double* output, int32_t k) {
  if (k < 0 || k > kFftMaxLog2 || !input || !output) return SizeFail("FftComplex");
  const int32_t n = 1 << k;
  double re[kMaxN], im[kMaxN];
  for (int32_t j = 0; j < n; ++j) {
    re[j] = input[2 * j];
    im[j] = input[2 * j + 1];
  }
  DifScalar(re, im, 1, 1, k);
  const uint16_t* rev = T().rev[k];
  for (int32_t m = 0; m < n; ++m) {
    output[2 * m] = re[rev[m]];
    output[2 * m + 1] = im[rev[m]];
  }
  return 1;
}

int InverseFftComplex(const double* input, double* output, int32_t k) {
  if (k < 0 || k > kFftMaxLog2 || !input || !output) return SizeFail("InverseFftComplex");
  const int32_t n = 1 << k;
  double re[kMaxN], im[kMaxN];
  for (int32_t j = 0; j < n; ++j) {
    re[j] = input[2 * j];
    im[j] = -input[2 * j + 1];
  }
  DifScalar(re, im, 1, 1, k);
  const uint16_t* rev = T().rev[k];
  for (int32_t m = 0; m < n; ++m) {
    output[2 * m] = re[rev[m]] / n;
    output[2 * m + 1] = -im[rev[m]] / n;
  }
  return 1;
}

int DctForward(const double* input, double* output, int32_t k) {
  if (k < 0 || k > kDctMaxLog2 || !input || !output) return SizeFail("DctForward");
  const int32_t n = 1 << k;
  double re[kMaxN], im[kMaxN];
  for (int32_t j = 0; j < 2 * n; ++j) {
    re[j] = j < n ? input[j] : 0.0;
    im[j] = 0.0;
  }
  DifScalar(re, im, 1, 1, k + 1);
  const uint16_t* rev = T().rev[k + 1];
  const DctScales s(n);
  for (int32_t m = 0; m < n; ++m) output[m] = DctOut(m, re[rev[m]], im[rev[m]], T().cosT[k], T().sinT[k], s);
  return 1;
}

int DctInverse(const double* input, double* output, int32_t k) {
  if (k < 0 || k > kDctMaxLog2 || !input || !output) return SizeFail("DctInverse");
  const int32_t n = 1 << k;
  double re[kMaxN], im[kMaxN];
  const double* c = T().cosT[k];
  const double* sn = T().sinT[k];
  const double x0 = input[0];
  for (int32_t m = 0; m < 2 * n; ++m) {
    re[m] = m < n ? input[m] * c[m] : 0.0;
    im[m] = m < n ? -(input[m] * sn[m]) : 0.0;
  }
  DifScalar(re, im, 1, 1, k + 1);
  const uint16_t* rev = T().rev[k + 1];
  const DctScales s(n);
  for (int32_t j = 0; j < n; ++j) output[j] = IdctOut(re[rev[j]], x0, 2 * n, s);
  return 1;
}

double PowInt(double x, int32_t e) {
  uint64_t u = e < 0 ? (uint64_t)(-(int64_t)e) : (uint64_t)e;
  double result = 1.0, base = x;
  while (u) {
    if (u & 1) result *= base;
    base *= base;
    u >>= 1;
  }
  return e < 0 ? 1.0 / result : result;
}

int FftSquare::Allocate(int32_t log2Side) {
  Free();
  if (log2Side < 0 || log2Side > kFftMaxLog2) return SizeFail("FftSquare::Allocate");
  const size_t n = (size_t)1 << log2Side;
  m_block.reset(new (std::nothrow) double[n * n]);
  if (!m_block) return platform::Fail("memory", "FftSquare::Allocate: out of memory", ENOMEM);
  data = m_block.get();
  N = (int32_t)n;
  k = log2Side;
  return 1;
}

void FftSquare::Free() {
  m_block.reset();
  data = nullptr;
  N = 0;
  k = 0;
}

double* FftSquare::Scratch(size_t doubles) {
  if (m_scratchSize < doubles) {
    m_scratch.reset(new (std::nothrow) double[doubles + 8]);
    m_scratchSize = m_scratch ? doubles : 0;
    if (!m_scratch) {
      platform::Fail("memory", "FftSquare: out of memory", ENOMEM);
      return nullptr;
    }
  }
  // The vector passes load whole lane blocks, which start at multiples of 4 doubles from here.
  const uintptr_t p = reinterpret_cast<uintptr_t>(m_scratch.get());
  return reinterpret_cast<double*>((p + 63) & ~(uintptr_t)63);
}

int FftSquare::Transform(int32_t forward) {
  if (!data || k > kDctMaxLog2) return SizeFail("FftSquare::Transform");
  const int32_t n = N, n2 = 2 * N;
  const int32_t lanes = n < kLaneBlock ? n : kLaneBlock;
  double* re = Scratch(2 * (size_t)n2 * lanes);
  if (!re) return 0;
  double* im = re + (size_t)n2 * lanes;
  const uint16_t* rev = T().rev[k + 1];
  const double* c = T().cosT[k];
  const double* sn = T().sinT[k];
  const DctScales s(n);
  double x0[kLaneBlock];

  // One pass: `lanes` lines starting at line b0; element j of line l is data[l * lineStep + j * elemStep].
  auto forwardPass = [&](size_t lineStep, size_t elemStep) {
    for (int32_t b0 = 0; b0 < n; b0 += lanes) {
      for (int32_t j = 0; j < n2; ++j)
        for (int32_t l = 0; l < lanes; ++l) {
          re[(size_t)j * lanes + l] = j < n ? data[(b0 + l) * lineStep + j * elemStep] : 0.0;
          im[(size_t)j * lanes + l] = 0.0;
        }
      BatchDif(re, im, lanes, lanes, k + 1);
      for (int32_t m = 0; m < n; ++m) {
        const double* zr = re + (size_t)rev[m] * lanes;
        const double* zi = im + (size_t)rev[m] * lanes;
        for (int32_t l = 0; l < lanes; ++l) data[(b0 + l) * lineStep + m * elemStep] = DctOut(m, zr[l], zi[l], c, sn, s);
      }
    }
  };
  auto inversePass = [&](size_t lineStep, size_t elemStep) {
    for (int32_t b0 = 0; b0 < n; b0 += lanes) {
      for (int32_t l = 0; l < lanes; ++l) x0[l] = data[(b0 + l) * lineStep];
      for (int32_t m = 0; m < n2; ++m)
        for (int32_t l = 0; l < lanes; ++l) {
          const double x = m < n ? data[(b0 + l) * lineStep + m * elemStep] : 0.0;
          re[(size_t)m * lanes + l] = m < n ? x * c[m] : 0.0;
          im[(size_t)m * lanes + l] = m < n ? -(x * sn[m]) : 0.0;
        }
      BatchDif(re, im, lanes, lanes, k + 1);
      for (int32_t j = 0; j < n; ++j) {
        const double* ar = re + (size_t)rev[j] * lanes;
        for (int32_t l = 0; l < lanes; ++l) data[(b0 + l) * lineStep + j * elemStep] = IdctOut(ar[l], x0[l], n2, s);
      }
    }
  };
  if (forward) {
    forwardPass(n, 1);  // rows
    forwardPass(1, n);  // columns
  } else {
    inversePass(1, n);
    inversePass(n, 1);
  }
  return 1;
}

int FftSquare::ForwardComplex(double* output) {
  if (!data || !output) return SizeFail("FftSquare::ForwardComplex");
  const int32_t n = N;
  const size_t nn = (size_t)n * n;
  const int32_t lanes = n < kLaneBlock ? n : kLaneBlock;
  double* tre = Scratch(2 * nn + 2 * (size_t)n * lanes);
  if (!tre) return 0;
  double* tim = tre + nn;
  double* bre = tim + nn;
  double* bim = bre + (size_t)n * lanes;
  const uint16_t* rev = T().rev[k];

  // Rows, `lanes` at a time, into the temporary planes.
  for (int32_t r0 = 0; r0 < n; r0 += lanes) {
    for (int32_t j = 0; j < n; ++j)
      for (int32_t l = 0; l < lanes; ++l) {
        bre[(size_t)j * lanes + l] = data[(size_t)(r0 + l) * n + j];
        bim[(size_t)j * lanes + l] = 0.0;
      }
    BatchDif(bre, bim, lanes, lanes, k);
    for (int32_t l = 0; l < lanes; ++l)
      for (int32_t m = 0; m < n; ++m) {
        tre[(size_t)(r0 + l) * n + m] = bre[(size_t)rev[m] * lanes + l];
        tim[(size_t)(r0 + l) * n + m] = bim[(size_t)rev[m] * lanes + l];
      }
  }
  // Columns: already side by side in the temporary planes.
  for (int32_t c0 = 0; c0 < n; c0 += 2 * lanes) {
    const int32_t width = n - c0 < 2 * lanes ? n - c0 : 2 * lanes;
    BatchDif(tre + c0, tim + c0, n, width, k);
  }
  for (int32_t m = 0; m < n; ++m) {
    const double* zr = tre + (size_t)rev[m] * n;
    const double* zi = tim + (size_t)rev[m] * n;
    double* out = output + 2 * (size_t)m * n;
    for (int32_t c = 0; c < n; ++c) {
      out[2 * c] = zr[c];
      out[2 * c + 1] = zi[c];
    }
  }
  return 1;
}

int FftSquare::InverseComplex(const double* input) {
  if (!data || !input) return SizeFail("FftSquare::InverseComplex");
  const int32_t n = N;
  const size_t nn = (size_t)n * n;
  const int32_t lanes = n < kLaneBlock ? n : kLaneBlock;
  double* tre = Scratch(2 * nn + 2 * (size_t)n * lanes);
  if (!tre) return 0;
  double* tim = tre + nn;
  double* bre = tim + nn;
  double* bim = bre + (size_t)n * lanes;
  const uint16_t* rev = T().rev[k];

  // Columns of the conjugated input.
  for (size_t i = 0; i < nn; ++i) {
    tre[i] = input[2 * i];
    tim[i] = -input[2 * i + 1];
  }
  for (int32_t c0 = 0; c0 < n; c0 += 2 * lanes) {
    const int32_t width = n - c0 < 2 * lanes ? n - c0 : 2 * lanes;
    BatchDif(tre + c0, tim + c0, n, width, k);
  }
  // Row m of the column result is conj(A(rev m)) / n; its conjugate feeds the row transform.
  for (int32_t m0 = 0; m0 < n; m0 += lanes) {
    for (int32_t l = 0; l < lanes; ++l) {
      const double* ar = tre + (size_t)rev[m0 + l] * n;
      const double* ai = tim + (size_t)rev[m0 + l] * n;
      for (int32_t c = 0; c < n; ++c) {
        bre[(size_t)c * lanes + l] = ar[c] / n;
        bim[(size_t)c * lanes + l] = -(-ai[c] / n);
      }
    }
    BatchDif(bre, bim, lanes, lanes, k);
    for (int32_t l = 0; l < lanes; ++l) {
      double* out = data + (size_t)(m0 + l) * n;
      for (int32_t c = 0; c < n; ++c) out[c] = bre[(size_t)rev[c] * lanes + l] / n;
    }
  }
  return 1;
}
