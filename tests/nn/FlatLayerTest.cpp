/*
 * Tests fully connected layers from creation to training, with matrices that hold one sample per
 * column and one input or neuron per row. A training step runs forward, then backward to form the
 * error terms, then the update, and several tests drive these stages by hand to check each with
 * known numbers. The last two work on whole networks: one must learn a small classification task,
 * the other compares the weight changes with finite differences across a convolution and a flat
 * layer.
 */
#include "nn/FlatLayer.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "NNTestUtil.h"
#include "nn/NNet.h"

TEST(FlatLayer, CreateTakesInputsFromThePreviousLayer) {
  CNNet net;
  auto* a = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  auto* b = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  EXPECT_FLOAT_EQ(0.02f, a->learningRate);
  // An input count of 0 means to take it from the previous layer, so without one there is nothing
  // to derive it from and Create fails.
  EXPECT_EQ(0, a->Create(8, 0, nullptr, 2));
  ASSERT_EQ(1, a->Create(8, 5, nullptr, NN_ACT_PRELU));
  ASSERT_EQ(1, b->Create(4, 0, a, 2));
  // The previous layer has 8 neurons, so each neuron here gets 8 weights.
  EXPECT_EQ(8, b->inputsPerNeuron);
  EXPECT_EQ(8, b->neurons[3]->weightCount);
  EXPECT_EQ(NN_ACT_PRELU, a->neurons[0]->act.code);
  EXPECT_FLOAT_EQ(0.05f, a->neurons[0]->act.param);
  for (float w : a->neurons[7]->weights) {
    EXPECT_GE(w, -0.0005f);
    EXPECT_LE(w, 0.00049f + 1e-9f);
  }
  CNNet conv;
  CLayer* c = conv.AddLayer(NN_LAYER_CONV);
  auto* after = static_cast<CFlatLayer*>(conv.AddLayer(NN_LAYER_FLAT));
  EXPECT_EQ(0, after->Create(4, 0, c, 2));  // a convolution has no neuron count
}

TEST(FlatLayer, GaussianWeightsAreCentredAndScaled) {
  CNNet net;
  auto* a = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  ASSERT_EQ(1, a->Create(4, 500, nullptr, 2));
  ASSERT_EQ(1, a->InitWeightsGaussian(0.5f));
  for (auto& n : a->neurons) {
    double sum = 0, sq = 0;
    for (float w : n->weights) {
      sum += w;
      sq += (double)w * w;
    }
    // 500 independent draws with deviation 0.5 would typically sum to about 0.5 * sqrt(500) = 11,
    // so a sum this small shows that each neuron's mean is removed.
    EXPECT_NEAR(0.0, sum, 1e-3);
    EXPECT_NEAR(0.5, std::sqrt(sq / 500), 0.08);
    EXPECT_EQ(0.0f, n->bias);
  }
}

TEST(FlatLayer, ShapeMismatchesFail) {
  CNNet net;
  auto* a = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  ASSERT_EQ(1, a->Create(2, 3, nullptr, NN_ACT_LINEAR));
  EXPECT_EQ(0, a->UpdateWeights(0));  // no forward pass yet
  NNMatrix x, t;
  x.Create(4, 2);
  // Four rows against three inputs per neuron.
  EXPECT_EQ(0, a->ForwardBatch(x));
  x.Create(3, 2);
  x.Clear();
  ASSERT_EQ(1, a->ForwardBatch(x));
  t.Create(2, 3);
  // The output is 2 neurons by 2 samples. This target has a third sample, the next one a third
  // neuron, and the last call has neither a target nor a following layer to take errors from.
  EXPECT_EQ(0, a->Backward(&t, nullptr));
  t.Create(3, 2);
  EXPECT_EQ(0, a->Backward(&t, nullptr));
  EXPECT_EQ(0, a->Backward(nullptr, nullptr));
}

