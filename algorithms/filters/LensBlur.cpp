/*
 * Run rotates the aperture, scales it into one cell per diameter, turns the cells into kernels of
 * sampled taps and makes a copy of the source with stretched highlights. The bands then share the
 * copy and the kernels and only read them. ProcessBand first puts plain source pixels into the
 * destination, and ComputeRows overwrites them with averages taken from the copy, so a pixel that
 * gets no blur keeps its unstretched value. Since averages never read the destination, the source
 * may also be the destination.
 */
#include "algorithms/filters/LensBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ImageParallel.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t kCell = LENS_APERTURE_SIZE;
// From this diameter on, results are computed on every second row and column only.
constexpr int32_t kHalvedFrom = 33;
// From this diameter on, the kernel is sampled at every second tap of both directions.
constexpr int32_t kSparseFrom = 65;
// A weight sum at or below this keeps the source pixel.
constexpr uint64_t kMinWeight = 128;
// Even, so that from an even start each chunk begins on a new row pair and no row is computed
// twice.
constexpr int32_t kProgressRows = 100;

// Clamping to 0 covers a kernel that starts inside the picture: its first usable tap is tap 0.
int64_t CeilDiv(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }

}  // namespace

int RotateApertureMask(const ImageMask8* source, ImageMask8* dest, double rotation) {
  // In-place rotation is refused because output pixels read source pixels from anywhere in the
  // picture.
  if (!source || source->IsEmpty() || !dest || dest == source) return 0;
  const int32_t w = source->width, h = source->height;
  if (!dest->Create(w, h)) return platform::Fail("memory", "no memory for the rotated aperture", ENOMEM);
  const int32_t cx = w / 2, cy = h / 2;
  if (!std::isfinite(rotation)) rotation = 0;
  const double c = std::cos(rotation), s = std::sin(rotation);
  auto clampX = [w](int64_t v) { return (int32_t)std::clamp<int64_t>(v, 0, w - 1); };
  auto clampY = [h](int64_t v) { return (int32_t)std::clamp<int64_t>(v, 0, h - 1); };
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* out = dest->Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const double dx = x - cx, dy = y - cy;
        const double xs = dx * c - dy * s + cx;
        const double ys = dx * s + dy * c + cy;
        const int64_t x0 = (int64_t)xs, y0i = (int64_t)ys;
        // The casts above truncate toward zero, so left of the picture the second sample lies
        // further out: xs = -1.25 gives x0 = -1, x1 = -2 and fx = 0.25. Both clamp to column 0,
        // which extends the edge pixel outwards.
        const int64_t x1 = xs > 0 ? x0 + 1 : x0 - 1;
        const int64_t y1i = ys > 0 ? y0i + 1 : y0i - 1;
        const double fx = std::fabs(xs - (double)x0), fy = std::fabs(ys - (double)y0i);
        const uint8_t* r0 = source->Row(clampY(y0i));
        const uint8_t* r1 = source->Row(clampY(y1i));
        const int32_t a = clampX(x0), b = clampX(x1);
        // a + (b - a) f keeps a flat region exactly flat.
        const double top = std::trunc(r0[a] + (r0[b] - r0[a]) * fx);
        const double bottom = std::trunc(r1[a] + (r1[b] - r1[a]) * fx);
        out[x] = (uint8_t)std::clamp(std::trunc(top + (bottom - top) * fy), 0.0, 255.0);
      }
    }
  });
  return 1;
}

CLensBlur::~CLensBlur() {
  m_kernels.Free();
  m_stretched.Free();
}

// With highlight 100 the line reaches white at 45535, and 40000 becomes 32768 + 32767 * 7232 /
// 12767 = 51329. Highlight 0 gives the identity. From 164 on, w falls below 32768, so the middle
// branch is never entered and its divisor cannot be zero; all values above 32767 turn white.
void CLensBlur::BuildHighlightTable(int32_t highlight, uint16_t* table) {
  const int64_t w = 65535 - 200 * (int64_t)highlight;
  for (int64_t i = 0; i < 65536; ++i) {
    if (i <= 32767)
      table[i] = (uint16_t)i;
    else if (i < w)
      table[i] = (uint16_t)std::min<int64_t>(32768 + 32767 * (i - 32768) / (w - 32768), 65535);
    else
      table[i] = 65535;
  }
}

