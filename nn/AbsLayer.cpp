/*
 * Takes absolute values on the way forward and flips gradients on the way back. Forward records in
 * signs which inputs were positive, and PropagateGradient reads that record, so it must follow a
 * Forward on the same sizes.
 */
#include "nn/AbsLayer.h"

#include "nn/PoolLayer.h"

int CAbsLayer::Forward(const CNNImage& in) {
  if (!in.data || in.planar || &in == &output || !output.Create(in.width, in.height, in.channels) ||
      !signs.Create(in.width, in.height, in.channels))
    return 0;
  output.planar = 0;
  const int64_t n = (int64_t)in.planeSize * in.channels;
  for (int64_t i = 0; i < n; ++i) {
    const float x = in.data[i];
    const bool positive = x > 0;
    output.data[i] = positive ? x : -x;
    signs.data[i] = positive;
  }
  // Kept as a pointer for PropagateGradient, so the input image must outlive that call.
  input = &in;
  return 1;
}

int CAbsLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  if (!GradientFitsOutput(*this) || !PrepareInputGradient(dst, m, input) || signs.width != output.width ||
      signs.height != output.height || signs.channels != output.channels)
    return 0;
  dst.Clear();
  const int32_t C = output.channels;
  for (int32_t y = 0; y < gradient.height; ++y)
    for (int32_t x = 0; x < gradient.width; ++x) {
      const float* g = gradient.PixelPtr(x, y);
      const uint8_t* s = signs.PixelPtr(x, y);
      float* t = dst.PixelPtr(x + m, y + m);
      // An input of -3 gave output 3 and sign 0, so a gradient of 0.5 returns as -0.5; an input of
      // 0 is also negated.
      for (int32_t c = 0; c < C; ++c) t[c] = s[c] ? g[c] : -g[c];
    }
  return 1;
}

int CAbsLayer::CopyFrom(const CLayer& other) { return dynamic_cast<const CAbsLayer*>(&other) ? 1 : 0; }
