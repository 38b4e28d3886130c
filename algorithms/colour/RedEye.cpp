/*
 * Rates the painted pixels of a picture for redness and corrects the red channel from that rating.
 * Run checks the mask and its bounding box, rates the box through three lookup tables, blurs the
 * rating into m_redness and then blends red in the destination by it. Both row loops index the
 * rating from the corner of the box but the pictures from their own corner, so m_box must not
 * change between them. The destination is first written after the blur has succeeded, so an
 * earlier failure leaves it as it was.
 */
#include "algorithms/colour/RedEye.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "algorithms/filters/GaussBlur.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"

namespace {

// Bounding box of the non-zero bytes; false when there are none.
bool PaintedBox(const ImageMask8& mask, ImageRect* box) {
  int32_t left = mask.width, right = -1, top = -1, bottom = -1;
  for (int32_t y = 0; y < mask.height; ++y) {
    const uint8_t* m = mask.Row(y);
    int32_t x0 = 0;
    while (x0 < mask.width && !m[x0]) ++x0;
    if (x0 == mask.width) continue;
    int32_t x1 = mask.width - 1;
    while (!m[x1]) --x1;
    // A top still at -1 means that no painted row has been met; right and bottom become exclusive
    // only when the box is stored.
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, x0);
    right = std::max(right, x1);
  }
  if (top < 0) return false;
  *box = ImageRect{left, top, right + 1, bottom + 1};
  return true;
}

}  // namespace

void CRedEye::BuildWeightTables(uint8_t* hue, uint8_t* saturation, uint8_t* lightness) {
  for (int32_t i = 0; i < 65536; ++i) {
    // Hue is a circle with red at 0, so the distance is taken both ways round: 60000 gives c =
    // 5536 and full weight, 10000 gives 255 - 127 = 128.
    const int32_t c = std::min(i, 65536 - i);
    hue[i] = c < 8000 ? 255 : c < 12000 ? (uint8_t)(255 - (c - 8000) * 255 / 4000) : 0;
    saturation[i] = i < 12000 ? 0 : (uint8_t)(std::min((i - 12000) / 10000.0, 1.0) * 255);
    if (i < 1000)
      lightness[i] = 0;
    else if (i < 3000)
      lightness[i] = (uint8_t)((i - 1000) * 255 / 3000);
    else if (i < 20000)
      lightness[i] = 255;
    else
      lightness[i] = (uint8_t)(std::max((35000 - i) / 15000.0, 0.0) * 255);
  }
}

int CRedEye::Run() {
  m_pMask = static_cast<const ImageMask8*>(m_pParams);
  const ImageBGRA16* src = m_pSource;
  // The mask comes from outside: it must cover the picture exactly.
  if (!m_pMask || m_pMask->IsEmpty() || !src || src->IsEmpty() || !m_pDest || m_pMask->width != src->width ||
      m_pMask->height != src->height)
    return 0;
  if (!PaintedBox(*m_pMask, &m_box)) return 0;
  const int32_t bw = m_box.right - m_box.left, bh = m_box.bottom - m_box.top;
  if (bw < REDEYE_MIN_SIDE || bw > m_pMask->width / REDEYE_MAX_SIDE_DIVISOR || bh < REDEYE_MIN_SIDE ||
      bh > m_pMask->height / REDEYE_MAX_SIDE_DIVISOR)
    return 0;

  std::vector<uint8_t> tables;
  if (!platform::TryResize(tables, 3 * 65536)) return 0;
  uint8_t* hueW = tables.data();
  uint8_t* satW = hueW + 65536;
  uint8_t* lightW = satW + 65536;
  BuildWeightTables(hueW, satW, lightW);

  ImageMask8 rating;
  if (!rating.Create(bw, bh)) return platform::Fail("memory", "red eye: no memory for the redness map", ENOMEM);
  ForEachRowBand(bh, bw, [&](int32_t r0, int32_t r1) {
    for (int32_t j = r0; j < r1; ++j) {
      const uint8_t* m = m_pMask->Row(m_box.top + j) + m_box.left;
      const uint16_t* s = src->Row(m_box.top + j) + 4 * (size_t)m_box.left;
      uint8_t* r = rating.Row(j);
      for (int32_t i = 0; i < bw; ++i) {
        if (!m[i]) {
          r[i] = 0;
          continue;
        }
        uint16_t hsl[4];
        // The conversion works in place, so it gets a copy and the source stays unchanged.
        std::memcpy(hsl, s + 4 * i, sizeof hsl);
        ConvertBGRA16ToHSL(hsl, 1);
        // Four factors of 0..255 divided by 255 cubed give 0..255 again; the cast comes first
        // because the product would overflow 32 bits.
        const double v = (double)hueW[hsl[2]] * m[i] * satW[hsl[1]] * lightW[hsl[0]] / 16581375.0;
        r[i] = (uint8_t)v;
      }
    }
  });
  SetProgress(20);

  CGaussBlur blur;
  const int blurred = blur.BlurMask8(&rating, &m_redness, 1.0);
  rating.Free();
  if (!blurred) return 0;
  SetProgress(60);

  if (m_pDest != src && !m_pDest->CopyFrom(src)) return 0;
  ImageBGRA16& dst = *m_pDest;
  ForEachRowBand(bh, bw, [&](int32_t r0, int32_t r1) {
    for (int32_t j = r0; j < r1; ++j) {
      const uint8_t* r = m_redness.Row(j);
      uint16_t* p = dst.Row(m_box.top + j) + 4 * (size_t)m_box.left;
      for (int32_t i = 0; i < bw; ++i, p += 4) {
        if (!r[i]) continue;
        // Doubling makes a rating of 128 or more replace red completely. With r = 64, c is 128,
        // and red 40000 with a target of 10000 becomes 24941.
        const int32_t c = std::min(2 * r[i], 255);
        const int32_t target = std::max(p[0], p[1]);
        p[2] = (uint16_t)((c * target + (255 - c) * p[2]) / 255);
      }
    }
  });
  return 1;
}
