/*
 * Checks convolution layers and their transposed variant against slow, plainly written arithmetic.
 * Forward results are compared bit for bit with a reference convolution built from DotProduct, for
 * several CPU feature sets. Input gradients and weight updates are compared with central finite
 * differences of a scalar loss. The layers keep their weights twice, per filter and in a packed
 * bank used for convolving, so a test that edits a filter directly has to call PackWeights before
 * the next Forward. The backward pass works on the state left by the latest Forward, which fixes
 * the order of calls in the gradient helpers.
 */
#include "nn/ConvLayer.h"

#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "NNTestUtil.h"
#include "nn/NNet.h"

namespace {
// Returns null when the layer can't be added or its shape is refused, so callers can assert on the
// pointer. The fixed seed makes a failure repeatable.
CConvLayer* AddConv(CNNet& net, int f, int k, int ch, int code, uint32_t seed) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  if (!l || !l->Create(f, k, ch, 1, code)) return nullptr;
  RandomizeWeights(*l, seed);
  return l;
}

// The valid convolution written out plainly, each value one DotProduct over the window.
void ReferenceConv(const CConvLayer& l, const CNNImage& in, CNNImage& out, int width) {
  // A window holds n = k * k * ch weights; a 3x3 kernel on 3 channels gives 27.
  const int k = l.kernel, ch = l.inChannels, n = k * k * ch;
  out.Create(in.width - k + 1, in.height - k + 1, l.filterCount);
  std::vector<float> win(n);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Channels are interleaved, so one window row is a single run of k * ch floats. Copying the
      // rows one after another puts the inputs in the order of the filter's weights.
      for (int j = 0; j < k; ++j) std::memcpy(&win[j * k * ch], in.PixelPtr(x, y + j), k * ch * sizeof(float));
      for (int f = 0; f < l.filterCount; ++f) {
        const auto& node = *l.filters[f];
        // The width is passed on because it decides how the partial sums are grouped. Float
        // addition isn't associative, so another width could change the last bits and break the
        // exact comparison.
        float v = DotProduct(win.data(), node.weights.data(), n, width);
        // The bias is added after the complete sum and before the activation; adding it earlier
        // could round differently.
        out.PixelPtr(x, y)[f] = Activate(node.act.code, node.act.param, v + node.bias);
      }
    }
}

// Stricter than comparing floats: 0 and -0 count as different. The shapes are tested first, so
// memcmp doesn't run on images of different dimensions.
bool SameBits(const CNNImage& a, const CNNImage& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels &&
         std::memcmp(a.data, b.data, a.byteSize) == 0;
}
}  // namespace

// A valid convolution loses kernel - 1 pixels per axis: 10x8 with a 3x3 kernel gives 8x6, with one
// channel per filter. An input smaller than the kernel, or with another channel count, makes
// Forward return 0.
TEST(ConvLayer, OutputShapeAndTooSmallInput) {
  CNNet net;
  CConvLayer* l = AddConv(net, 5, 3, 3, NN_ACT_LEAKYRELU, 1);
  ASSERT_NE(nullptr, l);
  CNNImage in;
  in.Create(10, 8, 3);
  FillRandom(in, 2);
  ASSERT_EQ(1, net.Forward(in));
  EXPECT_EQ(8, l->output.width);
  EXPECT_EQ(6, l->output.height);
  EXPECT_EQ(5, l->output.channels);
  CNNImage small;
  small.Create(2, 2, 3);
  EXPECT_EQ(0, net.Forward(small));
  CNNImage wrongChannels;
  wrongChannels.Create(10, 8, 4);
  EXPECT_EQ(0, net.Forward(wrongChannels));
}

TEST(ConvLayer, OneByOneExample) {
  CNNet net;
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  ASSERT_EQ(1, l->Create(1, 1, 1, 1, NN_ACT_LINEAR));
  l->filters[0]->weights[0] = 2.0f;
  l->filters[0]->bias = 1.0f;
  // The weight and bias were written straight into the filter, so the bank must be rebuilt before
  // Forward. The result is then 2 * 0.5 + 1 = 2.
  ASSERT_EQ(1, l->PackWeights());
  CNNImage in;
  in.Create(1, 1, 1);
  in.data[0] = 0.5f;
  ASSERT_EQ(1, net.Forward(in));
  EXPECT_EQ(2.0f, l->output.data[0]);
}

