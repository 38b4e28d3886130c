/*
 * Software drawing into 32-bit pixel buffers with blue, green, red, alpha byte order. The two
 * blits first reduce their placement to one visible rectangle in BlitArea, then walk it row by row
 * with weights from the shared blend tables, which must exist before a row is touched. Outlines
 * and ellipses are chains of DrawLineAA calls joined through the caller's pen, so their order
 * matters. Fills, frames and gradient lines clip for themselves and write pixels directly. Apart
 * from the blend tables and the lock around building them, no state outlives a call.
 */
#include "ui/skin/Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/ImageParallel.h"
#include "ui/sprite/BlendTables.h"

// The first test skips the lock once both pointers are set. A caller that waited for the lock
// calls BuildBlendTables again, so that function has to cope with tables that already exist.
int EnsureBlendTables() {
  if (BlendMulTable && BlendInvTable) return 1;
  static std::mutex buildLock;
  std::lock_guard<std::mutex> g(buildLock);
  return BuildBlendTables();
}

namespace {

bool HasPixels(const ImageBGRA8& img) { return !img.IsEmpty() && img.width > 0 && img.height > 0; }

// The part of |src| placed at (x, y) that lies inside |dst| and |clip|, as destination
// coordinates. False when nothing is left.
bool BlitArea(const ImageBGRA8& dst, const ImageBGRA8& src, int32_t x, int32_t y, RECT* clip, RECT* area) {
  const RECT whole{0, 0, dst.IsEmpty() ? 0 : dst.width, dst.IsEmpty() ? 0 : dst.height};
  RECT q = whole;
  if (clip) {
    // The clip is replaced before any early return, so the caller sees the write-back even when
    // nothing is drawn. Only equal left and right trigger it; equal top and bottom simply leave no
    // area.
    if (clip->right == clip->left) *clip = whole;
    q = *clip;
  }
  if (!HasPixels(src) || !HasPixels(dst)) return false;
  if (std::max(x, 0) >= dst.width || std::max(y, 0) >= dst.height) return false;
  if ((int64_t)x + src.width < 0 || (int64_t)y + src.height < 0) return false;
  // The overlap of three spans, in 64 bits because x plus a width can pass the 32-bit range. With
  // x = -5, a source 20 wide, a destination 10 wide and a clip from 2 to 8, left is 2 and right is
  // min(15, 10, 8) = 8.
  int64_t l = std::max<int64_t>({x, 0, q.left});
  int64_t t = std::max<int64_t>({y, 0, q.top});
  int64_t r = std::min<int64_t>({(int64_t)x + src.width, dst.width, q.right});
  int64_t b = std::min<int64_t>({(int64_t)y + src.height, dst.height, q.bottom});
  if (l >= r || t >= b) return false;
  *area = RECT{(int32_t)l, (int32_t)t, (int32_t)r, (int32_t)b};
  return true;
}

int32_t ClampByte(int32_t v) { return std::clamp(v, 0, 255); }

}  // namespace

