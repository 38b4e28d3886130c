// Diffuse glow: a tonal range of the picture is isolated by a tone table, blurred and blended back,
// mixed with the picture (mode 0) or added on top of it (any other mode).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

struct DiffuseParams {
  uint16_t size = sizeof(DiffuseParams);
  uint8_t blendMode = 0;  // 0 mix, non-zero add
  uint8_t pad[5] = {};
  double radius = 3.0;    // Gaussian sigma of the glow
  int32_t amount = 35;    // percent
  int32_t highlight = 0;
  int32_t shadow = 0;     // mix mode only
  uint8_t unused[4] = {};
};
static_assert(sizeof(DiffuseParams) == 32 && offsetof(DiffuseParams, radius) == 8 &&
              offsetof(DiffuseParams, amount) == 16 && offsetof(DiffuseParams, shadow) == 24);

class CDiffuseFilter : public CAlgorithm {
 public:
  DiffuseParams m_params;

  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;

  // The tone table that isolates the glowing range: 0 below the black point, 65535 from the
  // white point, linear between.
  static void BuildToneTable(const DiffuseParams& params, uint16_t* table);

 private:
  std::vector<uint16_t> m_tone;
  bool m_bSingleBand = true;
};
