// The cut-out page's undo history on a 6000 x 4000 working picture with three masks: a full-state
// push and its restore, against writing the same raw bytes to the same folder; and a 100 x 100
// brush-stroke push followed by its undo.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "app/TempFiles.h"
#include "core/ImageBuffer.h"
#include "masks/MaskHistory.h"
#include "masks/MaskImageSet.h"
#include "platform/File.h"
#include "platform/Folders.h"

namespace {

// All benchmarks share one mask set, built on first use and kept until the process ends, while
// each history benchmark creates its own MaskHistory on it. Restore and the rectangle push need an
// earlier full state, so those two push one before their timed loops. The raw write sends the
// working picture and the masks to a temporary file as the yardstick. The program has its own main
// because temporary files must be removed after the last benchmark.
constexpr int kW = 6000, kH = 4000;

// Broad gradients with sensor-like noise in the low bits, a matte with a soft edge, and masks of
// large flat regions with drawn borders.
MaskImageSet& BenchSet() {
  static MaskImageSet* set = [] {
    auto* s = new MaskImageSet;
    ImageBGRA16 photo;
    photo.Create(kW, kH);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y) {
      uint16_t* p = photo.Row(y);
      for (int x = 0; x < kW; ++x, p += 4) {
        const int n = (int)(rng() & 255);
        p[0] = (uint16_t)(x * 8 + n);
        p[1] = (uint16_t)(y * 12 + x * 3 + n);
        p[2] = (uint16_t)(((x ^ y) << 3) + n);
        // City-block distance from the centre, so the matte is a diamond. Alpha is full below 2000
        // and zero above 2100; between them it falls by 655 per step, for example 65500 at 2000
        // and 32750 at 2050.
        const int d = std::abs(x - kW / 2) + std::abs(y - kH / 2);
        p[3] = (uint16_t)(d < 2000 ? 65535 : d > 2100 ? 0 : (2100 - d) * 655);
      }
    }
    s->Init(&photo, nullptr);
    photo.Free();
    s->EnsureTrimapMasks();
    for (int i = 0; i < 3; ++i) {
      ImageMask8& m = *s->Mask(i);
      m.Create(kW, kH);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          // Adding 150 per mask shrinks each diamond in turn: the 255 area ends at distance 1800,
          // 1650 and 1500. A band 30 wide with value 128 surrounds it.
          const int d = std::abs(x - kW / 2) + std::abs(y - kH / 2) + i * 150;
          *m.Pixel(x, y) = (uint8_t)(d < 1800 ? 255 : d < 1830 ? 128 : 0);
        }
    }
    return s;
  }();
  return *set;
}

void BM_RawWrite(benchmark::State& state) {
  MaskImageSet& set = BenchSet();
  char16_t path[512];
  if (!MakeTempFileName(path, u"bench")) {
    state.SkipWithError("no temporary file");
    return;
  }
  for (auto _ : state) {
    platform::File f;
    // The same path is truncated and rewritten in every pass, so the file does not grow with the
    // number of passes; opening and closing are timed too.
    if (!f.Open(path, platform::File::ModeCreateTruncate)) {
      state.SkipWithError("cannot open");
      break;
    }
    f.Write(set.m_working.data, set.m_working.byteSize);
    for (int i = 0; i < set.MaskCount(); ++i) f.Write(set.Mask(i)->data, (size_t)kW * kH);
    f.Close();
  }
  state.SetBytesProcessed(state.iterations() * ((int64_t)set.m_working.byteSize + 3LL * kW * kH));
}

void BM_FullPush(benchmark::State& state) {
  MaskImageSet& set = BenchSet();
  MaskHistory history;
  if (!history.Create(&set)) {
    state.SkipWithError("no history file");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(history.Push(kMaskStepRestart, 0, nullptr));
  // Size of step 0 in units of a million bytes.
  state.counters["file_MB"] = (double)history.Step(0).size / 1e6;
}

void BM_FullRestore(benchmark::State& state) {
  MaskImageSet& set = BenchSet();
  MaskHistory history;
  if (!history.Create(&set) || !history.Push(kMaskStepRestart, 0, nullptr)) {
    state.SkipWithError("no history");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(history.Restore(0));
}

void BM_RectPushUndo(benchmark::State& state) {
  MaskImageSet& set = BenchSet();
  MaskHistory history;
  if (!history.Create(&set) || !history.Push(kMaskStepRestart, 0, nullptr)) {
    state.SkipWithError("no history");
    return;
  }
  // Right and bottom are exclusive, as the loop below shows, which makes this 100 x 100 pixels.
  const ImageRect r{2950, 1950, 3050, 2050};
  int ok = 1;
  for (auto _ : state) {
    // Flips one bit in the left column only, 100 of the 10,000 pixels, so the rectangle differs
    // from its previous state at little cost.
    for (int y = r.top; y < r.bottom; ++y) set.m_working.Pixel(r.left, y)[0] ^= 0x100;
    ok &= history.Push(kMaskStepRect, 0, &r) & history.Undo();
  }
  if (!ok) state.SkipWithError("push or undo failed");
}

BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullPush)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullRestore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RectPushUndo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // By now every MaskHistory has been destroyed, since each is local to its benchmark. The files
  // are deleted before the instance mark is released.
  DeleteRunTempFiles();
  ReleaseTempInstanceMark();
  return 0;
}
