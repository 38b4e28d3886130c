// Flattening a three-layer 6000 x 4000 document, next to a plain copy of the same pixels.
#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchPair.h"
#include "core/ImageParallel.h"
#include "core/QWDoc.h"

namespace {

// Times merging one shared three-layer document against copying its layer 0, once with a single
// memcpy and once in row bands. The document is built on first use, ahead of whichever loop runs
// first. Flatten counts the bytes of three layers and the copies those of one, so at equal times
// its byte rate reads three times as high.
constexpr int kW = 6000, kH = 4000;

void Fill(ImageBGRA16& img, int seed, bool translucent) {
  img.Create(kW, kH);
  for (int y = 0; y < kH; ++y) {
    uint16_t* p = img.Row(y);
    for (int x = 0; x < kW; ++x, p += 4) {
      // Products wrap at 16 bits: with seed 0, x = 5999 gives 65989, stored as 453.
      p[0] = (uint16_t)(x * 11 + seed), p[1] = (uint16_t)(y * 13 + seed), p[2] = (uint16_t)((x ^ y) * 7);
      // Alpha wraps too, about every 1771 pixels along a row, so the blend meets nearly clear,
      // half and nearly solid pixels.
      p[3] = translucent ? (uint16_t)((x + y + seed) * 37) : 0xFFFF;
    }
  }
}

CQWDoc& Document() {
  static CQWDoc* doc = [] {
    auto* d = new CQWDoc;
    ImageBGRA16 img;
    Fill(img, 0, false);
    d->AddLayer(&img, u"background", -1);
    Fill(img, 1000, true);
    // AddLayer's result is used as a one-based number, hence the - 1 before GetLayer.
    d->GetLayer(d->AddLayer(&img, u"normal", -1) - 1)->opacity = 200;
    Fill(img, 2000, true);
    d->GetLayer(d->AddLayer(&img, u"screen", -1) - 1)->blendMode = BlendScreen;
    img.Free();
    return d;
  }();
  return *doc;
}

void BM_Flatten(benchmark::State& state) {
  BenchPair(state, "layer flatten, 3 layers, 24 MP", "ours");
  CQWDoc& doc = Document();
  ImageBGRA16 out;
  for (auto _ : state) {
    doc.Flatten(&out, ~0ull);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 8 * 3);
  out.Free();
}

void BM_PlainCopy(benchmark::State& state) {
  CQWDoc& doc = Document();
  ImageBGRA16 out;
  out.Create(kW, kH);
  for (auto _ : state) {
    std::memcpy(out.data, doc.GetLayer(0)->pixels.data, out.byteSize);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 8);
  out.Free();
}

// The same copy in row bands on every core, as the flatten itself runs.
void BM_PlainCopyAllCores(benchmark::State& state) {
  BenchPair(state, "layer flatten, 3 layers, 24 MP", "memcpy all cores of one layer");
  CQWDoc& doc = Document();
  ImageBGRA16 out;
  out.Create(kW, kH);
  const ImageBGRA16& layer = doc.GetLayer(0)->pixels;
  for (auto _ : state) {
    ForEachRowBand(kH, kW, [&](int32_t y0, int32_t y1) {
      // One memcpy per band needs rows packed without gaps, 48,000 bytes each. y1 is exclusive: y0
      // = 0 and y1 = 500 copy 24,000,000 bytes.
      std::memcpy(out.Row(y0), layer.Row(y0), (size_t)(y1 - y0) * kW * 8);
    });
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 8);
  out.Free();
}

}  // namespace

BENCHMARK(BM_Flatten)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
