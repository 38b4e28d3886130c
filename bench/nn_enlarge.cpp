// Threefold network enlargement, mask upsampling and smart selection on photo sizes, with the
// engine's all-core 3 x 3 convolution (32 -> 32 channels on 256 x 256, as in nn_conv) as the
// anchor. Networks are of the size the shipped models aim at, unless the shipped ones are in
// the program's NN folder. Counters: ms per source megapixel, GMAC/s of the network passes.
// The tile overlap cost is BM_EnlargeLuma / BM_LumaUntiled (same weights, one tensor).
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "algorithms/framework/AlgorithmThread.h"
#include "nn/ConvLayer.h"
#include "nn/MaskUpsampler.h"
#include "nn/NNImageSize.h"
#include "nn/NNet.h"
#include "nn/SmartSelect.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

void AddConv(CNNet& net, int f, int ch, int code, uint32_t seed) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  l->Create(f, 3, ch, 1, code);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  for (auto& n : l->filters) {
    for (float& w : n->weights) w = d(rng);
    n->bias = d(rng) + 0.3f;
  }
  l->PackWeights();
}

// Brightness: 1 -> 32 -> 32 -> 32 -> 9 (margin 8). Matte refiner: 4 -> 16 -> 16 -> 1 (margin 6).
void MakeLuma(CNNet& n) {
  AddConv(n, 32, 1, NN_ACT_RELU, 1);
  AddConv(n, 32, 32, NN_ACT_RELU, 2);
  AddConv(n, 32, 32, NN_ACT_RELU, 3);
  AddConv(n, 9, 32, NN_ACT_LOGISTIC, 4);
}
void MakeMatte(CNNet& n, uint32_t seed) {
  AddConv(n, 16, 4, NN_ACT_RELU, seed);
  AddConv(n, 16, 16, NN_ACT_RELU, seed + 1);
  AddConv(n, 1, 16, NN_ACT_LOGISTIC, seed + 2);
}
// Multiply-adds of a forward pass of |net| over a w x h input (valid 3 x 3 convolutions).
double Macs(const CNNet& net, int64_t w, int64_t h) {
  double m = 0;
  for (int32_t i = 0; i < net.LayerCount(); ++i) {
    auto* l = static_cast<const CConvLayer*>(net.Layer(i));
    w -= 2, h -= 2;
    m += (double)w * h * l->filterCount * 9 * l->inChannels;
  }
  return m;
}

// A program folder holding the three models: the shipped ones when the program has them.
struct Models {
  std::string folder;
  Models() {
    const std::u16string shipped = platform::ProgramFolder();
    bool have = !shipped.empty();
    for (const char16_t* n : {u"enlargenorm.nnm", u"maskup.nnm", u"coarsemat.nnm"}) {
      CNNet probe;
      have = have && probe.LoadModel(n, shipped);
    }
    if (have) {
      std::memcpy(g_algorithmThread.m_szProgramFolder, shipped.data(), std::min<size_t>(511, shipped.size()) * 2);
      return;
    }
    char tmpl[] = "/tmp/qvbench.XXXXXX";
    folder = mkdtemp(tmpl) ? std::string(tmpl) + "/" : std::string("/tmp/");
    platform::CreateDirectories(platform::FromUtf8(folder + "NN"));
    auto save = [&](const char* name, CNNet& net) {
      platform::File f;
      if (f.Open(platform::FromUtf8(folder + "NN/" + name), platform::File::ModeCreateTruncate)) net.Serialize(f, 0);
    };
    CNNet luma, up, coarse;
    MakeLuma(luma);
    MakeMatte(up, 10);
    MakeMatte(coarse, 20);
    save("enlargenorm.nnm", luma);
    save("maskup.nnm", up);
    save("coarsemat.nnm", coarse);
    const std::u16string f16 = platform::FromUtf8(folder);
    std::memset(g_algorithmThread.m_szProgramFolder, 0, sizeof g_algorithmThread.m_szProgramFolder);
    std::memcpy(g_algorithmThread.m_szProgramFolder, f16.data(), f16.size() * 2);
  }
};
Models& TheModels() {
  static Models m;
  return m;
}

void Photo(ImageBGRA16& img, int w, int h, bool transparent) {
  img.Create(w, h);
  std::mt19937 rng(5);
  for (int y = 0; y < h; ++y) {
    uint16_t* p = img.Row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      const int n = (int)(rng() % 4000);
      p[0] = (uint16_t)(8000 + 20 * (x % 1000) + n);
      p[1] = (uint16_t)(12000 + 25 * (y % 900) + n);
      p[2] = (uint16_t)(5000 + 9 * ((x ^ y) % 3000) + n);
      const double r = std::hypot(x - w / 2.0, y - h / 2.0) / (0.4 * h);
      p[3] = transparent ? (uint16_t)std::clamp(65535.0 * (1.6 - r), 0.0, 65535.0) : 0xFFFF;
    }
  }
}

