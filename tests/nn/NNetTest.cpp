/*
 * Checks how a network manages its list of layers: which codes and sequences it accepts, how it
 * pairs and links layers, and how it runs, measures, seeds and clones them. Most cases build a
 * small network, fill an image from a fixed seed and compare the result with sizes worked out by
 * hand or with a second network. Outputs are compared for exact equality, not within a tolerance,
 * so a change that merely reorders floating-point sums can fail here. Where just the structure
 * matters, a plain CLayer is adopted under a real layer code.
 */
#include "nn/NNet.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "NNTestUtil.h"
#include "nn/ConvLayer.h"
#include "nn/FlatLayer.h"

namespace {
// Gives the same weights for the same seed, which the tests comparing two networks depend on. The
// result is null when the layer is refused or cannot be created, and most callers use it
// unchecked.
CConvLayer* AddConv(CNNet& net, int f, int k, int ch, int code = NN_ACT_LEAKYRELU, uint32_t seed = 1) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  if (!l || !l->Create(f, k, ch, 1, code)) return nullptr;
  RandomizeWeights(*l, seed);
  return l;
}

// Stand-in for a dense layer that records the run it is linked into.
class RecordingLayer : public CLayer {
 public:
  // Both stay empty until a run is handed over, which is how the last check of the dense-block
  // test sees that nothing arrived.
  std::vector<CLayer*> earlier, later;
  // The spans are copied because a span owns nothing, and the test compares the lists after
  // LinkDenseBlocks has returned.
  void LinkDenseRun(std::span<CLayer* const> e, std::span<CLayer* const> l) override {
    earlier.assign(e.begin(), e.end());
    later.assign(l.begin(), l.end());
  }
};
}  // namespace

TEST(NNet, AddLayerRefusesUnknownCodes) {
  CNNet net;
  EXPECT_EQ(1, net.parallel);
  EXPECT_EQ(nullptr, net.AddLayer(0));
  EXPECT_EQ(nullptr, net.AddLayer(14));
  EXPECT_EQ(nullptr, net.AddLayer(-1));
  EXPECT_EQ(0, net.LayerCount());
  CLayer* a = net.AddLayer(NN_LAYER_CONV);
  CLayer* b = net.AddLayer(NN_LAYER_DECONV);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(&net, b->net);
  EXPECT_EQ(NN_LAYER_DECONV, b->type);
  EXPECT_EQ(b, a->next);
  EXPECT_EQ(nullptr, b->next);
  // A refusal must also leave a list that already has layers as it was, hence the count of 2 that
  // follows.
  EXPECT_EQ(nullptr, net.AddLayer(14));
  EXPECT_EQ(2, net.LayerCount());
  net.Clear();
  EXPECT_EQ(0, net.LayerCount());
}

TEST(NNet, LayersThatDoNotChainAreRefused) {
  {
    CNNet net;  // an upsampling layer needs a pooling layer to pair with
    EXPECT_EQ(nullptr, net.AdoptLayer(new CLayer, NN_LAYER_UPSAMPLING));
    EXPECT_EQ(0, net.LayerCount());
  }
  {
    CNNet net;  // a vector only comes from a convolution-family layer
    ASSERT_NE(nullptr, net.AdoptLayer(new CLayer, NN_LAYER_ABS));
    EXPECT_EQ(nullptr, net.AddLayer(NN_LAYER_FLAT));
    EXPECT_EQ(1, net.LayerCount());
  }
  {
    CNNet net;  // fully connected networks, and a convolution feeding one, are fine
    ASSERT_NE(nullptr, net.AddLayer(NN_LAYER_FLAT));
    ASSERT_NE(nullptr, net.AddLayer(NN_LAYER_FLAT));
    EXPECT_EQ(nullptr, net.AddLayer(NN_LAYER_CONV));  // nothing takes a vector but another
    CNNet net2;
    ASSERT_NE(nullptr, net2.AddLayer(NN_LAYER_DECONV));
    ASSERT_NE(nullptr, net2.AddLayer(NN_LAYER_FLAT));
  }
}

