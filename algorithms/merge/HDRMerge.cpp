#include "algorithms/merge/HDRMerge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/tone/AutoLevel.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "platform/CpuFeatures.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kGuideMid = 32768;
constexpr double kContrastScale = 20000;
constexpr int32_t kProgressRows = 200;
// Linear light with the Adobe primaries: r = trunc(kRedOwn R' + kRedGreen g), b likewise, with
// R', B' and g the decoded levels.
constexpr double kRedOwn = 0.715146, kRedGreen = 0.284856;
constexpr double kBlueOwn = 0.958839, kBlueGreen = 0.041166;
// Largest reduction of the guide's blur that is enlarged row by row; beyond it (a blur wider
// than 2500 pixels) the blur makes the whole image.
constexpr int32_t kMaxGuideReduce = 1024;
// Photo sides from which 256 times a position no longer fits 32 bits.
constexpr int32_t kMaxFixedSide = 1 << 23;

// Where one row of output pixels falls in a photo: x' = (m0 x + m1 y) + m2 with the products from
// the tables, and y' likewise; inside[x] = 1 when the sample exists, and then qx, qy = 256 x',
// 256 y' cut to whole numbers (exact: times 256 is exact), else 0.
struct SamplePositions {
  const double* m0x;
  const double* m3x;
  double rowX, rowY, m2, m5, xLimit, yLimit;
  int32_t count;
};

void PositionsPlain(const SamplePositions& p, uint8_t* inside, int32_t* qx, int32_t* qy) {
  for (int32_t x = 0; x < p.count; ++x) {
    const double xs = (p.m0x[x] + p.rowX) + p.m2, ys = (p.m3x[x] + p.rowY) + p.m5;
    const bool ok = xs >= 0 && xs < p.xLimit && ys >= 0 && ys < p.yLimit;
    inside[x] = ok;
    qx[x] = (int32_t)((ok ? xs : 0.0) * 256);
    qy[x] = (int32_t)((ok ? ys : 0.0) * 256);
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void PositionsAvx2(const SamplePositions& p, uint8_t* inside, int32_t* qx,
                                                   int32_t* qy) {
  const __m256d rowX = _mm256_set1_pd(p.rowX), rowY = _mm256_set1_pd(p.rowY), m2 = _mm256_set1_pd(p.m2);
  const __m256d m5 = _mm256_set1_pd(p.m5), xLimit = _mm256_set1_pd(p.xLimit), yLimit = _mm256_set1_pd(p.yLimit);
  const __m256d zero = _mm256_setzero_pd(), scale = _mm256_set1_pd(256);
  int32_t x = 0;
  for (; x + 4 <= p.count; x += 4) {
    const __m256d xs = _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(p.m0x + x), rowX), m2);
    const __m256d ys = _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(p.m3x + x), rowY), m5);
    const __m256d ok =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(xs, zero, _CMP_GE_OQ), _mm256_cmp_pd(xs, xLimit, _CMP_LT_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(ys, zero, _CMP_GE_OQ), _mm256_cmp_pd(ys, yLimit, _CMP_LT_OQ)));
    _mm_storeu_si128((__m128i*)(qx + x), _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_and_pd(xs, ok), scale)));
    _mm_storeu_si128((__m128i*)(qy + x), _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_and_pd(ys, ok), scale)));
    const int mask = _mm256_movemask_pd(ok);
    for (int q = 0; q < 4; ++q) inside[x + q] = (uint8_t)(mask >> q & 1);
  }
  SamplePositions rest = p;
  rest.m0x += x, rest.m3x += x, rest.count -= x;
  PositionsPlain(rest, inside + x, qx + x, qy + x);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// One row of samples of a photo at least 2 x 2, eight at a time, from the positions above (0 for
// samples that do not exist, which read pixel (0, 0) and are never used): each channel's pair of
// pixels times (256 - f, f) as one 16-bit multiply-add, then linear light. Returns how many
// it did; the plain loop does the rest.
struct SampleRow {
  const uint8_t* pixels;
  int32_t width;
  const int32_t* qx;
  const int32_t* qy;
  int32_t count;
  const uint16_t* decode;
};

__attribute__((target("avx2"))) inline __m256i Lerp(__m256i a, __m256i b, __m256i weights, int shift) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i pair = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(a, shift), byte),
                                       _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(b, shift), byte), 16));
  return _mm256_srli_epi32(_mm256_madd_epi16(pair, weights), 8);
}