int StretchNineSlice(ImageBGRA8& dst, const ImageBGRA8& frame, int32_t cx, int32_t cy) {
  if (!HasPixels(dst) || !HasPixels(frame)) return 1;
  const int32_t w = frame.width, h = frame.height, W = dst.width, H = dst.height;
  // The repeated tile is sized while a corner of 0 is still 0, and the corner is then derived from
  // the tile. A frame 100 wide with cx 0 gets a tile of 35, a left corner of 32 and a right corner
  // of 33.
  const int32_t tw = std::max(10, (w - cx - 30) / 2);
  const int32_t th = std::max(10, (h - cy - 30) / 2);
  if (cx == 0) cx = (w - tw) / 2;
  if (cy == 0) cy = (h - th) / 2;
  const int32_t rw = w - cx - tw, bh = h - cy - th;
  // Pictures smaller than the tiles would read outside themselves: every index is kept in.
  auto source = [](int32_t i, int32_t corner, int32_t tile, int32_t end, int32_t n, int32_t N) {
    // Near-corner pixels map one to one, far ones count back from the far edge, and those between
    // wrap around the tile. For that 100-wide frame on a destination of 200, column 70 reads 32 +
    // 38 % 35 = 35 and column 170 reads 70.
    int64_t s;
    if (i < corner) s = i;
    else if (i >= N - end) s = (int64_t)i + n - N;
    else s = corner + (int64_t)(i - corner) % tile;
    return (int32_t)std::clamp<int64_t>(s, 0, n - 1);
  };
  // The column mapping is the same for every row, so it is worked out once and only read inside
  // the bands.
  std::vector<int32_t> cols((size_t)W);
  for (int32_t x = 0; x < W; ++x) cols[(size_t)x] = source(x, cx, tw, rw, w, W);
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint32_t* s = reinterpret_cast<const uint32_t*>(frame.Row(source(y, cy, th, bh, h, H)));
      uint32_t* d = reinterpret_cast<uint32_t*>(dst.Row(y));
      for (int32_t x = 0; x < W; ++x) d[x] = s[cols[(size_t)x]];
    }
  });
  return 1;
}

void BlendImage(ImageBGRA8& dst, const ImageBGRA8& src, int32_t x, int32_t y, int combineAlpha, RECT* clip,
                int32_t opacity) {
  RECT a;
  if (!BlitArea(dst, src, x, y, clip, &a) || !EnsureBlendTables()) return;
  const int32_t p = std::clamp(opacity, 0, 256);
  const int32_t w = a.right - a.left;
  ForEachRowBand(a.bottom - a.top, w, [&](int32_t r0, int32_t r1) {
    for (int32_t row = a.top + r0; row < a.top + r1; ++row) {
      // BlitArea guarantees a.left >= x and a.top >= y, so these source offsets cannot be
      // negative.
      const uint8_t* s = src.Pixel(a.left - x, row - y);
      uint8_t* d = dst.Pixel(a.left, row);
      for (int32_t i = 0; i < w; ++i, s += 4, d += 4) {
        // The weight runs from 0 to 256 * 255 = 65280, which keeps k a valid table row from 0 to
        // 255. Opacity 128 on source alpha 255 gives 32640 >> 8 = 127.
        const int32_t weight = p * s[3];
        if (weight <= 255) continue;
        const int32_t k = weight >> 8;
        const uint8_t* W = BlendMulTable[k];
        const uint8_t* V = BlendInvTable[k];
        d[0] = (uint8_t)(W[s[0]] + V[d[0]]);
        d[1] = (uint8_t)(W[s[1]] + V[d[1]]);
        d[2] = (uint8_t)(W[s[2]] + V[d[2]]);
        if (combineAlpha) d[3] = (uint8_t)(V[d[3]] + k);
      }
    }
  });
}

void BlendImageColored(ImageBGRA8& dst, const ImageBGRA8& coverage, int32_t x, int32_t y, uint32_t color,
                       RECT* clip) {
  RECT a;
  if (!BlitArea(dst, coverage, x, y, clip, &a) || !EnsureBlendTables()) return;
  const uint8_t kb = ColorB(color), kg = ColorG(color), kr = ColorR(color);
  const int32_t w = a.right - a.left;
  ForEachRowBand(a.bottom - a.top, w, [&](int32_t r0, int32_t r1) {
    for (int32_t row = a.top + r0; row < a.top + r1; ++row) {
      const uint8_t* m = coverage.Pixel(a.left - x, row - y);
      uint8_t* d = dst.Pixel(a.left, row);
      for (int32_t i = 0; i < w; ++i, m += 4, d += 4) {
        const uint8_t t = m[2];
        if (t == 0) continue;
        // Blending here would mix in the stored colour of a pixel that cannot be seen and
        // discolour the edges of the shape.
        if (d[3] == 0) {
          d[0] = kb;
          d[1] = kg;
          d[2] = kr;
          d[3] = t;
          continue;
        }
        const uint8_t* W = BlendMulTable[t];
        const uint8_t* V = BlendInvTable[t];
        d[0] = (uint8_t)(V[d[0]] + W[kb]);
        d[1] = (uint8_t)(V[d[1]] + W[kg]);
        d[2] = (uint8_t)(V[d[2]] + W[kr]);
        d[3] = (uint8_t)(V[d[3]] + t);
      }
    }
  });
}

