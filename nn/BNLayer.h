// The per-tile normalisation with a learned scale and shift per channel (code 9).
#pragma once
#include <vector>

#include "nn/Layer.h"

// Channel record of the normalisation layer.
struct BNChannel {
  float gamma = 1;          // scale, from the model
  float beta = 0;           // shift, from the model
  float mean = 0;           // of the current input
  float variance = 0;
  float gammaGradient = 0;  // sum of error x normalised input
  float betaGradient = 0;   // sum of error
  float sumScaledError = 0;        // sum of gamma x error
  float sumScaledErrorXhat = 0;    // sum of gamma x error x normalised input
  float deviation = 0;      // sqrt(variance + 1e-8)
};
static_assert(sizeof(BNChannel) == 36);

// Normalises every channel by the mean and deviation of the current input (each tile by
// itself, no running averages), then scales and shifts it.
class CBNLayer : public CLayer {
 public:
  int32_t channelCount = 0;
  std::vector<BNChannel> table;
  CNNImage xhat;  // the normalised input, kept for the gradient

  // n fresh records (scale 1, the rest 0); 0 for n outside 1..1024 or no memory.
  int SetChannels(int32_t n);

  int Forward(const CNNImage& in) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  int UpdateWeights(int accumulate) override;
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer& other) override;
  int32_t ExpectedInputChannels() const override { return channelCount; }

 private:
  std::vector<float> m_rows;  // mean, variance, deviation, gamma, beta: one row each
};
