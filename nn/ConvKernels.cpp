/*
 * Computes the dot product of every given window with every filter of a bank, in registers of 4, 8
 * or 16 floats. BuildWideBank rearranges the weights ahead of time; ConvRowsWidth4 then takes the
 * lane count it is handed and walks the windows in small batches. The Rows functions split the
 * filters into groups, and the Block functions run one batch of windows against one batch of
 * filters. Filters that fill no group are read from the plain bank, so both banks must hold the
 * same weights.
 */
#include "nn/ConvKernels.h"

#include "nn/NNMath.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_X86_KERNELS 1
#endif

// Floats that BuildWideBank writes for the same arguments. Both divisions round down: 10 filters
// of 27 weights with 4 lanes give 2 groups of 6 runs, 2 * 4 * 4 * 6 = 192 floats, while filters 8
// and 9 and the last 3 weights of each filter stay in the plain bank.
int64_t WideBankSize(int32_t filters, int32_t n, int32_t lanes) {
  if (lanes < 2) return 0;
  return (int64_t)(filters / lanes) * lanes * 4 * (n / 4);
}

// The caller provides room for WideBankSize floats and a nonzero lane count, which is a divisor
// here. With 2 lanes the output starts with weights 0-3 of filter 0, weights 0-3 of filter 1, then
// weights 4-7 of filter 0.
void BuildWideBank(const float* bank, int32_t filters, int32_t n, int32_t lanes, float* out) {
  const int32_t runs = n / 4;
  for (int32_t q = 0; q < filters / lanes; ++q) {
    float* dst = out + (int64_t)q * lanes * 4 * runs;
    for (int32_t g = 0; g < runs; ++g)
      for (int32_t l = 0; l < lanes; ++l) {
        const float* src = bank + (int64_t)(q * lanes + l) * n + 4 * g;
        for (int j = 0; j < 4; ++j) *dst++ = src[j];
      }
  }
}

#ifdef QV_X86_KERNELS
namespace {

// (l0 + l1) + (l2 + l3) of a four-lane sum, kept in registers.
inline float LaneSum(__m128 v) {
  // The shuffle gives l1, l1, l3, l3, so lane 0 of pairs holds l0 + l1 and lane 2 holds l2 + l3;
  // the other lanes are ignored. Lanes 1, 2, 3, 4 give 3 and 7, then 10.
  __m128 pairs = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1)));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}

// Adds the products past the last whole run one by one. Float addition depends on order, so they
// must come after the lane sum, not before it.
inline float Tail(float r, const float* a, const float* b, int32_t from, int32_t n) {
  for (int32_t i = from; i < n; ++i) r += a[i] * b[i];
  return r;
}

// NW windows x NF filters with four-lane SSE sums.
template <int NW, int NF>
inline void SseBlock(const float* win, ptrdiff_t winStep, const float* bank, int32_t n, float* out,
                     ptrdiff_t outStride) {
  __m128 acc[NW][NF];
#pragma GCC unroll 8
  for (int w = 0; w < NW; ++w)
#pragma GCC unroll 8
    for (int f = 0; f < NF; ++f) acc[w][f] = _mm_setzero_ps();
  // Rounds n down to a multiple of four: 27 becomes 24, and Tail adds weights 24 to 26.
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
#pragma GCC unroll 8
  for (int w = 0; w < NW; ++w)
#pragma GCC unroll 8
    for (int f = 0; f < NF; ++f)
      out[w * outStride + f] =
          Tail(LaneSum(acc[w][f]), win + w * winStep, bank + (ptrdiff_t)f * n, whole, n);
}

// Runs the filters from f0 on in fours, then singly. The wide forms use f0 to hand over their
// leftover filters; bank and out still point at filter 0, because f indexes both.
template <int NW>
void SseRows(const float* win, ptrdiff_t winStep, const float* bank, int32_t f0, int32_t filters,
             int32_t n, float* out, ptrdiff_t outStride) {
  int32_t f = f0;
  for (; f + 4 <= filters; f += 4)
    SseBlock<NW, 4>(win, winStep, bank + (ptrdiff_t)f * n, n, out + f, outStride);
  for (; f < filters; ++f) SseBlock<NW, 1>(win, winStep, bank + (ptrdiff_t)f * n, n, out + f, outStride);
}

