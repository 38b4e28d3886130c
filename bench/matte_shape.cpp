// Applying a drawn shape to the matte of a 6000 x 4000 cut-out, as the shape tool does after each
// closed shape: the alpha arithmetic with colour recovery, the changed mask and the alpha plane.
// Anchor: the union of two masks of the same size (ImageMask8::Union), the plain per-pixel pass
// the polygon trimap tools make per shape. Threads: 0 = all cores, 1 = serial.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include <tbb/global_control.h>

#include "masks/ModifySelectTool.h"

namespace {

constexpr int kW = 6000, kH = 4000;

struct Scene {
  ImageMask8 shape, other, changed;
  ImageBGRA16 working, original;
  ImageGray16 plane;
  Scene() {
    shape.Create(kW, kH);
    other.Create(kW, kH);
    changed.Create(kW, kH);
    working.Create(kW, kH);
    original.Create(kW, kH);
    plane.Create(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // A large ellipse with a soft rim, and a photo with a half-transparent matte.
        const double dx = (x - kW / 2) / (kW * 0.4), dy = (y - kH / 2) / (kH * 0.4);
        const double d = dx * dx + dy * dy;
        *shape.Pixel(x, y) = d < 0.95 ? 255 : d < 1.0 ? (uint8_t)((1.0 - d) * 5100) : 0;
        *other.Pixel(x, y) = (uint8_t)(x * 7 + y);
        uint16_t* p = working.Pixel(x, y);
        p[0] = (uint16_t)(x * 11), p[1] = (uint16_t)(y * 13), p[2] = (uint16_t)(x + y), p[3] = 30000;
        std::memcpy(original.Pixel(x, y), p, 8);
      }
  }
};

Scene& TheScene() {
  static Scene* s = new Scene;
  return *s;
}

std::unique_ptr<tbb::global_control> Limit(const benchmark::State& state) {
  if (state.range(0) <= 0) return nullptr;
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, (size_t)state.range(0));
}

void BM_ApplyShapeAdd(benchmark::State& state) {
  Scene& s = TheScene();
  const auto limit = Limit(state);
  for (auto _ : state) {
    ImageRect box{};
    // Subtract and add in turn, so each pass changes the matte.
    benchmark::DoNotOptimize(ApplyShapeToMatte(s.shape, 1, 1, s.working, s.original, s.changed, s.plane, &box));
    benchmark::DoNotOptimize(ApplyShapeToMatte(s.shape, -1, 1, s.working, s.original, s.changed, s.plane, &box));
  }
  state.SetItemsProcessed(state.iterations() * 2 * (int64_t)kW * kH);
}

void BM_AnchorMaskUnion(benchmark::State& state) {
  Scene& s = TheScene();
  const auto limit = Limit(state);
  ImageMask8 target;
  target.CopyFrom(&s.other);
  for (auto _ : state) {
    benchmark::DoNotOptimize(target.Union(&s.shape));
    benchmark::DoNotOptimize(target.Union(&s.shape));
  }
  state.SetItemsProcessed(state.iterations() * 2 * (int64_t)kW * kH);
  target.Free();
}

}  // namespace

BENCHMARK(BM_ApplyShapeAdd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorMaskUnion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
