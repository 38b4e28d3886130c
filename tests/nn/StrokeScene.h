// A generated photo for the stroke cut-out tests: a textured red ellipse (the object) on a
// textured green ground, with a stroke map to paint into.
#pragma once
#include <cmath>
#include <cstring>
#include <random>

#include "core/ImageBuffer.h"
#include "nn/StrokeGrow.h"

struct StrokeScene {
  int w, h;
  ImageBGRA16 photo;
  ImageMask8 strokes;

  StrokeScene(int width, int height, unsigned seed = 11) : w(width), h(height) {
    photo.Create(w, h);
    strokes.Create(w, h);
    std::memset(strokes.data, 0, (size_t)w * h);
    std::mt19937 rng(seed);
    auto noise = [&](int amp) { return (int)(rng() % (2 * amp + 1)) - amp; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint16_t* p = photo.Pixel(x, y);
        const bool red = InObject(x, y);
        p[2] = (uint16_t)((red ? 30000 : 7000) + noise(red ? 6000 : 2000));
        p[1] = (uint16_t)((red ? 6000 : 25000) + noise(red ? 2000 : 6000));
        p[0] = (uint16_t)(6000 + noise(2000));
        p[3] = 0xFFFF;
      }
  }
  ~StrokeScene() {
    photo.Free();
    strokes.Free();
  }

  // Ellipse centred in the photo with half axes 0.29 w and 0.28 h.
  double Radius(int x, int y) const {
    const double dx = (x - 0.5 * w) / (0.29 * w), dy = (y - 0.5 * h) / (0.28 * h);
    return std::sqrt(dx * dx + dy * dy);
  }
  bool InObject(int x, int y) const { return Radius(x, y) <= 1.0; }
  // Roughly the distance to the outline in pixels, positive inside.
  double Depth(int x, int y) const { return (1.0 - Radius(x, y)) * 0.28 * std::min(w, h); }

  void Paint(int x0, int y0, int x1, int y1, uint8_t code) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) strokes.Row(y)[x] = code;
  }
  // Keep strokes as a cross in the object, drop strokes as a frame 5 % in from the edges.
  void PaintCrossAndFrame() {
    const int cx = w / 2, cy = h / 2, m = w / 20;
    Paint(cx - w / 6, cy - 1, cx + w / 6, cy + 1, kStrokeKeep);
    Paint(cx - 1, cy - h / 6, cx + 1, cy + h / 6, kStrokeKeep);
    Paint(m, m, w - 1 - m, m + 2, kStrokeDrop);
    Paint(m, h - 3 - m, w - 1 - m, h - 1 - m, kStrokeDrop);
    Paint(m, m, m + 2, h - 1 - m, kStrokeDrop);
    Paint(w - 3 - m, m, w - 1 - m, h - 1 - m, kStrokeDrop);
  }

  // Pixels deeper than |margin| inside the object whose inside mask is not 255, plus pixels
  // further than |margin| outside whose object mask is not 0.
  int Misplaced(const ImageMask8& inside, const ImageMask8& object, double margin) const {
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d = Depth(x, y);
        if (d > margin && inside.Row(y)[x] != 255) ++bad;
        if (d < -margin && object.Row(y)[x] != 0) ++bad;
      }
    return bad;
  }
};
