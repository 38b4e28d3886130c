/*
 * Ages a picture by copying the source into the destination and then changing its colour channels
 * in place, leaving alpha alone. Each stage works on what the one before it left, so the order of
 * the calls affects the result. Toning, noise and vignette run over row bands in parallel; the
 * marks are first drawn serially into an 8-bit coverage plane, which is then blended in by bands.
 * One run seed is split into separate streams per stage and per noise row, which keeps the result
 * independent of how rows are shared among threads.
 */
#include "algorithms/filters/AddSomething.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "algorithms/framework/RowRandom.h"
#include "platform/Time.h"

namespace {

using Random = RowRandom;

// Mixes a stream number into a seed and takes the first draw as a new seed, so that neighbouring
// streams, such as adjacent rows, do not start from nearly equal states.
uint64_t StreamSeed(uint64_t seed, uint64_t stream) {
  Random r(seed ^ (stream * 0xD1B54A32D192ED03ull));
  return r.Next();
}

// Noise offsets and a sepia strength outside 0..100 can leave the 16-bit range; a plain cast would
// wrap bright to dark.
uint16_t Clamp16(int64_t v) { return (uint16_t)std::clamp<int64_t>(v, 0, 65535); }

// Stored records are outside input: more marks than this only cost time.
constexpr int64_t kMaxMarkAmount = 1000;

}  // namespace

int CAddSomething::Run() {
  CopyParams(m_params);
  if (!m_pSource || !m_pDest || !m_pDest->CopyFrom(m_pSource)) return 0;
  const uint64_t seed = m_nSeed >= 0 ? (uint64_t)m_nSeed : (uint64_t)platform::TickCount();

  if (m_params.sepia != 0) Sepia(m_pDest);
  SetProgress(20);
  // Noise must be non-zero here, because its range is a divisor inside. Stream 1 is separate from
  // the marks' stream 2, so switching noise off does not move the marks.
  if (m_params.noise != 0) Noise(m_pDest, StreamSeed(seed, 1));
  SetProgress(30);
  if (m_params.marks != 0 && !Marks(m_pDest, StreamSeed(seed, 2))) return 0;
  SetProgress(50);
  // At strength 0 every factor is 1; passing the zone through the 8-bit tables would only
  // quantise it.
  if (m_params.vignette != 0) Vignette(m_pDest);
  SetProgress(100);
  return 1;
}

void CAddSomething::Sepia(ImageBGRA16* image) const {
  const int64_t s = m_params.sepia;
  // Dark and light ends of the toning: (a, b, c, d, e).
  const int64_t a = m_params.oldFilm ? 50000 : 59000;
  const int64_t b = m_params.oldFilm ? 500 : 4000;
  const int64_t c = m_params.oldFilm ? 6000 : 8000;
  const int64_t d = m_params.oldFilm ? 5000 : 6000;
  const int64_t e = m_params.oldFilm ? 47000 : 58000;
  const int32_t w = image->width;
  ForEachRowBand(image->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint16_t* p = image->Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) {
        const int64_t o = (6 * (int64_t)p[1] + 3 * (int64_t)p[2] + p[0]) / 10;
        // Each channel runs from its dark end at black to its light end at white: without oldFilm,
        // red goes from 8000 to 60000. All three tones come from o, computed before any channel is
        // overwritten.
        const int64_t tr = (uint16_t)(c + (60000 - c) * o / 65535);
        const int64_t tg = (uint16_t)(d + (a - d) * o / 65535);
        const int64_t tb = (uint16_t)(b + (e - b) * o / 65535);
        p[2] = Clamp16(((100 - s) * p[2] + s * tr) / 100);
        p[1] = Clamp16(((100 - s) * p[1] + s * tg) / 100);
        p[0] = Clamp16(((100 - s) * p[0] + s * tb) / 100);
      }
    }
  });
}

