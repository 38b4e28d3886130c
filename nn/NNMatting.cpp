/*
 * Checks the images and masks, prepares the masks for the final pass and runs the inside/outside
 * matting with them. A small photo takes plain copies of the caller's masks. A larger one goes
 * through ReduceInputs and then MasksFromReducedMatte, in that order, because the second reads the
 * m_reducedResult that the first fills. m_bUseCallerMasks carries the outcome back to Run, which
 * picks the mask pair by it.
 */
#include "nn/NNMatting.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "nn/InOutMattingV2.h"
#include "nn/MaskUpsampler.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

bool SameSize(const ImageBuffer* a, const ImageBuffer& b) {
  return a && !a->IsEmpty() && a->width == b.width && a->height == b.height;
}

}  // namespace

int EnlargeMaskBilinear(const uint8_t* source, int32_t sw, int32_t sh, uint8_t* dest, int32_t dw, int32_t dh) {
  if (!source || !dest || sw < 1 || sh < 1 || dw < 1 || dh < 1) return 0;
  // Source columns 0 and 200 enlarged from 2 to 4 give positions 0, 0.5, 1 and 1.5, so the output
  // is 0, 100, 200, 200: past the last source pixel both neighbours are the same one and the edge
  // value repeats.
  const double scaleX = (double)dw / sw, scaleY = (double)dh / sh;
  platform::ParallelFor(0, dh, 16, [&](int64_t r0, int64_t r1) {
    for (int32_t i = (int32_t)r0; i < (int32_t)r1; ++i) {
      const double y = std::max(0.0, i / scaleY);
      const int32_t y0 = std::min(sh - 1, (int32_t)std::floor(y)), y1 = std::min(sh - 1, y0 + 1);
      const double fy = y - y0;
      const uint8_t* a = source + (size_t)y0 * sw;
      const uint8_t* b = source + (size_t)y1 * sw;
      uint8_t* out = dest + (size_t)i * dw;
      for (int32_t j = 0; j < dw; ++j) {
        const double x = std::max(0.0, j / scaleX);
        const int32_t x0 = std::min(sw - 1, (int32_t)std::floor(x)), x1 = std::min(sw - 1, x0 + 1);
        const double fx = x - x0;
        const double upper = a[x0] * (1 - fx) + a[x1] * fx;
        const double lower = b[x0] * (1 - fx) + b[x1] * fx;
        const double v = lower * fy + upper * (1 - fy);
        // The cast drops the fraction, so a blend of 254.9 becomes 254. Only a value that reaches
        // 255 stays full.
        out[j] = v <= 0 ? 0 : v >= 255 ? 255 : (uint8_t)v;
      }
    }
  });
  return 1;
}

CNNMatting::CNNMatting() = default;

CNNMatting::~CNNMatting() {
  m_inside.Free();
  m_object.Free();
  m_reducedResult.Free();
}

void CNNMatting::ReducedSize(int32_t w, int32_t h, int32_t* rw, int32_t* rh) {
  const int32_t longSide = std::max(w, h), shortSide = std::min(w, h);
  // A sliver of a photo keeps one pixel across.
  const int32_t across = std::max<int32_t>(1, (int32_t)((int64_t)shortSide * kPrePassSide / longSide));
  *rw = w >= h ? kPrePassSide : across;
  *rh = w >= h ? across : kPrePassSide;
}

int CNNMatting::Run() {
  // Cleared on every run, since an object used again could still hold the flag of its previous
  // photo.
  m_bUseCallerMasks = false;
  CopyParams(m_params);
  const NNMattingParams& p = m_params;
  if (!p.inside || p.inside->IsEmpty() || !p.object || p.object->IsEmpty())
    return platform::Fail("matting", "network matting without its masks");
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest)
    return platform::Fail("matting", "network matting without its images");
  if (!SameSize(p.inside, *m_pSource) || !SameSize(p.object, *m_pSource))
    return platform::Fail("matting", "masks differ in size from the photo");

  if (std::max(m_pSource->width, m_pSource->height) <= kDirectMattingSide) {
    if (!m_inside.CopyFrom(p.inside) || !m_object.CopyFrom(p.object))
      return platform::Fail("matting", "out of memory", ENOMEM);
  } else if (!ReduceInputs() || !MasksFromReducedMatte()) {
    return 0;
  }
  // The working masks now hold what was needed from the rough matte, so its memory is released
  // before the full-size pass starts.
  m_reducedResult.Free();

  SetProgress(20);
  InOutMattingV2Params record;
  record.inside = m_bUseCallerMasks ? p.inside : &m_inside;
  record.object = m_bUseCallerMasks ? p.object : &m_object;
  record.source = m_pSource;
  record.dest = m_pDest;
  CInOutMattingV2 matting;
  AdoptStep(matting, 20, 100);
  matting.m_pParams = &record;
  if (!matting.Run()) return 0;
  SetProgress(100);
  return 1;
}

