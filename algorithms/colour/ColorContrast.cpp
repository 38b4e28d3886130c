/*
 * Raises the contrast of saturation by comparing each pixel with a blurred copy of the picture.
 * Run converts a copy of the source to HSL, blurs it once as a whole and shares both images with
 * the bands through two pointers. ProcessBand then moves each saturation away from its blurred
 * value and converts the row back to BGRA. A strength of 0 is a plain copy.
 */
#include "algorithms/colour/ColorContrast.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/filters/GaussBlur.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"

double CColorContrast::BlurSigma(int32_t width, int32_t height) { return std::min(width, height) / 50.0; }

int CColorContrast::Run() {
  m_params = ColorContrastParams();
  CopyParams(m_params);
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty()) return 0;
  if (m_params.strength == 0) return m_pDest->CopyFrom(m_pSource) ? 1 : 0;
  m_dSigma = BlurSigma(m_pSource->width, m_pSource->height);

  ScopedImage16 hsl, blurred;
  if (!hsl->CopyFrom(m_pSource) || !MatchImageSize(*m_pSource, *m_pDest)) return 0;
  ConvertBGRA16ToHSL(hsl->Pixels(), (int64_t)hsl->pixelCount);
  SetProgress(5);
  {
    CGaussBlur blur;
    AdoptStep(blur, 5, 80);
    if (!blur.BlurBGRA16(hsl.get(), blurred.get(), m_dSigma)) return 0;
  }
  if (blurred->width != hsl->width || blurred->height != hsl->height) return 0;
  SetProgress(80);

  m_pHsl = hsl.get();
  m_pBlurred = blurred.get();
  NarrowProgressRange(80, 100);
  SplitIntoBands(0, 0);
  RunParallel();
  RestoreProgressRange();
  // Both pointers refer to images local to Run, so they are cleared before those images go out of
  // scope.
  m_pHsl = m_pBlurred = nullptr;
  SetProgress(100);
  return m_bSuccess;
}

int CColorContrast::ProcessBand(AlgorithmBand* band) {
  ImageBGRA16* D = band->dest;
  if (!D || !m_pHsl || !m_pBlurred || D->width != m_pHsl->width) return 0;
  const int32_t w = D->width;
  const size_t rowBytes = (size_t)w * ImageBGRA16::kPixelSize;
  std::vector<uint16_t> row;
  if (!platform::TryResize(row, 4 * (size_t)w)) return 0;
  // Saturation that stands out from its surroundings is pushed further out, low saturations more.
  const int64_t k = m_params.strength;
  for (int32_t y = band->firstOutputRow; y < band->endOutputRow; ++y) {
    std::memcpy(row.data(), m_pHsl->Row(y), rowBytes);
    const uint16_t* b = m_pBlurred->Row(y);
    for (int32_t x = 0; x < w; ++x) {
      const int64_t s = row[4 * x + 1], sb = b[4 * x + 1];
      // For a positive k the amount falls from k at saturation 0 to about k / 2 at full
      // saturation. With k = 100, s = 32768 and sb = 30768 it is (100 + 50) / 2 = 75, so s gains
      // 2000 * 75 / 100 = 1500.
      const int64_t amount = (k + (((65536 - s) * k) >> 16)) / 2;
      row[4 * x + 1] = (uint16_t)std::clamp<int64_t>(s + ((s - sb) * amount) / 100, 0, 65535);
    }
    ConvertHSLToBGRA16(row.data(), w);
    std::memcpy(D->Row(y - band->firstRow), row.data(), rowBytes);
  }
  return 1;
}