TEST(ConvLayer, CreateLimitsAndDefaults) {
  CNNet net;
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  EXPECT_FLOAT_EQ(0.02f, l->learningRate);
  EXPECT_FLOAT_EQ(0.9f, l->momentum);
  EXPECT_EQ(0, l->Create(2, 3, 889, 1, 2));  // 8001 weights
  // A refused Create leaves the layer without filters, and the same object can still be created
  // with a valid shape afterwards.
  EXPECT_EQ(0, l->filterCount);
  // 3 * 3 * 888 = 7992 weights are accepted, and the filter stores exactly that many, 8 * 999.
  ASSERT_EQ(1, l->Create(2, 3, 888, 1, 2));
  EXPECT_EQ(8 * 999, (int)l->filters[0]->weights.size());
  EXPECT_EQ(0, l->Create(2, 3, 4, 2, 2));  // sparse taps cannot fill the bank
  ASSERT_EQ(1, l->Create(3, 3, 2, 1, NN_ACT_PRELU));
  for (auto& f : l->filters) {
    EXPECT_EQ(NN_ACT_PRELU, f->act.code);
    EXPECT_FLOAT_EQ(0.05f, f->act.param);
    EXPECT_EQ(0.0f, f->bias);
    EXPECT_EQ(9, f->tapsPerChannel);
    float sum = 0;
    for (float w : f->weights) {
      EXPECT_LT(std::fabs(w), 0.001f);
      sum += w;
    }
    EXPECT_NEAR(0.0f, sum, 1e-6);  // centred
    // With two channels, index 5 = 2 * 2 + 1, which is the third column of the first row, channel
    // 1.
    EXPECT_EQ(f->taps[5].x, 2);    // taps row by row, column by column, channel innermost
    EXPECT_EQ(f->taps[5].channel, 1);
  }
}

TEST(ConvLayer, FastKernelsEqualPlainDotProductsExactly) {
  // Filter counts around the kernels' blocks, windows with and without a tail of
  // fewer than four weights, odd and even row counts.
  struct Case {
    // Filters, kernel size, channels, then input width and height. For example {5, 3, 3, 10, 8}
    // has 27 weights per filter, six groups of four and a tail of three, and 6 output rows; {16,
    // 2, 5, 9, 4} has 20 weights, no tail, and 3 output rows.
    int f, k, ch, w, h;
  } cases[] = {{1, 3, 3, 6, 5}, {2, 1, 1, 3, 3}, {5, 3, 3, 10, 8}, {9, 3, 4, 7, 6},
               {16, 2, 5, 9, 4}, {32, 3, 32, 12, 11}, {3, 5, 1, 9, 9}, {23, 3, 2, 5, 5}};
  for (const CpuFeatures& cpu : KernelPaths()) {
    ScopedCpu scoped(cpu);
    for (const Case& c : cases) {
      // The parallel setting must not change a single bit of the result, so both values are held
      // to the same reference.
      for (int parallel : {0, 1}) {
        CNNet net;
        net.parallel = parallel;
        CConvLayer* l = AddConv(net, c.f, c.k, c.ch, NN_ACT_LEAKYRELU, 7);
        ASSERT_NE(nullptr, l);
        CNNImage in, ref;
        in.Create(c.w, c.h, c.ch);
        FillRandom(in, 11);
        ASSERT_EQ(1, net.Forward(in));
        // The reference is computed with the vector width of the feature set under test, since
        // only then do both sides group their sums alike.
        ReferenceConv(*l, in, ref, cpu.vectorWidth);
        EXPECT_TRUE(SameBits(ref, l->output)) << "f=" << c.f << " ch=" << c.ch << " avx=" << cpu.avx << cpu.avx512;
      }
    }
  }
}

TEST(ConvLayer, VectorWidthOneAgreesWithinRounding) {
  CNNImage in;
  in.Create(9, 9, 6);
  FillRandom(in, 5);
  CNNImage outs[2];
  for (int i = 0; i < 2; ++i) {
    CpuFeatures cpu = RealCpu();
    if (i == 1) {
      // The flags and the width are changed together, so the feature set stays consistent: no
      // vector instructions and one float at a time.
      cpu.sse2 = cpu.avx = cpu.avx512 = 0;
      cpu.vectorWidth = 1;
    }
    ScopedCpu scoped(cpu);
    CNNet net;
    CConvLayer* l = AddConv(net, 7, 3, 6, NN_ACT_LINEAR, 3);
    ASSERT_EQ(1, net.Forward(in));
    CNNImage ref;
    ReferenceConv(*l, in, ref, cpu.vectorWidth);
    // Within one width the match is exact; the tolerance further down applies just between the two
    // widths, whose sums are grouped differently.
    EXPECT_TRUE(SameBits(ref, l->output));
    // The network dies at the end of this pass, so its output has to be copied out for the
    // comparison after the loop.
    outs[i].CopyFrom(l->output);
  }
  for (int i = 0; i < outs[0].planeSize * outs[0].channels; ++i)
    EXPECT_NEAR(outs[0].data[i], outs[1].data[i], 1e-5f);
}

