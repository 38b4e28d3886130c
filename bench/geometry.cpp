// Turning, mirroring and warping a 6000 x 4000 picture, next to a plain copy of the same pixels.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/Geometry.h"
#include "core/QuadWarp.h"

namespace {

// Times turns and mirrors of one shared picture, a four-corner warp and a plain copy as the
// yardstick. Run hands the shared picture itself to the operation, while the warp works on its own
// copy, renewed for each pass. The warp reports output pixels, the others bytes.
constexpr int kW = 6000, kH = 4000;

ImageBGRA16& Picture() {
  static ImageBGRA16* img = [] {
    auto* p = new ImageBGRA16;
    p->Create(kW, kH);
    for (int y = 0; y < kH; ++y) {
      uint16_t* q = p->Row(y);
      // Each pixel holds its own coordinates, which fit 16 bits without wrapping: x = 5, y = 3
      // gives 5, 3, 6, 65535.
      for (int x = 0; x < kW; ++x, q += 4) q[0] = (uint16_t)x, q[1] = (uint16_t)y, q[2] = (uint16_t)(x ^ y), q[3] = 0xFFFF;
    }
    return p;
  }();
  return *img;
}

void Run(benchmark::State& state, int (*op)(ImageBGRA16*)) {
  ImageBGRA16& img = Picture();
  // Each pass starts from the result of the one before: a turn swaps width and height, but the
  // pixel count stays the same.
  for (auto _ : state) benchmark::DoNotOptimize(op(&img));
  state.SetBytesProcessed(state.iterations() * (int64_t)img.byteSize);
}

void BM_Copy(benchmark::State& state) {
  ImageBGRA16& img = Picture();
  ImageBGRA16 dst;
  dst.Create(kW, kH);
  for (auto _ : state) {
    std::memcpy(dst.data, img.data, img.byteSize);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)img.byteSize);
  dst.Free();
}
void BM_RotateRight(benchmark::State& state) { Run(state, RotateImageRight); }
void BM_RotateLeft(benchmark::State& state) { Run(state, RotateImageLeft); }
void BM_FlipHorizontal(benchmark::State& state) { Run(state, FlipImageHorizontal); }
void BM_FlipVertical(benchmark::State& state) { Run(state, FlipImageVertical); }

void BM_QuadWarp(benchmark::State& state) {
  // Corners go row by row, top left, top right, bottom left, bottom right, not around the outline.
  const QuadPoint corners[4] = {{300, 100}, {5800, 0}, {0, 3900}, {5999, 3999}};
  QuadWarp warp;
  warp.SetCorners(corners);
  warp.SetOutputSize(corners);
  ImageBGRA16 img;
  for (auto _ : state) {
    state.PauseTiming();
    // Apply works on img itself, so the source is copied afresh with the clock stopped.
    img.CopyFrom(&Picture());
    state.ResumeTiming();
    benchmark::DoNotOptimize(warp.Apply(&img));
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)warp.outputWidth * warp.outputHeight);
  img.Free();
}

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateRight)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateLeft)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlipHorizontal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlipVertical)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuadWarp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
