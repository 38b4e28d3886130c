// A network: an ordered list of layers, run forward tile after tile, trained where needed.
#pragma once
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "algorithms/CpuFeatures.h"
#include "nn/Layer.h"

// Makes an empty layer of a type code's class with its class defaults; null for an unknown
// code, a code whose class this build lacks, or no memory.
CLayer* NewLayerForCode(int32_t code);

class CNNet {
 public:
  CpuFeatures cpu;       // probed at construction; its vector width drives every dot product
  int32_t parallel = 1;  // 1: convolution and pooling loops may run through tbb

  CNNet();
  ~CNNet();
  CNNet(const CNNet&) = delete;
  CNNet& operator=(const CNNet&) = delete;

  // Appends a new layer of |code| (1..13). Null, with nothing changed, for another code, a
  // class not available, no memory, or a layer that cannot follow the list so far: an
  // upsampling layer without an unpaired pooling layer before it, a fully connected layer
  // after anything but a fully connected or convolution-family layer, or any other layer
  // after a fully connected one.
  CLayer* AddLayer(int32_t code);
  // AddLayer for a layer made elsewhere: takes ownership (deleting it when refused).
  CLayer* AdoptLayer(CLayer* layer, int32_t code);
  void Clear();

  // Runs every layer in order on |in| (which must outlive the pass when the network is
  // trained afterwards). 0 at the first failing layer.
  int Forward(const CNNImage& in);
  // The last layer's output when that layer produces an image, else null (also when empty).
  CNNImage* GetOutput();
  // Border in input pixels the network consumes over both sides of its input.
  int32_t GetMargin() const;
  // Channels produced by |layer| (0 when it is absent or the first layer) or, with null, by
  // the network.
  int32_t GetOutputChannels(const CLayer* layer = nullptr) const;
  // Channels produced by the layer before |position|; 0 for the first position.
  int32_t ChannelsBefore(int32_t position) const;
  // Copies the layers of |other| into this empty network; 0 when a layer cannot be copied.
  int CopyFrom(const CNNet& other);
  void LinkDenseBlocks();

  // Training of fully connected networks.
  int ForwardFlat(const NNMatrix& x);
  int TrainStep(const NNMatrix& target);
  // Propagates the output gradient |g| back to the gradient of the input, into |d|.
  int Backward(const CNNImage& g, CNNImage& d);

  int32_t LayerCount() const { return (int32_t)layers_.size(); }
  CLayer* Layer(int32_t i) const { return i >= 0 && i < LayerCount() ? layers_[i] : nullptr; }
  int32_t IndexOf(const CLayer* layer) const;

  // Owners that share one network between threads lock it around Forward and the reading
  // of the output; the engine itself never takes it.
  std::recursive_mutex& Lock() { return lock_; }

  // The source of initial weights; seeding it makes new weights reproducible.
  void SeedWeights(uint32_t seed) { random_.seed(seed); }
  uint32_t NextRandom() { return (uint32_t)random_(); }

 private:
  std::vector<CLayer*> layers_;
  std::recursive_mutex lock_;
  std::mt19937 random_{5489u};
};
