/*
 * Run drives the whole effect over 16-bit BGRA pixels and shares its state through members.
 * BuildSkinMask scores every source pixel against the picked colour into m_skinMask,
 * AdjustSkinTone writes the toned picture to m_adjusted, and either SmoothSkin or CNoiseReduction
 * turns that into m_pDest. BlendSmoothed then mixes m_adjusted back into m_pDest by the mask, and
 * AddTexture works on that result. The order matters, because each stage reads what earlier ones
 * left behind and the mask must exist before any of them. Stages return 0 for failure, while a
 * cancelled run returns 1 with the destination possibly unfinished.
 */
#include "algorithms/noise/SkinClean.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/colour/FilmAdjust.h"
#include "algorithms/filters/ConvolutionVector.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/framework/RowRandom.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/masks/ChannelOP.h"
#include "algorithms/noise/NoiseReduction.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "platform/Parallel.h"
#include "platform/Time.h"

namespace {

// Weight 0..255 of a saturation or lightness v: it climbs to full below the centre, stays full up
// to the midpoint m between centre and 65535, then falls to 0 at 65535. With centre 20000, factor
// 2.0 and offset 0.3 the climb starts at 3000 and is full from 13000. A centre of 0 never reaches
// the first division, as no v lies below it, and m == 65535 is caught before the last one.
uint8_t RampTable(int32_t v, int32_t centre, double factor, double offset) {
  if (v < centre) return (uint8_t)(255.0 * std::clamp(factor * v / centre - offset, 0.0, 1.0));
  const int32_t m = (centre + 65535) / 2;
  if (m == 65535 || v < m) return 255;
  return (uint8_t)(255 - (int64_t)(v - m) * 255 / (65535 - m));
}

using namespace qvec;

// floor(n / 255), exact for 0 <= n <= 65025.
QV_INLINE I32x8 Div255(I32x8 n) { return (n + 1 + (n >> 8)) >> 8; }

// Mixes the row number into the seed and takes the first draw as the row's own seed, so a row's
// numbers don't depend on which thread handles it or when.
uint64_t RowSeed(uint64_t seed, uint64_t row) {
  RowRandom r(seed ^ (row * 0xD1B54A32D192ED03ull));
  return r.Next();
}

}  // namespace

// ConvertBGRA16ToHSL's arithmetic, four pixels at a time: the same double operations in the same
// order, so the same bits. Hue lands in R, saturation in G, lightness in B.
QV_VECTOR_CLONES void SkinPixelsToHSL(const uint16_t* in, uint16_t* out, int32_t count) {
  typedef double F64x4 __attribute__((vector_size(32)));
  typedef int64_t I64x4 __attribute__((vector_size(32)));
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint16_t* p = in + 4 * i;
    const F64x4 r = F64x4{(double)p[2], (double)p[6], (double)p[10], (double)p[14]} / 65535.0;
    const F64x4 g = F64x4{(double)p[1], (double)p[5], (double)p[9], (double)p[13]} / 65535.0;
    const F64x4 b = F64x4{(double)p[0], (double)p[4], (double)p[8], (double)p[12]} / 65535.0;
    // The maximum and minimum are built from lane-wise selects, since a vector cannot branch per
    // pixel; all hue cases are likewise computed and then chosen from.
    const F64x4 rg = r < g ? g : r, mx = rg < b ? b : rg;
    const F64x4 rgn = g < r ? g : r, mn = b < rgn ? b : rgn;
    const F64x4 l = (mx + mn) / 2;
    const F64x4 d = mx - mn;
    const I64x4 grey = mx == mn;
    // A grey pixel has d = 0, so its divisor is replaced by 1. Whatever the formulas then yield
    // for it is thrown away further down, where hue and saturation are set to 0.
    const F64x4 safe = grey ? F64x4{} + 1.0 : d;
    F64x4 sat = l < 0.5 ? safe / (mx + mn) : safe / (2 - mx - mn);
    const F64x4 dr = ((mx - r) / 6 + safe / 2) / safe;
    const F64x4 dg = ((mx - g) / 6 + safe / 2) / safe;
    const F64x4 db = ((mx - b) / 6 + safe / 2) / safe;
    // The largest channel picks the sector: red around 0, green around 1/3, blue around 2/3. Red
    // is tested first, so it wins ties. The next two lines wrap the result into 0..1.
    F64x4 h = r == mx ? db - dg : (g == mx ? 1.0 / 3 + dr - db : 2.0 / 3 + dg - dr);
    h = h < 0 ? h + 1 : h;
    h = h > 1 ? h - 1 : h;
    h = grey ? F64x4{} : h;
    sat = grey ? F64x4{} : sat;
    // The conversion to integers truncates; rounding here would shift the table indices
    // BuildSkinMask makes from these values.
    const I64x4 hv = __builtin_convertvector(h * 65535, I64x4);
    const I64x4 sv = __builtin_convertvector(sat * 65535, I64x4);
    const I64x4 lv = __builtin_convertvector(l * 65535, I64x4);
    for (int k = 0; k < 4; ++k) {
      uint16_t* o = out + 4 * (i + k);
      o[2] = (uint16_t)hv[k];
      o[1] = (uint16_t)sv[k];
      o[0] = (uint16_t)lv[k];
      o[3] = p[4 * k + 3];
    }
  }
  // The last one to three pixels don't fill a vector, so they are copied, 8 bytes each, and
  // converted in place by the scalar routine.
  if (i < count) {
    std::memcpy(out + 4 * i, in + 4 * i, (size_t)(count - i) * 8);
    ConvertBGRA16ToHSL(out + 4 * i, count - i);
  }
}