TEST(FlatLayer, MomentumMakesTheSecondStepLarger) {
  CNNet net;
  auto* a = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  ASSERT_EQ(1, a->Create(3, 5, nullptr, NN_ACT_LINEAR));
  a->momentum = 0.9f;
  NNMatrix x, t;
  x.Create(5, 16);
  t.Create(3, 16);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int i = 0; i < x.count; ++i) x.data[i] = d(rng);
  for (int i = 0; i < t.count; ++i) t.data[i] = d(rng);
  ASSERT_EQ(1, a->ForwardBatch(x));
  ASSERT_EQ(1, a->Backward(&t, nullptr));
  std::vector<float> w0 = a->neurons[1]->weights;
  float b0 = a->neurons[1]->bias;
  ASSERT_EQ(1, a->UpdateWeights(0));
  std::vector<float> w1 = a->neurons[1]->weights;
  float b1 = a->neurons[1]->bias;
  // Backward isn't repeated, so the second step is the same gradient step plus 0.9 of the first,
  // 1.9 times as large.
  ASSERT_EQ(1, a->UpdateWeights(0));  // the same gradient again
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(w0[i], w1[i]);
    EXPECT_NEAR(1.9, (a->neurons[1]->weights[i] - w1[i]) / (w1[i] - w0[i]), 1e-3) << i;
  }
  // The bias has no momentum.
  EXPECT_NEAR(1.0, (a->neurons[1]->bias - b1) / (b1 - b0), 1e-3);
}

TEST(FlatLayer, OutputErrorAndSums) {
  CNNet net;
  auto* a = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  ASSERT_EQ(1, a->Create(1, 1, nullptr, NN_ACT_LINEAR));
  a->neurons[0]->weights[0] = 0.5f;
  NNMatrix x, t;
  x.Create(1, 2);
  x.data[0] = 2;
  x.data[1] = 4;
  t.Create(1, 2);
  t.data[0] = 3;
  t.data[1] = 1;
  // The sums are preset to non-zero values so that the halving of older contributions shows up in
  // the totals below.
  a->signalSum = 8;
  a->errorSum = 4;
  ASSERT_EQ(1, net.ForwardFlat(x));
  EXPECT_EQ(1.0f, a->outputMatrix.data[0]);
  ASSERT_EQ(1, a->Backward(&t, nullptr));
  // The outputs are 0.5 * 2 = 1 and 0.5 * 4 = 2, so target minus output is 3 - 1 = 2 and 1 - 2 =
  // -1.
  EXPECT_EQ(2.0f, a->errorMatrix.data[0]);
  EXPECT_EQ(-1.0f, a->errorMatrix.data[1]);
  EXPECT_FLOAT_EQ(4 + 9 + 1, a->signalSum);  // halved, then the new targets
  EXPECT_FLOAT_EQ(2 + 4 + 1, a->errorSum);
  ASSERT_EQ(1, a->UpdateWeights(0));
  // w += (2 * 2 + 4 * -1) * rate / 2 = 0; bias += (2 - 1) / 2 * rate.
  EXPECT_FLOAT_EQ(0.5f, a->neurons[0]->weights[0]);
  EXPECT_FLOAT_EQ(0.01f, a->neurons[0]->bias);
}

TEST(FlatLayer, ToyClassifierTrainsAboveTwentyEightDb) {
  // Two classes of 2-D points in the pattern of an exclusive or, kept 0.4 apart from each
  // other: one hidden layer is needed and enough.
  CNNet net;
  net.SeedWeights(2024);
  auto* h = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  auto* o = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  ASSERT_EQ(1, h->Create(16, 2, nullptr, NN_ACT_LEAKYRELU));
  ASSERT_EQ(1, o->Create(2, 0, h, NN_ACT_LOGISTIC));
  h->InitWeightsGaussian(1.0f);
  o->InitWeightsGaussian(0.5f);
  for (CFlatLayer* l : {h, o}) {
    l->SetLearningRate(0.1f);
    l->momentum = 0.9f;
  }
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(0.2f, 1.0f);
  NNMatrix x, t;
  x.Create(2, 16);
  t.Create(2, 16);
  for (int step = 0; step < 3000; ++step) {
    for (int j = 0; j < 16; ++j) {
      // Each coordinate has a magnitude of at least 0.2 and a random sign, so points on opposite
      // sides of an axis are at least 0.4 apart.
      float px = d(rng) * (rng() & 1 ? 1 : -1), py = d(rng) * (rng() & 1 ? 1 : -1);
      // Equal signs form one class and unequal signs the other, which no single straight line can
      // separate.
      bool inside = (px > 0) == (py > 0);
      x.Set(j, 0, px);
      x.Set(j, 1, py);
      t.Set(j, 0, inside ? 1.0f : 0.0f);
      t.Set(j, 1, inside ? 0.0f : 1.0f);
    }
    ASSERT_EQ(1, net.ForwardFlat(x));
    ASSERT_EQ(1, net.TrainStep(t));
  }
  // Older batches are halved away with each backward pass, so the ratio reflects the end of the
  // training and not the poor early steps.
  float db = SignalToNoiseDb(o->signalSum, o->errorSum);
  EXPECT_GT(db, 28.0f);
}

