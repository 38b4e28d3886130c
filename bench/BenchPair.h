// Labels that place a benchmark in scripts/bench's tables. The label is a list of key=value
// items separated by ';':
//   pair=<row>;role=ours|<anchor>  one side of a row of the ratio table; rows pair the medians
//   growth=<path>;mp=<megapixels>  one size of a path in the growth table (6, 24 and 96 MP)
// and the "pool_threads" counter says how many threads the side may use.
#pragma once
#include <benchmark/benchmark.h>

#include <string>

#include "platform/Parallel.h"

inline void BenchPair(benchmark::State& state, const std::string& row, const std::string& role, int threads = 0,
                      const std::string& more = "") {
  state.SetLabel("pair=" + row + ";role=" + role + (more.empty() ? "" : ";" + more));
  state.counters["pool_threads"] = threads > 0 ? threads : platform::ParallelConcurrency();
}

inline std::string GrowthLabel(const std::string& path, int megapixels) {
  return "growth=" + path + ";mp=" + std::to_string(megapixels);
}

inline void BenchGrowth(benchmark::State& state, const std::string& path, int megapixels) {
  state.SetLabel(GrowthLabel(path, megapixels));
  state.counters["pool_threads"] = platform::ParallelConcurrency();
}