void DrawLineAA(ImageBGRA8& dst, POINT& pen, int32_t x1, int32_t y1, uint32_t color, int32_t width10, int dashed,
                int32_t alpha) {
  // The start is copied before the pen is overwritten below. The pen moves even when the canvas is
  // empty, which keeps chained calls in step.
  const int32_t x0 = pen.x, y0 = pen.y;
  if (x0 == x1 && y0 == y1) return;
  const double dx = (double)x0 - x1, dy = (double)y1 - y0;
  const double len = std::sqrt(dx * dx + dy * dy);
  if (len > 10000.0) return;
  pen = POINT{x1, y1};
  if (!HasPixels(dst)) return;
  const double wpx = width10 / 10.0;
  const double hw = wpx * 0.5;
  const int32_t reach = (int32_t)((wpx + 1.0) * 0.5);
  const int32_t xmin = std::min(x0, x1), xmax = std::max(x0, x1);
  const int32_t ymin = std::min(y0, y1), ymax = std::max(y0, y1);
  const int64_t yFrom = std::max<int64_t>((int64_t)ymin - reach, 0);
  const int64_t yTo = std::min<int64_t>((int64_t)ymax + reach, dst.height - 1);
  const int64_t xFrom = std::max<int64_t>((int64_t)xmin - reach, 0);
  const int64_t xTo = std::min<int64_t>((int64_t)xmax + reach, dst.width - 1);
  // dx is start minus end while dy is end minus start, so y * dx + x * dy is constant along the
  // line and equals c0. The difference from c0 divided by the length is a pixel's distance from
  // the line; flipping one sign alone would break this.
  const double c0 = (double)x0 * dy + (double)y0 * dx;
  const double limit = hw + 0.5;
  const int32_t a = std::clamp(alpha, 0, 255);
  const int32_t kb = ColorB(color), kg = ColorG(color), kr = ColorR(color);
  for (int64_t y = yFrom; y <= yTo; ++y) {
    // Only the columns near the line can pass the distance test; the test itself decides.
    int64_t from = xFrom, to = xTo;
    // Solving the distance test for x gives the crossings e0 and e1, widened by a column on both
    // sides against rounding. On a horizontal line x drops out of the test and dy cannot be a
    // divisor, so the full range stays.
    if (dy != 0) {
      const double base = (double)y * dx - c0;
      const double e0 = (-base - limit * len) / dy, e1 = (-base + limit * len) / dy;
      from = std::max<int64_t>(from, (int64_t)std::floor(std::min(e0, e1)) - 1);
      to = std::min<int64_t>(to, (int64_t)std::ceil(std::max(e0, e1)) + 1);
    }
    uint8_t* row = dst.Row((int32_t)y);
    for (int64_t x = from; x <= to; ++x) {
      const double d = std::fabs((double)y * dx + (double)x * dy - c0) / len;
      if (d > limit) continue;
      // Coverage falls over one pixel around the half width. For width10 = 10 it is 255 on the
      // axis, 128 at distance 0.5 and 1 at distance 1.
      int32_t c = ClampByte(128 - (int32_t)((d - hw) * 255));
      const bool outside = x < xmin || x > xmax || y < ymin || y > ymax;
      if ((x < xmin && y < ymin) || (x > xmax && y > ymax)) c = 0;
      if (c == 255 && outside) c = 0;
      int32_t b = kb, g = kg, r = kr;
      if (dashed == 1) {
        const double sx = (double)x - x0, sy = (double)y - y0;
        // Distance from the start is rounded to the nearest multiple of 4 and odd multiples are
        // black. The first coloured piece is therefore only 2 pixels long: 0 to 2 coloured, 2 to 6
        // black, 6 to 10 coloured.
        const int32_t k = (int32_t)(std::sqrt(sx * sx + sy * sy) * 0.25 + 0.5);
        if (k & 1) b = g = r = 0;
      }
      const int32_t e = c * a / 255;
      uint8_t* p = row + x * 4;
      // The shift rounds down, so strength 255 takes a channel from 255 all the way to 0, but from
      // 0 toward 255 only up to 254.
      p[0] = (uint8_t)(p[0] + (((b - p[0]) * e) >> 8));
      p[1] = (uint8_t)(p[1] + (((g - p[1]) * e) >> 8));
      p[2] = (uint8_t)(p[2] + (((r - p[2]) * e) >> 8));
      p[3] = (uint8_t)(p[3] + (((255 - p[3]) * e) >> 8));
    }
  }
}

