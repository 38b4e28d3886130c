#include "algorithms/filters/GaussBlur.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "algorithms/filters/ConvolutionVector.h"
#include "platform/CpuFeatures.h"
#include "core/ImageParallel.h"

int32_t MakeGaussWeights(double sigma, int32_t table[32]) {
  std::fill(table, table + 32, 0);
  if (!(sigma > 0.0)) {  // no spread (or no number): the one-tap kernel that copies
    table[16] = 2048;
    return 1;
  }
  int32_t raw[16];
  int32_t taps = 0;
  for (int32_t i = 0; i < 16; ++i) {
    // The base is a little above e; kept so that every weight table comes out as before.
    const double v = 1024.0 * std::pow(2.7188282, (double)(-(i * i)) / (sigma * 2 * sigma));
    const int32_t w = (int32_t)v;
    if (w == 0) break;
    raw[taps++] = w;
  }
  int64_t sum = raw[0];
  for (int32_t i = 1; i < taps; ++i) sum += 2 * (int64_t)raw[i];
  for (int32_t i = 0; i < taps; ++i) {
    const int32_t w = (int32_t)(((int64_t)raw[i] << 11) / sum);
    table[16 + i] = w;
    table[16 - i] = w;
  }
  return taps;
}

int32_t GaussReduceFactor(double sigma) {
  if (!(sigma > GAUSS_MAX_PASS_SIGMA)) return 1;
  const double q = sigma / GAUSS_MAX_PASS_SIGMA;
  if (!(q < 1e9)) return 1000000000;
  int32_t n = std::max<int32_t>(2, (int32_t)std::ceil(q));
  while (n > 2 && sigma / (n - 1) <= GAUSS_MAX_PASS_SIGMA) --n;
  while (sigma / n > GAUSS_MAX_PASS_SIGMA) ++n;
  return n;
}

namespace {

// One pass over a whole picture: T samples, C per pixel, rows of w * C samples.
template <class T>
struct PassSetup {
  const T* src;
  T* dst;
  int32_t w, h;
  int32_t radius;     // N - 1
  const int32_t* wt;  // one-sided weights, wt[0] the centre
  int32_t total;      // sum of the whole window
};

template <class T, int C, bool Round>
QV_INLINE void RowPixel(const T* s, int32_t w, int32_t x, const int32_t* wt, int32_t radius, T* out) {
  const int32_t lo = std::max(0, x - radius), hi = std::min(w - 1, x + radius);
  int32_t total = 0;
  int32_t acc[C] = {};
  for (int32_t xx = lo; xx <= hi; ++xx) {
    const int32_t k = wt[xx > x ? xx - x : x - xx];
    total += k;
    for (int c = 0; c < C; ++c) acc[c] += k * s[xx * C + c];
  }
  for (int c = 0; c < C; ++c) out[c] = (T)(Round ? (acc[c] + total / 2) / total : acc[c] / total);
}

// Columns x0 .. x1 - 1 of one source row, filtered along the row into out.
template <class T, int C, bool Round>
QV_INLINE void RowSegment(const PassSetup<T>& p, const T* s, int32_t x0, int32_t x1, T* out) {
  using namespace qvec;
  const int32_t R = p.radius;
  const int32_t xa = std::max(x0, R), xb = std::min(x1, p.w - R);  // pixels with the whole window
  if (xa >= xb) {
    for (int32_t x = x0; x < x1; ++x) RowPixel<T, C, Round>(s, p.w, x, p.wt, R, out + (x - x0) * C);
    return;
  }
  for (int32_t x = x0; x < xa; ++x) RowPixel<T, C, Round>(s, p.w, x, p.wt, R, out + (x - x0) * C);
  const I32x8 d = Splat(p.total);
  const F32x8 inv = SplatF(1.0f / (float)p.total);
  const I32x8 half = Splat(Round ? p.total / 2 : 0);
  I32x8 wv[16];
  for (int32_t k = 0; k <= R; ++k) wv[k] = Splat(p.wt[k]);
  int32_t i = xa * C;
  const int32_t end = xb * C;
  for (; i + 8 <= end; i += 8) {
    I32x8 acc = wv[0] * Load(s + i) + half;
    for (int32_t k = 1; k <= R; ++k) acc += wv[k] * (Load(s + i - k * C) + Load(s + i + k * C));
    Store(out + (i - x0 * C), DivFloor(acc, d, inv));
  }
  for (int32_t x = i / C; x < x1; ++x) RowPixel<T, C, Round>(s, p.w, x, p.wt, R, out + (x - x0) * C);
}

// One output row from the row-filtered rows: centre row c, pairs (up[k], down[k]) at distance
// k + 1 for k < pairs, then one-sided rows.
template <class T, bool Round>
QV_INLINE void ColumnRow(const T* c, int32_t w0, const T* const* up, const T* const* down, const int32_t* pw,
                         int32_t pairs, const T* const* single, const int32_t* sw, int32_t singles, int32_t total,
                         int32_t count, T* out) {
  using namespace qvec;
  const I32x8 d = Splat(total);
  const F32x8 inv = SplatF(1.0f / (float)total);
  const I32x8 half = Splat(Round ? total / 2 : 0);
  I32x8 pv[16], sv[16];
  for (int32_t k = 0; k < pairs; ++k) pv[k] = Splat(pw[k]);
  for (int32_t k = 0; k < singles; ++k) sv[k] = Splat(sw[k]);
  const I32x8 cv = Splat(w0);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    I32x8 acc = cv * Load(c + i) + half;
    for (int32_t k = 0; k < pairs; ++k) acc += pv[k] * (Load(up[k] + i) + Load(down[k] + i));
    for (int32_t k = 0; k < singles; ++k) acc += sv[k] * Load(single[k] + i);
    Store(out + i, DivFloor(acc, d, inv));
  }
  for (; i < count; ++i) {
    int32_t acc = w0 * c[i];
    for (int32_t k = 0; k < pairs; ++k) acc += pw[k] * (up[k][i] + down[k][i]);
    for (int32_t k = 0; k < singles; ++k) acc += sw[k] * single[k][i];
    out[i] = (T)(Round ? (acc + total / 2) / total : acc / total);
  }
}

