// Haze removal: the local brightest and darkest level around every point, estimated on a small
// blurred grey copy, stretch each pixel's local range toward black and white on the sRGB scale.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

struct DefogParams {
  uint16_t size = sizeof(DefogParams);
  uint16_t reserved = 0;
  int32_t window = 40;    // the local window reaches window / 2 pixels of the small copy
  int32_t strength = 50;  // percent
};
static_assert(sizeof(DefogParams) == 12 && offsetof(DefogParams, window) == 4 && offsetof(DefogParams, strength) == 8);

// Long side of the copy the haze is estimated on.
inline constexpr int32_t DEFOG_SMALL_SIDE = 200;

class CDefog : public CAlgorithm {
 public:
  CDefog() = default;
  ~CDefog() override { m_hazeMap.Free(); }

  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;
  // Turns the small copy grey in place, blurs it and writes the local maximum (R) and minimum (G)
  // of every pixel into map. 0 when an image cannot be made.
  int BuildHazeMap(ImageBGRA16* small, ImageBGRA16* map);
  // Size of the small copy of a width x height picture.
  static void SmallCopySize(int32_t width, int32_t height, int32_t* smallWidth, int32_t* smallHeight);

  DefogParams m_params;
  ImageBGRA16 m_hazeMap;  // full size: R local maximum, G local minimum; kept between runs
};

// value stretched from low..high to 0..65535, linear on the sRGB-encoded scale. Needs low < high.
uint16_t StretchLevelsSrgb(int32_t value, int32_t low, int32_t high);