// The two passes of the masked Gaussian over planar samples. Sums stay in registers across the
// taps; every operation is exact integer arithmetic (sums below 2^31: at most 255 taps of
// 255 * 65535), so the vector clone and the plain one agree with the line-by-line definition.
namespace {

// Divides the sums of eight pixels by their total weight sd. Lanes with mask 0 keep the input
// sample; their sd can be 0, which is why it is raised to 1 before the reciprocal. Under a nonzero
// mask sd is at least the mask value, because the centre kernel weight is 255.
QV_INLINE void FinishLanes(I32x8 sb, I32x8 sg, I32x8 sr, I32x8 sd, I32x8 m, const uint16_t* ib, const uint16_t* ig,
                           const uint16_t* ir, uint16_t* ob, uint16_t* og, uint16_t* orr) {
  const I32x8 one = Splat(1);
  const I32x8 safe = sd < one ? one : sd;
  const F32x8 inv = SplatF(1.0f) / __builtin_convertvector(safe, F32x8);
  const I32x8 keep = m == Splat(0);
  Store(ob, keep ? Load(ib) : DivFloor(sb, safe, inv));
  Store(og, keep ? Load(ig) : DivFloor(sg, safe, inv));
  Store(orr, keep ? Load(ir) : DivFloor(sr, safe, inv));
}

// Scalar twin of FinishLanes. The division is evaluated only for a nonzero mask, where the centre
// tap guarantees sd > 0.
void FinishOne(int64_t sb, int64_t sg, int64_t sr, int64_t sd, uint8_t m, uint16_t ib, uint16_t ig, uint16_t ir,
               uint16_t* ob, uint16_t* og, uint16_t* orr) {
  *ob = m ? (uint16_t)(sb / sd) : ib;
  *og = m ? (uint16_t)(sg / sd) : ig;
  *orr = m ? (uint16_t)(sr / sd) : ir;
}

}  // namespace

// Row pass of one row: outputs x0..x1-1, taps at offsets -(n-1)..n-1 inside 0..w-1.
QV_VECTOR_CLONES void SkinRowPass(const uint8_t* m, const uint16_t* ib, const uint16_t* ig, const uint16_t* ir,
                                  const int32_t* k, int32_t n, int32_t w, int32_t x0, int32_t x1, uint16_t* ob,
                                  uint16_t* og, uint16_t* orr) {
  // Goes pixel by pixel near the ends of the row and eight at a time in between, so i may switch
  // from one path to the other after any step.
  int32_t i = x0;
  while (i < x1) {
    // Eight outputs at once need every tap of all eight inside the row. With n = 14 that means i
    // >= 13 and i + 20 < w.
    if (i + 8 <= x1 && i - (n - 1) >= 0 && i + 7 + (n - 1) < w) {
      I32x8 sb = Splat(0), sg = sb, sr = sb, sd = sb;
      for (int32_t o = -(n - 1); o <= n - 1; ++o) {
        // The weight of a sample is its mask times the kernel, over 255, so samples outside the
        // mask add nothing and the background cannot bleed into the skin.
        const I32x8 d = Div255(Load(m + i + o) * Splat(k[o]));
        sb += d * Load(ib + i + o);
        sg += d * Load(ig + i + o);
        sr += d * Load(ir + i + o);
        sd += d;
      }
      FinishLanes(sb, sg, sr, sd, Load(m + i), ib + i, ig + i, ir + i, ob + i, og + i, orr + i);
      i += 8;
      continue;
    }
    int64_t sb = 0, sg = 0, sr = 0, sd = 0;
    // The window is cut at the row's ends. Because the result is divided by the weights actually
    // summed, the edges don't darken.
    for (int32_t j = std::max(0, i - n + 1); j < std::min(w, i + n); ++j) {
      // Must truncate per tap just as Div255 does; otherwise a pixel's value would depend on which
      // path handled it.
      const int32_t d = (int32_t)m[j] * k[j - i] / 255;
      sb += (int64_t)d * ib[j];
      sg += (int64_t)d * ig[j];
      sr += (int64_t)d * ir[j];
      sd += d;
    }
    FinishOne(sb, sg, sr, sd, m[i], ib[i], ig[i], ir[i], ob + i, og + i, orr + i);
    ++i;
  }
}

