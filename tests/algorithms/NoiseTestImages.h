// Pictures for the noise-reduction and skin-smoothing tests: a clean texture, its noisy copy, and
// a check that a pixel is what a Y, Cb, Cr triple converts back to.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>

#include "algorithms/framework/AlgorithmThread.h"
#include "core/ImageBuffer.h"

// Broad gradients with soft stripes and a hard edge, like a photo's content; alpha varies too.
inline void MakeCleanTexture(ImageBGRA16& image, int32_t w, int32_t h) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      const double s = std::sin(x / 7.0) * std::cos(y / 11.0);
      const int32_t edge = x > w / 2 ? 9000 : 0;
      p[0] = (uint16_t)(14000 + 6000 * s + edge + 20 * y);
      p[1] = (uint16_t)(22000 + 7000 * s + edge + 10 * x);
      p[2] = (uint16_t)(26000 + 5000 * s + edge);
      p[3] = (uint16_t)(50000 + (x * 7 + y * 3) % 1000);
    }
}

// Independent Gaussian noise of |sigma| levels on B, G and R; alpha untouched.
inline void AddNoise(ImageBGRA16& image, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, sigma);
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) {
      uint16_t* p = image.Pixel(x, y);
      for (int c = 0; c < 3; ++c) p[c] = (uint16_t)std::clamp(p[c] + std::lround(n(rng)), 0l, 65535l);
    }
}

inline double SquaredError(const ImageBGRA16& a, const ImageBGRA16& b) {
  double e = 0;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = (double)a.Pixel(x, y)[c] - b.Pixel(x, y)[c];
        e += d * d;
      }
  return e;
}

// B, G, R of the triple as the library converts it back.
inline void FromYCbCr(int32_t y, int32_t cb, int32_t cr, uint16_t out[3]) {
  ImageBGRA16 one;
  one.Create(1, 1);
  uint16_t* p = one.Pixel(0, 0);
  p[0] = (uint16_t)cr;
  p[1] = (uint16_t)cb;
  p[2] = (uint16_t)y;
  p[3] = 65535;
  one.YCbCrToRGB();
  std::copy(p, p + 3, out);
  one.Free();
}

// True when some Cb, Cr give exactly this pixel with luminance y. R grows with Cr alone and B with
// Cb alone, so each is found by bisection; G then has to agree. Pixels must not be clipped.
inline bool DecodesWithLuma(const uint16_t* px, int32_t y) {
  auto search = [&](int channel, bool chroma_is_cr) {
    int32_t lo = 0, hi = 65535;
    while (lo < hi) {
      const int32_t mid = (lo + hi) / 2;
      uint16_t out[3];
      FromYCbCr(y, chroma_is_cr ? 32768 : mid, chroma_is_cr ? mid : 32768, out);
      if (out[channel] < px[channel])
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  const int32_t cr = search(2, true), cb = search(0, false);
  uint16_t out[3];
  FromYCbCr(y, cb, cr, out);
  return out[0] == px[0] && out[1] == px[1] && out[2] == px[2];
}

// Asks for its own cancel as the job starts, and keeps what Run returned.
template <class A>
class CancelledAtStart : public A {
 public:
  int Run() override {
    g_algorithmThread.RequestCancel();
    result = A::Run();
    return result;
  }
  std::atomic<int> result{-1};
};
