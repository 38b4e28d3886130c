// The stereo alignment scan on two 6000 x 4000 photos (block half side 30, search radius 375,
// every pixel sampled) on all cores, beside the same scan limited to one thread; and the free
// rotation's preview on 24 megapixels: the turn of the whole picture on the algorithm thread,
// then its 8-bit display and the fitted 2 x 2-sampled view the dialog draws.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/Rotate.h"
#include "dialogs/Merge3DDlg.h"
#include "platform/Folders.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kW = 6000, kH = 4000;

struct Pair {
  ImageBGRA8 left, right;
  RECT block{};
  Pair() {
    left.Create(kW, kH);
    right.Create(kW, kH);
    std::mt19937 rng(5);
    for (int32_t y = 0; y < kH; y++)
      for (int32_t x = 0; x < kW; x++) {
        uint8_t* p = left.Pixel(x, y);
        const uint32_t n = rng();
        p[0] = (uint8_t)(x / 7 + (n & 31)), p[1] = (uint8_t)(y / 5 + ((n >> 8) & 31)), p[2] = (uint8_t)((x + y) / 9 + (n >> 24));
        p[3] = 255;
      }
    // The right eye sees the scene 40 px further right and 6 px higher.
    for (int32_t y = 0; y < kH; y++)
      for (int32_t x = 0; x < kW; x++) {
        const int32_t sx = std::clamp(x - 40, 0, kW - 1), sy = std::clamp(y + 6, 0, kH - 1);
        std::memcpy(right.Pixel(x, y), left.Pixel(sx, sy), 4);
      }
    const int32_t half = std::max(kW, kH) / 200;
    block = RECT{kW / 2 - half, kH / 2 - half, kW / 2 + half, kH / 2 + half};
  }
  ~Pair() {
    left.Free();
    right.Free();
  }
};

Pair& ThePair() {
  static Pair pair;
  return pair;
}

void Scan(benchmark::State& state, int threads) {
  Pair& p = ThePair();
  std::unique_ptr<platform::ParallelLimit> limit;
  if (threads > 0) limit = std::make_unique<platform::ParallelLimit>(threads);
  int32_t x = 0, y = 0;
  for (auto _ : state) {
    if (!StereoAlignScan(p.left, p.right, p.block, std::max(kW, kH) / 16, 1, &x, &y)) state.SkipWithError("no match");
    benchmark::DoNotOptimize(x);
  }
  if (x - p.block.left != 40 || y - p.block.top != -6) state.SkipWithError("wrong offset");
  state.counters["threads"] = threads > 0 ? threads : platform::ParallelConcurrency();
}

void BM_StereoAlign(benchmark::State& state) { Scan(state, 0); }
void BM_StereoAlignOneThread(benchmark::State& state) { Scan(state, 1); }

void BM_RotatePreview24MP(benchmark::State& state) {
  const std::u16string program = platform::ProgramFolder();
  program.copy(g_algorithmThread.m_szProgramFolder, std::min<size_t>(program.size(), 511));
  if (!g_algorithmThread.IsRunning() && !g_algorithmThread.Start()) {
    state.SkipWithError("no algorithm thread");
    return;
  }
  ImageBGRA16 photo, work;
  photo.Create(kW, kH);
  for (int32_t y = 0; y < kH; y++) {
    uint16_t* row = photo.Row(y);
    for (int32_t x = 0; x < kW; x++) {
      row[x * 4 + 0] = (uint16_t)(x * 7 + y * 3), row[x * 4 + 1] = (uint16_t)(y * 11 + x);
      row[x * 4 + 2] = (uint16_t)((x + y) * 5), row[x * 4 + 3] = 65535;
    }
  }
  CRotate rotate;
  RotateParams params{};
  params.size = sizeof params;
  ImageBGRA8 display, shown;
  double degrees = 1.5;
  for (auto _ : state) {
    params.angle = degrees * 3.1415926 / 180;
    degrees += 0.1;
    if (!StartAlgorithm(&rotate, &photo, &work, &params, 1)) state.SkipWithError("start");
    g_algorithmThread.WaitWhileBusy();
    if (!work.ToBGRA8(&display)) state.SkipWithError("display");
    // The preview area of a 1920 x 1080 window less the dialog's margins.
    const int32_t h = 860, w = (int32_t)((int64_t)display.width * h / display.height);
    if (!display.ResampleTo(&shown, w, h, 2)) state.SkipWithError("view");
  }
  g_algorithmThread.Stop();
  photo.Free(), work.Free(), display.Free(), shown.Free();
}

}  // namespace

BENCHMARK(BM_StereoAlign)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoAlignOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotatePreview24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
