#include "algorithms/framework/CurveTables.h"

#include <cstring>

#include "core/ImageParallel.h"

void FillIdentityLut(uint16_t* lut) {
  for (int32_t i = 0; i < TONE_LUT_SIZE; ++i) lut[i] = (uint16_t)i;
}

void ApplyLutsToRows(const ImageBGRA16& src, ImageBGRA16& dst, int32_t y0, int32_t y1, const uint16_t* lutB,
                     const uint16_t* lutG, const uint16_t* lutR) {
  const int32_t w = src.width;
  for (int32_t y = y0; y < y1; ++y) {
    const uint16_t* in = src.Row(y);
    uint16_t* out = dst.Row(y);
    // Whole 64-bit pixels: one load and one store each, the alpha bits passed through.
    for (int32_t x = 0; x < w; ++x) {
      uint64_t p;
      std::memcpy(&p, in + 4 * x, sizeof p);
      const uint64_t q = (uint64_t)lutB[p & 0xFFFF] | (uint64_t)lutG[(p >> 16) & 0xFFFF] << 16 |
                         (uint64_t)lutR[(p >> 32) & 0xFFFF] << 32 | (p & 0xFFFF000000000000ull);
      std::memcpy(out + 4 * x, &q, sizeof q);
    }
  }
}

int MatchImageSize(const ImageBGRA16& src, ImageBGRA16& dst) {
  if (src.IsEmpty()) return 0;
  if (&src == &dst) return 1;
  return dst.Create(src.width, src.height);
}

int ApplyLutsToImage(const ImageBGRA16& src, ImageBGRA16& dst, const uint16_t* lutB, const uint16_t* lutG,
                     const uint16_t* lutR) {
  if (!MatchImageSize(src, dst)) return 0;
  ForEachRowBand(src.height, src.width,
                 [&](int32_t y0, int32_t y1) { ApplyLutsToRows(src, dst, y0, y1, lutB, lutG, lutR); });
  return 1;
}
