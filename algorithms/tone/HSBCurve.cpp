/*
 * Adjusts hue, saturation and brightness by amounts looked up at each pixel's original hue. Run
 * takes the tables straight from the parameter pointer and starts the bands, which only read them.
 * Each band converts one row at a time in its own buffer, edits it and converts it back into the
 * destination.
 */
#include "algorithms/tone/HSBCurve.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"

int CHSBCurve::Run() {
  // The pointer carries no length: the caller must supply three tables of 65536 entries, in the
  // order hue, saturation, brightness.
  m_pTables = static_cast<const uint16_t*>(m_pParams);
  if (!m_pTables || !m_pSource || !m_pDest || m_pSource->IsEmpty() || !MatchImageSize(*m_pSource, *m_pDest))
    return 0;
  SplitIntoBands(0, 0);
  RunParallel();
  return m_bSuccess;
}

int CHSBCurve::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* S = band->source;
  ImageBGRA16* D = band->dest;
  if (!S || !D || S->IsEmpty() || D->width != S->width || D->height != S->height) return 0;
  const uint16_t* hueTable = m_pTables;
  const uint16_t* satTable = m_pTables + TONE_LUT_SIZE;
  const uint16_t* briTable = m_pTables + 2 * TONE_LUT_SIZE;
  const int32_t w = S->width;
  const size_t rowBytes = (size_t)w * ImageBGRA16::kPixelSize;
  std::vector<uint16_t> row;
  if (!platform::TryResize(row, 4 * (size_t)w)) return 0;
  for (int32_t y = band->firstOutputRow; y < band->endOutputRow; ++y) {
    std::memcpy(row.data(), S->Row(y - band->firstRow), rowBytes);
    ConvertBGRA16ToHSL(row.data(), w);
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* q = &row[4 * x];
      const int32_t h = q[2];  // every table is read at the hue the pixel had
      int64_t s = q[1], L = q[0];
      // Hue is circular, so the sum wraps: 60000 with entry 40000 becomes 1696.
      if (hueTable[h] != HSB_CURVE_NEUTRAL) q[2] = (uint16_t)((h + hueTable[h] - 32768) & 0xFFFF);
      // Entry 32768 means 100 percent and 49152 means 150.
      const int64_t f = ((int64_t)satTable[h] * 100) >> 15;
      if (f != 100) s = std::min<int64_t>(f * s / 100, 65535);
      const int64_t g = ((int64_t)briTable[h] * 100) >> 15;
      if (g != 100) {
        // Greys keep their brightness; the change is full from a saturation of about 44844.
        const int64_t k = std::clamp<int64_t>((s - 5000) * 256 / 40000, 0, 255);
        // The weight k uses the saturation already changed above. At s = 25000 it is 128, so L =
        // 20000 with g = 150 becomes 25019.
        const int64_t m = std::min<int64_t>(g * L / 100, 65535);
        L = L + (m - L) * k / 255;
      }
      q[1] = (uint16_t)s;
      q[0] = (uint16_t)L;
    }
    ConvertHSLToBGRA16(row.data(), w);
    std::memcpy(D->Row(y - band->firstRow), row.data(), rowBytes);
  }
  return 1;
}