void BM_Conv3x3Anchor(benchmark::State& state) {
  CNNet net;
  AddConv(net, 32, 32, NN_ACT_RELU, 7);
  CNNImage in;
  in.Create(256, 256, 32);
  std::mt19937 rng(1);
  for (int64_t i = 0; i < (int64_t)in.planeSize * 32; ++i) in.data[i] = (float)(rng() % 1000) / 1000.0f;
  for (auto _ : state) {
    if (!net.Forward(in)) state.SkipWithError("forward failed");
    benchmark::DoNotOptimize(net.GetOutput()->data);
  }
  state.counters["GMAC/s"] = benchmark::Counter(254.0 * 254 * 32 * 288 * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Conv3x3Anchor)->Unit(benchmark::kMillisecond)->UseRealTime();

void SetCounters(benchmark::State& state, double sourcePixels, double macs) {
  // Inverted rate of thousandths of megapixels: milliseconds per megapixel.
  state.counters["ms/MP"] = benchmark::Counter(sourcePixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
  if (macs > 0) state.counters["GMAC/s"] = benchmark::Counter(macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// The brightness network's multiply-adds over the tiles of a W x H source.
double TiledLumaMacs(const CNNet& net, int W, int H) {
  const int t = CNNImageSize::ChooseTile(W, H), g = (net.GetMargin() + 1) / 2;
  double m = 0;
  for (int y0 = 0; y0 < H; y0 += t)
    for (int x0 = 0; x0 < W; x0 += t) m += Macs(net, std::min(W, x0 + t) - x0 + 2 * g, std::min(H, y0 + t) - y0 + 2 * g);
  return m;
}

void BM_Enlarge(benchmark::State& state) {
  TheModels();
  const bool transparent = state.range(0) != 0;
  ImageBGRA16 src, dst;
  Photo(src, 2000, 1500, transparent);
  double macs = 0;
  for (auto _ : state) {
    CNNImageSize e;
    if (!e.Enlarge(&src, &dst)) state.SkipWithError("enlarge failed");
    if (macs == 0) macs = TiledLumaMacs(e.m_lumaNet, 2000, 1500);
  }
  SetCounters(state, 2000.0 * 1500, macs);
}
BENCHMARK(BM_Enlarge)->ArgName("transparent")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The brightness step alone, tiled as the enlargement does it ...
void BM_EnlargeLuma(benchmark::State& state) {
  TheModels();
  ImageBGRA16 src;
  Photo(src, 2000, 1500, false);
  CNNImageSize e;
  src.ToGray8(&e.m_grey);
  e.m_width = 2000, e.m_height = 1500, e.m_width3 = 6000, e.m_height3 = 4500;
  e.m_lumaNet.LoadModel(u"enlargenorm.nnm", g_algorithmThread.m_szProgramFolder);
  for (auto _ : state)
    if (!e.EnlargeLuma()) state.SkipWithError("luma failed");
  SetCounters(state, 2000.0 * 1500, TiledLumaMacs(e.m_lumaNet, 2000, 1500));
}
BENCHMARK(BM_EnlargeLuma)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... and the same forward passes over untiled tensors: 2 x 2 bands of the source with
// their margins (one tensor would not fit the memory budget of a test machine).
void BM_LumaUntiled(benchmark::State& state) {
  TheModels();
  ImageBGRA16 src;
  Photo(src, 2000, 1500, false);
  ImageMask8 grey;
  src.ToGray8(&grey);
  CNNet net;
  net.LoadModel(u"enlargenorm.nnm", g_algorithmThread.m_szProgramFolder);
  const int g = (net.GetMargin() + 1) / 2;
  CNNImage in;
  double macs = 0;
  for (auto _ : state) {
    macs = 0;
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 2; ++bx) {
        in.FromGray8(grey, NNRect{bx * 1000 - g, by * 750 - g, bx * 1000 + 1000 + g, by * 750 + 750 + g});
        if (!net.Forward(in)) state.SkipWithError("forward failed");
        macs += Macs(net, 1000 + 2 * g, 750 + 2 * g);
      }
  }
  SetCounters(state, 2000.0 * 1500, macs);
}
BENCHMARK(BM_LumaUntiled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MaskUpsample(benchmark::State& state) {
  TheModels();
  ImageBGRA16 colour;
  Photo(colour, 6000, 4000, false);
  ImageMask8 small, out;
  small.Create(2000, 1334);
  std::memset(small.data, 255, (size_t)2000 * 1334);
  // Noise in every tenth 32 x 32 output tile (a third of that in the small matte).
  std::mt19937 rng(3);
  int64_t noisy = 0, tiles = 0;
  for (int ty = 0; ty < 125; ++ty)
    for (int tx = 0; tx < 188; ++tx, ++tiles) {
      if ((tx * 7 + ty * 3) % 10) continue;
      ++noisy;
      for (int y = ty * 32 / 3 + 1; y < std::min(1334, (ty * 32 + 31) / 3); ++y)
        for (int x = tx * 32 / 3 + 1; x < std::min(2000, (tx * 32 + 31) / 3); ++x) *small.Pixel(x, y) = (uint8_t)rng();
    }
  for (auto _ : state) {
    MaskUpsampler up;
    if (!up.Run(&colour, &small, &out)) state.SkipWithError("upsample failed");
  }
  state.counters["noisy tiles %"] = 100.0 * noisy / tiles;
  SetCounters(state, 2000.0 * 1334, 0);
}
BENCHMARK(BM_MaskUpsample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmartSelect(benchmark::State& state) {
  TheModels();
  ImageBGRA16 photo;
  Photo(photo, 6000, 4000, false);
  ImageMask8 rough;
  rough.Create(6000, 4000);
  for (int y = 0; y < 4000; ++y)
    for (int x = 0; x < 6000; ++x)
      *rough.Pixel(x, y) = std::hypot((x - 3000) / 1000.0, (y - 2000) / 750.0) < 1.0 ? 255 : 0;
  for (auto _ : state) {
    CSmartSelect s;
    s.m_pSource = &photo;
    s.m_pRough = &rough;
    if (!s.Run()) state.SkipWithError("smart select failed");
  }
  SetCounters(state, 2000.0 * 1500, 0);
}
BENCHMARK(BM_SmartSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
