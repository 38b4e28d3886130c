/*
 * Scans the square around the disc, clipped to the picture, sums the pixels inside the circle and
 * divides by their number.
 */
#include "algorithms/tone/SampleDisc.h"

#include <algorithm>

void SampleDiscAverage(uint16_t out[4], const ImageBGRA16& image, int32_t x, int32_t y, int32_t radius) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (image.IsEmpty() || radius < 1) return;
  uint64_t sum[4] = {};
  uint64_t count = 0;
  const int64_t r2 = (int64_t)radius * radius;
  // The strict circle test excludes offsets of a full radius, hence radius - 1. Radius 1 takes one
  // pixel, radius 2 the nine of a 3x3 block.
  const int32_t y0 = std::max(y - radius + 1, 0), y1 = std::min(y + radius - 1, image.height - 1);
  for (int32_t py = y0; py <= y1; py++) {
    const int64_t dy = py - y;
    for (int32_t px = std::max(x - radius + 1, 0); px <= std::min(x + radius - 1, image.width - 1); px++) {
      const int64_t dx = px - x;
      if (dx * dx + dy * dy >= r2) continue;
      const uint16_t* p = image.Pixel(px, py);
      for (int c = 0; c < 4; c++) sum[c] += p[c];
      count++;
    }
  }
  if (count == 0) return;
  uint16_t avg[4];
  for (int c = 0; c < 4; c++) avg[c] = (uint16_t)((sum[c] + count / 2) / count);
  if (avg[3] == 0) return;
  // Copied last, so an average alpha of 0 leaves out zeroed.
  std::copy(avg, avg + 4, out);
}
