// The pixel shuffle that turns channels into pixels (code 8).
#pragma once
#include "nn/Layer.h"

// Depth to space by a factor f: output(f x + l, f y + k, m) = input(x, y, (k f + l) c' + m)
// with c' = c / f^2; c must be a multiple of f^2.
class CShuffleLayer : public CLayer {
 public:
  int32_t factor = 1;

  int Forward(const CNNImage& in) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer& other) override;
  void AddMargin(int64_t& scale, int64_t&) const override { scale /= factor > 0 ? factor : 1; }
  int32_t OutputChannels(const CNNet& owner, int32_t position) const override;
  int32_t ProducedChannels(int32_t in) const override;
};
