#include "nn/ConvKernels.h"

#include "nn/NNMath.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_X86_KERNELS 1
#endif

int64_t PairBankSize(int32_t filters, int32_t n) { return (int64_t)(filters / 2) * 8 * (n / 4); }

void BuildPairBank(const float* bank, int32_t filters, int32_t n, float* pairs) {
  const int32_t groups = n / 4;
  for (int32_t p = 0; p < filters / 2; ++p) {
    const float* f0 = bank + (int64_t)(2 * p) * n;
    const float* f1 = f0 + n;
    float* dst = pairs + (int64_t)p * 8 * groups;
    for (int32_t g = 0; g < groups; ++g) {
      for (int j = 0; j < 4; ++j) dst[8 * g + j] = f0[4 * g + j];
      for (int j = 0; j < 4; ++j) dst[8 * g + 4 + j] = f1[4 * g + j];
    }
  }
}

#ifdef QV_X86_KERNELS
namespace {

// NW windows x NF filters with four-lane SSE sums.
template <int NW, int NF>
inline void SseBlock(const float* win, ptrdiff_t winStep, const float* bank, int32_t n, float* out,
                     ptrdiff_t outStride) {
  __m128 acc[NW][NF];
#pragma GCC unroll 8
  for (int w = 0; w < NW; ++w)
#pragma GCC unroll 8
    for (int f = 0; f < NF; ++f) acc[w][f] = _mm_setzero_ps();
  const int32_t whole = n & ~3;
  for (int32_t i = 0; i < whole; i += 4) {
    __m128 x[NW];
#pragma GCC unroll 8
    for (int w = 0; w < NW; ++w) x[w] = _mm_loadu_ps(win + w * winStep + i);
#pragma GCC unroll 8
    for (int f = 0; f < NF; ++f) {
      __m128 b = _mm_loadu_ps(bank + (ptrdiff_t)f * n + i);
#pragma GCC unroll 8
      for (int w = 0; w < NW; ++w) acc[w][f] = _mm_add_ps(acc[w][f], _mm_mul_ps(x[w], b));
    }
  }
  for (int w = 0; w < NW; ++w)
    for (int f = 0; f < NF; ++f) {
      alignas(16) float l[4];
      _mm_store_ps(l, acc[w][f]);
      float r = (l[0] + l[1]) + (l[2] + l[3]);
      const float* a = win + w * winStep;
      const float* b = bank + (ptrdiff_t)f * n;
      for (int32_t i = whole; i < n; ++i) r += a[i] * b[i];
      out[w * outStride + f] = r;
    }
}

// NW windows x NP filter pairs: the low half of each 8-lane sum is filter 2p, the high half
// filter 2p + 1, each lane doing what the four-lane form does.
template <int NW, int NP>
__attribute__((target("avx"))) void AvxBlock(const float* win, ptrdiff_t winStep,
                                             const float* pairs, const float* bank, int32_t n,
                                             float* out, ptrdiff_t outStride) {
  const int32_t groups = n / 4;
  const ptrdiff_t pairStride = (ptrdiff_t)8 * groups;
  __m256 acc[NW][NP];
#pragma GCC unroll 8
  for (int w = 0; w < NW; ++w)
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) acc[w][p] = _mm256_setzero_ps();
  for (int32_t g = 0; g < groups; ++g) {
    __m256 x[NW];
#pragma GCC unroll 8
    for (int w = 0; w < NW; ++w)
      x[w] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(win + w * winStep + 4 * g));
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) {
      __m256 b = _mm256_loadu_ps(pairs + p * pairStride + 8 * g);
#pragma GCC unroll 8
      for (int w = 0; w < NW; ++w) acc[w][p] = _mm256_add_ps(acc[w][p], _mm256_mul_ps(x[w], b));
    }
  }
  const int32_t whole = groups * 4;
  for (int w = 0; w < NW; ++w)
    for (int p = 0; p < NP; ++p) {
      alignas(32) float l[8];
      _mm256_store_ps(l, acc[w][p]);
      const float* a = win + w * winStep;
      for (int h = 0; h < 2; ++h) {
        const float* lane = l + 4 * h;
        float r = (lane[0] + lane[1]) + (lane[2] + lane[3]);
        const float* b = bank + (ptrdiff_t)(2 * p + h) * n;
        for (int32_t i = whole; i < n; ++i) r += a[i] * b[i];
        out[w * outStride + 2 * p + h] = r;
      }
    }
}

template <int NW>
void SseRows(const float* win, ptrdiff_t winStep, const float* bank, int32_t f0, int32_t filters,
             int32_t n, float* out, ptrdiff_t outStride) {
  int32_t f = f0;
  for (; f + 4 <= filters; f += 4)
    SseBlock<NW, 4>(win, winStep, bank + (ptrdiff_t)f * n, n, out + f, outStride);
  for (; f < filters; ++f) SseBlock<NW, 1>(win, winStep, bank + (ptrdiff_t)f * n, n, out + f, outStride);
}

template <int NW>
__attribute__((target("avx"))) void AvxRows(const float* win, ptrdiff_t winStep,
                                            const float* pairs, const float* bank,
                                            int32_t filters, int32_t n, float* out,
                                            ptrdiff_t outStride) {
  const ptrdiff_t pairStride = (ptrdiff_t)8 * (n / 4);
  const int32_t pairCount = filters / 2;
  int32_t p = 0;
  for (; p + 4 <= pairCount; p += 4)
    AvxBlock<NW, 4>(win, winStep, pairs + p * pairStride, bank + (ptrdiff_t)2 * p * n, n, out + 2 * p,
                    outStride);
  for (; p < pairCount; ++p)
    AvxBlock<NW, 1>(win, winStep, pairs + p * pairStride, bank + (ptrdiff_t)2 * p * n, n, out + 2 * p,
                    outStride);
  if (filters & 1) SseRows<NW>(win, winStep, bank, filters - 1, filters, n, out, outStride);
}

}  // namespace

void ConvRowsWidth4(const float* win, ptrdiff_t winStep, int32_t rows, const float* bank,
                    const float* pairs, int32_t filters, int32_t n, float* out, ptrdiff_t outStride,
                    bool avx) {
  // Two windows at a time share every weight load; two rows of 4 filter pairs keep eight
  // independent sums in flight.
  const bool usePairs = avx && pairs && n >= 4 && filters >= 2;
  int32_t r = 0;
  for (; r + 2 <= rows; r += 2) {
    const float* w = win + r * winStep;
    float* o = out + r * outStride;
    if (usePairs)
      AvxRows<2>(w, winStep, pairs, bank, filters, n, o, outStride);
    else
      SseRows<2>(w, winStep, bank, 0, filters, n, o, outStride);
  }
  if (r < rows) {
    const float* w = win + r * winStep;
    float* o = out + r * outStride;
    if (usePairs)
      AvxRows<1>(w, winStep, pairs, bank, filters, n, o, outStride);
    else
      SseRows<1>(w, winStep, bank, 0, filters, n, o, outStride);
  }
}
#else
void ConvRowsWidth4(const float* win, ptrdiff_t winStep, int32_t rows, const float* bank,
                    const float*, int32_t filters, int32_t n, float* out, ptrdiff_t outStride, bool) {
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t f = 0; f < filters; ++f)
      out[r * outStride + f] = DotProduct(win + r * winStep, bank + (ptrdiff_t)f * n, n, 4);
}
#endif
