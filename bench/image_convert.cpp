// 8 <-> 16-bit conversion and 16-bit resampling of a 6000 x 4000 picture, next to a plain
// memcpy of the same buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include <tbb/parallel_for.h>

#include "BenchPair.h"
#include "core/PixelConvert.h"

namespace {

// Times conversions between 8 and 16 bits and a resampler against copies of the same buffers, on
// one core and on all. The benchmarks share one set of pictures: sources filled once, and outputs
// that the loops overwrite. No loop depends on what another left behind, so benchmarks can be
// filtered or reordered; the round trip writes its 16-bit picture before reading it back.
constexpr int kW = 6000, kH = 4000;

struct Pictures {
  ImageBGRA8 eight, eightOut;
  ImageBGRA16 wide, wideOut;
  Pictures() {
    eight.Create(kW, kH);
    eightOut.Create(kW, kH);
    wide.Create(kW, kH);
    wideOut.Create(kW, kH);
    std::mt19937 rng(1);
    // Each 32-bit word fills four channels at once, alpha included; the fixed seed gives the same
    // 24 million pixels in each run.
    for (uint32_t i = 0; i < eight.byteSize / 4; ++i) reinterpret_cast<uint32_t*>(eight.data)[i] = rng();
    ConvertBGRA8ToBGRA16(&eight, &wide);
    std::memset(eightOut.data, 0, eightOut.byteSize);  // fault the pages in before timing
    std::memset(wideOut.data, 0, wideOut.byteSize);
  }
};

Pictures& P() {
  static Pictures p;
  return p;
}

// The rate rests on the n handed in: conversions in either direction pass the 16-bit size,
// 192,000,000 bytes, so their figures compare with each other and with the 16-bit copies.
void Bytes(benchmark::State& state, uint64_t n) { state.SetBytesProcessed((int64_t)(state.iterations() * n)); }

void BM_Memcpy8(benchmark::State& state) {
  for (auto _ : state) {
    std::memcpy(P().eightOut.data, P().eight.data, P().eight.byteSize);
    // Makes the compiler assume memory is read here, so the copy cannot be dropped as unused.
    benchmark::ClobberMemory();
  }
  Bytes(state, P().eight.byteSize);
}

void BM_Memcpy16(benchmark::State& state) {
  for (auto _ : state) {
    std::memcpy(P().wideOut.data, P().wide.data, P().wide.byteSize);
    benchmark::ClobberMemory();
  }
  Bytes(state, P().wide.byteSize);
}

// The same copies spread over the cores, row bands as the conversions use them.
void ParallelCopy(uint8_t* dst, const uint8_t* src, size_t rowBytes) {
  // Rows are independent and can run in any order without locks. The offset y * rowBytes holds
  // only for rows packed without gaps, 24,000 bytes in 8 bits and 48,000 in 16.
  tbb::parallel_for(0, kH, [&](int y) { std::memcpy(dst + y * rowBytes, src + y * rowBytes, rowBytes); });
}

void BM_ParallelMemcpy8(benchmark::State& state) {
  for (auto _ : state) {
    ParallelCopy(P().eightOut.data, P().eight.data, (size_t)kW * 4);
    benchmark::ClobberMemory();
  }
  Bytes(state, P().eight.byteSize);
}

void BM_ParallelMemcpy16(benchmark::State& state) {
  BenchPair(state, "8 -> 16 -> 8 bit conversion, 24 MP", "memcpy all cores of the 16-bit picture");
  for (auto _ : state) {
    ParallelCopy(P().wideOut.data, P().wide.data, (size_t)kW * 8);
    benchmark::ClobberMemory();
  }
  Bytes(state, P().wide.byteSize);
}

void BM_Convert8To16(benchmark::State& state) {
  for (auto _ : state) {
    ConvertBGRA8ToBGRA16(&P().eight, &P().wideOut);
    benchmark::ClobberMemory();
  }
  Bytes(state, P().wide.byteSize);
}

void BM_Convert16To8(benchmark::State& state) {
  for (auto _ : state) {
    ConvertBGRA16ToBGRA8(&P().wide, &P().eightOut);
    benchmark::ClobberMemory();
  }
  Bytes(state, P().wide.byteSize);
}

void BM_Convert8To16To8(benchmark::State& state) {
  BenchPair(state, "8 -> 16 -> 8 bit conversion, 24 MP", "ours");
  for (auto _ : state) {
    ConvertBGRA8ToBGRA16(&P().eight, &P().wideOut);
    ConvertBGRA16ToBGRA8(&P().wideOut, &P().eightOut);
    benchmark::ClobberMemory();
  }
  Bytes(state, P().wide.byteSize);
}

void BM_Convert16To8Dithered(benchmark::State& state) {
  for (auto _ : state) {
    P().wide.ToBGRA8Dithered(&P().eightOut);
    benchmark::ClobberMemory();
  }
  Bytes(state, P().wide.byteSize);
}

// Output size and samples per axis from the arguments; 6000 wide is the plain conversion.
void BM_ResampleToBGRA8(benchmark::State& state) {
  const int w = (int)state.range(0), n = (int)state.range(1);
  // Multiplying first keeps the 3:2 shape in integers: 1500 * 4000 / 6000 = 1000, whereas kH / kW
  // alone would be 0.
  const int h = w * kH / kW;
  ImageBGRA8 out;
  for (auto _ : state) {
    P().wide.ResampleToBGRA8(&out, w, h, n);
    benchmark::ClobberMemory();
  }
  out.Free();
  Bytes(state, P().wide.byteSize);
}

}  // namespace

BENCHMARK(BM_Memcpy8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelMemcpy8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelMemcpy16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert8To16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert16To8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert8To16To8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert16To8Dithered)->Unit(benchmark::kMillisecond)->UseRealTime();
// With n samples per axis, 1500 wide at 2 takes 6 million samples, the other three pairs 24
// million each.
BENCHMARK(BM_ResampleToBGRA8)
    ->Args({1500, 2})
    ->Args({3000, 2})
    ->Args({1500, 4})
    ->Args({6000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  P();  // build the pictures before anything is timed
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows; a leftover argument ends the run with exit code 1
  // before anything is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
