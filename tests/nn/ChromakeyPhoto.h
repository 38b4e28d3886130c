// A synthetic green-screen photo with its known matte: a textured warm-coloured subject (an
// ellipse with a notch and a thin arm) with soft edges, over a noisy green backdrop, mixed in
// linear light. Shared by the chroma-key tests and benchmark.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/ImageBuffer.h"

// The backdrop's mean colour.
inline constexpr uint16_t kGreenScreenB = 7000, kGreenScreenG = 30000, kGreenScreenR = 5000;

// A cheap deterministic hash of a pixel position, 0..65535.
inline uint32_t GreenScreenHash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t v = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return v & 0xFFFF;
}

// The subject's coverage at (x, y): 1 inside, 0 outside, a ramp about edge pixels wide between.
inline double GreenScreenCoverage(int32_t x, int32_t y, int32_t w, int32_t h, double edge) {
  const double cx = 0.5 * w, cy = 0.55 * h, ax = 0.3 * w, by = 0.35 * h;
  const double dx = (x + 0.5 - cx) / ax, dy = (y + 0.5 - cy) / by;
  double d = (std::sqrt(dx * dx + dy * dy) - 1) * std::min(ax, by);
  // A thin arm reaching up to the right: fine detail for the edge refinement.
  const double armX = x + 0.5 - 0.72 * w, armTop = 0.12 * h;
  if (y + 0.5 > armTop && y + 0.5 < cy) d = std::min(d, std::abs(armX) - 0.02 * w);
  return std::clamp(0.5 - d / edge, 0.0, 1.0);
}

// Fills photo (w x h) and matte (the known coverage as 16-bit alpha).
inline void MakeGreenScreen(int32_t w, int32_t h, ImageBGRA16* photo, ImageGray16* matte, double edge = 3.0,
                            uint32_t seed = 1) {
  photo->Create(w, h);
  matte->Create(w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint16_t* p = photo->Row(y);
    uint16_t* m = matte->Row(y);
    for (int32_t x = 0; x < w; ++x, p += 4) {
      const double a = GreenScreenCoverage(x, y, w, h, edge);
      const uint32_t n = GreenScreenHash((uint32_t)x, (uint32_t)y, seed);
      // Backdrop: +-1500 of noise on every channel, a slight fall-off of light to the corners.
      const double fall = 1.0 - 0.15 * std::abs((double)y / h - 0.5);
      const double noise = ((double)(n & 0x3FF) - 512) * 3;
      const double bgB = kGreenScreenB * fall + noise * 0.5, bgG = kGreenScreenG * fall + noise,
                   bgR = kGreenScreenR * fall + noise * 0.4;
      // Subject: warm skin and cloth tones with a texture of stripes and grain.
      const double stripe = 0.5 + 0.5 * std::sin(x * 0.21 + y * 0.07);
      const double grain = (double)(n >> 10) / 64.0;
      const double fgR = 30000 + 18000 * stripe + 3000 * grain;
      const double fgG = 12000 + 6000 * stripe + 2000 * grain;
      const double fgB = 9000 + 14000 * (1 - stripe) + 2000 * grain;
      const auto mix = [&](double f, double b) { return (uint16_t)std::clamp(a * f + (1 - a) * b, 0.0, 65535.0); };
      p[0] = mix(fgB, bgB);
      p[1] = mix(fgG, bgG);
      p[2] = mix(fgR, bgR);
      p[3] = 65535;
      m[x] = (uint16_t)std::lround(a * 65535);
    }
  }
}
