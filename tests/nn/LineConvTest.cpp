/*
 * Checks a convolution whose kernel is a single row or column of pixels. AppendLine builds a layer
 * with seeded random weights inside a network, and the tests compare its forward output with
 * hand-written sums, its input gradient and weight update with finite differences, and its copy
 * rules with a second layer. Weights live twice, in the filters and in a packed array, so a test
 * that edits the filters calls PackWeights before the next Forward.
 */
#include "nn/LineConv.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "GradientCheck.h"
#include "NNTestUtil.h"

namespace {
// Returns nullptr when the layer cannot be appended or Init refuses the shape. The weights and
// bias of each filter are uniform in the range -scale to scale.
CLineConv* AppendLine(CNNet& net, bool horizontal, int f, int l, int k, int code, uint32_t seed,
                      float scale = 0.5f) {
  auto* line = Append<CLineConv>(net, NN_LAYER_LINECONV);
  if (!line || !line->Init(horizontal ? 1 : 0, f, l, k, code)) return nullptr;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  for (auto& node : line->filters) {
    for (float& w : node->weights) w = d(rng);
    node->bias = d(rng);
  }
  line->PackWeights();
  return line;
}

// The line convolution written out: each value one DotProduct over the gathered taps.
void Reference(const CLineConv& l, const CNNImage& in, CNNImage& out, int width) {
  const int L = l.length, K = l.inChannels, h = l.Horizontal();
  // The output shrinks by L - 1 along the line only: 9 x 7 with L = 4 gives 6 x 7 horizontally and
  // 9 x 4 vertically.
  out.Create(h ? in.width - L + 1 : in.width, h ? in.height : in.height - L + 1, l.filterCount);
  std::vector<float> win(L * K);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Gathers L taps of K channels each into one contiguous run, the order in which the filter
      // weights are stored.
      for (int t = 0; t < L; ++t)
        std::memcpy(&win[t * K], in.PixelPtr(h ? x + t : x, h ? y : y + t), K * sizeof(float));
      for (int f = 0; f < l.filterCount; ++f) {
        const auto& node = *l.filters[f];
        // DotProduct gets the vector width of the kernel path under test, because the order of
        // float additions can change the last bits.
        out.PixelPtr(x, y)[f] = Activate(node.act.code, node.act.param,
                                         DotProduct(win.data(), node.weights.data(), L * K, width) + node.bias);
      }
    }
}
}  // namespace

TEST(LineConv, LengthOneMixesTheChannelsOfEachPixel) {
  for (bool horizontal : {true, false}) {
    CNNet net;
    CLineConv* l = AppendLine(net, horizontal, 2, 1, 3, NN_ACT_LINEAR, 1);
    ASSERT_NE(nullptr, l);
    l->filters[0]->weights = {1, 2, 3};
    l->filters[0]->bias = 0.5f;
    l->filters[1]->weights = {-1, 0, 4};
    l->filters[1]->bias = 0;
    l->filters[1]->act.code = NN_ACT_RELU;
    ASSERT_EQ(1, l->PackWeights());
    CNNImage in;
    in.Create(3, 2, 3);
    // Small whole numbers from -2 to 4 keep the sums exact, so EXPECT_EQ is fair. Pixel 2 holds 4,
    // -2, -1: filter 0 gives 4 - 4 - 3 + 0.5 = -2.5, and filter 1 gives -8, which its ReLU turns
    // into 0.
    for (int i = 0; i < 18; ++i) in.data[i] = (float)(i % 7) - 2;
    ASSERT_EQ(1, net.Forward(in));
    ASSERT_EQ(3, l->output.width);
    ASSERT_EQ(2, l->output.height);
    for (int p = 0; p < 6; ++p) {
      const float* v = in.data + p * 3;
      EXPECT_EQ(v[0] + 2 * v[1] + 3 * v[2] + 0.5f, l->output.data[p * 2]);
      EXPECT_EQ(std::max(0.0f, -v[0] + 4 * v[2]), l->output.data[p * 2 + 1]);
    }
  }
}

TEST(LineConv, ShapesAndTheColumnStripsAgreeWithAPlainSum) {
  for (const CpuFeatures& cpu : KernelPaths()) {
    ScopedCpu scoped(cpu);
    for (bool horizontal : {true, false})
      for (int parallel : {0, 1}) {
        CNNet net;
        net.parallel = parallel;
        CLineConv* l = AppendLine(net, horizontal, 5, 4, 3, NN_ACT_LEAKYRELU, 2);
        CNNImage in, ref;
        MakeRandom(in, 9, 7, 3, 3);
        ASSERT_EQ(1, net.Forward(in));
        EXPECT_EQ(horizontal ? 6 : 9, l->output.width);
        EXPECT_EQ(horizontal ? 7 : 4, l->output.height);
        Reference(*l, in, ref, cpu.vectorWidth);
        EXPECT_TRUE(SameImage(ref, l->output)) << horizontal << parallel << cpu.avx;

        CNNImage narrow;
        MakeRandom(narrow, horizontal ? 3 : 9, horizontal ? 9 : 3, 3, 4);  // shorter than the line
        EXPECT_EQ(0, net.Forward(narrow));
        // Large enough in both directions, so only the two channels against the expected three can
        // cause the refusal.
        MakeRandom(narrow, 9, 9, 2, 4);
        EXPECT_EQ(0, net.Forward(narrow));  // channel mismatch
      }
  }
  CLineConv empty;
  EXPECT_EQ(1, empty.Init(1, 0, 3, 2, NN_ACT_LINEAR));  // no filters is a valid state...
  CNNImage in;
  MakeRandom(in, 5, 5, 2, 1);
  EXPECT_EQ(0, empty.Forward(in));  // ...that cannot run
}

