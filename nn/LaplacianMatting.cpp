#include "nn/LaplacianMatting.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/ImageParallel.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

constexpr uint8_t kKeep = 255;
// The unknown pixels gather in a few rows: pieces of four rows spread them over the threads.
constexpr int64_t kRowWork = 4096;
// Rows per piece of the weights: each piece works out the statistics of one row above and below
// it again.
constexpr int64_t kStatisticRows = 8;

// The weight blocks of a large matte run to hundreds of megabytes, fresh for each run: taken
// one 4 KiB page fault at a time, on all threads at once, their faults cost more than the work.
// Large pages where the system grants them.
void AdviseLargePages(void* p, size_t bytes) {
  constexpr uintptr_t kPage = 4096;
  if (!p || bytes < ((size_t)8 << 20)) return;
  const uintptr_t begin = ((uintptr_t)p + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = ((uintptr_t)p + bytes) & ~(kPage - 1);
  if (end > begin) madvise((void*)begin, end - begin, MADV_HUGEPAGE);
}

bool SameGeometry(const ImageBuffer* a, const ImageBuffer* b) {
  return a->width == b->width && a->height == b->height;
}

// One window around an unknown pixel p: its channel, its mean, s^2 + 1000, and p's value minus
// the mean in that channel.
struct Window {
  int32_t channel;
  int64_t mean;
  double spread;
  double inverse;  // 1 / spread
  int64_t centred;
};

constexpr double kMinusNinth = -1.0 / 9;
// The taps of the neighbours after a pixel in raster order.
constexpr uint32_t kAfterTaps = ((1u << kLaplacianTaps) - 1) & ~((1u << (kLaplacianCentre + 1)) - 1);
// The centre of a block whose other weights are all in place: minus their sum; and the divisor
// of its pixel, or 0 when the weights nearly cancel out.
int32_t FinishBlock(int16_t* block) {
  int32_t others = 0;
  int64_t magnitude = 0;
#if defined(__SSE2__)
  // Eight taps at a time in 32-bit lanes (24 x 32768 cannot overflow them).
  block[kLaplacianCentre] = 0;
  __m128i sum = _mm_setzero_si128(), size = _mm_setzero_si128();
  for (int at = 0; at < 24; at += 8) {
    const __m128i v = _mm_loadu_si128((const __m128i*)(block + at));
    const __m128i halves[2] = {_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)};
    for (const __m128i& half : halves) {
      const __m128i sign = _mm_srai_epi32(half, 31);
      sum = _mm_add_epi32(sum, half);
      size = _mm_add_epi32(size, _mm_sub_epi32(_mm_xor_si128(half, sign), sign));
    }
  }
  alignas(16) int32_t s[4], m[4];
  _mm_store_si128((__m128i*)s, sum);
  _mm_store_si128((__m128i*)m, size);
  others = s[0] + s[1] + s[2] + s[3] + block[24];
  magnitude = (int64_t)m[0] + m[1] + m[2] + m[3] + std::abs(block[24]);
#else
  for (int tap = 0; tap < kLaplacianTaps; ++tap) {
    if (tap == kLaplacianCentre) continue;
    others += block[tap];
    magnitude += std::abs(block[tap]);
  }
#endif
  block[kLaplacianCentre] = (int16_t)-others;
  return std::abs(others) > magnitude / 10 ? others : 0;
}

// The weight of neighbour q from the windows [wy0, wy1] x [wx0, wx1] of the 3 x 3 around p, by
// the definition's own divisions and summation order.
int32_t ExactWeight(const Window (&windows)[3][3], const uint16_t* q, int32_t wy0, int32_t wy1, int32_t wx0, int32_t wx1) {
  double terms = 0;
  for (int32_t wy = wy0; wy <= wy1; ++wy)
    for (int32_t wx = wx0; wx <= wx1; ++wx) {
      const Window& win = windows[wy][wx];
      const int64_t product = ((int64_t)q[win.channel] - win.mean) * win.centred;
      terms += ((double)product / win.spread + 1) / -9;
    }
  return (int32_t)std::trunc(1000 * terms + 0.5);
}

// 1 / (s^2 + 1000) for s = 4 x the deviation field of a statistics code word.
const double* InverseSpreads() {
  static const std::vector<double> table = [] {
    std::vector<double> t(1 << 14);
    for (int64_t d = 0; d < (1 << 14); ++d) t[(size_t)d] = 1 / (double)(16 * d * d + 1000);
    return t;
  }();
  return table.data();
}

#if defined(__SSE2__)
// Sum of weight x alpha over a 5 x 5 neighbourhood without its centre, exactly as the scalar
// one: each alpha is split into its high and low bytes so that the products of the signed
// 16-bit weights add up in 32-bit lanes (at most 24 x 32768 x 255 each) without overflow.
// Reads 8 alphas a row from |alpha| (the top-left of the neighbourhood): 3 past the fifth.
inline int64_t InnerSum(const int16_t* block, const uint16_t* alpha, size_t stride) {
  const __m128i five = _mm_setr_epi16(-1, -1, -1, -1, -1, 0, 0, 0);
  const __m128i noCentre = _mm_setr_epi16(-1, -1, 0, -1, -1, 0, 0, 0);
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  for (int r = 0; r < 5; ++r) {
    // The last row's weights are read ending at the block's end and moved down.
    const __m128i weights =
        r < 4 ? _mm_and_si128(_mm_loadu_si128((const __m128i*)(block + 5 * r)), r == 2 ? noCentre : five)
              : _mm_srli_si128(_mm_loadu_si128((const __m128i*)(block + 17)), 6);
    const __m128i a = _mm_loadu_si128((const __m128i*)(alpha + r * stride));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(weights, _mm_and_si128(a, lowByte)));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(weights, _mm_srli_epi16(a, 8)));
  }
  alignas(16) int32_t l[4], h[4];
  _mm_store_si128((__m128i*)l, lo);
  _mm_store_si128((__m128i*)h, hi);
  return 256 * ((int64_t)h[0] + h[1] + h[2] + h[3]) + ((int64_t)l[0] + l[1] + l[2] + l[3]);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define QV_MATTING_AVX2 1
#define QV_AVX2_FN __attribute__((target("avx2")))

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The rows of one run of four pixels (x0 .. x0 + 3, y), all with their 5 x 5 neighbourhood
// inside the picture: colour channels as int32 planes of rows y - 2 .. y + 2, statistics rows
// y - 1 .. y + 1.
struct RunRows {
  const int32_t* plane[5][3];
  const uint16_t* mean[3];
  const uint16_t* code[3];
};