// Output tile [x0, x1) x [y0, y1): the source rows it needs are filtered along the rows into buf,
// then the columns of buf are filtered into the destination. Identical to filtering every row
// of the picture first, since each row is filtered the same way wherever it lands.
template <class T, int C, bool Round>
QV_INLINE void BlurTile(const PassSetup<T>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1, T* buf) {
  const int32_t R = p.radius;
  const int32_t r0 = std::max(0, y0 - R), r1 = std::min(p.h, y1 + R);
  const int32_t vals = (x1 - x0) * C;
  const size_t stride = (size_t)p.w * C;
  for (int32_t r = r0; r < r1; ++r)
    RowSegment<T, C, Round>(p, p.src + r * stride, x0, x1, buf + (size_t)(r - r0) * vals);
  auto row = [&](int32_t r) { return buf + (size_t)(r - r0) * vals; };
  const T* up[16];
  const T* down[16];
  const T* single[16];
  int32_t pw[16], sw[16];
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t above = std::min(R, y), below = std::min(R, p.h - 1 - y);
    const int32_t pairs = std::min(above, below);
    int32_t total = p.wt[0];
    for (int32_t k = 1; k <= pairs; ++k) {
      up[k - 1] = row(y - k);
      down[k - 1] = row(y + k);
      pw[k - 1] = p.wt[k];
      total += 2 * p.wt[k];
    }
    int32_t singles = 0;
    for (int32_t k = pairs + 1; k <= above; ++k, ++singles) {
      single[singles] = row(y - k);
      sw[singles] = p.wt[k];
      total += p.wt[k];
    }
    for (int32_t k = pairs + 1; k <= below; ++k, ++singles) {
      single[singles] = row(y + k);
      sw[singles] = p.wt[k];
      total += p.wt[k];
    }
    ColumnRow<T, Round>(row(y), p.wt[0], up, down, pw, pairs, single, sw, singles, total, vals,
                        p.dst + y * stride + (size_t)x0 * C);
  }
}

QV_VECTOR_CLONES void BlurTileBGRA16(const PassSetup<uint16_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                     uint16_t* buf) {
  BlurTile<uint16_t, 4, false>(p, x0, x1, y0, y1, buf);
}
QV_VECTOR_CLONES void BlurTileBGRA8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                    uint8_t* buf) {
  BlurTile<uint8_t, 4, true>(p, x0, x1, y0, y1, buf);
}
QV_VECTOR_CLONES void BlurTileMask8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                    uint8_t* buf) {
  BlurTile<uint8_t, 1, false>(p, x0, x1, y0, y1, buf);
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define QV_HAVE_AVX2_PATH 1

// The same tile with 16-bit multiply-adds: samples are held as i16 (16-bit ones shifted down by
// 32768, which the sums add back), and each multiply-add takes two taps for eight values at once.
// Every sum is the same integer as in the generic path, so both give the same bits.
#define QV_AVX2 __attribute__((target("avx2")))

QV_AVX2 inline __m256i DivFloorAvx2(__m256i a, __m256i d, __m256i dMinus1, __m256 inv) {
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), inv));
  const __m256i r = _mm256_sub_epi32(a, _mm256_mullo_epi32(q, d));
  q = _mm256_add_epi32(q, _mm256_srai_epi32(r, 31));
  return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, dMinus1));
}

