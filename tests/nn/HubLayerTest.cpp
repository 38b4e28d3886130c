/*
 * Builds small networks by hand and checks that a hub layer sends its input through several
 * branches, crops each to the largest margin and joins the results channel by channel, and that
 * linked transposed convolutions add the inputs of their run to their outputs. Both kinds are set
 * up alike: append the layers, tie them together with PrepareBranches or LinkDenseBlocks, then run
 * Forward, and Backward where gradients matter. Outputs are compared with pixels or layers
 * computed separately, gradients with finite differences.
 */
#include "nn/HubLayer.h"

#include <vector>

#include <gtest/gtest.h>

#include "GradientCheck.h"
#include "NNTestUtil.h"
#include "nn/PoolLayer.h"
#include "nn/ShuffleLayer.h"

namespace {
// Adds a branch to |hub|: identity for an empty list of kernel sizes, else a network of
// 3 x 3 (or k x k) convolutions ending in |out| channels.
HubBranch* AddBranch(CHubLayer& hub, std::vector<int> kernels, int in, int out, uint32_t seed) {
  // Branches are held by unique_ptr, so the pointer returned here stays valid when later branches
  // make the vector grow.
  hub.branches.push_back(std::make_unique<HubBranch>());
  HubBranch* b = hub.branches.back().get();
  for (size_t i = 0; i < kernels.size(); ++i) {
    const bool last = i + 1 == kernels.size();
    // Convolutions before the last keep |in| channels, so the next one can take |in| again; each
    // gets its own seed. With {3, 3}, in 2 and out 3 the filter counts are 2, then 3.
    AppendConv(b->net, last ? out : in, kernels[i], in, NN_ACT_LOGISTIC, seed + (uint32_t)i);
  }
  return b;
}

CDensConvLayer* AppendDense(CNNet& net, int f, int k, int ch, int p, int code, uint32_t seed) {
  auto* d = Append<CDensConvLayer>(net, NN_LAYER_DENSCONV);
  if (!d || !d->CreatePadded(f, k, ch, p, code)) return nullptr;
  RandomizeWeights(*d, seed);
  return d;
}
}  // namespace

TEST(HubLayer, IdentityBranchIsCroppedToTheLargestMargin) {
  CNNet net;
  auto* hub = Append<CHubLayer>(net, NN_LAYER_HUB);
  AddBranch(*hub, {}, 2, 2, 0);
  HubBranch* convs = AddBranch(*hub, {3, 3}, 2, 3, 1);
  hub->inChannels = 2;
  // The two 3 x 3 kernels take 2 pixels each off the size, so the largest margin is 4; the
  // identity takes none and must be cropped by 4 - 0.
  ASSERT_EQ(1, hub->PrepareBranches());
  EXPECT_EQ(4, hub->maxMargin);
  EXPECT_EQ(4, hub->branches[0]->crop);
  EXPECT_EQ(0, convs->crop);
  EXPECT_EQ(2, convs->offset);
  EXPECT_EQ(5, hub->totalChannels);
  EXPECT_EQ(4, net.GetMargin());
  EXPECT_EQ(5, net.GetOutputChannels());

  CNNImage in;
  MakeRandom(in, 9, 8, 2, 2);
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_EQ(&hub->output, net.GetOutput());
  ASSERT_EQ(5, hub->output.width);
  ASSERT_EQ(4, hub->output.height);
  const CNNImage& branchOut = *convs->net.GetOutput();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      // A crop of 4 is split evenly, 2 pixels per side, hence the shift by 2 in the input: 9 x 8
      // becomes 5 x 4.
      const float* o = hub->output.PixelPtr(x, y);
      EXPECT_EQ(in.PixelPtr(x + 2, y + 2)[0], o[0]);  // the identity's channels come first
      EXPECT_EQ(in.PixelPtr(x + 2, y + 2)[1], o[1]);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(branchOut.PixelPtr(x, y)[c], o[2 + c]);
    }

  CNNImage three;
  MakeRandom(three, 9, 8, 3, 3);
  EXPECT_EQ(0, net.Forward(three));
  CNNImage small;
  MakeRandom(small, 4, 8, 2, 3);
  EXPECT_EQ(0, net.Forward(small));  // the crop is not below the width
}

