// Activations, their derivatives, the dot product every layer runs on, and the fit measure.
#pragma once
#include <cmath>
#include <cstdint>

enum : int32_t {
  NN_ACT_LOGISTIC = 0,
  NN_ACT_RELU = 1,
  NN_ACT_LEAKYRELU = 2,
  NN_ACT_PRELU = 3,
  NN_ACT_LINEAR = 4,
};

// The activation of one neuron, filter or channel, with the statistics that adapt the
// slope of a parametric ReLU.
struct ActivationRecord {
  int32_t code = NN_ACT_LEAKYRELU;
  float param = 0.05f;
  float accProduct = 0;    // sum of y * e since the last AdaptSlope (code 3)
  float smoothedStep = 0;
  int32_t count = 0;
};
static_assert(sizeof(ActivationRecord) == 20);

// Inline: the convolution layers apply it to every output element.
inline float Activate(int32_t code, float param, float x) {
  switch (code) {
    case NN_ACT_LOGISTIC:
      return (float)(1.0 / (std::pow(2.718281828, -(double)x) + 1.0));
    case NN_ACT_RELU:
      return x >= 0 ? x : 0.0f;
    case NN_ACT_LEAKYRELU:
      return x >= 0 ? x : (float)(0.05 * (double)x);
    case NN_ACT_PRELU:
      return x >= 0 ? x : x * param;
    default:
      return x;  // linear, and unknown codes
  }
}
// Factor by which an error e at output y is carried back through the activation; code 3
// also gathers y * e for AdaptSlope.
float ActivationDerivative(ActivationRecord& rec, float y, float e);
// Moves the slope of a code-3 activation along the mean gathered product, kept within
// 0.0001..0.8, and resets the gathered sums. Other codes are left alone.
void AdaptSlope(ActivationRecord& rec);

// Sum of a[i] * b[i] in single precision, in a fixed order per width:
//  width 4: one four-lane sum over the whole groups of four, lanes added (l0 + l1) + (l2 + l3),
//           then the remaining elements one by one;
//  width 1: two four-lane sums over groups of eight (first and second half), a last group of
//           four into the first, lanes added ((s0 + t0) + (s1 + t1)) + ((s2 + t2) + (s3 + t3)),
//           then the remaining elements one by one.
// Any other width gives 0. The layers' fast kernels reproduce the width-4 order exactly.
float DotProduct(const float* a, const float* b, int32_t n, int32_t vectorWidth);

// 10 ln(signal / error), 0 unless both sums are positive.
float SignalToNoiseDb(float signalSum, float errorSum);
