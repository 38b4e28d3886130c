// Stroke cut-outs on a 4000 x 3000 photo with 20,000 stroked keep and drop pixels: the watershed
// segmentation, the stroke matting (classifier network, cells, growing, bands) and the region
// growing of its fallback. They run while the cut-out page shows its busy indicator. Anchor:
// decoding the photo's JPEG, which the user already waited for to open it. Band workers: 8.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "algorithms/framework/AlgorithmThread.h"
#include "bench/BenchPhoto.h"
#include "core/ImageCodec.h"
#include "nn/ImageSegment.h"
#include "nn/StrokeClassifier.h"
#include "nn/StrokeGrow.h"

namespace {

constexpr int kW = 4000, kH = 3000;

const std::vector<uint8_t>& PhotoJpeg() {
  static const std::vector<uint8_t> bytes = MakeBenchJpeg(kW, kH, 68);
  return bytes;
}

const ImageBGRA16& Photo() {
  static ImageBGRA16& photo = DecodedBenchPhoto(PhotoJpeg());
  return photo;
}

// Ten keep strokes across the middle and ten drop strokes near the edges, 1000 pixels each.
const ImageMask8& Strokes() {
  static ImageMask8* strokes = [] {
    auto* m = new ImageMask8;
    m->Create(kW, kH);
    std::memset(m->data, 0, (size_t)kW * kH);
    for (int k = 0; k < 10; ++k) {
      const int keepY = kH / 3 + k * (kH / 30), dropY = k < 5 ? 40 + k * 30 : kH - 40 - (k - 5) * 30;
      std::memset(m->Row(keepY) + kW / 2 - 500, kStrokeKeep, 1000);
      std::memset(m->Row(dropY) + kW / 2 - 500, kStrokeDrop, 1000);
    }
    return m;
  }();
  return *strokes;
}

void StartWorkers() {
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
  g_algorithmThread.Start(8);
}

// "ms/MP" is milliseconds per megapixel (the library prints the inverted rate with an "s").
void Finish(benchmark::State& state) {
  state.counters["MP"] = kW * kH / 1e6;
  state.counters["ms/MP"] = benchmark::Counter(kW * kH / 1e6 / 1000.0,
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DecodeJpeg(benchmark::State& state) {
  DecodeJpegAnchor(state, PhotoJpeg());
  Finish(state);
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageSegment(benchmark::State& state) {
  StartWorkers();
  ImageGray16 labels;
  int32_t regions = 0;
  for (auto _ : state) {
    CImageSegment seg;
    seg.m_pSource = const_cast<ImageBGRA16*>(&Photo());
    seg.m_pParams = &labels;
    if (!seg.Run()) state.SkipWithError("segmentation failed");
    regions = seg.m_nRegionCount;
  }
  Finish(state);
  state.counters["regions"] = regions;
  g_algorithmThread.Stop();
  labels.Free();
}
BENCHMARK(BM_ImageSegment)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrokeMatting(benchmark::State& state) {
  StartWorkers();
  ImageMask8 inside, object;
  int32_t fit = 0;
  for (auto _ : state) {
    StrokeClassifier c;
    if (!c.MatteFromStrokes(&Strokes(), &inside, &object, &Photo())) state.SkipWithError("matting failed");
    fit = c.m_nFit;
  }
  Finish(state);
  state.counters["fit"] = fit;
  g_algorithmThread.Stop();
  inside.Free();
  object.Free();
}
BENCHMARK(BM_StrokeMatting)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrokeGrow(benchmark::State& state) {
  StartWorkers();
  ImageMask8 inside, object;
  for (auto _ : state) {
    CStrokeGrow grow;
    if (!grow.GrowFromStrokes(&Strokes(), &inside, &object, &Photo())) state.SkipWithError("growing failed");
  }
  Finish(state);
  g_algorithmThread.Stop();
  inside.Free();
  object.Free();
}
BENCHMARK(BM_StrokeGrow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