__attribute__((target("avx2"))) inline __m256i Lookup16(const uint16_t* table, __m256i index) {
  return _mm256_and_si256(_mm256_i32gather_epi32((const int*)table, index, 2), _mm256_set1_epi32(0xFFFF));
}

// trunc(own x c + green x g) of eight decoded levels c, with g given as two halves of doubles.
__attribute__((target("avx2"))) inline __m256i MixLinear(__m256i c, __m256d gLow, __m256d gHigh, double own,
                                                         double green) {
  const __m256d k = _mm256_set1_pd(own), kg = _mm256_set1_pd(green);
  const __m256d low = _mm256_add_pd(_mm256_mul_pd(k, _mm256_cvtepi32_pd(_mm256_castsi256_si128(c))),
                                    _mm256_mul_pd(kg, gLow));
  const __m256d high = _mm256_add_pd(_mm256_mul_pd(k, _mm256_cvtepi32_pd(_mm256_extracti128_si256(c, 1))),
                                     _mm256_mul_pd(kg, gHigh));
  return _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
}

__attribute__((target("avx2"))) inline void Store16(uint16_t* to, __m256i v) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
  _mm_storeu_si128((__m128i*)to, _mm256_castsi256_si128(packed));
}

__attribute__((target("avx2"))) int32_t SampleRowAvx2(const SampleRow& r, uint16_t* linB, uint16_t* linG,
                                                      uint16_t* linR) {
  const __m256i low = _mm256_set1_epi32(0xFF), full = _mm256_set1_epi32(256), width = _mm256_set1_epi32(r.width);
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int* p00 = (const int*)r.pixels;
  const int* p10 = (const int*)(r.pixels + 4);
  const int* p01 = (const int*)(r.pixels + (size_t)r.width * 4);
  const int* p11 = (const int*)(r.pixels + (size_t)r.width * 4 + 4);
  int32_t x = 0;
  for (; x + 8 <= r.count; x += 8) {
    const __m256i qx = _mm256_loadu_si256((const __m256i*)(r.qx + x));
    const __m256i qy = _mm256_loadu_si256((const __m256i*)(r.qy + x));
    const __m256i fx = _mm256_and_si256(qx, low), fy = _mm256_and_si256(qy, low);
    const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(qy, 8), width), _mm256_srli_epi32(qx, 8));
    // A transform near the identity maps eight neighbours onto eight neighbours of one row for
    // all but a few groups: then plain loads fetch what the gathers would.
    const int32_t first = _mm256_cvtsi256_si32(at);
    const bool run = _mm256_movemask_epi8(_mm256_cmpeq_epi32(at, _mm256_add_epi32(_mm256_set1_epi32(first), step))) == -1;
    __m256i a, b, c, d;
    if (run) {
      a = _mm256_loadu_si256((const __m256i*)(p00 + first)), b = _mm256_loadu_si256((const __m256i*)(p10 + first));
      c = _mm256_loadu_si256((const __m256i*)(p01 + first)), d = _mm256_loadu_si256((const __m256i*)(p11 + first));
    } else {
      a = _mm256_i32gather_epi32(p00, at, 4), b = _mm256_i32gather_epi32(p10, at, 4);
      c = _mm256_i32gather_epi32(p01, at, 4), d = _mm256_i32gather_epi32(p11, at, 4);
    }
    const __m256i across = _mm256_or_si256(_mm256_sub_epi32(full, fx), _mm256_slli_epi32(fx, 16));
    const __m256i down = _mm256_or_si256(_mm256_sub_epi32(full, fy), _mm256_slli_epi32(fy, 16));
    __m256i v[3];
    for (int ch = 0; ch < 3; ++ch) {
      const __m256i top = Lerp(a, b, across, 8 * ch), bottom = Lerp(c, d, across, 8 * ch);
      v[ch] = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_or_si256(top, _mm256_slli_epi32(bottom, 16)), down), 8);
    }
    // The tables by pairs of levels do not fit the first-level cache: their products are taken
    // here, in the doubles and the order that built them.
    const __m256i g = Lookup16(r.decode, v[1]);
    const __m256d gLow = _mm256_cvtepi32_pd(_mm256_castsi256_si128(g));
    const __m256d gHigh = _mm256_cvtepi32_pd(_mm256_extracti128_si256(g, 1));
    Store16(linB + x, MixLinear(Lookup16(r.decode, v[0]), gLow, gHigh, kBlueOwn, kBlueGreen));
    Store16(linG + x, g);
    Store16(linR + x, MixLinear(Lookup16(r.decode, v[2]), gLow, gHigh, kRedOwn, kRedGreen));
  }
  return x;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The weighted means of one row, eight pixels at a time, with the plain loop's integer sums and
