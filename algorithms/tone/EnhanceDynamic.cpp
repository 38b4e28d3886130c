/*
 * Copies the source to the destination, then rewrites B, G and R there by the chosen method, so
 * the fourth sample comes from that first copy. The methods compute their curves into 65536-entry
 * tables up front and look samples up in parallel row bands. CurveWay maps the destination in
 * place and so depends on the copy, while DefogWay and SingleHDR read the source again and mix
 * table results by a blurred picture of local brightness.
 */
#include "algorithms/tone/EnhanceDynamic.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/ToneLut.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

uint16_t Clamp16(int64_t v) { return (uint16_t)std::clamp<int64_t>(v, 0, 65535); }

uint16_t Clamp16(double v) {
  if (!(v > 0)) return 0;  // NaN included
  // The limit is tested before the cast, because converting a double outside the target's range is
  // undefined.
  return v >= 65535 ? 65535 : (uint16_t)v;
}

// Luma (6 G + 3 R + B) / 10 of a BGRA16 pixel.
int32_t Luma(const uint16_t* p) { return (6 * p[1] + 3 * p[2] + p[0]) / 10; }

// B, G and R of every pixel through one table.
void MapChannels(ImageBGRA16* image, const uint16_t* table) {
  const int32_t w = image->width;
  ForEachRowBand(image->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint16_t* p = image->Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) {
        p[0] = table[p[0]];
        p[1] = table[p[1]];
        p[2] = table[p[2]];
      }
    }
  });
}

template <class T>
int Allocate(std::vector<T>& v, size_t n) {
  if (!platform::TryRun([&] { v.assign(n, T()); })) return 0;
  return 1;
}

}  // namespace

int CEnhanceDynamic::Run() {
  CopyParams(m_params);
  if (!m_pSource || !m_pDest || !m_pDest->CopyFrom(m_pSource)) return 0;
  // This comes before the choice of method, so with both amounts at 0 even method 2 skips its
  // automatic levels stretch.
  if (m_params.shadow == 0 && m_params.highlight == 0) return 1;
  switch (m_params.method) {
    case 0: return CurveWay();
    case 1: return DefogWay();
    case 2: return SingleHDR();
    default: return 1;
  }
}

void CEnhanceDynamic::BuildCurve(int32_t shadow, int32_t highlight, uint16_t* table) {
  const int64_t s = shadow, h = highlight;
  // The shadow knot sits on the identity at s = 0; the highlight knot is 181 levels above it at
  // h = 0 (65536 - 8000 against 57355), which lifts the top quarter very slightly.
  const double y1 = (double)((s + 80) * 8000 / 80);
  // Each unit of shadow lifts the first knot by 100 levels and each unit of highlight lowers the
  // second by 100. At 50 and 50 the knots are (8000, 13000) and (57355, 52536).
  const double y3 = (double)(65536 - (h + 80) * 8000 / 80);
  const double xs[5] = {0, 8000, 32768, 57355, 65535};
  const double ys[5] = {0, y1, 32768, y3, 65535};
  // The end slopes are twice the slope of the straight line to the nearest knot, 2 * 13000 / 8000
  // = 3.25 for shadow 50; an amount of 0 uses slope 1 at its end.
  const double ms[5] = {s != 0 ? 2 * y1 / 8000 : 1.0, 1.0, (y3 - y1) / 49355, 1.0,
                        h != 0 ? 2 * (65535 - y3) / 8180 : 1.0};
  for (int k = 0; k < 4; ++k) {
    const double L = xs[k + 1] - xs[k];
    // Neighbouring spans both write their shared knot, and both give it the knot's own value, so
    // the table has no gap or jump.
    for (int32_t v = (int32_t)xs[k]; v <= (int32_t)xs[k + 1]; ++v) {
      const double t = (v - xs[k]) / L;
      const double u = 1 - t;
      // Cubic Hermite through the two knots with their slopes.
      const double value = (1 + 2 * t) * u * u * ys[k] + t * u * u * L * ms[k] + t * t * (3 - 2 * t) * ys[k + 1] +
                           t * t * (t - 1) * L * ms[k + 1];
      table[v] = Clamp16(std::trunc(value));
    }
  }
}