TEST(HubLayer, EqualMarginsKeepBranchOrderAndOddCropsLeanRight) {
  CNNet net;
  auto* hub = Append<CHubLayer>(net, NN_LAYER_HUB);
  HubBranch* a = AddBranch(*hub, {3}, 2, 1, 4);
  HubBranch* b = AddBranch(*hub, {3}, 2, 2, 5);
  HubBranch* c = AddBranch(*hub, {2}, 2, 1, 6);  // margin 1 under M = 2: crop 1
  hub->inChannels = 2;
  ASSERT_EQ(1, hub->PrepareBranches());
  EXPECT_EQ(0, a->crop);
  EXPECT_EQ(0, b->crop);
  EXPECT_EQ(1, c->crop);
  CNNImage in;
  MakeRandom(in, 6, 6, 2, 7);
  ASSERT_EQ(1, net.Forward(in));
  // The odd crop starts at column and row 0 and leaves the extra pixel at the far side.
  ASSERT_EQ(5, c->input.width);
  EXPECT_EQ(in.PixelPtr(0, 0)[1], c->input.PixelPtr(0, 0)[1]);
  EXPECT_EQ(in.PixelPtr(4, 4)[0], c->input.PixelPtr(4, 4)[0]);
  // The 6 x 6 input leaves 4 x 4 = 16 pixels of 1 + 2 + 1 interleaved channels: a at 0, b at 1 and
  // 2, c at 3. Index 2 * i + 1 is b's second channel.
  for (int i = 0; i < 16; ++i) {
    const float* o = hub->output.data + i * 4;
    EXPECT_EQ(a->net.GetOutput()->data[i], o[0]);
    EXPECT_EQ(b->net.GetOutput()->data[2 * i + 1], o[2]);
    EXPECT_EQ(c->net.GetOutput()->data[i], o[3]);
  }

  // A copy runs the same.
  CNNet copy;
  ASSERT_EQ(1, copy.CopyFrom(net));
  ASSERT_EQ(1, copy.Forward(in));
  EXPECT_TRUE(SameImage(hub->output, *copy.GetOutput()));
}

TEST(HubLayer, BranchesThatCannotBeJoinedAreRefused) {
  CHubLayer hub;
  EXPECT_EQ(0, hub.PrepareBranches());  // no branches
  AddBranch(hub, {3}, 2, 600, 1);
  AddBranch(hub, {3}, 2, 600, 2);
  hub.inChannels = 2;
  EXPECT_EQ(0, hub.PrepareBranches());  // 1200 channels do not fit one image
  hub.branches.pop_back();
  EXPECT_EQ(1, hub.PrepareBranches());
  Append<CPoolLayer>(hub.branches[0]->net, NN_LAYER_POOL);
  EXPECT_EQ(0, hub.PrepareBranches());  // a branch ending in a pooling gives no image
}

TEST(HubGradient, EveryBranchCarriesItsErrorBack) {
  CNNet net;
  // A 1 x 1 convolution ahead of the hub makes the error travel through the hub into a layer
  // before it, not just to the hub's own input.
  AppendConv(net, 2, 1, 2, NN_ACT_LINEAR, 8);
  auto* hub = Append<CHubLayer>(net, NN_LAYER_HUB);
  AddBranch(*hub, {}, 2, 2, 0);
  // Margins 0, 3 and 2 give crops 3, 0 and 1, so the way back covers an uncropped branch and two
  // odd crops.
  AddBranch(*hub, {3, 2}, 2, 2, 9);
  AddBranch(*hub, {3}, 2, 3, 11);
  hub->inChannels = 2;
  ASSERT_EQ(1, hub->PrepareBranches());
  AppendConv(net, 2, 1, 7, NN_ACT_LOGISTIC, 12);
  CNNImage in;
  MakeRandom(in, 7, 6, 2, 13);
  SCOPED_TRACE("inside");
  ExpectInputGradient(net, in);

  // A hub that ends the network takes its error through SetOutputGradient.
  CNNet last;
  auto* h2 = Append<CHubLayer>(last, NN_LAYER_HUB);
  AddBranch(*h2, {3}, 2, 2, 14);
  AddBranch(*h2, {}, 2, 2, 0);
  h2->inChannels = 2;
  ASSERT_EQ(1, h2->PrepareBranches());
  SCOPED_TRACE("last");
  ExpectInputGradient(last, in);
}

TEST(HubLayer, LearningRatesAndUpdates) {
  CHubLayer walk;  // rates follow the resolution inside a branch
  // Eight channels are needed because the shuffle by 2 trades 2 * 2 of them for double resolution:
  // 8 / 4 = 2 channels reach the next convolution, whose rate doubles to 0.2.
  HubBranch* w = AddBranch(walk, {3}, 2, 8, 15);
  Append<CShuffleLayer>(w->net, NN_LAYER_SHUFFLE)->factor = 2;
  CConvLayer* after = AppendConv(w->net, 2, 1, 2, NN_ACT_LINEAR, 16);
  walk.SetLearningRate(0.1f);
  EXPECT_FLOAT_EQ(0.1f, static_cast<CConvLayer*>(w->net.Layer(0))->learningRate);
  EXPECT_FLOAT_EQ(0.2f, after->learningRate);
  EXPECT_FLOAT_EQ(0.1f, walk.learningRate);

  CNNet net;
  auto* hub = Append<CHubLayer>(net, NN_LAYER_HUB);
  HubBranch* b = AddBranch(*hub, {3}, 2, 2, 17);
  AddBranch(*hub, {}, 2, 2, 0);
  hub->inChannels = 2;
  ASSERT_EQ(1, hub->PrepareBranches());
  CNNImage in, g, d;
  MakeRandom(in, 6, 6, 2, 18);
  ASSERT_EQ(1, net.Forward(in));
  g.CopyFrom(hub->output);
  FillRandom(g, 19);
  ASSERT_EQ(1, net.Backward(g, d));
  auto* first = static_cast<CConvLayer*>(b->net.Layer(0));
  const std::vector<float> before = first->filters[0]->weights;
  hub->SetLearningRate(0);
  ASSERT_EQ(1, hub->UpdateWeights(0));
  EXPECT_EQ(before, first->filters[0]->weights);  // rate 0: nothing moves
  hub->SetLearningRate(0.1f);
  // No second backward pass is run: the gradients of the first one still serve, and |before| still
  // equals the current weights because the rate was 0.
  ASSERT_EQ(1, hub->UpdateWeights(0));
  EXPECT_NE(before, first->filters[0]->weights);
}

