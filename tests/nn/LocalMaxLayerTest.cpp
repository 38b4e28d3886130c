#include "nn/LocalMaxLayer.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "GradientCheck.h"
#include "NNTestUtil.h"
#include "nn/AbsLayer.h"
#include "nn/BNLayer.h"

namespace {
void SetValues(CNNImage& t, int w, int h, int ch, const std::vector<float>& v) {
  t.Create(w, h, ch);
  std::copy(v.begin(), v.end(), t.data);
}

std::vector<float> Values(const CNNImage& t) { return std::vector<float>(t.data, t.data + t.planeSize * t.channels); }

// Runs the gradient |g| (output-shaped) back through |layer| into a fresh image.
void Propagate(CLayer& layer, const std::vector<float>& g, CNNImage& d, int margin = 0) {
  layer.gradient.Create(layer.output.width, layer.output.height, layer.output.channels);
  std::copy(g.begin(), g.end(), layer.gradient.data);
  if (margin > 0) {
    d.Create(layer.input->width + 2 * margin, layer.input->height + 2 * margin, layer.input->channels);
    d.Clear();
  }
  ASSERT_EQ(1, layer.PropagateGradient(d, margin));
}
}  // namespace

TEST(LocalMaxLayer, SlidingMaximumAndWinners) {
  CNNet net;
  auto* l = Append<CLocalMaxLayer>(net, NN_LAYER_LOCALMAX);
  EXPECT_EQ(0, l->window);
  CNNImage in;
  SetValues(in, 3, 3, 1, {1, 5, 2, 0, 5, 3, 7, 1, 1});
  EXPECT_EQ(0, l->Forward(in));  // no window size yet
  l->window = 2;
  ASSERT_EQ(1, l->Forward(in));
  EXPECT_EQ((std::vector<float>{5, 5, 7, 5}), Values(l->output));
  // Top-left window: 5 at (1, 0) comes before the equal 5 at (1, 1).
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 2, 0}), std::vector<uint8_t>(l->positions.data, l->positions.data + 4));

  l->window = 1;  // the identity while values lie above -1000
  MakeRandom(in, 5, 4, 3, 1);
  ASSERT_EQ(1, l->Forward(in));
  EXPECT_TRUE(SameImage(in, l->output));
  for (int i = 0; i < l->positions.byteSize; ++i) EXPECT_EQ(0, l->positions.data[i]);

  l->window = 6;  // wider than the input
  EXPECT_EQ(0, l->Forward(in));
  l->window = 9;  // beyond the position table
  EXPECT_EQ(0, l->Forward(in));
}

TEST(LocalMaxLayer, ErrorGoesToTheFirstWinnerAveragedOverItsWindows) {
  CNNet net;
  auto* l = Append<CLocalMaxLayer>(net, NN_LAYER_LOCALMAX);
  l->window = 2;
  CNNImage in, d;
  // 9 at (1, 1) wins all four windows; the errors 1, 2, 3, 6 arrive as their mean.
  SetValues(in, 3, 3, 1, {1, 2, 3, 4, 9, 5, 6, 7, 8});
  ASSERT_EQ(1, l->Forward(in));
  Propagate(*l, {1, 2, 3, 6}, d);
  EXPECT_EQ((std::vector<float>{0, 0, 0, 0, 3, 0, 0, 0, 0}), Values(d));

  // Equal maxima: only the first in row-major order receives the error; with a margin
  // the result lands in the centre.
  SetValues(in, 2, 2, 1, {4, 4, 4, 4});
  ASSERT_EQ(1, l->Forward(in));
  Propagate(*l, {5}, d, 1);
  EXPECT_EQ(5.0f, d.PixelPtr(1, 1)[0]);
  float total = 0;
  for (float v : Values(d)) total += v;
  EXPECT_EQ(5.0f, total);

  // Values all at most -1000 have no winner and no place for their error.
  SetValues(in, 2, 2, 1, {-2000, -3000, -1000, -5000});
  ASSERT_EQ(1, l->Forward(in));
  EXPECT_EQ(-1000.0f, l->output.data[0]);
  EXPECT_EQ(CLocalMaxLayer::kNoWinner, l->positions.data[0]);
  Propagate(*l, {5}, d);
  EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), Values(d));

  CNNet chain;  // inside a network: the true gradient wherever every input wins once
  AppendConv(chain, 2, 1, 2, NN_ACT_LINEAR, 3);
  Append<CLocalMaxLayer>(chain, NN_LAYER_LOCALMAX)->window = 1;
  AppendConv(chain, 2, 2, 2, NN_ACT_LOGISTIC, 4);
  MakeRandom(in, 5, 4, 2, 5);
  ExpectInputGradient(chain, in);
}

