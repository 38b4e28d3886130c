/*
 * Derives activation slopes for the backward pass, moves the learned slope of code 3 and sums
 * products. ActivationDerivative needs only the neuron's output, and for code 3 it also leaves
 * samples in the record. AdaptSlope consumes and resets those samples, so it belongs after the
 * backward work that gathers them. The dot products fix their grouping because float addition is
 * not associative, and another order would change the last bits.
 */
#include "nn/NNMath.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

float ActivationDerivative(ActivationRecord& rec, float y, float e) {
  switch (rec.code) {
    case NN_ACT_LOGISTIC:
      // The logistic slope follows from the output alone: y = 0.5 gives 0.25, the steepest point.
      return (1.0f - y) * y;
    case NN_ACT_RELU:
      return y > 0 ? 1.0f : 0.0f;
    case NN_ACT_LEAKYRELU:
      return y > 0 ? 1.0f : 0.05f;
    case NN_ACT_PRELU:
      rec.accProduct += y * e;
      rec.count += 1;
      return y > 0 ? 1.0f : rec.param;
    case NN_ACT_LINEAR:
      return 1.0f;
    default:
      return 0.0f;
  }
}

void AdaptSlope(ActivationRecord& rec) {
  if (rec.code != NN_ACT_PRELU) return;
  // Without gathered samples the mean is taken as 0 rather than dividing by zero.
  float mean = rec.count > 0 ? rec.accProduct / (float)rec.count : 0.0f;
  // Four fifths of the previous step live on as momentum. From step 0 and slope 0.05, a mean of 1
  // gives step 0.001 and slope 0.051; a following mean of 0 still adds 0.0008.
  rec.smoothedStep = (float)(0.8 * (double)rec.smoothedStep + 0.001 * (double)mean);
  float p = rec.smoothedStep + rec.param;
  rec.param = p > 0.8f ? 0.8f : (p < 0.0001f ? 0.0001f : p);
  rec.accProduct = 0;
  rec.count = 0;
}

namespace {
float DotWidth4(const float* a, const float* b, int32_t n) {
  int32_t i = 0;
  float r;
#if defined(__SSE2__)
  __m128 s = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  alignas(16) float l[4];
  _mm_store_ps(l, s);
  r = (l[0] + l[1]) + (l[2] + l[3]);
#else
  float s[4] = {0, 0, 0, 0};
  for (; i + 4 <= n; i += 4)
    for (int j = 0; j < 4; ++j) s[j] += a[i + j] * b[i + j];
  r = (s[0] + s[1]) + (s[2] + s[3]);
#endif
  for (; i < n; ++i) r += a[i] * b[i];
  return r;
}

float DotWidth1(const float* a, const float* b, int32_t n) {
  float s[4] = {0, 0, 0, 0}, t[4] = {0, 0, 0, 0};
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 4; ++j) {
      s[j] += a[i + j] * b[i + j];
      t[j] += a[i + 4 + j] * b[i + 4 + j];
    }
  // At most one group of four is left here. With n = 15, eight elements went through s and t, four
  // go into s and three are added singly.
  if (i + 4 <= n) {
    for (int j = 0; j < 4; ++j) s[j] += a[i + j] * b[i + j];
    i += 4;
  }
  float r = ((s[0] + t[0]) + (s[1] + t[1])) + ((s[2] + t[2]) + (s[3] + t[3]));
  for (; i < n; ++i) r += a[i] * b[i];
  return r;
}
}  // namespace

float DotProduct(const float* a, const float* b, int32_t n, int32_t vectorWidth) {
  if (n <= 0) return 0.0f;
  if (vectorWidth == 4) return DotWidth4(a, b, n);
  if (vectorWidth == 1) return DotWidth1(a, b, n);
  return 0.0f;
}

float SignalToNoiseDb(float signalSum, float errorSum) {
  if (!(signalSum > 0) || !(errorSum > 0)) return 0.0f;
  return 10.0f * std::log(signalSum / errorSum);
}