// its division: source colour where no photo reaches, the source's alpha everywhere.
struct BlendRow {
  const uint8_t* level;  // the guide's 8-bit levels; the weight tables are indexed by them
  const uint16_t* from;
  uint16_t* out;
  int32_t count, photos;
  const uint8_t* inside[3];
  const uint16_t* linear[3];  // B, G, R planes of count
  uint32_t slot[3];
  const uint8_t* t1;
  const uint8_t* t2;
  const double* inverse;
};

__attribute__((target("avx2"))) int32_t BlendRowAvx2(const BlendRow& r) {
  const __m256i byte = _mm256_set1_epi32(0xFF), full = _mm256_set1_epi32(256), zero = _mm256_setzero_si256();
  const __m256d half = _mm256_set1_pd(0.5);
  int32_t x = 0;
  for (; x + 8 <= r.count; x += 8) {
    const __m256i o = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(r.level + x)));
    const __m256i a = _mm256_and_si256(_mm256_i32gather_epi32((const int*)r.t1, o, 1), byte);
    const __m256i b = _mm256_and_si256(_mm256_i32gather_epi32((const int*)r.t2, o, 1), byte);
    // Shares that sum above 256 would make photo 1's weight negative.
    const __m256i weight[3] = {a, _mm256_max_epi32(_mm256_sub_epi32(b, a), zero), _mm256_sub_epi32(full, b)};
    __m256i sum[3] = {zero, zero, zero}, sumW = zero;
    for (int32_t k = 0; k < r.photos; ++k) {
      int64_t flags;
      std::memcpy(&flags, r.inside[k] + x, 8);
      const __m256i in = _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(flags)), zero);
      const __m256i wk = _mm256_and_si256(weight[r.slot[k]], in);
      for (int ch = 0; ch < 3; ++ch) {
        const __m256i lin =
            _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(r.linear[k] + (size_t)ch * r.count + x)));
        sum[ch] = _mm256_add_epi32(sum[ch], _mm256_mullo_epi32(wk, lin));
      }
      sumW = _mm256_add_epi32(sumW, wk);
    }
    // floor(n / d) as (n + 0.5) / d through the reciprocal table, four lanes of doubles at a time.
    alignas(32) int32_t q[3][8], total[8];
    const __m128i wLow = _mm256_castsi256_si128(sumW), wHigh = _mm256_extracti128_si256(sumW, 1);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d rLow = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), r.inverse, wLow, all, 8);
    const __m256d rHigh = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), r.inverse, wHigh, all, 8);
    for (int ch = 0; ch < 3; ++ch) {
      const __m256d nLow = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sum[ch])), half);
      const __m256d nHigh = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sum[ch], 1)), half);
      _mm_store_si128((__m128i*)q[ch], _mm256_cvttpd_epi32(_mm256_mul_pd(nLow, rLow)));
      _mm_store_si128((__m128i*)(q[ch] + 4), _mm256_cvttpd_epi32(_mm256_mul_pd(nHigh, rHigh)));
    }
    _mm256_store_si256((__m256i*)total, sumW);
    const uint16_t* from = r.from + 4 * (size_t)x;
    uint16_t* out = r.out + 4 * (size_t)x;
    for (int i = 0; i < 8; ++i, from += 4, out += 4) {
      // Where no photo reaches, the source's colour stays; the alpha is always the source's.
      out[3] = from[3];
      if (total[i] == 0) {
        out[0] = from[0], out[1] = from[1], out[2] = from[2];
      } else {
        out[0] = (uint16_t)q[0][i], out[1] = (uint16_t)q[1][i], out[2] = (uint16_t)q[2][i];
      }
    }
  }
  return x;
}
#endif

int32_t GreyOf(const uint8_t* p) { return (6 * p[1] + 3 * p[2] + p[0]) / 10; }

