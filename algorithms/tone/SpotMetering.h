// Exposure set so that a metered spot becomes a middle tone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

// 8 bytes, no size prefix.
struct SpotMeteringParams {
  uint16_t b = 0;
  uint16_t g = 0;
  uint16_t r = 0;
  uint16_t mode = 0;  // 0: plain auto levels; otherwise expose for the spot
};
static_assert(sizeof(SpotMeteringParams) == 8 && offsetof(SpotMeteringParams, mode) == 6);

class CSpotMetering : public CAlgorithm {
 public:
  SpotMeteringParams m_params;
  int Run() override;
  // The exposure gain that brings a spot of this luma to 25000 (0.5 .. 2.5).
  static double SpotGain(int32_t luma);
};
