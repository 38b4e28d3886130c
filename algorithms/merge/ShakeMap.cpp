#include "algorithms/merge/ShakeMap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/ImageParallel.h"
#include "platform/CpuFeatures.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Byte slots of a pixel in YCbCr (the alpha stays in the fourth).
constexpr int kY = 2, kCb = 1, kCr = 0, kMean = 3;

constexpr int32_t kTextureMin = 20;   // least neighbour step of a usable block
constexpr int32_t kBrightAbove = 16;  // a sample this far above the block mean is bright
constexpr double kFlatSigma = 12;     // with more than kBrightSpots bright samples: a lone highlight
constexpr int32_t kBrightSpots = 3;
constexpr double kMinCorrelation = 0.8;
constexpr double kMeanTolerance = 32;  // window mean against block mean
constexpr double kMeanToleranceExposed = 160;
constexpr int32_t kColourTolerance = 16;

int32_t Grey(const uint8_t* p) { return (6 * p[1] + 3 * p[2] + p[0]) / 10; }

int32_t RoundHalfAway(double v) { return (int32_t)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

// Y = (601 G + 306 R + 117 B) >> 10 into the R byte, Cb = ((B - Y) 579 >> 10) + 128 into G,
// Cr = ((R - Y) 730 >> 10) + 128 into B, clamped, alpha kept: ImageBGRA8::RGBToYCbCr of a run
// of pixels from one buffer into another.
void ToYCbCr(const uint8_t* from, uint8_t* to, int32_t count) {
  for (int32_t x = 0; x < count; ++x, from += 4, to += 4) {
    const int32_t b = from[0], g = from[1], r = from[2];
    const int32_t y = (601 * g + 306 * r + 117 * b) >> 10;
    to[kY] = (uint8_t)y;
    to[kCb] = (uint8_t)std::clamp(((b - y) * 579 >> 10) + 128, 0, 255);
    to[kCr] = (uint8_t)std::clamp(((r - y) * 730 >> 10) + 128, 0, 255);
    to[kMean] = from[3];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight pixels at a time in 32-bit lanes, with the same integer steps.
__attribute__((target("avx2"))) void ToYCbCrAvx2(const uint8_t* from, uint8_t* to, int32_t count) {
  const __m256i byte = _mm256_set1_epi32(0xFF), half = _mm256_set1_epi32(128), top = _mm256_set1_epi32(255);
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i p = _mm256_loadu_si256((const __m256i*)(from + 4 * x));
    const __m256i b = _mm256_and_si256(p, byte), g = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte), a = _mm256_srli_epi32(p, 24);
    const __m256i y =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(g, _mm256_set1_epi32(601)),
                                                            _mm256_mullo_epi32(r, _mm256_set1_epi32(306))),
                                           _mm256_mullo_epi32(b, _mm256_set1_epi32(117))),
                          10);
    const __m256i cb = _mm256_min_epi32(
        _mm256_max_epi32(
            _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(b, y), _mm256_set1_epi32(579)), 10),
                             half),
            zero),
        top);
    const __m256i cr = _mm256_min_epi32(
        _mm256_max_epi32(
            _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(r, y), _mm256_set1_epi32(730)), 10),
                             half),
            zero),
        top);
    // Cr in byte 0, Cb in 1, Y in 2, the alpha kept in 3.
    const __m256i out = _mm256_or_si256(_mm256_or_si256(cr, _mm256_slli_epi32(cb, 8)),
                                        _mm256_or_si256(_mm256_slli_epi32(y, 16), _mm256_slli_epi32(a, 24)));
    _mm256_storeu_si256((__m256i*)(to + 4 * x), out);
  }
  ToYCbCr(from + 4 * x, to + 4 * x, count - x);
}
#endif

// The Y of ImageBGRA8::RGBToYCbCr for a run of pixels.
void LumaRow(const uint8_t* from, uint8_t* plane, int32_t count) {
  for (int32_t x = 0; x < count; ++x, from += 4)
    plane[x] = (uint8_t)((601 * from[1] + 306 * from[2] + 117 * from[0]) >> 10);
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time: 601 G + 306 R and 117 B + 0 A as two multiply-adds of 16-bit pairs.
__attribute__((target("avx2"))) void LumaRowAvx2(const uint8_t* from, uint8_t* plane, int32_t count) {
  const __m256i gr = _mm256_set1_epi32(306 << 16 | 601), b0 = _mm256_set1_epi32(117);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    __m256i y[2];
    for (int half = 0; half < 2; ++half) {
      const __m256i p = _mm256_loadu_si256((const __m256i*)(from + 4 * (x + 8 * half)));
      // (G, R) and (B, 0) as 16-bit pairs of each 32-bit lane.
      const __m256i pairGR = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(p, 8), byte),
                                             _mm256_and_si256(p, _mm256_set1_epi32(0x00FF0000)));
      const __m256i pairB = _mm256_and_si256(p, byte);
      y[half] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairGR, gr), _mm256_madd_epi16(pairB, b0)), 10);
    }
    // Pack to bytes; the packs work within 128-bit lanes, the permute puts them in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(y[0], y[1]), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128((__m128i*)(plane + x), bytes);
  }
  LumaRow(from + 4 * x, plane + x, count - x);
}
#endif

// column[i] += entering[i] - leaving[i] (leaving may be null). The restrict pointers let the
// compiler keep the sums in vector registers: a byte store could alias anything.
void AddBytes(uint32_t* __restrict column, const uint8_t* __restrict entering, const uint8_t* __restrict leaving,
              int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    __m128i add = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(entering + i)), zero);
    __m128i sub = leaving ? _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(leaving + i)), zero) : zero;
    const __m128i d = _mm_sub_epi16(add, sub);  // -255 .. 255
    const __m128i sign = _mm_srai_epi16(d, 15);
    __m128i* c = (__m128i*)(column + i);
    _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), _mm_unpacklo_epi16(d, sign)));
    _mm_storeu_si128(c + 1, _mm_add_epi32(_mm_loadu_si128(c + 1), _mm_unpackhi_epi16(d, sign)));
  }
#endif
  for (; i < count; ++i) column[i] += (uint32_t)entering[i] - (leaving ? leaving[i] : 0u);
}

// The sum of (v - mean)^2 over n bytes, added in their order, as the sum's rounding depends on
// it; with more bytes than levels each level's square is made once. Out of line: inlined, the
// compiler kept the sum in memory, each add waiting on a store.
__attribute__((noinline)) double SquaredDeviations(const uint8_t* v, int32_t n, double mean) {
  double total = 0;
  if (n > 256) {
    double square[256];
    for (int32_t level = 0; level < 256; ++level) square[level] = (level - mean) * (level - mean);
    for (int32_t k = 0; k < n; ++k) total += square[v[k]];
  } else {
    for (int32_t k = 0; k < n; ++k) total += (v[k] - mean) * (v[k] - mean);
  }
  return total;
}

// The sum of n bytes, and into *above how many exceed limit.
int64_t CountAndSum(const uint8_t* v, int32_t n, int32_t limit, int32_t* above) {
  int64_t sum = 0;
  int32_t count = 0, k = 0;
#if defined(__SSE2__)
  if (limit < 255) {
    // v > limit exactly when v less limit (saturating) is not 0.
    const __m128i bound = _mm_set1_epi8((char)(uint8_t)std::max(limit, 0)), zero = _mm_setzero_si128();
    __m128i total = zero;
    for (; k + 16 <= n; k += 16) {
      const __m128i x = _mm_loadu_si128((const __m128i*)(v + k));
      total = _mm_add_epi64(total, _mm_sad_epu8(x, zero));
      count += 16 - __builtin_popcount((unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(x, bound), zero)));
    }
    sum = _mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total));
  }
#endif
  for (; k < n; ++k) sum += v[k], count += v[k] > limit;
  *above = count;
  return sum;
}

// Largest window side whose column sums fit 16 bits (257 x 255 < 65536).
constexpr int32_t kColumn16MaxRows = 257;

// column[i] = the sum of the bytes at i of rows rows, stride apart, for span columns.
void ColumnSums16(const uint8_t* p, size_t stride, int32_t rows, int32_t span, uint16_t* column) {
  for (int32_t i = 0; i < span; ++i) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < rows; ++r) sum += p[(size_t)r * stride + i];
    column[i] = (uint16_t)sum;
  }
}

// column[i] += entering[i] - leaving[i]: the window one row down.
void SlideColumns16(uint16_t* __restrict column, const uint8_t* __restrict entering,
                    const uint8_t* __restrict leaving, int32_t span) {
  for (int32_t i = 0; i < span; ++i) column[i] = (uint16_t)(column[i] + entering[i] - leaving[i]);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void ColumnSums16Avx2(const uint8_t* p, size_t stride, int32_t rows, int32_t span,
                                                      uint16_t* column) {
  int32_t i = 0;
  for (; i + 32 <= span; i += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    const uint8_t* q = p + i;
    for (int32_t r = 0; r < rows; ++r, q += stride) {
      lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)q)));
      hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(q + 16))));
    }
    _mm256_storeu_si256((__m256i*)(column + i), lo);
    _mm256_storeu_si256((__m256i*)(column + i + 16), hi);
  }
  for (; i + 16 <= span; i += 16) {
    __m256i lo = _mm256_setzero_si256();
    const uint8_t* q = p + i;
    for (int32_t r = 0; r < rows; ++r, q += stride)
      lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)q)));
    _mm256_storeu_si256((__m256i*)(column + i), lo);
  }
  ColumnSums16(p + i, stride, rows, span - i, column + i);
}

__attribute__((target("avx2"))) void SlideColumns16Avx2(uint16_t* column, const uint8_t* entering,
                                                        const uint8_t* leaving, int32_t span) {
  int32_t i = 0;
  for (; i + 16 <= span; i += 16) {
    __m256i* c = (__m256i*)(column + i);
    const __m256i in = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(entering + i)));
    const __m256i out = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(leaving + i)));
    _mm256_storeu_si256(c, _mm256_sub_epi16(_mm256_add_epi16(_mm256_loadu_si256(c), in), out));
  }
  SlideColumns16(column + i, entering + i, leaving + i, span - i);
}
#endif

// The sums of Cb and of Cr of count YCbCr pixels.
void ColourSums(const uint8_t* p, int32_t count, int32_t* sums);

// One reference row of cols cells of s pixels in YCbCr: each cell's Y into its block's row
// (tileRow, the next cell's tileArea further), its sums of Cb and Cr into sums[2 i], sums[2 i + 1].
// converted holds s pixels.
using ShakeReferenceRow = void (*)(const uint8_t* from, int32_t cols, int32_t s, uint8_t* tileRow, size_t tileArea,
                                   int32_t* sums, uint8_t* converted);