// a + trunc((b - a) f / n) of each pair of 8-bit levels, f < n <= kMaxGuideReduce: the product
// is exact in a float and the correctly rounded quotient, at least 1 / n away from the next
// whole number, truncates to the integer one.
void BetweenRowsPlain(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t count, int32_t f, int32_t n) {
  for (int32_t x = 0; x < count; ++x) out[x] = (uint8_t)(a[x] + (b[x] - a[x]) * f / n);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void BetweenRowsAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t count,
                                                     int32_t f, int32_t n) {
  const __m256i vf = _mm256_set1_epi32(f);
  const __m256 vn = _mm256_set1_ps((float)n);
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i top = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(a + x)));
    const __m256i bottom = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(b + x)));
    const __m256i product = _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), vf);
    const __m256i v =
        _mm256_add_epi32(top, _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(product), vn)));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64((__m128i*)(out + x), _mm_packus_epi16(words, words));
  }
  BetweenRowsPlain(a + x, b + x, out + x, count - x, f, n);
}
#endif

}  // namespace

HdrMergeParams* InitHdrMergeParams(HdrMergeParams* p) {
  for (AlignTransform& t : p->transforms) InitAlignTransform(&t);
  return p;
}

void CHDRMerge::BuildWeightTables(int32_t contrast, int32_t weight0, int32_t weight2, uint8_t* t1, uint8_t* t2) {
  for (int32_t i = 0; i < 65536; ++i) {
    const double d = std::trunc((double)(i - kGuideMid) * contrast / kContrastScale);
    t1[i] = (uint8_t)std::clamp<double>(weight0 + d, 0, 255);
    t2[i] = (uint8_t)std::clamp<double>(d - weight2 + 256, 0, 255);
  }
}