// Sixteen sums of pairs of tap rows: a[m] and b[m] hold the two sample rows of pair m at the same
// value position, wv[m] their two weights.
QV_AVX2 inline void PairSums(const int16_t* const* a, const int16_t* const* b, const __m256i* wv, int32_t pairs,
                             int32_t i, __m256i* lo, __m256i* hi) {
  __m256i l = _mm256_setzero_si256(), h = _mm256_setzero_si256();
  for (int32_t m = 0; m < pairs; ++m) {
    const __m256i x = _mm256_loadu_si256((const __m256i*)(a[m] + i));
    const __m256i y = _mm256_loadu_si256((const __m256i*)(b[m] + i));
    l = _mm256_add_epi32(l, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), wv[m]));
    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), wv[m]));
  }
  *lo = l;
  *hi = h;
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

template <class T, int C, bool Round>
QV_AVX2 void BlurTileAvx2(const PassSetup<T>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int16_t* buf,
                          int16_t* line) {
  const int32_t R = p.radius;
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
  const __m256i flip = _mm256_set1_epi16((int16_t)(sizeof(T) == 2 ? 0x8000 : 0));
  const int16_t* a[16];
  const int16_t* b[16];
  for (int32_t m = 0; m < taps.pairs; ++m) {
    a[m] = line + taps.first[m] * C - (ls * C);
    b[m] = line + taps.second[m] * C - (ls * C);
  }
  const int32_t r0 = std::max(0, y0 - R), r1 = std::min(p.h, y1 + R);
  T pixel[C];
  for (int32_t r = r0; r < r1; ++r) {
    const T* s = p.src + r * stride;
    int16_t* out = buf + (size_t)(r - r0) * vals;
    const T* seg = s + (size_t)ls * C;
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
      PairSums(a, b, taps.weights, taps.pairs, i, &lo, &hi);
      lo = DivFloorAvx2(_mm256_add_epi32(lo, k), d, dm1, inv);
      hi = DivFloorAvx2(_mm256_add_epi32(hi, k), d, dm1, inv);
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
    T* o = p.dst + y * stride + (size_t)x0 * C;
    int32_t i = 0;
    for (; i + 16 <= vals; i += 16) {
      __m256i lo, hi;
      PairSums(ca, cb, cw, taps.pairs, i, &lo, &hi);
      lo = DivFloorAvx2(_mm256_add_epi32(lo, ck), cd, cdm1, cinv);
      hi = DivFloorAvx2(_mm256_add_epi32(hi, ck), cd, cdm1, cinv);
      StoreSixteen<T>(o + i, PackSums(lo, hi));
    }
    for (; i < vals; ++i) {
      int32_t acc = bias * colTotal + half;
      for (int32_t m = 0; m < taps.pairs; ++m) acc += wa[m] * ca[m][i] + wb[m] * cb[m][i];
      o[i] = (T)(acc / colTotal);
    }
  }
}

QV_AVX2 void BlurTileAvx2BGRA16(const PassSetup<uint16_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                int16_t* buf, int16_t* line) {
  BlurTileAvx2<uint16_t, 4, false>(p, x0, x1, y0, y1, buf, line);
}
QV_AVX2 void BlurTileAvx2BGRA8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               int16_t* buf, int16_t* line) {
  BlurTileAvx2<uint8_t, 4, true>(p, x0, x1, y0, y1, buf, line);
}
QV_AVX2 void BlurTileAvx2Mask8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               int16_t* buf, int16_t* line) {
  BlurTileAvx2<uint8_t, 1, false>(p, x0, x1, y0, y1, buf, line);
}

#define AVX2_TILE(f) f

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  if (!has) return false;
  CpuFeatures f;
  return ProbeCpuFeatures(f).avx != 0;  // tests switch the vector path off through the override
}
#else
#define AVX2_TILE(f) nullptr
#endif

// Tiles of about 1024 samples across and 128 rows down keep a tile's filtered rows in the
// core's own cache.
constexpr int32_t kTileSamples = 1024;
constexpr int32_t kTileRows = 128;

template <class T>
using GenericTile = void (*)(const PassSetup<T>&, int32_t, int32_t, int32_t, int32_t, T*);

template <class T>
using Avx2Tile = void (*)(const PassSetup<T>&, int32_t, int32_t, int32_t, int32_t, int16_t*, int16_t*);

// Below this much work (samples times taps) a pass runs on the calling thread with the generic
// loops: small masks and brush tips are blurred very often.
constexpr int64_t kPassParallelWork = kImageParallelMinWork * 4;

