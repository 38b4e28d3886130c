// The classic matting on the 6000 x 4000 benchmark photo: Laplacian refinement (5 sweeps) of a
// matte whose undecided band, an elliptic ring, covers 3 % of the photo; inside/outside matting
// on a 2000 x 1333 reduction with a 5 % undecided band, as the matting accelerator hands it over
// (colour step only) and as a full run with the Laplacian step. Anchor: decoding the photo's
// JPEG, what a user already waits for to open it. Band workers: 8.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/framework/AlgorithmThread.h"
#include "bench/BenchPhoto.h"
#include "core/ImageCodec.h"
#include "nn/InOutMatting.h"
#include "nn/LaplacianMatting.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<uint8_t>& PhotoJpeg() {
  static const std::vector<uint8_t> bytes = MakeBenchJpeg(kW, kH, 42);
  return bytes;
}

const ImageBGRA16& Photo() {
  static ImageBGRA16& photo = DecodedBenchPhoto(PhotoJpeg());
  return photo;
}

// 3 x 3 box reduction to 2000 x 1333.
const ImageBGRA16& SmallPhoto() {
  static ImageBGRA16* small = [] {
    const ImageBGRA16& big = Photo();
    auto* p = new ImageBGRA16;
    p->Create(kW / 3, kH / 3);
    for (int y = 0; y < p->height; ++y)
      for (int x = 0; x < p->width; ++x)
        for (int c = 0; c < 4; ++c) {
          uint32_t sum = 0;
          for (int v = 0; v < 3; ++v)
            for (int u = 0; u < 3; ++u) sum += big.Pixel(3 * x + u, 3 * y + v)[c];
          p->Pixel(x, y)[c] = (uint16_t)(sum / 9);
        }
    return p;
  }();
  return *small;
}

void StartWorkers() {
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
  g_algorithmThread.Start(8);
}

void BM_DecodeJpeg(benchmark::State& state) {
  DecodeJpegAnchor(state, PhotoJpeg());
  state.counters["MP"] = kW * kH / 1e6;
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LaplacianRefine(benchmark::State& state) {
  StartWorkers();
  ImageBGRA16& photo = const_cast<ImageBGRA16&>(Photo());
  ImageGray16 start, alpha;
  ImageMask8 known;
  start.Create(kW, kH);
  alpha.Create(kW, kH);
  known.Create(kW, kH);
  // A band 53 pixels wide: 3 % of the photo.
  int64_t unknown = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double d = EllipseDistance(x, y, kW, kH);
      const bool band = std::abs(d) < 26.5;
      unknown += band;
      *known.Pixel(x, y) = band ? 0 : 255;
      start.Row(y)[x] = (uint16_t)std::clamp(65535 * (0.5 - d / 60), 0.0, 65535.0);
    }
  LaplacianMattingParams params;
  params.colour = &photo;
  params.alpha = &alpha;
  params.known = &known;
  params.sweeps = 5;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(alpha.data, start.data, start.byteSize);
    state.ResumeTiming();
    CLaplasianMattingOptimize solver;
    solver.m_pParams = &params;
    if (!solver.Run()) state.SkipWithError("refinement failed");
  }
  state.counters["unknown%"] = 100.0 * unknown / ((double)kW * kH);
  state.counters["MP"] = kW * kH / 1e6;
  state.counters["workers"] = g_algorithmThread.HelperCount();
  g_algorithmThread.Stop();
  start.Free();
  alpha.Free();
  known.Free();
}
BENCHMARK(BM_LaplacianRefine)->Unit(benchmark::kMillisecond)->UseRealTime();

void InOut(benchmark::State& state, uint8_t reduced) {
  StartWorkers();
  ImageBGRA16& photo = const_cast<ImageBGRA16&>(SmallPhoto());
  const int w = photo.width, h = photo.height;
  ImageMask8 inside, object;
  ImageBGRA16 dest;
  inside.Create(w, h);
  object.Create(w, h);
  dest.Create(w, h);
  // A band 29 pixels wide: 5 % of the reduction.
  int64_t unknown = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = EllipseDistance(x, y, w, h);
      *inside.Pixel(x, y) = d < -14.7 ? 255 : 0;
      *object.Pixel(x, y) = d < 14.7 ? 255 : 0;
      unknown += std::abs(d) < 14.7;
    }
  InOutMattingParams params;
  params.inside = &inside;
  params.object = &object;
  params.reduced = reduced;
  for (auto _ : state) {
    CInOutMatting matting;
    matting.m_pSource = &photo;
    matting.m_pDest = &dest;
    matting.m_pParams = &params;
    if (!matting.Run()) state.SkipWithError("matting failed");
  }
  state.counters["unknown%"] = 100.0 * unknown / ((double)w * h);
  state.counters["MP"] = w * h / 1e6;
  g_algorithmThread.Stop();
  inside.Free();
  object.Free();
  dest.Free();
}

void BM_InOutMattingReduced(benchmark::State& state) { InOut(state, 1); }
void BM_InOutMattingFull(benchmark::State& state) { InOut(state, 0); }
BENCHMARK(BM_InOutMattingReduced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InOutMattingFull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
