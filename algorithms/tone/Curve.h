// Tone curves: one or three 65536-entry tables in five channel modes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

inline constexpr int32_t CURVE_MODE_RGB = 0;   // one table for B, G and R
inline constexpr int32_t CURVE_MODE_LUMA = 4;  // one table on the luma
// Modes 1, 2 and 3 carry three tables: R, G, B.

// In memory only: the stored step keeps compact curves and the replay expands them.
struct CurveParams {
  uint16_t size = sizeof(CurveParams);
  uint16_t reserved0 = 0;
  int32_t mode = CURVE_MODE_RGB;
  int32_t entries = 0;  // 65536 or 196608
  int32_t reserved1 = 0;
  const uint16_t* tables = nullptr;
  uint64_t reserved2 = 0;
};
static_assert(sizeof(CurveParams) == 32 && offsetof(CurveParams, mode) == 4 && offsetof(CurveParams, entries) == 8 &&
              offsetof(CurveParams, tables) == 16);

class CCurve : public CAlgorithm {
 public:
  CurveParams m_params;
  // 0 when the record's tables are missing or shorter than its mode needs.
  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;
};