void ReferenceRow(const uint8_t* from, int32_t cols, int32_t s, uint8_t* tileRow, size_t tileArea, int32_t* sums,
                  uint8_t* converted) {
  for (int32_t i = 0; i < cols; ++i, from += (size_t)s * 4, tileRow += tileArea) {
    ToYCbCr(from, converted, s);
    for (int32_t x = 0; x < s; ++x) tileRow[x] = converted[4 * x + kY];
    ColourSums(converted, s, sums + 2 * i);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight pixels at a time, the steps of ToYCbCrAvx2; cells are a multiple of eight wide.
__attribute__((target("avx2"))) void ReferenceRowAvx2(const uint8_t* from, int32_t cols, int32_t s, uint8_t* tileRow,
                                                      size_t tileArea, int32_t* sums, uint8_t* converted) {
  if (s % 8) {
    ReferenceRow(from, cols, s, tileRow, tileArea, sums, converted);
    return;
  }
  const __m256i byte = _mm256_set1_epi32(0xFF), half = _mm256_set1_epi32(128), top = _mm256_set1_epi32(255);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (int32_t i = 0; i < cols; ++i, tileRow += tileArea) {
    __m256i sumCb = zero, sumCr = zero;
    for (int32_t x = 0; x < s; x += 8, from += 32) {
      const __m256i p = _mm256_loadu_si256((const __m256i*)from);
      const __m256i b = _mm256_and_si256(p, byte), g = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
      const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
      const __m256i y =
          _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(g, _mm256_set1_epi32(601)),
                                                              _mm256_mullo_epi32(r, _mm256_set1_epi32(306))),
                                             _mm256_mullo_epi32(b, _mm256_set1_epi32(117))),
                            10);
      const __m256i cbScaled = _mm256_mullo_epi32(_mm256_sub_epi32(b, y), _mm256_set1_epi32(579));
      const __m256i crScaled = _mm256_mullo_epi32(_mm256_sub_epi32(r, y), _mm256_set1_epi32(730));
      const __m256i cb =
          _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(_mm256_srai_epi32(cbScaled, 10), half), zero), top);
      const __m256i cr =
          _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(_mm256_srai_epi32(crScaled, 10), half), zero), top);
      sumCb = _mm256_add_epi32(sumCb, cb);
      sumCr = _mm256_add_epi32(sumCr, cr);
      // The low byte of each lane, four per 128-bit half, then the two halves side by side.
      const __m256i packed = _mm256_shuffle_epi8(y, gather);
      const uint32_t lo = (uint32_t)_mm256_cvtsi256_si32(packed);
      const uint32_t hi = (uint32_t)_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
      const uint64_t eight = (uint64_t)hi << 32 | lo;
      std::memcpy(tileRow + x, &eight, 8);
    }
    __m128i cb4 = _mm_add_epi32(_mm256_castsi256_si128(sumCb), _mm256_extracti128_si256(sumCb, 1));
    __m128i cr4 = _mm_add_epi32(_mm256_castsi256_si128(sumCr), _mm256_extracti128_si256(sumCr, 1));
    cb4 = _mm_add_epi32(cb4, _mm_shuffle_epi32(cb4, 0x4E));
    cr4 = _mm_add_epi32(cr4, _mm_shuffle_epi32(cr4, 0x4E));
    cb4 = _mm_add_epi32(cb4, _mm_shuffle_epi32(cb4, 0xB1));
    cr4 = _mm_add_epi32(cr4, _mm_shuffle_epi32(cr4, 0xB1));
    sums[2 * i] = _mm_cvtsi128_si32(cb4);
    sums[2 * i + 1] = _mm_cvtsi128_si32(cr4);
  }
}
#endif

void ColourSums(const uint8_t* p, int32_t count, int32_t* sums) {
  int32_t cb = 0, cr = 0, x = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0xFF), zero = _mm_setzero_si128();
  __m128i vb = zero, vr = zero;
  for (; x + 4 <= count; x += 4) {
    const __m128i v = _mm_loadu_si128((const __m128i*)(p + 4 * x));
    vb = _mm_add_epi64(vb, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi32(v, 8 * kCb), low), zero));
    vr = _mm_add_epi64(vr, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi32(v, 8 * kCr), low), zero));
  }
  cb = _mm_cvtsi128_si32(vb) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(vb, vb));
  cr = _mm_cvtsi128_si32(vr) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(vr, vr));
#endif
  for (; x < count; ++x) cb += p[4 * x + kCb], cr += p[4 * x + kCr];
  sums[0] = cb, sums[1] = cr;
}

// Of an s x s block of a Y plane: the largest step between horizontal neighbours into maxH,
// between vertical ones into maxV; returns the sum of its values.
int64_t BlockTexture(const uint8_t* plane, size_t stride, int32_t s, int32_t* maxH, int32_t* maxV) {
  int32_t mh = 0, mv = 0;
  int64_t sum = 0;
  for (int32_t y = 0; y < s; ++y) {
    const uint8_t* p = plane + (size_t)y * stride;
    const uint8_t* below = y + 1 < s ? p + stride : nullptr;
    int32_t x = 0;
#if defined(__SSE2__)
    __m128i h = _mm_setzero_si128(), v = _mm_setzero_si128(), total = _mm_setzero_si128();
    // Sixteen at a time while a right neighbour exists for all of them.
    for (; x + 17 <= s; x += 16) {
      const __m128i a = _mm_loadu_si128((const __m128i*)(p + x));
      const __m128i right = _mm_loadu_si128((const __m128i*)(p + x + 1));
      h = _mm_max_epu8(h, _mm_or_si128(_mm_subs_epu8(a, right), _mm_subs_epu8(right, a)));
      if (below) {
        const __m128i b = _mm_loadu_si128((const __m128i*)(below + x));
        v = _mm_max_epu8(v, _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
      }
      total = _mm_add_epi64(total, _mm_sad_epu8(a, _mm_setzero_si128()));
    }
    alignas(16) uint8_t hb[16], vb[16];
    alignas(16) int64_t tb[2];
    _mm_store_si128((__m128i*)hb, h);
    _mm_store_si128((__m128i*)vb, v);
    _mm_store_si128((__m128i*)tb, total);
    for (int i = 0; i < 16; ++i) mh = std::max<int32_t>(mh, hb[i]), mv = std::max<int32_t>(mv, vb[i]);
    sum += tb[0] + tb[1];
#endif
    for (; x < s; ++x) {
      sum += p[x];
      if (x + 1 < s) mh = std::max(mh, std::abs(p[x + 1] - p[x]));
      if (below) mv = std::max(mv, std::abs(below[x] - p[x]));
    }
  }
  *maxH = mh, *maxV = mv;
  return sum;
}

// Largest sampled side of the byte dot products: two groups of four taps a row, the wide
// search's 8 x 8 blocks.
constexpr int32_t kVnniMaxSide = 8;

// Samples of the wide search's 8 x 8 blocks: its pre-test runs in 32-bit lanes, and the mean
// of 64 values is exact in a double.
constexpr int32_t kWideSamples = 64;

// The pre-tests store whole vectors of indexes: the list has this many more entries.
constexpr int32_t kNearSlack = 16;

// Vector loads may run this far past the last sample of a row.
constexpr size_t kPlanePadding = 64;

// For the nx candidates of one row side by side, over their sampled windows (rows[j][i + k step]
// for j, k < side): cross[i] the sum of block[j side + k] times the sample, sums[i] the sum of
// the samples and squares[i] the sum of their squares.
// Without sums (null) only cross is made.
void CrossRowPlain(const uint8_t* const* rows, const uint8_t* block, const int32_t* /*pairs*/, int32_t side,
                   int32_t step, int32_t nx, int32_t* cross, int32_t* sums, int32_t* squares) {
  std::fill(cross, cross + nx, 0);
  if (sums) std::fill(sums, sums + nx, 0), std::fill(squares, squares + nx, 0);
  for (int32_t j = 0; j < side; ++j)
    for (int32_t k = 0; k < side; ++k) {
      const int32_t b = block[j * side + k];
      const uint8_t* v = rows[j] + k * step;
      for (int32_t i = 0; i < nx; ++i) cross[i] += b * v[i];
      if (sums)
        for (int32_t i = 0; i < nx; ++i) sums[i] += v[i], squares[i] += v[i] * v[i];
    }
}

#if defined(__SSE2__)
// Eight candidates at a time; each multiply-add takes two taps of the block.
template <bool kSums>
void CrossRowSse2Of(const uint8_t* const* rows, const int32_t* pairs, int32_t side, int32_t step, int32_t nx,
                    int32_t* cross, int32_t* sums, int32_t* squares) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  for (int32_t i0 = 0; i0 < nx; i0 += 8) {
    __m128i lo = zero, hi = zero, sumLo = zero, sumHi = zero, sqLo = zero, sqHi = zero;
    for (int32_t j = 0; j < side; ++j) {
      const uint8_t* row = rows[j] + i0;
      const int32_t* w = pairs + j * ((side + 1) / 2);
      for (int32_t k = 0; k < side; k += 2) {
        const bool pair = k + 1 < side;
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(row + k * step)), zero);
        const __m128i c =
            pair ? _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(row + (k + 1) * step)), zero) : zero;
        const __m128i weights = _mm_set1_epi32(w[k / 2]);
        const __m128i l = _mm_unpacklo_epi16(a, c), h = _mm_unpackhi_epi16(a, c);
        lo = _mm_add_epi32(lo, _mm_madd_epi16(l, weights));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(h, weights));
        if (!kSums) continue;
        sumLo = _mm_add_epi32(sumLo, _mm_madd_epi16(l, ones));
        sumHi = _mm_add_epi32(sumHi, _mm_madd_epi16(h, ones));
        sqLo = _mm_add_epi32(sqLo, _mm_madd_epi16(l, l));
        sqHi = _mm_add_epi32(sqHi, _mm_madd_epi16(h, h));
      }
    }
    alignas(16) int32_t out[3][8];
    _mm_store_si128((__m128i*)out[0], lo);
    _mm_store_si128((__m128i*)(out[0] + 4), hi);
    _mm_store_si128((__m128i*)out[1], sumLo);
    _mm_store_si128((__m128i*)(out[1] + 4), sumHi);
    _mm_store_si128((__m128i*)out[2], sqLo);
    _mm_store_si128((__m128i*)(out[2] + 4), sqHi);
    const int32_t n = std::min(8, nx - i0);
    std::copy(out[0], out[0] + n, cross + i0);
    if (!kSums) continue;
    std::copy(out[1], out[1] + n, sums + i0);
    std::copy(out[2], out[2] + n, squares + i0);
  }
}
void CrossRowSse2(const uint8_t* const* rows, const uint8_t* /*block*/, const int32_t* pairs, int32_t side,
                  int32_t step, int32_t nx, int32_t* cross, int32_t* sums, int32_t* squares) {
  if (sums)
    CrossRowSse2Of<true>(rows, pairs, side, step, nx, cross, sums, squares);
  else
    CrossRowSse2Of<false>(rows, pairs, side, step, nx, cross, sums, squares);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Sixteen candidates at a time.
template <bool kSums>
__attribute__((target("avx2"))) void CrossRowAvx2Of(const uint8_t* const* rows, const int32_t* pairs, int32_t side,
                                                    int32_t step, int32_t nx, int32_t* cross, int32_t* sums,
                                                    int32_t* squares) {
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(1);
  for (int32_t i0 = 0; i0 < nx; i0 += 16) {
    __m256i lo = zero, hi = zero, sumLo = zero, sumHi = zero, sqLo = zero, sqHi = zero;
    for (int32_t j = 0; j < side; ++j) {
      const uint8_t* row = rows[j] + i0;
      const int32_t* w = pairs + j * ((side + 1) / 2);
      for (int32_t k = 0; k < side; k += 2) {
        const bool pair = k + 1 < side;
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(row + k * step)));
        const __m256i c = pair ? _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(row + (k + 1) * step))) : zero;
        const __m256i weights = _mm256_set1_epi32(w[k / 2]);
        const __m256i l = _mm256_unpacklo_epi16(a, c), h = _mm256_unpackhi_epi16(a, c);
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(l, weights));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(h, weights));
        if (!kSums) continue;
        sumLo = _mm256_add_epi32(sumLo, _mm256_madd_epi16(l, ones));
        sumHi = _mm256_add_epi32(sumHi, _mm256_madd_epi16(h, ones));
        sqLo = _mm256_add_epi32(sqLo, _mm256_madd_epi16(l, l));
        sqHi = _mm256_add_epi32(sqHi, _mm256_madd_epi16(h, h));
      }
    }
    // The unpacks work within 128-bit lanes: put candidates 0-7 and 8-15 back in order.
    alignas(32) int32_t out[3][16];
    const __m256i* parts[3][2] = {{&lo, &hi}, {&sumLo, &sumHi}, {&sqLo, &sqHi}};
    for (int q = 0; q < 3; ++q) {
      _mm256_store_si256((__m256i*)out[q], _mm256_permute2x128_si256(*parts[q][0], *parts[q][1], 0x20));
      _mm256_store_si256((__m256i*)(out[q] + 8), _mm256_permute2x128_si256(*parts[q][0], *parts[q][1], 0x31));
    }
    const int32_t n = std::min(16, nx - i0);
    std::copy(out[0], out[0] + n, cross + i0);
    if (!kSums) continue;
    std::copy(out[1], out[1] + n, sums + i0);
    std::copy(out[2], out[2] + n, squares + i0);
  }
}
__attribute__((target("avx2"))) void CrossRowAvx2(const uint8_t* const* rows, const uint8_t* /*block*/,
                                                  const int32_t* pairs, int32_t side, int32_t step, int32_t nx,
                                                  int32_t* cross, int32_t* sums, int32_t* squares) {
  if (sums)
    CrossRowAvx2Of<true>(rows, pairs, side, step, nx, cross, sums, squares);
  else
    CrossRowAvx2Of<false>(rows, pairs, side, step, nx, cross, sums, squares);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Thirty-two candidates at a time for the wide search (products only); with sums, the 256-bit
// loop, as the search around a prediction has too few candidates to fill the registers.
__attribute__((target("avx512f,avx512bw"))) void CrossRowAvx512(const uint8_t* const* rows, const uint8_t* block,
                                                                const int32_t* pairs, int32_t side, int32_t step,
                                                                int32_t nx, int32_t* cross, int32_t* sums,
                                                                int32_t* squares) {
  if (sums || nx < 32) {
    CrossRowAvx2(rows, block, pairs, side, step, nx, cross, sums, squares);
    return;
  }
  const __m512i zero = _mm512_setzero_si512();
  for (int32_t i0 = 0; i0 < nx; i0 += 32) {
    __m512i lo = zero, hi = zero;
    for (int32_t j = 0; j < side; ++j) {
      const uint8_t* row = rows[j] + i0;
      const int32_t* w = pairs + j * ((side + 1) / 2);
      for (int32_t k = 0; k < side; k += 2) {
        const __m512i a = _mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)(row + k * step)));
        const __m512i c =
            k + 1 < side ? _mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)(row + (k + 1) * step))) : zero;
        const __m512i weights = _mm512_set1_epi32(w[k / 2]);
        lo = _mm512_add_epi32(lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(a, c), weights));
        hi = _mm512_add_epi32(hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(a, c), weights));
      }
    }
    // Per 128-bit lane L the unpacks hold candidates 8 L .. 8 L + 3 (lo) and 8 L + 4 .. 8 L + 7 (hi).
    alignas(64) int32_t l[16], h[16], out[32];
    _mm512_store_si512(l, lo);
    _mm512_store_si512(h, hi);
    for (int lane = 0; lane < 4; ++lane)
      for (int q = 0; q < 4; ++q) out[8 * lane + q] = l[4 * lane + q], out[8 * lane + 4 + q] = h[4 * lane + q];
    std::copy(out, out + std::min(32, nx - i0), cross + i0);
  }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The wide search's products with the byte dot products of VNNI, sixteen candidates a vector:
// each lane gathers four neighbouring window bytes (a byte permute) against four taps of the
// block. The window bytes go in signed, w - 128, so the sum is sum(b (w - 128)) + 128 sum(b).
// The block's taps come after its pairs: four to a word, row by row, then their sum.
__attribute__((target("avx512f,avx512bw,avx512vnni,avx512vbmi"))) void CrossRowVnni(
    const uint8_t* const* rows, const uint8_t* block, const int32_t* pairs, int32_t side, int32_t step, int32_t nx,
    int32_t* cross, int32_t* sums, int32_t* squares) {
  if (sums || step != 1 || nx < 16 || side > kVnniMaxSide) {
    CrossRowAvx512(rows, block, pairs, side, step, nx, cross, sums, squares);
    return;
  }
  // At most two groups of four taps a row (the wide search's blocks are 8 x 8): everything in
  // registers.
  const int32_t groups = (side + 3) / 4;
  const int32_t* taps = pairs + (size_t)side * ((side + 1) / 2);
  const int32_t blockSum = taps[side * groups];
  static constexpr struct Base {
    uint8_t bytes[64];
    constexpr Base() : bytes() {
      for (int i = 0; i < 16; ++i)
        for (int t = 0; t < 4; ++t) bytes[4 * i + t] = (uint8_t)(i + t);
    }
  } kBase;
  const __m512i index0 = _mm512_loadu_si512(kBase.bytes);
  const __m512i index1 = _mm512_add_epi8(index0, _mm512_set1_epi8(4));
  const __m512i flip = _mm512_set1_epi8((char)0x80), zero = _mm512_setzero_si512();
  const __mmask64 all = ~(__mmask64)0;
  for (int32_t i0 = 0; i0 < nx; i0 += 16) {
    // Four chains of sums, so that the dot products need not wait for one another.
    __m512i acc0 = _mm512_set1_epi32(128 * blockSum), acc1 = zero, acc2 = zero, acc3 = zero;
    int32_t j = 0;
    for (; j + 2 <= side; j += 2) {
      const __m512i v = _mm512_xor_si512(_mm512_loadu_si512(rows[j] + i0), flip);
      const __m512i u = _mm512_xor_si512(_mm512_loadu_si512(rows[j + 1] + i0), flip);
      const int32_t* t = taps + j * groups;
      acc0 = _mm512_dpbusd_epi32(acc0, _mm512_set1_epi32(t[0]), _mm512_maskz_permutexvar_epi8(all, index0, v));
      acc2 = _mm512_dpbusd_epi32(acc2, _mm512_set1_epi32(t[groups]), _mm512_maskz_permutexvar_epi8(all, index0, u));
      if (groups > 1) {
        acc1 = _mm512_dpbusd_epi32(acc1, _mm512_set1_epi32(t[1]), _mm512_maskz_permutexvar_epi8(all, index1, v));
        acc3 = _mm512_dpbusd_epi32(acc3, _mm512_set1_epi32(t[groups + 1]),
                                   _mm512_maskz_permutexvar_epi8(all, index1, u));
      }
    }
    if (j < side) {
      const __m512i v = _mm512_xor_si512(_mm512_loadu_si512(rows[j] + i0), flip);
      const int32_t* t = taps + j * groups;
      acc0 = _mm512_dpbusd_epi32(acc0, _mm512_set1_epi32(t[0]), _mm512_maskz_permutexvar_epi8(all, index0, v));
      if (groups > 1)
        acc1 = _mm512_dpbusd_epi32(acc1, _mm512_set1_epi32(t[1]), _mm512_maskz_permutexvar_epi8(all, index1, v));
    }
    const __m512i total = _mm512_add_epi32(_mm512_add_epi32(acc0, acc1), _mm512_add_epi32(acc2, acc3));
    const int32_t n = std::min(16, nx - i0);
    _mm512_mask_storeu_epi32(cross + i0, (__mmask16)((1u << n) - 1), total);
  }
}
#endif

// Marks the candidates of a row whose correlation may exceed 0.8: window mean within the
// tolerance, products positive and their square at least bound times the window deviations.
// Every sum is a whole number below 2^53, so the doubles hold them exactly, and each lane does
// the exact test's own operations in its order.
int32_t MarkNearPlain(const NearTest& t, int32_t* near) {
  int32_t count = 0;
  for (int32_t i = 0; i < t.count; ++i) {
    const double wm = t.means[i];
    const double e = t.sums[i] - t.n * wm;
    const double ee = t.squares[i] - 2 * wm * t.sums[i] + t.n * wm * wm;
    const double products = (t.cross[i] - wm * t.blockSum) - t.mean * e;
    near[count] = i;
    count += (std::abs(wm - t.mean) <= t.tolerance) & (products > 0) & (products * products >= t.bound * ee);
  }
  return count;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int32_t MarkNearAvx2(const NearTest& t, int32_t* near) {
  const __m256d mean = _mm256_set1_pd(t.mean), tolerance = _mm256_set1_pd(t.tolerance), n = _mm256_set1_pd(t.n);
  const __m256d blockSum = _mm256_set1_pd(t.blockSum), bound = _mm256_set1_pd(t.bound), two = _mm256_set1_pd(2);
  const __m256d zero = _mm256_setzero_pd(), signless = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  int32_t i = 0, count = 0;
  for (; i + 4 <= t.count; i += 4) {
    int32_t means4;
    std::memcpy(&means4, t.means + i, 4);
    const __m256d wm = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(means4)));
    const __m256d sums = _mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(t.sums + i)));
    const __m256d squares = _mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(t.squares + i)));
    const __m256d cross = _mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(t.cross + i)));
    const __m256d e = _mm256_sub_pd(sums, _mm256_mul_pd(n, wm));
    const __m256d ee = _mm256_add_pd(_mm256_sub_pd(squares, _mm256_mul_pd(_mm256_mul_pd(two, wm), sums)),
                                     _mm256_mul_pd(_mm256_mul_pd(n, wm), wm));
    const __m256d products = _mm256_sub_pd(_mm256_sub_pd(cross, _mm256_mul_pd(wm, blockSum)), _mm256_mul_pd(mean, e));
    const __m256d inRange = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(wm, mean), signless), tolerance, _CMP_LE_OQ);
    const __m256d positive = _mm256_cmp_pd(products, zero, _CMP_GT_OQ);
    const __m256d strong = _mm256_cmp_pd(_mm256_mul_pd(products, products), _mm256_mul_pd(bound, ee), _CMP_GE_OQ);
    int mask = _mm256_movemask_pd(_mm256_and_pd(_mm256_and_pd(inRange, positive), strong));
    while (mask) {
      near[count++] = i + __builtin_ctz((unsigned)mask);
      mask &= mask - 1;
    }
  }
  NearTest rest = t;
  rest.cross += i, rest.sums += i, rest.squares += i, rest.means += i, rest.count -= i;
  const int32_t tail = MarkNearPlain(rest, near + count);
  for (int32_t q = 0; q < tail; ++q) near[count + q] += i;
  return count + tail;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// MarkNearAvx2 eight lanes at a time, the same operations per lane.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t MarkNearAvx512(const NearTest& t, int32_t* near) {
  const __m512d mean = _mm512_set1_pd(t.mean), tolerance = _mm512_set1_pd(t.tolerance), n = _mm512_set1_pd(t.n);
  const __m512d blockSum = _mm512_set1_pd(t.blockSum), bound = _mm512_set1_pd(t.bound), two = _mm512_set1_pd(2);
  const __m512d zero = _mm512_setzero_pd();
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int32_t count = 0;
  for (int32_t i = 0; i < t.count; i += 8) {
    const __mmask8 lanes = (__mmask8)((1u << std::min(8, t.count - i)) - 1);
    const __m512d wm = _mm512_maskz_cvtepi32_pd(lanes, _mm256_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, t.means + i)));
    const __m512d sums = _mm512_maskz_cvtepi32_pd(lanes, _mm256_maskz_loadu_epi32(lanes, t.sums + i));
    const __m512d squares = _mm512_maskz_cvtepi32_pd(lanes, _mm256_maskz_loadu_epi32(lanes, t.squares + i));
    const __m512d cross = _mm512_maskz_cvtepi32_pd(lanes, _mm256_maskz_loadu_epi32(lanes, t.cross + i));
    const __m512d e = _mm512_sub_pd(sums, _mm512_mul_pd(n, wm));
    const __m512d ee = _mm512_add_pd(_mm512_sub_pd(squares, _mm512_mul_pd(_mm512_mul_pd(two, wm), sums)),
                                     _mm512_mul_pd(_mm512_mul_pd(n, wm), wm));
    const __m512d products = _mm512_sub_pd(_mm512_sub_pd(cross, _mm512_mul_pd(wm, blockSum)), _mm512_mul_pd(mean, e));
    __mmask8 mask = _mm512_mask_cmp_pd_mask(lanes, _mm512_abs_pd(_mm512_sub_pd(wm, mean)), tolerance, _CMP_LE_OQ);
    mask = _mm512_mask_cmp_pd_mask(mask, products, zero, _CMP_GT_OQ);
    mask = _mm512_mask_cmp_pd_mask(mask, _mm512_mul_pd(products, products), _mm512_mul_pd(bound, ee), _CMP_GE_OQ);
    // Compressed in a register and stored whole (near has room): a compressing store to memory
    // is slow on some processors.
    _mm256_storeu_si256((__m256i*)(near + count),
                        _mm256_maskz_compress_epi32(mask, _mm256_add_epi32(index, _mm256_set1_epi32(i))));
    count += __builtin_popcount(mask);
  }
  return count;
}