int CHDRMerge::Run() {
  const ImageBGRA16* src = m_pSource;
  if (!m_pParams || !src || src->IsEmpty() || !m_pDest) return 0;
  std::memcpy(&m_params, m_pParams, sizeof m_params);
  const int32_t w = src->width, h = src->height;

  // The record points at the caller's images: check every one before a pixel is read.
  int32_t used[3];
  int32_t count = 0;
  if (m_params.photoCount == 3) {
    used[0] = 0, used[1] = 1, used[2] = 2, count = 3;
  } else if (m_params.photoCount == 2) {
    used[0] = 0, used[1] = 2, count = 2;
  } else {
    return platform::Fail("algorithm", "hdr merge: needs two or three photos");
  }
  for (int32_t k = 0; k < count; ++k)
    if (!m_params.photos[used[k]]) return platform::Fail("algorithm", "hdr merge: a photo is missing");
  const ImageBGRA8* guide = m_params.guide;
  if (!guide || guide->IsEmpty() || guide->width != w || guide->height != h)
    return platform::Fail("algorithm", "hdr merge: the guide must have the picture's size");

  std::vector<uint8_t> tables;
  // Three bytes more: the vector loop reads 32 bits at a byte entry.
  if (!platform::TryResize(tables, 2 * 65536 + 3)) return 0;
  uint8_t* t1 = tables.data();
  uint8_t* t2 = t1 + 65536;
  BuildWeightTables(m_params.contrast, m_params.weight0, m_params.weight2, t1, t2);
  // Linear light with the Adobe primaries, r = trunc(0.715146 R' + 0.284856 g) with R' and g
  // decoded (b likewise): tables by the pair of 8-bit levels (R, G) and (B, G).
  std::vector<uint16_t> linearTables;
  // One entry more each and a padded decode table: the vector loop reads 32 bits at a 16-bit entry.
  if (!platform::TryResize(linearTables, 2 * 65537 + 257)) return 0;
  uint16_t* linearR = linearTables.data();
  uint16_t* linearB = linearR + 65537;
  uint16_t* decodePadded = linearB + 65537;
  std::copy(SrgbDecodeTable, SrgbDecodeTable + 256, decodePadded);
  for (int32_t c = 0; c < 256; ++c)
    for (int32_t gc = 0; gc < 256; ++gc) {
      const double g = SrgbDecodeTable[gc];
      linearR[c << 8 | gc] = (uint16_t)(kRedOwn * SrgbDecodeTable[c] + kRedGreen * g);
      linearB[c << 8 | gc] = (uint16_t)(kBlueOwn * SrgbDecodeTable[c] + kBlueGreen * g);
    }

  // The guide's brightness: its grey, blurred by CGaussBlur::BlurMask8 when asked. The blur of a
  // reduced copy is taken apart into its steps: the reduction straight from the guide, the pass,
  // the enlargement along the rows once, and between those rows only where the merge needs a
  // row. Each step keeps the blur's integer arithmetic, so the levels are the blur's.
  enum { kGrey, kFull, kReduced } guideKind = kGrey;
  int32_t reduce = 1, reducedHeight = 1;
  const bool blurred = m_params.guideBlur >= 1;
  if (blurred) {
    reduce = std::min(GaussReduceFactor(m_params.guideBlur), std::max(2, std::max(w, h)));
    guideKind = reduce >= 2 && reduce <= kMaxGuideReduce ? kReduced : kFull;
  }
  if (guideKind == kFull) {
    if (!m_guideGrey.Create(w, h)) return platform::Fail("memory", "hdr merge: no memory for the guide", ENOMEM);
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* p = guide->Row(y);
        uint8_t* g = m_guideGrey.Row(y);
        for (int32_t x = 0; x < w; ++x, p += 4) g[x] = (uint8_t)GreyOf(p);
      }
    });
    CGaussBlur blur;
    if (!blur.BlurMask8(&m_guideGrey, &m_guideBlurred, m_params.guideBlur)) return 0;
  } else if (guideKind == kReduced) {
    const int32_t n = reduce;
    const int32_t rw = std::max(1, w / n), rh = std::max(1, h / n);
    const int32_t bw = std::min(n, w), bh = std::min(n, h);
    reducedHeight = rh;
    if (!m_guideGrey.Create(rw, rh) || !m_guideAcross.Create(w, rh))
      return platform::Fail("memory", "hdr merge: no memory for the guide", ENOMEM);
    // Box means of the grey over bw x bh blocks, as CGaussBlur::ReduceMask8 takes them.
    std::atomic<bool> short_{false};
    ForEachRowBand(rh, (int64_t)w * bh, [&](int32_t y0, int32_t y1) {
      std::vector<uint32_t> column;
      if (!platform::TryResize(column, (size_t)rw * bw)) {
        short_ = true;
        return;
      }
      const uint64_t area = (uint64_t)bw * bh;
      for (int32_t y = y0; y < y1; ++y) {
        std::fill(column.begin(), column.end(), 0u);
        for (int32_t r = y * n; r < y * n + bh; ++r) {
          const uint8_t* p = guide->Row(r);
          for (size_t x = 0; x < column.size(); ++x, p += 4) column[x] += (uint32_t)GreyOf(p);
        }
        uint8_t* out = m_guideGrey.Row(y);
        for (int32_t x = 0; x < rw; ++x) {
          uint64_t sum = 0;
          for (int32_t j = 0; j < bw; ++j) sum += column[(size_t)x * bw + j];
          out[x] = (uint8_t)(sum / area);
        }
      }
    });
    if (short_) return platform::Fail("memory", "hdr merge: no memory for the guide", ENOMEM);
    CGaussBlur blur;
    if (!blur.BlurPassMask8(&m_guideGrey, &m_guideBlurred, (double)m_params.guideBlur / n)) return 0;
    // Along the rows: reduced pixel k stands at k n, the last one up to the right edge.
    std::vector<int16_t> steps;  // trunc(d f / n) at f * 511 + d + 255
    std::vector<int32_t> c0, fx;
    if (!platform::TryResize(steps, (size_t)511 * n) || !platform::TryResize(c0, (size_t)w) ||
        !platform::TryResize(fx, (size_t)w))
      return platform::Fail("memory", "hdr merge: no memory for the guide", ENOMEM);
    for (int32_t f = 0; f < n; ++f)
      for (int32_t d = -255; d <= 255; ++d) steps[(size_t)f * 511 + d + 255] = (int16_t)(d * f / n);
    for (int32_t x = 0; x < w; ++x) c0[x] = std::min(rw - 1, x / n), fx[x] = x % n;
    ForEachRowBand(rh, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* in = m_guideBlurred.Row(y);
        uint8_t* out = m_guideAcross.Row(y);
        for (int32_t x = 0; x < w; ++x) {
          const int32_t a = in[c0[x]], b = in[c0[x] < rw - 1 ? c0[x] + 1 : c0[x]];
          out[x] = (uint8_t)(a + steps[(size_t)fx[x] * 511 + b - a + 255]);
        }
      }
    });
  }
  if (!m_guideMap.Create(w, h)) return platform::Fail("memory", "hdr merge: no memory for the guide map", ENOMEM);
  // Fills row y of the guide's levels into own (or points into a kept image) and of the map.
  void (*betweenRows)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t) = BetweenRowsPlain;