// Column pass of one output row: taps rows of mask and planar samples (b, g, r per tap) with their
// kernel values; the centre row's mask and samples decide and fill what the mask leaves alone.
QV_VECTOR_CLONES void SkinColumnPass(const uint8_t* const* masks, const uint16_t* const* planes, const int32_t* ks,
                                     int32_t taps, const uint8_t* cm, const uint16_t* cb, const uint16_t* cg,
                                     const uint16_t* cr, int32_t x0, int32_t x1, uint16_t* ob, uint16_t* og,
                                     uint16_t* orr) {
  int32_t x = x0;
  // No edge test is needed here: the caller lists only rows that exist, and x + 8 <= x1 keeps the
  // loads inside the span. Outputs are indexed by the picture's x, so the output buffers must be a
  // full row wide.
  for (; x + 8 <= x1; x += 8) {
    I32x8 sb = Splat(0), sg = sb, sr = sb, sd = sb;
    for (int32_t t = 0; t < taps; ++t) {
      const I32x8 d = Div255(Load(masks[t] + x) * Splat(ks[t]));
      sb += d * Load(planes[3 * t] + x);
      sg += d * Load(planes[3 * t + 1] + x);
      sr += d * Load(planes[3 * t + 2] + x);
      sd += d;
    }
    FinishLanes(sb, sg, sr, sd, Load(cm + x), cb + x, cg + x, cr + x, ob + x, og + x, orr + x);
  }
  for (; x < x1; ++x) {
    int64_t sb = 0, sg = 0, sr = 0, sd = 0;
    for (int32_t t = 0; t < taps; ++t) {
      const int32_t d = (int32_t)masks[t][x] * ks[t] / 255;
      sb += (int64_t)d * planes[3 * t][x];
      sg += (int64_t)d * planes[3 * t + 1][x];
      sr += (int64_t)d * planes[3 * t + 2][x];
      sd += d;
    }
    FinishOne(sb, sg, sr, sd, cm[x], cb[x], cg[x], cr[x], ob + x, og + x, orr + x);
  }
}

CSkinClean::~CSkinClean() {
  m_skinMask.Free();
  m_adjusted.Free();
}

// The centre weight is 255 and the table is symmetric about index 128. Sigma 4 gives k(13) = 1 and
// k(14) = 0, so n = 14 and the taps run from -13 to 13. For a wide sigma no weight reaches 0 and n
// stays 128, which cuts the curve at offset 127; entry 0 of the table then remains 0 and is never
// a tap.
int32_t CSkinClean::MakeSkinKernel(int32_t sigma, int32_t table[256]) {
  std::fill(table, table + 256, 0);
  const double s = std::max(1, sigma);
  int32_t n = 128;
  for (int32_t i = 0; i < 128; ++i) {
    const int32_t k = (int32_t)(255.0 * std::pow(2.7188282, -(double)(i * i) / (2.0 * s * s)));
    table[128 + i] = k;
    if (i > 0) table[128 - i] = k;
    if (k == 0) {
      n = i;
      break;
    }
  }
  return n;
}

