// Brightness and contrast through one 16-bit tone table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

struct BrightnessContrastParams {
  uint16_t size = sizeof(BrightnessContrastParams);
  uint16_t reserved = 0;
  int32_t brightness = 0;
  int32_t contrast = 0;
};
static_assert(sizeof(BrightnessContrastParams) == 12 && offsetof(BrightnessContrastParams, brightness) == 4 &&
              offsetof(BrightnessContrastParams, contrast) == 8);

class CBrightnessContrast : public CAlgorithm {
 public:
  BrightnessContrastParams m_params;
  int Run() override;
  // The table of a brightness and a contrast.
  static void BuildTable(int32_t brightness, int32_t contrast, uint16_t* lut);
};
