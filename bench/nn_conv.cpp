// Forward passes of the network engine: one 3x3 convolution layer (32 -> 32 channels, ReLU)
// on a 256 x 256 tensor, and a four-layer network on a 126 x 126 tile.
#include <random>

#include <benchmark/benchmark.h>

#include "nn/ConvLayer.h"
#include "nn/NNet.h"

namespace {
// The product is formed in 64 bits, so that a large tensor cannot overflow the count.
void Fill(CNNImage& t, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0, 1);
  for (int64_t i = 0; i < (int64_t)t.planeSize * t.channels; ++i) t.data[i] = d(rng);
}

// Adds a 3 x 3 layer of f filters over ch input channels. The seed comes from f and ch, so runs
// repeat exactly and layers of the same shape get the same weights.
CConvLayer* AddConv(CNNet& net, int f, int ch, int code) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  l->Create(f, 3, ch, 1, code);
  std::mt19937 rng(f * 131 + ch);
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  for (auto& n : l->filters)
    for (float& w : n->weights) w = d(rng);
  // Packing follows the fill, so that it takes in the new weights.
  l->PackWeights();
  return l;
}

// Work per pass times passes, divided by the time; 1e-9 turns it into billions.
void SetCounters(benchmark::State& state, double macsPerPass) {
  state.counters["GMAC/s"] =
      benchmark::Counter(macsPerPass * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Conv3x3_32x32_256(benchmark::State& state) {
  CNNet net;
  net.parallel = (int32_t)state.range(0);
  AddConv(net, 32, 32, NN_ACT_RELU);
  CNNImage in;
  in.Create(256, 256, 32);
  Fill(in, 1);
  for (auto _ : state) {
    if (!net.Forward(in)) state.SkipWithError("forward failed");
    benchmark::DoNotOptimize(net.GetOutput()->data);
  }
  // A 3 x 3 kernel without padding leaves 254 of 256 positions per side. Each of the 32 filters
  // needs 9 * 32 = 288 multiply-adds there, about 0.59 billion per pass.
  SetCounters(state, 254.0 * 254 * 32 * 288);
}
BENCHMARK(BM_Conv3x3_32x32_256)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FourLayers_126(benchmark::State& state) {
  CNNet net;
  net.parallel = (int32_t)state.range(0);
  // The channel count of a layer must equal the filter count before it: 3, 32, 32, 32, then 3 out.
  AddConv(net, 32, 3, NN_ACT_RELU);
  AddConv(net, 32, 32, NN_ACT_RELU);
  AddConv(net, 32, 32, NN_ACT_RELU);
  AddConv(net, 3, 32, NN_ACT_LINEAR);
  CNNImage in;
  in.Create(126, 126, 3);
  Fill(in, 2);
  for (auto _ : state) {
    if (!net.Forward(in)) state.SkipWithError("forward failed");
    benchmark::DoNotOptimize(net.GetOutput()->data);
  }
  // The side shrinks by 2 per layer, 126 to 118. The first layer reads 3 channels, hence 27 per
  // filter; the sum is about 0.295 billion.
  SetCounters(state, 124.0 * 124 * 32 * 27 + 122.0 * 122 * 32 * 288 + 120.0 * 120 * 32 * 288 +
                         118.0 * 118 * 3 * 288);
}
BENCHMARK(BM_FourLayers_126)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