template <class T, int C>
int RunPass(const T* src, T* dst, int32_t w, int32_t h, double sigma, GenericTile<T> generic, Avx2Tile<T> avx2) {
  int32_t table[32];
  const int32_t taps = MakeGaussWeights(sigma, table);
  int32_t wt[16];
  int32_t total = table[16];
  for (int32_t k = 0; k < taps; ++k) wt[k] = table[16 + k];
  for (int32_t k = 1; k < taps; ++k) total += 2 * wt[k];
  const PassSetup<T> p{src, dst, w, h, taps - 1, wt, total};

  const int32_t tileW = std::max(1, kTileSamples / C);
  const int32_t tilesX = (w + tileW - 1) / tileW, tilesY = (h + kTileRows - 1) / kTileRows;
  const int32_t tiles = tilesX * tilesY;
  const size_t bufSize = (size_t)std::min(w, tileW) * C * (size_t)(std::min(h, kTileRows) + 2 * p.radius);
  const size_t lineSize = (size_t)(std::min(w, tileW) + 2 * p.radius) * C;
  const int64_t work = (int64_t)w * h * C * taps;
  const bool small = tiles == 1 || work < kPassParallelWork;
#ifdef QV_HAVE_AVX2_PATH
  const bool wide = !small && avx2 && HasAvx2();
#else
  (void)avx2;
  const bool wide = false;
#endif
  // One allocation per thread: the tile rows, and for the wide path the i16 line.
  const size_t elems = wide ? (bufSize + lineSize) * sizeof(int16_t) : bufSize * sizeof(T);
  auto doTile = [&](int32_t t, uint8_t* mem) {
    const int32_t tx = t % tilesX, ty = t / tilesX;
    const int32_t x0 = tx * tileW, x1 = std::min(w, (tx + 1) * tileW);
    const int32_t y0 = ty * kTileRows, y1 = std::min(h, (ty + 1) * kTileRows);
    if (wide) {
      int16_t* buf = reinterpret_cast<int16_t*>(mem);
      avx2(p, x0, x1, y0, y1, buf, buf + bufSize);
    } else {
      generic(p, x0, x1, y0, y1, reinterpret_cast<T*>(mem));
    }
  };
  if (small) {
    std::unique_ptr<uint64_t[]> mem(new (std::nothrow) uint64_t[elems / 8 + 1]);
    if (!mem) return 0;
    for (int32_t t = 0; t < tiles; ++t) doTile(t, reinterpret_cast<uint8_t*>(mem.get()));
    return 1;
  }
  std::atomic<bool> failed{false};
  tbb::enumerable_thread_specific<std::unique_ptr<uint64_t[]>> buffers;
  tbb::parallel_for(tbb::blocked_range<int32_t>(0, tiles, 1), [&](const tbb::blocked_range<int32_t>& r) {
    std::unique_ptr<uint64_t[]>& mem = buffers.local();
    if (!mem) mem.reset(new (std::nothrow) uint64_t[elems / 8 + 1]);
    if (!mem) {
      failed = true;
      return;
    }
    for (int32_t t = r.begin(); t != r.end(); ++t) doTile(t, reinterpret_cast<uint8_t*>(mem.get()));
  });
  return failed ? 0 : 1;
}

// column[i] += row[i] over n samples.
template <class T>
QV_INLINE void AccumulateT(const T* row, uint32_t* column, size_t n) {
  using namespace qvec;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store((int32_t*)(column + i), Load((const int32_t*)(column + i)) + Load(row + i));
  for (; i < n; ++i) column[i] += row[i];
}
QV_VECTOR_CLONES void Accumulate(const uint16_t* row, uint32_t* column, size_t n) { AccumulateT(row, column, n); }
QV_VECTOR_CLONES void Accumulate(const uint8_t* row, uint32_t* column, size_t n) { AccumulateT(row, column, n); }
template <class T>
void Accumulate(const T* row, uint64_t* column, size_t n) {
  for (size_t i = 0; i < n; ++i) column[i] += row[i];
}

