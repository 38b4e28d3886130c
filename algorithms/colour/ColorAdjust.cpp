/*
 * Recolours a 16-bit image either by colour balance or by shifting hue, saturation and lightness,
 * optionally only within a range of hues. Run takes one copy of the parameters, turns them into
 * three lookup tables in m_tables and, for a range, a weight per hue, then starts the bands.
 * ProcessBand only reads this shared data, so it must be complete before RunParallel and may be
 * freed only afterwards. RGBToHueLightness stands apart and serves single pixels.
 */
#include "algorithms/colour/ColorAdjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"

namespace {

void FillScaledLut(uint16_t* lut, double gain, int32_t knee) {
  FillIdentityLut(lut);
  ScaleLutWithKnee(lut, gain, knee);
}

}  // namespace

// Builds a trapezoid over the hue circle: with range 1000, 2000, 3000, 4000 and offset 0, hue 1500
// gets 127, 2500 gets 255 and 3500 gets 128. Equal neighbouring bounds give a hard edge without
// dividing by zero, because the sloping branch is then never entered. With offset 10000, bounds
// from 2000 to 12000 cover hues 57536 to 65535 and 0 to 1999.
void CColorAdjust::BuildHueWeights(const ColorAdjustParams& p, uint8_t* weights) {
  const int64_t r0 = p.range[0], r1 = p.range[1], r2 = p.range[2], r3 = p.range[3];
  for (int64_t i = 0; i < TONE_LUT_SIZE; ++i) {
    // A signed remainder: the offset lets a range cross the wrap of the hue circle.
    const int64_t t = (p.rangeOffset + i) % 65536;
    int64_t w;
    if (t < r0)
      w = 0;
    else if (t < r1)
      w = (t - r0) * 255 / (r1 - r0);
    else if (t < r2)
      w = 255;
    else if (t < r3)
      w = 255 - ((t - r2) * 255) / (r3 - r2);
    else
      w = 0;
    weights[i] = (uint8_t)std::clamp<int64_t>(w, 0, 255);
  }
}

int CColorAdjust::Run() {
  m_params = ColorAdjustParams();
  CopyParams(m_params);
  // The destination is filled first, so the early returns for all-zero settings succeed with an
  // unchanged picture.
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty() || !m_pDest->CopyFrom(m_pSource)) return 0;
  const ColorAdjustParams& p = m_params;
  try {
    if (p.mode != 0) {
      if (p.balance[0] == 0 && p.balance[1] == 0 && p.balance[2] == 0) return 1;
      // -128..127 maps to 0..65280 with 0 at 32768.
      auto channel = [](int32_t offset) { return (uint16_t)(((int64_t)offset * 256 - 32768) & 0xFFFF); };
      m_whitePoint.r = channel(p.balance[0]);
      m_whitePoint.g = channel(p.balance[1]);
      m_whitePoint.b = channel(p.balance[2]);
      m_whitePoint.mode = WB_MODE_GIVEN;
      m_tables.resize(3 * (size_t)TONE_LUT_SIZE);
      CWhiteBalance::BuildWhiteBalanceLuts(m_whitePoint, m_tables.data(), m_tables.data() + TONE_LUT_SIZE,
                                           m_tables.data() + 2 * TONE_LUT_SIZE);
    } else {
      if (p.hue == 0 && p.saturation == 0 && p.lightness == 0) return 1;
      m_tables.resize(3 * (size_t)TONE_LUT_SIZE);
      uint16_t* hue = m_tables.data();
      // A setting of 100 turns hue by half the circle. The mask wraps the sum: at -50 the shift is
      // -16384, and hue 0 becomes 49152.
      const int64_t k = (int64_t)p.hue * 32768 / 100;
      for (int64_t i = 0; i < TONE_LUT_SIZE; ++i) hue[i] = (uint16_t)((i + k) & 0xFFFF);
      // The gain is steeper upwards than downwards: -50 gives 0.5, 0 gives 1 and 50 gives 2.
      // Lightness below uses other divisors, so -75 gives 0.5 and 100 gives 2.
      if (p.saturation < 1)
        FillScaledLut(hue + TONE_LUT_SIZE, p.saturation / 100.0 + 1, 0);
      else
        FillScaledLut(hue + TONE_LUT_SIZE, p.saturation / 50.0 + 1, 5000);
      if (p.lightness < 1)
        FillScaledLut(hue + 2 * TONE_LUT_SIZE, p.lightness / 150.0 + 1, 0);
      else
        FillScaledLut(hue + 2 * TONE_LUT_SIZE, p.lightness / 100.0 + 1, 20000);
    }
    if (p.rangeOn) {
      m_hueWeights.resize(TONE_LUT_SIZE);
      BuildHueWeights(p, m_hueWeights.data());
    }
  } catch (...) {
    m_tables = {};
    m_hueWeights = {};
    return 0;
  }
  SplitIntoBands(0, 0);
  RunParallel();
  m_tables = {};
  m_hueWeights = {};
  return m_bSuccess;
}

