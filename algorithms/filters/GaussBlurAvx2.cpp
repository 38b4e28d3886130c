// The AVX2 tiles of the Gaussian blur pass, beside the generic ones in GaussBlur.cpp. Samples
// are held as i16 (16-bit ones shifted down by 32768, which the sums add back), and each
// multiply-add takes two taps for eight values at once.
#include "algorithms/filters/GaussBlurInternal.h"

#ifdef QV_HAVE_AVX2_PATH

#include <immintrin.h>

#include <cstdlib>

#include "platform/CpuFeatures.h"

namespace gauss_detail {
namespace {

QV_AVX2 inline __m256i DivFloorAvx2(__m256i a, __m256i d, __m256i dMinus1, __m256 inv) {
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), inv));
  const __m256i r = _mm256_sub_epi32(a, _mm256_mullo_epi32(q, d));
  q = _mm256_add_epi32(q, _mm256_srai_epi32(r, 31));
  return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, dMinus1));
}

// floor(n / d) for 0 <= n < 2^20 and 0 < d < 2^12 as the high half of n * ceil(2^32 / d): the
// rounding up adds less than n * d / 2^32 < 1 times 1/d to the quotient, which never reaches the
// next whole number. Two even-lane multiplies, cheaper than the float path above.
QV_AVX2 inline __m256i DivSmallAvx2(__m256i n, __m256i m) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), m);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

// The multiplier of DivSmallAvx2, or 0 when the divisor is out of its range.
inline uint32_t SmallDivisor(int32_t d) {
  return d > 0 && d < 4096 ? (uint32_t)((0xFFFFFFFFull + (uint64_t)d) / (uint64_t)d) : 0;
}

// Sixteen sums of pairs of tap rows: a[m] and b[m] hold the two sample rows of pair m at the same
// value position, wv[m] their two weights.
QV_AVX2 inline void PairSums(const int16_t* const* a, const int16_t* const* b, const __m256i* wv, int32_t pairs,
                             int32_t i, __m256i* lo, __m256i* hi) {
  __m256i l = _mm256_setzero_si256(), h = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int32_t m = 0; m < pairs; ++m) {
    const __m256i x = _mm256_loadu_si256((const __m256i*)(a[m] + i));
    const __m256i y = _mm256_loadu_si256((const __m256i*)(b[m] + i));
    l = _mm256_add_epi32(l, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), wv[m]));
    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), wv[m]));
  }
  *lo = l;
  *hi = h;
}

// The same sums for a window whose weights mirror around its centre c (8-bit samples only: the
// two samples at offset +-k are added first, 2 * 255 staying within i16), so that each
// multiply-add takes two offsets on either side: terms 0 (the centre), 1 .. R (mirrored pairs).
QV_AVX2 inline __m256i MirroredTerm(const int16_t* c, int32_t step, int32_t R, int32_t k) {
  if (k == 0) return _mm256_loadu_si256((const __m256i*)c);
  if (k > R) return _mm256_setzero_si256();
  return _mm256_add_epi16(_mm256_loadu_si256((const __m256i*)(c - k * step)),
                          _mm256_loadu_si256((const __m256i*)(c + k * step)));
}

QV_AVX2 inline void MirroredSums(const int16_t* c, int32_t step, const __m256i* wv, int32_t R, __m256i* lo,
                                 __m256i* hi) {
  __m256i l = _mm256_setzero_si256(), h = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int32_t k = 0; k <= R; k += 2) {
    const __m256i x = MirroredTerm(c, step, R, k), y = MirroredTerm(c, step, R, k + 1);
    l = _mm256_add_epi32(l, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), wv[k / 2]));
    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), wv[k / 2]));
  }
  *lo = l;
  *hi = h;
}

