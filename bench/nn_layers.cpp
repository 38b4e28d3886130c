// Forward passes of the weightless and small network layers on a 256 x 256 x 32 tensor
// (maximum pooling, normalisation, local maximum), a line convolution, and the loading of
// a model file with residual blocks and branches.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "nn/BNLayer.h"
#include "nn/HubLayer.h"
#include "nn/LineConv.h"
#include "nn/LocalMaxLayer.h"
#include "nn/NNet.h"
#include "nn/PoolLayer.h"
#include "nn/ResnetLayer.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {
// Values from -1 to 1, so about half are negative and both sides of the leaky ReLU are used.
void Fill(CNNImage& t, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int64_t i = 0; i < (int64_t)t.planeSize * t.channels; ++i) t.data[i] = d(rng);
}

// The cast is unchecked: T must be the class that AddLayer creates for code, otherwise using the
// result is undefined.
template <class T>
T* Add(CNNet& net, int code) {
  return static_cast<T*>(net.AddLayer(code));
}

// Sets no weights of its own, which is enough for BM_LoadModel, where the layers are stored and
// loaded but not run.
CConvLayer* AddConv(CNNet& net, int f, int k, int ch) {
  auto* l = Add<CConvLayer>(net, NN_LAYER_CONV);
  l->Create(f, k, ch, 1, NN_ACT_LEAKYRELU);
  l->PackWeights();
  return l;
}

// Times the forward passes and reads the output of the last layer, so the net needs at least one
// layer.
void RunForward(benchmark::State& state, CNNet& net, const CNNImage& in) {
  for (auto _ : state) {
    if (!net.Forward(in)) state.SkipWithError("forward failed");
    benchmark::DoNotOptimize(net.Layer(net.LayerCount() - 1)->output.data);
  }
}

void BM_MaxPool2_256x32(benchmark::State& state) {
  CNNet net;
  net.parallel = (int32_t)state.range(0);
  net.AddLayer(NN_LAYER_POOL);
  CNNImage in;
  in.Create(256, 256, 32);
  Fill(in, 1);
  RunForward(state, net, in);
}
BENCHMARK(BM_MaxPool2_256x32)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Normalisation_256x32(benchmark::State& state) {
  CNNet net;
  // The channel count has to match the 32 channels of the input below.
  Add<CBNLayer>(net, NN_LAYER_BN)->SetChannels(32);
  CNNImage in;
  in.Create(256, 256, 32);
  Fill(in, 2);
  RunForward(state, net, in);
}
BENCHMARK(BM_Normalisation_256x32)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LocalMax3_256x32(benchmark::State& state) {
  CNNet net;
  Add<CLocalMaxLayer>(net, NN_LAYER_LOCALMAX)->window = 3;
  CNNImage in;
  in.Create(256, 256, 32);
  Fill(in, 3);
  RunForward(state, net, in);
}
BENCHMARK(BM_LocalMax3_256x32)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A horizontal line of 7 taps, 32 -> 32 channels.
void BM_LineConv7_256x32(benchmark::State& state) {
  CNNet net;
  net.parallel = (int32_t)state.range(0);
  auto* l = Add<CLineConv>(net, NN_LAYER_LINECONV);
  l->Init(1, 32, 7, 32, NN_ACT_LEAKYRELU);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  for (auto& f : l->filters)
    for (float& w : f->weights) w = d(rng);
  // The weights were changed after Init, so they are packed here, before the first forward pass.
  l->PackWeights();
  CNNImage in;
  in.Create(256, 256, 32);
  Fill(in, 5);
  RunForward(state, net, in);
  // Seven taps without padding leave 256 - 6 = 250 positions across, while the height stays 256.
  // With 7 * 32 multiply-adds for each of 32 filters that is about 0.46 billion per pass.
  state.counters["GMAC/s"] =
      benchmark::Counter(250.0 * 256 * 32 * 7 * 32 * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LineConv7_256x32)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A model of 8 residual blocks (two 3 x 3 convolutions of 32 channels each) and a branch
// layer, stored once and loaded again and again.
void BM_LoadModel(benchmark::State& state) {
  CNNet net;
  // Brings 3 channels up to the 32 that the residual blocks and the branch layer take.
  AddConv(net, 32, 3, 3);
  for (int i = 0; i < 8; ++i) {
    auto* block = Add<CResnetLayer>(net, NN_LAYER_RESNET);
    // One record for each of the block's 32 channels.
    block->channelActs.assign(32, ActivationRecord{});
    AddConv(block->nested, 32, 3, 32);
    AddConv(block->nested, 32, 3, 32);
    // Two unpadded 3 x 3 convolutions lose one pixel each on every side, 2 together, so the crop
    // has to follow the number of nested layers.
    block->crop = 2;
  }
  auto* hub = Add<CHubLayer>(net, NN_LAYER_HUB);
  // The first branch stays without layers; the second gets a convolution to 16 channels.
  hub->branches.push_back(std::make_unique<HubBranch>());
  hub->branches.push_back(std::make_unique<HubBranch>());
  AddConv(hub->branches[1]->net, 16, 3, 32);
  hub->inChannels = 32;
  // Called last, once the branches and the input channel count are in place.
  hub->PrepareBranches();
  char name[] = "/tmp/qvbench.XXXXXX";
  // mkstemp creates the file and writes its real name over the X characters, so name is valid for
  // the path only after this call.
  int fd = mkstemp(name);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  // Just the name is needed from here on; platform::File opens the file again by its path.
  close(fd);
  const std::u16string path = platform::FromUtf8(name);
  {
    // The inner block ends the life of f before the loop opens the same file for reading. If
    // storing fails, the run is marked as skipped, the loop makes no pass and the file is still
    // removed.
    platform::File f;
    if (!f.Open(path, platform::File::ModeWrite) || !net.Serialize(f, 0)) state.SkipWithError("store failed");
  }
  for (auto _ : state) {
    // A new net per pass, so building and destroying the layers is part of the measured time.
    CNNet loaded;
    if (!loaded.Load(path)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded.LayerCount());
  }
  std::remove(name);
}
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