// The wide search's pre-test sixteen lanes at a time, for blocks of 64 samples (only), every pixel
// sampled (mean = blockSum / n). With P = n (cross - wm blockSum) - blockSum e, n times the
// products, and the window deviations ee, both whole numbers well inside 32 bits, it keeps P > 0
// and P^2 >= 0.63 n^2 deviations ee in floats: float rounding is far below the gap between 0.63
// and the 0.64 of a correlation above 0.8, so every candidate the exact test would take passes
// (a few more may, which the exact test then drops).
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t MarkNearWideAvx512(const NearTest& t,
                                                                                  int32_t* near) {
  // n is 64 (kWideSamples): its products are shifts by 6.
  const int32_t blockSum = (int32_t)t.blockSum;
  // |wm - blockSum / 64| <= tolerance as |64 wm - blockSum| <= 64 tolerance, exactly.
  const __m512i vBlockSum = _mm512_set1_epi32(blockSum);
  const __m512i limit = _mm512_set1_epi32((int32_t)(t.n * t.tolerance));
  const __m512 bound = _mm512_set1_ps((float)(t.n * t.n * t.bound));  // bound is 0.63 deviations
  const __m512i index = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int32_t count = 0;
  for (int32_t i = 0; i < t.count; i += 16) {
    const __mmask16 lanes = (__mmask16)((1u << std::min(16, t.count - i)) - 1);
    const __m512i wm = _mm512_maskz_cvtepu8_epi32(lanes, _mm_maskz_loadu_epi8(lanes, t.means + i));
    const __m512i nwm = _mm512_maskz_slli_epi32(lanes, wm, 6);
    __mmask16 mask =
        _mm512_mask_cmple_epi32_mask(lanes, _mm512_maskz_abs_epi32(lanes, _mm512_sub_epi32(nwm, vBlockSum)), limit);
    if (!mask) continue;  // no window mean near the block's
    const __m512i sums = _mm512_maskz_loadu_epi32(lanes, t.sums + i);
    const __m512i squares = _mm512_maskz_loadu_epi32(lanes, t.squares + i);
    const __m512i cross = _mm512_maskz_loadu_epi32(lanes, t.cross + i);
    const __m512i e = _mm512_sub_epi32(sums, nwm);
    // squares - 2 wm sums + n wm^2 = squares - wm (sums + e).
    const __m512i ee = _mm512_sub_epi32(squares, _mm512_mullo_epi32(wm, _mm512_add_epi32(sums, e)));
    const __m512i be = _mm512_sub_epi32(cross, _mm512_mullo_epi32(wm, vBlockSum));  // sum of b (w - wm)
    const __m512i p = _mm512_sub_epi32(_mm512_maskz_slli_epi32(lanes, be, 6), _mm512_mullo_epi32(vBlockSum, e));
    mask = _mm512_mask_cmpgt_epi32_mask(mask, p, _mm512_setzero_si512());
    const __m512 pf = _mm512_maskz_cvtepi32_ps(lanes, p);
    const __m512 eef = _mm512_maskz_cvtepi32_ps(lanes, ee);
    mask = _mm512_mask_cmp_ps_mask(mask, _mm512_mul_ps(pf, pf), _mm512_mul_ps(bound, eef), _CMP_GE_OQ);
    _mm512_storeu_si512(near + count, _mm512_maskz_compress_epi32(mask, _mm512_add_epi32(index, _mm512_set1_epi32(i))));
    count += __builtin_popcount(mask);
  }
  return count;
}
#endif

// The search around a prediction: a few candidates a row, blocks of up to 32 samples a side
// taken every step-th pixel. The moving rows of a cell's candidates are split by column phase
// (column x to phase x % step, place x / step), so that each candidate's samples of a row are
// consecutive bytes: one byte dot product per sampled row against the block's row.
constexpr int32_t kCellMaxSide = 32;

// One moving row of length bytes split into step phases of phaseLength bytes.
void SplitPhases(const uint8_t* from, int32_t length, int32_t step, int32_t phaseLength, uint8_t* to) {
  if (step == 1) {
    std::memcpy(to, from, (size_t)length);
    return;
  }
  for (int32_t x = 0; x < length; ++x) to[(x % step) * phaseLength + x / step] = from[x];
}

#if defined(__x86_64__) || defined(__i386__)
// Two phases of at most 32 bytes: one byte permute of the row.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void SplitTwoPhases(const uint8_t* from, int32_t length,
                                                                           uint8_t* to) {
  static constexpr struct Order {
    uint8_t bytes[64];
    constexpr Order() : bytes() {
      for (int i = 0; i < 32; ++i) bytes[i] = (uint8_t)(2 * i), bytes[32 + i] = (uint8_t)(2 * i + 1);
    }
  } kOrder;
  const __m512i row = _mm512_maskz_loadu_epi8(length >= 64 ? ~(__mmask64)0 : (((__mmask64)1 << length) - 1), from);
  _mm512_storeu_si512(to, _mm512_maskz_permutexvar_epi8(~(__mmask64)0, _mm512_loadu_si512(kOrder.bytes), row));
}

// The sum of the eight 32-bit lanes.
__attribute__((target("avx2"))) inline int32_t Total32(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return _mm_cvtsi128_si32(x);
}

// For the nx candidates of one row: cross[i], sums[i], squares[i] over their sampled windows.
// phases points at the candidates' first sampled row, stride bytes a row; a window's row j lies
// j step rows further. taps holds the block row by row, 32 bytes a row, zero past side. The
// window bytes go in signed (v - 128): sum(b v) = sum(b (v - 128)) + 128 sum(b), and
// sum(v v) = sum(v (v - 128)) + 128 sum(v).
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))) void CrossCellVnni(
    const uint8_t* phases, size_t stride, int32_t phaseLength, const uint8_t* taps, int32_t tapSum, int32_t side,
    int32_t step, int32_t nx, int32_t* cross, int32_t* sums, int32_t* squares) {
  const __mmask32 within = side >= 32 ? ~(__mmask32)0 : (((__mmask32)1 << side) - 1);
  const __m256i flip = _mm256_set1_epi8((char)0x80), zero = _mm256_setzero_si256();
  const size_t rowStep = (size_t)step * stride;
  // Four candidates at once, so that the dot products need not wait for one another.
  for (int32_t i0 = 0; i0 < nx; i0 += 4) {
    const uint8_t* at[4];
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t i = std::min(i0 + q, nx - 1);
      at[q] = phases + (size_t)(i % step) * phaseLength + i / step;
    }
    __m256i c[4] = {zero, zero, zero, zero}, sq[4] = {zero, zero, zero, zero}, sm[4] = {zero, zero, zero, zero};
    for (int32_t j = 0; j < side; ++j) {
      const __m256i b = _mm256_loadu_si256((const __m256i*)(taps + 32 * j));
      const size_t off = (size_t)j * rowStep;
      for (int32_t q = 0; q < 4; ++q) {
        const __m256i v = _mm256_maskz_loadu_epi8(within, at[q] + off);
        const __m256i f = _mm256_xor_si256(v, flip);
        c[q] = _mm256_dpbusd_epi32(c[q], b, f);
        sq[q] = _mm256_dpbusd_epi32(sq[q], v, f);
        sm[q] = _mm256_add_epi64(sm[q], _mm256_sad_epu8(v, zero));
      }
    }
    for (int32_t q = 0; q < 4 && i0 + q < nx; ++q) {
      const int32_t sum = Total32(sm[q]);  // four 64-bit sums below 2^31: their low halves add up
      cross[i0 + q] = Total32(c[q]) + 128 * tapSum;
      sums[i0 + q] = sum;
      squares[i0 + q] = Total32(sq[q]) + 128 * sum;
    }
  }
}
#endif

bool PickCrossCell(const CpuFeatures& f, bool allowVnni) {
#if defined(__x86_64__) || defined(__i386__)
  return allowVnni && f.avx512 && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vbmi");
#else
  (void)f, (void)allowVnni;
  return false;
#endif
}

ShakeCrossRow PickCrossRow(const CpuFeatures& f, bool allowVnni) {
#if defined(__x86_64__) || defined(__i386__)
  if (f.avx512 && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2")) {
    if (allowVnni && __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vbmi"))
      return CrossRowVnni;
    return CrossRowAvx512;
  }
  if (f.avx && __builtin_cpu_supports("avx2")) return CrossRowAvx2;
#endif
#if defined(__SSE2__)
  if (f.sse2) return CrossRowSse2;
#endif
  return CrossRowPlain;
}

ShakeMarkNear PickMarkNear(const CpuFeatures& f) {
#if defined(__x86_64__) || defined(__i386__)
  if (f.avx512 && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) return MarkNearAvx512;
  if (f.avx && __builtin_cpu_supports("avx2")) return MarkNearAvx2;
#endif
  return MarkNearPlain;
}

// The pre-test for blocks of 64 samples with every pixel sampled; null where only the
// general one serves.
ShakeMarkNear PickMarkNearWide(const CpuFeatures& f) {
#if defined(__x86_64__) || defined(__i386__)
  if (f.avx512 && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    return MarkNearWideAvx512;
#else
  (void)f;
#endif
  return nullptr;
}

}  // namespace

namespace {

// out[i] += the bytes of the n rows at i, for count values, as 16-bit sums (n at most 64).
void SumRows(const uint8_t* const* rows, int32_t n, size_t count, uint16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    __m128i lo = zero, hi = zero;
    for (int32_t b = 0; b < n; ++b) {
      const __m128i v = _mm_loadu_si128((const __m128i*)(rows[b] + i));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
    _mm_storeu_si128((__m128i*)(out + i), lo);
    _mm_storeu_si128((__m128i*)(out + i + 8), hi);
  }
#endif
  for (; i < count; ++i) {
    uint32_t sum = 0;
    for (int32_t b = 0; b < n; ++b) sum += rows[b][i];
    out[i] = (uint16_t)sum;
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SumRowsAvx2(const uint8_t* const* rows, int32_t n, size_t count, uint16_t* out) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t b = 0; b < n; ++b) {
      lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(rows[b] + i))));
      hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(rows[b] + i + 16))));
    }
    _mm256_storeu_si256((__m256i*)(out + i), lo);
    _mm256_storeu_si256((__m256i*)(out + i + 16), hi);
  }
  const uint8_t* rest[64];
  for (int32_t b = 0; b < n; ++b) rest[b] = rows[b] + i;
  SumRows(rest, n, count - i, out + i);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// One output row from the summed rows: for each pixel the n columns xs[x n + a] added per value
// in 16 bits (n at most 16: 256 x 255 fits), then divided by n^2 as (total m) >> 24 with
// m = 2^24 / n^2 + 1: the error total (m n^2 - 2^24) / 2^24 stays below 1 / n^2 as
// total (m n^2 - 2^24) <= 255 n^2 n^2 < 2^24, and total m < 2^32.
__attribute__((target("avx2"))) void ReduceAcrossAvx2(const uint16_t* column, const int32_t* xs, int32_t w, int32_t n,
                                                      uint8_t* out) {
  const uint32_t area = (uint32_t)(n * n);
  const __m128i m = _mm_set1_epi32((int32_t)((1u << 24) / area + 1)), zero = _mm_setzero_si128();
  for (int32_t x = 0; x < w; ++x, out += 4, xs += n) {
    __m128i total = zero;
    for (int32_t a = 0; a < n; ++a)
      total = _mm_add_epi16(total, _mm_loadl_epi64((const __m128i*)(column + (size_t)xs[a] * 4)));
    const __m128i q = _mm_srli_epi32(_mm_mullo_epi32(_mm_unpacklo_epi16(total, zero), m), 24);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(q, zero), zero));
    std::memcpy(out, &bytes, 4);
  }
}
#endif

}  // namespace