void CSkinClean::MakeSkinTables(const uint16_t skin[4], uint8_t* hue, uint8_t* saturation, uint8_t* lightness) {
  uint16_t px[4] = {skin[0], skin[1], skin[2], skin[3]};
  ConvertBGRA16ToHSL(px, 1);
  const int32_t h0 = px[2], s0 = px[1], l0 = px[0];
  for (int32_t v = 0; v < 65536; ++v) {
    // Hue is a circle, so the distance is the shortest of the direct way and the two ways round
    // the end. With h0 = 500 and v = 65000 the direct distance is 64500, but the way round is
    // 1035.
    const int32_t g = std::min({std::abs(v - h0), std::abs(v - h0 + 65536), std::abs(h0 + 65535 - v)});
    // Full weight within 2000 of the picked hue, then a linear fall to 0 at 5000; a distance of
    // 3500 gives 255 - 127 = 128.
    hue[v] = g < 2000 ? 255 : g < 5000 ? (uint8_t)(255 - (g - 2000) * 255 / 3000) : 0;
    saturation[v] = RampTable(v, s0, 2.0, 0.3);
    lightness[v] = RampTable(v, l0, 2.5, 0.2);
  }
}

// Leaves the softened mask in m_skinMask. Cancellation also returns 1, so the caller has to ask
// IsCancelled before it relies on the mask.
int CSkinClean::BuildSkinMask() {
  const int32_t w = m_pSource->width, h = m_pSource->height;
  std::vector<uint8_t> tables;
  try {
    // One block holds the three tables back to back, each with an entry for every 16-bit value, so
    // the lookups below need no range check.
    tables.resize(3 * 65536);
  } catch (...) {
    return 0;
  }
  uint8_t* hue = tables.data();
  uint8_t* sat = hue + 65536;
  uint8_t* light = sat + 65536;
  MakeSkinTables(m_params.skin, hue, sat, light);
  if (!m_skinMask.Create(w, h)) return 0;
  ForEachRowBand(h, (int64_t)w * 8, [&](int32_t y0, int32_t y1) {
    std::vector<uint16_t> row((size_t)w * 4);
    for (int32_t y = y0; y < y1; ++y) {
      SkinPixelsToHSL(m_pSource->Row(y), row.data(), w);
      uint8_t* m = m_skinMask.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t* p = row.data() + 4 * x;
        // Multiplying the weights means one poor match is enough to reject a pixel. The quotient
        // stays in 0..255: weights of 255, 128 and 255 give 128. Results under 8 become 0, so that
        // faint matches count as no skin.
        const int32_t v = (int32_t)hue[p[2]] * sat[p[1]] * light[p[0]] / 65025;
        m[x] = (uint8_t)(v < 8 ? 0 : v);
      }
    }
  });
  SetProgress(1);
  if (IsCancelled()) return 1;

  // The shrink radius follows the shorter side but is at least 2: a side of 4000 gives 8, a side
  // of 1000 gives 2.
  const int32_t r = std::max(2, std::min(w, h) / 500);
  ImageMask8 shrunk;
  CChannelOP op;
  if (!op.ShrinkMask(&m_skinMask, &shrunk, r, 0)) {
    shrunk.Free();
    return 0;
  }
  if (IsCancelled()) {
    shrunk.Free();
    return 1;
  }
  SetProgress(5);
  CGaussBlur blur;
  // The blur writes over the raw mask in m_skinMask, reading from the shrunk copy, which is
  // released whether or not the blur succeeded.
  const int ok = blur.BlurMask8(&shrunk, &m_skinMask, r * 0.5);
  shrunk.Free();
  return ok;
}

