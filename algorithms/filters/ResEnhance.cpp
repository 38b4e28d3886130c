#include "algorithms/filters/ResEnhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/ColorTables.h"
#include "core/ImageParallel.h"

std::vector<ResEnhanceWindow> CResEnhance::BuildWindowTable() {
  std::vector<ResEnhanceWindow> table;
  int32_t threshold = 0;
  for (int32_t a = 2; threshold < 256; ++a) {
    table.push_back({(uint8_t)threshold, (int8_t)-(a / 4), (int8_t)((a + 2) / 4), (int8_t)-((a + 1) / 4),
                     (int8_t)((a + 3) / 4)});
    threshold += (a - 1) / 2 + 1;
  }
  return table;
}

int32_t CResEnhance::WindowIndexFor(double strength) {
  const double v = 2 * strength * strength;
  if (!(v >= 3)) return 3;  // NaN included
  return v >= 8 ? 8 : (int32_t)v;
}

int CResEnhance::Run() {
  if (m_pParams) std::memcpy(&m_dStrength, m_pParams, sizeof m_dStrength);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;
  SplitIntoBands(16, 0);
  m_nWindowIndex = WindowIndexFor(m_dStrength);
  m_windows = BuildWindowTable();
  for (const ResEnhanceWindow& w : m_windows)
    if (w.threshold >= m_nWindowIndex) {
      m_window = w;
      break;
    }
  RunParallel();
  return m_bSuccess;
}

int CResEnhance::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* src = band->source;
  ImageBGRA16* dst = band->dest;
  if (!src || src->IsEmpty() || !dst || !m_pSource) return 0;
  const int32_t W = src->width, bh = src->height;
  const int32_t imageH = m_pSource->height;
  const int32_t first = band->firstRow;
  // Local rows this band must produce.
  const int32_t out0 = std::max(band->firstOutputRow - first, 0);
  const int32_t out1 = std::min(band->endOutputRow - first, bh);
  if (out1 <= out0) return 1;

  // Image rows at the picture's edges count as border whether or not the band has rows beyond
  // them, so the result does not depend on how the picture was cut.
  const auto isBorderRow = [&](int32_t j) {
    const int32_t y = first + j;
    return j <= 0 || j >= bh - 1 || y <= 0 || y >= imageH - 1;
  };

  // Edge strength of the sRGB grey, 0..253.
  // Planes are filled row by row below, each row whole, so they need no clearing.
  std::unique_ptr<uint8_t[]> grey(new (std::nothrow) uint8_t[(size_t)W * bh]);
  std::unique_ptr<uint8_t[]> mask(new (std::nothrow) uint8_t[(size_t)W * bh]);
  std::unique_ptr<uint16_t[]> luma(new (std::nothrow) uint16_t[(size_t)W * bh]);
  if (!grey || !mask || !luma) return 0;
  const int32_t g0 = std::max(out0 - 1, 0), g1 = std::min(out1 + 1, bh);
  ForEachRowBand(g1 - g0, W, [&](int32_t r0, int32_t r1) {
    for (int32_t j = g0 + r0; j < g0 + r1; ++j) {
      const uint16_t* p = src->Row(j);
      uint8_t* g = grey.get() + (size_t)j * W;
      for (int32_t x = 0; x < W; ++x, p += 4) g[x] = SrgbEncodeTable[(6 * p[1] + 3 * p[2] + p[0]) / 10];
    }
  });
  ForEachRowBand(out1 - out0, W, [&](int32_t r0, int32_t r1) {
    for (int32_t j = out0 + r0; j < out0 + r1; ++j) {
      uint8_t* m = mask.get() + (size_t)j * W;
      if (isBorderRow(j)) {
        std::memset(m, 0, W);
        continue;
      }
      m[0] = m[W - 1] = 0;
      const uint8_t* up = grey.get() + (size_t)(j - 1) * W;
      const uint8_t* mid = up + W;
      const uint8_t* down = mid + W;
      for (int32_t x = 1; x < W - 1; ++x) {
        const int32_t gx = (up[x - 1] + mid[x - 1] + down[x - 1]) - (up[x + 1] + mid[x + 1] + down[x + 1]);
        const int32_t gy = (up[x - 1] + up[x] + up[x + 1]) - (down[x - 1] + down[x] + down[x + 1]);
        const int32_t e = std::max(std::abs(gx), std::abs(gy));
        m[x] = e < 17 ? 0 : e < 256 ? (uint8_t)((e - 16) * 255 / 240) : 253;
      }
    }
  });

  // The destination holds the luma form; the caller's source is never converted.
  if (dst != src && !dst->CopyFrom(src)) return 0;
  dst->RGBToYCbCr();
  ForEachRowBand(bh, W, [&](int32_t r0, int32_t r1) {
    for (int32_t j = r0; j < r1; ++j) {
      const uint16_t* p = dst->Row(j);
      uint16_t* l = luma.get() + (size_t)j * W;
      for (int32_t x = 0; x < W; ++x) l[x] = p[4 * x + 2];
    }
  });

  const int32_t x0 = m_window.x0, x1 = m_window.x1, y0 = m_window.y0, y1 = m_window.y1;
  // Rows and columns with room for the window, in the band and in the picture alike (the last
  // row and column stay out even where a window would fit).
  const int32_t t0 = std::max({out0, -y0, -y0 - first}), t1 = std::min({out1, bh - y1, imageH - first - y1});
  if (t1 > t0 && W - x1 > -x0) {
    ForEachRowBand(t1 - t0, (int64_t)W * (y1 - y0 + x1 - x0), [&](int32_t r0, int32_t r1) {
      std::vector<int32_t> colMin(W), colMax(W);
      for (int32_t t = t0 + r0; t < t0 + r1; ++t) {
        // Column extremes over the window's rows, then the row extremes over those.
        for (int32_t x = 0; x < W; ++x) {
          int32_t lo = 65535, hi = 0;
          for (int32_t r = t + y0; r < t + y1; ++r) {
            const int32_t v = luma[(size_t)r * W + x];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
          colMin[x] = lo;
          colMax[x] = hi;
        }
        const uint16_t* e = luma.get() + (size_t)t * W;
        const uint8_t* m = mask.get() + (size_t)t * W;
        uint16_t* d = dst->Row(t);
        for (int32_t x = -x0; x < W - x1; ++x) {
          int32_t lo = 65535, hi = 0;
          for (int32_t c = x + x0; c < x + x1; ++c) {
            lo = std::min(lo, colMin[c]);
            hi = std::max(hi, colMax[c]);
          }
          const int64_t E = e[x];
          const int64_t B = ((int64_t)m[x] * 144 >> 8) + 64;
          const int64_t pushed = E + (((E - ((lo + hi) >> 1)) * 500) >> 8);
          const int64_t value = ((255 - B) * E + B * pushed) >> 8;
          d[4 * x + 2] = (uint16_t)std::max<int64_t>(std::min<int64_t>(hi, value), lo);
        }
      }
    });
  }
  dst->YCbCrToRGB();
  return 1;
}
