#include "nn/MaskUpsampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "core/ColorTables.h"
#include "platform/Parallel.h"
#include "tests/algorithms/AlgorithmTestSupport.h"
#include "tests/nn/MaskUpsamplerModels.h"

namespace {

void FillColour(ImageBGRA16& img, int32_t w, int32_t h, uint32_t seed) {
  ASSERT_EQ(img.Create(w, h), 1);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) img.Pixel(x, y)[c] = (uint16_t)rng();
}

void FillMatte(ImageMask8& m, int32_t w, int32_t h, uint32_t seed) {
  ASSERT_EQ(m.Create(w, h), 1);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < w * h; ++i) m.data[i] = (uint8_t)rng();
}

// The nearest-neighbour sample of |small| at the size W x H.
uint8_t Nearest(const ImageMask8& small, int32_t W, int32_t H, int32_t x, int32_t y) {
  const int32_t sx = std::min<int64_t>(small.width - 1, ((int64_t)x * small.width + W / 2) / W);
  const int32_t sy = std::min<int64_t>(small.height - 1, ((int64_t)y * small.height + H / 2) / H);
  return *small.Pixel(sx, sy);
}

bool SameMask(const ImageMask8& a, const ImageMask8& b) {
  return a.width == b.width && a.height == b.height && a.data && b.data &&
         std::memcmp(a.data, b.data, (size_t)a.width * a.height) == 0;
}

}  // namespace

// With a network handing back one of its inputs, every refined tile shows whether the tile was
// cut at the right place: a shifted window would show its neighbour's values. Sizes that do
// not divide by 32 put partial tiles on the right and bottom borders.
TEST(MaskUpsampler, RefineStepTilesLineUpWithTheGuide) {
  ImageBGRA16 colour;
  FillColour(colour, 101, 70, 1);
  ImageMask8 small;
  FillMatte(small, 34, 23, 2);
  // A uniform block of the matte makes some tiles uniform: those keep the guide alpha even
  // when the network outputs a colour.
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x) *small.Pixel(x, y) = 77;
  struct Case {
    int32_t pick, kernel;  // channel 0 alpha, 1 R, 2 G, 3 B
  };
  for (const Case c : {Case{0, 3}, Case{0, 5}, Case{1, 3}, Case{3, 3}}) {
    SCOPED_TRACE(testing::Message() << "pick " << c.pick << " kernel " << c.kernel);
    MaskUpsampler up;
    MakePassThrough(up.m_net, c.pick, c.kernel);
    ImageMask8 out;
    ASSERT_EQ(out.Create(101, 70), 1);
    ASSERT_EQ(up.RefineStep(&colour, &small, &out), 1);
    for (int32_t y = 0; y < 70; ++y)
      for (int32_t x = 0; x < 101; ++x) {
        const int32_t guide = Nearest(small, 101, 70, x, y);
        int32_t expected = guide;
        const bool uniformTile = x < 32 && y < 32;
        if (c.pick != 0 && !uniformTile) expected = SrgbEncodeTable[colour.Pixel(x, y)[c.pick == 1 ? 2 : 0]];
        ASSERT_LE(std::abs(*out.Pixel(x, y) - expected), 1) << x << "," << y;
      }
  }
}

TEST(MaskUpsampler, RunStepsByRatio) {
  ModelFolder folder;
  CNNet net;
  MakePassThrough(net);
  folder.Save("maskup.nnm", net);

  ImageMask8 small;
  FillMatte(small, 40, 10, 3);
  ImageBGRA16 colour;

  // Ratio 1: a copy.
  FillColour(colour, 40, 10, 4);
  {
    MaskUpsampler up;
    ImageMask8 out;
    ASSERT_EQ(up.Run(&colour, &small, &out), 1);
    EXPECT_TRUE(SameMask(out, small));
  }
  // Ratios up to 4: one step; above: via 4w x 4h. The pass-through network makes each step
  // a nearest sampling (within one level per step).
  for (int32_t W : {80, 160, 400, 640}) {
    SCOPED_TRACE(W);
    const int32_t H = W / 4;
    FillColour(colour, W, H, 5);
    MaskUpsampler up;
    ImageMask8 out;
    ASSERT_EQ(up.Run(&colour, &small, &out), 1);
    ASSERT_EQ(out.width, W);
    ASSERT_EQ(out.height, H);
    const bool twoSteps = W / 40 > 4;
    if (twoSteps) {
      EXPECT_EQ(up.m_intermediate.width, 160);
      EXPECT_EQ(up.m_intermediate.height, 40);
    } else {
      EXPECT_TRUE(up.m_intermediate.IsEmpty());
    }
    ImageMask8 mid;
    ASSERT_EQ(mid.Create(160, 40), 1);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 160; ++x) *mid.Pixel(x, y) = Nearest(small, 160, 40, x, y);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const int32_t expected = twoSteps ? Nearest(mid, W, H, x, y) : Nearest(small, W, H, x, y);
        ASSERT_LE(std::abs(*out.Pixel(x, y) - expected), twoSteps ? 2 : 1) << x << "," << y;
      }
  }
}

