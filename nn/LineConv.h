// Line convolution (code 11): a kernel of L taps along a row (horizontal, 1 x L) or a
// column (vertical, L x 1), run with the column-strip scheme of the convolution layers.
#pragma once
#include <memory>
#include <vector>

#include "nn/Layer.h"

// One filter: weight of tap t and channel c at t x K + c.
class CLineConvNode : public CNNode {
 public:
  std::vector<float> weights;
  float bias = 0;
  int32_t weightCount = 0;
  NNMatrix velocity;  // 1 x (L x K): the last weight steps (momentum)

  void Release() override {
    weights.clear();
    weightCount = 0;
  }
};

class CLineConv : public CLayer {
 public:
  uint8_t direction = 0;   // nonzero: horizontal
  int32_t length = 0;      // L
  int32_t inChannels = 0;  // K
  int32_t filterCount = 0; // F
  int32_t weightCount = 0; // L x K
  float momentum = 0.9f;
  std::vector<std::unique_ptr<CLineConvNode>> filters;
  NNMatrix packed;   // filter-major, each filter in its own order
  NNMatrix flipped;  // per input channel c, tap t, filter f: weight (L - 1 - t, c) of f
  int32_t margin = 0;  // L - 1 once a gradient is prepared

  ~CLineConv() override { CLineConv::Release(); }

  // F filters of L x K weights (zero), bias 0, the activation code with parameter 0.05.
  // F 0 gives a layer without filters.
  int Init(uint8_t dir, int32_t f, int32_t l, int32_t k, int32_t code);
  // Rebuilds both banks; run after every change of weights.
  virtual int PackWeights();

  bool Horizontal() const { return direction != 0; }

  void Release() override;
  int Forward(const CNNImage& in) override;
  int BackwardFromNext(const CNNImage* target, CLayer* nextLayer) override;
  int SetOutputGradient(const CNNImage& g) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  // accumulate 0 applies the step; any other value leaves the weights as they are.
  int UpdateWeights(int accumulate) override;
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer& other) override;
  void AddMargin(int64_t& scale, int64_t& sum) const override {
    if (direction) sum += scale * (length - 1);
  }
  int32_t OutputChannels(const CNNet&, int32_t) const override { return filterCount; }
  int32_t ProducedChannels(int32_t) const override { return filterCount; }
  int32_t ExpectedInputChannels() const override { return inChannels; }

 private:
  // out(x, y, j) = line window of |in| at (x, y) . filter j of |bank| (L x in.channels
  // weights each, out.channels filters); with |activate| plus bias and activation.
  int Convolve(const CNNImage& in, CNNImage& out, const float* bank, bool activate);
  // The padded gradient image with |centre| (the output's error) in its middle, each value
  // carried back through its filter's activation.
  int SetGradientCentre(const CNNImage& centre);
  void UpdateFilter(int32_t f, const CNNImage& g, const CNNImage& x, float* delta, int accumulate);

  CNNImage m_errorScratch;
  CNNImage m_inputScratch;
};
