// Layers that connect other layers: the branch layer (code 12), which runs one input
// through parallel branches and concatenates their outputs by channel, and the dense
// convolution (code 13), a transposed convolution whose output also receives the spread
// inputs of the dense layers before it in its run.
#pragma once
#include <memory>
#include <vector>

#include "nn/ConvLayer.h"
#include "nn/NNet.h"

// One branch: a nested network, or the identity when it has no layers.
struct HubBranch {
  explicit HubBranch(const CpuFeatures* cpu = nullptr) : net(cpu) {}
  CNNet net;
  int32_t crop = 0;       // input pixels left out over both sides
  CNNImage input;         // the cropped input
  CNNImage inputGradient; // after a backward pass: the error of that input
  CNNImage gradient;      // the branch's slice of the layer's error
  int32_t offset = 0;     // first channel in the concatenated output
  int32_t channels = 0;
};

class CHubLayer : public CLayer {
 public:
  static constexpr int32_t kMaxBranches = 1024;

  std::vector<std::unique_ptr<HubBranch>> branches;
  int32_t maxMargin = 0;      // M: the largest branch margin
  int32_t totalChannels = 0;  // T: all branch channels
  int32_t inChannels = 0;     // K
  CNNImage inputGradient;

  ~CHubLayer() override { CHubLayer::Release(); }

  // Crops, channel counts and offsets of the branches, and M and T; 0 when a branch gives
  // no image or the channels do not fit one image.
  int PrepareBranches();

  void Release() override;
  int Forward(const CNNImage& in) override;
  int BackwardFromNext(const CNNImage* target, CLayer* nextLayer) override;
  int SetOutputGradient(const CNNImage& g) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  int UpdateWeights(int accumulate) override;
  void SetLearningRate(float rate) override;
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer& other) override;
  void AddMargin(int64_t& scale, int64_t& sum) const override { sum += scale * maxMargin; }
  int32_t OutputChannels(const CNNet&, int32_t) const override { return totalChannels; }
  int32_t ProducedChannels(int32_t) const override { return totalChannels; }
  int32_t ExpectedInputChannels() const override { return inChannels; }

 private:
  // K from the first branch with a network, whose first layer must be a convolution.
  int TakeInputChannels();
  // Carries the layer's error back through every branch into the input gradient.
  int BranchesBackward();
};

class CDensConvLayer : public CDeconvLayer {
 public:
  std::vector<CLayer*> earlier;  // the run's layers up to this one (not owned)
  std::vector<CLayer*> later;    // the run's layers from this one on (not owned)

  int Forward(const CNNImage& in) override;
  int BackwardFromNext(const CNNImage* target, CLayer* nextLayer) override;
  int SetOutputGradient(const CNNImage& g) override;
  int SetTarget(const CNNImage& t) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  void LinkDenseRun(std::span<CLayer* const> e, std::span<CLayer* const> l) override;

  // Every earlier layer's spread input has this layer's output channels.
  int LinksFit() const;

 protected:
  const CNNImage& ActivatedOutput() const override { return earlier.empty() ? output : m_activated; }

 private:
  CNNImage m_activated;  // the output before the skip connections were added
  // The error of the output itself (before the activation), which the skip connections
  // carry back unchanged.
  CNNImage m_outputError;
};