// ReducePhotos with the 256-bit row sums where avx2 says so.
static int ReducePhotosOn(const ImageBGRA8* const* src, ImageBGRA8* const* dst, int32_t count, int32_t w, int32_t h,
                          int32_t n, bool avx2) {
  bool even = count > 0;
  for (int32_t k = 0; k < count; ++k)
    even = even && !src[k]->IsEmpty() && src[k]->width == src[0]->width && src[k]->height == src[0]->height;
  // ResampleTo's own cases: the same size copies, more than 64 samples a side are 64.
  if (!even || w < 1 || h < 1 || n < 1 || n > 64 || (w == src[0]->width && h == src[0]->height)) {
    for (int32_t k = 0; k < count; ++k)
      if (!src[k]->ResampleTo(dst[k], w, h, n)) return 0;
    return 1;
  }
  const int32_t sw = src[0]->width, sh = src[0]->height;
  // The sampled columns and rows, n per output pixel, spread evenly over the photo.
  std::vector<int32_t> xs, ys;
  if (!platform::TryResize(xs, (size_t)w * n) || !platform::TryResize(ys, (size_t)h * n)) return 0;
  for (int64_t i = 0; i < (int64_t)w * n; ++i) xs[(size_t)i] = (int32_t)(i * sw / ((int64_t)w * n));
  for (int64_t i = 0; i < (int64_t)h * n; ++i) ys[(size_t)i] = (int32_t)(i * sh / ((int64_t)h * n));
  for (int32_t k = 0; k < count; ++k)
    if (!dst[k]->Create(w, h)) return 0;
  const size_t values = (size_t)sw * 4;
  // total / (n n) as (total m) >> 40 with m = 2^40 / (n n) + 1: with e = m n n - 2^40 <= n n, the
  // error total e / 2^40 stays below 1 / (n n) for totals below 2^21 (64 x 64 x 255 is).
  const uint64_t area = (uint64_t)n * n, m = ((uint64_t)1 << 40) / area + 1;
  auto sumRows = SumRows;
#if defined(__x86_64__) || defined(__i386__)
  if (avx2) sumRows = SumRowsAvx2;
#else
  (void)avx2;
#endif
  platform::PerThread<std::vector<uint16_t>> columns;
  std::atomic<bool> failed{false};
  // The rows of all photos in one loop: photo k's row y is row k h + y.
  ForEachRowBand(count * h, (int64_t)sw * n, [&](int32_t r0, int32_t r1) {
    // Each output row: the n sampled rows summed per value (at most 64 x 255), then n of those
    // sums per output value.
    std::vector<uint16_t>& column = columns.Local();
    if (column.size() < values && !platform::TryResize(column, values)) {
      failed = true;
      return;
    }
    const uint8_t* rows[64];
    for (int32_t r = r0; r < r1; ++r) {
      const ImageBGRA8& from = *src[r / h];
      const int32_t y = r % h;
      for (int32_t b = 0; b < n; ++b) rows[b] = from.Row(ys[(size_t)y * n + b]);
      sumRows(rows, n, values, column.data());
      uint8_t* out = dst[r / h]->Row(y);
      const int32_t* x0 = xs.data();
#if defined(__x86_64__) || defined(__i386__)
      if (avx2 && n <= 16) {
        ReduceAcrossAvx2(column.data(), x0, w, n, out);
        continue;
      }
#endif
      for (int32_t x = 0; x < w; ++x, out += 4, x0 += n) {
        uint32_t total[4] = {0, 0, 0, 0};
        for (int32_t a = 0; a < n; ++a) {
          const uint16_t* p = column.data() + (size_t)x0[a] * 4;
          total[0] += p[0], total[1] += p[1], total[2] += p[2], total[3] += p[3];
        }
        for (int ch = 0; ch < 4; ++ch) out[ch] = (uint8_t)((total[ch] * m) >> 40);
      }
    }
  });
  return failed ? 0 : 1;
}

int ReducePhotos(const ImageBGRA8* const* src, ImageBGRA8* const* dst, int32_t count, int32_t w, int32_t h,
                 int32_t n) {
  CpuFeatures f;
  ProbeCpuFeatures(f);
#if defined(__x86_64__) || defined(__i386__)
  const bool avx2 = f.avx && __builtin_cpu_supports("avx2");
#else
  const bool avx2 = false;
#endif
  return ReducePhotosOn(src, dst, count, w, h, n, avx2);
}

int ReducePhoto(const ImageBGRA8& src, ImageBGRA8* dst, int32_t w, int32_t h, int32_t n) {
  const ImageBGRA8* from[1] = {&src};
  ImageBGRA8* to[1] = {dst};
  return ReducePhotos(from, to, 1, w, h, n);
}

bool ShakePlane::Allocate(size_t bytes) {
  if (bytes == m_size && m_data) return true;
  Free();
  const size_t rounded = (std::max<size_t>(bytes, 1) + 63) / 64 * 64;
  uint8_t* p = (uint8_t*)std::aligned_alloc(64, rounded);
  if (!p) {
    platform::Fail("memory", "alignment: no memory for a working plane", ENOMEM);
    return false;
  }
  m_data.reset(p);
  m_size = bytes;
  return true;
}

void ShakePlane::Release::operator()(uint8_t* p) const { std::free(p); }

void CShakeMap::ReleasePlanes() {
  m_movingY.Free();
  m_referenceY.Free();
  m_referenceColour.Free();
  m_windowSums.Free();
  m_windowSquares.Free();
  m_movingMeans = std::vector<uint8_t>();
}

AlignTransform* InitAlignTransform(AlignTransform* t) {
  t->valid = 1;
  t->m0 = 1, t->m1 = 0, t->m2 = 0;
  t->m3 = 0, t->m4 = 1, t->m5 = 0;
  t->reserved = 256;
  t->quality = 1.0;
  return t;
}

ShakeLevelSettings ShakeSettingsFor(int32_t width, int32_t height, bool nearlyAligned) {
  const int32_t m = std::max(width, height);
  ShakeLevelSettings s;
  s.factor = 1;
  if (m > SHAKE_MAX_REDUCED_SIDE) {
    s.factor = 2;
    while (m / s.factor > SHAKE_MAX_REDUCED_SIDE) ++s.factor;
  }
  s.cellSize = 8 * s.factor;
  s.searchRadius = nearlyAligned ? 1 : std::max(2, 8 * m / 100);
  s.predictedRadius = s.factor / 2 + 1;
  s.step = std::clamp(8 * s.factor / 20, 1, 3);
  return s;
}

CShakeMap::CShakeMap() { InitAlignTransform(&m_transform); }

CShakeMap::~CShakeMap() = default;

int CShakeMap::Run() {
  if (!m_pParams) return 0;
  std::memcpy(&m_params, m_pParams, sizeof m_params);
  const ImageBGRA8* a = m_params.reference;
  const ImageBGRA8* b = m_params.moving;
  if (!a || !b || a->IsEmpty() || b->IsEmpty()) return 0;
  if (a->width < SHAKE_MIN_SIDE || a->height < SHAKE_MIN_SIDE || a->width != b->width || a->height != b->height)
    return 0;
  const AlignTransform kept = m_transform;
  m_transform.valid = 0;
  // The processor is asked once a run: each probe also asks the system for its processor count.
  CpuFeatures f;
  ProbeCpuFeatures(f);
  m_crossRow = PickCrossRow(f, m_bAllowVnni);
  m_markNear = PickMarkNear(f);
  m_markNearWide = PickMarkNearWide(f);
  m_bCrossCell = PickCrossCell(f, m_bAllowVnni);
#if defined(__x86_64__) || defined(__i386__)
  m_bAvx2 = f.avx && __builtin_cpu_supports("avx2");
#endif
  m_columnSums = ColumnSums16;
  m_slideColumns = SlideColumns16;
#if defined(__x86_64__) || defined(__i386__)
  if (m_crossRow == CrossRowAvx2 || m_crossRow == CrossRowAvx512 || m_crossRow == CrossRowVnni)
    m_columnSums = ColumnSums16Avx2, m_slideColumns = SlideColumns16Avx2;
#endif
  const bool ok = AlignLevel(*a, *b, true);
  // The copies are only needed during a run; a dialog keeps the object for a long time.
  ReleasePlanes();
  m_pReference = m_pMoving = nullptr;
  if (ok) {
    SetProgress(100);
    return 1;
  }
  if (m_params.nearlyAligned) {
    m_transform = kept;
    return 1;
  }
  return 0;
}

bool CShakeMap::MakeWorkingPlanes(const ImageBGRA8& reference, const ImageBGRA8& moving, int32_t s, bool withMeans) {
  const int32_t w = moving.width, h = moving.height;
  m_pReference = &reference;
  m_pMoving = &moving;
  // The moving photo's Y as a plane, with room for the vector loads that run past the last
  // window by less than one register, and the plane of its window means when asked; the
  // reference's Y and its colour sums per cell row. The rest of the YCbCr values is converted
  // where a cell needs it.
  if (!withMeans) m_movingMeans = std::vector<uint8_t>();
  const int32_t cols = w / s, cellRows = h / s;
  if (!m_movingY.Allocate((size_t)w * h + kPlanePadding) ||
      !m_referenceY.Allocate((size_t)cols * cellRows * s * s) ||
      !m_referenceColour.Allocate((size_t)h * cols * 2 * sizeof(int32_t)) ||
      (withMeans && !platform::TryResize(m_movingMeans, (size_t)w * h))) {
    platform::Fail("memory", "alignment: no memory for the working planes", ENOMEM);
    return false;
  }
  uint8_t* plane = m_movingY.data();
  void (*luma)(const uint8_t*, uint8_t*, int32_t) = LumaRow;
  ShakeReferenceRow referenceRow = ReferenceRow;
  m_toYCbCr = ToYCbCr;
#if defined(__x86_64__) || defined(__i386__)
  if (m_crossRow == CrossRowAvx2 || m_crossRow == CrossRowAvx512 || m_crossRow == CrossRowVnni)
    luma = LumaRowAvx2, m_toYCbCr = ToYCbCrAvx2, referenceRow = ReferenceRowAvx2;
#endif
  platform::PerThread<std::vector<uint8_t>> rowBuffers;
  std::atomic<bool> short_{false};
  uint8_t* tiles = m_referenceY.data();
  const size_t tileArea = (size_t)s * s;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    std::vector<uint8_t>& converted = rowBuffers.Local();
    if (converted.size() < (size_t)s * 4 && !platform::TryResize(converted, (size_t)s * 4)) {
      short_ = true;
      return;
    }
    for (int32_t y = y0; y < y1; ++y) {
      luma(moving.Row(y), plane + (size_t)y * w, w);
      // The reference in YCbCr: its Y into the cells' blocks, its Cb and Cr summed over each
      // cell's part of the row. Rows below the last cell row belong to no cell.
      if (y >= cellRows * s) continue;
      uint8_t* tileRow = tiles + (size_t)(y / s) * cols * tileArea + (size_t)(y % s) * s;
      referenceRow(reference.Row(y), cols, s, tileRow, tileArea, m_referenceColour.As<int32_t>() + (size_t)y * cols * 2,
                   converted.data());
    }
  });
  if (short_) {
    platform::Fail("memory", "alignment: no memory for the working planes", ENOMEM);
    return false;
  }
  std::memset(plane + (size_t)w * h, 0, kPlanePadding);
  if (!withMeans) return true;

  // Mean Y of the s x s window whose top-left corner is each pixel, cut at the right and bottom
  // borders: column sums over the window's rows, slid down the rows of each chunk.
  std::atomic<bool> failed{false};
  const int64_t chunk =
      std::max<int64_t>(4 * s, (h + 4 * platform::ParallelConcurrency() - 1) / (4 * platform::ParallelConcurrency()));
  platform::ParallelFor(
      0, h, chunk,
      [&](int64_t y0, int64_t y1) {
        std::unique_ptr<uint32_t[]> col(new (std::nothrow) uint32_t[(size_t)w]);
        if (!col) {
          failed = true;
          return;
        }
        const int32_t firstEnd = std::min<int32_t>((int32_t)y0 + s, h);
        std::fill(col.get(), col.get() + w, 0u);
        for (int32_t r = (int32_t)y0; r < firstEnd; ++r) {
          const uint8_t* p = plane + (size_t)r * w;
          for (int32_t x = 0; x < w; ++x) col[x] += p[x];
        }
        for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
          const uint32_t rows = (uint32_t)(std::min(y + s, h) - y);
          uint8_t* out = m_movingMeans.data() + (size_t)y * w;
          uint32_t sum = 0;
          const int32_t firstCols = std::min(s, w);
          for (int32_t x = 0; x < firstCols; ++x) sum += col[x];
          // floor(sum / d) as (sum + 0.5) / d: the error of the reciprocal is far below the 0.5 / d
          // on either side of a whole quotient.
          const double inside = 1.0 / ((double)s * rows);
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t cols = (uint32_t)(std::min(x + s, w) - x);
            const double inverse = (int32_t)cols == s ? inside : 1.0 / ((double)cols * rows);
            out[x] = (uint8_t)(((double)sum + 0.5) * inverse);
            sum -= col[x];
            if (x + s < w) sum += col[x + s];
          }
          // Slide the column sums one row down.
          const uint8_t* leaving = plane + (size_t)y * w;
          if (y + s < h) {
            const uint8_t* entering = plane + (size_t)(y + s) * w;
            for (int32_t x = 0; x < w; ++x) col[x] = col[x] - leaving[x] + entering[x];
          } else {
            for (int32_t x = 0; x < w; ++x) col[x] -= leaving[x];
          }
        }
      },
      platform::ParallelSplit::kExact);
  if (failed) {
    platform::Fail("memory", "alignment: no memory for the window means", ENOMEM);
    return false;
  }
  return true;
}

