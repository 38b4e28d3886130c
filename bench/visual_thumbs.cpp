// The colour view of the visual variations at rest on a 24 MP layer (6000 x 4000): the preview
// built from the centred 4000 x 4000 crop, then the seven thumbnails of the hexagon mapped by
// CVisual::ApplyVariant and converted for display, as one frame draws them after a pan, zoom
// or amount change. Target: all of it within one render frame (30 ms). The anchor in the same
// run is a plain copy of the preview.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "algorithms/tone/Visual.h"
#include "core/ImageBuffer.h"
#include "dialogs/VisualDlg.h"

namespace {

constexpr int32_t kLayerW = 6000, kLayerH = 4000;
// The cell of a 1600 x 1000 window's page area less 20 pixels.
constexpr int32_t kThumbSide = 284;

const ImageBGRA16& Layer() {
  static ImageBGRA16 layer = [] {
    ImageBGRA16 img;
    img.Create(kLayerW, kLayerH);
    for (int32_t y = 0; y < kLayerH; y++) {
      uint16_t* p = img.Pixel(0, y);
      for (int32_t x = 0; x < kLayerW; x++, p += 4) {
        const uint32_t n = (uint32_t)(x * 2654435761u ^ y * 40503u) >> 20;
        p[0] = (uint16_t)(x * 10 + n);
        p[1] = (uint16_t)(y * 15 + n);
        p[2] = (uint16_t)((x + y) * 6 + n);
        p[3] = 0xFFFF;
      }
    }
    return img;
  }();
  return layer;
}

const RECT kCrop{1000, 0, 5000, 4000};

void BM_ColourViewAtRest(benchmark::State& state) {
  const ImageBGRA16& layer = Layer();
  ImageBGRA16 preview, mapped;
  ImageBGRA8 shown;
  CVisual visual;
  const int32_t hexagon[7][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (auto _ : state) {
    if (!BuildVisualPreview(layer, kCrop, kThumbSide, &preview)) state.SkipWithError("no preview");
    for (const auto& v : hexagon) {
      visual.m_params = VisualParams{};
      visual.m_params.red = v[0], visual.m_params.green = v[1], visual.m_params.blue = v[2];
      if (!visual.ApplyVariant(&preview, &mapped, 50) || !mapped.ToBGRA8(&shown)) state.SkipWithError("no thumbnail");
    }
    benchmark::DoNotOptimize(shown.data);
  }
  preview.Free();
  mapped.Free();
  shown.Free();
}
BENCHMARK(BM_ColourViewAtRest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewCopyAnchor(benchmark::State& state) {
  ImageBGRA16 preview, copy;
  BuildVisualPreview(Layer(), kCrop, kThumbSide, &preview);
  for (auto _ : state) {
    copy.CopyFrom(&preview);
    benchmark::DoNotOptimize(copy.data);
  }
  preview.Free();
  copy.Free();
}
BENCHMARK(BM_PreviewCopyAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