TEST(ConvLayer, ConvolveColumnsRefusesWindowsOutsideTheInput) {
  CNNet net;
  CConvLayer* l = AddConv(net, 2, 3, 1, NN_ACT_LINEAR, 1);
  CNNImage in, out;
  in.Create(5, 5, 1);
  FillRandom(in, 1);
  out.Create(3, 3, 2);
  // The last window must end inside the input. Here it starts at column 2 and ends at 2 + 3 = 5,
  // the full width. A start offset of 1 would need 6 columns, and a step of 2 would need 2 * 2 + 3
  // = 7, so the next two calls are refused.
  EXPECT_EQ(1, l->ConvolveColumns(in, out, l->packed, 0, 0, 1));
  EXPECT_EQ(0, l->ConvolveColumns(in, out, l->packed, 1, 0, 1));
  EXPECT_EQ(0, l->ConvolveColumns(in, out, l->packed, 0, 0, 2));
  out.Create(3, 3, 3);  // more filters than the bank holds
  EXPECT_EQ(0, l->ConvolveColumns(in, out, l->packed, 0, 0, 1));
  out.Create(2, 2, 2);
  // With a 2x2 output the step of 2 fits again: 1 * 2 + 3 = 5 columns.
  EXPECT_EQ(1, l->ConvolveColumns(in, out, l->packed, 0, 0, 2));
}

TEST(DeconvLayer, ShapesOfPaddedAndStridedLayers) {
  CNNet net;
  auto* d = static_cast<CDeconvLayer*>(net.AddLayer(NN_LAYER_DECONV));
  EXPECT_EQ(0, d->CreateStrided(2, 4, 1, 2, NN_ACT_LINEAR));
  ASSERT_EQ(1, d->CreateStrided(2, 3, 1, 2, NN_ACT_LINEAR));
  EXPECT_EQ(0, d->lead);
  EXPECT_EQ(1, d->inner);
  RandomizeWeights(*d, 4);
  CNNImage in;
  in.Create(5, 5, 1);
  FillRandom(in, 9);
  ASSERT_EQ(1, net.Forward(in));
  EXPECT_EQ(8, d->output.width);
  EXPECT_EQ(8, d->output.height);

  // The result is the plain convolution of the input spread two pixels apart.
  CNNImage spread, ref;
  // Five pixels two apart take 10 columns, including a zero column after the last one. The 3x3
  // kernel then leaves 8, the width asserted above. The gaps have to be cleared because the loop
  // writes just the even positions.
  spread.Create(10, 10, 1);
  spread.Clear();
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) spread.PixelPtr(2 * x, 2 * y)[0] = in.PixelPtr(x, y)[0];
  ReferenceConv(*d, spread, ref, net.cpu.vectorWidth);
  EXPECT_TRUE(SameBits(ref, d->output));

  struct Case {
    // The widths fit w * s + lead - k + 1. A 3x3 kernel with step 3 has a lead of 2, so 4 * 3 + 2
    // - 2 = 12; a 5x5 kernel with step 2 gives 6 * 2 - 4 = 8.
    int k, s, w, expect;
  } strided[] = {{3, 3, 4, 12}, {5, 2, 6, 8}, {1, 2, 3, 6}};
  for (const Case& c : strided) {
    CNNet n2;
    auto* l = static_cast<CDeconvLayer*>(n2.AddLayer(NN_LAYER_DECONV));
    ASSERT_EQ(1, l->CreateStrided(1, c.k, 1, c.s, NN_ACT_LINEAR));
    l->PackWeights();
    CNNImage i2;
    i2.Create(c.w, c.w, 1);
    FillRandom(i2, 1);
    ASSERT_EQ(1, n2.Forward(i2));
    EXPECT_EQ(c.expect, l->output.width) << c.k << " " << c.s;
  }

  CNNet n3;
  auto* p = static_cast<CDeconvLayer*>(n3.AddLayer(NN_LAYER_DECONV));
  // A border of 2 on each side makes up for the 4 pixels a 5x5 kernel takes away, so the output
  // keeps the input's 7x6 size.
  ASSERT_EQ(1, p->CreatePadded(3, 5, 2, 2, NN_ACT_LINEAR));
  EXPECT_EQ(0, p->inner);
  p->PackWeights();
  CNNImage i3;
  i3.Create(7, 6, 2);
  FillRandom(i3, 1);
  ASSERT_EQ(1, n3.Forward(i3));
  EXPECT_EQ(7, p->output.width);
  EXPECT_EQ(6, p->output.height);
}

