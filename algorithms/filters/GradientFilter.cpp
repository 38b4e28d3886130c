/*
 * Blends two renderings of the source along a straight ramp, then mixes that blend over the
 * source. Run has RenderEnds produce both renderings first, one into m_firstEnd and the other into
 * the destination, then checks their sizes, sets m_dRadius and starts the bands. ProcessBand reads
 * the second rendering back from m_pDest, so both must be complete before the bands run.
 */
#include "algorithms/filters/GradientFilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algorithms/colour/FilmAdjust.h"
#include "algorithms/colour/ToneMaker.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"

namespace {

// Film exposure of one end, trunc(v x 10), held in range for records from outside.
int32_t EndExposure(double v) {
  const double e = std::trunc(v * 10);
  // NaN is the one value unequal to itself; clamp would let it through, and converting it to an
  // integer is undefined.
  if (!(e == e)) return 0;
  return (int32_t)std::clamp(e, -1e6, 1e6);
}

}  // namespace

int CGradientFilter::RenderEnds() {
  if (m_params.mode != 0) {
    const double m = m_params.middle;
    for (int end = 0; end < 2; ++end) {
      FilmAdjustParams film;
      // With the default middle of -1 the ends get exposures -20 and 0.
      film.exposure = EndExposure(end == 0 ? m - 1 : m + 1);
      CAFilmAdjust step;
      AdoptStep(step, end * 10, end * 10 + 10);
      step.m_pSource = m_pSource;
      step.m_pDest = end == 0 ? &m_firstEnd : m_pDest;
      step.m_pParams = &film;
      if (!step.Run()) return 0;
    }
    return 1;
  }
  for (int end = 0; end < 2; ++end) {
    ToneMakerParams tone;
    tone.weightR = 33;
    tone.weightG = 33;
    tone.weightB = 34;
    tone.desaturation = 0;
    tone.tint = 50;
    const uint16_t* tint = end == 0 ? m_params.tintA : m_params.tintB;
    for (uint16_t* target : {tone.shadow, tone.midtone, tone.highlight}) std::copy(tint, tint + 4, target);
    CToneMaker step;
    AdoptStep(step, end * 10, end * 10 + 10);
    step.m_pSource = m_pSource;
    step.m_pDest = end == 0 ? &m_firstEnd : m_pDest;
    step.m_pParams = &tone;
    if (!step.Run()) return 0;
  }
  return 1;
}

int CGradientFilter::Run() {
  CopyParams(m_params);
  // The second end is rendered into the destination, so sharing it with the source would destroy
  // the pixels that the final mix still needs.
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest || m_pDest == m_pSource) return 0;
  if (!RenderEnds()) return 0;
  // ProcessBand indexes both renderings with the source's rows and columns, so a differing size
  // would read the wrong pixels or run past a buffer.
  if (m_firstEnd.width != m_pSource->width || m_firstEnd.height != m_pSource->height ||
      m_pDest->width != m_pSource->width || m_pDest->height != m_pSource->height)
    return 0;
  const double h2 = m_pSource->height / 2.0, w2 = m_pSource->width / 2.0;
  m_dRadius = std::sqrt(h2 * h2 + w2 * w2);
  SplitIntoBands(0, 0);
  RunParallel();
  return m_bSuccess;
}

int CGradientFilter::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* src = band->source;
  ImageBGRA16* dst = band->dest;
  if (!src || !dst || m_firstEnd.IsEmpty() || !(m_dRadius > 0)) return 0;
  const int32_t W = m_pSource->width, H = m_pSource->height;
  const double theta = m_params.angle * 3.14159265359 / 180;
  const double c = std::cos(theta), s = std::sin(theta);
  const int64_t g10 = 10 * (int64_t)m_params.start, h10 = 10 * (int64_t)m_params.end;
  const int64_t strength = m_params.strength;
  // The blend weight depends only on the position p (0..1000) along the gradient, and the
  // column's share of p only on x.
  int64_t weight[1001];
  // Testing h10 first means the division is reached only when g10 < p <= h10, so start equal to
  // end gives a hard step, not a division by zero. With 33 and 66, p = 495 gives 165 * 255 / 330 =
  // 127.
  for (int64_t p = 0; p <= 1000; ++p) weight[p] = p > h10 ? 255 : p > g10 ? (p - g10) * 255 / (h10 - g10) : 0;
  std::vector<double> across;
  if (!platform::TryResize(across, W)) return 0;
  for (int32_t x = 0; x < W; ++x) across[x] = std::clamp((x - W / 2.0) / m_dRadius, -1.0, 1.0) * s;

  const int32_t first = band->firstRow;
  ForEachRowBand(band->endOutputRow - band->firstOutputRow, W, [&](int32_t r0, int32_t r1) {
    for (int32_t y = band->firstOutputRow + r0; y < band->firstOutputRow + r1; ++y) {
      const double down = std::clamp((y - H / 2.0) / m_dRadius, -1.0, 1.0) * c;
      const uint16_t* o = src->Row(y - first);
      const uint16_t* second = m_pDest->Row(y);  // the second end was rendered into the destination
      const uint16_t* firstEnd = m_firstEnd.Row(y);
      uint16_t* d = dst->Row(y - first);
      for (int32_t x = 0; x < W; ++x) {
        // Dividing by the half diagonal keeps t within 0..1000 at every angle. An 800 x 600
        // picture has radius 500, so at angle 0 the top row gives (-0.6 + 1) * 500 = 200 and the
        // ramp starts there, not at 0.
        const double t = (down + across[x] + 1) * 500;
        const int64_t w = weight[t <= 0 ? 0 : t >= 1000 ? 1000 : (int64_t)t];
        const int32_t i = 4 * x;
        for (int ch = 0; ch < 3; ++ch) {
          const int64_t mixed = (second[i + ch] * w + firstEnd[i + ch] * (255 - w)) / 255;
          // A strength outside 0..100 extrapolates, hence the signed 64-bit sum and the clamp
          // below: 150 with source 10000 and blend 60000 gives 85000, stored as 65535.
          const int64_t value = (o[i + ch] * (100 - strength) + strength * mixed) / 100;
          d[i + ch] = (uint16_t)std::clamp<int64_t>(value, 0, 65535);
        }
        d[i + 3] = o[i + 3];
      }
    }
  });
  return 1;
}