// Each side starts at the corner where the pen was left by the one before. Dashes are measured
// from the pen, so their pattern restarts at each corner.
void DrawRectOutline(ImageBGRA8& dst, POINT& pen, const RECT& r, uint32_t color, int32_t width10, int dashed) {
  pen = POINT{r.left, r.top};
  DrawLineAA(dst, pen, r.right, r.top, color, width10, dashed, 255);
  DrawLineAA(dst, pen, r.right, r.bottom, color, width10, dashed, 255);
  DrawLineAA(dst, pen, r.left, r.bottom, color, width10, dashed, 255);
  DrawLineAA(dst, pen, r.left, r.top, color, width10, dashed, 255);
}

void DrawEllipse(ImageBGRA8& dst, POINT& pen, RECT& r, uint32_t color) {
  if (r.top == r.bottom) return;
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  // The step count grows with the size: a 100 x 100 box is walked in 204 chords. The last step
  // returns to the first angle, closing the curve and leaving the pen at the middle of the right
  // side.
  const int64_t n = (int64_t)r.right - r.left + ((int64_t)r.bottom - r.top) + 4;
  const double w = (double)r.right - r.left, h = (double)r.bottom - r.top;
  for (int64_t i = 0; i <= n; ++i) {
    const double t = (double)i * 2 * 3.1415926535 / (double)n;
    const int32_t px = (int32_t)((std::cos(t) + 1) * w * 0.5 + r.left + 0.5);
    const int32_t py = (int32_t)((std::sin(t) + 1) * h * 0.5 + r.top + 0.5);
    if (i == 0) pen = POINT{px, py};
    else DrawLineAA(dst, pen, px, py, color, 10, 0, 255);
  }
}

void FillRectAlpha(ImageBGRA8& dst, const RECT& r, uint32_t color, int32_t alpha) {
  if (!HasPixels(dst)) return;
  const int32_t a = std::clamp(alpha, 0, 255);
  const int32_t top = std::max(r.top, 0), bottom = std::min(r.bottom, dst.height);
  const int32_t left = std::max(r.left, 1), right = std::min(r.right, dst.width - 1);
  if (top >= bottom || left >= right) return;
  const int32_t k[3] = {ColorB(color), ColorG(color), ColorR(color)};
  ForEachRowBand(bottom - top, right - left, [&](int32_t r0, int32_t r1) {
    for (int32_t y = top + r0; y < top + r1; ++y) {
      uint8_t* p = dst.Pixel(left, y);
      for (int32_t x = left; x < right; ++x, p += 4) {
        // Without this, e would be 0 for a transparent pixel and the colour would not show.
        if (a == 255 && p[3] == 0) p[3] = 255;
        // Alpha 128 over a pixel alpha of 128 gives e = 64, which moves a channel from 100 toward
        // 200 by 6400 / 255 = 25. Dividing by 255 instead of shifting lets e = 255 reach the
        // colour exactly.
        const int32_t e = a * p[3] / 255;
        for (int c = 0; c < 3; ++c) p[c] = (uint8_t)(p[c] + (k[c] - p[c]) * e / 255);
      }
    }
  });
}

