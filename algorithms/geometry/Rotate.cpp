/*
 * Builds output pixels by working back to a position in the source and blending the four pixels
 * around it. Both Run methods take their parameters, hold the source so that it may also be the
 * destination, size the destination and fill it in row bands through FetchBilinear. The optional
 * crop comes last, because it searches the finished picture's alpha. Bands write their own rows
 * and read a source that stays unchanged, so they need no lock.
 */
#include "algorithms/geometry/Rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ImageParallel.h"

namespace {

// Outside the picture alpha is 0 even with opaque set; the flag raises alpha only for pixels that
// exist, which keeps the blend at the border.
inline void ReadPixel(const ImageBGRA16& src, int32_t x, int32_t y, bool opaque, uint32_t p[4]) {
  if (x < 0 || y < 0 || x >= src.width || y >= src.height) {
    p[0] = p[1] = p[2] = p[3] = 0;
    return;
  }
  const uint16_t* q = src.Pixel(x, y);
  p[0] = q[0], p[1] = q[1], p[2] = q[2], p[3] = opaque ? 0xFFFFu : q[3];
}

// When source and destination are one image, the run reads from a copy of it.
struct SourceHold {
  // The source pointer moves to the copy even if copying failed, so callers test ok before they
  // read. The destructor puts the original pointer back on each way out of Run.
  explicit SourceHold(CAlgorithm* a) : alg(a), original(a->m_pSource) {
    if (a->m_pSource != a->m_pDest) return;
    ok = copy.CopyFrom(a->m_pSource);
    a->m_pSource = &copy;
  }
  ~SourceHold() {
    alg->m_pSource = original;
    copy.Free();
  }
  CAlgorithm* alg;
  ImageBGRA16* original;
  ImageBGRA16 copy;
  bool ok = true;
};

}  // namespace

void FetchBilinear(const ImageBGRA16& src, double sx, double sy, bool opaque, uint16_t out[4]) {
  // Also false for NaN; keeps the integer conversions below in range.
  if (!(sx > -1.0 && sx < (double)src.width && sy > -1.0 && sy < (double)src.height)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // With sx = -0.25 and a whole sy, floor gives -1 and the fraction is 192 of 256: the missing
  // pixel adds nothing and an alpha of 65535 in column 0 comes out as 49151.
  const double flx = std::floor(sx), fly = std::floor(sy);
  const int32_t x0 = (int32_t)flx, y0 = (int32_t)fly;
  // Floor keeps the fraction in [0, 1): a position just left of 0 blends pixel -1 (transparent)
  // and pixel 0 instead of extrapolating.
  const uint32_t f = std::min<uint32_t>(256, (uint32_t)((sx - flx) * 256.0));
  const uint32_t g = std::min<uint32_t>(256, (uint32_t)((sy - fly) * 256.0));
  uint32_t p00[4], p10[4], p01[4], p11[4];
  // With all four neighbours inside, the bounds tests of ReadPixel are skipped. Stepping width * 4
  // values to the row below relies on rows being stored without padding.
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < src.width && y0 + 1 < src.height) {
    const uint16_t* a = src.Pixel(x0, y0);
    const uint16_t* b = a + (size_t)src.width * 4;
    for (int c = 0; c < 4; ++c) p00[c] = a[c], p10[c] = a[4 + c], p01[c] = b[c], p11[c] = b[4 + c];
    if (opaque) p00[3] = p10[3] = p01[3] = p11[3] = 0xFFFF;
  } else {
    ReadPixel(src, x0, y0, opaque, p00);
    ReadPixel(src, x0 + 1, y0, opaque, p10);
    ReadPixel(src, x0, y0 + 1, opaque, p01);
    ReadPixel(src, x0 + 1, y0 + 1, opaque, p11);
  }
  for (int c = 0; c < 4; ++c) {
    const uint32_t top = (p00[c] * (256 - f) + p10[c] * f) >> 8;
    const uint32_t bottom = (p01[c] * (256 - f) + p11[c] * f) >> 8;
    out[c] = (uint16_t)((top * (256 - g) + bottom * g) >> 8);
  }
}

