// Band machinery: a per-pixel tone algorithm on a 24-megapixel picture with 1 and 8 band workers,
// against the same work in one band on the calling thread, and the cost of a run on a tiny picture.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/framework/ToneLut.h"

namespace {

// A tone table applied to a mix of each channel with the pixel's luma, `rounds` times over.
class ToneProbe : public CAlgorithm {
 public:
  ToneProbe() : m_lut(TONE_LUT_SIZE) {
    for (int32_t i = 0; i < TONE_LUT_SIZE; ++i) m_lut[i] = (uint16_t)i;
    ScaleLutWithKnee(m_lut.data(), 1.2, 8000);
  }
  int Run() override {
    SplitIntoBands(0, bandRows);
    RunParallel();
    return m_bSuccess;
  }
  int ProcessBand(AlgorithmBand* band) override {
    const ImageBGRA16* s = band->source;
    ImageBGRA16* d = band->dest;
    const int32_t w = s->width;
    for (int32_t y = band->firstOutputRow; y < band->endOutputRow; ++y) {
      const uint16_t* in = s->Row(y - band->firstRow);
      uint16_t* out = d->Row(y - band->firstRow);
      for (int32_t x = 0; x < w; ++x, in += 4, out += 4) {
        uint32_t b = in[0], g = in[1], r = in[2];
        for (int32_t k = 0; k < rounds; ++k) {
          const uint32_t luma = (6u * g + 3u * r + b) / 10;
          b = m_lut[(3u * b + luma) >> 2];
          g = m_lut[(3u * g + luma) >> 2];
          r = m_lut[(3u * r + luma) >> 2];
        }
        out[0] = (uint16_t)b;
        out[1] = (uint16_t)g;
        out[2] = (uint16_t)r;
      }
    }
    return 1;
  }
  int32_t bandRows = 0;
  int32_t rounds = 1;

 private:
  std::vector<uint16_t> m_lut;
};

void Fill(ImageBGRA16& image, int32_t w, int32_t h) {
  image.Create(w, h);
  uint16_t* p = image.Pixels();
  for (size_t i = 0; i < (size_t)w * h * 4; ++i) p[i] = (uint16_t)(i * 2654435761u >> 16);
}

void StartThread(int32_t workers) {
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
  g_algorithmThread.Start(workers);
}

void BM_Bands24MP(benchmark::State& state) {
  const int32_t workers = (int32_t)state.range(0);
  StartThread(workers);
  ImageBGRA16 src, dst;
  Fill(src, 6000, 4000);
  dst.Create(6000, 4000);
  ToneProbe probe;
  probe.rounds = (int32_t)state.range(1);
  probe.m_pSource = &src;
  probe.m_pDest = &dst;
  for (auto _ : state) benchmark::DoNotOptimize(probe.Run());
  state.counters["workers"] = g_algorithmThread.HelperCount();
  state.SetItemsProcessed(state.iterations() * 6000LL * 4000);
  g_algorithmThread.Stop();
  src.Free();
  dst.Free();
}
BENCHMARK(BM_Bands24MP)->ArgNames({"workers", "rounds"})->ArgsProduct({{1, 8}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work as one band, in place, on the calling thread alone.
void BM_OneBand24MP(benchmark::State& state) {
  ImageBGRA16 src, dst;
  Fill(src, 6000, 4000);
  dst.Create(6000, 4000);
  ToneProbe probe;
  probe.m_pSource = &src;
  probe.m_pDest = &dst;
  probe.rounds = (int32_t)state.range(0);
  probe.bandRows = 4000;
  for (auto _ : state) benchmark::DoNotOptimize(probe.Run());
  state.SetItemsProcessed(state.iterations() * 6000LL * 4000);
  src.Free();
  dst.Free();
}
BENCHMARK(BM_OneBand24MP)->ArgName("rounds")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole run (split, one band in place) on 100 x 100.
void BM_DirectRun100(benchmark::State& state) {
  StartThread(8);
  ImageBGRA16 src, dst;
  Fill(src, 100, 100);
  dst.Create(100, 100);
  ToneProbe probe;
  probe.m_pSource = &src;
  probe.m_pDest = &dst;
  for (auto _ : state) benchmark::DoNotOptimize(probe.Run());
  g_algorithmThread.Stop();
  src.Free();
  dst.Free();
}
BENCHMARK(BM_DirectRun100)->Unit(benchmark::kMicrosecond);

// The pixel loop alone on 100 x 100, to separate the framework's share of a run.
void BM_PixelLoop100(benchmark::State& state) {
  ImageBGRA16 src, dst;
  Fill(src, 100, 100);
  dst.Create(100, 100);
  ToneProbe probe;
  AlgorithmBand band;
  band.endRow = band.endOutputRow = 100;
  band.source = &src;
  band.dest = &dst;
  for (auto _ : state) benchmark::DoNotOptimize(probe.ProcessBand(&band));
  src.Free();
  dst.Free();
}
BENCHMARK(BM_PixelLoop100)->Unit(benchmark::kMicrosecond);

class EndSink : public AlgorithmProgressSink {
 public:
  void Post(const AlgorithmClient&, int32_t, uint64_t wParam, int64_t) override {
    if (wParam < (uint64_t)ALGORITHM_DONE_BASE) return;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_ended = true;
    }
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_ended; });
    m_ended = false;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_ended = false;
};

// A 100 x 100 run as a job of the algorithm thread, until its end message arrives.
void BM_Job100(benchmark::State& state) {
  StartThread(8);
  EndSink sink;
  int client = 0;
  SetAlgorithmProgressSink(&sink);
  g_algorithmClient.Set(&client, 1);
  ImageBGRA16 src, dst;
  Fill(src, 100, 100);
  dst.Create(100, 100);
  ToneProbe probe;
  for (auto _ : state) {
    StartAlgorithm(&probe, &src, &dst, nullptr, 0);
    sink.Wait();
  }
  g_algorithmThread.WaitWhileBusy();
  g_algorithmClient.Clear();
  SetAlgorithmProgressSink(nullptr);
  g_algorithmThread.Stop();
  src.Free();
  dst.Free();
}
BENCHMARK(BM_Job100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
