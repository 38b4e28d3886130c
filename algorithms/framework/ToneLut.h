// 16-bit tone tables (65536 u16 entries, index = input level) and their compact stored form.
#pragma once
#include <cstdint>

inline constexpr int32_t TONE_LUT_SIZE = 65536;
inline constexpr int32_t COMPACT_CURVE_SAMPLES = 132;

// A tone table sampled at 132 fixed input levels; stored as 264 little-endian bytes.
struct CompactCurve {
  uint16_t samples[COMPACT_CURVE_SAMPLES];
};
static_assert(sizeof(CompactCurve) == 264);

// Input level of compact sample i (0..131).
int32_t CompactCurveLevel(int32_t i);

// Multiplies every entry by gain, easing back to the unscaled entry over the top knee levels.
void ScaleLutWithKnee(uint16_t* lut, double gain, int32_t knee);
// Scales every entry's distance from 32768 by factor, easing back over the outermost knee levels.
void ScaleLutAroundMid(uint16_t* lut, double factor, int32_t knee);
// Adds amount * sin(6.283 v) to every entry v on a 0..1 scale.
void ApplySineCurve(uint16_t* lut, double amount);
// Fills lut with the stretch of black..white to 0..65535, linear in the sRGB-encoded scale.
void MakeLevelsLut(uint16_t* lut, int32_t black, int32_t white);
void CompactCurveFromLut(const uint16_t* lut, CompactCurve* curve);
void LutFromCompactCurve(uint16_t* lut, const CompactCurve* curve);

// The stored byte form (264 bytes, little-endian).
void CompactCurveFromBytes(const uint8_t* bytes, CompactCurve* curve);
void CompactCurveToBytes(const CompactCurve* curve, uint8_t* bytes);
