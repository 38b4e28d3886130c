// The channel mixer: a 3 x 4 RGB matrix, or a new luma mixed from R, G and B.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

// Percentages of input R, G, B and a constant in percent of 65535, per output.
struct ColorMixerRow {
  int32_t r, g, b, constant;
};

struct ColorMixerParams {
  uint16_t size = sizeof(ColorMixerParams);
  uint16_t reserved = 0;
  int32_t mode = 0;  // 0 RGB matrix, other values the luma mixer
  ColorMixerRow red{100, 0, 0, 0};
  ColorMixerRow green{0, 100, 0, 0};
  ColorMixerRow blue{0, 0, 100, 0};
  ColorMixerRow luma{30, 60, 10, 0};
};
static_assert(sizeof(ColorMixerParams) == 72 && offsetof(ColorMixerParams, red) == 8 &&
              offsetof(ColorMixerParams, green) == 24 && offsetof(ColorMixerParams, blue) == 40 &&
              offsetof(ColorMixerParams, luma) == 56);

class CColorMixer : public CAlgorithm {
 public:
  ColorMixerParams m_params;
  int Run() override;
};
