/*
 * Computes a matte for large photos at reduced size and carries it back to full resolution. Run
 * passes smaller photos straight to the matting step; otherwise it picks a factor, averages photo
 * and masks over blocks, mats the small images and enlarges the result. Enlarging fits alpha as a
 * linear function of two colour channels around each block and evaluates it on the original
 * pixels, so that edges follow the photo's detail. The reduced images and m_nFactor are the state
 * shared by these stages and must be set in that order.
 */
#include "nn/MattingAccelerator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algorithms/tone/PlaneFit.h"
#include "nn/NNMatting.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

// Also rejects a missing or empty mask, so the later loops can read the masks at any photo
// position.
bool SameSize(const ImageBuffer* a, const ImageBuffer& b) {
  return a && !a->IsEmpty() && a->width == b.width && a->height == b.height;
}

// Below this 16-bit alpha a pixel takes the colour of its reduced pixel.
constexpr int32_t kColourPullBelow = 220;
// Windows whose alpha varies less than this are copied without a fit.
constexpr int32_t kFitAlphaRange = 1201;

}  // namespace

CMattingAccelerator::CMattingAccelerator() = default;

CMattingAccelerator::~CMattingAccelerator() {
  m_reducedPhoto.Free();
  m_reducedResult.Free();
  m_reducedInside.Free();
  m_reducedObject.Free();
}

// Takes the smallest factor from 2 to 4 that brings the long side down to the limit, and 4 when
// none does. A side of two and a half times the limit gives 3; a side exactly at the limit gives
// 2.
int32_t CMattingAccelerator::ReductionFactor(const ImageBGRA16* photo) {
  if (!photo) return 1;
  const int32_t longSide = std::max(photo->width, photo->height);
  if (longSide < kAcceleratedSide) return 1;
  for (int32_t f = 2; f <= 4; ++f)
    if (longSide / f <= kAcceleratedSide) return f;
  return 4;
}

int CMattingAccelerator::Run() {
  CopyParams(m_params);
  if (!m_params.inside || m_params.inside->IsEmpty() || !m_params.object || m_params.object->IsEmpty())
    return platform::Fail("matting", "matting without its masks");
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return platform::Fail("matting", "matting without its images");
  if (!SameSize(m_params.inside, *m_pSource) || !SameSize(m_params.object, *m_pSource))
    return platform::Fail("matting", "masks differ in size from the photo");

  const int32_t w = m_pSource->width, h = m_pSource->height;
  const bool network = m_params.method == kMattingMethodNetwork;
  // The same limit as in ReductionFactor, so the code after this branch works with a factor of at
  // least 2.
  if (std::max(w, h) < kAcceleratedSide) {
    m_nFactor = 1;
    if (network) {
      NNMattingParams record;
      record.inside = m_params.inside;
      record.object = m_params.object;
      CNNMatting matting;
      matting.m_pSource = m_pSource;
      matting.m_pDest = m_pDest;
      matting.m_pParams = &record;
      return matting.Run();
    }
    CInOutMatting matting;
    matting.m_pSource = m_pSource;
    matting.m_pDest = m_pDest;
    matting.m_pParams = &m_params;
    return matting.Run();
  }

  m_nFactor = ReductionFactor(m_pSource);
  const int32_t f = m_nFactor;
  // Rounded up so that leftover pixels get a block of their own: a width of 1001 with factor 2
  // gives 501 columns, the last one pixel wide.
  if (!ReduceByBlocks((w + f - 1) / f, (h + f - 1) / f)) return 0;
  int ok;
  if (network) {
    NNMattingParams record;
    record.inside = &m_reducedInside;
    record.object = &m_reducedObject;
    CNNMatting matting;
    AdoptStep(matting, 0, 70);
    matting.m_pSource = &m_reducedPhoto;
    matting.m_pDest = &m_reducedResult;
    matting.m_pParams = &record;
    ok = matting.Run();
  } else {
    // The colour models only, without their Laplacian step: the plane fit takes its place.
    InOutMattingParams record = m_params;
    record.inside = &m_reducedInside;
    record.object = &m_reducedObject;
    record.sweeps = 0;
    record.reduced = 1;
    CInOutMatting matting;
    AdoptStep(matting, 0, 70);
    matting.m_pSource = &m_reducedPhoto;
    matting.m_pDest = &m_reducedResult;
    matting.m_pParams = &record;
    ok = matting.Run();
  }
  // The destination has not been written yet at this stage, so a failed or cancelled run leaves it
  // as it was.
  if (!ok || IsCancelled()) return 0;
  return EnlargeMatte();
}

