#include "nn/NNImageSize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "algorithms/geometry/ImageSize.h"
#include "core/ColorTables.h"
#include "platform/Parallel.h"
#include "tests/algorithms/AlgorithmTestSupport.h"
#include "tests/nn/MaskUpsamplerModels.h"

namespace {

void FillPhoto(ImageBGRA16& img, int32_t w, int32_t h, uint32_t seed, bool opaque = true) {
  ASSERT_EQ(img.Create(w, h), 1);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // Smooth enough for the chroma choice to matter, with some noise.
      p[0] = (uint16_t)(20000 + 100 * x + rng() % 3000);
      p[1] = (uint16_t)(30000 + 150 * y + rng() % 3000);
      p[2] = (uint16_t)(10000 + 80 * (x + y) + rng() % 3000);
      p[3] = opaque ? 0xFFFF : (uint16_t)rng();
    }
}

// Nine filters over one channel: filter c is |weight| x the centre plus c / 100 (or one
// random logistic filter bank when |seed| is set).
void MakeNine(CNNet& net, uint32_t seed = 0, float weight = 1.0f) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  ASSERT_EQ(l->Create(9, 3, 1, 1, seed ? NN_ACT_LOGISTIC : NN_ACT_LINEAR), 1);
  if (seed) {
    RandomizeWeights(*l, seed);
    return;
  }
  for (int32_t c = 0; c < 9; ++c) {
    std::fill(l->filters[c]->weights.begin(), l->filters[c]->weights.end(), 0.0f);
    l->filters[c]->weights[4] = weight;
    l->filters[c]->bias = c / 100.0f;
  }
  l->PackWeights();
}

// The same network followed by a threefold pixel shuffle: one channel of three times the tile.
void MakeThreefold(CNNet& net, uint32_t seed = 0) {
  MakeNine(net, seed);
  auto* s = static_cast<CShuffleLayer*>(net.AddLayer(NN_LAYER_SHUFFLE));
  ASSERT_NE(s, nullptr);
  s->factor = 3;
}

std::vector<uint64_t> Progress(SinkScope& s) {
  std::vector<uint64_t> v;
  for (const PostedMessage& m : s.sink.Messages()) v.push_back(m.wParam);
  return v;
}

}  // namespace

TEST(NNImageSize, TileChoice) {
  struct Case {
    int32_t w, h, tile;
  };
  // 100: every candidate leaves 100, 120 scores highest and is cut to the width.
  for (const Case c : {Case{100, 100, 100}, Case{130, 130, 130}, Case{240, 240, 121}, Case{2000, 1500, 167}})
    EXPECT_EQ(CNNImageSize::ChooseTile(c.w, c.h), c.tile) << c.w << " x " << c.h;
}

// Channel 3i + j of the nine-channel form is enlarged pixel (3x + j, 3y + i); the threefold
// one-channel form stores its rows as they are. Tiles of a 250 x 130 source leave partial ones.
TEST(NNImageSize, BothOutputFormsFillTheEnlargedPlane) {
  ImageBGRA16 photo;
  FillPhoto(photo, 250, 130, 1);
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form ? "threefold" : "nine");
    CNNImageSize e;
    ASSERT_EQ(photo.ToGray8(&e.m_grey), 1);
    e.m_width = 250, e.m_height = 130, e.m_width3 = 750, e.m_height3 = 390;
    if (form) MakeThreefold(e.m_lumaNet);
    else MakeNine(e.m_lumaNet);
    ASSERT_EQ(e.EnlargeLuma(), 1);
    EXPECT_EQ(e.m_tile, CNNImageSize::ChooseTile(250, 130));
    for (int32_t y = 0; y < 390; ++y)
      for (int32_t x = 0; x < 750; ++x) {
        const int32_t c = 3 * (y % 3) + x % 3;
        const double v = (*e.m_grey.Pixel(x / 3, y / 3) / 255.0 + c / 100.0) * 255.0;
        ASSERT_NEAR(*e.m_bigGrey.Pixel(x, y), std::min(255.0, std::floor(v)), 1.0) << x << "," << y;
      }
  }
  // Networks computing the same enlargement give the same photo.
  ModelFolder folder;
  ImageBGRA16 a, b;
  CNNet nine, threefold;
  MakeNine(nine, 7);
  MakeThreefold(threefold, 7);
  folder.Save("enlargenorm.nnm", nine);
  CNNImageSize e1;
  ASSERT_EQ(e1.Enlarge(&photo, &a), 1);
  folder.Save("enlargenorm.nnm", threefold);
  CNNImageSize e2;
  ASSERT_EQ(e2.Enlarge(&photo, &b), 1);
  EXPECT_TRUE(SameImage(a, b));
}