TEST(NNet, UpsamplingPairsWithTheLatestFreePool) {
  CNNet net;
  CLayer* p1 = net.AdoptLayer(new CLayer, NN_LAYER_POOL);
  CLayer* p2 = net.AdoptLayer(new CLayer, NN_LAYER_POOL);
  CLayer* u1 = net.AdoptLayer(new CLayer, NN_LAYER_UPSAMPLING);
  CLayer* u2 = net.AdoptLayer(new CLayer, NN_LAYER_UPSAMPLING);
  ASSERT_TRUE(p1 && p2 && u1 && u2);
  // Pairing works like closing brackets: u1 takes the nearest pool p2, then u2 passes over p2,
  // already taken, and gets p1. Each link is stored on both sides.
  EXPECT_EQ(p2, u1->partner);
  EXPECT_EQ(u1, p2->partner);
  EXPECT_EQ(p1, u2->partner);
  EXPECT_EQ(u2, p1->partner);
  // Both pools now have a partner, so a third upsampling finds none and is refused.
  EXPECT_EQ(nullptr, net.AdoptLayer(new CLayer, NN_LAYER_UPSAMPLING));
  EXPECT_EQ(4, net.LayerCount());
}

TEST(NNet, Margin) {
  CNNet a;
  AddConv(a, 4, 3, 3);
  AddConv(a, 4, 3, 4);
  // An unpadded 3x3 kernel costs 3 - 1 = 2 pixels of width and height, and two of them cost 4.
  EXPECT_EQ(4, a.GetMargin());

  CNNet b;  // 3x3 (24) + strided k 3, s 2 (12 x 1) + padded k 5, p 1 (12 x 2)
  AddConv(b, 4, 3, 3);
  auto* s = static_cast<CDeconvLayer*>(b.AddLayer(NN_LAYER_DECONV));
  ASSERT_EQ(1, s->CreateStrided(4, 3, 4, 2, 2));
  auto* p = static_cast<CDeconvLayer*>(b.AddLayer(NN_LAYER_DECONV));
  ASSERT_EQ(1, p->CreatePadded(4, 5, 4, 1, 2));
  // The shares are summed in twelfths of a pixel and divided at the end: 60 / 12 = 5. The layer
  // behind the strided one still counts at full scale, 12 x 2.
  EXPECT_EQ((24 + 12 + 24) / 12, b.GetMargin());
  CNNet empty;
  EXPECT_EQ(0, empty.GetMargin());
}

TEST(NNet, OutputChannels) {
  CNNet a;  // conv 3, conv 16 and two channel-keeping layers
  CConvLayer* c3 = AddConv(a, 3, 3, 1);
  CConvLayer* c16 = AddConv(a, 16, 3, 3);
  a.AdoptLayer(new CLayer, NN_LAYER_POOL);
  a.AdoptLayer(new CLayer, NN_LAYER_BN);
  // Pooling and BN do not set a channel count, so the answer comes from the convolution before
  // them.
  EXPECT_EQ(16, a.GetOutputChannels());
  EXPECT_EQ(16, a.GetOutputChannels(c16));
  EXPECT_EQ(0, a.GetOutputChannels(c3));  // the first layer answers 0
  CNNet other;
  CConvLayer* stranger = AddConv(other, 5, 3, 1);
  EXPECT_EQ(0, a.GetOutputChannels(stranger));
  EXPECT_EQ(5, other.GetOutputChannels());

  CNNet b;
  AddConv(b, 16, 3, 1);
  b.AdoptLayer(new CLayer, NN_LAYER_POOL);
  // Behind the pooling the count would have to come from the first layer, which answers 0 here as
  // it did for c3. A lone convolution asked without an argument still gives its own count, as
  // |other| shows.
  EXPECT_EQ(0, b.GetOutputChannels());

  CNNet c;
  c.AdoptLayer(new CLayer, NN_LAYER_POOL);
  EXPECT_EQ(0, c.GetOutputChannels());
  CNNet empty;
  EXPECT_EQ(0, empty.GetOutputChannels());

  CNNet d;
  auto* f1 = static_cast<CFlatLayer*>(d.AddLayer(NN_LAYER_FLAT));
  auto* f2 = static_cast<CFlatLayer*>(d.AddLayer(NN_LAYER_FLAT));
  ASSERT_EQ(1, f1->Create(6, 2, nullptr, 2));
  // The input count is passed as 0 together with f1, the layer that feeds this one; f1 was given
  // its 2 inputs directly.
  ASSERT_EQ(1, f2->Create(3, 0, f1, 2));
  EXPECT_EQ(3, d.GetOutputChannels());
}