// A window's channel in each lane: channel 0 where is0, 1 where is1, else 2.
QV_AVX2_FN inline __m256d Pick(const __m256d* bgr, __m256d is0, __m256d is1) {
  return _mm256_blendv_pd(_mm256_blendv_pd(bgr[2], bgr[1], is1), bgr[0], is0);
}

// The weights of the neighbours in need (a bit per tap, never the centre) for the four pixels
// at once, summed in any order with reciprocals. weight[tap][lane] is the rounded weight, valid
// where bit lane of good[tap] is set: elsewhere the sum came within its error bound of a rounding
// edge, or the tap was not asked for.
template <bool kAfterOnly>
QV_AVX2_FN void RunWeightsAvx2(const RunRows& in, int32_t x0, const double* inverse, double slackPerSize, uint32_t asked,
                               int32_t (*weight)[4], int32_t* good) {
  // The common case, only the neighbours after the pixels, is known when compiled: the unrolled
  // loops then skip the others' loads and sums.
  const uint32_t need = kAfterOnly ? kAfterTaps : asked;
  __m256d nb[5][5][3];
#pragma GCC unroll 5
  for (int r = 0; r < 5; ++r)
#pragma GCC unroll 5
    for (int c = 0; c < 5; ++c)
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k)
        nb[r][c][k] = _mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(in.plane[r][k] + x0 - 2 + c)));
  __m256d ratios[5][5], sizes[5][5];
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) ratios[r][c] = sizes[r][c] = _mm256_setzero_pd();
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
#pragma GCC unroll 3
  for (int wy = 0; wy < 3; ++wy)
#pragma GCC unroll 3
    for (int wx = 0; wx < 3; ++wx) {
      const int32_t at = x0 + wx - 1;
      const __m128i code = _mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)(in.code[wy] + at)));
      const __m256d mean = _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)(in.mean[wy] + at))));
      const __m128i channel = _mm_srli_epi32(code, 14);
      alignas(16) int32_t deviation[4];
      _mm_store_si128((__m128i*)deviation, _mm_and_si128(code, _mm_set1_epi32(0x3FFF)));
      const __m256d inv = _mm256_set_pd(inverse[deviation[3]], inverse[deviation[2]], inverse[deviation[1]], inverse[deviation[0]]);
      const __m256d is0 = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(channel, _mm_setzero_si128())));
      const __m256d is1 = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(channel, _mm_set1_epi32(1))));
      const __m256d a = _mm256_mul_pd(_mm256_sub_pd(Pick(nb[2][2], is0, is1), mean), inv);
#pragma GCC unroll 3
      for (int ey = 0; ey < 3; ++ey)
#pragma GCC unroll 3
        for (int ex = 0; ex < 3; ++ex) {
          const int r = wy + ey, c = wx + ex;
          if (!(need >> (r * 5 + c) & 1)) continue;
          const __m256d ratio = _mm256_mul_pd(_mm256_sub_pd(Pick(nb[r][c], is0, is1), mean), a);
          ratios[r][c] = _mm256_add_pd(ratios[r][c], ratio);
          sizes[r][c] = _mm256_add_pd(sizes[r][c], _mm256_and_pd(ratio, magnitude));
        }
    }
  const __m256d ninth = _mm256_set1_pd(-1.0 / 9), thousand = _mm256_set1_pd(1000), half = _mm256_set1_pd(0.5);
  const __m256d one = _mm256_set1_pd(1), bound = _mm256_set1_pd(slackPerSize), range = _mm256_set1_pd(2e9);
#pragma GCC unroll 5
  for (int r = 0; r < 5; ++r)
#pragma GCC unroll 5
    for (int c = 0; c < 5; ++c) {
      const int tap = r * 5 + c;
      if (!(need >> tap & 1)) {
        good[tap] = 0;
        continue;
      }
      // Windows shared by p and a neighbour at (c - 2, r - 2).
      const __m256d n = _mm256_set1_pd((double)((3 - std::abs(r - 2)) * (3 - std::abs(c - 2))));
      const __m256d fast = _mm256_mul_pd(_mm256_add_pd(ratios[r][c], n), ninth);
      const __m256d slack = _mm256_mul_pd(_mm256_add_pd(sizes[r][c], n), bound);
      const __m256d scaled = _mm256_add_pd(_mm256_mul_pd(fast, thousand), half);
      const __m256d whole = _mm256_round_pd(scaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      const __m256d part = _mm256_and_pd(_mm256_sub_pd(scaled, whole), magnitude);
      const __m256d ok = _mm256_and_pd(
          _mm256_and_pd(_mm256_cmp_pd(part, slack, _CMP_GT_OQ), _mm256_cmp_pd(_mm256_sub_pd(one, part), slack, _CMP_GT_OQ)),
          _mm256_cmp_pd(_mm256_and_pd(scaled, magnitude), range, _CMP_LT_OQ));
      good[tap] = _mm256_movemask_pd(ok);
      _mm_storeu_si128((__m128i*)weight[tap], _mm256_cvttpd_epi32(_mm256_and_pd(whole, ok)));
    }
}

QV_AVX2_FN inline __m256i PickChannel(const __m256i* v, __m256i isG, __m256i isR) {
  return _mm256_blendv_epi8(_mm256_blendv_epi8(v[0], v[1], isG), v[2], isR);
}

