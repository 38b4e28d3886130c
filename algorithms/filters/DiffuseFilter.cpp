/*
 * Adds a glow by tone-mapping the picture, blurring the result and blending it with the original,
 * band by band. Run fixes the radius, the tone table and the band split before RunParallel starts,
 * and ProcessBand only reads those members. Each band keeps the source pixels intact until the
 * blend, which needs them for colour and alpha.
 */
#include "algorithms/filters/DiffuseFilter.h"

#include <algorithm>
#include <cmath>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/ToneLut.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"

namespace {

double UsableSigma(double sigma) {
  // The negated test also turns a NaN into 0.
  if (!(sigma > 0)) return 0;
  return std::min(sigma, 100000.0);
}

}  // namespace

void CDiffuseFilter::BuildToneTable(const DiffuseParams& params, uint16_t* table) {
  const int64_t h = params.highlight;
  // In mix mode with highlight and shadow at 0 the range is 0 to 65535 and the table is the
  // identity. In add mode with highlight 0 it is 55000 to 60000, so 57500 maps to 32767.
  const int64_t black = params.blendMode ? 55000 - 100 * h : 30 * (int64_t)params.shadow;
  const int64_t white = params.blendMode ? 60000 - 30 * h : 65535 - 200 * h;
  for (int64_t i = 0; i < TONE_LUT_SIZE; ++i) {
    if (i < black) {
      table[i] = 0;
    } else if (i < white) {
      const double v = std::trunc((double)(i - black) * 65535.0 / (double)(white - black));
      table[i] = (uint16_t)std::clamp(v, 0.0, 65535.0);
    } else {
      table[i] = 65535;
    }
  }
}

int CDiffuseFilter::Run() {
  CopyParams(m_params);
  m_params.radius = UsableSigma(m_params.radius);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;
  if (!platform::TryResize(m_tone, TONE_LUT_SIZE)) return 0;
  BuildToneTable(m_params, m_tone.data());
  const double r = m_params.radius;
  const double rows = std::trunc(4 * r + 1 - GaussReduceFactor(r));
  // At least what the blur of a band reads, so that bands give the picture one band gives.
  const int32_t overlap =
      std::max(rows > 0 ? (int32_t)rows : 0, CGaussBlur::BandOverlapRows(r, m_pSource->width, m_pSource->height));
  // Must be set before the bands start, because ProcessBand reads it to decide who reports
  // progress.
  m_bSingleBand = SplitIntoBands(overlap, 0) == 1;
  RunParallel();
  SetProgress(100);
  return m_bSuccess;
}

int CDiffuseFilter::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* src = band->source;
  ImageBGRA16* dst = band->dest;
  if (!src || src->IsEmpty() || !dst) return 0;
  const int32_t w = src->width;
  // The tone-mapped band goes into the destination, unless that is the source itself.
  ImageBGRA16 own, blurred;
  // The blend still needs the original pixels, so the source must not be tone-mapped in place.
  ImageBGRA16* mapped = dst != src ? dst : &own;
  auto fail = [&] {
    own.Free();
    blurred.Free();
    return 0;
  };
  if (!mapped->CopyFrom(src)) return fail();
  const uint16_t* tone = m_tone.data();
  ForEachRowBand(mapped->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint16_t* p = mapped->Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) {
        p[0] = tone[p[0]];
        p[1] = tone[p[1]];
        p[2] = tone[p[2]];
      }
    }
  });

  if (m_bSingleBand) SetProgress(10);
  CGaussBlur blur;
  // A lone band shows the blur's progress between 10 and 70; cut bands report by band.
  if (m_bSingleBand)
    AdoptStep(blur, 10, 70);
  else
    AdoptStep(blur, 0, 0);
  // The blur gets the band's first row and the full picture height along with the band itself.
  if (!blur.BlurBandBGRA16(mapped, &blurred, m_params.radius, band->firstRow, m_pSource->height)) return fail();
  if (m_bSingleBand) SetProgress(70);

  const bool add = m_params.blendMode != 0;
  const int64_t amount = m_params.amount;
  ForEachRowBand(dst->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* o = src->Row(y);
      const uint16_t* g = blurred.Row(y);
      uint16_t* d = dst->Row(y);
      for (int32_t i = 0; i < 4 * w; i += 4) {
        for (int ch = 0; ch < 3; ++ch) {
          // With amount 35, glow 60000 and original 50000, adding gives 71000, clamped to 65535,
          // and mixing gives 53500. The clamp also covers amounts outside 0 to 100.
          const int64_t v = add ? amount * g[i + ch] / 100 + o[i + ch]
                                : (g[i + ch] * amount + o[i + ch] * (100 - amount)) / 100;
          d[i + ch] = (uint16_t)std::clamp<int64_t>(v, 0, 65535);
        }
        d[i + 3] = o[i + 3];
      }
    }
  });
  own.Free();
  blurred.Free();
  return 1;
}
