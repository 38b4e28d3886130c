/*
 * Thresholds each pixel against the luma range of its surroundings instead of one level for the
 * whole picture. The range is measured on a small blurred copy, which keeps the window search
 * cheap, and stored as an image of lows and highs. That map is enlarged to the source size, and
 * the last pass places the threshold inside the interpolated range. Each step needs the result of
 * the one before, and the destination is not written until the last.
 */
#include "algorithms/tone/Threshold.h"

#include <algorithm>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ImageParallel.h"

void CThreshold::Adaptive() {
  const ImageBGRA16& src = *m_pSource;
  ImageBGRA16& dst = *m_pDest;
  const int32_t W = src.width, H = src.height;
  const int32_t longSide = std::max(W, H);
  // The longer side becomes 100 and the other follows in proportion: 4000 x 3000 is reduced to 100
  // x 75.
  const int32_t sw = W >= H ? 100 : (int32_t)((int64_t)W * 100 / longSide);
  const int32_t sh = W >= H ? (int32_t)((int64_t)H * 100 / longSide) : 100;

  // Any failure or a cancel request between the steps leaves the copy of the source.
  ScopedImage16 small, blurred, map, full;
  {
    CImageSize sizer;
    sizer.m_nSubRangeStart = 0;
    sizer.m_nSubRangeEnd = 100;
    AdoptStep(sizer, 0, 10);
    if (!sizer.ResampleBicubic(&src, small.get(), sw, sh)) return;
  }
  SetProgress(10);
  if (IsCancelled()) return;
  {
    CGaussBlur blur;
    AdoptStep(blur, 10, 20);
    if (!blur.BlurBGRA16(small.get(), blurred.get(), 1.0)) return;
  }
  SetProgress(20);
  if (IsCancelled()) return;
  const int32_t bw = blurred->width, bh = blurred->height;
  for (int32_t y = 0; y < bh; ++y) {
    uint16_t* p = blurred->Row(y);
    // Alpha of the reduced copy serves as scratch space for luma, so the window search reads one
    // value per pixel.
    for (int32_t x = 0; x < bw; ++x, p += 4) p[3] = (uint16_t)Luma(p);
  }

  // Local luma range; a range under 30000 is widened away from the nearer end of the scale.
  const int32_t r = m_params.window / 5 + 1;
  if (!map->Create(bw, bh)) return;
  for (int32_t y = 0; y < bh; ++y) {
    for (int32_t x = 0; x < bw; ++x) {
      int64_t g = 65535, h = 0;
      // The window is half open, from y - r to y + r - 1, and cut at the borders; a window
      // parameter of 0 gives r = 1 and 2 x 2 pixels.
      for (int32_t yy = std::max(y - r, 0); yy < std::min(y + r, bh); ++yy) {
        const uint16_t* row = blurred->Row(yy);
        for (int32_t xx = std::max(x - r, 0); xx < std::min(x + r, bw); ++xx) {
          g = std::min<int64_t>(g, row[4 * xx + 3]);
          h = std::max<int64_t>(h, row[4 * xx + 3]);
        }
      }
      // Without a minimum range, slight noise in a flat area would split into black and white.
      if (h - g < 30000) {
        const int64_t m = 30000 - (h - g);
        if ((g + h) / 2 > 32768)
          g = g - m;
        else
          h = std::min<int64_t>(h + m, 65535);
        // The low end drops by another half of the lack in both cases. The range 40000..50000
        // lacks 20000 and ends as 10000..50000; 10000..20000 ends as 0..40000.
        g = std::max<int64_t>(g - m / 2, 0);
      }
      uint16_t* p = map->Pixel(x, y);
      p[0] = 0;
      p[1] = (uint16_t)std::clamp<int64_t>(g, 0, 65535);
      p[2] = (uint16_t)std::clamp<int64_t>(h, 0, 65535);
      p[3] = 0;
    }
  }
  SetProgress(50);
  if (IsCancelled()) return;
  {
    CImageSize sizer;
    sizer.m_nSubRangeStart = 0;
    sizer.m_nSubRangeEnd = 100;
    AdoptStep(sizer, 50, 80);
    if (!sizer.ResampleBilinear(map.get(), full.get(), W, H)) return;
  }
  SetProgress(80);
  if (IsCancelled()) return;
  // The loop below indexes the map with the source's coordinates, so the sizes must agree.
  if (full->width != W || full->height != H) return;

  const int64_t level = m_params.level, soft = (int64_t)m_params.softness * 15;
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* in = src.Row(y);
      const uint16_t* env = full->Row(y);
      uint16_t* out = dst.Row(y);
      for (int32_t x = 0; x < W; ++x) {
        const int64_t g = env[4 * x + 1], h = env[4 * x + 2];
        // A range of 10000..50000 at level 50 puts the threshold at 30000; softness 10 then ramps
        // from 29850 to 30150.
        const int64_t t = g + (h - g) * level / 100;
        const int64_t lo = std::max<int64_t>(t - soft, 0), hi = std::min<int64_t>(t + soft, 65535);
        SetGrey(out + 4 * x, Ramp(Luma(in + 4 * x), lo, hi));
      }
    }
  });
  SetProgress(100);
}