// Box reduction of T samples with C per pixel; Acc must hold the sum of one block.
template <class T, int C, class Acc>
int ReduceRows(const T* src, int32_t w, int32_t h, T* dst, int32_t rw, int32_t rh, int32_t n) {
  const int32_t bw = std::min(n, w), bh = std::min(n, h);  // a block is n x n unless the picture is smaller
  const Acc count = (Acc)bw * (Acc)bh;
  const size_t stride = (size_t)w * C;
  const size_t used = (size_t)rw * bw * C;  // the samples of whole blocks in a row
  std::atomic<bool> failed{false};
  ForEachRowBand(rh, (int64_t)w * C * bh, [&](int32_t y0, int32_t y1) {
    std::unique_ptr<Acc[]> column(new (std::nothrow) Acc[used]);
    if (!column) {
      failed = true;
      return;
    }
    for (int32_t y = y0; y < y1; ++y) {
      std::fill(column.get(), column.get() + used, 0);
      for (int32_t r = y * n; r < y * n + bh; ++r) Accumulate(src + r * stride, column.get(), used);
      T* o = dst + (size_t)y * rw * C;
      for (int32_t x = 0; x < rw; ++x) {
        Acc sum[C] = {};
        const Acc* a = column.get() + (size_t)x * bw * C;
        for (int32_t j = 0; j < bw; ++j, a += C)
          for (int c = 0; c < C; ++c) sum[c] += a[c];
        for (int c = 0; c < C; ++c) o[(size_t)x * C + c] = (T)(sum[c] / count);
      }
    }
  });
  return failed ? 0 : 1;
}

template <class T, int C>
int Reduce(const T* src, int32_t w, int32_t h, T* dst, int32_t rw, int32_t rh, int32_t n) {
  const uint64_t block = (uint64_t)std::min(n, w) * (uint64_t)std::min(n, h);
  if (block * std::numeric_limits<T>::max() <= 0xFFFFFFFFull)
    return ReduceRows<T, C, uint32_t>(src, w, h, dst, rw, rh, n);
  return ReduceRows<T, C, uint64_t>(src, w, h, dst, rw, rh, n);
}

// Truncating division by a fixed n of |a| < 65536 * n, as a multiply and a shift where that is
// exact (n < 4096: the rounding error a * (m * n - 2^40) stays below 2^40).
struct ExactDivider {
  explicit ExactDivider(int32_t n) : n(n), m(n < 4096 ? (1ull << 40) / (uint64_t)n + 1 : 0) {}
  int64_t Trunc(int64_t a) const {
    if (!m) return a / n;
    return a >= 0 ? (int64_t)(((uint64_t)a * m) >> 40) : -(int64_t)(((uint64_t)-a * m) >> 40);
  }
  int64_t n;
  uint64_t m;
};

// One reduced row enlarged along x, four samples per pixel, two pixels per step.
template <class T>
QV_INLINE void AcrossT(const T* s, const int32_t* c0, const int32_t* c1, const int32_t* fx, int32_t w, int32_t n,
                       T* o) {
  using namespace qvec;
  int32_t x = 0;
  if (n <= 16384) {
    const I32x8 vn = Splat(n);
    const F32x8 inv = SplatF(1.0f / (float)n);
    for (; x + 2 <= w; x += 2) {
      const T* a0 = s + (size_t)c0[x] * 4;
      const T* a1 = s + (size_t)c0[x + 1] * 4;
      const T* b0 = s + (size_t)c1[x] * 4;
      const T* b1 = s + (size_t)c1[x + 1] * 4;
      T pa[8], pb[8];
      std::memcpy(pa, a0, 4 * sizeof(T));
      std::memcpy(pa + 4, a1, 4 * sizeof(T));
      std::memcpy(pb, b0, 4 * sizeof(T));
      std::memcpy(pb + 4, b1, 4 * sizeof(T));
      const I32x8 a = Load(pa), b = Load(pb);
      const I32x8 f = {fx[x], fx[x], fx[x], fx[x], fx[x + 1], fx[x + 1], fx[x + 1], fx[x + 1]};
      Store(o + (size_t)x * 4, a + DivTrunc((b - a) * f, vn, inv));
    }
  }
  const ExactDivider div(n);
  for (; x < w; ++x) {
    const T* a = s + (size_t)c0[x] * 4;
    const T* b = s + (size_t)c1[x] * 4;
    for (int c = 0; c < 4; ++c) o[(size_t)x * 4 + c] = (T)(a[c] + div.Trunc((b[c] - a[c]) * (int64_t)fx[x]));
  }
}
QV_VECTOR_CLONES void Across(const uint16_t* s, const int32_t* c0, const int32_t* c1, const int32_t* fx, int32_t w,
                             int32_t n, uint16_t* o) {
  AcrossT(s, c0, c1, fx, w, n, o);
}
QV_VECTOR_CLONES void Across(const uint8_t* s, const int32_t* c0, const int32_t* c1, const int32_t* fx, int32_t w,
                             int32_t n, uint8_t* o) {
  AcrossT(s, c0, c1, fx, w, n, o);
}