void CAddSomething::Noise(ImageBGRA16* image, uint64_t seed) const {
  const int64_t range = 80 * std::abs((int64_t)m_params.noise);
  const double scale = (double)range;
  const int32_t w = image->width;
  ForEachRowBand(image->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      // Reseeding at each row makes its grain depend on y only, not on where the band starts.
      Random random(StreamSeed(seed, (uint64_t)y));
      uint16_t* p = image->Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) {
        const int64_t r = random.Below(2 * range) - range;
        // Squaring the draw makes small offsets far more likely than large ones.
        const double q = (double)(r < 0 ? -r : r) / scale;
        // With noise 10 the range is 800, and a draw of 400 gives q = 0.5 and an offset of 200.
        // All three channels get the same offset.
        int64_t offset = (int64_t)(q * q * scale + 0.5);
        if (r <= 0) offset = -offset;
        for (int ch = 0; ch < 3; ++ch) p[ch] = Clamp16(p[ch] + offset);
      }
    }
  });
}

int CAddSomething::Marks(ImageBGRA16* image, uint64_t seed) const {
  const int64_t m = std::min<int64_t>(m_params.marks, kMaxMarkAmount);
  if (m <= 0) return 1;
  const int32_t W = image->width, H = image->height;
  ImageMask8 plane;
  if (!plane.Create(W, H)) return 0;
  std::fill(plane.data, plane.data + (size_t)W * H, 0);
  // One generator serves all marks in sequence, so adding, removing or reordering a draw changes
  // every later mark for a given seed.
  Random random(seed);

  if (m_params.oldFilm) {
    const int64_t lines = m * H * W / 10000000 + m / 10;
    std::vector<int32_t> profile(H), sums(H + 1);
    for (int64_t i = 0; i < lines; ++i) {
      const double x = (double)random.Below(3 * (int64_t)W) / 3.0;  // thirds of a pixel
      // Keeps both t and t + 1 inside the row for the two writes below.
      if (x <= 1 || x >= W - 1) continue;
      const int64_t p = random.Below(100);
      // p divides 10000 next. For p = 25, o is 400, and 100 of 400 values set a row.
      if (p == 0) continue;
      // About p percent of the rows are set; the running mean below softens them into dashes.
      const int64_t o = 10000 / p;
      for (int32_t y = 0; y < H; ++y) profile[y] = random.Below(o) < 100 ? 255 : 0;
      // Prefix sums give each mean over up to ten rows, fewer at the top and bottom, with one
      // subtraction.
      sums[0] = 0;
      for (int32_t y = 0; y < H; ++y) sums[y + 1] = sums[y] + profile[y];
      const int32_t t = (int32_t)x;
      const double left = t + 1 - x, right = x - t;
      for (int32_t y = 0; y < H; ++y) {
        const int32_t from = std::max(y - 5, 0), to = std::min(y + 5, H);
        const int32_t mean = (sums[to] - sums[from]) / (to - from);
        // The line is shared between two columns by its fractional position: at x = 10.33, column
        // 10 takes about two thirds. Halving limits coverage to 127, so a line removes at most
        // about half the light.
        plane.Row(y)[t] = (uint8_t)((int32_t)(mean * left) / 2);
        plane.Row(y)[t + 1] = (uint8_t)((int32_t)(mean * right) / 2);
      }
    }
  } else {
    // A picture this small has no scratch lengths to draw from.
    const int32_t len = (W + H) / 30;
    if (len > 0) {
      std::vector<uint8_t> lengths(len + 1);
      for (int32_t i = 0; i <= len; ++i) {
        const double f = (double)i / len;
        // The cube favours short scratches: with len 200, entry 100 is 200 / 8 + 2 = 27. The 2
        // keeps the shortest from being a single point.
        lengths[i] = (uint8_t)(int64_t)(len * f * f * f + 2);
      }
      const int64_t count = m * H * W / 1000000 + m / 5;
      for (int64_t i = 0; i < count; ++i) {
        const int64_t x0 = random.Below(W);
        const int64_t dx = lengths[random.Below(len)];
        const int64_t x1 = random.Below(2) ? x0 + dx : x0 - dx;
        const int64_t y0 = random.Below(H);
        const int64_t dy = lengths[random.Below(len)];
        const int64_t y1 = random.Below(2) ? y0 + dy : y0 - dy;
        const double weight = (double)random.Below(100) / 120.0;
        const double half = (double)(random.Below(10) + 1) * 0.0625;
        const double length = std::sqrt((double)((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)));
        if (!(length > 0)) continue;
        const int64_t bx0 = std::max<int64_t>(std::min(x0, x1), 0), bx1 = std::min<int64_t>(std::max(x0, x1), W - 1);
        const int64_t by0 = std::max<int64_t>(std::min(y0, y1), 0), by1 = std::min<int64_t>(std::max(y0, y1), H - 1);
        // The line equation's value at the first endpoint; subtracting it and dividing by the
        // length gives a pixel's distance from the line. The bounding box, clipped to the picture,
        // ends the scratch.
        const int64_t base = y0 * (x0 - x1) + x0 * (y1 - y0);
        for (int64_t y = by0; y <= by1; ++y) {
          uint8_t* row = plane.Row((int32_t)y);
          for (int64_t x = bx0; x <= bx1; ++x) {
            const double g = (double)std::abs(x * (y1 - y0) + y * (x0 - x1) - base) / length;
            if (g > half + 0.5) continue;
            // Coverage falls linearly over a pixel around the edge: with half = 0.5 it is 255 at
            // the centre, 128 at distance 0.5 and 1 at distance 1, before the weight is applied.
            const double v = (128 + std::trunc((half - g) * 255)) * weight;
            row[x] = (uint8_t)std::clamp<int64_t>((int64_t)v, 0, 255);
          }
        }
      }
    }
  }

  // Old-film lines darken, scratches lighten.
  const bool dark = m_params.oldFilm != 0;
  ForEachRowBand(H, W, [&](int32_t r0, int32_t r1) {
    for (int32_t y = r0; y < r1; ++y) {
      const uint8_t* f = plane.Row(y);
      uint16_t* p = image->Row(y);
      for (int32_t x = 0; x < W; ++x, p += 4) {
        if (!f[x]) continue;
        const uint32_t keep = 255u - f[x];
        const uint32_t add = dark ? 0u : f[x] * 65535u;
        // For f = 51, a value of 20000 becomes 16000 when darkening and 29107 when blending
        // towards white. The sum never exceeds 65535 * 255, which fits 32 bits.
        for (int ch = 0; ch < 3; ++ch) p[ch] = (uint16_t)((p[ch] * keep + add) / 255u);
      }
    }
  });
  plane.Free();
  return 1;
}