int CMattingAccelerator::ReduceByBlocks(int32_t rw, int32_t rh) {
  const ImageBGRA16& src = *m_pSource;
  const ImageMask8& inside = *m_params.inside;
  const ImageMask8& object = *m_params.object;
  const int32_t w = src.width, h = src.height, f = m_nFactor;
  if (f < 1 || rw < 1 || rh < 1 || !m_reducedPhoto.Create(rw, rh) || !m_reducedResult.Create(rw, rh) ||
      !m_reducedInside.Create(rw, rh) || !m_reducedObject.Create(rw, rh))
    return platform::Fail("matting", "out of memory", ENOMEM);
  platform::ParallelFor(0, rh, 8, [&](int64_t r0, int64_t r1) {
    for (int32_t ry = (int32_t)r0; ry < (int32_t)r1; ++ry) {
      // Blocks at the far edge are cut to the image: a height of 10 with factor 4 gives rows 0 to
      // 3, 4 to 7 and 8 to 9.
      const int32_t ya = std::min(h, ry * f), yb = std::min(h, ya + f);
      uint16_t* photo = m_reducedPhoto.Row(ry);
      uint8_t* in = m_reducedInside.Row(ry);
      uint8_t* ob = m_reducedObject.Row(ry);
      for (int32_t rx = 0; rx < rw; ++rx, photo += 4) {
        const int32_t xa = std::min(w, rx * f), xb = std::min(w, xa + f);
        uint64_t sum[4] = {};
        uint32_t sumIn = 0, sumOb = 0;
        for (int32_t y = ya; y < yb; ++y) {
          const uint16_t* s = src.Pixel(xa, y);
          const uint8_t* mi = inside.Row(y);
          const uint8_t* mo = object.Row(y);
          for (int32_t x = xa; x < xb; ++x, s += 4) {
            for (int c = 0; c < 4; ++c) sum[c] += s[c];
            sumIn += mi[x];
            sumOb += mo[x];
          }
        }
        // Divides by the pixels really summed, so cut blocks are not darkened; the minimum of 1
        // prevents a division by zero for an empty block. Means are truncated: mask values 255,
        // 255, 255 and 0 give 191.
        const uint32_t count = (uint32_t)std::max(1, (xb - xa) * (yb - ya));
        for (int c = 0; c < 4; ++c) photo[c] = (uint16_t)(sum[c] / count);
        in[rx] = (uint8_t)(sumIn / count);
        ob[rx] = (uint8_t)(sumOb / count);
      }
    }
  });
  // The colour models leave the background's colours as they find them: let those be the
  // block means, never what a former run left in the buffer.
  std::memcpy(m_reducedResult.data, m_reducedPhoto.data, m_reducedPhoto.byteSize);
  return 1;
}