TEST(NNet, LinkDenseBlocksHandsEveryLayerItsRun) {
  CNNet net;
  AddConv(net, 2, 3, 1);
  auto* d1 = static_cast<RecordingLayer*>(net.AdoptLayer(new RecordingLayer, NN_LAYER_DENSCONV));
  auto* d2 = static_cast<RecordingLayer*>(net.AdoptLayer(new RecordingLayer, NN_LAYER_DENSCONV));
  auto* d3 = static_cast<RecordingLayer*>(net.AdoptLayer(new RecordingLayer, NN_LAYER_DENSCONV));
  // A layer of another kind ends the run, so the dense layer behind it starts a new one.
  net.AdoptLayer(new CLayer, NN_LAYER_ABS);
  auto* lone = static_cast<RecordingLayer*>(net.AdoptLayer(new RecordingLayer, NN_LAYER_DENSCONV));
  net.LinkDenseBlocks();
  // Both lists include the layer itself: |earlier| goes from the start of the run up to it,
  // |later| from it to the end of the run.
  EXPECT_EQ((std::vector<CLayer*>{d1, d2}), d2->earlier);
  EXPECT_EQ((std::vector<CLayer*>{d2, d3}), d2->later);
  EXPECT_EQ((std::vector<CLayer*>{d1}), d1->earlier);
  EXPECT_EQ((std::vector<CLayer*>{d1, d2, d3}), d1->later);
  EXPECT_EQ((std::vector<CLayer*>{d1, d2, d3}), d3->earlier);
  EXPECT_EQ((std::vector<CLayer*>{lone}), lone->earlier);  // a run at the end of the list
  EXPECT_EQ((std::vector<CLayer*>{lone}), lone->later);

  CNNet single;
  auto* only = static_cast<RecordingLayer*>(single.AdoptLayer(new RecordingLayer, NN_LAYER_DENSCONV));
  single.LinkDenseBlocks();
  // A dense layer that is the whole network gets no run at all, unlike |lone|, which has layers
  // before it.
  EXPECT_TRUE(only->earlier.empty());
}

TEST(NNet, ForwardChainsLayersAndGetOutputFollowsTheLastCode) {
  CNNet net;
  EXPECT_EQ(nullptr, net.GetOutput());
  CConvLayer* a = AddConv(net, 4, 3, 3, NN_ACT_LEAKYRELU, 1);
  CConvLayer* b = AddConv(net, 2, 3, 4, NN_ACT_LOGISTIC, 2);
  CNNImage in;
  in.Create(9, 8, 3);
  FillRandom(in, 3);
  ASSERT_EQ(1, net.Forward(in));
  // The address is compared: the network hands out the last layer's own image, not a copy.
  ASSERT_EQ(&b->output, net.GetOutput());
  // Two 3x3 kernels take 4 off each side length: 9 - 4 = 5 and 8 - 4 = 4.
  EXPECT_EQ(5, net.GetOutput()->width);
  EXPECT_EQ(4, net.GetOutput()->height);

  // Running the layers one by one gives the same.
  CNNet one, two;
  CConvLayer* a2 = static_cast<CConvLayer*>(one.AddLayer(NN_LAYER_CONV));
  CConvLayer* b2 = static_cast<CConvLayer*>(two.AddLayer(NN_LAYER_CONV));
  // Each copy goes into a network of its own, so the first result can be passed to the second by
  // hand.
  ASSERT_EQ(1, a2->CopyFrom(*a));
  ASSERT_EQ(1, b2->CopyFrom(*b));
  ASSERT_EQ(1, one.Forward(in));
  ASSERT_EQ(1, two.Forward(a2->output));
  EXPECT_EQ(0, std::memcmp(b2->output.data, b->output.data, b->output.byteSize));

  // A failing layer stops the pass; those before it keep their output.
  CNNImage small;
  small.Create(4, 4, 3);
  // The first convolution turns 4x4 into 2x2, which is too small for the second 3x3 kernel.
  EXPECT_EQ(0, net.Forward(small));
  EXPECT_EQ(2, a->output.width);

  CNNet flat;
  flat.AddLayer(NN_LAYER_FLAT);
  // A fully connected layer at the end leaves no image to return.
  EXPECT_EQ(nullptr, flat.GetOutput());
}

