// Marks a benchmark as one side of a row of scripts/bench's table: the label names the row
// ("pair=<row>") and the side ("role=ours" or "role=<anchor>"), and the "pool_threads" counter says
// how many threads the side may use. Rows pair the medians of the two sides.
#pragma once
#include <benchmark/benchmark.h>

#include <string>

#include "platform/Parallel.h"

inline void BenchPair(benchmark::State& state, const std::string& row, const std::string& role, int threads = 0) {
  state.SetLabel("pair=" + row + ";role=" + role);
  state.counters["pool_threads"] = threads > 0 ? threads : platform::ParallelConcurrency();
}
