/*
 * Sharpens by adding a curve-weighted multiple of the gap between each colour value and its
 * blurred neighbourhood. Run copies the parameters, cuts the picture into overlapping bands and
 * starts the parallel run, which calls ProcessBand; that and the direct entry Sharpen both end in
 * SharpenBand. There the source is copied to the destination, then blurred into a separate buffer,
 * and the destination is corrected in place.
 */
#include "algorithms/filters/Sharpen.h"

#include <algorithm>
#include <cmath>

#include "algorithms/filters/GaussBlur.h"
#include "core/ImageParallel.h"

namespace {

// Stored records are outside input: a sigma that is not a number blurs nothing, and one beyond any
// picture side is held there.
double UsableSigma(double sigma) {
  if (!(sigma > 0)) return 0;
  return std::min(sigma, 100000.0);
}

}  // namespace

int32_t CSharpen::OverlapRows(double sigma, int32_t width, int32_t height) {
  sigma = UsableSigma(sigma);
  const double rows = std::trunc(4 * sigma + 1 - GaussReduceFactor(sigma));
  return std::max(rows > 0 ? (int32_t)rows : 0, CGaussBlur::BandOverlapRows(sigma, width, height));
}

int CSharpen::Run() {
  CopyParams(m_params);
  m_params.sigma = UsableSigma(m_params.sigma);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;
  SplitIntoBands(OverlapRows(m_params.sigma, m_pSource->width, m_pSource->height), 0);
  RunParallel();
  return m_bSuccess;
}

int CSharpen::ProcessBand(AlgorithmBand* band) {
  return SharpenBand(band->source, band->dest, m_params, band->firstRow, m_pSource->height);
}

int CSharpen::Sharpen(const ImageBGRA16* source, ImageBGRA16* dest, const SharpenParams& record) {
  return source ? SharpenBand(source, dest, record, 0, source->height) : 0;
}

int CSharpen::SharpenBand(const ImageBGRA16* source, ImageBGRA16* dest, const SharpenParams& record,
                          int32_t firstRow, int32_t pictureHeight) {
  if (!source || source->IsEmpty() || !dest) return 0;
  // The loop below takes its unsharpened values from dest, so the copy must come first; it also
  // supplies the alpha, which the loop leaves alone.
  if (dest != source && !dest->CopyFrom(source)) return 0;
  if (!record.curve) return 1;

  ImageBGRA16 blurred;
  CGaussBlur blur;
  AdoptStep(blur, 0, 0);  // an empty range: the blur reports nothing
  if (!blur.BlurBandBGRA16(source, &blurred, UsableSigma(record.sigma), firstRow, pictureHeight)) {
    blurred.Free();
    return 0;
  }
  const uint16_t* curve = record.curve;
  const int64_t k = record.amount;
  const int32_t w = dest->width;
  ForEachRowBand(dest->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint16_t* p = dest->Row(y);
      const uint16_t* b = blurred.Row(y);
      for (int32_t i = 0; i < 4 * w; i += 4) {
        for (int ch = 0; ch < 3; ++ch) {
          const int32_t d = p[i + ch] - b[i + ch];
          // With amount 30 and a curve value of 100, a value above its blur gains 100 * 30 / 50 =
          // 60, and one below it loses 100 * 30 / 100 = 30.
          const int64_t c = d >= 0 ? curve[d] * k / 50 : -(curve[-d] * k / 100);
          p[i + ch] = (uint16_t)std::clamp<int64_t>(p[i + ch] + c, 0, 65535);
        }
      }
    }
  });
  blurred.Free();
  return 1;
}
