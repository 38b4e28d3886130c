// Averaging aligned shots for noise reduction: eight 6000 x 4000 shots in memory, each seen
// through its own turned and moved transform, summed and turned into the result picture;
// against QuadWarp::Apply warping each of the eight once (bilinear, the same size) through
// the same transforms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchPair.h"
#include "album/MultiMerge.h"
#include "core/ColorTables.h"
#include "core/QuadWarp.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kW = 6000, kH = 4000, kShots = 8;

struct Shots {
  ImageBGRA8 photos[kShots];
  AlignTransform transforms[kShots];
};

// Builds the shots once, on the first call, and sets up the colour tables before either benchmark
// uses them.
Shots& TheShots() {
  static Shots* shots = [] {
    InitColorTables();
    auto* s = new Shots;
    for (int k = 0; k < kShots; ++k) {
      ImageBGRA8& p = s->photos[k];
      p.Create(kW, kH);
      platform::ParallelFor(0, kH, 16, [&](int64_t y0, int64_t y1) {
        for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
          uint8_t* q = p.Row(y);
          for (int32_t x = 0; x < kW; ++x, q += 4) {
            // The unsigned products wrap, which mixes the bits into noise that depends on x, y and
            // the shot. Two groups of four bits add 0 to 15 to the ramps of q[0] and q[1]; a sum
            // above 255 wraps, so 270 is stored as 14.
            const uint32_t h = (uint32_t)(x * 2654435761u) ^ (uint32_t)(y * 40503u) ^ (uint32_t)(k * 977u);
            q[0] = (uint8_t)(x / 7 + (h & 15)), q[1] = (uint8_t)(y / 5 + (h >> 8 & 15)), q[2] = (uint8_t)((x + y) / 9);
            q[3] = 255;
          }
        }
      });
      // Hand-held shots: a fraction of a degree and a few pixels apart.
      const double a = (k - 3.5) * 0.0007;
      // The angle runs from -0.00245 to 0.00245 radians, about 0.14 degrees either way. The shifts
      // go from (-4.95, 4.0) for shot 0 to (4.15, -2.3) for shot 7.
      AlignTransform& t = s->transforms[k];
      InitAlignTransform(&t);
      t.m0 = t.m4 = std::cos(a);
      t.m1 = -std::sin(a), t.m3 = std::sin(a);
      t.m2 = 1.3 * (k - 4) + 0.25, t.m5 = -0.9 * (k - 4) + 0.4;
    }
    return s;
  }();
  return *shots;
}

void BM_AverageAlignedShots(benchmark::State& state) {
  Shots& s = TheShots();
  for (auto _ : state) {
    // Begin sets the size, Add takes the shots one by one and Finish delivers the picture; a new
    // averager starts each pass.
    CShotAverager avg;
    avg.Begin(kW, kH);
    for (int k = 0; k < kShots; ++k) avg.Add(s.photos[k], s.transforms[k]);
    ImageBGRA16 out;
    benchmark::DoNotOptimize(avg.Finish(&out));
    // Freeing the result is kept out of the measured time.
    state.PauseTiming();
    out.Free();
    state.ResumeTiming();
  }
  // Counts source pixels of the eight shots, as the other benchmark does, so the two rates compare
  // directly.
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH * kShots);
  BenchPair(state, "merge_average", "ours");
}

void BM_QuadWarpEachShot(benchmark::State& state) {
  Shots& s = TheShots();
  ImageBGRA16 picture;
  for (auto _ : state) {
    for (int k = 0; k < kShots; ++k) {
      // The picture is filled anew for each shot and the corners are set with the clock stopped,
      // so just Apply is measured.
      state.PauseTiming();
      picture.FromBGRA8(&s.photos[k], 1);
      const AlignTransform& t = s.transforms[k];
      auto at = [&](double x, double y) {
        // QuadPoint takes whole pixels, so the corners are rounded: shot 0 maps (0, 0) to (-4.95,
        // 4.0), which becomes (-5, 4).
        return QuadPoint{(int32_t)std::lround(t.m0 * x + t.m1 * y + t.m2), (int32_t)std::lround(t.m3 * x + t.m4 * y + t.m5)};
      };
      // Order: top left, top right, bottom left, bottom right.
      const QuadPoint corners[4] = {at(0, 0), at(kW, 0), at(0, kH), at(kW, kH)};
      QuadWarp warp;
      warp.SetCorners(corners);
      warp.outputWidth = kW, warp.outputHeight = kH;
      state.ResumeTiming();
      benchmark::DoNotOptimize(warp.Apply(&picture));
    }
  }
  picture.Free();
  state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH * kShots);
  BenchPair(state, "merge_average", "QuadWarp");
}

}  // namespace

BENCHMARK(BM_AverageAlignedShots)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_QuadWarpEachShot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

BENCHMARK_MAIN();
