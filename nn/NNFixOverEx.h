// Over-exposure repair (a developer test): a quarter-size copy of the photo is made, blown-out
// pixels with enough well-exposed neighbours are rebuilt by the fixoverex network, the others
// turn black, and the quarter picture is saved as small.bmp in the temporary folder. The
// destination receives an unchanged copy of the source.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"
#include "nn/NNet.h"

inline constexpr int32_t kFixOverExFolderUnits = 260;  // 259 units and the terminator
inline constexpr int32_t kFixOverExTile = 64;
// An encoded channel above this counts as blown out.
inline constexpr int32_t kFixOverExBlown = 253;

struct FixOverExParams {
  uint16_t size = 522;
  char16_t folder[kFixOverExFolderUnits] = {};  // the model's folder, ending in '/'
};
static_assert(sizeof(FixOverExParams) == 522);
static_assert(offsetof(FixOverExParams, folder) == 2);

class CNNFixOverEx : public CAlgorithm {
 public:
  CNNFixOverEx();
  ~CNNFixOverEx() override;

  // 1 on success. 0 for a folder that is not terminated within its units or does not end in
  // '/', a source that cannot be copied, a model that is missing or does not map three
  // channels to three over a whole tile, or missing memory.
  int Run() override;
  // The quarter picture of the source into |q|, repaired, saved (a failed save is only logged).
  int RepairQuarter(ImageBGRA8& q);
  // Rewrites |m| (alpha of |q|): 255 for a good pixel or a blown one with at least four good
  // pixels within the radius, 0 otherwise.
  void MarkRepairable(const ImageBGRA8& q, ImageMask8& m) const;
  // The neighbourhood radius in quarter pixels for the network's margin.
  int32_t Radius() const;

  FixOverExParams m_params;
  CNNet m_net;
};
