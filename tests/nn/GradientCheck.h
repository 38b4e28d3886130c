// Finite-difference checks of the input gradient that CNNet::Backward computes.
#pragma once
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "NNTestUtil.h"
#include "nn/NNet.h"

// The last layer's output image, whatever its kind.
inline const CNNImage* LastOutput(const CNNet& net) {
  return net.LayerCount() > 0 ? &net.Layer(net.LayerCount() - 1)->output : nullptr;
}

// sum g * output of a forward pass (NAN when it fails).
inline double WeightedOutput(CNNet& net, const CNNImage& in, const CNNImage& g) {
  if (!net.Forward(in)) return NAN;
  const CNNImage* out = LastOutput(net);
  if (!out || !out->data || out->planeSize * out->channels != g.planeSize * g.channels) return NAN;
  double s = 0;
  for (int i = 0; i < out->planeSize * out->channels; ++i) s += (double)g.data[i] * out->data[i];
  return s;
}

// d(sum g * output)/d(input) from CNNet::Backward against central differences, for a random
// g; the error of every input element must be small against the largest derivative.
inline void ExpectInputGradient(CNNet& net, CNNImage& in, float h = 1e-2f, double tolerance = 2e-3) {
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_NE(nullptr, LastOutput(net));
  CNNImage g, d;
  g.CopyFrom(*LastOutput(net));
  FillRandom(g, 77);
  ASSERT_EQ(1, net.Backward(g, d));
  ASSERT_EQ(in.width, d.width);
  ASSERT_EQ(in.height, d.height);
  ASSERT_EQ(in.channels, d.channels);
  double worst = 0, largest = 0;
  for (int i = 0; i < in.planeSize * in.channels; ++i) {
    const float keep = in.data[i];
    in.data[i] = keep + h;
    const double up = WeightedOutput(net, in, g);
    in.data[i] = keep - h;
    const double down = WeightedOutput(net, in, g);
    in.data[i] = keep;
    const double fd = (up - down) / (2 * h);
    worst = std::max(worst, std::fabs(fd - d.data[i]));
    largest = std::max(largest, std::fabs(fd));
  }
  EXPECT_GT(largest, 0.05);
  EXPECT_LT(worst, tolerance * std::max(1.0, largest)) << "largest derivative " << largest;
}