// The weights of MirroredSums: (wt[k], wt[k + 1]) for even k, 0 past the window.
QV_AVX2 inline void MirroredWeights(const int32_t* wt, int32_t R, __m256i* wv) {
  for (int32_t k = 0; k <= R; k += 2) {
    const int32_t w1 = wt[k], w2 = k + 1 <= R ? wt[k + 1] : 0;
    wv[k / 2] = _mm256_set1_epi32((int32_t)(((uint32_t)w2 << 16) | (uint32_t)(uint16_t)w1));
  }
}

// The lanes of a multiply-add over unpacked halves come back in order once packed.
QV_AVX2 inline __m256i PackSums(__m256i lo, __m256i hi) { return _mm256_packus_epi32(lo, hi); }

template <class T>
QV_AVX2 inline void StoreSixteen(T* out, __m256i packed) {
  if constexpr (sizeof(T) == 2) {
    _mm256_storeu_si256((__m256i*)out, packed);
  } else {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(packed, packed), 0x08);
    _mm_storeu_si128((__m128i*)out, _mm256_castsi256_si128(bytes));
  }
}

template <class T>
constexpr int32_t kSampleBias = sizeof(T) == 2 ? 32768 : 0;

template <class T>
QV_AVX2 inline int16_t Biased(T v) {
  return (int16_t)((int32_t)v - kSampleBias<T>);
}

// Taps -R .. R as pairs of offsets (the last pair's second tap has weight 0) and their weights.
struct TapPairs {
  int32_t pairs;
  int32_t first[16], second[16];
  __m256i weights[16];
};

QV_AVX2 inline void MakeTapPairs(const int32_t* wt, int32_t R, TapPairs* t) {
  t->pairs = R + 1;
  for (int32_t m = 0; m <= R; ++m) {
    const int32_t k1 = -R + 2 * m, k2 = std::min(k1 + 1, R);
    const int32_t w1 = wt[k1 < 0 ? -k1 : k1];
    const int32_t w2 = k1 + 1 > R ? 0 : wt[k2 < 0 ? -k2 : k2];
    t->first[m] = k1;
    t->second[m] = k2;
    t->weights[m] = _mm256_set1_epi32((int32_t)(((uint32_t)w2 << 16) | (uint32_t)(uint16_t)w1));
  }
}