TEST(NNet, ParallelFlagAndProcessorPathGiveIdenticalOutputs) {
  CNNImage in;
  in.Create(40, 33, 3);
  FillRandom(in, 4);
  std::vector<std::vector<float>> results;
  for (const CpuFeatures& cpu : KernelPaths()) {
    // Has to be in place before the network is constructed, since a network takes its processor
    // description at construction.
    ScopedCpu scoped(cpu);
    for (int parallel : {0, 1}) {
      CNNet net;
      net.parallel = parallel;
      AddConv(net, 16, 3, 3, NN_ACT_RELU, 1);
      auto* d = static_cast<CDeconvLayer*>(net.AddLayer(NN_LAYER_DECONV));
      ASSERT_EQ(1, d->CreateStrided(8, 3, 16, 2, NN_ACT_LEAKYRELU));
      RandomizeWeights(*d, 2);
      AddConv(net, 3, 3, 8, NN_ACT_LINEAR, 3);
      ASSERT_EQ(1, net.Forward(in));
      const CNNImage* out = net.GetOutput();
      // The values are copied out because the network and its output end with this iteration.
      results.emplace_back(out->data, out->data + out->planeSize * out->channels);
    }
  }
  // Everything is measured against the serial run with four-lane vectors. On a machine without AVX
  // this compares just two results, serial against parallel.
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[0], results[i]) << i;
}

TEST(NNet, CopyFromClonesAndRefusesWhatCannotBeCopied) {
  CNNet src;
  // Differs from the default of 1, so the check on the copy shows that the flag was really carried
  // over.
  src.parallel = 0;
  AddConv(src, 4, 3, 2, NN_ACT_PRELU, 5);
  auto* d = static_cast<CDeconvLayer*>(src.AddLayer(NN_LAYER_DECONV));
  ASSERT_EQ(1, d->CreatePadded(3, 3, 4, 1, NN_ACT_LINEAR));
  RandomizeWeights(*d, 6);
  CNNet copy;
  ASSERT_EQ(1, copy.CopyFrom(src));
  EXPECT_EQ(0, copy.parallel);
  EXPECT_EQ(2, copy.LayerCount());
  CNNImage in;
  in.Create(8, 8, 2);
  FillRandom(in, 7);
  ASSERT_EQ(1, src.Forward(in));
  ASSERT_EQ(1, copy.Forward(in));
  EXPECT_EQ(0, std::memcmp(src.GetOutput()->data, copy.GetOutput()->data, src.GetOutput()->byteSize));

  EXPECT_EQ(0, copy.CopyFrom(src));  // only into an empty network

  CNNet withFlat;
  AddConv(withFlat, 2, 3, 1);
  withFlat.AddLayer(NN_LAYER_FLAT);
  CNNet target;
  // A fully connected layer makes the whole copy fail, even though the convolution before it could
  // be cloned.
  EXPECT_EQ(0, target.CopyFrom(withFlat));
}

TEST(NNet, SeededWeightSourceIsReproducible) {
  auto firstWeights = [](uint32_t seed) {
    CNNet net;
    // Seeding comes before the layer is added and created, because creation draws the initial
    // weights from this source.
    net.SeedWeights(seed);
    auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
    l->Create(2, 3, 2, 1, 2);
    // Returned by value, so the weights outlive the local network. The second filter is read,
    // which also covers weights drawn after the first filter's.
    return l->filters[1]->weights;
  };
  EXPECT_EQ(firstWeights(42), firstWeights(42));
  EXPECT_NE(firstWeights(42), firstWeights(43));
}

TEST(NNet, ConvolutionFeedsAFullyConnectedLayer) {
  CNNet net;
  CConvLayer* c = AddConv(net, 2, 3, 1, NN_ACT_LINEAR, 8);
  auto* f = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  // The 18 inputs are the whole convolution output: 5x5 shrinks to 3x3, times 2 channels.
  ASSERT_EQ(1, f->Create(3, 18, nullptr, NN_ACT_LINEAR));
  CNNImage in;
  in.Create(5, 5, 1);
  FillRandom(in, 9);
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_EQ(18, c->flatBuffer.rows);
  // Flattening keeps the memory order of the image, so weight i belongs to the i-th float of the
  // output.
  EXPECT_EQ(0, std::memcmp(c->flatBuffer.data, c->output.data, 18 * sizeof(float)));
  for (int k = 0; k < 3; ++k) {
    // Uses the network's own vector width so that the sums round in the same order and exact
    // equality can hold. No bias is added, so the check also relies on new neurons having none.
    float expect = DotProduct(c->output.data, f->neurons[k]->weights.data(), 18, net.cpu.vectorWidth);
    EXPECT_EQ(expect, f->outputMatrix.At(k, 0));
  }
  CNNImage wrong;
  wrong.Create(6, 5, 1);  // 4 x 3 x 2 values do not fit 18 inputs
  EXPECT_EQ(0, net.Forward(wrong));
}