// Opaque: no matte refiner needed, brightness in the first 80 %, every alpha full. One alpha
// of 0xFFFE: the matte refiner is required, brightness in 50 %, alpha in 70..100 %.
TEST(NNImageSize, OpaqueAndTransparentPaths) {
  ModelFolder folder;
  CNNet nine;
  MakeNine(nine, 0, 1.0f);
  folder.Save("enlargenorm.nnm", nine);
  ImageBGRA16 photo, big;
  FillPhoto(photo, 200, 400, 2);
  {
    SinkScope sinks;
    CNNImageSize e;
    ASSERT_EQ(e.Enlarge(&photo, &big), 1);
    EXPECT_EQ(e.m_transparent, 0);
    EXPECT_EQ(e.m_alphaNet.LayerCount(), 0);
    ASSERT_EQ(big.width, 600);
    ASSERT_EQ(big.height, 1200);
    for (int32_t i = 0; i < 600 * 1200; ++i) ASSERT_EQ(big.Pixels()[4 * i + 3], 0xFFFF);
    const std::vector<uint64_t> seen = Progress(sinks);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.back(), 100u);
    EXPECT_GT(seen[seen.size() - 2], 50u);
    EXPECT_LE(seen[seen.size() - 2], 80u);
  }
  photo.Pixel(17, 33)[3] = 0xFFFE;
  for (int32_t x = 0; x < 40; ++x) photo.Pixel(x, 100)[3] = 0x8012;
  {
    CNNImageSize e;
    EXPECT_EQ(e.Enlarge(&photo, &big), 0) << "no maskup.nnm";
    EXPECT_TRUE(big.IsEmpty());
  }
  CNNet pass;
  MakePassThrough(pass);
  folder.Save("maskup.nnm", pass);
  SinkScope sinks;
  CNNImageSize e;
  ASSERT_EQ(e.Enlarge(&photo, &big), 1);
  EXPECT_EQ(e.m_transparent, 1);
  EXPECT_GT(e.m_alphaNet.LayerCount(), 0);
  const std::vector<uint64_t> seen = Progress(sinks);
  bool sawLuma = false, sawAlpha = false;
  for (uint64_t v : seen) {
    EXPECT_TRUE(v <= 50 || v >= 70) << v;
    sawLuma |= v > 0 && v <= 50;
    sawAlpha |= v > 70 && v < 100;
  }
  EXPECT_TRUE(sawLuma);
  EXPECT_TRUE(sawAlpha);
  // The pass-through refiner enlarges the alpha's high byte by nearest sampling: 0x80 comes
  // back as 0x8000, and 0xFF (of 0xFFFE too) as full.
  EXPECT_EQ(big.Pixel(3 * 17 + 1, 3 * 33 + 1)[3], 0xFFFF);
  EXPECT_NEAR(big.Pixel(3 * 20 + 1, 3 * 100 + 1)[3], 0x8000, 256);
  EXPECT_EQ(big.Pixel(3 * 100, 3 * 300)[3], 0xFFFF);
}

