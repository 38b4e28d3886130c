// Row-parallel loops for pixel work. Each row is computed independently, so the result
// never depends on how the rows are split.
#pragma once
#include <cstdint>

#include "platform/Parallel.h"

// Below this many units of work (pixels, roughly) the thread hand-off costs more than it saves.
constexpr int64_t kImageParallelMinWork = 1 << 16;

// Calls fn(rowBegin, rowEnd) over [0, rows), in parallel when rows * workPerRow is large.
template <class F>
void ForEachRowBand(int32_t rows, int64_t workPerRow, F&& fn) {
  if (rows <= 0) return;
  if (rows == 1 || (int64_t)rows * workPerRow < kImageParallelMinWork) {
    fn(0, rows);
    return;
  }
  // Bands of about 16K units keep scheduling overhead small on narrow pictures.
  int64_t grain = workPerRow > 0 ? (16384 + workPerRow - 1) / workPerRow : rows;
  if (grain < 1) grain = 1;
  platform::ParallelFor(0, rows, grain, [&](int64_t b, int64_t e) { fn((int32_t)b, (int32_t)e); });
}
