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

// Box reduction of h rows of w BGRA16 pixels into rw x rh (block height min(n, h)).
int ReduceRowsBGRA16(const uint16_t* src, int32_t w, int32_t h, uint16_t* dst, int32_t rw, int32_t rh, int32_t n);

// The enlargement of the rows of a band: reduced holds reduced rows firstReduced ..
// firstReduced + rows - 1 of a picture whose grid has reducedHeight rows; dest gets h rows of w
// pixels for picture rows firstRow .. firstRow + h - 1. A row gets the same bits as in the whole
// picture's enlargement when both reduced rows it reads are at hand; the others read the nearest
// reduced row at hand.
int EnlargeBandBGRA16(const uint16_t* reduced, int32_t rw, int32_t rows, int32_t firstReduced, int32_t reducedHeight,
                      uint16_t* dest, int32_t w, int32_t h, int32_t firstRow, int32_t pictureHeight, int32_t n);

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