TEST(ConvLayer, CopyFromCopiesWeightsAndRefusesOtherShapes) {
  CNNet a, b;
  CConvLayer* src = AddConv(a, 4, 3, 2, NN_ACT_PRELU, 8);
  src->filters[1]->act.param = 0.3f;
  auto* dst = static_cast<CConvLayer*>(b.AddLayer(NN_LAYER_CONV));
  // The destination was added but never created; CopyFrom gives it the source's shape as well as
  // its weights.
  ASSERT_EQ(1, dst->CopyFrom(*src));
  EXPECT_EQ(src->filters[3]->weights, dst->filters[3]->weights);
  EXPECT_EQ(src->filters[2]->bias, dst->filters[2]->bias);
  EXPECT_EQ(0.3f, dst->filters[1]->act.param);
  EXPECT_EQ(NN_ACT_PRELU, dst->filters[0]->act.code);

  CNNet c;
  CConvLayer* other = AddConv(c, 4, 3, 3, NN_ACT_PRELU, 9);
  std::vector<float> kept = dst->filters[0]->weights;
  // Filter count and kernel agree here, but 3 channels don't match the destination's 2. The
  // refusal must come before anything is overwritten, hence the saved weights.
  EXPECT_EQ(0, dst->CopyFrom(*other));
  EXPECT_EQ(kept, dst->filters[0]->weights);

  auto* deconv = static_cast<CDeconvLayer*>(c.AddLayer(NN_LAYER_DECONV));
  ASSERT_EQ(1, deconv->CreateStrided(2, 3, 4, 3, NN_ACT_LINEAR));
  EXPECT_EQ(0, dst->CopyFrom(*deconv));  // another class
  CNNet d;
  auto* deconvCopy = static_cast<CDeconvLayer*>(d.AddLayer(NN_LAYER_DECONV));
  ASSERT_EQ(1, deconvCopy->CopyFrom(*deconv));
  EXPECT_EQ(3, deconvCopy->stride);
  EXPECT_EQ(2, deconvCopy->lead);
  EXPECT_EQ(0, deconvCopy->inner);
}

// ---------------------------------------------------------------------------------------
// Gradients against finite differences.

