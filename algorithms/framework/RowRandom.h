// SplitMix64: small, fast and seedable per image row, so noise can be drawn on any thread in
// any order and still depend only on the seed.
#pragma once
#include <cstdint>

struct RowRandom {
  uint64_t state;
  explicit RowRandom(uint64_t seed) : state(seed) {}
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in 0 .. n - 1 (n > 0).
  int64_t Below(int64_t n) { return (int64_t)(Next() % (uint64_t)n); }
};
