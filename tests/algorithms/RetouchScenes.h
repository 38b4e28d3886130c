// Generated pictures for the seam and inpainting tests, and a helper that writes a result into the
// build tree for a person to look at.
#pragma once
#include <cstdint>
#include <string>

#include "core/ImageBuffer.h"
#include "platform/Text.h"

namespace retouch_test {

// Deterministic hash noise in 0..n-1.
inline uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12, h *= 0x297A2D39u, h ^= h >> 15;
  return h;
}

// Opaque noise: each channel uniform in [base, base + spread).
inline void Noise(ImageBGRA16& img, int32_t w, int32_t h, uint32_t seed, uint32_t base = 0, uint32_t spread = 65536) {
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      for (int c = 0; c < 3; ++c) p[c] = (uint16_t)(base + Hash((uint32_t)x * 3 + c, (uint32_t)y, seed) % spread);
      p[3] = 0xFFFF;
    }
}

// Brick wall: 32 x 16 bricks in staggered rows, 3-pixel grey mortar, a red-brown per brick with
// a little grain. Opaque.
inline void Bricks(ImageBGRA16& img, int32_t w, int32_t h) {
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t row = y / 16, shift = (row & 1) * 16;
      const int32_t bx = (x + shift) / 32;
      const bool mortar = y % 16 < 3 || (x + shift) % 32 < 3;
      uint16_t* p = img.Pixel(x, y);
      const uint32_t grain = Hash((uint32_t)x, (uint32_t)y, 5) % 2500;
      if (mortar) {
        p[0] = (uint16_t)(14000 + grain), p[1] = (uint16_t)(15000 + grain), p[2] = (uint16_t)(16000 + grain);
      } else {
        const uint32_t tone = Hash((uint32_t)bx, (uint32_t)row, 9) % 6000;
        p[0] = (uint16_t)(3000 + grain + tone / 4), p[1] = (uint16_t)(7000 + grain + tone / 2),
        p[2] = (uint16_t)(26000 + grain + tone);
      }
      p[3] = 0xFFFF;
    }
}

// Paints a disc of one colour and marks it 255 in the mask (when given).
inline void Disc(ImageBGRA16& img, ImageMask8* mask, int32_t cx, int32_t cy, int32_t r, const uint16_t bgr[3]) {
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) {
      const int32_t dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy > r * r) continue;
      uint16_t* p = img.Pixel(x, y);
      p[0] = bgr[0], p[1] = bgr[1], p[2] = bgr[2];
      if (mask) *mask->Pixel(x, y) = 255;
    }
}

// Writes the picture as <build>/<name>.png; true when written.
inline bool WriteForViewing(const ImageBGRA16& img, const char* name) {
  ImageBGRA8 out;
  if (!img.ToBGRA8(&out)) return false;
  const std::string path = std::string(QV_BIN_DIR) + "/../" + name + ".png";
  const int ok = out.SaveFile(platform::FromUtf8(path).c_str(), 0);
  out.Free();
  return ok != 0;
}

}  // namespace retouch_test