namespace {
// The derivative of this sum with respect to each output value is the matching value of g, so g
// itself is what Backward is given as the outer gradient.
double Loss(CNNet& net, const CNNImage& in, const CNNImage& g) {
  if (!net.Forward(in)) return NAN;
  const CNNImage* out = net.GetOutput();
  double s = 0;
  for (int i = 0; i < out->planeSize * out->channels; ++i) s += (double)g.data[i] * out->data[i];
  return s;
}

// d(sum g * output)/d(input) from CNNet::Backward against central differences.
void CheckInputGradient(CNNet& net, CNNImage& in) {
  ASSERT_EQ(1, net.Forward(in));
  CNNImage g, d;
  // The copy is made for its shape; the values are replaced by random ones on the next line.
  g.CopyFrom(*net.GetOutput());
  FillRandom(g, 77);
  // Backward has to run before the difference loop, because each Loss call runs Forward again and
  // replaces the layer outputs it depends on.
  ASSERT_EQ(1, net.Backward(g, d));
  ASSERT_EQ(in.width, d.width);
  ASSERT_EQ(in.height, d.height);
  ASSERT_EQ(in.channels, d.channels);
  const float h = 1e-2f;
  double worst = 0, largest = 0;
  for (int i = 0; i < in.planeSize * in.channels; ++i) {
    float keep = in.data[i];
    in.data[i] = keep + h;
    double up = Loss(net, in, g);
    in.data[i] = keep - h;
    double down = Loss(net, in, g);
    in.data[i] = keep;
    double fd = (up - down) / (2 * h);
    worst = std::max(worst, std::fabs(fd - d.data[i]));
    largest = std::max(largest, std::fabs(fd));
  }
  // Guards against a vacuous pass: if all gradients were close to zero, the error bound below
  // would hold without proving anything.
  EXPECT_GT(largest, 0.05);
  EXPECT_LT(worst, 2e-3 * std::max(1.0, largest));
}

// The derivative with respect to an output is -(target - output), so adding a multiple of the
// error term to the weights lowers this loss.
double SquaredLoss(CNNet& net, const CNNImage& in, const CNNImage& t) {
  if (!net.Forward(in)) return NAN;
  const CNNImage* out = net.GetOutput();
  double s = 0;
  for (int i = 0; i < out->planeSize * out->channels; ++i) {
    double e = (double)t.data[i] - out->data[i];
    s += 0.5 * e * e;
  }
  return s;
}

// One update from a target moves every weight and bias by -rate / P times its loss gradient
// (no earlier step, so momentum adds nothing).
void CheckWeightGradient(CNNet& net, CConvLayer& l, CNNImage& in) {
  ASSERT_EQ(1, net.Forward(in));
  CNNImage t;
  t.CopyFrom(l.output);
  FillRandom(t, 99, 0.0f, 1.0f);
  std::vector<std::vector<float>> fd(l.filterCount);
  std::vector<float> fdBias(l.filterCount);
  const float h = 1e-2f;
  for (int f = 0; f < l.filterCount; ++f) {
    auto& w = l.filters[f]->weights;
    for (size_t n = 0; n < w.size(); ++n) {
      float keep = w[n];
      w[n] = keep + h;
      // Without repacking, Forward would still use the old weight and the difference would come
      // out as zero. Restoring the weight later needs no call of its own, as the next change or
      // the final PackWeights picks it up.
      l.PackWeights();
      double up = SquaredLoss(net, in, t);
      w[n] = keep - h;
      l.PackWeights();
      double down = SquaredLoss(net, in, t);
      w[n] = keep;
      fd[f].push_back((float)((up - down) / (2 * h)));
    }
    float& b = l.filters[f]->bias;
    float keep = b;
    b = keep + h;
    l.PackWeights();
    double up = SquaredLoss(net, in, t);
    b = keep - h;
    l.PackWeights();
    double down = SquaredLoss(net, in, t);
    b = keep;
    fdBias[f] = (float)((up - down) / (2 * h));
  }
  l.PackWeights();
  // The last Forward ran with a shifted bias. Both the bank and the outputs must be back at the
  // unshifted weights before the error terms are taken.
  ASSERT_EQ(1, net.Forward(in));
  std::vector<std::vector<float>> before;
  std::vector<float> biasBefore;
  for (auto& f : l.filters) {
    before.push_back(f->weights);
    biasBefore.push_back(f->bias);
  }
  ASSERT_EQ(1, l.BackwardFromNext(&t, nullptr));
  ASSERT_EQ(1, l.UpdateWeights(0));
  // Turns a weight change back into a gradient: change = -rate / P * gradient. The 6x5 input with
  // a 3x3 kernel has P = 4 * 3 = 12, so at the default rate of 0.02 the factor is -600. It also
  // magnifies the rounding of the subtracted floats.
  const double scale = -(double)l.output.planeSize / l.learningRate;
  double worst = 0, largest = 0;
  for (int f = 0; f < l.filterCount; ++f) {
    for (size_t n = 0; n < fd[f].size(); ++n) {
      double got = (l.filters[f]->weights[n] - before[f][n]) * scale;
      worst = std::max(worst, std::fabs(got - fd[f][n]));
      largest = std::max(largest, (double)std::fabs(fd[f][n]));
    }
    double gotBias = (l.filters[f]->bias - biasBefore[f]) * scale;
    worst = std::max(worst, std::fabs(gotBias - fdBias[f]));
  }
  EXPECT_GT(largest, 0.05);
  EXPECT_LT(worst, 5e-3 * std::max(1.0, largest));
  // The packed bank follows the new weights.
  EXPECT_EQ(l.filters[0]->weights[0], l.packed.data[0]);
}
}  // namespace