// NW windows x NG groups of two filters: the low half of each 8-lane sum is the first filter
// of the group, the high half the second, each lane doing what the four-lane form does.
template <int NW, int NG>
__attribute__((target("avx"))) void AvxBlock(const float* win, ptrdiff_t winStep, const float* wide,
                                             const float* bank, int32_t n, float* out,
                                             ptrdiff_t outStride) {
  const int32_t runs = n / 4;
  const ptrdiff_t groupStride = (ptrdiff_t)8 * runs;
  __m256 acc[NW][NG];
#pragma GCC unroll 8
  for (int w = 0; w < NW; ++w)
#pragma GCC unroll 8
    for (int q = 0; q < NG; ++q) acc[w][q] = _mm256_setzero_ps();
  for (int32_t g = 0; g < runs; ++g) {
    __m256 x[NW];
#pragma GCC unroll 8
    // Both halves get the same four window values, so each half multiplies them with the weights
    // of its own filter.
    for (int w = 0; w < NW; ++w)
      x[w] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(win + w * winStep + 4 * g));
#pragma GCC unroll 8
    for (int q = 0; q < NG; ++q) {
      __m256 b = _mm256_loadu_ps(wide + q * groupStride + 8 * g);
#pragma GCC unroll 8
      for (int w = 0; w < NW; ++w) acc[w][q] = _mm256_add_ps(acc[w][q], _mm256_mul_ps(x[w], b));
    }
  }
  // The wide bank holds whole runs only; weights from here to n come from the plain bank, whose
  // filters lie n floats apart.
  const int32_t whole = runs * 4;
#pragma GCC unroll 8
  for (int w = 0; w < NW; ++w)
#pragma GCC unroll 8
    for (int q = 0; q < NG; ++q) {
      const float* a = win + w * winStep;
      out[w * outStride + 2 * q] =
          Tail(LaneSum(_mm256_castps256_ps128(acc[w][q])), a, bank + (ptrdiff_t)(2 * q) * n, whole, n);
      out[w * outStride + 2 * q + 1] =
          Tail(LaneSum(_mm256_extractf128_ps(acc[w][q], 1)), a, bank + (ptrdiff_t)(2 * q + 1) * n, whole, n);
    }
}

// One four-lane part of a 16-lane vector (the masked forms keep GCC from warning about the
// undefined pass-through operand of the plain ones).
template <int I>
__attribute__((target("avx512f"))) inline __m128 Quarter(__m512 v) {
  return _mm512_maskz_extractf32x4_ps(0xF, v, I);
}

// The same with four filters to a 16-lane vector.
template <int NW, int NG>
__attribute__((target("avx512f"))) void Avx512Block(const float* win, ptrdiff_t winStep,
                                                    const float* wide, const float* bank, int32_t n,
                                                    float* out, ptrdiff_t outStride) {
  const int32_t runs = n / 4;
  const ptrdiff_t groupStride = (ptrdiff_t)16 * runs;
  __m512 acc[NW][NG];
#pragma GCC unroll 8
  for (int w = 0; w < NW; ++w)
#pragma GCC unroll 8
    for (int q = 0; q < NG; ++q) acc[w][q] = _mm512_setzero_ps();
  for (int32_t g = 0; g < runs; ++g) {
    __m512 x[NW];
#pragma GCC unroll 8
    for (int w = 0; w < NW; ++w) x[w] = _mm512_maskz_broadcast_f32x4(0xFFFF, _mm_loadu_ps(win + w * winStep + 4 * g));
#pragma GCC unroll 8
    for (int q = 0; q < NG; ++q) {
      __m512 b = _mm512_loadu_ps(wide + q * groupStride + 16 * g);
#pragma GCC unroll 8
      for (int w = 0; w < NW; ++w) acc[w][q] = _mm512_add_ps(acc[w][q], _mm512_mul_ps(x[w], b));
    }
  }
  const int32_t whole = runs * 4;
#pragma GCC unroll 8
  for (int w = 0; w < NW; ++w)
#pragma GCC unroll 8
    for (int q = 0; q < NG; ++q) {
      const float* a = win + w * winStep;
      const float* b0 = bank + (ptrdiff_t)(4 * q) * n;
      float* o = out + w * outStride + 4 * q;
      o[0] = Tail(LaneSum(Quarter<0>(acc[w][q])), a, b0, whole, n);
      o[1] = Tail(LaneSum(Quarter<1>(acc[w][q])), a, b0 + n, whole, n);
      o[2] = Tail(LaneSum(Quarter<2>(acc[w][q])), a, b0 + 2 * n, whole, n);
      o[3] = Tail(LaneSum(Quarter<3>(acc[w][q])), a, b0 + 3 * n, whole, n);
    }
}