// Makes m_adjusted, the input of all later smoothing: source pixels blended towards their toned
// values by a further blurred copy of the mask.
int CSkinClean::AdjustSkinTone() {
  const int32_t w = m_pSource->width, h = m_pSource->height;
  // The buffer stays from run to run (the dialog's previews reuse one object).
  if (m_adjusted.width != w || m_adjusted.height != h) m_adjusted.Free();
  // Without an exposure change the film adjustment would only copy the source: the blend below
  // then reads the source itself.
  const bool film = m_params.lighten != 0;
  // Here m_adjusted only gets its size; the blend loop below writes each of its pixels.
  if (!film) {
    if (!m_adjusted.Create(w, h)) return 0;
  } else {
    CAFilmAdjust adjust;
    FilmAdjustParams fp;
    fp.exposure = m_params.lighten;
    adjust.m_pSource = m_pSource;
    adjust.m_pDest = &m_adjusted;
    adjust.m_pParams = &fp;
    AdoptStep(adjust, 5, 30);
    // The loops below walk both images with w and h, so a result of another size is refused.
    if (!adjust.Run() || m_adjusted.width != w || m_adjusted.height != h) return 0;
  }

  std::vector<uint16_t> lutB, lutGR;
  try {
    lutB.resize(65536);
    lutGR.resize(65536);
  } catch (...) {
    return 0;
  }
  for (int32_t i = 0; i < 65536; ++i) lutB[i] = lutGR[i] = (uint16_t)i;
  const int32_t p = m_params.pink;
  // Both tables start as identity and are then scaled by opposite factors. Pink 40 passes 1.1 and
  // a knee argument of 4000 for blue, and 0.95 with 0 for green and red; pink 0 passes a factor of
  // 1 to both.
  ScaleLutWithKnee(lutB.data(), p / 400.0 + 1.0, (int32_t)(p * 100.0));
  ScaleLutWithKnee(lutGR.data(), 1.0 - p / 800.0, 0);

  ImageMask8 soft;
  CGaussBlur blur;
  // The tone gets a softer edge than the smoothing, from a separate blur whose size grows with the
  // shorter side. It goes into its own image because m_skinMask is still needed unchanged.
  if (!blur.BlurMask8(&m_skinMask, &soft, std::min(m_skinMask.width, m_skinMask.height) / 200 + 1)) {
    soft.Free();
    return 0;
  }
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = m_pSource->Row(y);
      uint16_t* a = m_adjusted.Row(y);
      const uint16_t* f = film ? a : s;
      const uint8_t* t = soft.Row(y);
      for (int32_t x = 0; x < w; ++x, s += 4, a += 4, f += 4) {
        const uint32_t v = t[x];
        // With the film adjustment, m_adjusted already holds altered pixels everywhere, so those
        // outside the mask must be put back from the source.
        if (v == 0) {
          std::memcpy(a, s, 8);
          continue;
        }
        // All three channels are read before any is written, since f and a point to the same pixel
        // when the film adjustment ran.
        const uint32_t b = lutB[f[0]], g = lutGR[f[1]], r = lutGR[f[2]];
        // Weighted mean in 32 bits, which 65535 * 255 fits. With v = 128, a source of 10000 and a
        // toned value of 11000 give 10501.
        a[0] = (uint16_t)((s[0] * (255 - v) + b * v) / 255);
        a[1] = (uint16_t)((s[1] * (255 - v) + g * v) / 255);
        a[2] = (uint16_t)((s[2] * (255 - v) + r * v) / 255);
        a[3] = s[3];
      }
    }
  });
  soft.Free();
  return 1;
}

// Uses the kernel in m_kernel, so MakeSkinKernel must have run first. Input and output must be
// separate buffers: later pixels still read their earlier neighbours unsmoothed. The line is cut
// at its ends and divided by the weight it gathered.
void CSkinClean::MaskedGaussianLine(const uint16_t* in, uint16_t* out, const uint8_t* mask, int32_t maskStep,
                                    int32_t count, int32_t step) const {
  const int32_t n = m_nKernelRadius;
  const int32_t* k = m_kernel + 128;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t* pi = in + (size_t)i * step;
    uint16_t* po = out + (size_t)i * step;
    if (mask[(size_t)i * maskStep] == 0) {
      std::memcpy(po, pi, 8);
      continue;
    }
    uint64_t sb = 0, sg = 0, sr = 0, sd = 0;
    const int32_t j0 = std::max(0, i - n + 1), j1 = std::min(count, i + n);
    for (int32_t j = j0; j < j1; ++j) {
      const uint32_t d = (uint32_t)mask[(size_t)j * maskStep] * (uint32_t)k[j - i] / 255;
      if (!d) continue;
      const uint16_t* pj = in + (size_t)j * step;
      sb += (uint64_t)d * pj[0];
      sg += (uint64_t)d * pj[1];
      sr += (uint64_t)d * pj[2];
      sd += d;
    }
    // The centre weight is mask(i) * 255 / 255, never 0 here.
    po[0] = (uint16_t)(sb / sd);
    po[1] = (uint16_t)(sg / sd);
    po[2] = (uint16_t)(sr / sd);
    po[3] = pi[3];
  }
}

