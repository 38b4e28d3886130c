// A photo-like JPEG for the benchmarks: broad gradients with fine texture, roughly as busy
// as a real photo, encoded at quality 90.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "core/ImageBuffer.h"
#include "core/ImageCodec.h"

inline std::vector<uint8_t> MakeBenchJpeg(int w, int h, unsigned seed) {
  ImageBGRA8 img;
  img.Create(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      const int n = (int)(rng() % 24);
      p[0] = (uint8_t)((x / 24 + n) & 255);
      p[1] = (uint8_t)((y / 16 + x / 40 + n) & 255);
      p[2] = (uint8_t)(((x ^ y) / 32 + n) & 255);
      p[3] = 255;
    }
  }
  platform::CodecEncodeOptions opt;
  opt.jpegQuality = 90;
  std::vector<uint8_t> out;
  (void)EncodeImageMemory(img, platform::kCodecJpeg, opt, &out);
  img.Free();
  return out;
}