void DrawFrameRect(ImageBGRA8& dst, const RECT& r, uint32_t color, int32_t alpha) {
  // The frame blended as a picture of its own with full opacity: weight = alpha, nothing for 0.
  const int64_t w = (int64_t)r.right - r.left, h = (int64_t)r.bottom - r.top;
  const int32_t a = std::clamp(alpha, 0, 255);
  if (!HasPixels(dst) || w <= 0 || h <= 0 || a == 0 || !EnsureBlendTables()) return;
  const uint8_t* W = BlendMulTable[a];
  const uint8_t* V = BlendInvTable[a];
  const uint8_t kb = W[ColorB(color)], kg = W[ColorG(color)], kr = W[ColorR(color)];
  auto plot = [&](int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= dst.width || y >= dst.height) return;
    uint8_t* p = dst.Pixel((int32_t)x, (int32_t)y);
    p[0] = (uint8_t)(kb + V[p[0]]);
    p[1] = (uint8_t)(kg + V[p[1]]);
    p[2] = (uint8_t)(kr + V[p[2]]);
    p[3] = (uint8_t)(V[p[3]] + a);
  };
  // Both ends are left out, so a rectangle from 10 to 20 draws columns 11 to 18. Cutting the run
  // to the image here spares a huge rectangle from looping over pixels that plot would reject.
  const int64_t x0 = std::max<int64_t>((int64_t)r.left + 1, 0), x1 = std::min<int64_t>((int64_t)r.left + w - 1, dst.width);
  for (int64_t x = x0; x < x1; ++x) {
    plot(x, r.top);
    // With a height of 1 both edges are the same row, and blending it twice would make it stronger
    // than the given alpha.
    if (h > 1) plot(x, (int64_t)r.top + h - 1);
  }
  const int64_t y0 = std::max<int64_t>((int64_t)r.top + 1, 0), y1 = std::min<int64_t>((int64_t)r.top + h - 1, dst.height);
  for (int64_t y = y0; y < y1; ++y) {
    plot(r.left, y);
    if (w > 1) plot((int64_t)r.left + w - 1, y);
  }
}

void DrawGradientLine(ImageBGRA8& dst, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t center, uint32_t end,
                      double exponent) {
  if ((x0 == x1 && y0 == y1) || x0 < 0 || x1 < 0 || y0 < 0 || !HasPixels(dst)) return;
  if (x0 >= dst.width || y0 >= dst.height) return;
  const int32_t k0[3] = {ColorB(center), ColorG(center), ColorR(center)};
  const int32_t k1[3] = {ColorB(end), ColorG(end), ColorR(end)};
  auto paint = [&](uint8_t* p, int64_t distance, int64_t half) {
    // Distance 5 of half 10 with exponent 2 gives 0.25 * 256 = 64, a quarter of the way to the end
    // colour. The far end would give 256 and is held at 255.
    const int32_t u = std::min((int32_t)(std::pow((double)distance / (double)half, exponent) * 256), 255);
    for (int c = 0; c < 3; ++c) p[c] = (uint8_t)(k0[c] + (((k1[c] - k0[c]) * u) >> 8));
    p[3] = 255;
  };
  if (x0 == x1) {
    const int64_t span = std::llabs((int64_t)y1 - y0);
    const int64_t mid = ((int64_t)y0 + y1) / 2, half = span / 2;
    // A span of 1 has half 0, which paint would divide by.
    if (half == 0) return;
    for (int64_t j = 0; j < span; ++j) {
      const int64_t row = y1 < y0 ? y0 - j : y0 + j;
      // The start row lies inside the image, so once a row falls outside, the later ones do too.
      if (row < 0 || row >= dst.height) break;
      paint(dst.Pixel(x0, (int32_t)row), std::llabs(row - mid), half);
    }
    return;
  }
  const int64_t mid = ((int64_t)x0 + x1) / 2, half = std::llabs((int64_t)x1 - x0) / 2;
  if (half == 0) return;
  // With x1 left of x0 the loop does not run and nothing is drawn.
  for (int64_t x = x0; x < x1 && x < dst.width; ++x) paint(dst.Pixel((int32_t)x, y0), std::llabs(x - mid), half);
}