int CColorAdjust::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* S = band->source;
  ImageBGRA16* D = band->dest;
  if (!S || !D || S->IsEmpty() || D->width != S->width || D->height != S->height) return 0;
  const ColorAdjustParams& p = m_params;
  const bool balance = p.mode != 0;
  const bool restrict = p.rangeOn != 0;
  const int32_t w = S->width;
  std::vector<uint16_t> sourceHsl, work;
  // A failed allocation becomes a 0 result for this band instead of an exception leaving it.
  const bool allocated = platform::TryRun([&] {
    sourceHsl.resize(4 * (size_t)w);
    work.resize(4 * (size_t)w);
  });
  if (!allocated) return 0;
  const size_t rowBytes = (size_t)w * ImageBGRA16::kPixelSize;
  const uint16_t* t = m_tables.data();
  // Row by row through a scratch row, so that the source may also be the destination.
  for (int32_t y = band->firstOutputRow; y < band->endOutputRow; ++y) {
    const uint16_t* s = S->Row(y - band->firstRow);
    // Plain balance needs no HSL; a range does, since its weights are looked up by the source's
    // hue, not the changed one.
    if (!balance || restrict) {
      std::memcpy(sourceHsl.data(), s, rowBytes);
      ConvertBGRA16ToHSL(sourceHsl.data(), w);
    }
    if (balance) {
      for (int32_t x = 0; x < w; ++x) {
        work[4 * x] = t[s[4 * x]];
        work[4 * x + 1] = t[TONE_LUT_SIZE + s[4 * x + 1]];
        work[4 * x + 2] = t[2 * TONE_LUT_SIZE + s[4 * x + 2]];
        work[4 * x + 3] = s[4 * x + 3];
      }
    } else {
      std::memcpy(work.data(), sourceHsl.data(), rowBytes);
      for (int32_t x = 0; x < w; ++x) {
        uint16_t* q = &work[4 * x];
        // Converted pixels hold lightness, saturation and hue in that order, the reverse of the
        // order of the tables.
        q[2] = t[q[2]];
        q[1] = t[TONE_LUT_SIZE + q[1]];
        q[0] = t[2 * TONE_LUT_SIZE + q[0]];
      }
      ConvertHSLToBGRA16(work.data(), w);
    }
    if (restrict) {
      // Grey and weakly saturated pixels keep less of the change.
      for (int32_t x = 0; x < w; ++x) {
        uint16_t* q = &work[4 * x];
        const uint16_t* o = s + 4 * x;
        const int64_t weight = m_hueWeights[sourceHsl[4 * x + 2]];
        if (weight == 0) {
          std::memcpy(q, o, ImageBGRA16::kPixelSize);
          continue;
        }
        // At full weight, saturation 10000 gives 127, about half the change, and 20000 or more
        // gives all of it. A grey pixel with saturation 0 keeps its colour.
        const int64_t d = std::min<int64_t>(weight * sourceHsl[4 * x + 1] / 20000, 255);
        for (int c = 0; c < 3; ++c) q[c] = (uint16_t)((d * q[c] + (255 - d) * o[c]) / 255);
      }
    }
    std::memcpy(D->Row(y - band->firstRow), work.data(), rowBytes);
  }
  return 1;
}

// Lightness is the midpoint of the largest and smallest channel and is written even for greys,
// whose hue is 0. Hue is signed: red 60000, green 30000, blue 0 gives 5461, while swapping green
// and blue gives -5461, so a caller using it as a table index must wrap it first.
int64_t RGBToHueLightness(uint64_t pixel, uint16_t* lightness) {
  const int32_t b = (int32_t)(pixel & 0xFFFF), g = (int32_t)((pixel >> 16) & 0xFFFF),
                r = (int32_t)((pixel >> 32) & 0xFFFF);
  const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  if (lightness) *lightness = (uint16_t)((mx + mn) / 2);
  if (mx == mn) return 0;
  const double d = mx - mn;
  double h;
  if (r == mx)
    h = (g - b) * 10922 / d;
  else if (g == mx)
    h = (b - r) * 10922 / d + 21760;
  else
    h = (r - g) * 10922 / d + 43520;
  return (int64_t)std::trunc(h);
}
