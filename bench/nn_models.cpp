// The shipped photo models (resources/NN, copied beside the program) through their algorithm
// classes, in milliseconds per megapixel of the photo they work on. Anchor, measured in the same
// run: a plain bicubic 3 x enlargement (CImageSize) of the same photo as the network enlargement.
// A model that is not shipped is skipped.
#include <cstring>
#include <random>

#include <benchmark/benchmark.h>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ColorTables.h"
#include "nn/NNAlgorithm.h"
#include "nn/NNFixOverEx.h"
#include "nn/NNImageSize.h"
#include "nn/SketchSim.h"
#include "platform/Folders.h"

namespace {

// A textured photo of w x h pixels.
const ImageBGRA16& Photo(int w, int h) {
  static ImageBGRA16 photo;
  if (photo.width != w || photo.height != h) {
    photo.Create(w, h);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint16_t* p = photo.Pixel(x, y);
        const int n = (int)(rng() % 24);
        p[0] = SrgbDecodeTable[(x / 24 + n) & 255];
        p[1] = SrgbDecodeTable[(y / 16 + x / 40 + n) & 255];
        p[2] = SrgbDecodeTable[((x ^ y) / 32 + n) & 255];
        p[3] = 65535;
      }
  }
  return photo;
}

void PerMegapixel(benchmark::State& state, int w, int h) {
  state.counters["ms/MP"] = benchmark::Counter((double)w * h / 1e6 * 1e-3,
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

bool Shipped(const char16_t* name) {
  CNNet probe;
  return probe.LoadModel(name);
}

void StartThreads() {
  const std::u16string folder = platform::ProgramFolder();
  std::memset(g_algorithmThread.m_szProgramFolder, 0, sizeof g_algorithmThread.m_szProgramFolder);
  std::memcpy(g_algorithmThread.m_szProgramFolder, folder.data(), std::min<size_t>(511, folder.size()) * 2);
  g_algorithmThread.Start(-1);
}

// The banded runner (deblur, JPEG repair) on a 6000 x 4000 photo.
void BM_Filter(benchmark::State& state, const char16_t* model) {
  if (!Shipped(model)) return state.SkipWithError("model not shipped");
  StartThreads();
  ImageBGRA16 dst;
  for (auto _ : state) {
    CNNAlgorithm alg;
    alg.m_net.LoadModel(model);
    alg.m_pSource = const_cast<ImageBGRA16*>(&Photo(6000, 4000));
    alg.m_pDest = &dst;
    if (!alg.Run()) state.SkipWithError("run failed");
  }
  PerMegapixel(state, 6000, 4000);
  g_algorithmThread.Stop();
}
BENCHMARK_CAPTURE(BM_Filter, jpeg, u"jpeg.nnm")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, focus, u"focus.nnm")->Unit(benchmark::kMillisecond)->UseRealTime();

// The sketch look (one thread, the network's own parallel loops) on a 2000 x 1500 photo.
void BM_Sketch(benchmark::State& state) {
  if (!Shipped(u"sketch.nnm")) return state.SkipWithError("model not shipped");
  ImageBGRA16 dst;
  for (auto _ : state) {
    CSketchSim alg;
    alg.m_net.LoadModel(u"sketch.nnm");
    alg.m_pSource = const_cast<ImageBGRA16*>(&Photo(2000, 1500));
    alg.m_pDest = &dst;
    alg.m_params.strength = 50;
    if (!alg.Run()) state.SkipWithError("run failed");
  }
  PerMegapixel(state, 2000, 1500);
}
BENCHMARK(BM_Sketch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The over-exposure repair of a 6000 x 4000 photo (its network sees the quarter picture).
void BM_FixOverEx(benchmark::State& state) {
  if (!Shipped(u"fixoverex.nnm")) return state.SkipWithError("model not shipped");
  for (auto _ : state) {
    CNNFixOverEx alg;
    alg.m_net.LoadModel(u"fixoverex.nnm");
    alg.m_pSource = const_cast<ImageBGRA16*>(&Photo(6000, 4000));
    ImageBGRA8 q;
    if (!alg.RepairQuarter(q)) state.SkipWithError("run failed");
  }
  PerMegapixel(state, 6000, 4000);
}
BENCHMARK(BM_FixOverEx)->Unit(benchmark::kMillisecond)->UseRealTime();

// Threefold enlargement of 2000 x 1333 to 6000 x 3999, per megapixel of the result.
void BM_Enlarge(benchmark::State& state) {
  if (!Shipped(u"enlargenorm.nnm")) return state.SkipWithError("model not shipped");
  StartThreads();
  ImageBGRA16 dst;
  for (auto _ : state) {
    CNNImageSize e;
    if (!e.Enlarge(&Photo(2000, 1333), &dst)) state.SkipWithError("run failed");
  }
  PerMegapixel(state, 6000, 3999);
  g_algorithmThread.Stop();
}
BENCHMARK(BM_Enlarge)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: bicubic 3 x of the same photo.
void BM_BicubicAnchor(benchmark::State& state) {
  ImageBGRA16 dst;
  for (auto _ : state) {
    CImageSize r;
    if (!r.ResampleBicubic(&Photo(2000, 1333), &dst, 6000, 3999)) state.SkipWithError("run failed");
  }
  PerMegapixel(state, 6000, 3999);
}
BENCHMARK(BM_BicubicAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