int CLensBlur::BuildKernelTable(const ImageMask8* rotated, int32_t largest, int32_t count, ImageMask8* table) {
  // The last test keeps the smallest side at 1 or more. Run passes largest = 2c and at most c
  // kernels, so its smallest side is 2.
  if (!rotated || rotated->IsEmpty() || rotated->width != kCell || rotated->height != kCell || !table ||
      count < 1 || largest > kCell || largest - 2 * (count - 1) < 1)
    return 0;
  if (!table->Create(kCell, kCell * count)) return platform::Fail("memory", "no memory for the kernels", ENOMEM);
  std::memset(table->data, 0, (size_t)kCell * kCell * count);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t s = largest - 2 * i;
    const int32_t off = (kCell - s) / 2;
    for (int32_t j = 0; j < s; ++j) {
      // The two samples are the start and the middle of the stretch of cell that kernel row j
      // covers: for s = 32, j = 5 they are rows 20 and 22. At s = 128 both fall on row j, which
      // copies the aperture unchanged.
      const int32_t r0 = j * kCell / s, r1 = std::min((2 * j + 1) * (kCell / 2) / s, kCell - 1);
      uint8_t* out = table->Row(i * kCell + off + j) + off;
      for (int32_t k = 0; k < s; ++k) {
        const int32_t c0 = k * kCell / s, c1 = std::min((2 * k + 1) * (kCell / 2) / s, kCell - 1);
        const int32_t sum =
            rotated->Row(r0)[c0] + rotated->Row(r0)[c1] + rotated->Row(r1)[c0] + rotated->Row(r1)[c1];
        out[k] = (uint8_t)(sum >> 2);
      }
    }
  }
  return 1;
}

// Needs m_nLargest and the finished m_kernels, since the kernel count comes from the table's
// height and the sides from m_nLargest.
int CLensBlur::PrepareKernels() {
  const int32_t count = m_kernels.height / kCell;
  return platform::TryRun([&] {
    m_kernelList.assign((size_t)count, Kernel{});
    for (int32_t i = 0; i < count; ++i) {
      Kernel& k = m_kernelList[(size_t)i];
      k.side = m_nLargest - 2 * i;
      k.step = k.side >= kSparseFrom ? 2 : 1;
      // Rounded up so the last sampled tap is kept. Side 64 gives 64 taps at step 1 and side 128
      // gives 64 at step 2, so no kernel has more than 64 taps per row, which the 32-bit row sums
      // in BlurPixel rely on.
      k.taps = (k.side + k.step - 1) / k.step;
      const int32_t off = (kCell - k.side) / 2;
      const size_t n = (size_t)k.taps;
      k.weights.assign(n * n * 4, 0);
      // One more entry than taps, with a leading 0, so the weight of taps a to b - 1 is prefix[b]
      // - prefix[a] without a special case at 0.
      k.prefix.assign(n * (n + 1), 0);
      k.first.assign(n, 0);
      k.end.assign(n, 0);
      for (int32_t u = 0; u < k.taps; ++u) {
        const uint8_t* row = m_kernels.Row(i * kCell + off + u * k.step) + off;
        int32_t first = k.taps, end = 0;
        uint32_t running = 0;
        for (int32_t v = 0; v < k.taps; ++v) {
          const uint16_t wv = row[v * k.step];
          for (int c = 0; c < 4; ++c) k.weights[((size_t)u * n + v) * 4 + c] = wv;
          running += wv;
          k.prefix[(size_t)u * (n + 1) + v + 1] = running;
          if (wv) {
            first = std::min(first, v);
            end = v + 1;
          }
        }
        // A row without any weight gets the empty span 0..0, which BlurPixel skips. Zero weights
        // between the first and last open tap stay in the span.
        k.first[(size_t)u] = first < end ? first : 0;
        k.end[(size_t)u] = end;
      }
    }
  });
}