int CNNMatting::ReduceInputs() {
  int32_t rw, rh;
  ReducedSize(m_pSource->width, m_pSource->height, &rw, &rh);
  ImageBGRA16 photo;
  ImageMask8 inside, object;
  QuietImageSize size;
  // The chain stops at the first failure, and ok is carried along instead of returning so that the
  // three temporary images are freed on each path.
  int ok = size.ResampleArea(m_pSource, &photo, rw, rh) && m_params.inside->ResizeBilinear(&inside, rw, rh) &&
           m_params.object->ResizeBilinear(&object, rw, rh);
  if (!ok) platform::Fail("matting", "out of memory", ENOMEM);
  if (ok) {
    InOutMattingV2Params record;
    record.inside = &inside;
    record.object = &object;
    record.source = &photo;
    record.dest = &m_reducedResult;
    // No parent: the rough pass reports to the algorithm client as it is.
    CInOutMattingV2 matting;
    matting.m_pParams = &record;
    ok = matting.Run();
  }
  photo.Free();
  inside.Free();
  object.Free();
  return ok;
}

int CNNMatting::MasksFromReducedMatte() {
  m_bUseCallerMasks = false;
  const ImageMask8& caller = *m_params.inside;
  const ImageBGRA16& reduced = m_reducedResult;
  if (reduced.IsEmpty()) return 0;
  const int32_t w = caller.width, h = caller.height, rw = reduced.width, rh = reduced.height;
  ImageMask8 small, enlarged;
  // All four planes are made before any is filled, so the loops below need no checks of their own.
  if (!small.Create(rw, rh) || !enlarged.Create(w, h) || !m_inside.Create(w, h) || !m_object.Create(w, h)) {
    small.Free();
    enlarged.Free();
    return platform::Fail("matting", "out of memory", ENOMEM);
  }
  for (int32_t y = 0; y < rh; ++y) {
    const uint16_t* s = reduced.Row(y);
    uint8_t* d = small.Row(y);
    // Element 3 of each pixel is the alpha, and its high byte is kept: 0x7FFF becomes 127.
    for (int32_t x = 0; x < rw; ++x) d[x] = (uint8_t)(s[4 * x + 3] >> 8);
  }
  EnlargeMaskBilinear(small.data, rw, rh, enlarged.data, w, h);
  small.Free();
  // The extremes are taken after enlarging, since both thresholds below are relative to the values
  // that are actually compared. They must be complete before the parallel loop, which only reads
  // them.
  int32_t hi = 0, lo = 255;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* v = enlarged.Row(y);
    for (int32_t x = 0; x < w; ++x) hi = std::max<int32_t>(hi, v[x]), lo = std::min<int32_t>(lo, v[x]);
  }
  if (hi == 0) {
    // The rough pass found nothing of the object; its masks would mark every pixel inside.
    enlarged.Free();
    m_bUseCallerMasks = true;
    return 1;
  }
  platform::ParallelFor(0, h, 16, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* v = enlarged.Row(y);
      uint8_t* in = m_inside.Row(y);
      uint8_t* ob = m_object.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t e = v[x];
        // A steep ramp just below the highest alpha. With hi = 255, values 253 and up give 255,
        // 252 gives 223, 246 gives 31, and 245 would give -1 and is held at 0. As any non-zero
        // value counts as certain foreground, the matte must come within 9 of its peak to be
        // marked.
        in[x] = e > hi - 2 ? 255 : (uint8_t)std::max(0, (e - hi) * 32 + 319);
        // Zero only where the enlarged alpha is 0, so even the faintest trace stays in the unknown
        // band: 1 gives 32, 7 gives 224, and 8 would give 256 and is capped to 255.
        ob[x] = e > lo + 8 ? 255 : (uint8_t)std::min(255, e * 32);
      }
    }
  });
  enlarged.Free();
  return 1;
}
