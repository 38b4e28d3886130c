// Enlarges an 8-bit matte to the size of a colour picture (up to 16 times), refining every
// non-uniform 32 x 32 tile with maskup.nnm guided by the colours.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ImageBuffer.h"
#include "algorithms/geometry/ImageSize.h"
#include "nn/NNet.h"

// A resampler for inner steps: reports no progress of its own.
class QuietImageSize : public CImageSize {
 public:
  QuietImageSize();
};

// Copies of one network for tiles worked side by side. A copy is lent to one tile at a time
// (a thread that waits inside a network's own parallel loop may start another tile), and
// every copy computes exactly what the original does.
class NetworkPool {
 public:
  explicit NetworkPool(const CNNet& net) : m_net(net) {}
  // A free copy, made when none is free; null when it cannot be made.
  std::unique_ptr<CNNet> Borrow();
  void Return(std::unique_ptr<CNNet> net);

 private:
  const CNNet& m_net;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<CNNet>> m_free;
};

// 1 when |net| is a sound matte refiner: four input channels, an even margin, the scale kept
// and one output channel, so that its output has exactly the tile's size.
int IsMatteRefiner(const CNNet& net);

// The small matte's column (row) that guides column x of a W-wide enlargement of a w-wide matte.
inline int32_t GuideIndex(int32_t x, int32_t W, int32_t w) {
  return (int32_t)std::min<int64_t>(w - 1, ((int64_t)x * w + W / 2) / W);
}

class MaskUpsampler {
 public:
  double m_ratio = 0;
  ImageMask8 m_intermediate;
  CNNet m_net;
  int32_t m_progressStart = 0;
  int32_t m_progressEnd = 100;
  CAlgorithm* m_pAlgorithm = nullptr;  // receives progress; may be null

  MaskUpsampler() = default;
  ~MaskUpsampler();
  MaskUpsampler(const MaskUpsampler&) = delete;
  MaskUpsampler& operator=(const MaskUpsampler&) = delete;

  // out takes colour's size and the enlarged small matte; 1 or 0 (ratio above 16, no model).
  int Run(const ImageBGRA16* colour, const ImageMask8* small, ImageMask8* out);
  // maskup.nnm from the algorithm thread's program folder, checked to be a matte refiner.
  int LoadModel();
  // One step: nearest-sampled guide alpha, then the network over every non-uniform tile.
  int RefineStep(const ImageBGRA16* colour, const ImageMask8* small, ImageMask8* out);
};