int CLensBlur::Run() {
  if (!m_pParams || !m_pSource || m_pSource->IsEmpty() || !m_pDest)
    return platform::Fail("algorithm", "lens blur without pictures");
  m_params = *static_cast<const LensBlurParams*>(m_pParams);
  const ImageMask8* aperture = m_params.aperture;
  if (!aperture || aperture->IsEmpty() || aperture->width != kCell || aperture->height != kCell)
    return platform::Fail("algorithm", "the aperture picture must be 128 x 128");
  const int32_t w = m_pSource->width, h = m_pSource->height;
  const ImageMask8* map = m_params.diameterMap;
  if (map && map->IsEmpty()) map = nullptr;
  if (map && (map->width != w || map->height != h))
    return platform::Fail("algorithm", "the diameter map differs in size from the picture");
  m_params.diameterMap = map;

  // A NaN or negative radius counts as no blur.
  const int32_t c = m_params.radius >= 1 ? (int32_t)std::min(std::trunc(m_params.radius), 64.0) : 0;
  // Always even, and so are all kernel sides. A radius of 10.7 gives c = 10 and a largest diameter
  // of 20.
  m_nLargest = 2 * c;
  if (c < 1) {
    if (m_pDest != m_pSource && !m_pDest->CopyFrom(m_pSource)) return 0;
    SetProgress(100);
    return 1;
  }

  ImageMask8 rotated;
  // Order matters: each step reads the result of the one before. A map may ask for any even
  // diameter from 2 to 2c, hence c kernels; a uniform blur needs just the largest.
  const int built = RotateApertureMask(aperture, &rotated, m_params.rotation) &&
                    BuildKernelTable(&rotated, m_nLargest, map ? c : 1, &m_kernels) && PrepareKernels();
  rotated.Free();
  if (!built) return 0;

  std::vector<uint16_t> table;
  if (!platform::TryResize(table, 65536)) return 0;
  BuildHighlightTable(m_params.highlight, table.data());
  if (!m_stretched.Create(w, h)) return platform::Fail("memory", "no memory for the stretched copy", ENOMEM);
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = m_pSource->Row(y);
      uint16_t* d = m_stretched.Row(y);
      for (int32_t x = 0; x < 4 * w; x += 4) {
        d[x] = table[s[x]];
        d[x + 1] = table[s[x + 1]];
        d[x + 2] = table[s[x + 2]];
        // Alpha skips the highlight table, yet BlurPixel averages it with the same weights as the
        // colours.
        d[x + 3] = s[x + 3];
      }
    }
  });

  // Only a size mismatch recreates the destination, so a run in place does not lose its picture
  // here.
  if (!m_pDest->IsEmpty() && (m_pDest->width != w || m_pDest->height != h) && !m_pDest->Create(w, h)) {
    m_stretched.Free();
    return platform::Fail("memory", "no memory for the destination", ENOMEM);
  }
  // Bands read the whole stretched copy; the one row above a band is what an odd first row
  // copies from, worked out by the band itself from its own source row.
  m_bSingleBand = SplitIntoBands(1, 0) == 1;
  RunParallel();
  m_stretched.Free();
  SetProgress(100);
  return m_bSuccess;
}

// Odd map values go up to the next even side, as only even kernels exist: 7 becomes 8. Values
// above the largest diameter are capped, and 0 stays 0, meaning no blur.
int32_t CLensBlur::Diameter(int32_t x, int32_t y) const {
  int32_t d = m_params.diameterMap ? m_params.diameterMap->Row(y)[x] : m_nLargest;
  if (d & 1) ++d;
  return std::min(d, m_nLargest);
}