// The chroma of each pixel comes from the 3 x 3 neighbour whose brightness matches the
// network's best; the brightness is the network's.
TEST(NNImageSize, ColourTakesTheBestMatchingNeighboursChroma) {
  ImageBGRA16 photo;
  ASSERT_EQ(photo.Create(2, 1), 1);
  const uint16_t dark[4] = {3000, 9000, 6000, 0xFFFF}, bright[4] = {50000, 30000, 40000, 0xFFFF};
  std::memcpy(photo.Pixel(0, 0), dark, sizeof dark);
  std::memcpy(photo.Pixel(1, 0), bright, sizeof bright);
  ImageBGRA16 brightYcc;
  ASSERT_EQ(brightYcc.Create(1, 1), 1);
  std::memcpy(brightYcc.Pixel(0, 0), bright, sizeof bright);
  brightYcc.RGBToYCbCr();
  const uint8_t code = SrgbEncodeTable[brightYcc.Pixel(0, 0)[2]];

  CNNImageSize e;
  e.m_width = 2, e.m_height = 1, e.m_width3 = 6, e.m_height3 = 3;
  ASSERT_EQ(e.m_bigGrey.Create(6, 3), 1);
  std::memset(e.m_bigGrey.data, code, 18);
  ImageBGRA16 big;
  ASSERT_EQ(e.ComposeColour(&photo, &big), 1);
  // Column 2 is a bilinear blend; column 3, the bright pixel itself, is its best match.
  for (int32_t x : {2, 3, 4, 5})
    for (int32_t y = 0; y < 3; ++y) {
      const uint16_t* p = big.Pixel(x, y);
      EXPECT_EQ(p[2], SrgbDecodeTable[code]);
      EXPECT_EQ(p[1], std::min(255, (brightYcc.Pixel(0, 0)[1] + 128) / 256) * 256) << x;
      EXPECT_EQ(p[0], std::min(255, (brightYcc.Pixel(0, 0)[0] + 128) / 256) * 256) << x;
      EXPECT_EQ(p[3], 0xFFFF);
    }
}

TEST(NNImageSize, TextureFeature) {
  CNNImageSize e;
  e.m_width = 23, e.m_height = 17;
  ASSERT_EQ(e.m_grey.Create(23, 17), 1);
  std::memset(e.m_grey.data, 90, 23 * 17);
  ASSERT_EQ(e.TextureFeature(), 1);
  for (int32_t i = 0; i < 23 * 17; ++i) ASSERT_EQ(e.m_texture.data[i], 128);

  // Against the formula written out pixel by pixel, on stripes (strong texture) and noise.
  static const int kSign[5][5] = {{1, -1, 1, -1, 1}, {-1, 1, -1, 1, -1}, {1, -1, 0, -1, 1}, {-1, 1, -1, 0, 0}, {1, -1, 1, -1, 1}};
  std::mt19937 rng(3);
  for (int pattern = 0; pattern < 2; ++pattern)
    for (int32_t y = 0; y < 17; ++y)
      for (int32_t x = 0; x < 23; ++x)
        *e.m_grey.Pixel(x, y) = pattern ? (uint8_t)rng() : (uint8_t)(((x + y) / 2 % 2) ? 200 : 40);
  const ImageMask8& G = e.m_grey;
  ASSERT_EQ(e.TextureFeature(), 1);
  for (int32_t y = 0; y < 17; ++y)
    for (int32_t x = 0; x < 23; ++x) {
      double D1 = 0, D2 = 0, T = 0, N = 0;
      int lo = 255, hi = 0;
      for (int32_t py = std::max(2, y - 2); py < std::min(15, y + 3); ++py)
        for (int32_t px = std::max(2, x - 2); px < std::min(21, x + 3); ++px) {
          const int c = *G.Pixel(px, py);
          D1 += std::abs(c - *G.Pixel(px - 1, py - 1)) + std::abs(c - *G.Pixel(px + 1, py + 1));
          D2 += std::abs(c - *G.Pixel(px - 1, py + 1)) + std::abs(c - *G.Pixel(px + 1, py - 1));
          int k = 0;
          for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) k += kSign[dy + 2][dx + 2] * *G.Pixel(px + dx, py + dy);
          T += std::abs(k);
          lo = std::min(lo, c), hi = std::max(hi, c);
          ++N;
        }
      double ev = 0;
      if (hi > lo) ev = std::min(hi - lo, 8) * 0.125 * (T / N) * (T / N) * ((D1 - D2) / N) / ((hi - lo) * (hi - lo));
      ASSERT_EQ(e.m_texture.data[y * 23 + x], (int)std::clamp(std::trunc(ev) + 128, 0.0, 255.0)) << x << "," << y;
    }
}