// Window statistics of the eight centres x0 .. x0 + 7 of one row, all with both column
// neighbours inside the picture; rows[r][k] is channel k of the row above (r = 0), the row
// itself and the row below, clamped into the picture, as int32 planes. The same integers as
// the scalar statistics: the squares are summed as exact integers in doubles.
QV_AVX2_FN void StatsRunAvx2(const int32_t* const (&rows)[3][3], int32_t x0, uint16_t* mean, uint16_t* code) {
  __m256i lo[3], hi[3], sum[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = hi[k] = sum[k] = _mm256_loadu_si256((const __m256i*)(rows[1][k] + x0));
    sum[k] = _mm256_setzero_si256();
    for (int r = 0; r < 3; ++r)
      for (int c = -1; c <= 1; ++c) {
        const __m256i v = _mm256_loadu_si256((const __m256i*)(rows[r][k] + x0 + c));
        lo[k] = _mm256_min_epi32(lo[k], v);
        hi[k] = _mm256_max_epi32(hi[k], v);
        sum[k] = _mm256_add_epi32(sum[k], v);
      }
  }
  const __m256i rangeB = _mm256_sub_epi32(hi[0], lo[0]), rangeG = _mm256_sub_epi32(hi[1], lo[1]),
                rangeR = _mm256_sub_epi32(hi[2], lo[2]);
  // R when its range is at least both others; else G when B's range is below G's; else B.
  const __m256i isR = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(rangeG, rangeR), _mm256_cmpgt_epi32(rangeB, rangeR)),
                                          _mm256_set1_epi32(-1));
  const __m256i isG = _mm256_andnot_si256(isR, _mm256_cmpgt_epi32(rangeG, rangeB));
  // Sums stay below 2^24: the float quotient truncates to the integer one.
  const __m256i m = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(PickChannel(sum, isG, isR)), _mm256_set1_ps(9.0f)));
  __m256d squaresLo = _mm256_setzero_pd(), squaresHi = _mm256_setzero_pd();
  for (int r = 0; r < 3; ++r)
    for (int c = -1; c <= 1; ++c) {
      __m256i v[3];
      for (int k = 0; k < 3; ++k) v[k] = _mm256_loadu_si256((const __m256i*)(rows[r][k] + x0 + c));
      const __m256i d = _mm256_sub_epi32(PickChannel(v, isG, isR), m);
      const __m256d dl = _mm256_cvtepi32_pd(_mm256_castsi256_si128(d));
      const __m256d dh = _mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1));
      squaresLo = _mm256_add_pd(squaresLo, _mm256_mul_pd(dl, dl));
      squaresHi = _mm256_add_pd(squaresHi, _mm256_mul_pd(dh, dh));
    }
  const __m256d nine = _mm256_set1_pd(9.0);
  const __m128i devLo = _mm256_cvttpd_epi32(_mm256_sqrt_pd(_mm256_div_pd(squaresLo, nine)));
  const __m128i devHi = _mm256_cvttpd_epi32(_mm256_sqrt_pd(_mm256_div_pd(squaresHi, nine)));
  const __m256i deviation = _mm256_set_m128i(devHi, devLo);
  const __m256i channel = _mm256_or_si256(_mm256_and_si256(isR, _mm256_set1_epi32(2)), _mm256_and_si256(isG, _mm256_set1_epi32(1)));
  const __m256i c = _mm256_or_si256(_mm256_slli_epi32(channel, 14), _mm256_srli_epi32(deviation, 2));
  _mm_storeu_si128((__m128i*)(mean + x0), _mm_packus_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)));
  _mm_storeu_si128((__m128i*)(code + x0), _mm_packus_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1)));
}
#endif

}  // namespace

// The scratch rows of one thread while it works out weights.
struct WeightScratch {
  std::vector<uint16_t> mean, code;
  std::vector<uint32_t> done;
  uint32_t stamp = 0;
  std::vector<int32_t> plane;  // colour rows as B, G, R planes, for the vector sums
};

CLaplasianMattingOptimize::CLaplasianMattingOptimize() = default;
CLaplasianMattingOptimize::~CLaplasianMattingOptimize() { m_previous.Free(); }

int CLaplasianMattingOptimize::TakeParams() {
  CopyParams(m_params);
  const LaplacianMattingParams& p = m_params;
  if (!p.colour || p.colour->IsEmpty() || !p.alpha || p.alpha->IsEmpty() || !p.known || p.known->IsEmpty())
    return platform::Fail("matting", "matte refinement without its images");
  if (!SameGeometry(p.colour, p.alpha) || !SameGeometry(p.colour, p.known))
    return platform::Fail("matting", "matte refinement images of different sizes");
  return 1;
}

void CLaplasianMattingOptimize::FreeWeights() {
  m_capacity = 0;
  m_weights.reset();
  m_divisor.reset();
  m_unknownX.reset();
  std::vector<int64_t>().swap(m_rowIndex);
  std::vector<int32_t>().swap(m_rowUnknown);
}

const int16_t* CLaplasianMattingOptimize::WeightsAt(int32_t x, int32_t y) const {
  if (!m_weights || y < 0 || y >= (int32_t)m_rowIndex.size() || m_rowIndex[y] < 0) return nullptr;
  const int32_t* first = m_unknownX.get() + m_rowIndex[y];
  const int32_t* last = first + m_rowUnknown[y];
  const int32_t* at = std::lower_bound(first, last, x);
  if (at == last || *at != x) return nullptr;
  return m_weights.get() + (at - m_unknownX.get()) * kLaplacianTaps;
}

int CLaplasianMattingOptimize::CountUnknown(std::vector<int32_t>& perRow) const {
  const ImageMask8& known = *m_params.known;
  const int32_t w = known.width, h = known.height;
  if (!platform::TryResize(perRow, (size_t)h)) return 0;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* k = known.Row(y);
      int32_t n = 0;
      for (int32_t x = 0; x < w; ++x) n += k[x] != kKeep;
      perRow[(size_t)y] = n;
    }
  });
  return 1;
}

