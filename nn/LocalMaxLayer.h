// The sliding local maximum (code 6).
#pragma once
#include "nn/Layer.h"

// Maximum over an N x N window moved by one pixel, N 1..8; the image shrinks by N - 1.
class CLocalMaxLayer : public CLayer {
 public:
  static constexpr int32_t kMaxWindow = 8;
  static constexpr uint8_t kNoWinner = 255;

  uint8_t window = 0;
  CNNPosMap positions;  // per output element: winner column + N x row, or kNoWinner
  CNNPosMap counts;     // per input element: how many windows it won (gradient pass)

  int Forward(const CNNImage& in) override;
  // Every input element receives the mean of the errors of the windows it won.
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer& other) override;
  void AddMargin(int64_t& scale, int64_t& sum) const override { sum += scale * (window - 1); }
};