TEST(FlatLayer, TrainingReachesAConvolutionBeforeIt) {
  // conv -> fully connected: one step moves the convolution's weights by -rate / P times
  // the gradient of the squared error, and the flat layer's by -rate times its own.
  CNNet net;
  auto* c = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  ASSERT_EQ(1, c->Create(2, 3, 1, 1, NN_ACT_LOGISTIC));
  RandomizeWeights(*c, 12, 1.0f);
  c->momentum = 0;
  auto* f = static_cast<CFlatLayer*>(net.AddLayer(NN_LAYER_FLAT));
  // 18 = 3 * 3 output pixels * 2 filters. The count is given outright because a convolution can't
  // supply it as a previous layer.
  ASSERT_EQ(1, f->Create(3, 18, nullptr, NN_ACT_LOGISTIC));
  f->InitWeightsGaussian(1.0f);
  CNNImage in;
  in.Create(5, 5, 1);
  FillRandom(in, 13);
  NNMatrix t;
  t.Create(3, 1);
  t.data[0] = 0.9f;
  t.data[1] = 0.1f;
  t.data[2] = 0.6f;
  auto loss = [&] {
    net.Forward(in);
    double s = 0;
    for (int k = 0; k < 3; ++k) {
      double e = (double)t.data[k] - f->outputMatrix.data[k];
      s += 0.5 * e * e;
    }
    return s;
  };
  const float h = 1e-2f;
  std::vector<double> fdConv, fdFlat;
  for (int n = 0; n < 9; ++n) {
    float& w = c->filters[1]->weights[n];
    float keep = w;
    w = keep + h;
    // The convolution needs its bank rebuilt after each change; the flat layer's weights further
    // down are changed without such a step.
    c->PackWeights();
    double up = loss();
    w = keep - h;
    c->PackWeights();
    double down = loss();
    w = keep;
    fdConv.push_back((up - down) / (2 * h));
  }
  c->PackWeights();
  // Every fifth weight is sampled: 0, 5, 10 and 15. The comparison at the end uses j * 5 to find
  // them again.
  for (int i = 0; i < 18; i += 5) {
    float& w = f->neurons[2]->weights[i];
    float keep = w;
    w = keep + h;
    double up = loss();
    w = keep - h;
    double down = loss();
    w = keep;
    fdFlat.push_back((up - down) / (2 * h));
  }
  // Brings the outputs back to the restored weights, since the last loss call ran with a shifted
  // one and TrainStep builds on them.
  ASSERT_EQ(1, net.Forward(in));
  std::vector<float> convBefore = c->filters[1]->weights, flatBefore = f->neurons[2]->weights;
  ASSERT_EQ(1, net.TrainStep(t));
  const double P = c->output.planeSize;
  double largest = 0;
  for (int n = 0; n < 9; ++n) {
    // Undoes the step of -rate / P: here P = 9, so at a rate of 0.02 the change is multiplied by
    // -450.
    double got = -(c->filters[1]->weights[n] - convBefore[n]) * P / c->learningRate;
    EXPECT_NEAR(fdConv[n], got, 2e-3 + 2e-2 * std::fabs(fdConv[n])) << n;
    largest = std::max(largest, std::fabs(fdConv[n]));
  }
  EXPECT_GT(largest, 1e-3);
  for (size_t j = 0; j < fdFlat.size(); ++j) {
    // No P here: the flat layer divides by the number of samples, which is 1.
    double got = -(f->neurons[2]->weights[j * 5] - flatBefore[j * 5]) / f->learningRate;
    EXPECT_NEAR(fdFlat[j], got, 2e-3 + 2e-2 * std::fabs(fdFlat[j])) << j;
  }
}