int CLaplasianMattingOptimize::PrepareWeights(int32_t firstRow, int32_t endRow) {
  const ImageBGRA16& colour = *m_params.colour;
  const ImageMask8& known = *m_params.known;
  const int32_t w = colour.width, h = colour.height;
  const int32_t r0 = std::clamp(firstRow, 0, h), r1 = endRow < 0 ? h : std::clamp(endRow, r0, h);

  // The unknown pixels of the rows asked for, row by row: each row's first block and the columns
  // of its blocks; the other rows have none.
  if (m_piecesCounted.size() == (size_t)h) {
    if (!platform::TryRun([&] { m_rowUnknown = m_piecesCounted; })) return 0;
  } else if (!CountUnknown(m_rowUnknown)) {
    return 0;
  }
  if (!platform::TryResize(m_rowIndex, (size_t)h)) return 0;
  int64_t total = 0;
  for (int32_t y = 0; y < h; ++y) {
    if (y < r0 || y >= r1) m_rowUnknown[y] = 0;
    m_rowIndex[y] = m_rowUnknown[y] ? total : -1;
    total += m_rowUnknown[y];
  }
  m_nUnknown = total;
  if (total == 0) return 0;
  // Left uninitialised here: each block is zeroed by the thread that fills it. Kept when large
  // enough, so that the pieces of one run share them.
  if (total > m_capacity) {
    m_weights.reset(new (std::nothrow) int16_t[(size_t)total * kLaplacianTaps]);
    m_divisor.reset(new (std::nothrow) int32_t[(size_t)total]);
    m_unknownX.reset(new (std::nothrow) int32_t[(size_t)total]);
    m_capacity = total;
    if (!m_weights || !m_divisor || !m_unknownX) {
      m_capacity = 0;
      return platform::Fail("matting", "out of memory", ENOMEM);
    }
    AdviseLargePages(m_weights.get(), (size_t)total * kLaplacianTaps * sizeof(int16_t));
    AdviseLargePages(m_divisor.get(), (size_t)total * sizeof(int32_t));
    AdviseLargePages(m_unknownX.get(), (size_t)total * sizeof(int32_t));
  }
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      if (m_rowIndex[y] < 0) continue;
      const uint8_t* k = known.Row(y);
      int32_t* to = m_unknownX.get() + m_rowIndex[y];
      for (int32_t x = 0; x < w; ++x)
        if (k[x] != kKeep) *to++ = x;
    }
  });
  const auto rowX = [&](int32_t y) { return m_unknownX.get() + std::max<int64_t>(m_rowIndex[y], 0); };

  // Window statistics: for every pixel as the centre of a 3 x 3 window with coordinates clamped
  // into the image, the channel of the largest range, its mean and its deviation as a code word
  // (channel << 14 | trunc(deviation) >> 2). Only centres next to an unknown pixel are read, so
  // each piece of rows works them out for its own rows into scratch rows of its thread.
  const auto statistics = [&](int32_t x, int32_t y, uint16_t* mean, uint16_t* code) {
    const uint16_t* r0 = colour.Row(std::max(0, y - 1));
    const uint16_t* r1 = colour.Row(y);
    const uint16_t* r2 = colour.Row(std::min(h - 1, y + 1));
    const int32_t u0 = 4 * std::max(0, x - 1), u1 = 4 * x, u2 = 4 * std::min(w - 1, x + 1);
    const uint16_t* px[9] = {r0 + u0, r0 + u1, r0 + u2, r1 + u0, r1 + u1, r1 + u2, r2 + u0, r2 + u1, r2 + u2};
    // Kept in separate scalars so that they stay in registers.
    int32_t lo0 = 65535, lo1 = 65535, lo2 = 65535, hi0 = 0, hi1 = 0, hi2 = 0, sum0 = 0, sum1 = 0, sum2 = 0;
    for (const uint16_t* q : px) {
      const int32_t b = q[0], g = q[1], r = q[2];
      lo0 = std::min(lo0, b);
      hi0 = std::max(hi0, b);
      sum0 += b;
      lo1 = std::min(lo1, g);
      hi1 = std::max(hi1, g);
      sum1 += g;
      lo2 = std::min(lo2, r);
      hi2 = std::max(hi2, r);
      sum2 += r;
    }
    const int32_t rangeB = hi0 - lo0, rangeG = hi1 - lo1, rangeR = hi2 - lo2;
    const int ch = rangeR >= rangeG && rangeR >= rangeB ? 2 : rangeB < rangeG ? 1 : 0;
    const int32_t m = (ch == 0 ? sum0 : ch == 1 ? sum1 : sum2) / 9;
    int64_t squares = 0;
    for (const uint16_t* q : px) {
      const int64_t d = q[ch] - m;
      squares += d * d;
    }
    const double deviation = std::sqrt((double)squares / 9);
    *mean = (uint16_t)m;
    *code = (uint16_t)(ch << 14 | ((int32_t)deviation >> 2));
  };


  // Weights. With both windows' sets a neighbour pair shares its windows in the same order and
  // the same products, so the weight of q at p equals that of p at q: a pixel computes the
  // neighbours after it and the known ones, and takes the others from their blocks.
  const bool single = m_params.singleWindow != 0;
  const int32_t reach = single ? 1 : 2;
  const double* const inverse = InverseSpreads();
  // Scratch rows of each thread: kept for the run while it is solved in pieces.
  std::unique_ptr<platform::PerThread<WeightScratch>> ownScratch;
  if (!m_scratch) ownScratch = std::make_unique<platform::PerThread<WeightScratch>>();
  platform::PerThread<WeightScratch>& scratch = m_scratch ? *m_scratch : *ownScratch;
  std::atomic<bool> failed{false};
  platform::ParallelFor(r0, r1, kStatisticRows, [&](int64_t b0, int64_t b1) {
    const int32_t y0 = (int32_t)b0, y1 = (int32_t)b1;
    const int32_t top = std::max(0, y0 - 1), bottom = std::min(h - 1, y1);  // statistics rows
    WeightScratch& sc = scratch.Local();
    const size_t cells = (size_t)(bottom - top + 1) * w;
    if (!platform::TryRun([&] {
          if (sc.mean.size() < cells) {
            sc.mean.resize(cells);
            sc.code.resize(cells);
          }
          sc.done.resize((size_t)w);
        })) {
      failed = true;
      return;
    }
#ifdef QV_MATTING_AVX2
    // Runs of four pixels away from the borders go through the vector sums; every weight of
    // theirs, including the ones the scalar path takes from an earlier block, is worked out.
    const bool wide = !single && !m_bPlainPath && HasAvx2() && w >= 8 && h >= 5;
    // Rows with many unknowns around them get the statistics of every column, eight at a time.
    const bool wideStatistics = !m_bPlainPath && HasAvx2() && w >= 10;
    const int32_t planeTop = std::max(0, y0 - 2), planeEnd = std::min(h, y1 + 2);
    const bool planes = wide || wideStatistics;
    if (planes && !platform::TryRun([&] { sc.plane.resize((size_t)(planeEnd - planeTop) * 3 * w); })) {
      failed = true;
      return;
    }
    if (planes)
      for (int32_t v = planeTop; v < planeEnd; ++v) {
        const uint16_t* from = colour.Row(v);
        int32_t* to = sc.plane.data() + (size_t)(v - planeTop) * 3 * w;
        for (int32_t x = 0; x < w; ++x)
          for (int k = 0; k < 3; ++k) to[(size_t)k * w + x] = from[4 * x + k];
      }
#endif
    for (int32_t v = top; v <= bottom; ++v) {
      uint16_t* mean = sc.mean.data() + (size_t)(v - top) * w;
      uint16_t* code = sc.code.data() + (size_t)(v - top) * w;
#ifdef QV_MATTING_AVX2
      if (wideStatistics) {
        int64_t around = 0;
        for (int32_t y = std::max(y0, v - 1); y <= std::min(y1 - 1, v + 1); ++y) around += m_rowUnknown[y];
        if (around * 8 >= w) {
          const int32_t* rows[3][3];
          for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
              rows[r][k] = sc.plane.data() + ((size_t)(std::clamp(v - 1 + r, 0, h - 1) - planeTop) * 3 + k) * w;
          statistics(0, v, mean, code);
          statistics(w - 1, v, mean + w - 1, code + w - 1);
          for (int32_t x = 1; x < w - 1; x += 8) StatsRunAvx2(rows, std::min(x, w - 9), mean, code);
          continue;
        }
      }
#endif
      // A column is done for this row when its stamp is the row's; the columns of one list
      // are sorted, so each list's ranges are walked without going back.
      const uint32_t stamp = ++sc.stamp;
      for (int32_t y = std::max(y0, v - 1); y <= std::min(y1 - 1, v + 1); ++y) {
        const int32_t* xs = rowX(y);
        int32_t next = 0;
        for (int32_t i = 0; i < m_rowUnknown[y]; ++i)
          for (int32_t x = std::max(next, xs[i] - 1), last = std::min(w - 1, xs[i] + 1); x <= last; ++x) {
            if (sc.done[x] != stamp) {
              sc.done[x] = stamp;
              statistics(x, v, mean + x, code + x);
            }
            next = x + 1;
          }
      }
    }

    // The windows centred in p's 3 x 3 neighbourhood, row by row.
    const auto makeWindows = [&](int32_t x, int32_t y, Window (&windows)[3][3]) {
      const uint16_t* p = colour.Pixel(x, y);
      for (int32_t cy = std::max(0, y - 1); cy <= std::min(h - 1, y + 1); ++cy)
        for (int32_t cx = std::max(0, x - 1); cx <= std::min(w - 1, x + 1); ++cx) {
          const size_t at = (size_t)(cy - top) * w + cx;
          const uint16_t c = sc.code[at];
          Window& win = windows[cy - y + 1][cx - x + 1];
          win.channel = c >> 14;
          win.mean = sc.mean[at];
          const int64_t s = 4 * (int64_t)(c & 0x3FFF);
          win.spread = (double)(s * s + 1000);
          win.inverse = inverse[c & 0x3FFF];
          win.centred = (int64_t)p[win.channel] - win.mean;
        }
    };
    // The windows both p and q lie in (or p's own), as rows and columns of p's 3 x 3.
    const auto shared = [&](int32_t x, int32_t y, int32_t qx, int32_t qy, int32_t (&range)[4]) {
      int32_t cy0 = y, cy1 = y, cx0 = x, cx1 = x;
      if (!single) {
        cy0 = std::max(std::max(y, qy) - 1, 0);
        cy1 = std::min(std::min(y, qy) + 1, h - 1);
        cx0 = std::max(std::max(x, qx) - 1, 0);
        cx1 = std::min(std::min(x, qx) + 1, w - 1);
      }
      range[0] = cy0 - y + 1;
      range[1] = cy1 - y + 1;
      range[2] = cx0 - x + 1;
      range[3] = cx1 - x + 1;
    };
    const auto pixelWeights = [&](int32_t x, int32_t y, int16_t* block) {
      std::fill(block, block + kLaplacianTaps, (int16_t)0);
      Window windows[3][3];
      makeWindows(x, y, windows);
      for (int32_t dy = -reach; dy <= reach; ++dy) {
        const int32_t qy = y + dy;
        if (qy < 0 || qy >= h) continue;
        const uint8_t* kq = known.Row(qy);
        for (int32_t dx = -reach; dx <= reach; ++dx) {
          const int32_t qx = x + dx;
          if (qx < 0 || qx >= w) continue;
          // The centre weight is replaced by the others' sum below.
          if (dx == 0 && dy == 0) continue;
          const bool before = dy < 0 || (dy == 0 && dx < 0);
          if (!single && before && kq[qx] != kKeep && qy >= r0) continue;
          const uint16_t* q = colour.Pixel(qx, qy);
          int32_t range[4];
          shared(x, y, qx, qy, range);
          // Divisions are slow: the sum is first taken with reciprocals, which lands within
          // a tiny bound of the exact one. Only when that bound reaches an integer (where the
          // rounding could differ) is it worked out again with the divisions.
          double fast = 0, size = 1;
          for (int32_t wy = range[0]; wy <= range[1]; ++wy)
            for (int32_t wx = range[2]; wx <= range[3]; ++wx) {
              const Window& win = windows[wy][wx];
              const double ratio = (double)(((int64_t)q[win.channel] - win.mean) * win.centred) * win.inverse;
              fast += (ratio + 1) * kMinusNinth;
              size += std::abs(ratio) + 1;
            }
          const double scaled = 1000 * fast + 0.5;
          const double below = std::floor(scaled), slack = size * m_roundingSlack;
          int32_t weight;
          if (std::abs(scaled) < 2e9 && scaled - below > slack && below + 1 - scaled > slack)
            weight = (int32_t)std::trunc(scaled);
          else
            weight = ExactWeight(windows, q, range[0], range[1], range[2], range[3]);
          block[(dy + 2) * 5 + dx + 2] = (int16_t)weight;
        }
      }
    };

    for (int32_t y = y0; y < y1; ++y) {
      if (m_rowIndex[y] < 0) continue;
      const int32_t* xs = rowX(y);
      int16_t* blocks = m_weights.get() + m_rowIndex[y] * kLaplacianTaps;
      const int32_t count = m_rowUnknown[y];
      int32_t i = 0;
#ifdef QV_MATTING_AVX2
      if (wide && y >= 2 && y < h - 2) {
        RunRows rows;
        for (int r = 0; r < 5; ++r)
          for (int k = 0; k < 3; ++k)
            rows.plane[r][k] = sc.plane.data() + ((size_t)(y - 2 + r - planeTop) * 3 + k) * w;
        for (int r = 0; r < 3; ++r) {
          rows.mean[r] = sc.mean.data() + (size_t)(y - 1 + r - top) * w;
          rows.code[r] = sc.code.data() + (size_t)(y - 1 + r - top) * w;
        }
        int32_t weight[kLaplacianTaps][4], good[kLaplacianTaps];
        while (i < count) {
          const int32_t x0 = xs[i];
          if (x0 < 2 || x0 > w - 6) {
            pixelWeights(x0, y, blocks + (size_t)i * kLaplacianTaps);
            ++i;
            continue;
          }
          // The neighbours after a pixel, and those before it that are known: an unknown one
          // before it gives its own weight, the same number, to the pass that finishes blocks.
          // Without branches on the mask's bytes: four lanes of a row of taps at a time.
          uint32_t need = kAfterTaps, earlierUnknown[4] = {};
          for (int tap = 0; tap < kLaplacianCentre; ++tap) {
            const int32_t qy = y + tap / 5 - 2;
            uint32_t bytes;
            std::memcpy(&bytes, known.Row(qy) + x0 + tap % 5 - 2, 4);
            const uint32_t keep = qy < r0 ? 0xF : (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_cvtsi32_si128((int)bytes), _mm_set1_epi8(-1))) & 0xF;
            need |= (keep != 0) << tap;
            for (int lane = 0; lane < 4; ++lane) earlierUnknown[lane] |= ((~keep >> lane) & 1u) << tap;
          }
          if (need == kAfterTaps)
            RunWeightsAvx2<true>(rows, x0, inverse, m_roundingSlack, need, weight, good);
          else
            RunWeightsAvx2<false>(rows, x0, inverse, m_roundingSlack, need, weight, good);
          for (; i < count && xs[i] < x0 + 4; ++i) {
            const int32_t x = xs[i], lane = x - x0;
            int16_t* block = blocks + (size_t)i * kLaplacianTaps;
            // Every tap is stored; those of unknown neighbours before the pixel and the centre
            // are set again when the blocks are finished.
            uint32_t goodTaps = 0;
            for (int tap = 0; tap < kLaplacianTaps; ++tap) {
              block[tap] = (int16_t)weight[tap][lane];
              goodTaps |= (uint32_t)((good[tap] >> lane) & 1) << tap;
            }
            uint32_t missing = ((1u << kLaplacianTaps) - 1) & ~(1u << kLaplacianCentre) & ~earlierUnknown[lane] & ~goodTaps;
            if (!missing) continue;
            Window windows[3][3];
            makeWindows(x, y, windows);
            for (; missing; missing &= missing - 1) {
              const int tap = __builtin_ctz(missing);
              const int32_t qx = x + tap % 5 - 2, qy = y + tap / 5 - 2;
              int32_t range[4];
              shared(x, y, qx, qy, range);
              block[tap] = (int16_t)ExactWeight(windows, colour.Pixel(qx, qy), range[0], range[1], range[2], range[3]);
            }
          }
        }
      }
#endif
      for (; i < count; ++i) pixelWeights(xs[i], y, blocks + (size_t)i * kLaplacianTaps);
    }
  }, platform::ParallelSplit::kExact);
  if (failed) return 0;
  if (!m_bQuietPrepare) SetProgress(5);
  ForEachRowBand(h, kRowWork, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      if (m_rowIndex[y] < 0) continue;
      const int32_t* xs = rowX(y);
      int16_t* block = m_weights.get() + m_rowIndex[y] * kLaplacianTaps;
      int32_t* divisor = m_divisor.get() + m_rowIndex[y];
      // Where each row above starts to matter for the pixels of this row.
      int64_t cursor[2] = {y >= 2 ? m_rowIndex[y - 2] : -1, y >= 1 ? m_rowIndex[y - 1] : -1};
      for (int32_t i = 0; i < m_rowUnknown[y]; ++i, block += kLaplacianTaps) {
        const int32_t x = xs[i];
        if (!single) {
          for (int32_t dy = -2; dy <= 0; ++dy) {
            const int32_t qy = y + dy;
            if (qy < 0 || m_rowIndex[qy] < 0) continue;
            const int32_t* qxs = m_unknownX.get();
            int64_t j = dy == 0 ? m_rowIndex[y] + i - 1 : cursor[dy + 2];
            const int64_t end = m_rowIndex[qy] + m_rowUnknown[qy];
            if (dy < 0) {
              while (j < end && qxs[j] < x - 2) ++j;
              cursor[dy + 2] = j;
              for (; j < end && qxs[j] <= x + 2; ++j) {
                const int32_t dx = qxs[j] - x;
                block[(dy + 2) * 5 + dx + 2] = m_weights[j * kLaplacianTaps + (-dy + 2) * 5 + (-dx + 2)];
              }
            } else {
              for (; j >= m_rowIndex[y] && qxs[j] >= x - 2; --j) {
                const int32_t dx = qxs[j] - x;
                block[2 * 5 + dx + 2] = m_weights[j * kLaplacianTaps + 2 * 5 + (-dx + 2)];
              }
            }
          }
        }
        *divisor++ = FinishBlock(block);
      }
    }
  });
  if (!m_bQuietPrepare) SetProgress(10);
  return 1;
}

