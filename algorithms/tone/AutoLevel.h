// Automatic tonal stretches from histograms: per-channel levels and luma contrast, each with a
// perceptual (sRGB-encoded) or a linear stretch. Called directly; there is no Run of its own.
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "algorithms/framework/ReplayableSteps.h"

// Limits of the automatic black and white points.
inline constexpr int32_t AUTO_LEVEL_MAX_BLACK = 30000;
inline constexpr int32_t AUTO_LEVEL_MIN_WHITE = 40000;

class CAutoLevel : public CAlgorithm {
 public:
  // Clips are per mille of the pixel count. Each routine makes dst the stretched src (dst may be
  // src) and returns 0 when dst or a histogram cannot be allocated.
  static int AutoLevels(const ImageBGRA16* src, ImageBGRA16* dst, double clip);
  static int AutoContrast(const ImageBGRA16* src, ImageBGRA16* dst, int32_t clip);
  static int AutoLevelsLinear(const ImageBGRA16* src, ImageBGRA16* dst, double clip);
  static int AutoContrastLinear(const ImageBGRA16* src, ImageBGRA16* dst);

  // The first level from either end of a 65536-bin histogram where the running count exceeds
  // limit; the black point stops at 30000, the white point at 40000.
  static void FindLevels(const uint32_t* histogram, uint64_t limit, int32_t* black, int32_t* white);
  // Straight stretch of black..white to 0..65535.
  static void MakeLinearLevelsLut(uint16_t* lut, int32_t black, int32_t white);
};

// Replay of ALG_AUTO_LEVELS and ALG_AUTO_CONTRAST: data byte 0 plain, 1 linear; clip 2 per mille.
int ReplayAutoLevels(const ReplayStepCall& call);
int ReplayAutoContrast(const ReplayStepCall& call);
