// The graduated filter: the picture is rendered twice, with two exposures or two tints, and the
// two renderings are blended along a linear gradient at an angle, then mixed over the source.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

struct GradientFilterParams {
  uint16_t size = sizeof(GradientFilterParams);
  uint16_t pad = 0;
  int32_t mode = 1;        // non-zero: exposure gradient; 0: colour gradient
  double middle = -1.0;    // exposure gradient: the ends get exposures (m - 1) x 10 and (m + 1) x 10
  uint16_t tintA[4] = {0, 0, 0, 65535};              // colour gradient, first end: B, G, R, A
  uint16_t tintB[4] = {65525, 65525, 65525, 65535};  // second end
  int32_t strength = 50;   // percent of the blend mixed over the source
  int32_t angle = 0;       // degrees; 0 runs from top to bottom, 90 from left to right
  int32_t start = 33;      // the transition runs from 10 x start to 10 x end on a 0..1000 scale
  int32_t end = 66;
};
static_assert(sizeof(GradientFilterParams) == 48 && offsetof(GradientFilterParams, middle) == 8 &&
              offsetof(GradientFilterParams, tintA) == 16 && offsetof(GradientFilterParams, tintB) == 24 &&
              offsetof(GradientFilterParams, strength) == 32 && offsetof(GradientFilterParams, end) == 44);

class CGradientFilter : public CAlgorithm {
 public:
  GradientFilterParams m_params;
  ImageBGRA16 m_firstEnd;  // the first end's rendering, kept between runs
  double m_dRadius = 0;    // half the diagonal

  ~CGradientFilter() override { m_firstEnd.Free(); }

  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;

 private:
  int RenderEnds();
};
