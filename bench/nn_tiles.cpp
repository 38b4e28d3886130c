// The tile-wise network runner on a 6000 x 4000 photo with a 6-layer 24-channel 3 x 3 network,
// against two anchors measured in the same run: the same network over untiled tensors of the
// same output area (the cost of the overlap), and the all-core 3 x 3 layer of bench/nn_conv
// (the throughput the engine reaches on one large tensor).
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "algorithms/framework/AlgorithmThread.h"
#include "core/ColorTables.h"
#include "nn/ConvLayer.h"
#include "nn/NNAlgorithm.h"
#include "nn/NNet.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kLayers = 6, kChannels = 24;

CConvLayer* AddConv(CNNet& net, int f, int ch, int code) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  l->Create(f, 3, ch, 1, code);
  std::mt19937 rng(f * 131 + ch);
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  for (auto& n : l->filters)
    for (float& w : n->weights) w = d(rng);
  l->PackWeights();
  return l;
}

void BuildNet(CNNet& net) {
  AddConv(net, kChannels, 1, NN_ACT_RELU);
  for (int i = 0; i < kLayers - 2; ++i) AddConv(net, kChannels, kChannels, NN_ACT_RELU);
  AddConv(net, 1, kChannels, NN_ACT_LINEAR);
}

// Multiply-adds of the 3 x 3 network on a w x h input.
double NetMacs(int64_t w, int64_t h) {
  double macs = 0;
  int ch = 1;
  for (int l = 0; l < kLayers; ++l) {
    w -= 2, h -= 2;
    const int f = l == kLayers - 1 ? 1 : kChannels;
    macs += (double)w * h * f * 9 * ch;
    ch = f;
  }
  return macs;
}

ImageBGRA16& Photo() {
  static ImageBGRA16 photo;
  if (photo.IsEmpty()) {
    photo.Create(kW, kH);
    std::mt19937 rng(3);
    for (int y = 0; y < kH; ++y) {
      uint16_t* p = photo.Row(y);
      for (int x = 0; x < kW; ++x, p += 4) {
        const int n = (int)(rng() % 24);
        p[0] = SrgbDecodeTable[(x / 24 + n) & 255];
        p[1] = SrgbDecodeTable[(y / 16 + x / 40 + n) & 255];
        p[2] = SrgbDecodeTable[((x ^ y) / 32 + n) & 255];
        p[3] = 65535;
      }
    }
  }
  return photo;
}

void StartThreads() {
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
  g_algorithmThread.Start(-1);
}

// Runs the filter with |net| (already built or loaded) and reports ms per megapixel and, for the
// built network, the multiply-adds of every tile including its overlap.
void RunFilter(benchmark::State& state, const std::function<int(CNNet&)>& load, bool countMacs) {
  StartThreads();
  ImageBGRA16 dst;
  double macs = 0;
  int tile = 0, overlap = 0;
  for (auto _ : state) {
    CNNAlgorithm alg;
    if (!load(alg.m_net)) {
      state.SkipWithError("no network");
      break;
    }
    alg.m_pSource = &Photo();
    alg.m_pDest = &dst;
    if (!alg.Run()) state.SkipWithError("run failed");
    tile = alg.m_nTileSize, overlap = alg.m_nOverlap;
  }
  if (countMacs && tile > 0) {
    const int rows = CNNAlgorithm::BandRows(tile, overlap) - 2 * overlap;
    for (int r0 = 0; r0 < kH; r0 += rows)
      for (int x0 = 0; x0 < kW; x0 += tile)
        macs += NetMacs(std::min(tile, kW - x0) + 2 * overlap, std::min(rows, kH - r0) + 2 * overlap);
    state.counters["GMAC/s"] = benchmark::Counter(macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    const double geo = (double)(tile + 2 * overlap) / tile;
    state.counters["geometric"] = geo * geo;
  }
  state.counters["tile"] = tile;
  state.counters["workers"] = g_algorithmThread.HelperCount();
  // Seconds per iteration / (megapixels x 1e-3) = milliseconds per megapixel.
  state.counters["ms/MP"] = benchmark::Counter(
      (double)kW * kH / 1e6 * 1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  dst.Free();
  g_algorithmThread.Stop();
}

void BM_NNAlgorithm_6000x4000(benchmark::State& state) {
  RunFilter(state, [](CNNet& n) { BuildNet(n); return n.LayerCount(); }, true);
}
BENCHMARK(BM_NNAlgorithm_6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Anchor: the same network over untiled tensors (24 of 1000 x 1000 outputs) on all cores.
void BM_UntiledForward_6000x4000(benchmark::State& state) {
  CNNet net;
  BuildNet(net);
  const int margin = net.GetMargin();
  CNNImage in;
  in.Create(1000 + margin, 1000 + margin, 1);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> d(0, 1);
  for (int64_t i = 0; i < (int64_t)in.planeSize; ++i) in.data[i] = d(rng);
  for (auto _ : state)
    for (int k = 0; k < kW * kH / 1000000; ++k) {
      if (!net.Forward(in)) state.SkipWithError("forward failed");
      benchmark::DoNotOptimize(net.GetOutput()->data);
    }
  state.counters["GMAC/s"] = benchmark::Counter(NetMacs(in.width, in.height) * (kW * kH / 1000000) * 1e-9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UntiledForward_6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Anchor: bench/nn_conv's 3 x 3 layer (32 -> 32 channels, ReLU, 256 x 256) on all cores.
void BM_Conv3x3_32x32_256(benchmark::State& state) {
  CNNet net;
  AddConv(net, 32, 32, NN_ACT_RELU);
  CNNImage in;
  in.Create(256, 256, 32);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(0, 1);
  for (int64_t i = 0; i < (int64_t)in.planeSize * in.channels; ++i) in.data[i] = d(rng);
  for (auto _ : state) {
    if (!net.Forward(in)) state.SkipWithError("forward failed");
    benchmark::DoNotOptimize(net.GetOutput()->data);
  }
  state.counters["GMAC/s"] =
      benchmark::Counter(254.0 * 254 * 32 * 288 * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Conv3x3_32x32_256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The trained deblur model, when the resources carry it.
void BM_NNAlgorithm_Focus_6000x4000(benchmark::State& state) {
  RunFilter(state, [](CNNet& n) { return n.LoadModel(u"focus.nnm"); }, false);
}

[[maybe_unused]] const bool g_focus = [] {
  CNNet probe;
  if (probe.LoadModel(u"focus.nnm"))
    benchmark::RegisterBenchmark("BM_NNAlgorithm_Focus_6000x4000", BM_NNAlgorithm_Focus_6000x4000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