// Tap u reads row y - o + u * step, and columns work alike. Returns false with out untouched when
// too little weight falls inside the picture.
bool CLensBlur::BlurPixel(const Kernel& k, int32_t x, int32_t y, uint16_t* out) const {
  const int32_t w = m_stretched.width, h = m_stretched.height;
  const int32_t o = k.side / 2, step = k.step, n = k.taps;
  // Taps whose pixel lies inside the picture.
  const int32_t u0 = (int32_t)CeilDiv(o - y, step), u1 = std::min<int32_t>(n, (h - 1 - y + o) / step + 1);
  // With o = 40, step 2 and x = 5, v0 is 18, whose column is 1. With w = 100 and x = 95, v1 is 23,
  // so the last tap, 22, reads column 99.
  const int32_t v0 = (int32_t)CeilDiv(o - x, step), v1 = std::min<int32_t>(n, (w - 1 - x + o) / step + 1);
  uint64_t weights = 0;
  uint64_t sum[4] = {0, 0, 0, 0};
#if defined(__SSE2__)
  __m128i sumLo = _mm_setzero_si128(), sumHi = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
#endif
  for (int32_t u = u0; u < u1; ++u) {
    const int32_t vs = std::max(v0, k.first[(size_t)u]), ve = std::min(v1, k.end[(size_t)u]);
    if (vs >= ve) continue;
    const uint32_t* prefix = &k.prefix[(size_t)u * (n + 1)];
    // Only weights inside the picture are counted, so dividing by them keeps the borders from
    // darkening.
    weights += prefix[ve] - prefix[vs];
    const uint16_t* wrow = &k.weights[((size_t)u * n + vs) * 4];
    const uint16_t* p = m_stretched.Row(y - o + u * step) + (size_t)(x - o + vs * step) * 4;
    const int32_t count = ve - vs;
    const size_t stride = (size_t)step * 4;
#if defined(__SSE2__)
    // A row of at most 64 taps of 255 x 65535 fits 32 bits per channel.
    __m128i acc = _mm_setzero_si128();
    int32_t t = 0;
    if (step == 1) {
      for (; t + 1 < count; t += 2) {
        const __m128i px = _mm_loadu_si128((const __m128i*)(p + (size_t)t * 4));
        const __m128i wv = _mm_loadu_si128((const __m128i*)(wrow + (size_t)t * 4));
        // The low and high halves of each unsigned 16 x 16 product are interleaved into 32-bit
        // values, then both pixels are added channel by channel.
        const __m128i lo = _mm_mullo_epi16(px, wv), hi = _mm_mulhi_epu16(px, wv);
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)));
      }
    } else {
      for (; t + 1 < count; t += 2) {
        // Pixels lie two apart in the picture, but their weights are packed, so only the pixels
        // are gathered one at a time.
        const __m128i px = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(p + (size_t)t * stride)),
                                              _mm_loadl_epi64((const __m128i*)(p + (size_t)(t + 1) * stride)));
        const __m128i wv = _mm_loadu_si128((const __m128i*)(wrow + (size_t)t * 4));
        const __m128i lo = _mm_mullo_epi16(px, wv), hi = _mm_mulhi_epu16(px, wv);
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)));
      }
    }
    // The odd last tap loads just 8 bytes; a full load could run past the end of the row.
    if (t < count) {
      const __m128i px = _mm_loadl_epi64((const __m128i*)(p + (size_t)t * stride));
      const __m128i wv = _mm_loadl_epi64((const __m128i*)(wrow + (size_t)t * 4));
      const __m128i lo = _mm_mullo_epi16(px, wv), hi = _mm_mulhi_epu16(px, wv);
      acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(lo, hi));
    }
    // Widened to 64 bits, because 64 full rows add up to about 6.8e10, beyond 32 bits.
    sumLo = _mm_add_epi64(sumLo, _mm_unpacklo_epi32(acc, zero));
    sumHi = _mm_add_epi64(sumHi, _mm_unpackhi_epi32(acc, zero));
