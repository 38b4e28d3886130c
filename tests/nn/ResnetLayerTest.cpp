/*
 * Checks the residual block, which runs a nested network, adds its input cropped to the size of
 * the nested output, and applies one activation per channel to the sum. Tests add the block to a
 * network, then fill its nested network, and set the crop before the first pass because it depends
 * on the nested margin. The cases cover the forward sum, copying, the spread of learning rates,
 * and the way errors and weight updates reach the nested layers.
 */
#include "nn/ResnetLayer.h"

#include <gtest/gtest.h>

#include "GradientCheck.h"
#include "NNTestUtil.h"
#include "nn/PoolLayer.h"
#include "nn/ShuffleLayer.h"

namespace {
// A block of |ch| channels, every channel record of |code| with parameter 0.2 + c / 10.
CResnetLayer* AppendBlock(CNNet& net, int ch, int code) {
  auto* b = Append<CResnetLayer>(net, NN_LAYER_RESNET);
  for (int c = 0; c < ch; ++c) {
    ActivationRecord r;
    r.code = code;
    r.param = 0.2f + 0.1f * (float)c;
    // The records are found by channel index, so their order matters and there has to be one per
    // channel. The crop is left to the caller, as the nested layers do not exist yet.
    b->channelActs.push_back(r);
  }
  return b;
}
}  // namespace

TEST(ResnetLayer, AddsTheCroppedInputToTheNestedOutput) {
  CNNet net;
  CResnetLayer* b = AppendBlock(net, 4, NN_ACT_PRELU);
  EXPECT_FLOAT_EQ(0.02f, b->learningRate);
  CConvLayer* conv = AppendConv(b->nested, 4, 3, 4, NN_ACT_LEAKYRELU, 3);
  b->crop = b->nested.GetMargin() / 2;
  // One 3x3 kernel has a margin of 2, which makes 1 pixel per side.
  EXPECT_EQ(1, b->crop);
  CNNImage in;
  MakeRandom(in, 10, 10, 4, 4);
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_EQ(&b->output, net.GetOutput());
  ASSERT_EQ(8, b->output.width);
  ASSERT_EQ(8, b->output.height);
  ASSERT_EQ(4, b->output.channels);
  EXPECT_EQ(4, net.GetOutputChannels());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 4; ++c) {
        // Output pixel (x, y) lies at (x + 1, y + 1) of the input because of the crop.
        const float sum = in.PixelPtr(x + 1, y + 1)[c] + conv->output.PixelPtr(x, y)[c];
        EXPECT_EQ(Activate(NN_ACT_PRELU, 0.2f + 0.1f * (float)c, sum), b->output.PixelPtr(x, y)[c]);
      }

  // With the linear code the block is a plain sum.
  for (auto& r : b->channelActs) r.code = NN_ACT_LINEAR;
  ASSERT_EQ(1, net.Forward(in));
  EXPECT_EQ(in.PixelPtr(3, 5)[2] + conv->output.PixelPtr(2, 4)[2], b->output.PixelPtr(2, 4)[2]);

  CNNImage three;
  MakeRandom(three, 10, 10, 3, 5);
  EXPECT_EQ(0, net.Forward(three));  // the block keeps its channel count
}

TEST(ResnetLayer, CropIsHalfTheNestedMargin) {
  struct Case {
    int k1, k2, margin, crop;
  } cases[] = {{3, 3, 4, 2}, {3, 2, 3, 1}, {1, 1, 0, 0}};
  for (const Case& c : cases) {
    CNNet net;
    CResnetLayer* b = AppendBlock(net, 2, NN_ACT_LINEAR);
    AppendConv(b->nested, 2, c.k1, 2, NN_ACT_LINEAR, 1);
    AppendConv(b->nested, 2, c.k2, 2, NN_ACT_LINEAR, 2);
    // Asked of the outer network, so the block has to report the margin of its nested layers as
    // its own.
    EXPECT_EQ(c.margin, net.GetMargin());
    b->crop = b->nested.GetMargin() / 2;
    EXPECT_EQ(c.crop, b->crop);
    CNNet copy;
    ASSERT_EQ(1, copy.CopyFrom(net));  // the crop travels with a copy
    EXPECT_EQ(c.crop, static_cast<CResnetLayer*>(copy.Layer(0))->crop);
    CNNImage in;
    MakeRandom(in, 9, 9, 2, 3);
    ASSERT_EQ(1, net.Forward(in));
    ASSERT_EQ(1, copy.Forward(in));
    EXPECT_EQ(9 - c.margin, b->output.width);
    EXPECT_TRUE(SameImage(b->output, *copy.GetOutput()));
  }
}