int CEnhanceDynamic::CurveWay() {
  if (!Allocate(m_table, TONE_LUT_SIZE)) return 0;
  BuildCurve(m_params.shadow, m_params.highlight, m_table.data());
  MapChannels(m_pDest, m_table.data());
  return 1;
}

int CEnhanceDynamic::DefogWay() {
  const ImageBGRA16* src = m_pSource;
  const int32_t W = src->width, H = src->height;
  std::vector<uint16_t> brighten, darken;
  if (!Allocate(brighten, TONE_LUT_SIZE) || !Allocate(darken, TONE_LUT_SIZE)) return 0;
  std::iota(brighten.begin(), brighten.end(), 0);
  std::iota(darken.begin(), darken.end(), 0);
  ScaleLutWithKnee(brighten.data(), m_params.shadow / 20.0, 50000);
  // Highlight 50 gives a gain of 1/3. Highlight -25 makes the divisor zero, and the infinite
  // result is replaced before it reaches the table.
  double gain = 25.0 / ((double)m_params.highlight + 25);
  if (!std::isfinite(gain)) gain = 1e6;
  ScaleLutWithKnee(darken.data(), gain, 32768);

  // Weights of the dark and of the bright areas by luma, 0..255.
  std::vector<uint8_t> darkWeight, brightWeight;
  if (!Allocate(darkWeight, TONE_LUT_SIZE) || !Allocate(brightWeight, TONE_LUT_SIZE)) return 0;
  for (int32_t l = 0; l < TONE_LUT_SIZE; ++l) {
    // Luma 10000 gets a dark weight of 127 and luma 35000 a bright weight of 127. From 15000 to
    // 25000 both are 0, so midtones change only where the blur spreads a weight into them.
    darkWeight[l] = (uint8_t)(l < 5000 ? 255 : l < 15000 ? 255 * (15000 - l) / 10000 : 0);
    brightWeight[l] = (uint8_t)(l < 25000 ? 0 : l < 45000 ? 255 * (l - 25000) / 20000 : 255);
  }

  ImageMask8 dark, bright, darkSoft, brightSoft;
  // The masks are released by hand, so each return from here on has to call this first.
  auto freeAll = [&] {
    dark.Free();
    bright.Free();
    darkSoft.Free();
    brightSoft.Free();
  };
  if (!dark.Create(W, H) || !bright.Create(W, H)) {
    freeAll();
    return 0;
  }
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* p = src->Row(y);
      uint8_t* d = dark.Row(y);
      uint8_t* b = bright.Row(y);
      for (int32_t x = 0; x < W; ++x, p += 4) {
        // The luma weights add up to 10 / 10, so l cannot pass 65535 and stays inside the tables.
        const int32_t l = Luma(p);
        d[x] = darkWeight[l];
        b[x] = brightWeight[l];
      }
    }
  });
  // The blur scales with the shorter side, 200 for 3000 pixels, so the areas blend alike at any
  // resolution.
  const double sigma = std::min(W, H) / 15.0;
  CGaussBlur blur;
  if (!blur.BlurMask8(&dark, &darkSoft, sigma) || !blur.BlurMask8(&bright, &brightSoft, sigma)) {
    freeAll();
    return 0;
  }

  ImageBGRA16* dst = m_pDest;
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = src->Row(y);
      uint16_t* d = dst->Row(y);
      const uint8_t* da = darkSoft.Row(y);
      const uint8_t* ba = brightSoft.Row(y);
      for (int32_t x = 0; x < W; ++x, s += 4, d += 4) {
        const int64_t a = da[x], b = ba[x];
        for (int ch = 0; ch < 3; ++ch) {
          int64_t v = s[ch];
          // Both tables are read at the source sample, but the second mix starts from the result
          // of the first; at b = 255 the darkened value replaces it entirely. For example, sample
          // 8000 with a table value of 20000 and a = 127 becomes 13976.
          if (a > 0) v += (brighten[s[ch]] - v) * a / 255;
          if (b > 0) v += (darken[s[ch]] - v) * b / 255;
          d[ch] = Clamp16(v);
        }
      }
    }
  });
  freeAll();
  return 1;
}

