// Local saturation contrast against a blurred copy. The blur is made once over the whole picture
// and only the per-pixel step runs in bands, so the result does not depend on the band split.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

struct ColorContrastParams {
  uint16_t size = sizeof(ColorContrastParams);
  uint16_t reserved = 0;
  int32_t strength = 0;
};
static_assert(sizeof(ColorContrastParams) == 8 && offsetof(ColorContrastParams, strength) == 4);

class CColorContrast : public CAlgorithm {
 public:
  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;
  // Blur sigma of a picture size: min(width, height) / 50.
  static double BlurSigma(int32_t width, int32_t height);

  ColorContrastParams m_params;
  double m_dSigma = 0;

 private:
  ImageBGRA16* m_pHsl = nullptr;      // the source in HSL, during a run
  ImageBGRA16* m_pBlurred = nullptr;  // its blur
};
