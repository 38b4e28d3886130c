// Small picture makers for the tone and colour algorithm tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"

// Frees the pictures of a test on every path.
struct Pictures {
  ImageBGRA16 src, dst, other;
  ~Pictures() {
    src.Free();
    dst.Free();
    other.Free();
  }
};

// Every channel a pseudo-random level; alpha too.
inline void FillNoise(ImageBGRA16& img, int32_t w, int32_t h, uint32_t seed = 1) {
  img.Create(w, h);
  uint32_t s = seed;
  uint16_t* p = img.Pixels();
  for (size_t i = 0; i < (size_t)w * h * 4; ++i) {
    // The state wraps modulo 2^32, and the low bits of such a generator repeat after short runs,
    // so the level is taken from the upper 16 bits.
    s = s * 1664525u + 1013904223u;
    p[i] = (uint16_t)(s >> 16);
  }
}

inline void FillFlat(ImageBGRA16& img, int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r, uint16_t a = 65535) {
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = a;
    }
}

// The algorithm gets plain pointers, so the pictures and the record must stay alive while it runs.
// The result of Run is passed on unchanged.
inline int RunOn(CAlgorithm& alg, ImageBGRA16& src, ImageBGRA16& dst, const void* params) {
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  alg.m_pParams = params;
  return alg.Run();
}

inline bool SamePixels(const ImageBGRA16& a, const ImageBGRA16& b) {
  // The sizes are compared first, so memcmp is reached only for pictures of equal width and
  // height.
  return a.width == b.width && a.height == b.height && std::memcmp(a.data, b.data, a.byteSize) == 0;
}

// Levels are B, G, R in memory. For B 100, G 200, R 50 this gives (1200 + 150 + 100) / 10 = 145.
inline int32_t LumaOf(const uint16_t* p) { return (6 * p[1] + 3 * p[2] + p[0]) / 10; }
