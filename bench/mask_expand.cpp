// Growing and shrinking a 6000 x 4000 selection by a disc of radius 32, as the selection commands
// do interactively. "ring": a rectangular selection border 40 pixels wide; "soft": a filled
// selection whose edge ramps from 0 to 255 over 40 pixels. Threads: 0 = all cores, 1 = serial.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include <tbb/global_control.h>

#include "algorithms/masks/ChannelOP.h"

namespace {

// Two synthetic selections are each grown and shrunk through CChannelOP, with and without a thread
// limit. Each mask is built on its first request and kept until the process ends, and Run receives
// it ready made, so building is never timed. The selection keeps at least 400 pixels from the
// picture's edges, so growing by 32 reaches only from 468 to 5532 across and stays inside.
constexpr int kW = 6000, kH = 4000, kBorder = 40, kRadius = 32;
constexpr int kLeft = 500, kTop = 400, kRight = 5500, kBottom = 3600;

const ImageMask8& Ring() {
  static ImageMask8* m = [] {
    auto* p = new ImageMask8;
    p->Create(kW, kH);
    std::memset(p->data, 0, p->byteSize);
    for (int y = kTop; y < kBottom; ++y)
      for (int x = kLeft; x < kRight; ++x)
        if (x < kLeft + kBorder || x >= kRight - kBorder || y < kTop + kBorder || y >= kBottom - kBorder)
          *p->Pixel(x, y) = 255;
    return p;
  }();
  return *m;
}

const ImageMask8& Soft() {
  static ImageMask8* m = [] {
    auto* p = new ImageMask8;
    p->Create(kW, kH);
    std::memset(p->data, 0, p->byteSize);
    for (int y = kTop; y < kBottom; ++y)
      for (int x = kLeft; x < kRight; ++x) {
        // Distance to the nearest side of the rectangle, 0 on its outermost pixels. The ramp gives
        // 0 at d = 0, 127 at d = 20 and 255 from d = 40 on, where the clamp takes over.
        const int d = std::min({x - kLeft, kRight - 1 - x, y - kTop, kBottom - 1 - y});
        *p->Pixel(x, y) = (uint8_t)std::min(255, d * 255 / kBorder);
      }
    return p;
  }();
  return *m;
}

template <bool kGrow>
void Run(benchmark::State& state, const ImageMask8& src) {
  // The limit holds for as long as this object lives, so it ends with the function and does not
  // leak into the next benchmark. Argument 0 leaves it null.
  std::unique_ptr<tbb::global_control> limit;
  if (state.range(0) > 0)
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, (size_t)state.range(0));
  CChannelOP op;
  ImageMask8 dst;
  for (auto _ : state) {
    const int ok = kGrow ? op.ExpandMask(&src, &dst, kRadius) : op.ShrinkMask(&src, &dst, kRadius, 0);
    benchmark::DoNotOptimize(ok);
  }
  // Counts all 24 million pixels of the picture per pass, not just the selected ones.
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
  dst.Free();
}

void BM_ExpandRing(benchmark::State& state) { Run<true>(state, Ring()); }
void BM_ShrinkRing(benchmark::State& state) { Run<false>(state, Ring()); }
void BM_ExpandSoft(benchmark::State& state) { Run<true>(state, Soft()); }
void BM_ShrinkSoft(benchmark::State& state) { Run<false>(state, Soft()); }

BENCHMARK(BM_ExpandRing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShrinkRing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpandSoft)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShrinkSoft)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
