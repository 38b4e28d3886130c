// The absolute value (code 7), element by element.
#pragma once
#include "nn/Layer.h"

class CAbsLayer : public CLayer {
 public:
  CNNPosMap signs;  // 1 where the input was above 0

  int Forward(const CNNImage& in) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  int CopyFrom(const CLayer& other) override;  // nothing to copy
};
