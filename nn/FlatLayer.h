// Fully connected layer: a batch of input vectors (matrix columns) through n neurons.
#pragma once
#include <memory>
#include <vector>

#include "nn/Layer.h"

class CConnectNode : public CNNode {
 public:
  CLayer* layer = nullptr;
  float lastSum = 0;
  float lastOutput = 0;
  int32_t weightCount = 0;
  CNNet* net = nullptr;
  std::vector<float> weights;
  float bias = 0;

  // n small random weights and bias 0; 0 when they cannot be allocated.
  int Init(int32_t n);
};

class CFlatLayer : public CLayer {
 public:
  std::vector<std::unique_ptr<CConnectNode>> neurons;
  int32_t inputsPerNeuron = 0;
  int32_t neuronCount = 0;
  NNMatrix outputMatrix;                  // neurons x batch
  NNMatrix errorMatrix;                   // neurons x batch
  const NNMatrix* inputMatrix = nullptr;  // input of the last ForwardBatch; must stay alive
  NNMatrix stepMatrix;                    // inputs x neurons: last weight steps (momentum)
  float momentum = 0;

  CFlatLayer() { learningRate = 0.02f; }
  ~CFlatLayer() override { CFlatLayer::Release(); }

  // n neurons of |inputs| weights each (0: the neuron count of |previous|, which must then
  // be a fully connected layer) with the given activation code.
  int Create(int32_t n, int32_t inputs, const CLayer* previous, int32_t code);
  // Box-Muller normal weights times |scale|, then centred per neuron; biases stay 0.
  int InitWeightsGaussian(float scale);
  void CenterWeights();
  int ForwardBatch(const NNMatrix& x);
  // Error terms: from |target| at the output layer (next null), else from |nextLayer|'s.
  int Backward(const NNMatrix* target, const CLayer* nextLayer);
  // The error of the first sample carried back to this layer's inputs, element by element.
  int InputGradient(CNNImage& image) const;

  void Release() override;
  int Forward(const CNNImage&) override { return 1; }
  int BackwardFromNext(const CNNImage*, CLayer*) override { return 0; }
  int PropagateGradient(CNNImage&, int32_t) override { return 1; }
  int UpdateWeights(int accumulate) override;
  // Neurons, weights, biases, activations, learning rate and momentum of another fully connected
  // layer; the training state (last pass, error terms, momentum steps) is not copied. 0 for a
  // source without neurons.
  int CopyFrom(const CLayer& other) override;
  int32_t OutputChannels(const CNNet&, int32_t) const override { return neuronCount; }
};
