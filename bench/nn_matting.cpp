// The network matting on the 6000 x 4000 benchmark photo with an undecided band (an elliptic
// ring) covering 3 % of it: the matting accelerator with the network matting (method 3) and with
// the colour models (method 2), and the edge-refining network over a 2000-pixel brush stroke.
// Networks: each shipped model the NN folder beside the program has, else a network of the
// models' budget (at most 40k multiply-adds per output pixel) built here, each carrying its
// first input channel through so that the mattes keep the shape of the trimap. The tile overlap
// cost: forward passes on the algorithms' tiles against the same output area on one tensor.
// Anchor: decoding the photo's JPEG, measured in the same run. Band workers: 8.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithms/framework/AlgorithmThread.h"
#include "bench/BenchPhoto.h"
#include "core/ImageCodec.h"
#include "nn/ConvLayer.h"
#include "nn/MattingAccelerator.h"
#include "nn/NNImage.h"
#include "nn/NNMaskAlgorithm.h"
#include "nn/NNet.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<uint8_t>& PhotoJpeg() {
  static const std::vector<uint8_t> bytes = MakeBenchJpeg(kW, kH, 42);
  return bytes;
}

ImageBGRA16& Photo() {
  static ImageBGRA16& photo = DecodedBenchPhoto(PhotoJpeg());
  return photo;
}

// The inside and object masks of a ring 53 pixels wide: 3 % of the photo undecided.
struct Masks {
  ImageMask8 inside, object;
  double unknownShare = 0;
  Masks() {
    inside.Create(kW, kH);
    object.Create(kW, kH);
    int64_t unknown = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const double d = EllipseDistance(x, y, kW, kH);
        *inside.Pixel(x, y) = d < -26.5 ? 255 : 0;
        *object.Pixel(x, y) = d < 26.5 ? 255 : 0;
        unknown += std::abs(d) < 26.5;
      }
    unknownShare = (double)unknown / ((double)kW * kH);
  }
};

Masks& RingMasks() {
  static Masks* masks = new Masks;
  return *masks;
}

// A k x k convolution of |ch| channels into |f| with small random weights; with |carry| its
// filter 0 hands input channel 0 through unchanged.
void AddConv(CNNet& net, int f, int k, int ch, int code, bool carry, uint32_t seed) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  l->Create(f, k, ch, 1, code);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.02f, 0.02f);
  for (auto& n : l->filters) {
    for (float& w : n->weights) w = d(rng);
    n->bias = 0;
  }
  if (carry) {
    auto& w = l->filters[0]->weights;
    std::fill(w.begin(), w.end(), 0.0f);
    w[(size_t)((k / 2) * k + k / 2) * ch] = 1.0f;
  }
  l->PackWeights();
}

// matting: 5 x 5 to 16 channels, four 5 x 5 16 -> 16, two 3 x 3: about 30k multiply-adds per
// output pixel, margin 24 (R = 12, confidence window K = 8).
void BuildMatting(CNNet& net) {
  AddConv(net, 16, 5, 4, NN_ACT_RELU, true, 1);
  for (int i = 0; i < 4; ++i) AddConv(net, 16, 5, 16, NN_ACT_RELU, true, 2 + i);
  AddConv(net, 16, 3, 16, NN_ACT_RELU, true, 7);
  AddConv(net, 1, 3, 16, NN_ACT_LINEAR, true, 8);
}

// mask2x, mask3x: six 3 x 3 layers of 16 channels, about 9k per output pixel, margin 12.
void BuildUpsampler(CNNet& net, uint32_t seed) {
  AddConv(net, 16, 3, 4, NN_ACT_RELU, true, seed);
  for (int i = 0; i < 4; ++i) AddConv(net, 16, 3, 16, NN_ACT_RELU, true, seed + 1 + i);
  AddConv(net, 1, 3, 16, NN_ACT_LINEAR, true, seed + 5);
}

// edgeopt: six 3 x 3 layers of 24 channels, about 22k per output pixel, margin 12.
void BuildEdge(CNNet& net) {
  AddConv(net, 24, 3, 4, NN_ACT_RELU, true, 20);
  for (int i = 0; i < 4; ++i) AddConv(net, 24, 3, 24, NN_ACT_RELU, true, 21 + i);
  AddConv(net, 1, 3, 24, NN_ACT_LINEAR, true, 25);
}

void Store(CNNet& net, const std::string& path) {
  platform::File f;
  if (f.Open(platform::FromUtf8(path), platform::File::ModeCreateTruncate)) (void)net.Serialize(f, 0);
}

// The program folder whose NN folder the algorithms load from: each shipped model the program
// has, the network built above for each it lacks (named in the "models" line of the output).
const std::u16string& ModelFolder() {
  static const std::u16string folder = [] {
    const std::u16string own = platform::ProgramFolder();
    char tmpl[] = "/tmp/qvnnmat.XXXXXX";
    if (!mkdtemp(tmpl)) return own;
    const std::string dir = std::string(tmpl) + "/";
    (void)platform::CreateDirectories(platform::FromUtf8(dir + "NN"));
    std::string used;
    for (const char* name : {"matting", "mask2x", "mask3x", "edgeopt"}) {
      CNNet net;
      const bool shipped = net.LoadModel(platform::FromUtf8(std::string(name) + ".nnm"), own);
      if (!shipped) {
        const std::string n = name;
        if (n == "matting") BuildMatting(net);
        else if (n == "mask2x") BuildUpsampler(net, 10);
        else if (n == "mask3x") BuildUpsampler(net, 30);
        else BuildEdge(net);
      }
      Store(net, dir + "NN/" + name + ".nnm");
      used += std::string(used.empty() ? "" : ", ") + name + (shipped ? " shipped" : " stand-in");
    }
    std::fprintf(stderr, "models: %s\n", used.c_str());
    return platform::FromUtf8(dir);
  }();
  return folder;
}

