// Desaturation and separate tints of shadows, midtones and highlights.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

struct ToneMakerParams {
  uint16_t size = sizeof(ToneMakerParams);
  uint16_t reserved = 0;
  int32_t weightR = 30;  // grey mix, percent; the three sum to at most 100
  int32_t weightG = 59;
  int32_t weightB = 11;
  int32_t desaturation = 0;  // percent
  int32_t tint = 0;          // strength, percent
  uint16_t shadow[4] = {0, 0, 0, 0};     // B, G, R, A
  uint16_t midtone[4] = {0, 0, 0, 0};    // B, G, R, A
  uint16_t highlight[4] = {0, 0, 0, 0};  // B, G, R, A
};
static_assert(sizeof(ToneMakerParams) == 48 && offsetof(ToneMakerParams, desaturation) == 16 &&
              offsetof(ToneMakerParams, shadow) == 24 && offsetof(ToneMakerParams, midtone) == 32 &&
              offsetof(ToneMakerParams, highlight) == 40);

class CToneMaker : public CAlgorithm {
 public:
  ToneMakerParams m_params;
  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;
  // Fills the three tint tables (R, G, B) from m_params, allocating them when needed (the
  // toning dialog calls it for its preview). 0 only when they cannot be allocated.
  int BuildToneTables();
  const uint16_t* Table(int channel) const { return m_tables.data() + (size_t)channel * 65536; }

  std::vector<uint16_t> m_tables;  // R, G, B
};