int CropImageToContent(ImageBGRA16* image, bool midpoints) {
  if (!image || image->IsEmpty()) return 0;
  const int32_t w = image->width, h = image->height;
  const double diag = std::sqrt((double)w * w + (double)h * h);
  const int32_t hw = w / 2, hh = h / 2;

  // Half-diagonal e becomes a centred rectangle clamped to the picture. For 400 x 300 the diagonal
  // is 500, and e = 250 already gives the whole picture; larger values give the same rectangle.
  auto rectFor = [&](double e) {
    ImageRect r;
    r.left = std::max(0, (int32_t)(hw - w * e / diag + 0.5));
    r.top = std::max(0, (int32_t)(hh - h * e / diag + 0.5));
    r.right = std::min(w, (int32_t)(hw + 0.5 + w * e / diag));
    r.bottom = std::min(h, (int32_t)(hh + 0.5 + h * e / diag));
    return r;
  };
  auto visible = [&](int32_t x, int32_t y) { return image->Pixel(x, y)[3] != 0; };
  auto good = [&](const ImageRect& r) {
    // An empty rectangle fails before its corners are read, since right and bottom are exclusive
    // and right - 1 would lie left of the start.
    if (r.right <= r.left || r.bottom <= r.top) return false;
    const int32_t l = r.left, t = r.top, rr = r.right - 1, b = r.bottom - 1;
    if (!visible(l, t) || !visible(rr, t) || !visible(l, b) || !visible(rr, b)) return false;
    if (midpoints) {
      const int32_t mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
      if (!visible(mx, t) || !visible(mx, b) || !visible(l, my) || !visible(rr, my)) return false;
    }
    return true;
  };

  // Bisection on the half-diagonal. The result is the largest rectangle that passed, so its test
  // points are never transparent.
  double low = 0, high = diag, e = diag / 2;
  ImageRect last, best;
  bool found = false;
  for (;;) {
    last = rectFor(e);
    if (good(last)) {
      low = e;
      best = last;
      found = true;
    } else {
      high = e;
    }
    // The interval halves with each test, so a diagonal of 500 takes nine tests.
    if (high - low <= 1) break;
    e = (low + high) / 2;
  }
  // If nothing passed, the last and smallest attempt is used. It may be empty, so the next lines
  // widen it to one pixel at the centre and Create gets at least 1 x 1.
  ImageRect r = found ? best : last;
  if (r.right <= r.left) r.left = std::min(hw, w - 1), r.right = r.left + 1;
  if (r.bottom <= r.top) r.top = std::min(hh, h - 1), r.bottom = r.top + 1;

  ImageBGRA16 out;
  if (!out.Create(r.right - r.left, r.bottom - r.top)) return 0;
  const size_t rowBytes = (size_t)out.width * ImageBGRA16::kPixelSize;
  for (int32_t y = 0; y < out.height; ++y) std::memcpy(out.Row(y), image->Pixel(r.left, r.top + y), rowBytes);
  // The old pixels go only after the smaller picture is complete; a failed Create leaves the image
  // as it was.
  image->Free();
  *image = out;
  return 1;
}

CRotate::CRotate() {
  std::memset(&m_params, 0, sizeof m_params);
  m_params.size = sizeof m_params;
}

int CRotate::Run() {
  CopyParams(m_params);
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty()) return 0;
  // No rotation means a plain copy, and the crop setting is not looked at.
  if (m_params.angle == 0) {
    SetProgress(100);
    return m_pDest->CopyFrom(m_pSource);
  }
  // An infinite or NaN angle would make the sizes below NaN, which cannot be converted to an
  // integer.
  if (!std::isfinite(m_params.angle)) return 0;
  SourceHold hold(this);
  if (!hold.ok) return 0;
  m_dSin = std::sin(m_params.angle);
  m_dCos = std::cos(m_params.angle);
  const int32_t w = m_pSource->width, h = m_pSource->height;
  // The destination is the bounding box of the turned picture, cut to whole pixels: 400 x 300 at
  // 30 degrees gives 496.4 by 459.8, so 496 x 459.
  const int32_t dw = (int32_t)(std::fabs(w * m_dCos) + std::fabs(h * m_dSin));
  const int32_t dh = (int32_t)(std::fabs(h * m_dCos) + std::fabs(w * m_dSin));
  if (!m_pDest->Create(dw, dh)) return 0;
  m_nSrcCenterX = w / 2, m_nSrcCenterY = h / 2;
  m_nDstCenterX = m_pDest->width / 2, m_nDstCenterY = m_pDest->height / 2;
  SetProgress(5);
  RotatePixels();
  SetProgress(90);
  if (m_params.crop && !CropToContent()) return 0;
  SetProgress(100);
  return 1;
}

