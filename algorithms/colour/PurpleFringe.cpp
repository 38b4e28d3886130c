/*
 * Removes coloured fringes at edges in one of two ways. In mode 0, BuildFringeMask combines edge
 * strength with closeness to the fringe hue and leaves the destination in HSL; the bands then
 * lower the saturation by that mask and convert back to BGRA. In other modes, ShiftChannels
 * rescales red and blue about the centre and DesaturateEdges greys what remains at edges. The mask
 * must be complete before the bands run, which m_bMaskReady records, and both ways measure edges
 * on the unaltered source.
 */
#include "algorithms/colour/PurpleFringe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/masks/ChannelOP.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"

namespace {

// Rows handled between two cancel checks, and also the number of radius rows kept in memory.
constexpr int32_t kShiftCheckRows = 200;

// Distance round the 16-bit hue circle.
int32_t HueDistance(int32_t a, int32_t b) {
  // 65000 and 500 differ by 64500 but lie only 1036 apart round the circle.
  const int32_t d = std::abs(a - b);
  return std::min(d, 65536 - d);
}

// Bilinear sample of one channel at (sx, sy): whole parts toward zero, the second sample one step
// further from zero, both clamped into the picture, 8-bit weights.
uint16_t SampleChannel(const ImageBGRA16& src, int channel, double sx, double sy) {
  // Far outside, every sample clamps to the same edge pixel; keep the casts defined.
  sx = std::clamp(sx, -1e9, 1e9);
  sy = std::clamp(sy, -1e9, 1e9);
  // sx = 10.25 reads columns 10 and 11 with fx = 64, a quarter of 256. sx = -0.5 truncates to 0
  // and takes -1 as its neighbour, and both clamp to column 0.
  const int64_t ix = (int64_t)sx, iy = (int64_t)sy;
  const int64_t nx = sx < 0 ? ix - 1 : ix + 1, ny = sy < 0 ? iy - 1 : iy + 1;
  const int64_t fx = (int64_t)(256 * std::fabs(sx - (double)ix));
  const int64_t fy = (int64_t)(256 * std::fabs(sy - (double)iy));
  const int64_t w1 = src.width - 1, h1 = src.height - 1;
  const int32_t x0 = (int32_t)std::clamp<int64_t>(ix, 0, w1), x1 = (int32_t)std::clamp<int64_t>(nx, 0, w1);
  const int32_t y0 = (int32_t)std::clamp<int64_t>(iy, 0, h1), y1 = (int32_t)std::clamp<int64_t>(ny, 0, h1);
  const int64_t a = src.Pixel(x0, y0)[channel], b = src.Pixel(x1, y0)[channel];
  const int64_t c = src.Pixel(x0, y1)[channel], d = src.Pixel(x1, y1)[channel];
  const int64_t top = (a * (256 - fx) + b * fx) >> 8;
  const int64_t bottom = (c * (256 - fx) + d * fx) >> 8;
  return (uint16_t)((top * (256 - fy) + bottom * fy) >> 8);
}

}  // namespace

// Takes the larger of the left-right and top-bottom differences between sums of three pixels. A
// vertical step from 0 to 100 gives 300, stored as 255 with divisor 1.0 and as 120 with 2.5.
// Border pixels lack neighbours and get 0.
int CPurpleFringe::EdgeStrength(const ImageMask8& grey, ImageMask8* edges, double divisor) {
  if (grey.IsEmpty() || !edges || !edges->Create(grey.width, grey.height)) return 0;
  const int32_t w = grey.width, h = grey.height;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* e = edges->Row(y);
      if (y == 0 || y == h - 1 || w < 3) {
        std::memset(e, 0, (size_t)w);
        continue;
      }
      const uint8_t* up = grey.Row(y - 1);
      const uint8_t* mid = grey.Row(y);
      const uint8_t* down = grey.Row(y + 1);
      e[0] = e[w - 1] = 0;
      for (int32_t x = 1; x < w - 1; ++x) {
        const int32_t left = up[x - 1] + mid[x - 1] + down[x - 1];
        const int32_t right = up[x + 1] + mid[x + 1] + down[x + 1];
        const int32_t top = up[x - 1] + up[x] + up[x + 1];
        const int32_t bottom = down[x - 1] + down[x] + down[x + 1];
        const int32_t v = std::max(std::abs(left - right), std::abs(top - bottom));
        e[x] = (uint8_t)std::min<int32_t>(255, (int32_t)(v / divisor));
      }
    }
  });
  return 1;
}