// kR > 0 fixes the radius at compile time, so that the tap loops unroll with their weights held in
// registers; 0 takes it from the pass.
template <class T, int C, bool Round, int kR = 0>
QV_AVX2 void BlurTileAvx2(const PassSetup<T>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int16_t* buf,
                          int16_t* line) {
  const int32_t R = kR > 0 ? kR : p.radius;
  const int32_t vals = (x1 - x0) * C;
  const size_t stride = (size_t)p.w * C;
  TapPairs taps;
  MakeTapPairs(p.wt, R, &taps);
  const int32_t bias = kSampleBias<T>;

  // Rows: the line holds source columns ls .. le - 1 as i16.
  const int32_t ls = std::max(0, x0 - R), le = std::min(p.w, x1 + R);
  const int32_t lineVals = (le - ls) * C;
  const int32_t xa = std::max(x0, R), xb = std::min(x1, p.w - R);
  const int32_t total = p.total;
  const __m256i d = _mm256_set1_epi32(total), dm1 = _mm256_set1_epi32(total - 1);
  const __m256 inv = _mm256_set1_ps(1.0f / (float)total);
  const __m256i k = _mm256_set1_epi32(bias * total + (Round ? total / 2 : 0));
  // 8-bit colour sums stay below 2^20: their quotients come from a multiply.
  constexpr bool kSmall = sizeof(T) == 1 && C == 4;
  const uint32_t rowMul = kSmall ? SmallDivisor(total) : 0;
  const __m256i rm = _mm256_set1_epi32((int32_t)rowMul);
  const __m256i flip = _mm256_set1_epi16((int16_t)(sizeof(T) == 2 ? 0x8000 : 0));
  const int16_t* a[16];
  const int16_t* b[16];
  for (int32_t m = 0; m < taps.pairs; ++m) {
    a[m] = line + taps.first[m] * C - (ls * C);
    b[m] = line + taps.second[m] * C - (ls * C);
  }
  const int32_t r0 = std::max(0, y0 - R), r1 = std::min(p.h, y1 + R);
  __m256i mirrored[16];
  if (kSmall) MirroredWeights(p.wt, R, mirrored);
  T pixel[C];
  const size_t segBytes = (size_t)lineVals * sizeof(T);
  for (int32_t r = r0; r < r1; ++r) {
    const T* s = p.src + r * stride;
    int16_t* out = buf + (size_t)(r - r0) * vals;
    const T* seg = s + (size_t)ls * C;
    // A tile reads short pieces of rows far apart, which the processor does not fetch ahead by
    // itself: the piece two rows down is asked for now.
    if (r + 2 < r1) {
      const char* ahead = reinterpret_cast<const char*>(seg + 2 * stride);
      for (size_t b = 0; b < segBytes; b += 64) _mm_prefetch(ahead + b, _MM_HINT_T0);
    }
    int32_t j = 0;
    if constexpr (sizeof(T) == 2) {
      for (; j + 16 <= lineVals; j += 16)
        _mm256_storeu_si256((__m256i*)(line + j),
                            _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)(seg + j)), flip));
    } else {
      for (; j + 16 <= lineVals; j += 16)
        _mm256_storeu_si256((__m256i*)(line + j), _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(seg + j))));
    }
    for (; j < lineVals; ++j) line[j] = Biased<T>(seg[j]);

    auto scalar = [&](int32_t x) {
      RowPixel<T, C, Round>(s, p.w, x, p.wt, R, pixel);
      for (int c = 0; c < C; ++c) out[(x - x0) * C + c] = Biased<T>(pixel[c]);
    };
    if (xa >= xb) {
      for (int32_t x = x0; x < x1; ++x) scalar(x);
      continue;
    }
    for (int32_t x = x0; x < xa; ++x) scalar(x);
    int32_t i = xa * C;
    const int32_t end = xb * C;
    for (; i + 16 <= end; i += 16) {
      __m256i lo, hi;
      if (kSmall)
        MirroredSums(line + i - ls * C, C, mirrored, R, &lo, &hi);
      else
        PairSums(a, b, taps.weights, R + 1, i, &lo, &hi);
      if (rowMul) {
        lo = DivSmallAvx2(_mm256_add_epi32(lo, k), rm);
        hi = DivSmallAvx2(_mm256_add_epi32(hi, k), rm);
      } else {
        lo = DivFloorAvx2(_mm256_add_epi32(lo, k), d, dm1, inv);
        hi = DivFloorAvx2(_mm256_add_epi32(hi, k), d, dm1, inv);
      }
      _mm256_storeu_si256((__m256i*)(out + (i - x0 * C)), _mm256_xor_si256(PackSums(lo, hi), flip));
    }
    for (int32_t x = i / C; x < x1; ++x) scalar(x);
  }

  // Columns: rows outside the picture take weight 0 and point at the centre row.
  auto row = [&](int32_t rr) { return buf + (size_t)(rr - r0) * vals; };
  const int16_t* ca[16];
  const int16_t* cb[16];
  __m256i cw[16];
  int32_t wa[16], wb[16];
  for (int32_t y = y0; y < y1; ++y) {
    int32_t colTotal = 0;
    for (int32_t m = 0; m < taps.pairs; ++m) {
      const int32_t ya = y + taps.first[m], yb = y + taps.second[m];
      const bool hasA = ya >= 0 && ya < p.h;
      const bool hasB = taps.first[m] + 1 <= R && yb >= 0 && yb < p.h;
      wa[m] = hasA ? p.wt[std::abs(taps.first[m])] : 0;
      wb[m] = hasB ? p.wt[std::abs(taps.second[m])] : 0;
      colTotal += wa[m] + wb[m];
      ca[m] = row(hasA ? ya : y);
      cb[m] = row(hasB ? yb : y);
      cw[m] = _mm256_set1_epi32((int32_t)(((uint32_t)wb[m] << 16) | (uint32_t)(uint16_t)wa[m]));
    }
    const __m256i cd = _mm256_set1_epi32(colTotal), cdm1 = _mm256_set1_epi32(colTotal - 1);
    const __m256 cinv = _mm256_set1_ps(1.0f / (float)colTotal);
    const int32_t half = Round ? colTotal / 2 : 0;
    const __m256i ck = _mm256_set1_epi32(bias * colTotal + half);
    const uint32_t colMul = kSmall ? SmallDivisor(colTotal) : 0;
    const __m256i cm = _mm256_set1_epi32((int32_t)colMul);
    T* o = p.dst + y * stride + (size_t)x0 * C;
    // Away from the picture's top and bottom every tap row is there and the window mirrors.
    const bool inside = kSmall && y - R >= 0 && y + R < p.h;
    int32_t i = 0;
    for (; i + 16 <= vals; i += 16) {
      __m256i lo, hi;
      if (inside)
        MirroredSums(row(y) + i, vals, mirrored, R, &lo, &hi);
      else
        PairSums(ca, cb, cw, R + 1, i, &lo, &hi);
      if (colMul) {
        lo = DivSmallAvx2(_mm256_add_epi32(lo, ck), cm);
        hi = DivSmallAvx2(_mm256_add_epi32(hi, ck), cm);
      } else {
        lo = DivFloorAvx2(_mm256_add_epi32(lo, ck), cd, cdm1, cinv);
        hi = DivFloorAvx2(_mm256_add_epi32(hi, ck), cd, cdm1, cinv);
      }
      StoreSixteen<T>(o + i, PackSums(lo, hi));
    }
    for (; i < vals; ++i) {
      int32_t acc = bias * colTotal + half;
      for (int32_t m = 0; m < taps.pairs; ++m) acc += wa[m] * ca[m][i] + wb[m] * cb[m][i];
      o[i] = (T)(acc / colTotal);
    }
  }
}

}  // namespace