TEST(MaskUpsampler, FailsOnRatioAboveSixteenAndOnMissingOrUnsoundModels) {
  ImageMask8 small;
  FillMatte(small, 10, 10, 6);
  ImageBGRA16 colour;
  FillColour(colour, 160, 160, 7);
  ModelFolder folder;
  {
    MaskUpsampler up;
    ImageMask8 out;
    EXPECT_EQ(up.Run(&colour, &small, &out), 0) << "no model";
  }
  // Unsound models: three inputs, two outputs, an odd margin, a changed scale.
  std::vector<std::function<void(CNNet&)>> broken = {
      [](CNNet& n) { AddPickConv(n, 3, 3, 0); },
      [](CNNet& n) {
        auto* l = static_cast<CConvLayer*>(n.AddLayer(NN_LAYER_CONV));
        l->Create(2, 3, 4, 1, NN_ACT_LINEAR);
        l->PackWeights();
      },
      [](CNNet& n) { AddPickConv(n, 2, 4, 0); },
      [](CNNet& n) {
        auto* l = static_cast<CConvLayer*>(n.AddLayer(NN_LAYER_CONV));
        l->Create(4, 3, 4, 1, NN_ACT_LINEAR);
        l->PackWeights();
        static_cast<CShuffleLayer*>(n.AddLayer(NN_LAYER_SHUFFLE))->factor = 2;
      },
  };
  for (size_t i = 0; i < broken.size(); ++i) {
    CNNet net;
    broken[i](net);
    folder.Save("maskup.nnm", net);
    MaskUpsampler up;
    ImageMask8 out;
    EXPECT_EQ(up.Run(&colour, &small, &out), 0) << "model " << i;
    EXPECT_TRUE(out.IsEmpty());
  }
  folder.SaveBytes("maskup.nnm", {1, 2, 3});
  {
    MaskUpsampler up;
    ImageMask8 out;
    EXPECT_EQ(up.Run(&colour, &small, &out), 0) << "damaged file";
  }
  CNNet good;
  MakePassThrough(good);
  folder.Save("maskup.nnm", good);
  MaskUpsampler up;
  ImageMask8 out;
  EXPECT_EQ(up.Run(&colour, &small, &out), 1);  // 16 times: still allowed
  FillColour(colour, 161, 161, 8);
  EXPECT_EQ(up.Run(&colour, &small, &out), 0);
  EXPECT_TRUE(out.IsEmpty());
}

// Progress runs through the step sub-ranges; one thread and many give the same bytes.
TEST(MaskUpsampler, ProgressAndThreadCounts) {
  ModelFolder folder;
  CNNet net;
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  ASSERT_EQ(l->Create(1, 5, 4, 1, NN_ACT_LOGISTIC), 1);
  RandomizeWeights(*l, 9);
  folder.Save("maskup.nnm", net);
  ImageMask8 small;
  FillMatte(small, 30, 20, 10);
  ImageBGRA16 colour;
  FillColour(colour, 300, 200, 11);

  SinkScope sinks;
  CAlgorithm owner;
  MaskUpsampler up;
  up.m_pAlgorithm = &owner;
  ImageMask8 many, one;
  ASSERT_EQ(up.Run(&colour, &small, &many), 1);
  std::vector<uint64_t> seen;
  for (const PostedMessage& m : sinks.sink.Messages()) seen.push_back(m.wParam);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(std::find(seen.begin(), seen.end(), 40u) != seen.end()) << "second step starts at 40";
  EXPECT_LE(seen.back(), 100u);
  {
    platform::ParallelLimit limit(1);
    MaskUpsampler serial;
    ASSERT_EQ(serial.Run(&colour, &small, &one), 1);
  }
  EXPECT_TRUE(SameMask(many, one));
}