void CAddSomething::Vignette(ImageBGRA16* image) const {
  const int32_t W = image->width, H = image->height;
  // Distances are measured in units of the shorter side / 2.5, so the untouched centre is a circle
  // with a radius of one fifth of that side.
  const double c = std::min(W, H) / 2.5;
  const double cx = (double)m_params.centreX * W / 100.0;
  const double cy = (double)H * m_params.centreY / 100.0;
  const int64_t v = m_params.vignette;
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint16_t* p = image->Row(y);
      for (int32_t x = 0; x < W; ++x, p += 4) {
        const double r = std::hypot(x - cx, y - cy) / c;
        if (!(r > 0.5)) continue;
        const double t = std::min((r - 0.5) / 2.5, 1.0);
        const int64_t k = v * (int64_t)(t * 256) / 60;
        // The factor is in 256ths and stops at 26, about a tenth, so strong settings do not reach
        // black. With a shorter side of 1000, strength 60 and a distance of 700, r = 1.75, t =
        // 0.5, k = 128, and the level is halved.
        const int64_t f = k < 231 ? 256 - k : 26;
        if (f == 256) continue;  // factor 1: nothing to darken
        for (int ch = 0; ch < 3; ++ch) {
          // A negative strength brightens; the 8-bit level cannot pass 255.
          const int64_t level = std::min<int64_t>(SrgbEncodeTable[p[ch]] * f / 256, 255);
          // The scaling acts on the sRGB-encoded level, and the table turns the result back into a
          // 16-bit value.
          p[ch] = SrgbDecodeTable[level];
        }
      }
    }
  });
}
