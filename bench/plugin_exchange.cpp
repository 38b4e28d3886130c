// The plug-in exchange file of a 16 MP picture: writing it back and reading it in (colour
// conversion in parallel row bands), next to writing and reading the same bytes unconverted.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchPair.h"
#include "app/PluginExchange.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

// Times two round trips to disk of the same byte count: prepared bytes through the plain file
// calls, and a picture through WriteExchangeFile and ReadExchangeFile. Both draw on one Fixture,
// which F() makes at its first call and which owns the temporary folder, the source picture and
// the plain bytes. Each round ends with its file gone, so the next one starts with no file in
// place.
constexpr int kW = 4096, kH = 4096;
constexpr size_t kFileBytes = kExchangeHeaderSize + (size_t)kW * kH * 8;

struct Fixture {
  std::string folder;
  std::u16string exchange, plain;
  ImageBGRA16 picture;
  std::vector<uint8_t> bytes;
  Fixture() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qv_bench_exchange_XXXXXX";
    folder = mkdtemp(tmpl);
    exchange = platform::FromUtf8(folder + "/exchange.tmp");
    plain = platform::FromUtf8(folder + "/plain.tmp");
    picture.Create(kW, kH);
    std::mt19937 rng(3);
    auto* p = reinterpret_cast<uint16_t*>(picture.data);
    // One flat index covers all rows, which relies on pixels lying without gaps between rows. The
    // fixed seed gives the same picture in every run.
    for (size_t i = 0; i < (size_t)kW * kH * 4; ++i) p[i] = (uint16_t)rng();
    bytes.assign(kFileBytes, 0x5A);
  }
  ~Fixture() {
    picture.Free();
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_PlainWriteRead(benchmark::State& state) {
  BenchPair(state, "exchange file write + read, 16 MP", "same bytes unconverted");
  std::vector<uint8_t> in;
  for (auto _ : state) {
    if (!platform::ReplaceFileAtomic(F().plain, F().bytes.data(), F().bytes.size())) state.SkipWithError("write");
    if (!platform::ReadWholeFile(F().plain, in, kFileBytes)) state.SkipWithError("read");
    // Deleted inside the timed loop because the exchange reader's delete is timed too.
    platform::DeleteFile(F().plain);
    benchmark::ClobberMemory();
  }
  // Every round moves the file twice, once out and once in, hence the factor 2.
  state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kFileBytes));
}

void BM_ExchangeWriteRead(benchmark::State& state) {
  BenchPair(state, "exchange file write + read, 16 MP", "ours");
  ImageBGRA16 back;
  int channels = 0;
  for (auto _ : state) {
    if (!WriteExchangeFile(F().exchange.c_str(), &F().picture)) state.SkipWithError("write");
    // The reader deletes the file, as a plug-in start does.
    if (!ReadExchangeFile(F().exchange.c_str(), &back, &channels)) state.SkipWithError("read");
    benchmark::ClobberMemory();
  }
  back.Free();
  state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kFileBytes));
}

}  // namespace

BENCHMARK(BM_PlainWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExchangeWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