// Expects m_kernel and m_nKernelRadius to be set and m_skinMask to match m_adjusted in size. A
// cancelled pass still returns 1, leaving strips undone.
int CSkinClean::SmoothSkin() {
  const int32_t w = m_adjusted.width, h = m_adjusted.height;
  if (!m_pDest->Create(w, h)) return 0;
  std::vector<std::pair<int32_t, int32_t>> spans;
  try {
    spans.resize((size_t)h);
  } catch (...) {
    return 0;
  }
  // Only pixels under the mask change, and only samples under it weigh: each row is worked over
  // the span of its nonzero mask bytes.
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* m = m_skinMask.Row(y);
      int32_t a = 0, b = w;
      while (a < w && !m[a]) ++a;
      while (b > a && !m[b - 1]) --b;
      // A row with mask bytes at 100 to 199 gives {100, 200}; a row without any gives {w, w},
      // which later tests read as empty. Holes inside a span are visited but keep their samples.
      // Each band writes only its own entries, so no lock is needed.
      spans[(size_t)y] = {a, b};
    }
  });

  // Strips of output rows, each with the row pass of the rows its columns reach: the same sums
  // as a whole-picture row pass followed by a column pass, without a picture-sized temporary.
  constexpr int32_t kStrip = 96;
  // Rounded up so that the last rows are covered: 100 rows make two strips, the second of 4 rows.
  const int32_t strips = (h + kStrip - 1) / kStrip;
  // Asked on the calling thread, because the strips may run on workers for which the answer would
  // differ.
  const bool inJob = CAlgorithmThread::OnJobThread();
  std::atomic<int32_t> done{0};
  std::mutex progressLock;
  int32_t reported = 30;
  std::atomic<bool> failed{false}, cancelled{false};
  platform::PerThread<SkinScratch> scratch;
  platform::ParallelFor(0, strips, 1, [&](int64_t s0, int64_t s1) {
    for (int64_t s = s0; s < s1; ++s) {
      if (cancelled.load() || failed.load()) return;
      if (inJob && g_algorithmThread.IsCancelRequested()) {
        cancelled.store(true);
        return;
      }
      const int32_t y0 = (int32_t)s * kStrip, y1 = std::min(h, y0 + kStrip);
      if (!SmoothStrip(scratch.Local(), spans, y0, y1)) failed.store(true);
      // Strips end in any order; the bar only moves forward.
      const int32_t v = 30 + 70 * (done.fetch_add(1) + 1) / strips;
      // The lock makes the comparison, the update and the report one step; otherwise a slower
      // thread could report a smaller value after a larger one.
      std::lock_guard<std::mutex> g(progressLock);
      if (v > reported) {
        reported = v;
        SetProgress(v);
      }
    }
  });
  return failed.load() ? 0 : 1;
}