// Two-channel networks get the texture as their second plane; the run is the same on one
// thread as on many.
TEST(NNImageSize, TwoChannelNetworkAndThreadCounts) {
  ModelFolder folder;
  CNNet net;
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  ASSERT_EQ(l->Create(9, 5, 2, 1, NN_ACT_LOGISTIC), 1);
  RandomizeWeights(*l, 11);
  folder.Save("enlargenorm.nnm", net);
  CNNet pass;
  MakePassThrough(pass);
  folder.Save("maskup.nnm", pass);
  ImageBGRA16 photo, many, one;
  FillPhoto(photo, 300, 220, 4, false);
  CNNImageSize e;
  ASSERT_EQ(e.Enlarge(&photo, &many), 1);
  EXPECT_TRUE(e.m_texture.IsEmpty()) << "freed after use";
  platform::ParallelLimit limit(1);
  CNNImageSize serial;
  ASSERT_EQ(serial.Enlarge(&photo, &one), 1);
  EXPECT_TRUE(SameImage(many, one));
}

TEST(NNImageSize, MissingAndUnsoundModelsFail) {
  ModelFolder folder;
  ImageBGRA16 photo, big, empty;
  FillPhoto(photo, 40, 30, 5);
  CNNImageSize none;
  EXPECT_EQ(none.Enlarge(&photo, &big), 0);
  EXPECT_EQ(none.Enlarge(&empty, &big), 0);
  std::vector<std::function<void(CNNet&)>> broken = {
      [](CNNet& n) { AddPickConv(n, 3, 3, 0); },  // three inputs
      [](CNNet& n) { AddPickConv(n, 3, 1, 0); },  // one output at the tile's size
      [](CNNet& n) {                              // four channels
        auto* l = static_cast<CConvLayer*>(n.AddLayer(NN_LAYER_CONV));
        l->Create(4, 3, 1, 1, NN_ACT_LINEAR);
        l->PackWeights();
      },
      [](CNNet& n) {  // twofold
        auto* l = static_cast<CConvLayer*>(n.AddLayer(NN_LAYER_CONV));
        l->Create(4, 3, 1, 1, NN_ACT_LINEAR);
        l->PackWeights();
        static_cast<CShuffleLayer*>(n.AddLayer(NN_LAYER_SHUFFLE))->factor = 2;
      },
  };
  for (size_t i = 0; i < broken.size(); ++i) {
    CNNet net;
    broken[i](net);
    folder.Save("enlargenorm.nnm", net);
    CNNImageSize e;
    EXPECT_EQ(e.Enlarge(&photo, &big), 0) << "model " << i;
    EXPECT_TRUE(big.IsEmpty());
  }
}

// The advanced resize enlarges through the installed network enlargement, which reports into
// the resizer's own share of the progress.
TEST(NNImageSize, AdvancedResizeUsesTheNetwork) {
  const NetworkEnlargeFunction before = GetNetworkEnlarger();
  InstallNetworkEnlarger();
  ModelFolder folder;
  ImageBGRA16 photo, dst, big, expected;
  FillPhoto(photo, 60, 300, 6);  // several tile rows
  CImageSize size;
  size.m_params.method = IMAGE_SIZE_ADVANCED2;
  EXPECT_EQ(size.Resample(&photo, &dst, 120, 600), 0) << "no model";

  CNNet nine;
  MakeNine(nine, 5);
  folder.Save("enlargenorm.nnm", nine);
  for (int32_t method : {IMAGE_SIZE_ADVANCED, IMAGE_SIZE_ADVANCED2}) {
    SinkScope sinks;
    CImageSize resize;
    resize.m_params.method = method;
    resize.m_nSubRangeStart = 20, resize.m_nSubRangeEnd = 60;
    ASSERT_EQ(resize.Resample(&photo, &dst, 150, 400), 1);
    const std::vector<uint64_t> seen = Progress(sinks);
    bool enlargerReported = false;
    for (uint64_t v : seen) {
      EXPECT_GE(v, 20u);
      EXPECT_LE(v, 60u);
      enlargerReported |= v > 20 && v < 36;  // below the bicubic step's first report
    }
    EXPECT_TRUE(enlargerReported);
    CNNImageSize direct;
    ASSERT_EQ(direct.Enlarge(&photo, &big), 1);
    CImageSize bicubic;
    ASSERT_EQ(bicubic.ResampleBicubic(&big, &expected, 150, 400), 1);
    EXPECT_TRUE(SameImage(dst, expected));
  }
  SetNetworkEnlarger(before);
}