// A candidate whose correlation exceeds 0.8, waiting for the colour test.
struct ShakeStrong {
  double correlation;
  int32_t x, y;
};

// The buffers of one cell's search, kept by each thread from cell to cell.
struct ShakeScratch {
  std::vector<uint8_t> samples, converted;
  std::vector<int32_t> pairWeights, sums, marks;
  std::vector<uint32_t> columns;
  std::vector<uint16_t> columns16;
  std::vector<uint8_t> means;  // the window means of the cell's candidates, row by row
  std::vector<ShakeStrong> strong;
  std::vector<const uint8_t*> rows;
  std::vector<uint8_t> phases, taps;  // the search around a prediction: moving rows by phase, block rows
};

void CShakeMap::MatchCell(ShakeScratch& scratch, ShakeCell& cell, int32_t px, int32_t py, int32_t radius,
                          int32_t step) const {
  const ImageRect& r = cell.rect;
  const int32_t s = r.right - r.left;
  const int32_t w = m_pReference->width, h = m_pReference->height;

  // Texture: the steepest step between horizontal and between vertical neighbours of Y.
  const uint8_t* blockY = m_referenceY.data() + ((size_t)(r.top / s) * (w / s) + r.left / s) * s * s;
  int32_t maxH = 0, maxV = 0;
  const int64_t sumY = BlockTexture(blockY, (size_t)s, s, &maxH, &maxV);
  cell.status = SHAKE_CELL_FLAT;
  cell.score = 0;
  if (maxH < kTextureMin || maxV < kTextureMin) return;

  const double area = (double)s * s;
  const double mean = (double)sumY / area;

  // The sampled block: every step-th row and column.
  const int32_t side = (s + step - 1) / step;
  const int32_t n = side * side;
  std::vector<uint8_t>& samples = scratch.samples;
  if (!platform::TryResize(samples, (size_t)n)) {
    cell.status = SHAKE_CELL_NO_MATCH;
    return;
  }
  const uint8_t* block = samples.data();
  int64_t blockSum = 0;
  int32_t bright = 0;
  double deviations = 0;
  {
    uint8_t* out = samples.data();
    for (int32_t j = 0; j < side; ++j, out += side) {
      const uint8_t* p = blockY + (size_t)j * step * s;
      if (step == 1) {
        std::memcpy(out, p, (size_t)side);
      } else {
        for (int32_t i = 0; i < side; ++i) out[i] = p[i * step];
      }
    }
    // A whole y exceeds mean + 16 exactly when it exceeds that sum's floor.
    const int32_t brightAbove = (int32_t)std::floor(mean + kBrightAbove);
    blockSum = CountAndSum(block, n, brightAbove, &bright);
    deviations = SquaredDeviations(block, n, mean);
  }
  const double sigma = std::sqrt(deviations / n);
  const double norm = std::sqrt(deviations);
  // A block with no sampled deviation cannot be correlated at all (0 / 0).
  if ((sigma < kFlatSigma && bright > kBrightSpots) || norm == 0) return;

  // Around a prediction with byte dot products: the candidates' rows split by phase, the block
  // in rows of 32 bytes; otherwise the taps paired for the multiply-adds.
  const bool byPhases = m_bCrossCell && m_windowSums.size() == 0 && side <= kCellMaxSide && side <= m_nVectorSideLimit;
  std::vector<int32_t>& pairWeights = scratch.pairWeights;
  if (!byPhases) {
    // The block's taps two by two as the 16-bit pairs of the multiply-adds.
    const int32_t pairsPerRow = (side + 1) / 2;
    if (!platform::TryResize(pairWeights, (size_t)side * pairsPerRow)) {
      cell.status = SHAKE_CELL_NO_MATCH;
      return;
    }
    for (int32_t j = 0; j < side; ++j)
      for (int32_t k = 0; k < side; k += 2)
        pairWeights[(size_t)(j * pairsPerRow + k / 2)] =
            (k + 1 < side ? block[j * side + k + 1] : 0) << 16 | block[j * side + k];
    // After the pairs, for the byte dot products: the taps four by four, then the taps' sum.
#if defined(__x86_64__) || defined(__i386__)
    const int32_t quadsPerRow = (side + 3) / 4;
    if (m_crossRow == CrossRowVnni && side <= kVnniMaxSide) {
      if (!platform::TryResize(pairWeights, (size_t)side * pairsPerRow + (size_t)side * quadsPerRow + 1)) {
        cell.status = SHAKE_CELL_NO_MATCH;
        return;
      }
      int32_t* quads = pairWeights.data() + (size_t)side * pairsPerRow;
      int32_t tapSum = 0;
      for (int32_t j = 0; j < side; ++j)
        for (int32_t g = 0; g < quadsPerRow; ++g) {
          uint32_t word = 0;
          for (int32_t t = 0; t < 4 && 4 * g + t < side; ++t) {
            word |= (uint32_t)block[j * side + 4 * g + t] << (8 * t);
            tapSum += block[j * side + 4 * g + t];
          }
          quads[j * quadsPerRow + g] = (int32_t)word;
        }
      quads[side * quadsPerRow] = tapSum;
    }
#endif
  }

  const double tolerance = m_params.brightnessTolerant ? kMeanToleranceExposed : kMeanTolerance;
  // A window whose corner is at w - s still lies inside: the last cell of a photo whose size is
  // a multiple of the cell size must be able to find itself.
  const int32_t yBegin = std::max(0, py - radius), yEnd = std::min(h - s + 1, py + radius + 1);
  const int32_t xBegin = std::max(0, px - radius), xEnd = std::min(w - s + 1, px + radius + 1);
  const int32_t nx = xEnd - xBegin;
  double best = kMinCorrelation;
  bool found = false;
  if (nx <= 0 || yEnd <= yBegin) {
    cell.status = SHAKE_CELL_NO_MATCH;
    return;
  }
  // Per candidate row: the sums over the sampled windows of all candidates at once.
  std::vector<int32_t>& sums = scratch.sums;
  if (!platform::TryResize(sums, (size_t)3 * nx)) {
    cell.status = SHAKE_CELL_NO_MATCH;
    return;
  }
  int32_t* cross = sums.data();
  int32_t* sw = cross + nx;
  int32_t* sww = sw + nx;
  std::vector<int32_t>& marks = scratch.marks;
  if (!platform::TryResize(marks, (size_t)nx + kNearSlack)) {
    cell.status = SHAKE_CELL_NO_MATCH;
    return;
  }
  int32_t* near = marks.data();
  // The mean Y of each candidate's window. Without the plane (a search around predictions, a few
  // candidates a cell) they are summed here: a candidate's window lies inside the photo, so
  // each is its s x s sum divided by s^2.
  const uint8_t* candidateMeans = nullptr;
  size_t meansStride = (size_t)w;
  if (!m_movingMeans.empty()) {
    candidateMeans = m_movingMeans.data() + (size_t)yBegin * w + xBegin;
  } else if (s <= std::min(kColumn16MaxRows, m_nColumn16Limit)) {
    // Column sums in 16 bits, slid down a row at a time; each window's sum across them.
    const int32_t ny = yEnd - yBegin, span = nx + s - 1;
    if (!platform::TryResize(scratch.columns16, (size_t)span) || !platform::TryResize(scratch.means, (size_t)nx * ny)) {
      cell.status = SHAKE_CELL_NO_MATCH;
      return;
    }
    uint16_t* column = scratch.columns16.data();
    const uint8_t* yPlane = m_movingY.data() + xBegin;
    m_columnSums(yPlane + (size_t)yBegin * w, (size_t)w, s, span, column);
    // sum / s^2 as (sum m) >> 48 with m = 2^48 / s^2 + 1: the error sum (m s^2 - 2^48) / 2^48 is
    // below 255 s^4 / 2^48, far below 1 / s^2, for sides up to 257.
    const uint64_t area = (uint64_t)s * s, inverse = ((uint64_t)1 << 48) / area + 1;
    for (int32_t y = yBegin; y < yEnd; ++y) {
      uint8_t* out = scratch.means.data() + (size_t)(y - yBegin) * nx;
      uint32_t sum = 0;
      for (int32_t i = 0; i < s; ++i) sum += column[i];
      for (int32_t i = 0; i < nx; ++i) {
        out[i] = (uint8_t)((sum * inverse) >> 48);
        if (i + 1 < nx) sum += (uint32_t)column[i + s] - column[i];
      }
      if (y + 1 < yEnd) m_slideColumns(column, yPlane + (size_t)(y + s) * w, yPlane + (size_t)y * w, span);
    }
    candidateMeans = scratch.means.data();
    meansStride = (size_t)nx;
  } else {
    const int32_t ny = yEnd - yBegin, span = nx + s - 1;
    if (!platform::TryResize(scratch.columns, (size_t)span) ||
        !platform::TryResize(scratch.means, (size_t)nx * ny)) {
      cell.status = SHAKE_CELL_NO_MATCH;
      return;
    }
    uint32_t* column = scratch.columns.data();
    const uint8_t* yPlane = m_movingY.data() + xBegin;
    std::fill(column, column + span, 0u);
    for (int32_t r = yBegin; r < yBegin + s; ++r) AddBytes(column, yPlane + (size_t)r * w, nullptr, span);
    const uint32_t area = (uint32_t)s * (uint32_t)s;
    for (int32_t y = yBegin; y < yEnd; ++y) {
      uint8_t* out = scratch.means.data() + (size_t)(y - yBegin) * nx;
      uint32_t sum = 0;
      for (int32_t i = 0; i < s; ++i) sum += column[i];
      for (int32_t i = 0; i < nx; ++i) {
        out[i] = (uint8_t)(sum / area);
        if (i + 1 < nx) sum += column[i + s] - column[i];
      }
      if (y + 1 < yEnd) {
        AddBytes(column, yPlane + (size_t)(y + s) * w, yPlane + (size_t)y * w, span);
      }
    }
    candidateMeans = scratch.means.data();
    meansStride = (size_t)nx;
  }
  std::vector<ShakeStrong>& strong = scratch.strong;
  strong.clear();
  const uint8_t* plane = m_movingY.data();
  std::vector<const uint8_t*>& rows = scratch.rows;
  if (!platform::TryResize(rows, (size_t)side)) {
    cell.status = SHAKE_CELL_NO_MATCH;
    return;
  }
  const int32_t phaseLength = byPhases ? std::max((nx + step * (side - 1) + step - 1) / step, step == 2 ? 32 : 0) : 0;
  const size_t phaseStride = (size_t)step * phaseLength + 64;  // room for whole-vector stores
  int32_t tapSum = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (byPhases) {
    const int32_t length = nx + step * (side - 1);
    const int32_t regionRows = (yEnd - yBegin) + step * (side - 1);
    if (!platform::TryResize(scratch.phases, (size_t)regionRows * phaseStride) ||
        !platform::TryResize(scratch.taps, (size_t)side * 32)) {
      cell.status = SHAKE_CELL_NO_MATCH;
      return;
    }
    for (int32_t r = 0; r < regionRows; ++r) {
      const uint8_t* from = plane + (size_t)(yBegin + r) * w + xBegin;
      uint8_t* to = scratch.phases.data() + (size_t)r * phaseStride;
      if (step == 2 && length <= 64)
        SplitTwoPhases(from, length, to);
      else
        SplitPhases(from, length, step, phaseLength, to);
    }
    std::fill(scratch.taps.begin(), scratch.taps.end(), (uint8_t)0);
    for (int32_t j = 0; j < side; ++j)
      std::memcpy(scratch.taps.data() + (size_t)j * 32, block + (size_t)j * side, (size_t)side);
    tapSum = (int32_t)blockSum;
  }
#endif
  // Correlations below this cannot beat 0.8 (its square is 0.64): the exact test runs above it.
  constexpr double kNearBest = 0.63;
  const double deviationsBound = kNearBest * deviations;
  for (int32_t y = yBegin; y < yEnd; ++y) {
    const uint8_t* means = candidateMeans + (size_t)(y - yBegin) * meansStride;
    bool any = false;
    for (int32_t i = 0; i < nx && !any; ++i) any = !(std::abs(means[i] - mean) > tolerance);
    if (!any) continue;
    for (int32_t j = 0; j < side; ++j) rows[(size_t)j] = plane + (size_t)(y + j * step) * w + xBegin;
    if (side > m_nVectorSideLimit) {
      // Sums that may pass 2^31 (cells of photos wider than about 45000 pixels): one candidate at
      // a time in 64 bits.
      for (int32_t i = 0; i < nx; ++i) {
        const int32_t wm = means[i];
        if (std::abs(wm - mean) > tolerance) continue;
        int64_t sw64 = 0, sww64 = 0, cross64 = 0;
        for (int32_t j = 0; j < side; ++j)
          for (int32_t k = 0; k < side; ++k) {
            const int64_t v = rows[(size_t)j][i + k * step];
            sw64 += v, sww64 += v * v, cross64 += block[j * side + k] * v;
          }
        const int64_t e = sw64 - (int64_t)n * wm;
        const int64_t ee = sww64 - 2 * (int64_t)wm * sw64 + (int64_t)n * wm * wm;
        const double products = (double)(cross64 - (int64_t)wm * blockSum) - mean * (double)e;
        const double correlation = products / (std::max(std::sqrt((double)ee), 0.001) * norm);
        if (correlation > kMinCorrelation && !platform::TryRun([&] {
              strong.push_back(ShakeStrong{correlation, xBegin + i, y});
            })) {
          cell.status = SHAKE_CELL_NO_MATCH;
          return;
        }
      }
      continue;
    }
    const int32_t* windowSums = sw;
    const int32_t* windowSquares = sww;
    if (m_windowSums.size() && step == 1) {
      // The wide search: every window's sums were made once for all cells.
      m_crossRow(rows.data(), block, pairWeights.data(), side, step, nx, cross, nullptr, nullptr);
      const size_t at = (size_t)y * w + xBegin;
      windowSums = m_windowSums.As<int32_t>() + at;
      windowSquares = m_windowSquares.As<int32_t>() + at;
    } else if (byPhases) {
#if defined(__x86_64__) || defined(__i386__)
      CrossCellVnni(scratch.phases.data() + (size_t)(y - yBegin) * phaseStride, phaseStride, phaseLength,
                    scratch.taps.data(), tapSum, side, step, nx, cross, sw, sww);
#endif
    } else {
      m_crossRow(rows.data(), block, pairWeights.data(), side, step, nx, cross, sw, sww);
    }
    const ShakeMarkNear markNear = m_markNearWide && step == 1 && n == kWideSamples ? m_markNearWide : m_markNear;
    const int32_t nearCount = markNear(NearTest{cross, windowSums, windowSquares, means, nx, mean, tolerance,
                                                  (double)n, (double)blockSum, deviationsBound},
                                         near);
    for (int32_t q = 0; q < nearCount; ++q) {
      const int32_t i = near[q];
      const int32_t wm = means[i];
      const int64_t e = windowSums[i] - (int64_t)n * wm;
      const int64_t ee = windowSquares[i] - 2 * (int64_t)wm * windowSums[i] + (int64_t)n * wm * wm;
      const int64_t be = cross[i] - (int64_t)wm * blockSum;  // sum of b (w - wm)
      const double products = (double)be - mean * (double)e;
      const double correlation = products / (std::max(std::sqrt((double)ee), 0.001) * norm);
      if (correlation > kMinCorrelation && !platform::TryRun([&] {
            strong.push_back(ShakeStrong{correlation, xBegin + i, y});
          })) {
        cell.status = SHAKE_CELL_NO_MATCH;
        return;
      }
    }
  }
  // The scan keeps the first candidate of the highest correlation that passes the colour test:
  // the colour test runs on the strong ones from the highest down, earlier ones first on ties.
  std::stable_sort(strong.begin(), strong.end(),
                   [](const ShakeStrong& a, const ShakeStrong& b) { return a.correlation > b.correlation; });
  // The window's samples of a row lie within this many pixels, converted together.
  const int32_t span = (side - 1) * step + 1;
  if (!strong.empty() && !platform::TryResize(scratch.converted, (size_t)span * 4)) {
    cell.status = SHAKE_CELL_NO_MATCH;
    return;
  }
  // The block's mean colour, only for a block with candidates to test.
  double meanCb = 0, meanCr = 0;
  if (!strong.empty()) {
    int64_t sumCb = 0, sumCr = 0;
    const int32_t cols = w / s, column = r.left / s;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const int32_t* sums = m_referenceColour.As<int32_t>() + ((size_t)y * cols + column) * 2;
      sumCb += sums[0], sumCr += sums[1];
    }
    meanCb = (double)sumCb / area, meanCr = (double)sumCr / area;
  }
  for (const ShakeStrong& c : strong) {
    int64_t cb = 0, cr = 0;
    for (int32_t j = 0; j < side; ++j) {
      m_toYCbCr(m_pMoving->Pixel(c.x, c.y + j * step), scratch.converted.data(), span);
      const uint8_t* ycc = scratch.converted.data();
      for (int32_t k = 0; k < side; ++k, ycc += 4 * step) cb += ycc[kCb], cr += ycc[kCr];
    }
    const double wCb = (double)cb / n, wCr = (double)cr / n;
    if (std::abs((int32_t)meanCr - (int32_t)wCr) + std::abs((int32_t)meanCb - (int32_t)wCb) > kColourTolerance)
      continue;
    best = c.correlation;
    found = true;
    cell.dx = c.x - r.left;
    cell.dy = c.y - r.top;
    cell.brightnessDiff = RoundHalfAway(candidateMeans[(size_t)(c.y - yBegin) * meansStride + (c.x - xBegin)] - mean);
    break;
  }
  if (found) {
    cell.status = SHAKE_CELL_MATCHED;
    cell.score = best;
  } else {
    cell.status = SHAKE_CELL_NO_MATCH;
  }
}