// Marks hues near h0 and near its opposite, half a turn away: full weight up to a distance of
// 3999, none from 8000 on and a linear ramp between. A distance of 6000 gives 2000 * 255 / 4000 =
// 127. The table must have room for 65536 entries.
void CPurpleFringe::BuildHueTable(uint16_t h0, uint8_t* table) {
  const int32_t h1 = ((int32_t)h0 - 32768) & 0xFFFF;
  for (int32_t h = 0; h < 65536; ++h) {
    // Round the circle: a fringe hue near red must also catch the reds across the wrap.
    const int32_t u = std::min(HueDistance(h, h0), HueDistance(h, h1));
    if (u <= 3999)
      table[h] = 255;
    else if (u > 7999)
      table[h] = 0;
    else
      table[h] = (uint8_t)((8000 - u) * 255 / 4000);
  }
}

int CPurpleFringe::Run() {
  m_params = PurpleFringeParams();
  CopyParams(m_params);
  m_bMaskReady = false;
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty()) return 0;
  if (m_params.mode == 0) {
    if (!BuildFringeMask()) {
      m_fringeMask.Free();
      return 0;
    }
    SetProgress(30);
    // A cancel while the mask was built leaves the bands nothing to do.
    if (!m_bMaskReady) {
      // A cancel counts as success; only the unset m_bMaskReady tells it apart from a finished
      // mask.
      m_fringeMask.Free();
      return 1;
    }
    SplitIntoBands(0, 0);
    NarrowProgressRange(30, 100);
    RunParallel();
    RestoreProgressRange();
    m_fringeMask.Free();
    m_bMaskReady = false;
    return m_bSuccess;
  }
  // Working in place, the shift and the edges must still see the untouched picture.
  ImageBGRA16 original;
  ImageBGRA16* source = m_pSource;
  if (m_pDest == m_pSource) {
    if (!original.CopyFrom(m_pSource)) return 0;
    // The member points at a local copy from here on, so it has to be set back before Run returns.
    // No return may come between this line and that one.
    m_pSource = &original;
  }
  int ok = m_pDest->Create(source->width, source->height) && ShiftChannels() && DesaturateEdges();
  m_pSource = source;
  original.Free();
  return ok;
}

// Returns 1 on a cancel too, but sets m_bMaskReady only when the mask is complete and m_pDest
// holds the HSL picture that ProcessBand reads.
int CPurpleFringe::BuildFringeMask() {
  const int32_t w = m_pSource->width, h = m_pSource->height;
  ImageMask8 grey, edges, widened;
  auto done = [&](int result) {
    grey.Free();
    edges.Free();
    widened.Free();
    return result;
  };
  // The grey plane has to be taken before the conversion to HSL below, which overwrites the source
  // when both are the same picture.
  if (!m_pSource->ToGray8(&grey) || !EdgeStrength(grey, &edges, 1.0) || !m_fringeMask.Create(w, h))
    return done(platform::Fail("memory", "purple fringe: no memory for the edge planes", ENOMEM));
  grey.Free();
  SetProgress(5);
  if (IsCancelled()) return done(1);

  CChannelOP widen;
  // Widening and blurring carry the mask past the edge itself onto the pixels beside it. The blur
  // writes its result back into edges.
  if (!widen.ExpandMask(&edges, &widened, 2)) return done(0);
  SetProgress(10);
  CGaussBlur blur;
  if (!blur.BlurMask8(&widened, &edges, 2.0)) return done(0);
  widened.Free();
  SetProgress(15);
  if (IsCancelled()) return done(1);

  uint16_t colour[4];
  std::memcpy(colour, m_params.fringe, sizeof colour);
  ConvertBGRA16ToHSL(colour, 1);
  std::vector<uint8_t> table;
  if (!platform::TryResize(table, 65536)) return done(0);
  BuildHueTable(colour[2], table.data());

  if (!m_pDest->Create(w, h)) return done(0);
  // The copy and the conversion row by row, in parallel.
  ForEachRowBand(h, (int64_t)w * 8, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      if (m_pDest != m_pSource)
        std::memcpy(m_pDest->Row(y), m_pSource->Row(y), (size_t)w * ImageBGRA16::kPixelSize);
      ConvertBGRA16ToHSL(m_pDest->Row(y), w);
    }
  });
  SetProgress(20);

  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* e = edges.Row(y);
      const uint16_t* p = m_pDest->Row(y);
      uint8_t* m = m_fringeMask.Row(y);
      // Word 2 is the hue. Both factors must be high for a strong mask: an edge of 200 with a hue
      // weight of 127 gives 25400 / 255 = 99.
      for (int32_t x = 0; x < w; ++x) m[x] = (uint8_t)(e[x] * table[p[4 * x + 2]] / 255);
    }
  });
  m_bMaskReady = true;
  return done(1);
}

