// Conversion to black and white: fixed, adaptive, error diffusion or halftone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

inline constexpr int32_t THRESHOLD_FIXED = 0;
inline constexpr int32_t THRESHOLD_ADAPTIVE = 1;
inline constexpr int32_t THRESHOLD_DIFFUSION = 2;
inline constexpr int32_t THRESHOLD_HALFTONE = 3;

struct ThresholdParams {
  uint16_t size = sizeof(ThresholdParams);
  uint16_t reserved = 0;
  int32_t mode = THRESHOLD_FIXED;
  int32_t level = 50;    // percent (fixed and adaptive)
  int32_t softness = 0;  // fixed: x 20 levels; adaptive: x 15 levels
  int32_t window = 0;    // adaptive: radius value / 5 + 1 on the reduced copy
};
static_assert(sizeof(ThresholdParams) == 20 && offsetof(ThresholdParams, window) == 16);

class CThreshold : public CAlgorithm {
 public:
  ThresholdParams m_params;
  // Seed of the error diffusion's jitter; each run draws from its own engine started with it,
  // so a run is reproducible and runs on other threads do not disturb it.
  uint32_t m_nRandomSeed = 0x51A7u;

  int Run() override;

 private:
  static int64_t Luma(const uint16_t* p) { return (6 * (int64_t)p[1] + 3 * (int64_t)p[2] + p[0]) / 10; }
  // Black below lo, white from hi on, a ramp between.
  static uint16_t Ramp(int64_t y, int64_t lo, int64_t hi) {
    if (y < lo) return 0;
    if (y >= hi) return 65535;
    return (uint16_t)((y - lo) * 65535 / (hi - lo));
  }
  static void SetGrey(uint16_t* p, uint16_t v) { p[0] = p[1] = p[2] = v; }

  void Fixed();
  void Adaptive();
  // 0 when their working memory cannot be allocated.
  int ErrorDiffusion();
  int Halftone();
};
