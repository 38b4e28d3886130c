/*
 * Builds and reshapes tone tables that map each 16-bit level to another, and converts them to and
 * from a compact curve of samples. The scaling and sine functions change a filled table in place,
 * entry by entry, so they can be chained; the levels and expansion functions overwrite the whole
 * table. CompactCurveLevel fixes the sample positions for both directions of the conversion, so
 * changing it changes the meaning of stored curves.
 */
#include "algorithms/framework/ToneLut.h"

#include <algorithm>
#include <cmath>

namespace {
double SrgbEncode(double x) { return x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; }
double SrgbDecode(double y) { return y < 0.0404499 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4); }

// trunc(x + 0.5) held in range before the conversion, so no gain can overflow it.
int64_t RoundHalfUp(double x) {
  double r = std::trunc(x + 0.5);
  if (r > 1e12) return (int64_t)1e12;
  if (r < -1e12) return (int64_t)-1e12;
  return (int64_t)r;
}
}  // namespace

// Samples lie closer together in the darkest levels, then every 512: index 6 is 1536, 130 is 65024
// and 131 is 65535.
int32_t CompactCurveLevel(int32_t i) {
  static constexpr int32_t kLow[6] = {0, 128, 300, 512, 700, 1024};
  if (i < 6) return kLow[i];
  if (i <= 130) return 512 * i - 1536;
  return 65535;
}

void ScaleLutWithKnee(uint16_t* lut, double gain, int32_t knee) {
  const int64_t k = knee;
  for (int64_t i = 0; i < TONE_LUT_SIZE; ++i) {
    const int64_t v = lut[i];
    int64_t s = RoundHalfUp((double)v * gain);
    if (k > 0 && v > 65535 - k) {
      // The weight grows from 0 at the knee to 256 at 65535, which keeps white fixed. With gain
      // 0.5 and knee 1000, 65035 gets weight 128 and becomes 48776, midway between 65035 and
      // 32518.
      const int64_t w = ((v - (65535 - k)) * 256) / k;
      s = (v * w + s * (256 - w)) >> 8;
    }
    lut[i] = (uint16_t)std::clamp<int64_t>(s, 0, 65535);
  }
}

void ScaleLutAroundMid(uint16_t* lut, double factor, int32_t knee) {
  const int64_t d = std::min<int64_t>(knee, 32766);
  const int64_t e = 32768 - d;
  for (int64_t i = 0; i < TONE_LUT_SIZE; ++i) {
    const int64_t v = lut[i];
    const int64_t c = v > 32768 ? v - 32768 : 32768 - v;
    int64_t s = RoundHalfUp((double)c * factor);
    if (d > 0 && c > e) {
      const int64_t w = ((c - e) * 256) / d;
      s = (c * w + s * (256 - w)) >> 8;
    }
    // A negative factor mirrors the distance; the ends stay inside 0..65535.
    s = std::clamp<int64_t>(s, -32768, 32767);
    // The outer clamp is needed for a mirrored distance: 32768 - (-32768) would be 65536.
    lut[i] = (uint16_t)std::clamp<int64_t>(v > 32767 ? 32768 + s : 32768 - s, 0, 65535);
  }
}

void ApplySineCurve(uint16_t* lut, double amount) {
  for (int32_t i = 0; i < TONE_LUT_SIZE; ++i) {
    const double t = lut[i] / 65536.0;
    // Roughly one full sine period, so the ends and middle barely move. With amount 0.1, 16384
    // becomes 22937.
    const double x = (t + amount * std::sin(6.283 * t)) * 65536.0;
    lut[i] = x <= 0.0 ? 0 : x >= 65535.0 ? 65535 : (uint16_t)x;
  }
}

void MakeLevelsLut(uint16_t* lut, int32_t black, int32_t white) {
  const double b = SrgbEncode(black / 65535.0);
  const double w = SrgbEncode(white / 65535.0);
  for (int32_t i = 0; i < TONE_LUT_SIZE; ++i) {
    const double e = SrgbEncode(i / 65535.0);
    // Testing black first also covers white at or below black: each entry takes one of the first
    // two branches and the division by w - b is never reached.
    if (e <= b) {
      lut[i] = 0;
    } else if (e >= w) {
      lut[i] = 65535;
    } else {
      const double v = std::trunc(SrgbDecode((e - b) / (w - b)) * 65535.0 + 0.5);
      lut[i] = (uint16_t)std::clamp(v, 0.0, 65535.0);
    }
  }
}

void CompactCurveFromLut(const uint16_t* lut, CompactCurve* curve) {
  for (int32_t i = 0; i < COMPACT_CURVE_SAMPLES; ++i) curve->samples[i] = lut[CompactCurveLevel(i)];
}

void LutFromCompactCurve(uint16_t* lut, const CompactCurve* curve) {
  for (int32_t i = 0; i + 1 < COMPACT_CURVE_SAMPLES; ++i) {
    const int32_t x0 = CompactCurveLevel(i);
    const int32_t dx = CompactCurveLevel(i + 1) - x0;
    const int32_t y0 = curve->samples[i];
    const int32_t dy = curve->samples[i + 1] - y0;
    // Neighbouring segments both write their shared end, with the same value. Samples are hit
    // exactly, so sampling the table again returns the same curve.
    for (int32_t k = 0; k <= dx; ++k) lut[x0 + k] = (uint16_t)(y0 + (k * dy) / dx);
  }
}

void CompactCurveFromBytes(const uint8_t* bytes, CompactCurve* curve) {
  for (int32_t i = 0; i < COMPACT_CURVE_SAMPLES; ++i)
    curve->samples[i] = (uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

void CompactCurveToBytes(const CompactCurve* curve, uint8_t* bytes) {
  for (int32_t i = 0; i < COMPACT_CURVE_SAMPLES; ++i) {
    bytes[2 * i] = (uint8_t)(curve->samples[i] & 0xFF);
    bytes[2 * i + 1] = (uint8_t)(curve->samples[i] >> 8);
  }
}