#if defined(__x86_64__) || defined(__i386__)
  if (CpuFeatures f; ProbeCpuFeatures(f).avx && __builtin_cpu_supports("avx2")) betweenRows = BetweenRowsAvx2;
#endif
  auto guideRow = [&, guideKind, reduce, reducedHeight, betweenRows](int32_t y, uint8_t* own) -> const uint8_t* {
    const uint8_t* level = own;
    if (guideKind == kGrey) {
      const uint8_t* p = guide->Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) own[x] = (uint8_t)GreyOf(p);
    } else if (guideKind == kFull) {
      level = m_guideBlurred.Row(y);
    } else {
      const int32_t r0 = std::min(reducedHeight - 1, y / reduce);
      const int32_t r1 = r0 < reducedHeight - 1 ? r0 + 1 : r0;
      const int32_t f = y % reduce;
      if (f == 0 || r0 == r1)
        level = m_guideAcross.Row(r0);
      else
        betweenRows(m_guideAcross.Row(r0), m_guideAcross.Row(r1), own, w, f, reduce);
    }
    uint16_t* o = m_guideMap.Row(y);
    for (int32_t x = 0; x < w; ++x) o[x] = SrgbDecodeTable[level[x]];
    return level;
  };
  // The weights by the guide's 8-bit level: its linear brightness is one of 256 values.
  uint8_t levelT1[256 + 3] = {}, levelT2[256 + 3] = {};
  for (int32_t g = 0; g < 256; ++g) levelT1[g] = t1[SrgbDecodeTable[g]], levelT2[g] = t2[SrgbDecodeTable[g]];

  // x' = m0 x + m1 y + m2 is evaluated as (m0 x + m1 y) + m2 with the products taken from
  // tables: the same doubles as the sampler's own arithmetic.
  struct Photo {
    const ImageBGRA8* image;
    const AlignTransform* t;
    const double* m0x;
    const double* m3x;
    uint32_t weightSlot;
  };
  std::vector<double> columnTerms;
  if (!platform::TryResize(columnTerms, (size_t)2 * count * w)) return 0;
  Photo photo[3];
  for (int32_t k = 0; k < count; ++k) {
    const AlignTransform& t = m_params.transforms[used[k]];
    double* cx = columnTerms.data() + (size_t)2 * k * w;
    for (int32_t x = 0; x < w; ++x) cx[x] = t.m0 * x, cx[w + x] = t.m3 * x;
    photo[k] = Photo{m_params.photos[used[k]], &t, cx, cx + w, (uint32_t)used[k]};
  }
  // Weight sums are at most 511: floor(n / d) as (n + 0.5) times 1 / d, whose error is far
  // below the 0.5 / d margin on either side of a whole quotient.
  double reciprocal[1024];
  reciprocal[0] = 0;
  for (int32_t d = 1; d < 1024; ++d) reciprocal[d] = 1.0 / d;

  if (IsCancelled()) return 1;
  // Every pixel of the destination is written below: its colour from the photos or the source,
  // its alpha from the source. Nothing is read from it before that.
  ImageBGRA16& dst = *m_pDest;
  if (&dst != src && !(dst.width == w && dst.height == h && !dst.IsEmpty()) && !dst.Create(w, h))
    return platform::Fail("memory", "hdr merge: no memory for the result", ENOMEM);

  // Per row: each photo's linear samples (planes of B, G and R, and a flag), then the weighted
  // means.
  struct Scratch {
    std::vector<uint16_t> samples;
    std::vector<uint8_t> inside;
    std::vector<int32_t> positions;
    std::vector<uint8_t> level;       // the guide's levels when they are worked out per row
    std::vector<uint32_t> histogram;  // luma of the merged rows
  };
  platform::PerThread<Scratch> scratch;
  void (*positions)(const SamplePositions&, uint8_t*, int32_t*, int32_t*) = PositionsPlain;
#if defined(__x86_64__) || defined(__i386__)
  CpuFeatures features;
  int32_t (*sampleRow)(const SampleRow&, uint16_t*, uint16_t*, uint16_t*) = nullptr;
  int32_t (*blendRow)(const BlendRow&) = nullptr;
  if (ProbeCpuFeatures(features).avx && __builtin_cpu_supports("avx2")) {
    positions = PositionsAvx2;
    sampleRow = SampleRowAvx2;
    blendRow = BlendRowAvx2;
  }