// One output row of the enlargement: top + (bottom - top) * f / n, truncated toward zero.
template <class T>
QV_INLINE void EnlargeRow(const T* top, const T* bottom, T* out, int32_t count, int32_t f, int32_t n) {
  using namespace qvec;
  if (f == 0 || top == bottom) {
    std::memcpy(out, top, (size_t)count * sizeof(T));
    return;
  }
  if (n > 16384) {  // the products below would leave 32 bits
    for (int32_t i = 0; i < count; ++i) out[i] = (T)(top[i] + (int64_t)(bottom[i] - top[i]) * f / n);
    return;
  }
  const I32x8 vf = Splat(f), vn = Splat(n);
  const F32x8 inv = SplatF(1.0f / (float)n);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const I32x8 t = Load(top + i);
    Store(out + i, t + DivTrunc((Load(bottom + i) - t) * vf, vn, inv));
  }
  for (; i < count; ++i) out[i] = (T)(top[i] + (bottom[i] - top[i]) * f / n);
}

QV_VECTOR_CLONES void EnlargeRow16(const uint16_t* top, const uint16_t* bottom, uint16_t* out, int32_t count, int32_t f,
                                   int32_t n) {
  EnlargeRow<uint16_t>(top, bottom, out, count, f, n);
}
QV_VECTOR_CLONES void EnlargeRow8(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int32_t count, int32_t f,
                                  int32_t n) {
  EnlargeRow<uint8_t>(top, bottom, out, count, f, n);
}

template <class T, int C>
int Enlarge(const T* small, int32_t rw, int32_t rh, T* dst, int32_t w, int32_t h, int32_t n,
            void (*rowFn)(const T*, const T*, T*, int32_t, int32_t, int32_t)) {
  std::unique_ptr<int32_t[]> c0(new (std::nothrow) int32_t[w]), c1(new (std::nothrow) int32_t[w]),
      fx(new (std::nothrow) int32_t[w]);
  if (!c0 || !c1 || !fx) return 0;
  for (int32_t x = 0; x < w; ++x) {
    c0[x] = std::min(rw - 1, x / n);
    c1[x] = c0[x] < rw - 1 ? c0[x] + 1 : c0[x];
    fx[x] = x % n;
  }
  const size_t rowVals = (size_t)w * C;
  const ExactDivider div(n);
  // Reduced rows k0 .. k1 - 1 with the output rows that start in them (the last one also takes
  // the rows below the last reduced row). across holds their rows enlarged along x.
  auto body = [&](int32_t k0, int32_t k1, T* across) {
    const int32_t last = std::min(rh - 1, k1);  // the row below the range is needed too
    for (int32_t r = k0; r <= last; ++r) {
      const T* s = small + (size_t)r * rw * C;
      T* o = across + (size_t)(r - k0) * rowVals;
      if constexpr (C == 4) {
        Across(s, c0.get(), c1.get(), fx.get(), w, n, o);
        continue;
      }
      for (int32_t x = 0; x < w; ++x) {
        const T* a = s + (size_t)c0[x] * C;
        const T* b = s + (size_t)c1[x] * C;
        for (int c = 0; c < C; ++c) o[(size_t)x * C + c] = (T)(a[c] + div.Trunc((b[c] - a[c]) * (int64_t)fx[x]));
      }
    }
    const int32_t y0 = k0 * n;
    const int32_t y1 = k1 >= rh ? h : std::min(h, k1 * n);
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t r0 = std::min(rh - 1, y / n);
      const int32_t r1 = r0 < rh - 1 ? r0 + 1 : r0;
      rowFn(across + (size_t)(r0 - k0) * rowVals, across + (size_t)(r1 - k0) * rowVals, dst + (size_t)y * rowVals,
            (int32_t)rowVals, y % n, n);
    }
  };
  const int32_t grain = (int32_t)std::max<int64_t>(1, 262144 / std::max<int64_t>(1, (int64_t)rowVals * n));
  const size_t bufRows = (size_t)std::min(rh, grain) * 2 + 1;  // chunks stay below twice the grain
  if (rh <= grain) {
    std::unique_ptr<T[]> across(new (std::nothrow) T[(size_t)(rh + 1) * rowVals]);
    if (!across) return 0;
    body(0, rh, across.get());
    return 1;
  }
  std::atomic<bool> failed{false};
  tbb::enumerable_thread_specific<std::unique_ptr<T[]>> buffers;
  tbb::parallel_for(
      tbb::blocked_range<int32_t>(0, rh, grain),
      [&](const tbb::blocked_range<int32_t>& r) {
        std::unique_ptr<T[]>& across = buffers.local();
        if (!across) across.reset(new (std::nothrow) T[bufRows * rowVals]);
        if (!across) {
          failed = true;
          return;
        }
        body(r.begin(), r.end(), across.get());
      },
      tbb::simple_partitioner());
  return failed ? 0 : 1;
}