void StartWorkers() {
  const std::u16string& folder = ModelFolder();
  std::memset(g_algorithmThread.m_szProgramFolder, 0, sizeof g_algorithmThread.m_szProgramFolder);
  std::memcpy(g_algorithmThread.m_szProgramFolder, folder.data(),
              std::min(folder.size(), (size_t)511) * sizeof(char16_t));
  g_algorithmThread.Start(8);
}

void PerMegapixel(benchmark::State& state) {
  state.counters["ms/MP"] = benchmark::Counter(
      (double)kW * kH / 1e6 * 1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DecodeJpeg(benchmark::State& state) {
  DecodeJpegAnchor(state, PhotoJpeg());
  PerMegapixel(state);
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void Accelerator(benchmark::State& state, uint8_t method) {
  StartWorkers();
  ImageBGRA16& photo = Photo();
  Masks& masks = RingMasks();
  ImageBGRA16 dest;
  dest.CopyFrom(&photo);
  InOutMattingParams params;
  params.method = method;
  params.inside = &masks.inside;
  params.object = &masks.object;
  CMattingAccelerator accelerator;  // one per page, re-run for every request
  for (auto _ : state) {
    accelerator.m_pSource = &photo;
    accelerator.m_pDest = &dest;
    accelerator.m_pParams = &params;
    if (!accelerator.Run()) state.SkipWithError("matting failed");
  }
  state.counters["unknown%"] = 100.0 * masks.unknownShare;
  state.counters["workers"] = g_algorithmThread.HelperCount();
  PerMegapixel(state);
  g_algorithmThread.Stop();
  dest.Free();
}

void BM_AcceleratorNetwork(benchmark::State& state) { Accelerator(state, 3); }
void BM_AcceleratorColourModels(benchmark::State& state) { Accelerator(state, 2); }
BENCHMARK(BM_AcceleratorNetwork)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AcceleratorColourModels)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A brush stroke of 2000 pixels along a wave near the ring, 24 pixels wide; the alpha before it
// is a soft edge across the ring.
void BM_EdgeRefineStroke(benchmark::State& state) {
  StartWorkers();
  ImageBGRA16& photo = Photo();
  ImageBGRA16 working;
  working.CopyFrom(&photo);
  ImageGray16 previous;
  previous.Create(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      previous.Row(y)[x] = (uint16_t)std::clamp(65535 * (0.5 - EllipseDistance(x, y, kW, kH) / 60), 0.0, 65535.0);
  ImageMask8 region;
  region.Create(kW, kH);
  std::memset(region.data, 0, region.byteSize);
  double length = 0, px = 1500, py = 300;
  int64_t covered = 0;
  for (double t = 0; length < 2000; t += 0.25) {
    const double x = 1500 + t, y = 300 + 60 * std::sin(t / 90);
    length += std::hypot(x - px, y - py);
    px = x, py = y;
    for (int v = -12; v <= 12; ++v)
      for (int u = -12; u <= 12; ++u)
        if (u * u + v * v <= 144) {
          uint8_t& m = *region.Pixel((int)x + u, (int)y + v);
          covered += m == 0;
          m = 255;
        }
  }
  NNMaskParams params;
  (void)SetNNMaskModelPath(params, NNModelPath(g_algorithmThread.m_szProgramFolder, u"edgeopt.nnm"));
  params.mode = kNNMaskRefine;
  params.region = &region;
  params.previousAlpha = &previous;
  params.photo = &photo;
  params.working = &working;
  for (auto _ : state) {
    CNNMaskAlgorithm refine;  // built per stroke, model loaded per run, as the brush does
    refine.m_pParams = &params;
    if (!refine.Run()) state.SkipWithError("refinement failed");
  }
  state.counters["region px"] = (double)covered;
  g_algorithmThread.Stop();
  working.Free();
  previous.Free();
  region.Free();
}
BENCHMARK(BM_EdgeRefineStroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// Forward passes of one network on 64 tiles of |tile| x |tile| outputs (tensors grown by R on
// every side), or (arg 1) on one tensor of the same output area.
void TileOverlap(benchmark::State& state, const char16_t* name, int tile) {
  const std::u16string& folder = ModelFolder();
  CNNet net;
  if (!net.LoadModel(name, folder)) {
    state.SkipWithError("no model");
    return;
  }
  const int r = (net.GetMargin() + 1) / 2;
  const bool untiled = state.range(0) == 1;
  const int side = untiled ? 8 * tile + 2 * r : tile + 2 * r;
  const int passes = untiled ? 1 : 64;
  CNNImage in;
  in.Create(side, side, 4);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(0, 1);
  for (int64_t i = 0; i < (int64_t)in.planeSize * 4; ++i) in.data[i] = d(rng);
  for (auto _ : state)
    for (int k = 0; k < passes; ++k) {
      if (!net.Forward(in)) state.SkipWithError("forward failed");
      benchmark::DoNotOptimize(net.GetOutput()->data);
    }
  const double geometric = (double)(tile + 2 * r) / tile;
  state.counters["geometric"] = geometric * geometric;
  state.counters["R"] = r;
  state.counters["us/kpx"] = benchmark::Counter(
      64.0 * tile * tile / 1000 * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TilesMatting(benchmark::State& state) { TileOverlap(state, u"matting.nnm", 16); }
void BM_TilesMask2x(benchmark::State& state) { TileOverlap(state, u"mask2x.nnm", 16); }
void BM_TilesEdge(benchmark::State& state) { TileOverlap(state, u"edgeopt.nnm", 32); }
BENCHMARK(BM_TilesMatting)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TilesMask2x)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TilesEdge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