TEST(DensConvLayer, EachLayerAddsTheSpreadInputsOfItsRun) {
  CNNet net;
  CDensConvLayer* d1 = AppendDense(net, 2, 3, 2, 1, NN_ACT_LEAKYRELU, 19);
  CDensConvLayer* d2 = AppendDense(net, 2, 3, 2, 1, NN_ACT_LINEAR, 20);
  net.LinkDenseBlocks();
  // Both lists include the layer itself: d2 adds its own input and that of d1, and the input of d1
  // goes into both outputs.
  EXPECT_EQ((std::vector<CLayer*>{d1, d2}), d2->earlier);
  EXPECT_EQ((std::vector<CLayer*>{d1, d2}), d1->later);
  net.LinkDenseBlocks();  // linking again adds nothing twice
  EXPECT_EQ(2u, d2->earlier.size());
  EXPECT_EQ(1, d1->LinksFit());

  // The same transposed convolutions without the skip connections.
  CNNet plain1, plain2;
  auto* p1 = Append<CDeconvLayer>(plain1, NN_LAYER_DECONV);
  auto* p2 = Append<CDeconvLayer>(plain2, NN_LAYER_DECONV);
  EXPECT_EQ(0, p1->CopyFrom(*d1));  // another class
  ASSERT_EQ(1, p1->CreatePadded(2, 3, 2, 1, NN_ACT_LEAKYRELU));
  CNNImage in;
  MakeRandom(in, 5, 4, 2, 21);
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_EQ(5, d2->output.width);
  ASSERT_EQ(4, d2->output.height);

  for (int f = 0; f < 2; ++f) {
    p1->filters[f]->weights = d1->filters[f]->weights;
    p1->filters[f]->bias = d1->filters[f]->bias;
  }
  p1->PackWeights();
  ASSERT_EQ(1, p2->CreatePadded(2, 3, 2, 1, NN_ACT_LINEAR));
  for (int f = 0; f < 2; ++f) {
    p2->filters[f]->weights = d2->filters[f]->weights;
    p2->filters[f]->bias = d2->filters[f]->bias;
  }
  p2->PackWeights();
  ASSERT_EQ(1, plain1.Forward(in));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(p1->output.data[i] + in.data[i], d1->output.data[i]);
  // Fed with d1's output, which already holds |in|, so p2 sees exactly what d2 saw. The sums are
  // compared for equality, and with float addition the order of the terms matters.
  ASSERT_EQ(1, plain2.Forward(d1->output));
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(p2->output.data[i] + in.data[i] + d1->output.data[i], d2->output.data[i]);

  CNNet mismatched;  // a run whose spread inputs do not have the output's channels
  AppendDense(mismatched, 2, 3, 2, 1, NN_ACT_LINEAR, 22);
  CDensConvLayer* wide = AppendDense(mismatched, 3, 3, 2, 1, NN_ACT_LINEAR, 23);
  mismatched.LinkDenseBlocks();
  EXPECT_EQ(0, wide->LinksFit());
  EXPECT_EQ(0, mismatched.Forward(in));
}

TEST(DensGradient, SkipConnectionsCarryTheOutputErrorBack) {
  CNNet net;
  // Not part of the dense run: it shrinks 6 x 5 to 5 x 4 before the three linked layers, which
  // then keep that size.
  AppendConv(net, 2, 2, 2, NN_ACT_LINEAR, 24);
  AppendDense(net, 2, 3, 2, 1, NN_ACT_LOGISTIC, 25);
  AppendDense(net, 2, 3, 2, 1, NN_ACT_LOGISTIC, 26);
  AppendDense(net, 2, 1, 2, 0, NN_ACT_LOGISTIC, 27);
  net.LinkDenseBlocks();
  CNNImage in;
  MakeRandom(in, 6, 5, 2, 28);
  ExpectInputGradient(net, in);
}