bool CShakeMap::AlignLevel(const ImageBGRA8& reference, const ImageBGRA8& moving, bool withProgress) {
  const int32_t w = reference.width, h = reference.height;
  const int32_t maxSide = std::max(w, h);
  const ShakeLevelSettings set = ShakeSettingsFor(w, h, m_params.nearlyAligned != 0);
  const int32_t c = set.factor;

  std::unique_ptr<CShakeMap> lower;
  const int32_t s = set.cellSize;
  // The plane of window means serves the wide search; around predictions each cell sums its own.
  const bool withMeans = c == 1 || m_bMeansPlane;
  if (c > 1) {
    // This level's planes are made beside the level below (they need only the photos), so that
    // its passes fill the cores where the level below runs on one.
    bool ok = false, reduced = false, planes = false;
    ImageBGRA8 a, b;
    auto levelBelow = [&] {
      const ImageBGRA8* from[2] = {&reference, &moving};
      ImageBGRA8* to[2] = {&a, &b};
      reduced = ReducePhotosOn(from, to, 2, w / c, h / c, c, m_bAvx2) != 0;
      if (reduced) {
        lower.reset(new (std::nothrow) CShakeMap);
        if (lower) {
          lower->m_params = m_params;
          lower->m_crossRow = m_crossRow;
          lower->m_markNear = m_markNear;
          lower->m_markNearWide = m_markNearWide;
          lower->m_bCrossCell = m_bCrossCell;
        lower->m_bAvx2 = m_bAvx2;
          lower->m_nVectorSideLimit = m_nVectorSideLimit;
        }
      }
      ok = lower && lower->AlignLevel(a, b, false);
    };
    platform::ParallelForEach(0, 2, [&](int64_t part) {
      if (part == 0)
        levelBelow();
      else
        planes = MakeWorkingPlanes(reference, moving, s, withMeans);
    });
    a.Free();
    b.Free();
    if (lower) lower->ReleasePlanes();
    if (!reduced) platform::Fail("memory", "alignment: no memory for the reduced photos", ENOMEM);
    if (!ok || !planes) return false;
  }
  if (IsCancelled()) return false;
  if (withProgress) SetProgress(50);
  if (c == 1 && !MakeWorkingPlanes(reference, moving, s, withMeans)) return false;
  const int32_t cols = w / s, rows = h / s;
  if (cols < 1 || rows < 1) return false;
  if (w != m_nGridWidth || h != m_nGridHeight || s != m_nCellSize || m_cells.size() != (size_t)cols * rows) {
    if (!platform::TryResize(m_cells, (size_t)cols * rows)) return false;
    for (int32_t j = 0; j < rows; ++j)
      for (int32_t i = 0; i < cols; ++i) {
        ShakeCell& cell = m_cells[(size_t)j * cols + i];
        cell = ShakeCell{};
        cell.rect = ImageRect{i * s, j * s, (i + 1) * s, (j + 1) * s};
      }
    m_nColumns = cols, m_nRows = rows, m_nCellSize = s;
    m_nGridWidth = w, m_nGridHeight = h;
    m_transform.valid = 0;
  }
  // Both levels have the same grid, so cell (i, j) predicts cell (i, j).
  if (lower && (lower->m_nColumns != cols || lower->m_nRows != rows)) return false;

  // The wide search (no level below, every pixel sampled) meets each window in about (2R / s)^2
  // cells: its sums of Y and Y^2 are made once. The level is at most 640 pixels a side.
  m_windowSums.Free();
  m_windowSquares.Free();
  if (!lower) {
    if (!m_windowSums.Allocate((size_t)w * h * sizeof(int32_t)) ||
        !m_windowSquares.Allocate((size_t)w * h * sizeof(int32_t)))
      return false;
    // Column sums over the window's rows, slid down each band's rows; each row's windows summed
    // from them across. Only corners with the whole window inside are written (and read).
    const uint8_t* plane = m_movingY.data();
    int32_t* sums = m_windowSums.As<int32_t>();
    int32_t* squares = m_windowSquares.As<int32_t>();
    std::atomic<bool> failed{false};
    ForEachRowBand(h - s + 1, (int64_t)w * s, [&](int32_t y0, int32_t y1) {
      std::vector<int32_t> column, columnSquares;
      if (!platform::TryResize(column, (size_t)w) || !platform::TryResize(columnSquares, (size_t)w)) {
        failed = true;
        return;
      }
      for (int32_t j = 0; j < s; ++j) {
        const uint8_t* p = plane + (size_t)(y0 + j) * w;
        for (int32_t x = 0; x < w; ++x) column[x] += p[x], columnSquares[x] += p[x] * p[x];
      }
      for (int32_t y = y0; y < y1; ++y) {
        int32_t a = 0, q = 0;
        for (int32_t k = 0; k < s; ++k) a += column[k], q += columnSquares[k];
        int32_t* outSums = sums + (size_t)y * w;
        int32_t* outSquares = squares + (size_t)y * w;
        for (int32_t x = 0; x + s <= w; ++x) {
          outSums[x] = a, outSquares[x] = q;
          if (x + s < w) a += column[x + s] - column[x], q += columnSquares[x + s] - columnSquares[x];
        }
        if (y + 1 == y1) break;
        const uint8_t* leaving = plane + (size_t)y * w;
        const uint8_t* entering = plane + (size_t)(y + s) * w;
        for (int32_t x = 0; x < w; ++x) {
          column[x] += entering[x] - leaving[x];
          columnSquares[x] += entering[x] * entering[x] - leaving[x] * leaving[x];
        }
      }
    });
    if (failed) return false;
  }

  // Cells are independent; the match list is built in cell order afterwards.
  platform::PerThread<ShakeScratch> scratch;
  platform::ParallelFor(0, (int64_t)cols * rows, 4, [&](int64_t i0, int64_t i1) {
    ShakeScratch& own = scratch.Local();
    for (int64_t i = i0; i < i1; ++i) {
      ShakeCell& cell = m_cells[(size_t)i];
      if (!lower) {
        MatchCell(own, cell, cell.rect.left, cell.rect.top, set.searchRadius, 1);
        continue;
      }
      const ShakeCell& guide = lower->m_cells[(size_t)i];
      if (guide.status != SHAKE_CELL_MATCHED) {
        cell.status = SHAKE_CELL_NO_MATCH;
        continue;
      }
      const int32_t px = (int32_t)(c * guide.dx + cell.rect.left + 0.5);
      const int32_t py = (int32_t)(c * guide.dy + cell.rect.top + 0.5);
      MatchCell(own, cell, px, py, set.predictedRadius, set.step);
    }
  });
  size_t matched = 0;
  for (const ShakeCell& cell : m_cells) matched += cell.status == SHAKE_CELL_MATCHED;
  if (!platform::TryResize(m_matches, matched)) return false;
  ShakeMatch* match = m_matches.data();
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t i = 0; i < cols; ++i) {
      const ShakeCell& cell = m_cells[(size_t)j * cols + i];
      if (cell.status == SHAKE_CELL_MATCHED)
        *match++ = ShakeMatch{i, j, cell.rect, (int32_t)cell.dx, (int32_t)cell.dy, 0.0, cell.score, 1};
    }
  m_nMatchesUsed = m_matches.size();
  if (withProgress) SetProgress(90);
  if (m_matches.empty() || IsCancelled()) return false;

  AlignTransform t;
  if (lower) {
    t = lower->m_transform;
    t.m2 *= c;
    t.m5 *= c;
  } else {
    InitAlignTransform(&t);
    if (!FitAffine(m_matches.size(), &t)) return false;
  }
  for (int pass = 0; pass < 2; ++pass) {
    m_nMatchesUsed = Prune(&t, maxSide);
    if (!FitAffine(m_nMatchesUsed, &t)) return false;
  }
  t.valid = 1;
  t.reserved = 256;
  m_transform = t;
  return true;
}

