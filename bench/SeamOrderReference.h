// A plain single-thread seam ordering, written straight from the description of the method: every
// seam recomputes the whole cumulative array, rows are compacted in place, the map entry is found
// by counting the row's unremoved entries, and row seams walk columns directly. The benchmark
// measures CContentAwareScale against it and the tests check the maps agree byte for byte.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ImageBuffer.h"

namespace seam_reference {

struct Maps {
  int32_t w2 = 0, h2 = 0;
  std::vector<uint16_t> width, height;
};

inline int Energy(const std::vector<uint8_t>& L, int32_t stride, int32_t x, int32_t y) {
  auto l = [&](int32_t i, int32_t j) { return (int)L[(size_t)j * stride + i]; };
  const int gx = (l(x - 1, y - 1) + l(x - 1, y) + l(x - 1, y + 1)) - (l(x + 1, y - 1) + l(x + 1, y) + l(x + 1, y + 1));
  const int gy = (l(x - 1, y - 1) + l(x, y - 1) + l(x + 1, y - 1)) - (l(x - 1, y + 1) + l(x, y + 1) + l(x + 1, y + 1));
  return std::min(255, std::max(std::abs(gx) / 3, std::abs(gy) / 3));
}

// Columns when !rows; every index below is written for columns and swapped through at().
inline void Order(std::vector<uint8_t> L, std::vector<uint8_t> E, int32_t w2, int32_t h2, bool rows, int32_t stop,
                  std::vector<uint16_t>& map) {
  map.assign((size_t)w2 * h2, 0);
  // (x along the seam's removal axis, y along the seam) to a stored index.
  auto at = [&](int32_t x, int32_t y) { return rows ? (size_t)x * w2 + y : (size_t)y * w2 + x; };
  const int32_t n0 = rows ? h2 : w2;  // positions per line
  const int32_t len = rows ? w2 : h2;  // lines
  std::vector<uint32_t> S((size_t)w2 * h2);
  auto energyAt = [&](int32_t x, int32_t y) {
    return rows ? Energy(L, w2, y, x) : Energy(L, w2, x, y);
  };
  for (int32_t n = n0; n > stop; --n) {
    for (int32_t x = 0; x < n; ++x) S[at(x, 0)] = E[at(x, 0)];
    for (int32_t y = 1; y < len; ++y)
      for (int32_t x = 0; x < n; ++x) {
        uint32_t m = S[at(x, y - 1)];
        if (x > 0) m = std::min(m, S[at(x - 1, y - 1)]);
        if (x + 1 < n) m = std::min(m, S[at(x + 1, y - 1)]);
        S[at(x, y)] = E[at(x, y)] + m;
      }
    int32_t x = 0;
    for (int32_t i = 1; i < n; ++i)
      if (S[at(i, len - 1)] < S[at(x, len - 1)]) x = i;
    const uint16_t k = (uint16_t)(n0 - n + 1);
    std::vector<int32_t> path((size_t)len);
    for (int32_t y = len - 1; y >= 0; --y) {
      path[(size_t)y] = x;
      for (int32_t i = x; i < n - 1; ++i) {
        L[at(i, y)] = L[at(i + 1, y)];
        E[at(i, y)] = E[at(i + 1, y)];
      }
      for (int32_t i = 0, zeros = 0; i < n0; ++i)
        if (map[at(i, y)] == 0 && zeros++ == x) {
          map[at(i, y)] = k;
          break;
        }
      if (y == 0) break;
      const uint32_t c = S[at(x, y - 1)];
      if (x == 0) {
        if (S[at(1, y - 1)] <= c) x = 1;
      } else if (x == n - 1) {
        if (S[at(x - 1, y - 1)] < c) x = x - 1;
      } else {
        const uint32_t l = S[at(x - 1, y - 1)], r = S[at(x + 1, y - 1)];
        if (l < c)
          x = l < r ? x - 1 : x + 1;
        else if (r <= c)
          x = x + 1;
      }
    }
    for (int32_t y = 0; y < len - 1; ++y)
      for (int32_t i : {path[(size_t)y] - 1, path[(size_t)y]}) {
        if (i < 0 || i == 0 || y == 0 || i >= n - 1) continue;
        E[at(i, y)] = (uint8_t)energyAt(i, y);
      }
  }
}

// Both maps of a preparation with target 0 x 0 (every seam but the last one per line).
inline Maps Prepare(const ImageBGRA16& src, const ImageMask8* protect) {
  Maps m;
  const int32_t w2 = src.width / 2, h2 = src.height / 2;
  m.w2 = w2, m.h2 = h2;
  std::vector<uint8_t> L((size_t)w2 * h2), E((size_t)w2 * h2, 0);
  auto luma = [](const uint16_t* p) { return (uint32_t)(6 * p[1] + 3 * p[2] + p[0]) / 10; };
  for (int32_t y = 0; y < h2; ++y)
    for (int32_t x = 0; x < w2; ++x)
      L[(size_t)y * w2 + x] = (uint8_t)((luma(src.Pixel(2 * x, 2 * y)) + luma(src.Pixel(2 * x + 1, 2 * y)) +
                                         luma(src.Pixel(2 * x, 2 * y + 1)) + luma(src.Pixel(2 * x + 1, 2 * y + 1))) >>
                                        10);
  for (int32_t y = 1; y < h2 - 1; ++y)
    for (int32_t x = 1; x < w2 - 1; ++x) E[(size_t)y * w2 + x] = (uint8_t)Energy(L, w2, x, y);
  if (protect)
    for (int32_t y = 0; y < h2; ++y)
      for (int32_t x = 0; x < w2; ++x) {
        const uint32_t v = *protect->Pixel(2 * x, 2 * y);
        uint8_t& e = E[(size_t)y * w2 + x];
        e = (uint8_t)(((255 - v) * e + v * 255) / 255);
      }
  Order(L, E, w2, h2, false, 1, m.width);
  Order(L, E, w2, h2, true, 1, m.height);
  return m;
}

}  // namespace seam_reference
