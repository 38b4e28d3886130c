/*
 * Shrinks a photo to block means, marks reduced pixels that are flat and either bright neutral or
 * saturated green to blue, and picks a class from how many of them lie in the border frame.
 * Detect() reduces, blurs, then marks and counts, and hands the three counts to
 * BackgroundClassOf(). The blurred copy serves only as a reference for flatness. The class is
 * reset first, so a failure on the way reads as no class.
 */
#include "nn/PureBackground.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "algorithms/filters/GaussBlur.h"
#include "core/ImageCodec.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

// A tie gives neither class, and so does an empty border. With 1000 border pixels, saturated needs
// at least 251 and more than neutral, while neutral needs at least 501 and more than saturated.
int32_t BackgroundClassOf(int64_t border, int64_t neutral, int64_t saturated) {
  if (neutral < saturated && saturated > border / 4) return kBackgroundSaturated;
  if (neutral > saturated && neutral > border / 2) return kBackgroundNeutral;
  return kBackgroundNone;
}

CPureBackgroundMatting::~CPureBackgroundMatting() {
  m_reduced.Free();
  m_blurred.Free();
}

int CPureBackgroundMatting::Detect() {
  m_nClass = kBackgroundNone;
  m_nBorder = m_nNeutral = m_nSaturated = 0;
  if (!m_pSource || m_pSource->IsEmpty()) return 0;
  const int32_t w = m_pSource->width, h = m_pSource->height;

  // Blocks so that the longer side ends near 640 pixels.
  const int32_t e = std::clamp(std::max(w, h) / 640, 2, 32);
  // A 6000 x 4000 photo gives 6000 / 640 = 9 and a 666 x 444 copy; the 6 columns and 4 rows left
  // over at the right and bottom are not looked at.
  m_nBlock = e;
  const int32_t rw = w / e, rh = h / e;
  if (rw <= 0 || rh <= 0) return 0;
  if (!m_reduced.Create(rw, rh)) return 0;
  // Block rows are converted to 8-bit sRGB a few at a time just before they are averaged, so the
  // 8-bit photo is never held whole. Whole rows go in one conversion call each, since every call
  // pays for looking up the processor's features.
  const int32_t area = e * e;
  const int64_t blockRowPixels = (int64_t)w * e;
  // About half a million pixels per conversion: at 6000 x 9 = 54000 pixels a block row, 524288 /
  // 54000 = 9 block rows go in one call.
  const int32_t perCall = (int32_t)std::max<int64_t>(1, ((int64_t)1 << 19) / blockRowPixels);
  platform::PerThread<std::vector<uint8_t>> scratch;
  std::atomic<bool> failed{false};
  ForEachRowBand(rh, (int64_t)rw * area, [&](int32_t y0, int32_t y1) {
    std::vector<uint8_t>& rows = scratch.Local();
    const int32_t most = std::min(perCall, y1 - y0);
    if (!platform::TryResize(rows, (size_t)(blockRowPixels * most * 4))) {
      failed.store(true);
      return;
    }
    for (int32_t ya = y0; ya < y1; ya += most) {
      const int32_t yb = std::min(y1, ya + most);
      // One call spans several rows, so the source rows must follow each other without padding.
      ConvertBGRA16PixelsToBGRA8(m_pSource->Row(e * ya), rows.data(), blockRowPixels * (yb - ya));
      for (int32_t y = ya; y < yb; ++y) {
        const uint8_t* block = rows.data() + (size_t)((y - ya) * blockRowPixels * 4);
        uint8_t* out = m_reduced.Row(y);
        for (int32_t x = 0; x < rw; ++x) {
          int32_t b = 0, g = 0, r = 0;
          for (int32_t v = 0; v < e; ++v) {
            const uint8_t* p = block + ((size_t)v * w + (size_t)e * x) * 4;
            for (int32_t u = 0; u < e; ++u, p += 4) {
              b += p[0];
              g += p[1];
              r += p[2];
            }
          }
          out[4 * x] = (uint8_t)(b / area);
          out[4 * x + 1] = (uint8_t)(g / area);
          out[4 * x + 2] = (uint8_t)(r / area);
          out[4 * x + 3] = 0;
        }
      }
    }
  });
  if (failed.load()) return 0;

  const int32_t f = std::max(5, std::min(rw, rh) / 6);
  CGaussBlur blur;
  if (!blur.BlurBGRA8(&m_reduced, &m_blurred, 5.0)) return 0;

  std::atomic<int64_t> border{0}, neutral{0}, saturated{0};
  ForEachRowBand(rh, rw, [&](int32_t y0, int32_t y1) {
    int64_t nb = 0, nn = 0, nc = 0;
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* p = m_reduced.Row(y);
      const uint8_t* q = m_blurred.Row(y);
      for (int32_t x = 0; x < rw; ++x, p += 4, q += 4) {
        const bool isBorder = x < f || y < f || x > rw - f || y > rh - f;
        if (isBorder) {
          p[3] |= kMarkBorder;
          ++nb;
        }
        const int32_t b = p[0], g = p[1], r = p[2];
        // A pixel more than 5 levels off its blurred surroundings in one channel counts as
        // texture: it gets no colour mark but stays in the border count, which pulls a busy border
        // towards no class.
        if (std::abs(b - q[0]) > 5 || std::abs(g - q[1]) > 5 || std::abs(r - q[2]) > 5) continue;
        const int32_t lum = (b + 6 * g + 3 * r) / 10;
        const double grey = std::sqrt((double)(b - lum) * (b - lum) + (double)(g - lum) * (g - lum) +
                                      (double)(r - lum) * (r - lum));
        // The distance is taken from the pixel's own grey: b, g, r = 200, 210, 205 has lum 207 and
        // distance sqrt(49 + 9 + 4), about 7.9, so it is neutral. The continue keeps it out of the
        // saturated count.
        if (grey < 32 && lum > 128) {
          p[3] |= kMarkNeutral;
          nn += isBorder;
          continue;
        }
        uint8_t hsl[4] = {(uint8_t)b, (uint8_t)g, (uint8_t)r, 0};
        ConvertBGRA8ToHSL(hsl, 1);  // lightness, saturation, hue
        if (hsl[1] > 48 && hsl[0] < 200 && hsl[2] >= 71 && hsl[2] <= 173) {
          p[3] |= kMarkSaturated;
          nc += isBorder;
        }
      }
    }
    border.fetch_add(nb);
    neutral.fetch_add(nn);
    saturated.fetch_add(nc);
  });
  m_nBorder = border.load();
  m_nNeutral = neutral.load();
  m_nSaturated = saturated.load();
  m_nClass = BackgroundClassOf(m_nBorder, m_nNeutral, m_nSaturated);
  return m_nClass != kBackgroundNone ? 1 : 0;
}

int32_t ClassifyBackground(const ImageBGRA16* photo) {
  if (!photo || photo->IsEmpty()) return kBackgroundNone;
  CPureBackgroundMatting detector;
  detector.m_pSource = const_cast<ImageBGRA16*>(photo);
  detector.Detect();
  return detector.m_nClass;
}