#else
    uint32_t acc[4] = {0, 0, 0, 0};
    for (int32_t t = 0; t < count; ++t)
      for (int c = 0; c < 4; ++c) acc[c] += (uint32_t)wrow[(size_t)t * 4 + c] * p[(size_t)t * stride + c];
    for (int c = 0; c < 4; ++c) sum[c] += acc[c];
#endif
  }
#if defined(__SSE2__)
  _mm_storeu_si128((__m128i*)&sum[0], sumLo);
  _mm_storeu_si128((__m128i*)&sum[2], sumHi);
#endif
  // Also rules out a division by zero.
  if (weights <= kMinWeight) return false;
  for (int c = 0; c < 4; ++c) out[c] = (uint16_t)std::min<uint64_t>(sum[c] / weights, 65535);
  return true;
}

// Runs left to right, since odd columns copy a finished neighbour. From diameter 33 on, only
// pixels with even x and y are averaged, and each result spreads over its 2 x 2 block.
void CLensBlur::ComputeRow(int32_t y, uint16_t* out, const uint16_t* above) const {
  const int32_t w = m_stretched.width;
  for (int32_t x = 0; x < w; ++x) {
    const int32_t d = Diameter(x, y);
    if (d <= 1) continue;  // out already holds the source pixel
    uint16_t* o = out + (size_t)x * 4;
    // Tested before the row rule, so a pixel odd in both directions takes its left neighbour,
    // itself copied from above. The neighbour's value is taken whatever its own diameter.
    if (d >= kHalvedFrom && (x & 1)) {
      std::memcpy(o, o - 4, 8);
    } else if (d >= kHalvedFrom && (y & 1)) {
      std::memcpy(o, above + (size_t)x * 4, 8);
    } else {
      // With a largest diameter of 40, d = 34 selects kernel 3. The result can be ignored: on
      // failure o still holds the source pixel.
      BlurPixel(m_kernelList[(size_t)((m_nLargest - d) / 2)], x, y, o);
    }
  }
}

void CLensBlur::ComputeRows(const AlgorithmBand* band, int32_t y0, int32_t y1) {
  ImageBGRA16* dst = band->dest;
  const int32_t base = band->firstRow;
  // Pairs of picture rows: an odd row may copy the even row above it, which its own pair holds;
  // at an odd first row that is the band's upper overlap row, never stored.
  platform::ParallelFor(y0 / 2, (y1 - 1) / 2 + 1, 1, [&](int64_t b, int64_t e) {
    // Pairs share no rows, so workers never write the same one. Rows 5 to 8 give pairs 2 to 4: row
    // 4 is computed for row 5 to copy, and row 9 is left out.
    for (int64_t pair = b; pair < e; ++pair) {
      const int32_t ya = (int32_t)(2 * pair), yb = ya + 1;
      ComputeRow(ya, dst->Row(ya - base), nullptr);
      if (yb < y1) ComputeRow(yb, dst->Row(yb - base), dst->Row(ya - base));
    }
  });
}

int CLensBlur::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* src = band->source;
  ImageBGRA16* dst = band->dest;
  if (!src || src->IsEmpty() || !dst || m_stretched.IsEmpty()) return 0;
  // Must precede ComputeRows, which leaves unblurred pixels as they are.
  if (dst != src && !dst->CopyFrom(src)) return 0;
  const int32_t y0 = band->firstOutputRow, y1 = band->endOutputRow;
  if (!m_bSingleBand) {
    ComputeRows(band, y0, y1);
    return 1;
  }
  const int32_t rows = m_pSource->height;
  for (int32_t r = y0; r < y1; r += kProgressRows) {
    // A cancel still returns 1, and the remaining rows keep the plain source copy.
    if (IsCancelled()) break;
    SetProgress((int32_t)(100LL * r / rows));
    ComputeRows(band, r, std::min(r + kProgressRows, y1));
  }
  return 1;
}