TEST(AbsLayer, SignMapAndNegatedError) {
  CNNet net;
  auto* l = Append<CAbsLayer>(net, NN_LAYER_ABS);
  CNNImage in, d;
  SetValues(in, 2, 2, 1, {-1.5f, 0.0f, 2.0f, -0.0f});
  ASSERT_EQ(1, l->Forward(in));
  EXPECT_EQ((std::vector<float>{1.5f, 0.0f, 2.0f, 0.0f}), Values(l->output));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 0}), std::vector<uint8_t>(l->signs.data, l->signs.data + 4));
  Propagate(*l, {1, 2, 3, 4}, d);
  EXPECT_EQ((std::vector<float>{-1, -2, 3, -4}), Values(d));

  CNNet chain;
  AppendConv(chain, 3, 1, 2, NN_ACT_LINEAR, 6);
  Append<CAbsLayer>(chain, NN_LAYER_ABS);
  AppendConv(chain, 2, 2, 3, NN_ACT_LINEAR, 7);
  MakeRandom(in, 4, 4, 2, 8);
  ExpectInputGradient(chain, in, 1e-3f);
}

TEST(BNLayer, NormalisesEachChannelOfTheCurrentInput) {
  CNNet net;
  auto* l = Append<CBNLayer>(net, NN_LAYER_BN);
  EXPECT_EQ(0, l->SetChannels(0));
  EXPECT_EQ(0, l->SetChannels(1025));
  ASSERT_EQ(1, l->SetChannels(2));
  EXPECT_EQ(1.0f, l->table[1].gamma);
  l->table[0] = {2.0f, 0.5f};
  l->table[1] = {3.0f, -1.0f};

  // A single pixel: variance 0, deviation 0.0001, output beta.
  CNNImage in;
  SetValues(in, 1, 1, 2, {7, -4});
  ASSERT_EQ(1, l->Forward(in));
  EXPECT_EQ(0.0001f, l->table[0].deviation);
  EXPECT_EQ((std::vector<float>{0.5f, -1.0f}), Values(l->output));

  // Channel 0 varies, channel 1 is constant and gives its beta.
  SetValues(in, 2, 2, 2, {1, 5, 2, 5, 3, 5, 4, 5});
  ASSERT_EQ(1, l->Forward(in));
  EXPECT_FLOAT_EQ(2.5f, l->table[0].mean);
  EXPECT_FLOAT_EQ(1.25f, l->table[0].variance);
  const float dev = (float)std::sqrt(1.25 + 1e-8);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(((float)(i + 1) - 2.5f) / dev * 2.0f + 0.5f, l->output.data[2 * i]);
    EXPECT_EQ(-1.0f, l->output.data[2 * i + 1]);
  }

  SetValues(in, 2, 2, 3, std::vector<float>(12, 1.0f));
  EXPECT_EQ(0, l->Forward(in));  // another channel count
}

