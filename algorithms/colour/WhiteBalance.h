// Neutralising a colour cast from a given or an estimated white point.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

// 8 bytes, no size prefix; copied whole by CWhiteBalance::Run.
struct WhiteBalanceParams {
  uint16_t b = 0;
  uint16_t g = 0;
  uint16_t r = 0;
  uint16_t mode = 0;  // WB_MODE_*; any other value: balance on the given white point
};
static_assert(sizeof(WhiteBalanceParams) == 8 && offsetof(WhiteBalanceParams, mode) == 6);

inline constexpr uint16_t WB_MODE_AUTO = 0;       // estimate the white point
inline constexpr uint16_t WB_MODE_AUTO_SOFT = 1;  // estimate, pull R and B half-way to its luma, exponent 1.4
inline constexpr uint16_t WB_MODE_NONE = 2;       // leave the destination as it is
inline constexpr uint16_t WB_MODE_GIVEN = 65535;  // what the dialogs write for a picked white point

class CWhiteBalance : public CAlgorithm {
 public:
  WhiteBalanceParams m_params;

  int Run() override;
  // Levels the destination (auto levels, clip 0) and estimates the white point on it into the
  // record. 0 when the destination or a histogram cannot be allocated.
  int EstimateWhitePoint();
  // Passes B, G and R of the destination through the gains of the record's white point.
  int ApplyWhiteBalance();

  // The tables (B, G, R) that ApplyWhiteBalance uses for a white point; each holds 65536 entries.
  static void BuildWhiteBalanceLuts(const WhiteBalanceParams& params, uint16_t* lutB, uint16_t* lutG,
                                    uint16_t* lutR);
};