int CLaplasianMattingOptimize::PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) {
  (void)band;
  (void)destBuffer;
  // The framework wants a non-empty buffer; the sweep itself reads the shared planes.
  if (sourceBuffer && sourceBuffer->IsEmpty()) sourceBuffer->Create(1, 1);
  return 1;
}

int CLaplasianMattingOptimize::ProcessBand(AlgorithmBand* band) {
  // The sweep reads one plane and writes the other; they swap roles from sweep to sweep.
  const ImageGray16& plane = *m_read;
  ImageGray16& next = *m_write;
  const int32_t w = m_params.alpha->width, h = m_params.alpha->height, top = m_planeTop;
  // The planes may hold only the rows about the ones being solved.
  const auto planeRow = [&](int32_t y) { return plane.Row(y - top); };
  const bool vectorSums = !m_bPlainPath;
  // The band workers are fewer than the cores: each band's rows go to the task pool as well.
  platform::ParallelFor(band->firstOutputRow, band->endOutputRow, 4, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      if (m_rowIndex[y] < 0) continue;
      const int32_t* xs = m_unknownX.get() + m_rowIndex[y];
      const int16_t* block = m_weights.get() + m_rowIndex[y] * kLaplacianTaps;
      const int32_t* divisor = m_divisor.get() + m_rowIndex[y];
      uint16_t* out = next.Row(y - top);
      const bool innerRow = y >= 2 && y < h - 2;
      for (int32_t i = 0; i < m_rowUnknown[y]; ++i, block += kLaplacianTaps) {
        const int64_t W = divisor[i];
        if (W == 0) continue;
        const int32_t x = xs[i];
        // Weights outside the picture are 0, and the centre takes no part.
        int64_t S = 0;
#if defined(__SSE2__)
        if (vectorSums && innerRow && x >= 2 && x <= w - 6) {
          S = InnerSum(block, planeRow(y - 2) + x - 2, (size_t)w);
        } else
#endif
        if (innerRow && x >= 2 && x < w - 2) {
          for (int32_t dy = -2; dy <= 2; ++dy) {
            const uint16_t* prev = planeRow(y + dy) + x - 2;
            const int16_t* row = block + (dy + 2) * 5;
            for (int32_t dx = 0; dx < 5; ++dx) S += (int64_t)row[dx] * prev[dx];
          }
          S -= (int64_t)block[kLaplacianCentre] * planeRow(y)[x];
        } else {
          for (int32_t dy = -2; dy <= 2; ++dy) {
            const int32_t qy = y + dy;
            if (qy < 0 || qy >= h) continue;
            for (int32_t dx = -2; dx <= 2; ++dx) {
              const int32_t qx = x + dx;
              if (qx < 0 || qx >= w || (dx == 0 && dy == 0)) continue;
              S += (int64_t)block[(dy + 2) * 5 + dx + 2] * planeRow(qy)[qx];
            }
          }
        }
        out[x] = (uint16_t)std::clamp<int64_t>((S + W / 2) / W, 0, 65535);
      }
    }
  });
  return 1;
}