QV_AVX2 void BlurTileAvx2BGRA16(const PassSetup<uint16_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                int16_t* buf, int16_t* line) {
  BlurTileAvx2<uint16_t, 4, false>(p, x0, x1, y0, y1, buf, line);
}
QV_AVX2 void BlurTileAvx2BGRA8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               int16_t* buf, int16_t* line) {
  // The radii of the pass sigmas up to 2.5, unrolled; others take the general loops.
  switch (p.radius) {
#define QV_RADIUS(r) \
  case r:            \
    return BlurTileAvx2<uint8_t, 4, true, r>(p, x0, x1, y0, y1, buf, line);
    QV_RADIUS(1) QV_RADIUS(2) QV_RADIUS(3) QV_RADIUS(4) QV_RADIUS(5) QV_RADIUS(6) QV_RADIUS(7) QV_RADIUS(8)
    QV_RADIUS(9)
#undef QV_RADIUS
    default:
      return BlurTileAvx2<uint8_t, 4, true>(p, x0, x1, y0, y1, buf, line);
  }
}
QV_AVX2 void BlurTileAvx2Mask8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               int16_t* buf, int16_t* line) {
  BlurTileAvx2<uint8_t, 1, false>(p, x0, x1, y0, y1, buf, line);
}

// The processor is asked once (a full probe costs tens of microseconds in a virtual machine,
// more than blurring a brush tip); tests switch the vector path off through the override.
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  if (!has) return false;
  CpuFeatures f;
  return !GetCpuFeaturesOverride(&f) || f.avx != 0;
}

}  // namespace gauss_detail

#endif  // QV_HAVE_AVX2_PATH
