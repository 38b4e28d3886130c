// Generated scenes for the alignment and merge tests: a textured field that can be rendered at
// any position, so that a photo and its shifted or turned twin show exactly the same scene.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/ImageBuffer.h"

// Bilinear value noise: random lattice values in [-1, 1] every |spacing| pixels.
class ValueNoise {
 public:
  ValueNoise(double spacing, int32_t w, int32_t h, unsigned seed) : m_spacing(spacing) {
    m_w = (int32_t)(w / spacing) + 4;
    m_h = (int32_t)(h / spacing) + 4;
    m_values.resize((size_t)m_w * m_h);
    std::mt19937 rng(seed);
    for (double& v : m_values) v = (double)(rng() % 20001) / 10000.0 - 1.0;
  }
  // Outside the lattice the nearest edge value holds.
  double At(double x, double y) const {
    const double u = std::clamp(x / m_spacing + 1, 0.0, m_w - 1.001);
    const double v = std::clamp(y / m_spacing + 1, 0.0, m_h - 1.001);
    const int32_t i = (int32_t)u, j = (int32_t)v;
    const double fx = u - i, fy = v - j;
    auto at = [&](int32_t a, int32_t b) { return m_values[(size_t)b * m_w + a]; };
    return (at(i, j) * (1 - fx) + at(i + 1, j) * fx) * (1 - fy) +
           (at(i, j + 1) * (1 - fx) + at(i + 1, j + 1) * fx) * fy;
  }

 private:
  double m_spacing;
  int32_t m_w, m_h;
  std::vector<double> m_values;
};

// A busy grey scene of three octaves, 0..255 at every real position.
class TexturedScene {
 public:
  TexturedScene(int32_t w, int32_t h, unsigned seed)
      : m_fine(4, w + 64, h + 64, seed), m_mid(13, w + 64, h + 64, seed + 1), m_coarse(41, w + 64, h + 64, seed + 2) {}
  double At(double x, double y) const {
    x += 32, y += 32;  // positions a little outside the photo still have texture
    return std::clamp(128 + 70 * m_fine.At(x, y) + 45 * m_mid.At(x, y) + 35 * m_coarse.At(x, y), 0.0, 255.0);
  }

 private:
  ValueNoise m_fine, m_mid, m_coarse;
};

// Where a photo's pixel (x, y) lies in the scene.
struct ScenePlacement {
  double angleDegrees = 0;  // turned about the photo's centre
  double dx = 0, dy = 0;    // then moved
};

// Renders (with the scene's contrast times gain, then brightness added, red up and blue down by
// tint) the photo whose content is the scene moved by the placement: the reference position
// p maps to the photo position R (p - centre) + centre + (dx, dy).
inline void RenderScene(const TexturedScene& scene, ImageBGRA8& photo, int32_t w, int32_t h,
                        const ScenePlacement& place = {}, int32_t brightness = 0, int32_t tint = 0, double gain = 1) {
  photo.Create(w, h);
  const double a = place.angleDegrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = w / 2.0, cy = h / 2.0;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = photo.Row(y);
    for (int32_t x = 0; x < w; ++x, p += 4) {
      // The inverse placement: photo position back to the scene.
      const double qx = x - cx - place.dx, qy = y - cy - place.dy;
      const double sx = c * qx + s * qy + cx, sy = -s * qx + c * qy + cy;
      const int32_t v = (int32_t)std::lround(128 + gain * (scene.At(sx, sy) - 128)) + brightness;
      p[0] = (uint8_t)std::clamp(v - tint, 0, 255);
      p[1] = (uint8_t)std::clamp(v, 0, 255);
      p[2] = (uint8_t)std::clamp(v + tint, 0, 255);
      p[3] = 255;
    }
  }
}

// The transform a placement stands for: reference position to photo position.
inline void PlacementTransform(const ScenePlacement& place, int32_t w, int32_t h, double m[6]) {
  const double a = place.angleDegrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = w / 2.0, cy = h / 2.0;
  m[0] = c, m[1] = -s, m[2] = cx + place.dx - c * cx + s * cy;
  m[3] = s, m[4] = c, m[5] = cy + place.dy - s * cx - c * cy;
}