// Takes blocks of four groups, then single groups, then SSE for an odd last filter. Of 11 filters
// one block takes 0-7, a single group 8 and 9, and SseRows filter 10.
template <int NW>
__attribute__((target("avx"))) void AvxRows(const float* win, ptrdiff_t winStep, const float* wide,
                                            const float* bank, int32_t filters, int32_t n,
                                            float* out, ptrdiff_t outStride) {
  const ptrdiff_t groupStride = (ptrdiff_t)8 * (n / 4);
  const int32_t groups = filters / 2;
  int32_t q = 0;
  for (; q + 4 <= groups; q += 4)
    AvxBlock<NW, 4>(win, winStep, wide + q * groupStride, bank + (ptrdiff_t)2 * q * n, n, out + 2 * q,
                    outStride);
  for (; q < groups; ++q)
    AvxBlock<NW, 1>(win, winStep, wide + q * groupStride, bank + (ptrdiff_t)2 * q * n, n, out + 2 * q,
                    outStride);
  SseRows<NW>(win, winStep, bank, 2 * groups, filters, n, out, outStride);
}

// Works like AvxRows with four filters to a group, leaving up to three for SSE: of 23 filters,
// 0-15 go in one block, 16-19 as a single group and 20-22 to SseRows.
template <int NW>
__attribute__((target("avx512f"))) void Avx512Rows(const float* win, ptrdiff_t winStep,
                                                   const float* wide, const float* bank,
                                                   int32_t filters, int32_t n, float* out,
                                                   ptrdiff_t outStride) {
  const ptrdiff_t groupStride = (ptrdiff_t)16 * (n / 4);
  const int32_t groups = filters / 4;
  int32_t q = 0;
  for (; q + 4 <= groups; q += 4)
    Avx512Block<NW, 4>(win, winStep, wide + q * groupStride, bank + (ptrdiff_t)4 * q * n, n,
                       out + 4 * q, outStride);
  for (; q < groups; ++q)
    Avx512Block<NW, 1>(win, winStep, wide + q * groupStride, bank + (ptrdiff_t)4 * q * n, n,
                       out + 4 * q, outStride);
  SseRows<NW>(win, winStep, bank, 4 * groups, filters, n, out, outStride);
}

// Picks the register width for one batch of windows. Lane count 0 ends in the SSE branch, which
// starts at filter 0 and so covers them all.
template <int NW>
void Rows(const float* win, ptrdiff_t winStep, const float* bank, WideBank wide, int32_t filters,
          int32_t n, float* out, ptrdiff_t outStride) {
  if (wide.lanes == 4)
    Avx512Rows<NW>(win, winStep, wide.data, bank, filters, n, out, outStride);
  else if (wide.lanes == 2)
    AvxRows<NW>(win, winStep, wide.data, bank, filters, n, out, outStride);
  else
    SseRows<NW>(win, winStep, bank, 0, filters, n, out, outStride);
}

}  // namespace

void ConvRowsWidth4(const float* win, ptrdiff_t winStep, int32_t rows, const float* bank,
                    WideBank wide, int32_t filters, int32_t n, float* out, ptrdiff_t outStride) {
  // Uses the plain bank alone when there is no wide data, no whole run of four weights or no
  // kernel for the lane count. The processor is not tested here, so the caller must pass only lane
  // counts it supports.
  if (!wide.data || n < 4 || (wide.lanes != 2 && wide.lanes != 4)) wide.lanes = 0;
  // Several windows at a time share every weight load and keep eight or more sums in
  // flight; the 32 registers of AVX-512 hold four windows' worth.
  int32_t r = 0;
  if (wide.lanes == 4)
    for (; r + 4 <= rows; r += 4)
      Avx512Rows<4>(win + r * winStep, winStep, wide.data, bank, filters, n, out + r * outStride, outStride);
  // Pairs take what the batches of four left, or start from row 0 in the narrower forms. Seven
  // rows run as 4, 2, 1 with 4 lanes and as 2, 2, 2, 1 with 2 lanes.
  for (; r + 2 <= rows; r += 2)
    Rows<2>(win + r * winStep, winStep, bank, wide, filters, n, out + r * outStride, outStride);
  if (r < rows) Rows<1>(win + r * winStep, winStep, bank, wide, filters, n, out + r * outStride, outStride);
}
#else
// The wide bank is ignored here and each output is its own DotProduct call, with the same layout
// of out.
void ConvRowsWidth4(const float* win, ptrdiff_t winStep, int32_t rows, const float* bank, WideBank,
                    int32_t filters, int32_t n, float* out, ptrdiff_t outStride) {
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t f = 0; f < filters; ++f)
      out[r * outStride + f] = DotProduct(win + r * winStep, bank + (ptrdiff_t)f * n, n, 4);
}
#endif