int CSkinClean::SmoothStrip(SkinScratch& sc, const std::vector<std::pair<int32_t, int32_t>>& spans, int32_t y0,
                            int32_t y1) {
  const int32_t w = m_adjusted.width, h = m_adjusted.height, n = m_nKernelRadius;
  // Rows whose row pass this strip needs, n - 1 beyond each side. For rows 96 to 191 and n = 14
  // that is 83 to 204. Neighbouring strips compute the shared rows again rather than wait for each
  // other.
  const int32_t ys = std::max(0, y0 - n + 1), ye = std::min(h, y1 + n - 1);
  bool any = false;
  for (int32_t y = ys; y < ye && !any; ++y) any = spans[(size_t)y].first < spans[(size_t)y].second;
  if (!any) {
    for (int32_t y = y0; y < y1; ++y) std::memcpy(m_pDest->Row(y), m_adjusted.Row(y), (size_t)w * 8);
    return 1;
  }
  const size_t plane = (size_t)w;
  try {
    sc.temp.resize((size_t)(ye - ys) * 3 * plane);
    sc.in.resize(3 * plane);
    sc.out.resize(3 * plane);
    // A column has at most 255 taps, so these reserves ensure that the push_back calls below never
    // allocate, and memory can run out only inside this try.
    sc.masks.reserve(256);
    sc.planes.reserve(3 * 256);
    sc.ks.reserve(256);
  } catch (...) {
    return 0;
  }
  const int32_t* k = m_kernel + 128;

  // Row pass into planar rows.
  for (int32_t r = ys; r < ye; ++r) {
    uint16_t* tb = sc.temp.data() + (size_t)(r - ys) * 3 * plane;
    uint16_t* tg = tb + plane;
    uint16_t* tr = tg + plane;
    const auto [x0, x1] = spans[(size_t)r];
    const uint16_t* src = m_adjusted.Row(r);
    // Without skin in the row the pass copies; else it reads the row's planar copy.
    uint16_t* ib = x0 < x1 ? sc.in.data() : tb;
    uint16_t* ig = x0 < x1 ? ib + plane : tg;
    uint16_t* ir = x0 < x1 ? ig + plane : tr;
    for (int32_t x = 0; x < w; ++x) {
      ib[x] = src[4 * x];
      ig[x] = src[4 * x + 1];
      ir[x] = src[4 * x + 2];
    }
    if (x0 >= x1) continue;
    // SkinRowPass writes only x0 to x1 - 1, so the row is filled first and the samples outside the
    // span are defined too.
    std::memcpy(tb, ib, plane * 2);
    std::memcpy(tg, ig, plane * 2);
    std::memcpy(tr, ir, plane * 2);
    SkinRowPass(m_skinMask.Row(r), ib, ig, ir, k, n, w, x0, x1, tb, tg, tr);
  }

  // Column pass over tiles of columns, so the rows a tile's taps read stay in cache from one
  // output row to the next.
  for (int32_t y = y0; y < y1; ++y) std::memcpy(m_pDest->Row(y), m_adjusted.Row(y), (size_t)w * 8);
  // The rows copied just above already supply alpha and all pixels outside the spans; the tiles
  // overwrite only colour inside them.
  constexpr int32_t kTile = 512;
  std::vector<const uint8_t*>& masks = sc.masks;
  std::vector<const uint16_t*>& planes = sc.planes;
  std::vector<int32_t>& ks = sc.ks;
  for (int32_t tx = 0; tx < w; tx += kTile) {
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t x0 = std::max(spans[(size_t)y].first, tx);
      const int32_t x1 = std::min(spans[(size_t)y].second, tx + kTile);
      if (x0 >= x1) continue;
      masks.clear();
      planes.clear();
      ks.clear();
      // The tap rows are cut at the picture's top and bottom. They always lie within ys..ye - 1,
      // so j - ys is a valid row of temp. The order of the three planes per tap is what
      // SkinColumnPass indexes as 3 * t, 3 * t + 1 and 3 * t + 2.
      for (int32_t j = std::max(0, y - n + 1); j < std::min(h, y + n); ++j) {
        const uint16_t* tb = sc.temp.data() + (size_t)(j - ys) * 3 * plane;
        masks.push_back(m_skinMask.Row(j));
        planes.push_back(tb);
        planes.push_back(tb + plane);
        planes.push_back(tb + 2 * plane);
        ks.push_back(k[j - y]);
      }
      const uint16_t* cb = sc.temp.data() + (size_t)(y - ys) * 3 * plane;
      uint16_t* ob = sc.out.data();
      uint16_t* og = ob + plane;
      uint16_t* orr = og + plane;
      // The result goes to sc.out and not back into temp, whose rows serve as taps for the
      // following output rows.
      SkinColumnPass(masks.data(), planes.data(), ks.data(), (int32_t)ks.size(), m_skinMask.Row(y), cb, cb + plane,
                     cb + 2 * plane, x0, x1, ob, og, orr);
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = x0; x < x1; ++x) {
        d[4 * x] = ob[x];
        d[4 * x + 1] = og[x];
        d[4 * x + 2] = orr[x];
      }
    }
  }
  return 1;
}

// Mixes m_pDest in place, so it must run once per smoothing; a second call would weaken the effect
// again.
void CSkinClean::BlendSmoothed() {
  const int32_t w = m_adjusted.width, h = m_adjusted.height;
  const int32_t amount = m_params.amount;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = m_adjusted.Row(y);
      uint16_t* d = m_pDest->Row(y);
      const uint8_t* m = m_skinMask.Row(y);
      for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
        // The amount was clamped to 0..100 in Run, which keeps this weight at 255 or less and 255
        // - a from wrapping. Mask 200 at 50 percent gives 100, so the pixel is 100/255 smoothed.
        const uint32_t a = (uint32_t)m[x] * amount / 100;
        if (a == 0) {
          // Smoothing by the block method is not limited by m_skinMask, so the adjusted pixel is
          // written back here instead of trusting the destination.
          std::memcpy(d, s, 8);
          continue;
        }
        for (int c = 0; c < 3; ++c) d[c] = (uint16_t)((a * d[c] + (255 - a) * s[c]) / 255);
        d[3] = s[3];
      }
    }
  });
}