#endif
  std::atomic<bool> failed{false}, stretchFailed{false};
  std::mutex progressLock;
  int32_t finished = 0, nextMark = 0;
  platform::ParallelFor(0, h, 2, [&](int64_t y0, int64_t y1) {
    Scratch& sc = scratch.Local();
    if ((sc.samples.size() < (size_t)3 * 3 * w && !platform::TryResize(sc.samples, (size_t)3 * 3 * w)) ||
        (sc.inside.size() < (size_t)3 * w && !platform::TryResize(sc.inside, (size_t)3 * w)) ||
        (sc.positions.size() < (size_t)2 * w && !platform::TryResize(sc.positions, (size_t)2 * w)) ||
        (sc.level.size() < (size_t)w + 8 && !platform::TryResize(sc.level, (size_t)w + 8))) {
      failed = true;
      return;
    }
    // Local copies: the byte stores below may alias anything the lambda reaches by reference.
    const uint16_t* toRed = linearR;
    const uint16_t* toBlue = linearB;
    const uint16_t* decode = SrgbDecodeTable;
    const uint8_t* weight1 = levelT1;
    const uint8_t* weight2 = levelT2;
    // A thread without memory for its histogram only costs the stretch, as a failed stretch would.
    uint32_t* histogram = nullptr;
    if (!stretchFailed.load(std::memory_order_relaxed)) {
      if (sc.histogram.empty() && !platform::TryResize(sc.histogram, (size_t)65536))
        stretchFailed = true;
      else
        histogram = sc.histogram.data();
    }
    const double* inverse = reciprocal;
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      for (int32_t k = 0; k < count; ++k) {
        const Photo& ph = photo[k];
        const AlignTransform& t = *ph.t;
        const double rowX = t.m1 * y, rowY = t.m4 * y, m2 = t.m2, m5 = t.m5;
        uint16_t* linB = sc.samples.data() + (size_t)3 * k * w;
        uint16_t* linG = linB + w;
        uint16_t* linR = linG + w;
        uint8_t* in = sc.inside.data() + (size_t)k * w;
        const uint8_t* pixels = ph.image->data;
        const size_t stride = (size_t)ph.image->width * 4;
        const double xLimit = ph.image->width - 1, yLimit = ph.image->height - 1;
        const double* m0x = ph.m0x;
        const double* m3x = ph.m3x;
        // SampleBilinearAt's arithmetic: 256 x' is exact, so its whole part holds both the pixel
        // and the 8-bit fraction. The positions first, four at a time with AVX2 ...
        int32_t* qx = sc.positions.data();
        int32_t* qy = qx + w;
        if (ph.image->width >= kMaxFixedSide || ph.image->height >= kMaxFixedSide) {
          // 256 x' would not fit 32 bits: the sampler itself, one pixel at a time.
          for (int32_t x = 0; x < w; ++x) {
            uint8_t s[4];
            in[x] = (uint8_t)SampleBilinearAt(*ph.image, (m0x[x] + rowX) + m2, (m3x[x] + rowY) + m5, s);
            if (!in[x]) continue;
            linB[x] = toBlue[s[0] << 8 | s[1]];
            linG[x] = decode[s[1]];
            linR[x] = toRed[s[2] << 8 | s[1]];
          }
          continue;
        }
        positions(SamplePositions{m0x, m3x, rowX, rowY, m2, m5, xLimit, yLimit, w}, in, qx, qy);
        // ... then the samples, each channel (p0 (256 - fx) + p1 fx) >> 8 down, across alike.
        int32_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (sampleRow && ph.image->width >= 2 && ph.image->height >= 2)
          x = sampleRow(SampleRow{pixels, ph.image->width, qx, qy, w, decodePadded}, linB, linG, linR);
#endif
        for (; x < w; ++x) {
          if (!in[x]) continue;
          const int32_t fx = qx[x] & 255, fy = qy[x] & 255;
          const uint8_t* p0 = pixels + (size_t)(qy[x] >> 8) * stride + (size_t)(qx[x] >> 8) * 4;
          const int32_t gx = 256 - fx, gy = 256 - fy;
          const uint8_t* p1 = p0 + stride;
          const int32_t b = (((p0[0] * gx + p0[4] * fx) >> 8) * gy + ((p1[0] * gx + p1[4] * fx) >> 8) * fy) >> 8;
          const int32_t g = (((p0[1] * gx + p0[5] * fx) >> 8) * gy + ((p1[1] * gx + p1[5] * fx) >> 8) * fy) >> 8;
          const int32_t r = (((p0[2] * gx + p0[6] * fx) >> 8) * gy + ((p1[2] * gx + p1[6] * fx) >> 8) * fy) >> 8;
          linB[x] = toBlue[b << 8 | g];
          linG[x] = decode[g];
          linR[x] = toRed[r << 8 | g];
        }
      }
      const uint8_t* inside[3] = {};
      const uint16_t* linear[3] = {};
      uint32_t slot[3] = {};
      for (int32_t k = 0; k < count; ++k) {
        inside[k] = sc.inside.data() + (size_t)k * w;
        linear[k] = sc.samples.data() + (size_t)3 * k * w;  // B, G, R planes of w
        slot[k] = photo[k].weightSlot;
      }
      const uint8_t* level = guideRow(y, sc.level.data());
      const uint16_t* from = src->Row(y);
      uint16_t* const rowOut = dst.Row(y);
      uint16_t* out = rowOut;
      int32_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
      if (blendRow)
        done = blendRow(BlendRow{level,
                                 from,
                                 out,
                                 w,
                                 count,
                                 {inside[0], inside[1], inside[2]},
                                 {linear[0], linear[1], linear[2]},
                                 {slot[0], slot[1], slot[2]},
                                 weight1,
                                 weight2,
                                 inverse});
      out += 4 * (size_t)done, from += 4 * (size_t)done;
#endif
      for (int32_t x = done; x < w; ++x, out += 4, from += 4) {
        const int32_t a = weight1[level[x]], b = weight2[level[x]];
        // Shares that sum above 256 would make photo 1's weight negative.
        const uint32_t weight[3] = {(uint32_t)a, (uint32_t)std::max(b - a, 0), (uint32_t)(256 - b)};
        uint32_t sumB = 0, sumG = 0, sumR = 0, sumW = 0;
        for (int32_t k = 0; k < count; ++k) {
          if (!inside[k][x]) continue;
          const uint16_t* lin = linear[k] + x;
          const uint32_t wk = weight[slot[k]];
          sumB += wk * lin[0];
          sumG += wk * lin[w];
          sumR += wk * lin[2 * w];
          sumW += wk;
        }
        out[3] = from[3];
        // Where no photo reaches, the source's colour stays; the alpha is always the source's.
        if (sumW == 0) {
          out[0] = from[0], out[1] = from[1], out[2] = from[2];
          continue;
        }
        const double r = inverse[sumW];
        out[0] = (uint16_t)(((double)sumB + 0.5) * r);
        out[1] = (uint16_t)(((double)sumG + 0.5) * r);
        out[2] = (uint16_t)(((double)sumR + 0.5) * r);
      }
      // The contrast stretch's luma histogram, counted while the row is at hand.
      if (histogram) {
        const uint16_t* p = rowOut;
        const uint16_t* const end = rowOut + 4 * (size_t)w;
        for (; p != end; p += 4) ++histogram[(3u * p[2] + 6u * p[1] + p[0]) / 10];
      }
    }
    // Each 200-row mark is reported once, in order, when as many rows are finished.
    std::lock_guard<std::mutex> g(progressLock);
    finished += (int32_t)(y1 - y0);
    while (nextMark < h && finished > nextMark) {
      SetProgress((int32_t)(100LL * nextMark / h));
      nextMark += kProgressRows;
    }
  });
  if (failed) return platform::Fail("memory", "hdr merge: no memory for the row buffers", ENOMEM);
  if (IsCancelled()) return 1;

  // CAutoLevel::AutoContrast with the histogram counted above: the stretch in place is the
  // stretch into a copy. A failed stretch still counts as a merge, the picture kept without it.
  if (stretchFailed) return 1;
  std::vector<uint32_t> histogram;
  std::vector<uint16_t> lut;
  if (!platform::TryResize(histogram, (size_t)65536) || !platform::TryResize(lut, (size_t)65536)) return 1;
  scratch.ForEach([&](Scratch& sc) {
    if (!sc.histogram.empty())
      for (size_t i = 0; i < 65536; ++i) histogram[i] += sc.histogram[i];
  });
  int32_t black, white;
  CAutoLevel::FindLevels(histogram.data(), (uint64_t)dst.pixelCount * HDR_CONTRAST_CLIP / 1000, &black, &white);
  MakeLevelsLut(lut.data(), black, white);
  ApplyLutsToImage(dst, dst, lut.data(), lut.data(), lut.data());
  return 1;
}
