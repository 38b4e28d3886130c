// Base of every network layer and of their neurons and filters.
#pragma once
#include <cstdint>
#include <span>

#include "nn/NNImage.h"
#include "nn/NNMath.h"
#include "nn/NNMatrix.h"

class CNNet;
namespace platform {
class File;
}

// Layer type codes (u8 in model files).
enum : int32_t {
  NN_LAYER_FLAT = 1,
  NN_LAYER_CONV = 2,
  NN_LAYER_POOL = 3,
  NN_LAYER_DECONV = 4,
  NN_LAYER_UPSAMPLING = 5,
  NN_LAYER_LOCALMAX = 6,
  NN_LAYER_ABS = 7,
  NN_LAYER_SHUFFLE = 8,
  NN_LAYER_BN = 9,
  NN_LAYER_RESNET = 10,
  NN_LAYER_LINECONV = 11,
  NN_LAYER_HUB = 12,
  NN_LAYER_DENSCONV = 13,
};

// Neuron or filter. The activation record comes first: code 2, parameter 0.05 by default.
class CNNode {
 public:
  ActivationRecord act;
  virtual ~CNNode() = default;
  virtual void Release() {}
};

class CLayer {
 public:
  CNNet* net = nullptr;
  CLayer* next = nullptr;
  int32_t type = 0;
  const CNNImage* input = nullptr;  // last input of Forward, kept by the layers that train
  CNNImage output;
  CNNImage gradient;   // error of the output (convolution layers: padded by kernel - 1)
  float learningRate = 0;
  float signalSum = 0;  // squared targets at an output layer
  float errorSum = 0;   // squared errors at an output layer
  // A max-pooling layer and the upsampling layer that undoes it point at each other.
  CLayer* partner = nullptr;

  CLayer() = default;
  CLayer(const CLayer&) = delete;
  CLayer& operator=(const CLayer&) = delete;
  virtual ~CLayer() = default;

  // Frees neurons, filters and buffers.
  virtual void Release() {}
  virtual int Forward(const CNNImage& in);
  // Fills the gradient image: from |target| at an output layer (e = target - output, with
  // the signal and error sums), else from the next layer's PropagateGradient.
  virtual int BackwardFromNext(const CNNImage* target, CLayer* nextLayer);
  virtual int SetOutputGradient(const CNNImage& g);
  // Writes the error of this layer's input into |dst|, offset by |margin| on every side.
  virtual int PropagateGradient(CNNImage& dst, int32_t margin);
  virtual int UpdateWeights(int accumulate);
  virtual void SetLearningRate(float rate) { learningRate = rate; }
  // Reads (load 1) or writes (load 0) the layer's model-file record; base: no record.
  // Short reads and write errors arrive as platform::FileError.
  virtual int Serialize(platform::File& file, int load);
  // Copies the parameters of a layer of the same class; base: no copy.
  virtual int CopyFrom(const CLayer& other);

  // Network queries each class answers for itself.
  // Margin walk of CNNet::GetMargin: a layer adds what it consumes at the running scale
  // (input pixels x 12) or changes the scale.
  virtual void AddMargin(int64_t& scale, int64_t& sum) const;
  // Channels this layer produces; |position| is its index in |owner|. Base: channel-keeping
  // layers answer with the layer before them.
  virtual int32_t OutputChannels(const CNNet& owner, int32_t position) const;
  // Channels this layer makes of |in| input channels (0: not known); base: keeps them.
  virtual int32_t ProducedChannels(int32_t in) const { return in; }
  // Channels this layer can take, 0 when any count will do.
  virtual int32_t ExpectedInputChannels() const { return 0; }
  // Buffer in which a following fully connected layer receives the flattened output;
  // only the convolution family has one.
  virtual NNMatrix* FlatBuffer() { return nullptr; }
  // Called by CNNet::LinkDenseBlocks for a layer in a run of dense layers: the run's layers
  // up to this one, and from this one on.
  virtual void LinkDenseRun(std::span<CLayer* const> earlier, std::span<CLayer* const> later);

  // What the owning network decides (a layer outside a network runs plain and serial).
  int32_t VectorWidth() const;
  bool UseParallel() const;
  // Filters that share one wide vector in the convolution kernels: 4 with AVX-512, 2 with
  // AVX, 0 for the four-lane path.
  int32_t WideLanes() const;
  // Next draw of the network's seeded weight source.
  uint32_t NextRandom();
};

// The weight draw of new neurons and filters: -0.0005 .. 0.00049 in steps of 0.00001.
inline float SmallRandomWeight(uint32_t r) { return (float)(r % 100) * 1e-5f - 5e-4f; }