int CLaplasianMattingOptimize::Run() {
  CopyParams(m_params);
  if (m_params.sweeps <= 0) return 1;
  if (!TakeParams()) return 0;
  ImageGray16& alpha = *m_params.alpha;
  const int32_t h = alpha.height;
  // A large matte is solved a piece of rows at a time: the weights of a piece take a fraction of
  // the memory that fresh pages for all of them would cost.
  if (!m_bKeepWeights) {
    std::vector<int32_t> perRow;
    if (!CountUnknown(perRow)) return 0;
    int64_t total = 0;
    for (int32_t n : perRow) total += n;
    if (total > m_nPieceUnknowns) return SweepInPieces(perRow);
  }
  if (!PrepareWeights()) {
    FreeWeights();
    return 0;
  }
  // Known pixels and those whose weights cancel out never change, so both planes hold them
  // throughout.
  if (!m_previous.Create(alpha.width, h)) {
    FreeWeights();
    return platform::Fail("matting", "out of memory", ENOMEM);
  }
  ForEachRowBand(h, alpha.width, [&](int32_t y0, int32_t y1) {
    std::memcpy(m_previous.Row(y0), alpha.Row(y0), (size_t)alpha.width * (y1 - y0) * sizeof(uint16_t));
  });
  m_read = &alpha;
  m_write = &m_previous;
  m_planeTop = 0;

  // The bands take their geometry from the source; there is no destination image.
  ImageBGRA16* const callerSource = m_pSource;
  ImageBGRA16* const callerDest = m_pDest;
  if (!m_pSource || m_pSource->IsEmpty() || !SameGeometry(m_pSource, &alpha)) m_pSource = m_params.colour;
  m_pDest = nullptr;

  const int32_t n = m_params.sweeps;
  m_bSuccess.store(1);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t at = 90 * i / n + 10;
    NarrowProgressRange(at, at);
    SplitIntoBands(3, 0);
    RunParallel();
    RestoreProgressRange();
    if (IsCancelled()) m_bSuccess.store(0);
    // A sweep that did not finish is dropped: the plane it read holds the last whole one.
    if (!m_bSuccess.load()) break;
    std::swap(m_read, m_write);
    SetProgress(10 + 90 * (i + 1) / n);
  }

  m_pSource = callerSource;
  m_pDest = callerDest;
  if (m_read != &alpha) {
    ForEachRowBand(h, kRowWork, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        if (m_rowIndex[y] < 0) continue;
        const int32_t* xs = m_unknownX.get() + m_rowIndex[y];
        const uint16_t* from = m_read->Row(y);
        uint16_t* to = alpha.Row(y);
        for (int32_t j = 0; j < m_rowUnknown[y]; ++j) to[xs[j]] = from[xs[j]];
      }
    });
  }
  m_read = m_write = nullptr;
  m_previous.Free();
  if (!m_bKeepWeights) FreeWeights();
  return m_bSuccess.load();
}