// The logistic activation is smooth everywhere, so central differences are valid at every point; a
// kinked activation could have a step straddle its corner.
TEST(ConvGradient, InputGradientOfOneLayer) {
  for (int parallel : {0, 1}) {
    CNNet net;
    net.parallel = parallel;
    ASSERT_NE(nullptr, AddConv(net, 3, 3, 2, NN_ACT_LOGISTIC, 21));
    CNNImage in;
    in.Create(7, 6, 2);
    FillRandom(in, 22);
    CheckInputGradient(net, in);
  }
}

// The sizes run 6x7x3, 4x5x4, 6x8x3, 5x7x2, so the gradient has to pass back through two plain
// layers and a step-2 transposed one, with each layer's channel count matching the filters before
// it.
TEST(ConvGradient, InputGradientThroughAChainOfLayers) {
  CNNet net;
  ASSERT_NE(nullptr, AddConv(net, 4, 3, 3, NN_ACT_LOGISTIC, 31));
  auto* d = static_cast<CDeconvLayer*>(net.AddLayer(NN_LAYER_DECONV));
  ASSERT_EQ(1, d->CreateStrided(3, 3, 4, 2, NN_ACT_LINEAR));
  RandomizeWeights(*d, 32);
  ASSERT_NE(nullptr, AddConv(net, 2, 2, 3, NN_ACT_LOGISTIC, 33));
  CNNImage in;
  in.Create(6, 7, 3);
  FillRandom(in, 34);
  CheckInputGradient(net, in);
}

TEST(ConvGradient, InputGradientOfTransposedLayers) {
  struct Case {
    bool strided;
    // sp is the step for strided layers and the border width for padded ones.
    int k, sp;
  } cases[] = {{true, 3, 2}, {true, 5, 3}, {false, 3, 1}, {false, 5, 1}};
  for (const Case& c : cases) {
    CNNet net;
    auto* d = static_cast<CDeconvLayer*>(net.AddLayer(NN_LAYER_DECONV));
    int ok = c.strided ? d->CreateStrided(2, c.k, 3, c.sp, NN_ACT_LOGISTIC)
                       : d->CreatePadded(2, c.k, 3, c.sp, NN_ACT_LOGISTIC);
    ASSERT_EQ(1, ok);
    RandomizeWeights(*d, 41);
    CNNImage in;
    in.Create(5, 4, 3);
    FillRandom(in, 42);
    SCOPED_TRACE(c.k * 10 + c.sp);
    CheckInputGradient(net, in);
  }
}

TEST(ConvGradient, WeightUpdateFollowsTheLossGradient) {
  CNNet net;
  CConvLayer* l = AddConv(net, 3, 3, 2, NN_ACT_LOGISTIC, 51);
  CNNImage in;
  in.Create(6, 5, 2);
  FillRandom(in, 52);
  CheckWeightGradient(net, *l, in);

  // The transposed layer goes through the same check by its base class, which covers its own
  // handling of the spread input during the update.
  CNNet net2;
  auto* d = static_cast<CDeconvLayer*>(net2.AddLayer(NN_LAYER_DECONV));
  ASSERT_EQ(1, d->CreateStrided(2, 3, 2, 2, NN_ACT_LOGISTIC));
  RandomizeWeights(*d, 53);
  CNNImage in2;
  in2.Create(4, 4, 2);
  FillRandom(in2, 54);
  CheckWeightGradient(net2, *d, in2);
}

TEST(ConvGradient, MomentumRepeatsAndGrowsTheStep) {
  CNNet net;
  CConvLayer* l = AddConv(net, 2, 3, 1, NN_ACT_LINEAR, 61);
  CNNImage in, t;
  in.Create(5, 5, 1);
  FillRandom(in, 62);
  ASSERT_EQ(1, net.Forward(in));
  t.CopyFrom(l->output);
  FillRandom(t, 63);
  ASSERT_EQ(1, l->BackwardFromNext(&t, nullptr));
  float w0 = l->filters[1]->weights[4];
  ASSERT_EQ(1, l->UpdateWeights(0));
  float w1 = l->filters[1]->weights[4];
  // No Forward or Backward happens in between, so the gradient part of the step is unchanged and
  // just the momentum part is new: 1 + 0.9 = 1.9 times the first step.
  ASSERT_EQ(1, l->UpdateWeights(0));  // same error terms again
  float w2 = l->filters[1]->weights[4];
  EXPECT_NE(w0, w1);
  EXPECT_NEAR(1.9, (w2 - w1) / (w1 - w0), 1e-3);
  EXPECT_GT(l->errorSum, 0.0f);
  EXPECT_GT(l->targetSum, 0.0f);
}
