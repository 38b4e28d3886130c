// A photo-like JPEG for the benchmarks: broad gradients with fine texture, roughly as busy
// as a real photo, encoded at quality 90.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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

// The 16-bit picture of a JPEG as the program opens it, made once per JPEG and kept for the
// benchmark program's life.
inline ImageBGRA16& DecodedBenchPhoto(const std::vector<uint8_t>& jpeg) {
  ImageBGRA8 decoded;
  (void)DecodeJpegMemory(jpeg.data(), (uint32_t)jpeg.size(), &decoded);
  auto* p = new ImageBGRA16;
  p->FromBGRA8(&decoded, 0);
  decoded.Free();
  return *p;
}

// The anchor of the photo benchmarks: decoding the photo's JPEG from memory.
inline void DecodeJpegAnchor(benchmark::State& state, const std::vector<uint8_t>& jpeg) {
  ImageBGRA8 out;
  for (auto _ : state) {
    if (!DecodeJpegMemory(jpeg.data(), (uint32_t)jpeg.size(), &out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
}

// Signed distance of (x, y) outside an ellipse centred in a w x h picture, in pixels (roughly):
// the subject outline of the matting benchmarks.
inline double EllipseDistance(int x, int y, int w, int h) {
  const double ax = 0.36 * w, by = 0.37 * h;
  const double dx = (x - 0.5 * w) / ax, dy = (y - 0.5 * h) / by;
  return (std::sqrt(dx * dx + dy * dy) - 1) * std::min(ax, by);
}
