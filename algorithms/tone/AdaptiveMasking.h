// The contrast algorithm that the defog dialog holds beside its defog; it never runs it.
#pragma once
#include "algorithms/framework/Algorithm.h"

class CAdaptiveMaskingContrast : public CAlgorithm {
 public:
  CAdaptiveMaskingContrast() = default;
  ~CAdaptiveMaskingContrast() override = default;
};