int CLaplasianMattingOptimize::SweepInPieces(const std::vector<int32_t>& perRow) {
  ImageGray16& alpha = *m_params.alpha;
  const int32_t w = alpha.width, h = alpha.height, n = m_params.sweeps;
  // Every sweep takes each value from its neighbours up to two rows away, so after n sweeps a
  // piece's own rows are exact when its weights and sweeps reach 2 (n - 1) rows beyond them; the
  // rows of the planes reach two further, where the values stay as they started.
  const int32_t reach = 2 * (n - 1);
  std::vector<int64_t> before((size_t)h + 1, 0);
  for (int32_t y = 0; y < h; ++y) before[(size_t)y + 1] = before[(size_t)y] + perRow[(size_t)y];
  const auto unknownIn = [&](int64_t y0, int64_t y1) {
    return before[(size_t)std::min<int64_t>(h, y1)] - before[(size_t)std::max<int64_t>(0, y0)];
  };
  struct Piece {
    int32_t first, end;            // the rows it solves
    int32_t windowFirst, windowEnd;  // the rows it works out weights and sweeps for
    int32_t planeFirst, planeEnd;    // the rows its planes hold
  };
  std::vector<Piece> pieces;
  int32_t planeRows = 0;
  for (int32_t a = 0; a < h;) {
    int32_t b = a + 1;
    while (b < h && unknownIn((int64_t)a - reach, (int64_t)b + 1 + reach) <= m_nPieceUnknowns) ++b;
    Piece p;
    p.first = a;
    p.end = b;
    p.windowFirst = std::max(0, a - reach);
    p.windowEnd = std::min(h, b + reach);
    p.planeFirst = std::max(0, p.windowFirst - 2);
    p.planeEnd = std::min(h, p.windowEnd + 2);
    planeRows = std::max(planeRows, p.planeEnd - p.planeFirst);
    pieces.push_back(p);
    a = b;
  }

  // The solved rows gather in the previous-alpha plane; the alpha keeps its values until every
  // piece is done, since the pieces below read it.
  ImageGray16 planes[2];
  const auto release = [&] {
    std::vector<int32_t>().swap(m_piecesCounted);
    m_scratch.reset();
    planes[0].Free();
    planes[1].Free();
    m_previous.Free();
    m_read = m_write = nullptr;
    m_planeTop = 0;
    FreeWeights();
  };
  if (!m_previous.Create(w, h) || !planes[0].Create(w, planeRows) || !planes[1].Create(w, planeRows)) {
    release();
    return platform::Fail("matting", "out of memory", ENOMEM);
  }
  ImageBGRA16* const callerSource = m_pSource;
  ImageBGRA16* const callerDest = m_pDest;
  if (!m_pSource || m_pSource->IsEmpty() || !SameGeometry(m_pSource, &alpha)) m_pSource = m_params.colour;
  m_pDest = nullptr;

  // One block of weights for the largest piece, and the threads' scratch rows, for all pieces.
  int64_t most = 0;
  for (const Piece& p : pieces) most = std::max(most, unknownIn(p.windowFirst, p.windowEnd));
  if (most > m_capacity) {
    m_weights.reset(new (std::nothrow) int16_t[(size_t)most * kLaplacianTaps]);
    m_divisor.reset(new (std::nothrow) int32_t[(size_t)most]);
    m_unknownX.reset(new (std::nothrow) int32_t[(size_t)most]);
    m_capacity = most;
    if (!m_weights || !m_divisor || !m_unknownX) {
      release();
      return platform::Fail("matting", "out of memory", ENOMEM);
    }
    AdviseLargePages(m_weights.get(), (size_t)most * kLaplacianTaps * sizeof(int16_t));
  }
  if (!platform::TryRun([&] {
        m_piecesCounted = perRow;
        m_scratch = std::make_unique<platform::PerThread<WeightScratch>>();
      })) {
    release();
    return 0;
  }
  m_bSuccess.store(1);
  const int64_t steps = (int64_t)pieces.size() * n;
  int64_t step = 0;
  bool failed = false;
  for (size_t k = 0; k < pieces.size() && m_bSuccess.load() && !failed; ++k) {
    const Piece& p = pieces[k];
    if (unknownIn(p.first, p.end) == 0) {
      step += n;
      continue;
    }
    m_bQuietPrepare = k > 0;
    if (!PrepareWeights(p.windowFirst, p.windowEnd)) {
      failed = true;
      break;
    }
    for (int32_t i = 0; i < 2; ++i)
      ForEachRowBand(p.planeEnd - p.planeFirst, w, [&](int32_t y0, int32_t y1) {
        std::memcpy(planes[i].Row(y0), alpha.Row(p.planeFirst + y0), (size_t)w * (y1 - y0) * sizeof(uint16_t));
      });
    m_read = &planes[0];
    m_write = &planes[1];
    m_planeTop = p.planeFirst;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t at = (int32_t)(10 + 90 * step / steps);
      NarrowProgressRange(at, at);
      SplitIntoBands(3, 0);
      RunParallel();
      RestoreProgressRange();
      if (IsCancelled()) m_bSuccess.store(0);
      if (!m_bSuccess.load()) break;
      std::swap(m_read, m_write);
      ++step;
      SetProgress((int32_t)(10 + 90 * step / steps));
    }
    if (!m_bSuccess.load()) break;
    ForEachRowBand(p.end - p.first, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = p.first + y0; y < p.first + y1; ++y) {
        const int32_t* xs = m_unknownX.get() + std::max<int64_t>(m_rowIndex[y], 0);
        const uint16_t* from = m_read->Row(y - p.planeFirst);
        uint16_t* to = m_previous.Row(y);
        for (int32_t j = 0; j < m_rowUnknown[y]; ++j) to[xs[j]] = from[xs[j]];
      }
    });
  }
  m_bQuietPrepare = false;
  m_pSource = callerSource;
  m_pDest = callerDest;
  // A cancel leaves the alpha as it was: no sweep was whole over the whole matte.
  if (!failed && m_bSuccess.load()) {
    const ImageMask8& known = *m_params.known;
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        if (!perRow[(size_t)y]) continue;
        const uint8_t* k = known.Row(y);
        const uint16_t* from = m_previous.Row(y);
        uint16_t* to = alpha.Row(y);
        for (int32_t x = 0; x < w; ++x)
          if (k[x] != kKeep) to[x] = from[x];
      }
    });
  }
  release();
  return failed ? 0 : m_bSuccess.load();
}

