// Hue, saturation and brightness changed as functions of the hue.
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

// The three tables, 65536 entries each and indexed by hue, are what m_pParams points at (no
// size prefix): hue offset + 32768, saturation factor x 32768 / 100, brightness factor likewise.
inline constexpr uint16_t HSB_CURVE_NEUTRAL = 32768;

class CHSBCurve : public CAlgorithm {
 public:
  const uint16_t* m_pTables = nullptr;
  // 0 without tables.
  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;
};
