/*
 * Turns a copy of the source into black and white in the destination, by the mode of the
 * parameters. The fixed mode judges each pixel alone, so its rows can be split into bands. Error
 * diffusion carries each pixel's error to later ones and therefore runs in strict row order. The
 * halftone works on 4x4 cells: average, quantise with error passing, then draw dots. All of them
 * write through SetGrey, which leaves alpha as copied.
 */
#include "algorithms/tone/Threshold.h"

#include <algorithm>
#include <random>
#include <vector>

#include "algorithms/framework/CurveTables.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"

namespace {

// The ordered dots of a halftone cell: a cell of level q has its pixels with threshold <= q white.
constexpr int32_t kDotOrder[4][4] = {{13, 8, 12, 16}, {9, 4, 3, 7}, {5, 1, 2, 11}, {14, 10, 6, 15}};

}  // namespace

int CThreshold::Run() {
  m_params = ThresholdParams();
  CopyParams(m_params);
  // The modes below read or overwrite the destination, so the copy has to come first. An unknown
  // mode leaves that copy and still returns 1.
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty() || !m_pDest->CopyFrom(m_pSource)) return 0;
  switch (m_params.mode) {
    case THRESHOLD_FIXED:
      Fixed();
      break;
    case THRESHOLD_ADAPTIVE:
      Adaptive();
      break;
    case THRESHOLD_DIFFUSION:
      return ErrorDiffusion();
    case THRESHOLD_HALFTONE:
      return Halftone();
    default:
      break;
  }
  return 1;
}

void CThreshold::Fixed() {
  ImageBGRA16& dst = *m_pDest;
  // Level 50 and softness 10 give t = 32767 and w = 200, a ramp from 32567 to 32967. With softness
  // 0 both ends meet and Ramp returns before its division.
  const int64_t t = (int64_t)m_params.level * 65535 / 100, w = (int64_t)m_params.softness * 20;
  const int64_t lo = std::max<int64_t>(t - w, 0), hi = std::min<int64_t>(t + w, 65535);
  const int32_t h = dst.height, width = dst.width;
  for (int32_t y0 = 0; y0 < h; y0 += 100) {
    SetProgress((int32_t)((int64_t)y0 * 100 / h));
    ForEachRowBand(std::min(100, h - y0), width, [&](int32_t r0, int32_t r1) {
      for (int32_t y = y0 + r0; y < y0 + r1; ++y) {
        uint16_t* p = dst.Row(y);
        for (int32_t x = 0; x < width; ++x, p += 4) SetGrey(p, Ramp(Luma(p), lo, hi));
      }
    });
  }
}

int CThreshold::ErrorDiffusion() {
  ImageBGRA16& dst = *m_pDest;
  const int32_t W = dst.width, H = dst.height;
  // Working values in a plane of their own, so that alpha survives even in place.
  std::vector<uint16_t> work;
  if (!platform::TryResize(work, (size_t)W * H)) return 0;
  for (int32_t y = 0; y < H; ++y) {
    const uint16_t* p = dst.Row(y);
    uint16_t* v = &work[(size_t)y * W];
    for (int32_t x = 0; x < W; ++x, p += 4) v[x] = (uint16_t)Luma(p);
  }
  std::mt19937 engine(m_nRandomSeed);
  // Adds (n + base) percent of the error to one neighbour: base 20 passes 20 to 35 percent, base 6
  // passes 6 to 21. An error of 20000 with n = 5 and base 20 adds 5000. Each call draws one
  // number, so the order of calls is part of the reproducible result.
  auto spread = [&](int32_t x, int32_t y, int64_t e, int64_t base) {
    const int64_t n = engine() >> 28;  // 0..15
    uint16_t& v = work[(size_t)y * W + x];
    v = (uint16_t)std::clamp<int64_t>(v + e * (n + base) / 100, 0, 65535);
  };
  for (int32_t y = 0; y < H; ++y) {
    if (y % 100 == 0) SetProgress((int32_t)((int64_t)y * 95 / H));
    for (int32_t x = 0; x < W; ++x) {
      uint16_t* p = dst.Pixel(x, y);
      const int64_t v = work[(size_t)y * W + x];
      int64_t e;
      if (v <= 32768) {
        SetGrey(p, 0);
        e = v;
      } else {
        SetGrey(p, 65535);
        // Negative for a pixel made white: 40000 leaves -25535, which darkens the neighbours.
        e = v - 65535;
      }
      // One test covers both neighbours of a direction, so the last two columns pass nothing right
      // and the last two rows nothing down.
      const bool right = x + 2 < W, down = y + 2 < H;
      if (right) {
        spread(x + 1, y, e, 20);
        spread(x + 2, y, e, 6);
      }
      if (down) {
        spread(x, y + 1, e, 20);
        spread(x, y + 2, e, 6);
      }
      if (right && down) spread(x + 2, y + 2, e, 6);
    }
  }
  SetProgress(100);
  return 1;
}

int CThreshold::Halftone() {
  ImageBGRA16& dst = *m_pDest;
  const int32_t W = dst.width, H = dst.height;
  // Rounded up, so a width of 10 has three cells, the last two pixels wide. Each cell holds at
  // least one pixel and count cannot be 0.
  const int32_t cw = (W + 3) / 4, ch = (H + 3) / 4;
  std::vector<int32_t> cells;
  if (!platform::TryResize(cells, (size_t)cw * ch)) return 0;
  for (int32_t cy = 0; cy < ch; ++cy)
    for (int32_t cx = 0; cx < cw; ++cx) {
      int64_t sum = 0, count = 0;
      for (int32_t y = 4 * cy; y < std::min(4 * cy + 4, H); ++y)
        for (int32_t x = 4 * cx; x < std::min(4 * cx + 4, W); ++x, ++count) sum += Luma(dst.Pixel(x, y));
      cells[(size_t)cy * cw + cx] = SrgbEncodeTable[sum / count];
    }
  SetProgress(10);

  auto add = [&](int32_t cx, int32_t cy, int32_t amount) {
    if (cx >= cw || cy >= ch) return;
    int32_t& c = cells[(size_t)cy * cw + cx];
    c = std::clamp(c + amount, 0, 255);
  };
  for (int32_t cy = 0; cy < ch; ++cy)
    for (int32_t cx = 0; cx < cw; ++cx) {
      int32_t& c = cells[(size_t)cy * cw + cx];
      // A value of 100 becomes level 6 with rest 10, passed on as 4, 4 and 2. The receiving cells
      // come later in the scan, so they are still unquantised.
      const int32_t q = c / 15, r = c - 15 * q;
      c = q;
      add(cx + 1, cy, (r * 40) / 100);
      add(cx, cy + 1, (r * 40) / 100);
      add(cx + 1, cy + 1, r / 5);
    }
  SetProgress(50);

  for (int32_t y = 0; y < H; ++y) {
    if (y % 100 == 0) SetProgress((int32_t)((int64_t)y * 50 / H + 50));
    uint16_t* p = dst.Row(y);
    const int32_t* cellRow = &cells[(size_t)(y / 4) * cw];
    // Level 6 whitens the six pixels with thresholds 1 to 6; level 0 is all black, 16 and 17 all
    // white.
    for (int32_t x = 0; x < W; ++x, p += 4) SetGrey(p, cellRow[x / 4] < kDotOrder[y % 4][x % 4] ? 0 : 65535);
  }
  return 1;
}