int CMattingAccelerator::EnlargeMatte() {
  const ImageBGRA16& src = *m_pSource;
  const ImageBGRA16& small = m_reducedPhoto;
  const ImageBGRA16& result = m_reducedResult;
  const int32_t f = m_nFactor, half = f / 2;
  if (small.IsEmpty() || result.IsEmpty() || result.width != small.width || result.height != small.height) return 0;
  // Gives the destination its size and the photo's colours. The loops below replace every alpha,
  // but change colours only where alpha is low.
  if (!m_pDest->CopyFrom(&src)) return platform::Fail("matting", "out of memory", ENOMEM);
  ImageBGRA16& dst = *m_pDest;
  const int32_t w = src.width, h = src.height, rw = small.width, rh = small.height;
  // Each reduced row writes only its own block rows of the destination.
  platform::ParallelFor(0, rh, 4, [&](int64_t r0, int64_t r1) {
    // Room for a 5 x 5 window of three values each, which is what factor 4 needs; factors 2 and 3
    // use 3 x 3. A factor of 6 or more would need a larger buffer. Each range has its own, as
    // ranges run in parallel.
    double samples[3 * 25];
    for (int32_t ry = (int32_t)r0; ry < (int32_t)r1; ++ry) {
      const int32_t ya = std::min(h, ry * f), yb = std::min(h, ya + f);
      // The window is cut at the image border, so a corner with a 3 x 3 window keeps only 4
      // samples.
      const int32_t wy0 = std::max(0, ry - half), wy1 = std::min(rh - 1, ry + half);
      for (int32_t rx = 0; rx < rw; ++rx) {
        const int32_t xa = std::min(w, rx * f), xb = std::min(w, xa + f);
        const int32_t wx0 = std::max(0, rx - half), wx1 = std::min(rw - 1, rx + half);
        // Starts each range inverted, so that the first sample sets both ends.
        int32_t lo[4] = {65535, 65535, 65535, 65535}, hi[4] = {0, 0, 0, 0};  // B, G, R of the photo; alpha
        int32_t n = 0;
        for (int32_t y = wy0; y <= wy1; ++y)
          for (int32_t x = wx0; x <= wx1; ++x, ++n) {
            const uint16_t* p = small.Pixel(x, y);
            const int32_t v[4] = {p[0], p[1], p[2], result.Pixel(x, y)[3]};
            for (int c = 0; c < 4; ++c) lo[c] = std::min(lo[c], v[c]), hi[c] = std::max(hi[c], v[c]);
          }
        const uint16_t* own = result.Pixel(rx, ry);
        double plane[3];
        bool fitted = false;
        int cu = 2, cv = 1;  // channel indices of u and v
        // A plane has three coefficients, so at least four samples are required. In flat areas the
        // block simply takes the alpha of its reduced pixel.
        if (hi[3] - lo[3] >= kFitAlphaRange && n >= 4) {
          // Two channels keep the fit at three unknowns. With ranges of 500 for blue, 3000 for
          // green and 8000 for red, blue is dropped; it is also dropped when the smallest range is
          // shared.
          const int32_t rangeB = hi[0] - lo[0], rangeG = hi[1] - lo[1], rangeR = hi[2] - lo[2];
          // Drop the channel that varies least.
          if (rangeR < rangeG && rangeR < rangeB)
            cu = 1, cv = 0;
          else if (rangeG < rangeR && rangeG < rangeB)
            cu = 2, cv = 0;
          else
            cu = 2, cv = 1;
          int32_t k = 0;
          for (int32_t y = wy0; y <= wy1; ++y)
            for (int32_t x = wx0; x <= wx1; ++x, k += 3) {
              const uint16_t* p = small.Pixel(x, y);
              // The order within each triple has to match the use of plane below: first and second
              // channel, then alpha.
              samples[k] = p[cu];
              samples[k + 1] = p[cv];
              samples[k + 2] = result.Pixel(x, y)[3];
            }
          // If the fit does not succeed, fitted stays false and the block falls back to its
          // reduced alpha.
          fitted = FitPlaneLeastSquares(samples, n, plane) == 1;
        }
        for (int32_t y = ya; y < yb; ++y) {
          const uint16_t* s = src.Pixel(xa, y);
          uint16_t* d = dst.Pixel(xa, y);
          for (int32_t x = xa; x < xb; ++x, s += 4, d += 4) {
            int32_t a = own[3];
            if (fitted) {
              // The plane was fitted on block means but is applied to single photo pixels.
              // Coefficients 0.5, 0.25 and -1000 with channel values 8000 and 4000 give an alpha
              // of 4000.
              const double e = plane[0] * s[cu] + plane[1] * s[cv] + plane[2];
              // Written as a negated comparison so that a result that is not a number also becomes
              // 0, before the conversion to an integer.
              a = !(e > 0) ? 0 : e >= 65535 ? 65535 : (int32_t)e;
            }
            d[3] = (uint16_t)a;
            // Nearly transparent pixels are blended towards the reduced result's colour, fully at
            // alpha 0. At alpha 51 the reduced colour counts four fifths: 1000 there and 6000 in
            // the photo give 2000. Since the limit lies below 255, both weights stay positive or
            // zero.
            if (a < kColourPullBelow)
              for (int c = 0; c < 3; ++c) d[c] = (uint16_t)((own[c] * (255 - a) + d[c] * a) / 255);
          }
        }
      }
    }
  });
  return 1;
}
