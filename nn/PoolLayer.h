// Pooling (code 3), and the helpers that the weightless layers share.
#pragma once
#include "nn/Layer.h"

// Maximum (mode 1) or average (mode 2) over n x n windows, n 2 or 3. Maximum pooling keeps
// the winner of every window (0..n*n-1, row by row; the first of equal maxima) in the
// position map for the paired upsampling layer.
class CPoolLayer : public CLayer {
 public:
  CNNPosMap positions;
  uint8_t mode = 1;
  uint8_t size = 2;

  int Forward(const CNNImage& in) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer& other) override;
  void AddMargin(int64_t& scale, int64_t&) const override { scale *= size; }

  // One output row of a pass over |in|.
  void PoolRow(const CNNImage& in, int32_t row);
  bool Valid() const { return (mode == 1 || mode == 2) && (size == 2 || size == 3); }
};

// Shape check shared by the gradient passes of the weightless layers: with margin 0 the
// destination becomes a cleared image of the input's shape; otherwise it must be that shape
// grown by |m| on every side (the caller has cleared it).
int PrepareInputGradient(CNNImage& dst, int32_t m, const CNNImage* input);
// The layer's gradient image is the error of its current output.
bool GradientFitsOutput(const CLayer& l);

// The running maxima of n channels: where v[c] is strictly greater than best[c], best[c]
// takes it and position[c] becomes |pos|.
void KeepLarger(float* best, uint8_t* position, const float* v, int32_t n, uint8_t pos);
