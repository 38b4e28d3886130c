// The variations of the exposure and colour variation dialogs: steps of exposure, contrast and
// red, green or blue, applied through three tone tables in the caller's thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

struct VisualParams {
  uint16_t size = sizeof(VisualParams);
  uint16_t reserved = 0;
  int32_t contrast = 0;  // steps; negative = less
  int32_t exposure = 0;
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
  int32_t step = 0;  // step size, set by ApplyVariant
};
static_assert(sizeof(VisualParams) == 28 && offsetof(VisualParams, exposure) == 8 &&
              offsetof(VisualParams, step) == 24);

class CVisual : public CAlgorithm {
 public:
  // The dialogs fill this directly before each ApplyVariant.
  VisualParams m_params;

  // dst = src through the variant of m_params at this step size. 1/0.
  int ApplyVariant(const ImageBGRA16* src, ImageBGRA16* dst, int32_t step);
  // Builds the R, G, B tables of m_params. 0 when they cannot be allocated.
  int BuildVisualTables();
  bool HasTables() const { return !m_tables.empty(); }
  const uint16_t* Table(int channel) const { return m_tables.data() + (size_t)channel * 65536; }

 private:
  std::vector<uint16_t> m_tables;  // R, G, B
  VisualParams m_built;            // the record the tables were built from
};