TEST(ResnetLayer, LearningRateFollowsTheResolution) {
  CNNet net;
  CResnetLayer* b = AppendBlock(net, 2, NN_ACT_LINEAR);
  CConvLayer* c1 = AppendConv(b->nested, 2, 3, 2, NN_ACT_LINEAR, 1);
  auto* pool = Append<CPoolLayer>(b->nested, NN_LAYER_POOL);
  CConvLayer* c2 = AppendConv(b->nested, 8, 3, 2, NN_ACT_LINEAR, 2);
  auto* shuffle = Append<CShuffleLayer>(b->nested, NN_LAYER_SHUFFLE);
  CConvLayer* c3 = AppendConv(b->nested, 2, 3, 2, NN_ACT_LINEAR, 3);
  b->SetLearningRate(0.1f);
  EXPECT_FLOAT_EQ(0.1f, b->learningRate);
  EXPECT_FLOAT_EQ(0.1f, c1->learningRate);
  // Between pooling and shuffle the rate is halved, and behind the shuffle it is back at the full
  // 0.1. No pass is run, so both layers keep the settings they were created with.
  EXPECT_FLOAT_EQ(0.05f, c2->learningRate);
  EXPECT_FLOAT_EQ(0.1f, c3->learningRate);
  // Layers without weights keep a rate of 0.
  EXPECT_EQ(0.0f, pool->learningRate);
  EXPECT_EQ(0.0f, shuffle->learningRate);
}

TEST(ResnetGradient, BothPathsReachTheInput) {
  CNNet net;
  AppendConv(net, 3, 1, 2, NN_ACT_LINEAR, 21);
  CResnetLayer* b = AppendBlock(net, 3, NN_ACT_LOGISTIC);
  AppendConv(b->nested, 3, 3, 3, NN_ACT_LOGISTIC, 22);
  AppendConv(b->nested, 3, 3, 3, NN_ACT_LINEAR, 23);
  // Two 3x3 kernels have a margin of 4, half of which is 2.
  b->crop = 2;
  CNNImage in;
  MakeRandom(in, 8, 7, 2, 24);
  SCOPED_TRACE("inner block");
  ExpectInputGradient(net, in);

  // A block that starts and ends a network: the error arrives through SetOutputGradient.
  CNNet alone;
  CResnetLayer* a = AppendBlock(alone, 2, NN_ACT_LOGISTIC);
  AppendConv(a->nested, 2, 3, 2, NN_ACT_LOGISTIC, 25);
  a->crop = 1;
  MakeRandom(in, 6, 6, 2, 26);
  SCOPED_TRACE("whole network");
  ExpectInputGradient(alone, in);
}

TEST(ResnetGradient, UpdateAdaptsSlopesAndTrainsTheNestedLayers) {
  CNNet net;
  CResnetLayer* b = AppendBlock(net, 2, NN_ACT_PRELU);
  CConvLayer* conv = AppendConv(b->nested, 2, 3, 2, NN_ACT_LINEAR, 31);
  b->crop = 1;
  CNNImage in, g, d;
  MakeRandom(in, 6, 6, 2, 32);
  ASSERT_EQ(1, net.Forward(in));
  // The copy is made for its shape; the random errors then replace its values.
  g.CopyFrom(b->output);
  FillRandom(g, 33);
  // Has to follow the forward pass, and gathers what the update below uses.
  ASSERT_EQ(1, net.Backward(g, d));
  // A copy, because the update changes the weights in place.
  const std::vector<float> before = conv->filters[0]->weights;
  EXPECT_GT(b->channelActs[0].count, 0);
  // Called on the block alone; the nested convolution has to be updated through it.
  ASSERT_EQ(1, b->UpdateWeights(0));
  EXPECT_NE(before, conv->filters[0]->weights);
  EXPECT_EQ(0, b->channelActs[0].count);  // the slope statistics were used and reset
}
