// Colour balance through a white point, or hue, saturation and lightness changes, optionally
// restricted to a range of hues.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "algorithms/colour/WhiteBalance.h"

struct ColorAdjustParams {
  uint16_t size = sizeof(ColorAdjustParams);
  uint16_t reserved = 0;
  int32_t mode = 0;                // other than 0: colour balance; 0: hue, saturation, lightness
  int32_t balance[3] = {0, 0, 0};  // R, G, B offsets, -128..127
  int32_t hue = 0;                 // shift in percent of half a turn
  int32_t saturation = 0;
  int32_t lightness = 0;
  int32_t rangeOn = 0;                // hue-range restriction
  int32_t range[4] = {0, 0, 0, 0};    // corners r0 <= r1 <= r2 <= r3 on the offset hue scale
  int32_t rangeOffset = 0;
};
static_assert(sizeof(ColorAdjustParams) == 56 && offsetof(ColorAdjustParams, balance) == 8 &&
              offsetof(ColorAdjustParams, hue) == 20 && offsetof(ColorAdjustParams, rangeOn) == 32 &&
              offsetof(ColorAdjustParams, range) == 36 && offsetof(ColorAdjustParams, rangeOffset) == 52);

class CColorAdjust : public CAlgorithm {
 public:
  ColorAdjustParams m_params;
  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;

  // Weight 0..255 of every hue (0..65535) for the record's range corners and offset.
  static void BuildHueWeights(const ColorAdjustParams& params, uint8_t* weights);

  WhiteBalanceParams m_whitePoint;
  std::vector<uint16_t> m_tables;  // balance: B, G, R tables; HSL: hue, saturation, lightness tables
  std::vector<uint8_t> m_hueWeights;
};

// Hue (may be negative when R is largest) and lightness of one B, G, R, A pixel word; the hue
// circle has its green at 21760 and its blue at 43520.
int64_t RGBToHueLightness(uint64_t pixel, uint16_t* lightness);
