/*
 * Paints one colour or a two-colour gradient over a picture, and builds a black shadow from a
 * subject's alpha. CGraphicMaker first copies the source into a separate destination and then
 * paints in place, which is how the gradients keep the source's alpha. CSimpleShadowMaker finds
 * the box of pixels with alpha, copies that alpha into m_mask with room for the blur, blurs it and
 * scales it into the destination. The caller places the result with shadowX and shadowY.
 */
#include "algorithms/filters/GraphicMaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algorithms/filters/GaussBlur.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"

void PaintGraphicGradient(ImageBGRA16* out, int32_t style, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          const uint16_t c1[4], const uint16_t c2[4], bool opaque) {
  const int32_t W = out->width, H = out->height;
  // Squared distances of wide pictures overflow 32 bits.
  const int64_t X1 = (int64_t)x1 * W / 100, Y1 = (int64_t)y1 * H / 100;
  const int64_t X2 = (int64_t)x2 * W / 100, Y2 = (int64_t)y2 * H / 100;
  const int64_t dx = X2 - X1, dy = Y2 - Y1, t = dx * dx + dy * dy;
  ForEachRowBand(H, W, [&](int32_t r0, int32_t r1) {
    for (int32_t y = r0; y < r1; ++y) {
      uint16_t* p = out->Row(y);
      for (int32_t x = 0; x < W; ++x, p += 4) {
        // t is also 0 when different percentages truncate to the same pixel, as 0 and 1 percent do
        // at width 50; the gradients below divide by t.
        if (style == GRAPHIC_PLAIN || t == 0) {
          std::memcpy(p, c1, 8);
          continue;
        }
        const int64_t ax = x - X1, ay = y - Y1, bx = x - X2, by = y - Y2;
        // Projects the pixel onto the line through both points using only squared distances: 0 at
        // the first point, 1 at the second. With points at x = 0 and 100, x = 25 gives (625 +
        // 10000 - 5625) / 20000 = 0.25.
        const double along = (double)(ax * ax + ay * ay + t - bx * bx - by * by) / (2.0 * (double)t);
        double k;
        if (style == GRAPHIC_RADIAL)
          k = std::sqrt((double)(ax * ax + ay * ay)) / std::sqrt((double)t);
        else if (style == GRAPHIC_MIRRORED)
          k = std::fabs(along);
        else
          k = along;
        // Pixels beyond either end take that end's plain colour.
        k = std::clamp(k, 0.0, 1.0);
        for (int c = 0; c < 3; ++c)
          p[c] = (uint16_t)std::clamp(std::trunc(c1[c] * (1 - k) + c2[c] * k), 0.0, 65535.0);
        if (opaque) p[3] = 0xFFFF;
      }
    }
  });
}

int CGraphicMaker::Run() {
  CopyParams(m_params);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return platform::Fail("algorithm", "background without pictures");
  if (m_pDest != m_pSource && !m_pDest->CopyFrom(m_pSource))
    return platform::Fail("memory", "no memory for the background", ENOMEM);
  PaintGraphicGradient(m_pDest, m_params.style, m_params.x1, m_params.y1, m_params.x2, m_params.y2, m_params.color1,
                       m_params.color2, false);
  SetProgress(100);
  return 1;
}

CSimpleShadowMaker::~CSimpleShadowMaker() { m_mask.Free(); }

int CSimpleShadowMaker::Run() {
  CopyParams(m_params);
  shadowX = shadowY = 0;
  if (!m_pDest) return platform::Fail("algorithm", "shadow without a destination");
  // Emptied before the remaining checks, so a failure further down leaves no earlier shadow
  // behind.
  m_pDest->Free();
  const ImageBGRA16* subject = m_pSource;
  if (!subject || subject->IsEmpty()) return platform::Fail("algorithm", "shadow without a subject");
  const int32_t W = subject->width, H = subject->height;

  // Offsets and blur scale with the shorter side, but never with less than 1000. For 4000 x 3000,
  // an offset of 20 becomes 60 pixels and a blur of 50 becomes sigma 30 with a margin of 90. From
  // here on m_params holds the offsets in pixels.
  const int64_t reference = std::max<int64_t>(std::min(W, H), 1000);
  m_params.offsetX = (int32_t)(reference * m_params.offsetX / 1000);
  m_params.offsetY = (int32_t)(reference * m_params.offsetY / 1000);
  const int64_t sigma = std::max<int64_t>(reference * m_params.blur / 5000, 0);
  const int64_t margin = 3 * sigma;

  int32_t left = W, top = H, right = -1, bottom = -1;
  for (int32_t y = 0; y < H; ++y) {
    const uint16_t* p = subject->Row(y);
    for (int32_t x = 0; x < W; ++x)
      if (p[4 * x + 3]) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  }
  // right keeps its starting -1 only when no pixel had alpha.
  if (right < 0) return platform::Fail("algorithm", "the subject has no opaque pixel");

  const int64_t mw = (int64_t)right - left + 1 + 2 * margin, mh = (int64_t)bottom - top + 1 + 2 * margin;
  // At eight bytes a pixel, the last limit keeps the shadow picture's pixel data below INT32_MAX
  // bytes.
  if (mw > 1000000 || mh > 1000000 || mw * mh > INT32_MAX / 8) return platform::Fail("algorithm", "shadow too large");
  // The margin is subtracted because the shadow image starts that far left of and above the
  // subject's box.
  shadowX = (int32_t)(left + (int64_t)m_params.positionX + m_params.offsetX - margin);
  shadowY = (int32_t)(top + (int64_t)m_params.positionY + m_params.offsetY - margin);
  if (!m_mask.Create((int32_t)mw, (int32_t)mh)) return platform::Fail("memory", "no memory for the shadow", ENOMEM);
  for (int64_t r = 0; r < mh; ++r) {
    uint8_t* m = m_mask.Row((int32_t)r);
    const int64_t sy = top - margin + r;
    for (int64_t c = 0; c < mw; ++c) {
      const int64_t sx = left - margin + c;
      // The margin can reach past the subject's edges, where the mask is 0. Alpha from 1 to 255
      // counts towards the box but shifts down to 0 here.
      m[c] = sx >= 0 && sy >= 0 && sx < W && sy < H ? (uint8_t)(subject->Pixel((int32_t)sx, (int32_t)sy)[3] >> 8) : 0;
    }
  }
  if (sigma > 0) {
    ImageMask8 blurred;
    CGaussBlur blur;
    if (!blur.BlurMask8(&m_mask, &blurred, (double)sigma)) {
      blurred.Free();
      return 0;
    }
    m_mask.Free();
    m_mask = blurred;
  }
  if (!m_pDest->Create((int32_t)mw, (int32_t)mh)) return platform::Fail("memory", "no memory for the shadow", ENOMEM);
  // Above 100 percent the alpha would pass 65535.
  const int64_t opacity = std::clamp(m_params.opacity, 0, 100);
  for (int64_t r = 0; r < mh; ++r) {
    const uint8_t* m = m_mask.Row((int32_t)r);
    uint16_t* d = m_pDest->Row((int32_t)r);
    for (int64_t c = 0; c < mw; ++c, d += 4) {
      d[0] = d[1] = d[2] = 0;
      // The factor 257 widens 8 bits to 16, since 255 * 257 = 65535; a full mask at 50 percent
      // gives 32767.
      d[3] = (uint16_t)(m[c] * opacity * 257 / 100);
    }
  }
  SetProgress(100);
  return 1;
}