void CEnhanceDynamic::BuildHdrCurves(double d, uint16_t* darken, uint16_t* brighten) {
  for (int32_t x = 0; x < TONE_LUT_SIZE; ++x) {
    const double s = x / 65536.0;
    const double u = 1 - s;
    // Cubic Hermite from (0, 0) to (65536, 65536) with the slopes at its two ends.
    const double middle = s * s * (3 - 2 * s) * 65536;
    // The two curves swap their end slopes and so mirror each other. At x = 32768 and d = 2 the
    // middle term is 32768, darken gives 20480 and brighten 45056.
    darken[x] = Clamp16(std::trunc(middle + u * u * x / d + s * s * (x - 65536.0) * d));
    brighten[x] = Clamp16(std::trunc(middle + u * u * x * d + s * s * (x - 65536.0) / d));
  }
}

double CEnhanceDynamic::CurveStrength(double recorded, int64_t extremeCount, int64_t pixelCount) {
  if (recorded >= 0.001)
    return std::clamp(recorded, ENHANCE_DYNAMIC_MIN_STRENGTH, ENHANCE_DYNAMIC_MAX_STRENGTH);
  // A quarter of extreme pixels gives 2.5. Shares up to 12.5 % stay at 2, and shares from 62.5 %
  // stay at 4.
  const double d = pixelCount > 0 ? (double)extremeCount * 4 / (double)pixelCount + 1.5 : 2.0;
  return std::clamp(d, 2.0, 4.0);
}