// Builds a grey noise image around 128, blurs it slightly and adds its deviation from 128 to the
// destination, scaled by the skin mask.
int CSkinClean::AddTexture() {
  const int32_t w = m_pDest->width, h = m_pDest->height;
  ImageMask8 grain, soft;
  if (!grain.Create(w, h)) return 0;
  const uint64_t seed = m_nSeed >= 0 ? (uint64_t)m_nSeed : (uint64_t)platform::TickCount();
  ForEachRowBand(h, (int64_t)w * 4, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      RowRandom random(RowSeed(seed, (uint64_t)y));
      uint8_t* g = grain.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        // Drops zero to three draws before the one that counts, so the number of draws differs
        // from pixel to pixel.
        const uint64_t skip = random.Next() % 4;
        for (uint64_t i = 0; i < skip; ++i) random.Next();
        int32_t n = (int32_t)(random.Next() % 256) - 128;
        // Dark grain is held weaker than bright: -128 becomes -85.
        if (n < 0) n = n * 2 / 3;
        const double f = std::abs(n) / 128.0;
        // Squaring favours small deviations. A draw of 64 gives 31 and is stored as 159; the
        // extremes are 72 and 253.
        const int32_t v = (int32_t)(f * f * 127);
        g[x] = (uint8_t)(n >= 0 ? 128 + v : 128 - v);
      }
    }
  });
  SetProgress(92);
  CGaussBlur blur;
  if (!blur.BlurMask8(&grain, &soft, 0.6)) {
    grain.Free();
    soft.Free();
    return 0;
  }
  grain.Free();
  SetProgress(99);
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* g = soft.Row(y);
      const uint8_t* m = m_skinMask.Row(y);
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = 0; x < w; ++x, d += 4) {
        // Grain 138 under a full mask gives e = 76500, which adds 300 to red and green but only
        // 150 to blue. The sum can leave the 16-bit range, hence the clamps.
        const int32_t e = ((int32_t)g[x] - 128) * m[x] * 30;
        d[2] = (uint16_t)std::clamp(d[2] + e / 255, 0, 65535);
        d[1] = (uint16_t)std::clamp(d[1] + e / 255, 0, 65535);
        d[0] = (uint16_t)std::clamp(d[0] + e / 510, 0, 65535);
      }
    }
  });
  soft.Free();
  return 1;
}

int CSkinClean::Run() {
  // Defaults are restored first so that no field keeps a value from an earlier run. Without
  // m_pParams the values already set in m_params are used.
  if (m_pParams) m_params = SkinCleanParams{};
  CopyParams(m_params);
  // Radius 0 would divide by zero in the kernel; above 100 % the blend weight passes 255.
  m_params.radius = std::max(1, m_params.radius);
  m_params.amount = std::clamp(m_params.amount, 0, 100);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;

  if (!BuildSkinMask()) return 0;
  if (IsCancelled()) return 1;
  // Every path below writes the whole destination, so it only needs the picture's size here.
  if (!m_pDest->Create(m_pSource->width, m_pSource->height) || !AdjustSkinTone()) return 0;
  SetProgress(30);

  // With amount 0 no smoothing runs and the adjusted picture is copied; BlendSmoothed then finds
  // weight 0 everywhere and leaves it as it is.
  if (m_params.amount != 0) {
    if (m_params.blockMethod) {
      CNoiseReduction nr;
      NoiseReductionParams np;
      np.strength = 90;
      np.colourPass = 0;
      np.skipBlocks = 0;
      np.mode = 0;
      nr.m_pSource = &m_adjusted;
      nr.m_pDest = m_pDest;
      nr.m_pParams = &np;
      AdoptStep(nr, 30, 90);
      if (!nr.Run()) return 0;
    } else {
      // SmoothSkin takes both the kernel and its radius from the members, so they are set right
      // before it.
      m_nKernelRadius = MakeSkinKernel(m_params.radius, m_kernel);
      if (!SmoothSkin()) return 0;
    }
    if (IsCancelled()) return 1;
  } else if (!m_pDest->CopyFrom(&m_adjusted)) {
    return 0;
  }
  BlendSmoothed();
  // Grain comes after the blend, which would otherwise dilute it by the amount.
  if (m_params.texture) return AddTexture();
  return 1;
}
