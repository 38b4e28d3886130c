// Layers that change the resolution without weights: pooling (code 3), the upsampling that
// undoes a pooling (code 5) and the pixel shuffle that turns channels into pixels (code 8).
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

// Doubles the resolution: after a maximum pooling every value goes back where the maximum
// came from (zeros elsewhere), after an average pooling it fills its 2 x 2 block. Only
// pairs with a pooling of size 2.
class CUpsamplingLayer : public CLayer {
 public:
  CPoolLayer* Pool() const;

  int Forward(const CNNImage& in) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  // No record; loading checks that the pooling it pairs with can be undone.
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer&) override { return 1; }  // the pairing comes with the network
  void AddMargin(int64_t& scale, int64_t&) const override { scale /= 2; }
};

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

// Shape check shared by the gradient passes of the weightless layers: with margin 0 the
// destination becomes a cleared image of the input's shape; otherwise it must be that shape
// grown by |m| on every side (the caller has cleared it).
int PrepareInputGradient(CNNImage& dst, int32_t m, const CNNImage* input);
// The layer's gradient image is the error of its current output.
bool GradientFitsOutput(const CLayer& l);

// The running maxima of n channels: where v[c] is strictly greater than best[c], best[c]
// takes it and position[c] becomes |pos|.
void KeepLarger(float* best, uint8_t* position, const float* v, int32_t n, uint8_t pos);
