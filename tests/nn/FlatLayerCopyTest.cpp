/*
 * Trains a small two-layer network for a few steps, copies it whole and requires the copy to give
 * bit-identical answers, then checks that a single layer refuses unsuitable sources.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "nn/FlatLayer.h"
#include "nn/NNet.h"

TEST(FlatLayerCopy, CopiedNetworkAnswersLikeTheTrainedOne) {
  CNNet net;
  net.SeedWeights(4);
  auto* a = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  auto* b = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  ASSERT_EQ(1, a->Create(6, 5, nullptr, NN_ACT_PRELU));
  ASSERT_EQ(1, b->Create(2, 0, a, NN_ACT_LINEAR));
  a->InitWeightsGaussian(0.3f);
  b->InitWeightsGaussian(0.3f);
  a->momentum = 0.9f;
  b->SetLearningRate(0.05f);
  NNMatrix x, t;
  x.Create(5, 16);
  t.Create(2, 16);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int i = 0; i < x.count; ++i) x.data[i] = d(rng);
  for (int i = 0; i < t.count; ++i) t.data[i] = d(rng);
  // Training moves the weights away from their seeded start, so a copy that merely repeated the
  // initialisation would not match.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(1, net.ForwardFlat(x) && net.TrainStep(t));

  CNNet copy;
  ASSERT_EQ(1, copy.CopyFrom(net));
  auto* ca = static_cast<CFlatLayer*>(copy.Layer(0));
  EXPECT_EQ(0.9f, ca->momentum);
  EXPECT_EQ(0.05f, static_cast<CFlatLayer*>(copy.Layer(1))->learningRate);
  EXPECT_EQ(NN_ACT_PRELU, ca->neurons[3]->act.code);
  // The last TrainStep changed the weights after the last forward pass, so the original's output
  // is stale and must be computed again before the comparison.
  ASSERT_EQ(1, net.ForwardFlat(x));
  ASSERT_EQ(1, copy.ForwardFlat(x));
  const NNMatrix& want = b->outputMatrix;
  const NNMatrix& got = static_cast<CFlatLayer*>(copy.Layer(1))->outputMatrix;
  ASSERT_EQ(want.count, got.count);
  EXPECT_EQ(0, std::memcmp(want.data, got.data, sizeof(float) * want.count));

  // Another class, or a layer that was never created, cannot be copied.
  CNNet conv;
  CLayer* c = conv.AddLayer(NN_LAYER_CONV);
  EXPECT_EQ(0, ca->CopyFrom(*c));
  CNNet fresh;
  auto* empty = static_cast<CFlatLayer*>(fresh.AddLayer(NN_LAYER_FLAT));
  // Refused although the classes agree, since the source has no shape yet.
  EXPECT_EQ(0, ca->CopyFrom(*empty));
}
