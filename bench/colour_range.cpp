// The colour-range selection on a 6000 x 4000 photo-like layer: hue (every hue weighted, so
// each coloured pixel pays the whole hue and chroma computation), highlights and midtones, and
// the edge filter, against the anchor: the hue and lightness of every pixel through
// RGBToHueLightness, row-parallel on all cores, written to a mask of the same size.
#include <benchmark/benchmark.h>

#include "algorithms/colour/ColorAdjust.h"
#include "bench/BenchPair.h"
#include "bench/BenchPhoto.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "masks/SelColorDlg.h"

namespace {
constexpr int32_t kW = 6000, kH = 4000;

const ImageBGRA16& Photo() {
  static const ImageBGRA16& photo = [] () -> const ImageBGRA16& {
    InitColorTables();
    return DecodedBenchPhoto(MakeBenchJpeg(kW, kH, 41));
  }();
  return photo;
}

void BM_ColourRangeSelection(benchmark::State& state) {
  const ImageBGRA16& photo = Photo();
  ColourRangeSpec spec;
  spec.hue = spec.highlight = spec.midtone = spec.edge = 1;
  const int32_t everywhere[4] = {0, 0, 65536, 65536};
  std::copy(everywhere, everywhere + 4, spec.handles);
  ImageMask8 out;
  for (auto _ : state) {
    if (!CSelColorDlg::BuildSelection(spec, photo, 0, 0, kW, kH, &out)) state.SkipWithError("no selection");
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
  BenchPair(state, "colour_range", "ours");
}
BENCHMARK(BM_ColourRangeSelection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HueLightnessAnchor(benchmark::State& state) {
  const ImageBGRA16& photo = Photo();
  ImageMask8 out;
  out.Create(kW, kH);
  for (auto _ : state) {
    ForEachRowBand(kH, kW, [&](int32_t a, int32_t e) {
      for (int32_t y = a; y < e; ++y) {
        const uint64_t* p = reinterpret_cast<const uint64_t*>(photo.Row(y));
        uint8_t* m = out.Row(y);
        for (int32_t x = 0; x < kW; ++x) {
          uint16_t lightness;
          const int64_t hue = RGBToHueLightness(p[x], &lightness);
          m[x] = (uint8_t)((hue >> 8) ^ (lightness >> 8));
        }
      }
    });
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
  BenchPair(state, "colour_range", "rgb_to_hue_lightness");
}
BENCHMARK(BM_HueLightnessAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