bool CShakeMap::FitAffine(size_t count, AlignTransform* t) const {
  count = std::min(count, m_matches.size());
  if (count == 0 || m_nColumns < 1 || m_nRows < 1) return false;
  const int32_t cols = m_nColumns, rows = m_nRows;
  std::vector<int32_t> at;
  if (!platform::TryResize(at, (size_t)cols * rows)) return false;
  std::fill(at.begin(), at.end(), -1);
  for (size_t k = 0; k < count; ++k) {
    const ShakeMatch& m = m_matches[k];
    if (m.column >= 0 && m.column < cols && m.row >= 0 && m.row < rows)
      at[(size_t)m.row * cols + m.column] = (int32_t)k;
  }
  auto centreU = [](const ShakeMatch& m) { return (double)((m.rect.left + m.rect.right) / 2); };
  auto centreV = [](const ShakeMatch& m) { return (double)((m.rect.top + m.rect.bottom) / 2); };

  // Least-squares slopes of the targets against one coordinate along a line of cells, averaged
  // over the lines with more than three matches, each weighted by its match count.
  auto slopes = [&](bool alongRows, double* sx, double* sy) {
    const int32_t lines = alongRows ? rows : cols, length = alongRows ? cols : rows;
    double accX = 0, accY = 0;
    int64_t weight = 0;
    std::vector<const ShakeMatch*> line;
    line.reserve((size_t)length);
    for (int32_t l = 0; l < lines; ++l) {
      line.clear();
      for (int32_t q = 0; q < length; ++q) {
        const int32_t k = alongRows ? at[(size_t)l * cols + q] : at[(size_t)q * cols + l];
        if (k >= 0) line.push_back(&m_matches[(size_t)k]);
      }
      const size_t n = line.size();
      if (n <= 3) continue;
      double mc = 0, mx = 0, my = 0;
      for (const ShakeMatch* m : line) {
        const double u = centreU(*m), v = centreV(*m);
        mc += alongRows ? u : v;
        mx += u + m->dx;
        my += v + m->dy;
      }
      mc /= n, mx /= n, my /= n;
      double sxx = 0, sxt = 0, syt = 0;
      for (const ShakeMatch* m : line) {
        const double u = centreU(*m), v = centreV(*m);
        const double d = (alongRows ? u : v) - mc;
        sxx += d * d;
        sxt += d * (u + m->dx - mx);
        syt += d * (v + m->dy - my);
      }
      accX += (double)n * (sxt / sxx);
      accY += (double)n * (syt / sxx);
      weight += (int64_t)n;
    }
    if (weight == 0) return false;
    *sx = accX / (double)weight;
    *sy = accY / (double)weight;
    return true;
  };
  double m0, m3, m1, m4;
  if (!slopes(true, &m0, &m3) || !slopes(false, &m1, &m4)) return false;
  double s2 = 0, s5 = 0;
  for (size_t k = 0; k < count; ++k) {
    const ShakeMatch& m = m_matches[k];
    const double u = centreU(m), v = centreV(m);
    s2 += u + m.dx - m0 * u - m1 * v;
    s5 += v + m.dy - m3 * u - m4 * v;
  }
  t->m0 = m0, t->m1 = m1, t->m2 = s2 / (double)count;
  t->m3 = m3, t->m4 = m4, t->m5 = s5 / (double)count;
  return true;
}

size_t CShakeMap::Prune(AlignTransform* t, int32_t maxSide) {
  const size_t n = m_matches.size();
  if (n == 0) return 0;
  const double threshold = 6.0 * maxSide / 1000;
  size_t agreeing = 0;
  for (ShakeMatch& m : m_matches) {
    const double u = (double)((m.rect.left + m.rect.right) / 2), v = (double)((m.rect.top + m.rect.bottom) / 2);
    const double ex = t->m0 * u + t->m1 * v + t->m2 - (u + m.dx);
    const double ey = t->m3 * u + t->m4 * v + t->m5 - (v + m.dy);
    const double d = std::sqrt(ex * ex + ey * ey);
    m.error = (1 - m.score) * d;
    if (d < threshold) ++agreeing;
  }
  t->quality = (double)agreeing / (double)n;
  // A stable sort by error, on one thread while the others wait: positions sorted by the
  // errors' bits made unsigned-ordered, eleven bits at a time from the lowest (each pass keeps
  // the order of equal digits), then the matches moved once.
  constexpr int kDigit = 11;
  std::vector<uint64_t> bits;
  std::vector<uint32_t> order, next, counts;
  if (n <= UINT32_MAX && platform::TryResize(bits, n) && platform::TryResize(order, n) &&
      platform::TryResize(next, n) && platform::TryResize(counts, (size_t)1 << kDigit) &&
      platform::TryResize(m_sortedMatches, n)) {
    for (size_t i = 0; i < n; ++i) {
      // -0 (a score a rounding above 1 at distance 0) sorts with 0, as in a comparison.
      const double e = m_matches[i].error == 0 ? 0.0 : m_matches[i].error;
      uint64_t v;
      std::memcpy(&v, &e, 8);
      bits[i] = v >> 63 ? ~v : v | ((uint64_t)1 << 63);
      order[i] = (uint32_t)i;
    }
    constexpr uint64_t kMask = (1u << kDigit) - 1;
    for (int shift = 0; shift < 64; shift += kDigit) {
      std::fill(counts.begin(), counts.end(), 0u);
      for (size_t i = 0; i < n; ++i) ++counts[(bits[order[i]] >> shift) & kMask];
      uint32_t at = 0;
      for (uint32_t& c : counts) {
        const uint32_t here = c;
        c = at;
        at += here;
      }
      for (size_t i = 0; i < n; ++i) next[counts[(bits[order[i]] >> shift) & kMask]++] = order[i];
      order.swap(next);
    }
    for (size_t i = 0; i < n; ++i) m_sortedMatches[i] = m_matches[order[i]];
    m_matches.swap(m_sortedMatches);
  } else {
    std::stable_sort(m_matches.begin(), m_matches.end(),
                     [](const ShakeMatch& a, const ShakeMatch& b) { return a.error < b.error; });
  }
  const size_t keep = n / 2;
  return keep ? keep : agreeing;
}

int SampleAffineBilinear(const ImageBGRA8* image, int32_t x, int32_t y, const AlignTransform* t, uint8_t out[4]) {
  if (!image || image->IsEmpty() || !t) return 0;
  return SampleBilinearAt(*image, t->m0 * x + t->m1 * y + t->m2, t->m3 * x + t->m4 * y + t->m5, out);
}

int IsSameScene(const ImageBGRA8* first, const ImageBGRA8* second, int skip) {
  if (!first || !second || first->IsEmpty() || second->IsEmpty()) return 0;
  const int32_t w = first->width, h = first->height;
  if (w != second->width || h != second->height || w < 2 || h < 2) return 0;
  if (skip) return 1;

  struct Halves {
    int64_t left, right, top, bottom;
  };
  // Grey sums of the four halves, from per-row sums added in row order.
  auto halves = [w, h](const ImageBGRA8& image, Halves* out) {
    std::vector<uint64_t> rowLeft, rowRight;
    if (!platform::TryResize(rowLeft, (size_t)h) || !platform::TryResize(rowRight, (size_t)h)) return false;
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* p = image.Row(y);
        uint64_t l = 0, r = 0;
        for (int32_t x = 0; x < w / 2; ++x, p += 4) l += (uint64_t)Grey(p);
        for (int32_t x = w / 2; x < w; ++x, p += 4) r += (uint64_t)Grey(p);
        rowLeft[(size_t)y] = l, rowRight[(size_t)y] = r;
      }
    });
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
    for (int32_t y = 0; y < h; ++y) {
      left += rowLeft[(size_t)y], right += rowRight[(size_t)y];
      (y < h / 2 ? top : bottom) += rowLeft[(size_t)y] + rowRight[(size_t)y];
    }
    const uint64_t leftCount = (uint64_t)(w / 2) * h, rightCount = (uint64_t)(w - w / 2) * h;
    const uint64_t topCount = (uint64_t)(h / 2) * w, bottomCount = (uint64_t)(h - h / 2) * w;
    *out = Halves{(int64_t)(left / leftCount), (int64_t)(right / rightCount), (int64_t)(top / topCount),
                  (int64_t)(bottom / bottomCount)};
    return true;
  };
  Halves a, b;
  if (!halves(*first, &a) || !halves(*second, &b)) return 0;

  // The first photo's halves clearly lean one way and the second's the other, or the two
  // differences disagree by more than 16 levels.
  auto agree = [](int64_t l1, int64_t r1, int64_t l2, int64_t r2) {
    if (l1 > r1 + 32 && l2 < r2) return false;
    if (l1 < r1 - 32 && l2 > r2) return false;
    return std::llabs((l1 - r1) - (l2 - r2)) <= 16;
  };
  return agree(a.left, a.right, b.left, b.right) && agree(a.top, a.bottom, b.top, b.bottom) ? 1 : 0;
}