// A destination that may keep its memory: the pass takes over the source's size.
template <class Image>
int FitDestination(const Image* source, Image* dest) {
  if (!dest->IsEmpty() && dest->byteSize == source->byteSize) {
    dest->width = source->width;
    dest->height = source->height;
    dest->pixelCount = source->pixelCount;
    return 1;
  }
  return dest->Create(source->width, source->height);
}

int Pass(CGaussBlur& blur, const ImageBGRA16* s, ImageBGRA16* d, double sigma) { return blur.BlurPass(s, d, sigma); }
int Pass(CGaussBlur& blur, const ImageBGRA8* s, ImageBGRA8* d, double sigma) { return blur.BlurPassBGRA8(s, d, sigma); }
int ReduceImage(const ImageBGRA16* s, ImageBGRA16* d, int32_t n) { return CGaussBlur::ReduceBGRA16(s, d, n); }
int ReduceImage(const ImageBGRA8* s, ImageBGRA8* d, int32_t n) { return CGaussBlur::ReduceBGRA8(s, d, n); }
int EnlargeImage(const ImageBGRA16* s, ImageBGRA16* d, int32_t n) { return CGaussBlur::EnlargeBGRA16(s, d, n); }
int EnlargeImage(const ImageBGRA8* s, ImageBGRA8* d, int32_t n) { return CGaussBlur::EnlargeBGRA8(s, d, n); }

template <class Image>
struct Temp : Image {
  ~Temp() { this->Free(); }
};

}  // namespace

CGaussBlur::CGaussBlur() = default;
CGaussBlur::~CGaussBlur() = default;

int CGaussBlur::Run() {
  if (!m_pParams || !m_pSource || !m_pDest) return 0;
  double sigma;
  std::memcpy(&sigma, m_pParams, sizeof sigma);
  return BlurBGRA16(m_pSource, m_pDest, sigma);
}

int CGaussBlur::ProcessBand(AlgorithmBand* band) {
  if (!band || !band->source || !band->dest) return 0;
  return BlurPass(band->source, band->dest, m_dSigma);
}

int32_t CGaussBlur::Prepare(double sigma, int32_t w, int32_t h) {
  int32_t n = GaussReduceFactor(sigma);
  // Beyond the picture's larger side every factor reduces it to one pixel.
  n = std::min(n, std::max(2, std::max(w, h)));
  m_nReduce = n;
  m_dSigma = n == 1 ? sigma : sigma / n;
  return n;
}

template <class Image>
int CGaussBlur::BlurColour(const Image* source, Image* dest, double sigma) {
  if (!source || !dest) return 0;
  if (!(sigma >= GAUSS_MIN_SIGMA)) return source == dest ? !source->IsEmpty() : dest->CopyFrom(source) ? 1 : 0;
  if (source->IsEmpty()) return 0;
  const int32_t w = source->width, h = source->height;
  const int32_t n = Prepare(sigma, w, h);
  if (n == 1) return Pass(*this, source, dest, m_dSigma);
  Temp<Image> small, blurred;
  if (!ReduceImage(source, &small, n)) return 0;
  SetProgress(30);
  if (!Pass(*this, &small, &blurred, m_dSigma)) return 0;
  SetProgress(70);
  if (!dest->Create(w, h) || !EnlargeImage(&blurred, dest, n)) return 0;
  SetProgress(100);
  return 1;
}

int CGaussBlur::BlurBGRA16(const ImageBGRA16* source, ImageBGRA16* dest, double sigma) {
  return BlurColour(source, dest, sigma);
}

int CGaussBlur::BlurBGRA8(const ImageBGRA8* source, ImageBGRA8* dest, double sigma) {
  return BlurColour(source, dest, sigma);
}

int CGaussBlur::BlurMask8(const ImageMask8* source, ImageMask8* dest, double sigma) {
  if (!source || !dest) return 0;
  if (!(sigma >= GAUSS_MIN_SIGMA)) {
    if (source == dest) return !source->IsEmpty();
    if (source->IsEmpty() || !dest->Create(source->width, source->height)) return 0;
    std::memcpy(dest->data, source->data, (size_t)source->width * source->height);
    return 1;
  }
  if (source->IsEmpty()) return 0;
  const int32_t n = Prepare(sigma, source->width, source->height);
  if (n == 1) return BlurPassMask8(source, dest, m_dSigma);
  const int32_t w = source->width, h = source->height;
  Temp<ImageMask8> small, blurred;
  if (!ReduceMask8(source, &small, n) || !BlurPassMask8(&small, &blurred, m_dSigma)) return 0;
  if (!dest->Create(w, h)) return 0;
  return EnlargeMask8(&blurred, dest, n);
}