int CEnhanceDynamic::SingleHDR() {
  const ImageBGRA16* src = m_pSource;
  ImageBGRA16* dst = m_pDest;
  const int32_t W = src->width, H = src->height;
  const int64_t pixels = (int64_t)W * H;

  ImageMask8 grey, local;
  auto freeAll = [&] {
    grey.Free();
    local.Free();
  };
  if (!src->ToGray8(&grey)) {
    freeAll();
    return 0;
  }
  SetProgress(5);
  // Radius 10 on a shorter side of 3000 gives a sigma of 60. Radius 0 takes the grey copy
  // unblurred.
  const double sigma = (double)m_params.radius * std::min(W, H) / 500.0;
  CGaussBlur blur;
  const int blurred = m_params.radius == 0 ? local.CopyFrom(&grey) : blur.BlurMask8(&grey, &local, sigma);
  if (!blurred) {
    freeAll();
    return 0;
  }
  SetProgress(20);

  // Share of the darkening curve (W1), the unchanged value (W2 - W1) and the brightening curve
  // (256 - W2) by local brightness.
  int32_t w1[256], w2[256];
  const int64_t e = m_params.enhance;
  const int64_t highlightShift = (int64_t)(1.28 * m_params.highlight);
  const int64_t shadowShift = (int64_t)(1.28 * m_params.shadow);
  for (int32_t i = 0; i < 256; ++i) {
    // With enhance, shadow and highlight at 50, level 128 gives w1 = 64 and w2 = 192: a quarter
    // darkened, half unchanged, a quarter brightened. Level 0 gives 0 and 0, brightening only;
    // level 255 gives 255 and 255, almost only darkening.
    const int64_t u = (int64_t)((i - 128) * (e / 33.0));
    w1[i] = (int32_t)std::clamp<int64_t>(u + highlightShift, 0, 255);
    w2[i] = (int32_t)std::clamp<int64_t>(u - shadowShift + 256, 0, 255);
  }

  // The negated test also treats NaN as automatic, in agreement with CurveStrength.
  const bool automatic = !(m_params.strength >= 0.001);
  int64_t extremes = 0;
  if (automatic) {
    std::atomic<int64_t> count{0};
    ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
      // Each band counts locally and touches the shared atomic once, which avoids contention per
      // pixel.
      int64_t n = 0;
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* g = grey.Row(y);
        for (int32_t x = 0; x < W; ++x) n += (g[x] > 220 || g[x] < 32) ? 1 : 0;
      }
      count += n;
    });
    extremes = count.load();
  }
  const double d = CurveStrength(m_params.strength, extremes, pixels);
  std::vector<uint16_t> darken, brighten;
  if (!Allocate(darken, TONE_LUT_SIZE) || !Allocate(brighten, TONE_LUT_SIZE)) {
    freeAll();
    return 0;
  }
  BuildHdrCurves(d, darken.data(), brighten.data());

  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = src->Row(y);
      uint16_t* o = dst->Row(y);
      const uint8_t* k = local.Row(y);
      for (int32_t x = 0; x < W; ++x, s += 4, o += 4) {
        // Weights within 0..255 keep every sum inside 32 bits.
        const int32_t a = w1[k[x]], b = w2[k[x]];
        for (int ch = 0; ch < 3; ++ch) {
          const int32_t v = s[ch];
          // The three weights add up to 256, so the division restores the scale. Sample 32768 at d
          // = 2 becomes 45056 where both weights are 0.
          o[ch] = Clamp16((int64_t)((a * darken[v] + (b - a) * v + (256 - b) * brighten[v]) / 256));
        }
      }
    }
  });
  freeAll();
  SetProgress(80);

  if (automatic) {
    // Levels stretch that clips 0.4 % of the samples at either end, within limits.
    // Counted in a fixed number of row slices, each with its own counts, then summed.
    const int32_t slices = (int32_t)std::clamp<int64_t>(pixels / (1 << 20), 1, 16);
    std::vector<uint32_t> partial;
    std::vector<uint64_t> histogram;
    if (!Allocate(partial, (size_t)slices * TONE_LUT_SIZE) || !Allocate(histogram, TONE_LUT_SIZE)) return 0;
    platform::ParallelForEach(0, slices, [&](int64_t k) {
      uint32_t* counts = partial.data() + (size_t)k * TONE_LUT_SIZE;
      const int32_t y0 = (int32_t)((int64_t)H * k / slices), y1 = (int32_t)((int64_t)H * (k + 1) / slices);
      for (int32_t y = y0; y < y1; ++y) {
        const uint16_t* p = dst->Row(y);
        for (int32_t x = 0; x < W; ++x, p += 4) {
          ++counts[p[0]];
          ++counts[p[1]];
          ++counts[p[2]];
        }
      }
    });
    for (int32_t k = 0; k < slices; ++k)
      for (int32_t v = 0; v < TONE_LUT_SIZE; ++v) histogram[v] += partial[(size_t)k * TONE_LUT_SIZE + v];
    // One million pixels give a limit of 12000 samples. Below 84 pixels it is 0, neither end moves
    // and the stretch leaves the levels unchanged.
    const uint64_t limit = (uint64_t)(3 * pixels / 250);
    uint64_t sum = 0;
    int32_t lo = 0;
    while (lo <= 9999 && sum + histogram[lo] < limit) sum += histogram[lo++];
    sum = 0;
    int32_t hi = 65535;
    while (hi > 55000 && sum + histogram[hi] < limit) sum += histogram[hi--];
    std::vector<uint16_t> stretch;
    if (!Allocate(stretch, TONE_LUT_SIZE)) return 0;
    // The searches stop at lo = 10000 and hi = 55000, so the divisor is at least 45000. With lo =
    // 2000 and hi = 60000, level 31000 becomes 32767, and levels above hi are capped.
    for (int64_t v = 0; v < TONE_LUT_SIZE; ++v)
      stretch[v] = v < lo ? 0 : (uint16_t)std::min<int64_t>(65535, 65535 * (v - lo) / (hi - lo));
    MapChannels(dst, stretch.data());
  }
  SetProgress(100);
  return 1;
}
