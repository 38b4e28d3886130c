// The pieces of the Gaussian blur that its files share: the description of one pass, the exact
// scalar pixel of a row, and the tiles of the AVX2 path (GaussBlurAvx2.cpp).
#pragma once
#include <algorithm>
#include <cstdint>

#include "algorithms/filters/ConvolutionVector.h"

// The AVX2 tiles carry a plain target attribute and are chosen at run time, with no ifunc
// resolver, so every GCC build on x86-64 keeps them (ThreadSanitizer ones included).
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define QV_HAVE_AVX2_PATH 1
#define QV_AVX2 __attribute__((target("avx2")))
#endif

namespace gauss_detail {

// One pass over a whole picture: T samples, C per pixel, rows of w * C samples.
template <class T>
struct PassSetup {
  const T* src;
  T* dst;
  int32_t w, h;
  int32_t radius;     // N - 1
  const int32_t* wt;  // one-sided weights, wt[0] the centre
  int32_t total;      // sum of the whole window
};

template <class T, int C, bool Round>
QV_INLINE void RowPixel(const T* s, int32_t w, int32_t x, const int32_t* wt, int32_t radius, T* out) {
  const int32_t lo = std::max(0, x - radius), hi = std::min(w - 1, x + radius);
  int32_t total = 0;
  int32_t acc[C] = {};
  for (int32_t xx = lo; xx <= hi; ++xx) {
    const int32_t k = wt[xx > x ? xx - x : x - xx];
    total += k;
    for (int c = 0; c < C; ++c) acc[c] += k * s[xx * C + c];
  }
  for (int c = 0; c < C; ++c) out[c] = (T)(Round ? (acc[c] + total / 2) / total : acc[c] / total);
}

#ifdef QV_HAVE_AVX2_PATH
// Tiles with 16-bit multiply-adds: buf holds the tile's filtered rows and line one source row,
// both as i16. Every sum is the same integer as in the generic tiles, so both give the same bits.
QV_AVX2 void BlurTileAvx2BGRA16(const PassSetup<uint16_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                int16_t* buf, int16_t* line);
QV_AVX2 void BlurTileAvx2BGRA8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               int16_t* buf, int16_t* line);
QV_AVX2 void BlurTileAvx2Mask8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               int16_t* buf, int16_t* line);

// True when the processor has AVX2 and the feature override leaves the vector path on.
bool HasAvx2();
#endif

}  // namespace gauss_detail