CDoubleLaplacian::~CDoubleLaplacian() = default;

int CDoubleLaplacian::Run() {
  if (!TakeParams()) return 0;
  ImageGray16& alpha = *m_params.alpha;
  const int32_t w = alpha.width, h = alpha.height;
  if (!PrepareWeights()) {
    FreeWeights();
    return 0;
  }
  const size_t count = (size_t)w * h;
  if (!platform::TryResize(m_current, count) || !platform::TryResize(m_prior, count)) {
    FreeWeights();
    return 0;
  }
  const uint16_t* a = alpha.Pixels();
  for (size_t i = 0; i < count; ++i) m_current[i] = m_prior[i] = a[i];

  const int32_t n = std::max(0, m_params.sweeps);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t y = 0; y < h; ++y) {
      if (m_rowIndex[y] < 0) continue;
      const int32_t* xs = m_unknownX.get() + m_rowIndex[y];
      const int16_t* block = m_weights.get() + m_rowIndex[y] * kLaplacianTaps;
      const int32_t* divisor = m_divisor.get() + m_rowIndex[y];
      for (int32_t j = 0; j < m_rowUnknown[y]; ++j, block += kLaplacianTaps) {
        // The integer W and A, exact in doubles, decide as they do in the banded solver.
        const double W = divisor[j];
        if (W == 0) continue;
        const int32_t x = xs[j];
        double S = 0;
        for (int32_t dy = -2; dy <= 2; ++dy) {
          const int32_t qy = y + dy;
          if (qy < 0 || qy >= h) continue;
          for (int32_t dx = -2; dx <= 2; ++dx) {
            const int32_t qx = x + dx;
            if (qx < 0 || qx >= w || (dx == 0 && dy == 0)) continue;
            S += block[(dy + 2) * 5 + dx + 2] * m_prior[(size_t)qy * w + qx];
          }
        }
        m_current[(size_t)y * w + x] = S / W;
      }
    }
    for (int32_t y = 0; y < h; ++y) {
      if (m_rowIndex[y] < 0) continue;
      const int32_t* xs = m_unknownX.get() + m_rowIndex[y];
      const size_t row = (size_t)y * w;
      for (int32_t j = 0; j < m_rowUnknown[y]; ++j) m_prior[row + xs[j]] = m_current[row + xs[j]];
    }
    SetProgress(10 + 90 * (i + 1) / n);
  }

  uint16_t* out = alpha.Pixels();
  for (size_t i = 0; i < count; ++i) out[i] = (uint16_t)std::clamp(m_current[i], 0.0, 65535.0);
  std::vector<double>().swap(m_current);
  std::vector<double>().swap(m_prior);
  if (!m_bKeepWeights) FreeWeights();
  return 1;
}