void CRotate::RotatePixels() {
  const ImageBGRA16& src = *m_pSource;
  ImageBGRA16& dst = *m_pDest;
  const double s = m_dSin, c = m_dCos;
  ForEachRowBand(dst.height, (int64_t)dst.width * 4, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const double dy = y - m_nDstCenterY;
      uint16_t* out = dst.Row(y);
      for (int32_t x = 0; x < dst.width; ++x, out += 4) {
        const double dx = x - m_nDstCenterX;
        // This is the inverse turn. At a quarter turn (s = 1, c = 0) the pixel 10 to the right of
        // the centre reads 10 above the source's centre, which shows as clockwise.
        const double sx = m_nSrcCenterX + dx * c + dy * s;
        const double sy = m_nSrcCenterY - dx * s + dy * c;
        // Opaque sampling makes zero alpha mean "outside the source", which the crop depends on.
        FetchBilinear(src, sx, sy, true, out);
      }
    }
  });
}

// The turned picture is convex and opaque, so visible corners are enough.
int CRotate::CropToContent() { return CropImageToContent(m_pDest, false); }

CBarrelDistort::CBarrelDistort() {
  std::memset(&m_params, 0, sizeof m_params);
  m_params.size = sizeof m_params;
}

int CBarrelDistort::Run() {
  CopyParams(m_params);
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty()) return 0;
  SourceHold hold(this);
  // The copy sizes the destination and is also the finished result when amount is 0.
  if (!hold.ok || !m_pDest->CopyFrom(m_pSource)) return 0;
  const double amount = m_params.amount;
  if (amount == 0) return 1;
  const ImageBGRA16& src = *m_pSource;
  ImageBGRA16& dst = *m_pDest;
  const int32_t w = src.width, h = src.height;
  const double cx = w * 0.5, cy = h * 0.5;
  const double diag = std::sqrt((double)h * h + (double)w * w);
  // Offsets are divided by the diagonal, so r2 is 0.25 at a corner. With amount 0.2, g is 0.96:
  // the centre is scaled by 0.96 and the corner by 1.05 * 0.96 = 1.008.
  const double g = 1 - amount / 5;

  // Rows go in chunks on all cores; the progress of each tenth row is reported in row order.
  const int32_t chunk = std::max<int32_t>(10, (h / 16 + 9) / 10 * 10);
  for (int32_t first = 0; first < h; first += chunk) {
    const int32_t end = std::min(h, first + chunk);
    // Calls stay on this thread, before the chunk's bands start, and stay below 90 to leave room
    // for the crop.
    for (int32_t y = (first + 9) / 10 * 10; y < end; y += 10) SetProgress((int32_t)(90u * (uint32_t)y / (uint32_t)h));
    ForEachRowBand(end - first, (int64_t)w * 4, [&](int32_t r0, int32_t r1) {
      for (int32_t y = first + r0; y < first + r1; ++y) {
        const double v = (y - cy) / diag;
        uint16_t* out = dst.Row(y);
        for (int32_t x = 0; x < w; ++x, out += 4) {
          const double u = (x - cx) / diag;
          const double r2 = u * u + v * v;
          const double sx = (u + amount * u * r2) * g * diag + cx;
          const double sy = (v + amount * v * r2) * g * diag + cy;
          // The source's own alpha is kept here, so the crop also treats its transparent pixels as
          // empty.
          FetchBilinear(src, sx, sy, false, out);
        }
      }
    });
  }
  if (m_params.crop && !CropToContent()) return 0;
  SetProgress(100);
  return 1;
}

// Curved edges can leave the middle of a side empty while its corners are visible, so midpoints
// are tested too.
int CBarrelDistort::CropToContent() { return CropImageToContent(m_pDest, true); }