// Sizes the band's buffers without filling them, as ProcessBand takes its pixels from m_pDest and
// not from the band's source.
int CPurpleFringe::PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) {
  if (!sourceBuffer || !destBuffer) return 0;
  const int32_t rows = band->endRow - band->firstRow;
  if (!m_pSource || rows <= 0 || !sourceBuffer->Create(m_pSource->width, rows) ||
      !destBuffer->Create(m_pSource->width, rows))
    sourceBuffer->Free();  // an empty source buffer fails the band
  return 1;
}

int CPurpleFringe::ProcessBand(AlgorithmBand* band) {
  if (m_params.mode != 0 || !m_bMaskReady) return 1;
  ImageBGRA16* out = band->dest;
  const ImageBGRA16* hsl = m_pDest;
  const int32_t w = hsl->width;
  if (!out || out->width != w || m_fringeMask.width != w) return 0;
  const int32_t y0 = band->firstOutputRow, y1 = band->endOutputRow;
  if (y0 < band->firstRow || y1 - band->firstRow > out->height || y1 > hsl->height) return 0;
  // The HSL picture and the mask are indexed by image row, the output by its row within the band.
  for (int32_t y = y0; y < y1; ++y) {
    const uint16_t* s = hsl->Row(y);
    const uint8_t* m = m_fringeMask.Row(y);
    uint16_t* d = out->Row(y - band->firstRow);
    if (d != s) std::memcpy(d, s, (size_t)w * ImageBGRA16::kPixelSize);
    // A mask of 99 turns saturation 40000 into 40000 * 156 / 255 = 24470, and 255 removes the
    // colour altogether.
    for (int32_t x = 0; x < w; ++x)
      if (m[x]) d[4 * x + 1] = (uint16_t)(d[4 * x + 1] * (255 - m[x]) / 255);
  }
  // One call converts all output rows, which relies on them lying one after another without gaps.
  ConvertHSLToBGRA16(out->Row(y0 - band->firstRow), (int64_t)(y1 - y0) * w);
  return 1;
}