TEST(LineConvGradient, InputGradientInBothDirections) {
  for (bool horizontal : {true, false}) {
    CNNet net;  // after a convolution the line layer writes into a padded gradient
    AppendConv(net, 3, 2, 2, NN_ACT_LINEAR, 5);
    AppendLine(net, horizontal, 2, 3, 3, NN_ACT_LOGISTIC, 6, 2.0f);
    AppendConv(net, 2, 1, 2, NN_ACT_LINEAR, 7);
    CNNImage in;
    MakeRandom(in, 7, 6, 2, 8);
    SCOPED_TRACE(horizontal);
    ExpectInputGradient(net, in);

    CNNet alone;  // the line layer first and last
    AppendLine(alone, horizontal, 2, 2, 3, NN_ACT_LOGISTIC, 9, 2.0f);
    MakeRandom(in, 5, 5, 3, 10);
    ExpectInputGradient(alone, in);
  }
}

TEST(LineConvGradient, UpdateFollowsTheLossGradient) {
  for (bool horizontal : {true, false}) {
    CNNet net;
    CLineConv* l = AppendLine(net, horizontal, 2, 3, 2, NN_ACT_LOGISTIC, 11);
    l->learningRate = 0.1f;
    CNNImage in, t;
    MakeRandom(in, 6, 5, 2, 12);
    ASSERT_EQ(1, net.Forward(in));
    // Gives the target the output's shape; the values are then replaced by numbers in the logistic
    // range.
    t.CopyFrom(l->output);
    FillRandom(t, 13, 0.0f, 1.0f);
    auto loss = [&]() {
      net.Forward(in);
      double s = 0;
      for (int i = 0; i < t.planeSize * t.channels; ++i) {
        const double e = (double)t.data[i] - l->output.data[i];
        s += 0.5 * e * e;
      }
      return s;
    };
    const float h = 1e-2f;
    std::vector<std::vector<double>> fd(2);
    // Central differences: each weight is moved by h both ways and the loss change is divided by
    // 2h. The saved value is put back, since adding and subtracting h may not restore a float
    // exactly.
    for (int f = 0; f < 2; ++f)
      for (float& w : l->filters[f]->weights) {
        const float keep = w;
        w = keep + h;
        l->PackWeights();
        const double up = loss();
        w = keep - h;
        l->PackWeights();
        const double down = loss();
        w = keep;
        fd[f].push_back((up - down) / (2 * h));
      }
    // The last loss call ran with a shifted weight, so both the packed weights and the output must
    // be renewed before the backward pass.
    l->PackWeights();
    ASSERT_EQ(1, net.Forward(in));
    ASSERT_EQ(1, l->BackwardFromNext(&t, nullptr));
    const std::vector<float> w0 = l->filters[1]->weights;
    ASSERT_EQ(1, l->UpdateWeights(1));  // a nonzero flag changes nothing
    EXPECT_EQ(w0, l->filters[1]->weights);
    std::vector<std::vector<float>> before{l->filters[0]->weights, l->filters[1]->weights};
    ASSERT_EQ(1, l->UpdateWeights(0));
    // Turns a weight step back into a loss gradient. Horizontally the output has 4 x 5 = 20
    // pixels, so the factor is -20 / 0.1 = -200 and a step of -0.005 stands for a gradient of 1.
    const double scale = -(double)l->output.planeSize / l->learningRate;
    double worst = 0, largest = 0;
    for (int f = 0; f < 2; ++f)
      for (size_t j = 0; j < fd[f].size(); ++j) {
        worst = std::max(worst, std::fabs((l->filters[f]->weights[j] - before[f][j]) * scale - fd[f][j]));
        largest = std::max(largest, std::fabs(fd[f][j]));
      }
    // Without this, gradients near zero would let the comparison below pass trivially.
    EXPECT_GT(largest, 0.05);
    EXPECT_LT(worst, 5e-3 * std::max(1.0, largest)) << horizontal;
    EXPECT_EQ(l->filters[1]->weights[0], l->packed.data[l->weightCount]);  // packed again
    EXPECT_GT(l->errorSum, 0.0f);
  }
}

TEST(LineConv, CopyTakesTheShapeOrRefusesAnother) {
  CNNet a, b, c;
  CLineConv* src = AppendLine(a, true, 3, 3, 2, NN_ACT_PRELU, 14);
  src->filters[2]->act.param = 0.3f;
  auto* dst = Append<CLineConv>(b, NN_LAYER_LINECONV);
  ASSERT_EQ(1, dst->CopyFrom(*src));
  EXPECT_EQ(src->filters[1]->weights, dst->filters[1]->weights);
  EXPECT_EQ(0.3f, dst->filters[2]->act.param);
  EXPECT_EQ(NN_ACT_PRELU, dst->filters[0]->act.code);

  // Differs from the source in direction but not in its counts, so the direction alone must make
  // CopyFrom refuse and leave the old weights in place.
  CLineConv* vertical = AppendLine(c, false, 3, 3, 2, NN_ACT_PRELU, 15);
  const std::vector<float> kept = dst->filters[0]->weights;
  EXPECT_EQ(0, dst->CopyFrom(*vertical));
  EXPECT_EQ(kept, dst->filters[0]->weights);
  EXPECT_TRUE(dst->Horizontal());
}
