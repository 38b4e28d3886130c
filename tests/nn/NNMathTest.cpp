/*
 * Checks the numeric helpers of the networks: activations and their derivatives, slope adaptation,
 * a logarithmic ratio and the dot product. ActivationDerivative and AdaptSlope work together
 * through an ActivationRecord: the first gathers count and accProduct for a parametric ReLU, the
 * second turns their mean into a slope change and resets them.
 */
#include "nn/NNMath.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

TEST(NNMath, ActivationTable) {
  struct Case {
    int32_t code;
    float param, x, y;
  };
  const Case cases[] = {
      {NN_ACT_LOGISTIC, 0, 0.0f, 0.5f},
      {NN_ACT_LOGISTIC, 0, 2.0f, (float)(1.0 / (std::pow(2.718281828, -2.0) + 1.0))},
      {NN_ACT_RELU, 0, -1.0f, 0.0f},
      {NN_ACT_RELU, 0, 1.5f, 1.5f},
      {NN_ACT_LEAKYRELU, 0, -1.0f, -0.05f},
      {NN_ACT_LEAKYRELU, 0, 3.0f, 3.0f},
      {NN_ACT_PRELU, 0.2f, -1.0f, -0.2f},
      {NN_ACT_PRELU, 0.2f, 0.5f, 0.5f},
      {NN_ACT_LINEAR, 0, -4.0f, -4.0f},
      {7, 0, -1.0f, -1.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.y, Activate(c.code, c.param, c.x)) << c.code << " " << c.x;
}

TEST(NNMath, DerivativeTable) {
  struct Case {
    int32_t code;
    float param, y, d;
  };
  // y is the activation's output, not its input, so the logistic gives y * (1 - y) = 0.25 at 0.5.
  // The unknown code 7 has derivative 0, although Activate passes its input through.
  const Case cases[] = {
      {NN_ACT_LOGISTIC, 0, 0.5f, 0.25f}, {NN_ACT_RELU, 0, 0.0f, 0.0f},     {NN_ACT_RELU, 0, 2.0f, 1.0f},
      {NN_ACT_LEAKYRELU, 0, -0.1f, 0.05f}, {NN_ACT_LEAKYRELU, 0, 0.1f, 1.0f}, {NN_ACT_PRELU, 0.3f, -1.0f, 0.3f},
      {NN_ACT_PRELU, 0.3f, 1.0f, 1.0f},  {NN_ACT_LINEAR, 0, -3.0f, 1.0f},   {7, 0, -1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    ActivationRecord r;
    r.code = c.code;
    r.param = c.param;
    EXPECT_FLOAT_EQ(c.d, ActivationDerivative(r, c.y, 2.0f)) << c.code << " " << c.y;
    // Only the parametric ReLU gathers its statistics.
    EXPECT_EQ(c.code == NN_ACT_PRELU ? 1 : 0, r.count);
    EXPECT_FLOAT_EQ(c.code == NN_ACT_PRELU ? c.y * 2.0f : 0.0f, r.accProduct);
  }
}

TEST(NNMath, AdaptSlope) {
  ActivationRecord r;
  r.code = NN_ACT_PRELU;
  r.param = 0.3f;
  r.count = 10;
  AdaptSlope(r);  // mean 0, smoothed step 0: unchanged
  EXPECT_FLOAT_EQ(0.3f, r.param);

  // With a step of 0, only the upper limit of 0.8 moves the slope.
  r.param = 0.9f;
  r.count = 10;
  AdaptSlope(r);
  EXPECT_FLOAT_EQ(0.8f, r.param);

  r.param = 0.2f;
  r.accProduct = 20.0f;
  r.count = 10;  // mean 2: step 0.002
  AdaptSlope(r);
  EXPECT_FLOAT_EQ(0.002f, r.smoothedStep);
  EXPECT_FLOAT_EQ(0.202f, r.param);
  EXPECT_EQ(0, r.count);
  EXPECT_EQ(0.0f, r.accProduct);

  r.param = 0.00005f;
  // The step of 0.002 left from the block above would otherwise carry over and shift the slope.
  r.smoothedStep = 0;
  AdaptSlope(r);  // no samples gathered: no division by zero, clamped low
  EXPECT_FLOAT_EQ(0.0001f, r.param);

  // The default code is not the parametric ReLU, so even a slope above the limit stays.
  ActivationRecord leaky;
  leaky.param = 0.9f;
  leaky.count = 3;
  AdaptSlope(leaky);
  EXPECT_EQ(0.9f, leaky.param);
}

TEST(NNMath, SignalToNoiseDb) {
  EXPECT_EQ(0.0f, SignalToNoiseDb(0, 1));
  EXPECT_EQ(0.0f, SignalToNoiseDb(1, 0));
  EXPECT_EQ(0.0f, SignalToNoiseDb(-1, 1));
  const float e = 2.718281828f;
  // The scale is ten times the natural logarithm: ln(e * e) = 2 gives 20.
  EXPECT_NEAR(20.0f, SignalToNoiseDb(e * e, 1), 1e-5);
  EXPECT_NEAR(28.0f, SignalToNoiseDb(16.4446f, 1), 1e-3);
}

TEST(NNMath, DotProductWidthsAgreeWithinRounding) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1, 1);
  // Lengths on and around multiples of four exercise the tail, and 0 the empty sum.
  for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 12, 16, 27, 288, 1001}) {
    std::vector<float> a(n), b(n);
    double exact = 0, mag = 0;
    for (int i = 0; i < n; ++i) {
      a[i] = d(rng);
      b[i] = d(rng);
      exact += (double)a[i] * b[i];
      // The tolerance follows the size of the terms, since the sum itself may cancel to almost
      // nothing.
      mag += std::fabs((double)a[i] * b[i]);
    }
    float w4 = DotProduct(a.data(), b.data(), n, 4), w1 = DotProduct(a.data(), b.data(), n, 1);
    EXPECT_NEAR(exact, w4, 1e-6 * (mag + 1)) << n;
    EXPECT_NEAR(exact, w1, 1e-6 * (mag + 1)) << n;
    // A width of 2 is not supported and gives 0.
    EXPECT_EQ(0.0f, DotProduct(a.data(), b.data(), n, 2));
  }
  // The fixed summation order: lanes (0 + 1) + (2 + 3), then the tail.
  const float a[5] = {1e8f, 1, -1e8f, 1, 1}, ones[5] = {1, 1, 1, 1, 1};
  // Near 1e8 floats are 8 apart, so both lane sums lose their 1 and cancel, leaving the tail's 1.
  // Adding from left to right would give 2.
  EXPECT_EQ((1e8f + 1.0f) + (-1e8f + 1.0f) + 1.0f, DotProduct(a, ones, 5, 4));
}
