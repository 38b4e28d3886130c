// Purple-fringe removal (mode 0) and chromatic-aberration correction (mode 1, both scales 30) on
// the 6000 x 4000 bench photo with 8 band workers, next to the HSL round trip of the same photo
// that mode 0 is built around.
#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchPhoto.h"
#include "algorithms/colour/PurpleFringe.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "core/PixelConvert.h"

namespace {

struct Photo {
  Photo() {
    const std::vector<uint8_t> jpeg = MakeBenchJpeg(6000, 4000, 42);
    ImageBGRA8 eight;
    if (DecodeJpegMemory(jpeg.data(), (uint32_t)jpeg.size(), &eight))
      (void)src.FromBGRA8(&eight, 0);
    eight.Free();
    (void)dst.CopyFrom(&src);
    (void)work.CopyFrom(&src);
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
    g_algorithmThread.Start(8);
  }
  ~Photo() {
    g_algorithmThread.Stop();
    src.Free();
    dst.Free();
    work.Free();
  }
  ImageBGRA16 src, dst, work;
};

Photo& P() {
  static Photo photo;
  return photo;
}

void Pixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * (int64_t)P().src.width * P().src.height);
}

// The anchor: the conversion to H, S, L and back, in place over a copy of the photo.
void BM_HslRoundTrip(benchmark::State& state) {
  Photo& p = P();
  if (p.src.IsEmpty()) state.SkipWithError("no photo");
  const int64_t n = (int64_t)p.src.width * p.src.height;
  for (auto _ : state) {
    ConvertBGRA16ToHSL(p.work.Pixels(), n);
    ConvertHSLToBGRA16(p.work.Pixels(), n);
    benchmark::DoNotOptimize(p.work.data);
  }
  Pixels(state);
}

void BM_PurpleFringe(benchmark::State& state) {
  Photo& p = P();
  if (p.src.IsEmpty()) state.SkipWithError("no photo");
  PurpleFringeParams record;
  record.mode = (int32_t)state.range(0);
  record.redScale = record.blueScale = 30;
  CPurpleFringe alg;
  alg.m_pSource = &p.src;
  alg.m_pDest = &p.dst;
  alg.m_pParams = &record;
  for (auto _ : state)
    if (!alg.Run()) state.SkipWithError("run failed");
  Pixels(state);
}

BENCHMARK(BM_HslRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PurpleFringe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
