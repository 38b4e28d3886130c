// Residual block (code 10): a nested network whose output is added to the block's input,
// cropped to the nested output's size, and passed through a per-channel activation.
#pragma once
#include <vector>

#include "nn/NNet.h"

class CResnetLayer : public CLayer {
 public:
  CNNet nested;
  std::vector<ActivationRecord> channelActs;  // one per channel, all of one code
  int32_t crop = 0;                           // nested margin / 2: where the input is read

  explicit CResnetLayer(const CpuFeatures* cpu = nullptr) : nested(cpu) { learningRate = 0.02f; }

  int Forward(const CNNImage& in) override;
  int BackwardFromNext(const CNNImage* target, CLayer* nextLayer) override;
  int SetOutputGradient(const CNNImage& g) override;
  // The nested path's input gradient plus the skip path's gradient.
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  int UpdateWeights(int accumulate) override;
  // The nested layers get the rate halved after every pooling and doubled after every
  // shuffle, as their resolution changes.
  void SetLearningRate(float rate) override;
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer& other) override;
  void AddMargin(int64_t& scale, int64_t& sum) const override { sum += scale * nested.GetMargin(); }
  int32_t OutputChannels(const CNNet&, int32_t) const override { return nested.GetOutputChannels(); }
  int32_t ProducedChannels(int32_t) const override { return (int32_t)channelActs.size(); }
  int32_t ExpectedInputChannels() const override { return (int32_t)channelActs.size(); }

 private:
  // The derivative of each channel's activation, applied to the gradient image.
  int ApplyActivationToGradient();
};