int CGaussBlur::BlurPass(const ImageBGRA16* source, ImageBGRA16* dest, double sigma) {
  if (!source || !dest || source->IsEmpty()) return 0;
  Temp<ImageBGRA16> copy;
  if (source == dest) {
    if (!copy.CopyFrom(source)) return 0;
    source = &copy;
  }
  if (!FitDestination(source, dest)) return 0;
  if (!RunPass<uint16_t, 4>(source->Pixels(), dest->Pixels(), source->width, source->height, sigma, BlurTileBGRA16,
                            AVX2_TILE(BlurTileAvx2BGRA16)))
    return 0;
  SetProgress(50);
  return 1;
}

int CGaussBlur::BlurPassBGRA8(const ImageBGRA8* source, ImageBGRA8* dest, double sigma) {
  if (!source || !dest || source->IsEmpty()) return 0;
  Temp<ImageBGRA8> copy;
  if (source == dest) {
    if (!copy.CopyFrom(source)) return 0;
    source = &copy;
  }
  if (!FitDestination(source, dest)) return 0;
  if (!RunPass<uint8_t, 4>(source->data, dest->data, source->width, source->height, sigma, BlurTileBGRA8,
                           AVX2_TILE(BlurTileAvx2BGRA8)))
    return 0;
  SetProgress(50);
  return 1;
}

int CGaussBlur::BlurPassMask8(const ImageMask8* source, ImageMask8* dest, double sigma) {
  if (!source || !dest || source->IsEmpty()) return 0;
  Temp<ImageMask8> copy;
  if (source == dest) {
    if (!copy.CopyFrom(source)) return 0;
    source = &copy;
  }
  if (!dest->Create(source->width, source->height)) return 0;
  return RunPass<uint8_t, 1>(source->data, dest->data, source->width, source->height, sigma, BlurTileMask8,
                             AVX2_TILE(BlurTileAvx2Mask8));
}

int CGaussBlur::ReduceBGRA16(const ImageBGRA16* source, ImageBGRA16* dest, int32_t n) {
  if (!source || !dest || source == dest || source->IsEmpty() || n < 1) return 0;
  const int32_t rw = std::max(1, source->width / n), rh = std::max(1, source->height / n);
  if (!dest->Create(rw, rh)) return 0;
  return Reduce<uint16_t, 4>(source->Pixels(), source->width, source->height, dest->Pixels(), rw, rh, n);
}

int CGaussBlur::ReduceBGRA8(const ImageBGRA8* source, ImageBGRA8* dest, int32_t n) {
  if (!source || !dest || source == dest || source->IsEmpty() || n < 1) return 0;
  const int32_t rw = std::max(1, source->width / n), rh = std::max(1, source->height / n);
  if (!dest->Create(rw, rh)) return 0;
  return Reduce<uint8_t, 4>(source->data, source->width, source->height, dest->data, rw, rh, n);
}

int CGaussBlur::ReduceMask8(const ImageMask8* source, ImageMask8* dest, int32_t n) {
  if (!source || !dest || source == dest || source->IsEmpty() || n < 1) return 0;
  const int32_t rw = std::max(1, source->width / n), rh = std::max(1, source->height / n);
  if (!dest->Create(rw, rh)) return 0;
  return Reduce<uint8_t, 1>(source->data, source->width, source->height, dest->data, rw, rh, n);
}

int CGaussBlur::EnlargeBGRA16(const ImageBGRA16* reduced, ImageBGRA16* dest, int32_t n) {
  if (!reduced || !dest || reduced == dest || reduced->IsEmpty() || dest->IsEmpty() || n < 1) return 0;
  return Enlarge<uint16_t, 4>(reduced->Pixels(), reduced->width, reduced->height, dest->Pixels(), dest->width,
                              dest->height, n, EnlargeRow16);
}

int CGaussBlur::EnlargeBGRA8(const ImageBGRA8* reduced, ImageBGRA8* dest, int32_t n) {
  if (!reduced || !dest || reduced == dest || reduced->IsEmpty() || dest->IsEmpty() || n < 1) return 0;
  return Enlarge<uint8_t, 4>(reduced->data, reduced->width, reduced->height, dest->data, dest->width, dest->height, n,
                             EnlargeRow8);
}

int CGaussBlur::EnlargeMask8(const ImageMask8* reduced, ImageMask8* dest, int32_t n) {
  if (!reduced || !dest || reduced == dest || reduced->IsEmpty() || dest->IsEmpty() || n < 1) return 0;
  return Enlarge<uint8_t, 1>(reduced->data, reduced->width, reduced->height, dest->data, dest->width, dest->height, n,
                             EnlargeRow8);
}
