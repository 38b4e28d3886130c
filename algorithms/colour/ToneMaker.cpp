/*
 * Mixes each pixel toward grey and then toward a tint that depends on its level. BuildToneTables
 * turns the three tint colours into one table per channel, and ProcessBand, run on the bands by
 * RunParallel, looks up the desaturated value there and blends the two by the tint strength. The
 * tables are shared by the bands and only read there, so they must be complete before the bands
 * start and may be emptied only after they end.
 */
#include "algorithms/colour/ToneMaker.h"

#include <algorithm>
#include <cmath>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "core/ColorTables.h"
#include "platform/Failure.h"

namespace {

// Where the tint of ratio k takes level i: slope k, and for k > 1 bent back toward the identity
// above half of 65536 / k.
int64_t TintTarget(int64_t i, double k) {
  const int64_t straight = (int64_t)std::trunc((double)i * k);
  if (k < 1) return straight;
  const int64_t q = (int64_t)std::trunc(65536.0 / (2 * k));
  if (i < q) return straight;
  // The weight falls from 256 at q to 0 near the top, so the curve has no jump at q and stays
  // within range. For k = 2, q is 16384, and level 32768 gets w = 170 and the target 54528 instead
  // of 65536.
  const int64_t w = (256 * (65536 - i)) / (65536 - q);
  const int64_t r = straight * w + (256 - w) * i;
  return r > 16777215 ? 65535 : r >> 8;
}

// The R, G, B ratios of a tint to its luma; a black tint (luma 0) leaves every level as it is.
void TintRatios(const uint16_t* tint, double* kR, double* kG, double* kB) {
  const int32_t b = tint[0], g = tint[1], r = tint[2];
  // A neutral grey tint has a luma equal to its channels, so its ratios are 1 and it changes
  // nothing.
  const int32_t y = (6 * g + 3 * r + b) / 10;
  if (y == 0) {
    *kR = *kG = *kB = 1.0;
    return;
  }
  *kR = (double)r / y;
  *kG = (double)g / y;
  *kB = (double)b / y;
}

}  // namespace

int CToneMaker::BuildToneTables() {
  if (!platform::TryResize(m_tables, 3 * (size_t)TONE_LUT_SIZE)) return 0;
  const int64_t L64 = SrgbDecodeTable[64], L120 = SrgbDecodeTable[120], L160 = SrgbDecodeTable[160],
                L192 = SrgbDecodeTable[192];
  const int64_t F = L192 + 4000, E = L64 - 700;
  double ks[3][3];  // [shadow, midtone, highlight][R, G, B]
  TintRatios(m_params.shadow, &ks[0][0], &ks[0][1], &ks[0][2]);
  TintRatios(m_params.midtone, &ks[1][0], &ks[1][1], &ks[1][2]);
  TintRatios(m_params.highlight, &ks[2][0], &ks[2][1], &ks[2][2]);

  for (int64_t i = 0; i < TONE_LUT_SIZE; ++i) {
    // Weights run from 0 to 256. Neighbouring zones overlap: shadow fades out at L120 + 700 while
    // midtone rises from E, and highlight reaches 256 exactly at L192.
    int64_t ws = 0, wm = 0, wh = 0;
    if (i < L64)
      ws = 256;
    else if (i < L120 + 700)
      ws = ((L64 - i) * 256) / (L120 - L64 + 700) + 256;
    if (i >= E) {
      if (i < L120)
        wm = ((i - E) * 256) / (L120 - E);
      else if (i < L160)
        wm = 256;
      else if (i < F)
        wm = ((L160 - i) * 256) / (F - L160) + 256;
    }
    if (i >= L160 - 4000) wh = i < L192 ? ((i - L160 + 4000) * 256) / (F - L160) : 256;

    for (int c = 0; c < 3; ++c) {
      // Each target is computed from the level i, not from x, and x is then moved toward it. The
      // order matters: a later zone with weight 256 replaces what the earlier ones left.
      int64_t x = i;
      if (ws > 0) x = i + ((ws * (TintTarget(i, ks[0][c]) - i)) >> 8);
      if (wm > 0) x = x + ((wm * (TintTarget(i, ks[1][c]) - x)) >> 8);
      if (wh > 0) x = x + ((wh * (TintTarget(i, ks[2][c]) - x)) >> 8);
      m_tables[(size_t)c * TONE_LUT_SIZE + i] = (uint16_t)std::clamp<int64_t>(x, 0, 65535);
    }
  }
  return 1;
}

int CToneMaker::Run() {
  m_params = ToneMakerParams();
  CopyParams(m_params);
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty()) return 0;
  if (m_params.desaturation == 0 && m_params.tint == 0) return m_pDest->CopyFrom(m_pSource) ? 1 : 0;
  if (!MatchImageSize(*m_pSource, *m_pDest) || !BuildToneTables()) return 0;
  SplitIntoBands(0, 0);
  RunParallel();
  m_tables = {};
  return m_bSuccess;
}

int CToneMaker::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* S = band->source;
  ImageBGRA16* D = band->dest;
  if (!S || !D || S->IsEmpty() || D->width != S->width || D->height != S->height || m_tables.empty()) return 0;
  const int64_t wR = m_params.weightR, wG = m_params.weightG, wB = m_params.weightB;
  const int64_t d = m_params.desaturation, e = m_params.tint;
  const uint16_t* tables[3] = {Table(2), Table(1), Table(0)};  // by B, G, R slot
  const int32_t w = S->width;
  for (int32_t y = band->firstOutputRow; y < band->endOutputRow; ++y) {
    const uint16_t* in = S->Row(y - band->firstRow);
    uint16_t* out = D->Row(y - band->firstRow);
    for (int32_t x = 0; x < w; ++x, in += 4, out += 4) {
      const int64_t grey = (wR * in[2] + wG * in[1] + wB * in[0]) / 100;
      uint16_t v[4];
      for (int c = 0; c < 3; ++c) {
        // The clamp also keeps the table index valid for percentages outside 0..100. With d = 50,
        // a channel of 30000 and grey 20000 give 25000; a table value of 30000 at e = 40 then
        // gives 27000.
        const int64_t desat = std::clamp<int64_t>(((100 - d) * in[c] + d * grey) / 100, 0, 65535);
        v[c] = (uint16_t)std::clamp<int64_t>((e * tables[c][desat] + (100 - e) * desat) / 100, 0, 65535);
      }
      v[3] = in[3];
      out[0] = v[0];
      out[1] = v[1];
      out[2] = v[2];
      out[3] = v[3];
    }
  }
  return 1;
}
