/*
 * A fully connected layer for batches, with one sample per matrix column and the neurons one after
 * another down each output column. ForwardBatch computes outputs and keeps the address of its
 * input, Backward turns a target or the next layer's error terms into this layer's own, and
 * UpdateWeights combines both into weight steps. Backward and InputGradient multiply errors by
 * weights as they stand, so both must run before the layer owning those weights is updated. Error
 * terms are target minus output, which is why steps are added to the weights.
 */
#include "nn/FlatLayer.h"

#include <cmath>
#include <new>

#include "nn/NNet.h"

int CConnectNode::Init(int32_t n) {
  if (n < 1) return 0;
  try {
    weights.resize((size_t)n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Draws come from the owning layer, so layer must be set before Init; without one, every weight
  // is made from a draw of 0.
  for (float& w : weights) w = SmallRandomWeight(layer ? layer->NextRandom() : 0);
  bias = 0;
  weightCount = n;
  return 1;
}

void CFlatLayer::Release() {
  neurons.clear();
  neuronCount = 0;
  inputsPerNeuron = 0;
  outputMatrix.Free();
  errorMatrix.Free();
  stepMatrix.Free();
  inputMatrix = nullptr;
}

int CFlatLayer::Create(int32_t n, int32_t inputs, const CLayer* previous, int32_t code) {
  if (n < 1 || inputs < 0) return 0;
  if (inputs == 0) {
    auto* prev = dynamic_cast<const CFlatLayer*>(previous);
    if (!prev || prev->neuronCount < 1) return 0;
    inputs = prev->neuronCount;
  }
  // The input count was taken from the previous layer before this point, so the release cannot
  // disturb it. Rejected arguments leave the old neurons in place, while a failed allocation
  // leaves the layer empty.
  Release();
  try {
    neurons.reserve((size_t)n);
    for (int32_t k = 0; k < n; ++k) {
      auto node = std::make_unique<CConnectNode>();
      node->layer = this;
      node->net = net;
      node->act.code = code;
      node->act.param = 0.05f;
      if (!node->Init(inputs)) throw std::bad_alloc();
      neurons.push_back(std::move(node));
    }
  } catch (const std::bad_alloc&) {
    Release();
    return 0;
  }
  neuronCount = n;
  inputsPerNeuron = inputs;
  return 1;
}

int CFlatLayer::CopyFrom(const CLayer& other) {
  const auto* src = dynamic_cast<const CFlatLayer*>(&other);
  // A layer that was never created has nothing to copy.
  if (!src || src == this || src->neuronCount < 1) return 0;
  Release();
  learningRate = src->learningRate;
  momentum = src->momentum;
  try {
    neurons.reserve((size_t)src->neuronCount);
    for (const auto& from : src->neurons) {
      auto node = std::make_unique<CConnectNode>();
      node->layer = this;
      node->net = net;
      node->act = from->act;
      node->weights = from->weights;
      node->weightCount = from->weightCount;
      node->bias = from->bias;
      neurons.push_back(std::move(node));
    }
  } catch (const std::bad_alloc&) {
    Release();
    return 0;
  }
  neuronCount = src->neuronCount;
  inputsPerNeuron = src->inputsPerNeuron;
  return 1;
}

int CFlatLayer::InitWeightsGaussian(float scale) {
  for (auto& node : neurons)
    for (float& w : node->weights) {
      // Adding 1 turns a remainder of 0 into u1 = 0.001, which keeps the logarithm finite and
      // limits a weight to about 3.72 * scale before centring.
      float u1 = (float)(NextRandom() % 1000 + 1) * 0.001f;
      float u2 = (float)(NextRandom() % 1000 + 1) * 0.001f;
      w = std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831852f * u2) * scale;
    }
  CenterWeights();
  return 1;
}

void CFlatLayer::CenterWeights() {
  for (auto& node : neurons) {
    if (node->weights.empty()) continue;
    float sum = 0;
    for (float w : node->weights) sum += w;
    // Weights 1, 2 and 6 have mean 3 and become -2, -1 and 3; the bias is left alone.
    float mean = sum / (float)node->weights.size();
    for (float& w : node->weights) w -= mean;
  }
}

int CFlatLayer::ForwardBatch(const NNMatrix& x) {
  if (neuronCount < 1 || !x.data || x.rows != inputsPerNeuron) return 0;
  if (!outputMatrix.Create(neuronCount, x.columns)) return 0;
  const int32_t width = VectorWidth();
  for (int32_t j = 0; j < x.columns; ++j) {
    const float* col = x.Column(j);
    float* out = outputMatrix.Column(j);
    for (int32_t k = 0; k < neuronCount; ++k) {
      CConnectNode& node = *neurons[k];
      float s = DotProduct(col, node.weights.data(), node.weightCount, width) + node.bias;
      // These two fields are overwritten for each column, so after a batch they describe the last
      // sample only.
      node.lastSum = s;
      float y = Activate(node.act.code, node.act.param, s);
      node.lastOutput = y;
      out[k] = y;
    }
  }
  // Only the address is kept, and UpdateWeights reads the matrix through it, so the caller must
  // not change or free x before then.
  inputMatrix = &x;
  return 1;
}

int CFlatLayer::Backward(const NNMatrix* target, const CLayer* nextLayer) {
  if (!outputMatrix.data) return 0;
  const int32_t batch = outputMatrix.columns;
  const CFlatLayer* nextFlat = nullptr;
  if (nextLayer) {
    nextFlat = dynamic_cast<const CFlatLayer*>(nextLayer);
    if (!nextFlat || !nextFlat->errorMatrix.data || nextFlat->errorMatrix.columns != batch ||
        nextFlat->inputsPerNeuron != neuronCount)
      return 0;
  } else if (!target || !target->data || target->rows != neuronCount || target->columns != batch) {
    return 0;
  }
  if (!errorMatrix.Create(neuronCount, batch)) return 0;
  if (!nextFlat) {
    // Halving the old sums before adding this batch makes them fading totals: a batch counts half
    // after one more call and a quarter after two.
    signalSum *= 0.5f;
    errorSum *= 0.5f;
    for (int32_t j = 0; j < batch; ++j)
      for (int32_t k = 0; k < neuronCount; ++k) {
        float t = target->At(k, j), y = outputMatrix.At(k, j);
        signalSum += t * t;
        float e = t - y;
        errorSum += e * e;
        errorMatrix.At(k, j) = ActivationDerivative(neurons[k]->act, y, e) * e;
      }
    return 1;
  }
  // A hidden neuron's error is the next layer's errors weighted by the links to it: errors 0.5 and
  // -1 over weights 2 and 0.5 give 1 - 0.5 = 0.5, then times the derivative.
  for (int32_t j = 0; j < batch; ++j)
    for (int32_t k = 0; k < neuronCount; ++k) {
      float s = 0;
      for (int32_t l = 0; l < nextFlat->neuronCount; ++l)
        s += nextFlat->errorMatrix.At(l, j) * nextFlat->neurons[l]->weights[k];
      errorMatrix.At(k, j) = ActivationDerivative(neurons[k]->act, outputMatrix.At(k, j), s) * s;
    }
  return 1;
}

int CFlatLayer::UpdateWeights(int) {
  const NNMatrix* x = inputMatrix;
  if (!x || !x->data || !errorMatrix.data || x->rows != inputsPerNeuron ||
      x->columns != errorMatrix.columns || errorMatrix.rows != neuronCount)
    return 0;
  // A new or reshaped step matrix is cleared so that the first update carries no momentum.
  if (!stepMatrix.data || stepMatrix.rows != inputsPerNeuron || stepMatrix.columns != neuronCount) {
    if (!stepMatrix.Create(inputsPerNeuron, neuronCount)) return 0;
    stepMatrix.Clear();
  }
  const int32_t batch = errorMatrix.columns;
  for (int32_t k = 0; k < neuronCount; ++k) {
    CConnectNode& node = *neurons[k];
    float* step = stepMatrix.Column(k);
    for (int32_t i = 0; i < inputsPerNeuron; ++i) {
      float g = 0;
      for (int32_t j = 0; j < batch; ++j) g += x->At(i, j) * errorMatrix.At(k, j);
      // The gradient is averaged over the batch, then part of the last step is added: g = 4, rate
      // 0.02, batch 2, momentum 0.5 and last step 0.1 give 0.04 + 0.05 = 0.09. The bias below
      // moves without momentum.
      float v = g * learningRate / (float)batch + momentum * step[i];
      node.weights[i] += v;
      step[i] = v;
    }
    float e = 0;
    for (int32_t j = 0; j < batch; ++j) e += errorMatrix.At(k, j);
    node.bias += e / (float)batch * learningRate;
  }
  return 1;
}

int CFlatLayer::InputGradient(CNNImage& image) const {
  if (!image.data || !errorMatrix.data || neuronCount < 1) return 0;
  // The image must already have its size, and its element order must be that of the input vector;
  // 4 x 4 pixels of 3 channels need 48 inputs per neuron.
  int64_t n = (int64_t)image.planeSize * image.channels;
  if (n != inputsPerNeuron) return 0;
  for (int64_t i = 0; i < n; ++i) {
    float s = 0;
    for (int32_t l = 0; l < neuronCount; ++l) s += errorMatrix.At(l, 0) * neurons[l]->weights[i];
    image.data[i] = s;
  }
  return 1;
}
