/*
 * Sends each pixel through ready-made 65536-entry tables and computes no curve itself. Run takes
 * the record, checks the table pointer and length against the mode, then splits the picture into
 * bands. ProcessBand relies on that check and reads the tables without a test of its own; the
 * bands share them read-only.
 */
#include "algorithms/tone/Curve.h"

#include <cstring>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"

namespace {

int32_t TablesNeeded(int32_t mode) {
  if (mode == CURVE_MODE_RGB || mode == CURVE_MODE_LUMA) return 1;
  if (mode >= 1 && mode <= 3) return 3;
  return 0;
}

}  // namespace

int CCurve::Run() {
  m_params = CurveParams();
  CopyParams(m_params);
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty() || !MatchImageSize(*m_pSource, *m_pDest)) return 0;
  const int32_t needed = TablesNeeded(m_params.mode);
  // Modes outside 0..4 need no tables, so they pass here without any and end as a plain copy in
  // ProcessBand.
  if (needed > 0 && (!m_params.tables || m_params.entries < needed * TONE_LUT_SIZE)) return 0;
  // Every mode maps each pixel on its own and writes all its samples.
  m_bPixelwise = true;
  SplitIntoBands(0, 0);
  RunParallel();
  return m_bSuccess;
}

int CCurve::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* S = band->source;
  ImageBGRA16* D = band->dest;
  if (!S || !D || S->IsEmpty() || D->width != S->width || D->height != S->height) return 0;
  const int32_t y0 = band->firstOutputRow - band->firstRow, y1 = band->endOutputRow - band->firstRow;
  const uint16_t* t = m_params.tables;
  const bool stream = m_pSource && m_pDest && ShouldStreamTonePass(*m_pSource, *m_pDest);
  switch (m_params.mode) {
    case CURVE_MODE_RGB:
      ApplyLutsToRows(*S, *D, y0, y1, t, t, t, stream);
      break;
    case 1:
    case 2:
    case 3:
      // The tables lie in the order R, G, B but the samples in the order B, G, R, so the third
      // table goes first.
      ApplyLutsToRows(*S, *D, y0, y1, t + 2 * TONE_LUT_SIZE, t + TONE_LUT_SIZE, t, stream);
      break;
    case CURVE_MODE_LUMA: {
      // The band buffer (or the whole picture for a lone band) goes through YCbCr as a whole.
      if (!D->CopyFrom(S)) return 0;
      D->RGBToYCbCr();
      const int32_t w = D->width;
      for (int32_t y = y0; y < y1; ++y) {
        uint16_t* p = D->Row(y);
        // Sample 2 holds the luma after the conversion; the other samples stay as they are, so the
        // curve changes tone and not chroma.
        for (int32_t x = 0; x < w; ++x) p[4 * x + 2] = t[p[4 * x + 2]];
      }
      D->YCbCrToRGB();
      break;
    }
    default:
      if (S != D)
        for (int32_t y = y0; y < y1; ++y)
          std::memcpy(D->Row(y), S->Row(y), (size_t)S->width * ImageBGRA16::kPixelSize);
      break;
  }
  return 1;
}