// Resamples red and blue along the line from the centre, with green as the fixed reference. A
// positive scale reads further out, so that channel's picture shrinks toward the centre.
int CPurpleFringe::ShiftChannels() {
  const ImageBGRA16& src = *m_pSource;
  ImageBGRA16& dst = *m_pDest;
  const int32_t w = src.width, h = src.height;
  if (dst.width != w || dst.height != h) return 0;
  const size_t rowBytes = (size_t)w * ImageBGRA16::kPixelSize;
  auto copyRows = [&](int32_t from) {
    if (&dst == &src) return;
    ForEachRowBand(h - from, (int64_t)w * 2, [&](int32_t r0, int32_t r1) {
      for (int32_t y = from + r0; y < from + r1; ++y) std::memcpy(dst.Row(y), src.Row(y), rowBytes);
    });
  };
  const int32_t kr = m_params.redScale, kb = m_params.blueScale;
  if (kr == 0 && kb == 0) {
    copyRows(0);
    return 1;
  }
  const double cx = w / 2.0, cy = h / 2.0;
  const double diag = std::sqrt((double)w * w + (double)h * h);
  const double sr = kr / 10000.0, sb = kb / 10000.0;
  // Column x and column w - x lie equally far from the centre (2 cx = w exactly), so a row's
  // radius factors are computed for its left half and mirrored.
  const int32_t mid = std::min(w - 1, w / 2);
  // For w = 6, mid is 3, and columns 4 and 5 reuse the radii of 2 and 1. Each row of a block has
  // its own slice, so parallel rows do not collide.
  std::vector<double> radii;
  if (!platform::TryResize(radii, (size_t)kShiftCheckRows * (mid + 1)))
    return platform::Fail("memory", "purple fringe: no memory for the radius rows", ENOMEM);
  // Both channels in one pass: the red pass's share of the progress, then the blue pass's.
  const int32_t progressBase = kr ? 0 : 40, progressSpan = (kr && kb) ? 80 : 40;
  for (int32_t yb = 0; yb < h; yb += kShiftCheckRows) {
    if (IsCancelled()) {
      copyRows(yb);  // the rows not reached stay a copy of the source
      return 1;
    }
    SetProgress(progressBase + (int32_t)((int64_t)progressSpan * yb / h));
    // Each row reads only the source and writes only its own destination row.
    ForEachRowBand(std::min(kShiftCheckRows, h - yb), (int64_t)w * 16, [&](int32_t r0, int32_t r1) {
      for (int32_t j = r0; j < r1; ++j) {
        const int32_t y = yb + j;
        const double ty = (y - cy) / diag;
        double* radius = radii.data() + (size_t)j * (mid + 1);
        for (int32_t x = 0; x <= mid; ++x) {
          const double tx = (x - cx) / diag;
          // This is the distance to the power 0.6, in units of the diagonal. A corner gives
          // 0.25^0.3 = 0.66, so a scale of 100 in a 4000 x 3000 picture reads 2500 * 0.01 * 0.66 =
          // 16.5 pixels further out.
          radius[x] = std::pow(tx * tx + ty * ty, 0.3);
        }
        const uint16_t* s = src.Row(y);
        uint16_t* d = dst.Row(y);
        for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
          const double tx = (x - cx) / diag;
          const double r = radius[x <= mid ? x : w - x];
          const uint16_t red = kr ? SampleChannel(src, 2, tx * (1 + sr * r) * diag + cx, ty * (1 + sr * r) * diag + cy)
                                  : s[2];
          const uint16_t blue = kb ? SampleChannel(src, 0, tx * (1 + sb * r) * diag + cx, ty * (1 + sb * r) * diag + cy)
                                   : s[0];
          d[0] = blue;
          d[1] = s[1];
          d[2] = red;
          d[3] = s[3];
        }
      }
    });
  }
  return 1;
}

// The edges come from the source, while the pixels greyed are the shifted ones in the destination,
// so this runs after ShiftChannels.
int CPurpleFringe::DesaturateEdges() {
  ImageMask8 grey, edges;
  const int ok = m_pSource->ToGray8(&grey) && EdgeStrength(grey, &edges, 2.5);
  grey.Free();
  if (!ok) {
    edges.Free();
    // Reporting success here would hand back the edges still coloured.
    return platform::Fail("memory", "purple fringe: no memory for the edge planes", ENOMEM);
  }
  SetProgress(90);
  ImageBGRA16& dst = *m_pDest;
  const int32_t w = dst.width;
  ForEachRowBand(dst.height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* e = edges.Row(y);
      uint16_t* p = dst.Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) {
        const int32_t k = e[x];
        if (k == 0) continue;
        // Blue 50000, green 20000 and red 40000 give grey 29000. With k = 120 blue moves to (29000
        // * 120 + 50000 * 135) / 255 = 40117; k = 255 would make the pixel fully grey.
        const int32_t grey = (p[0] + 6 * p[1] + 3 * p[2]) / 10;
        for (int c = 0; c < 3; ++c) p[c] = (uint16_t)((grey * k + p[c] * (255 - k)) / 255);
      }
    }
  });
  edges.Free();
  SetProgress(100);
  return 1;
}