TEST(BNLayer, VectorStepsGiveThePlainSums) {
  // Seven channels: four in a vector step, three one by one; each against its own plain sum.
  CNNet net;
  auto* l = Append<CBNLayer>(net, NN_LAYER_BN);
  ASSERT_EQ(1, l->SetChannels(7));
  for (int c = 0; c < 7; ++c) l->table[c] = {0.5f + 0.25f * (float)c, 0.1f * (float)c - 0.3f};
  CNNImage in;
  MakeRandom(in, 6, 5, 7, 15);
  ASSERT_EQ(1, l->Forward(in));
  const float inv = 1.0f / 30.0f;
  for (int c = 0; c < 7; ++c) {
    float mean = 0, variance = 0;
    for (int i = 0; i < 30; ++i) mean += in.data[i * 7 + c] * inv;
    for (int i = 0; i < 30; ++i) variance += (in.data[i * 7 + c] - mean) * (in.data[i * 7 + c] - mean) * inv;
    const float dev = (float)std::sqrt((double)variance + 1e-8);
    EXPECT_EQ(mean, l->table[c].mean);
    EXPECT_EQ(dev, l->table[c].deviation);
    for (int i = 0; i < 30; ++i) {
      const float h = (in.data[i * 7 + c] - mean) / dev;
      ASSERT_EQ(h, l->xhat.data[i * 7 + c]);
      ASSERT_EQ(h * l->table[c].gamma + l->table[c].beta, l->output.data[i * 7 + c]);
    }
  }
}

TEST(BNLayer, GradientAndUpdate) {
  CNNet net;
  AppendConv(net, 3, 1, 2, NN_ACT_LINEAR, 9);
  auto* bn = Append<CBNLayer>(net, NN_LAYER_BN);
  ASSERT_EQ(1, bn->SetChannels(3));
  for (int c = 0; c < 3; ++c) bn->table[c] = {0.5f + (float)c, 0.1f * (float)c};
  AppendConv(net, 2, 2, 3, NN_ACT_LOGISTIC, 10);
  CNNImage in;
  MakeRandom(in, 5, 4, 2, 11);
  ExpectInputGradient(net, in, 1e-2f, 5e-3);

  // The update moves gamma and beta along the sums of the last backward pass.
  CNNImage g, d;
  ASSERT_EQ(1, net.Forward(in));
  g.CopyFrom(*net.GetOutput());
  FillRandom(g, 12);
  ASSERT_EQ(1, net.Backward(g, d));
  bn->learningRate = 0.5f;
  const BNChannel before = bn->table[1];
  ASSERT_EQ(1, bn->UpdateWeights(0));
  EXPECT_FLOAT_EQ(before.gamma + 0.5f * before.gammaGradient, bn->table[1].gamma);
  EXPECT_FLOAT_EQ(before.beta + 0.5f * before.betaGradient, bn->table[1].beta);
  EXPECT_NE(0.0f, before.betaGradient);
}

TEST(SmallLayers, CopiesCarryTheirParametersSoNetworksClone) {
  CNNet net;
  AppendConv(net, 3, 3, 2, NN_ACT_LEAKYRELU, 12);
  Append<CAbsLayer>(net, NN_LAYER_ABS);
  auto* bn = Append<CBNLayer>(net, NN_LAYER_BN);
  ASSERT_EQ(1, bn->SetChannels(3));
  bn->table[2] = {1.5f, -0.25f};
  Append<CLocalMaxLayer>(net, NN_LAYER_LOCALMAX)->window = 3;
  AppendConv(net, 2, 1, 3, NN_ACT_LINEAR, 13);
  CNNet copy;
  ASSERT_EQ(1, copy.CopyFrom(net));
  EXPECT_EQ(3, static_cast<CLocalMaxLayer*>(copy.Layer(3))->window);
  EXPECT_EQ(1.5f, static_cast<CBNLayer*>(copy.Layer(2))->table[2].gamma);
  CNNImage in;
  MakeRandom(in, 9, 8, 2, 14);
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_EQ(1, copy.Forward(in));
  EXPECT_TRUE(SameImage(*net.GetOutput(), *copy.GetOutput()));

  CNNet unsized;
  Append<CBNLayer>(unsized, NN_LAYER_BN);
  CNNet target;
  EXPECT_EQ(0, target.CopyFrom(unsized));  // a normalisation without channels is not a layer
}
