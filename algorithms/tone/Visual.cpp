/*
 * Builds one tone table per colour channel and reuses them until the parameter record changes.
 * Exposure, contrast and colour balance are applied to the tables in that order, each on the
 * result of the last. ApplyVariant then needs one lookup pass over the picture.
 */
#include "algorithms/tone/Visual.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "platform/Failure.h"

int CVisual::ApplyVariant(const ImageBGRA16* src, ImageBGRA16* dst, int32_t step) {
  if (!src || !dst || src->IsEmpty()) return 0;
  const VisualParams& p = m_params;
  if (p.contrast == 0 && p.exposure == 0 && p.red == 0 && p.green == 0 && p.blue == 0)
    return dst->CopyFrom(src) ? 1 : 0;
  // Stored before the comparison, so that a new step size also rebuilds the tables.
  m_params.step = step;
  // Any change of the record, not only of the step, needs new tables.
  if (!HasTables() || std::memcmp(&m_built, &m_params, sizeof m_params) != 0) {
    if (!BuildVisualTables()) return 0;
  }
  return ApplyLutsToImage(*src, *dst, Table(2), Table(1), Table(0));
}

int CVisual::BuildVisualTables() {
  if (!platform::TryResize(m_tables, 3 * (size_t)TONE_LUT_SIZE)) return 0;
  const VisualParams& p = m_params;
  const int64_t s = p.step;
  uint16_t* tables[3] = {m_tables.data(), m_tables.data() + TONE_LUT_SIZE, m_tables.data() + 2 * TONE_LUT_SIZE};
  for (uint16_t* t : tables) FillIdentityLut(t);

  double gain;
  int32_t knee;
  if (p.exposure < 1) {
    // Darker steps multiply: exposure -2 at step 10 gives 0.95 squared, 0.9025. Brighter ones add:
    // +2 gives 1.2.
    gain = p.exposure == 0 ? 1.0 : std::pow(1 - s / 200.0, std::abs(p.exposure));
    knee = 5000;
  } else {
    gain = (double)(p.exposure * s) / 100 + 1;
    knee = (int32_t)std::min(std::trunc(gain) * 20000, 2e9);
  }
  for (uint16_t* t : tables) ScaleLutWithKnee(t, gain, knee);

  const double f = p.contrast < 1 ? std::pow(1 - s / 300.0, std::abs(p.contrast))
                                  : (double)(p.contrast * s) / 300 + 1;
  for (uint16_t* t : tables) ScaleLutAroundMid(t, f, 20000);

  const int64_t h[3] = {s * p.red * 70 + 32768, s * p.green * 70 + 32768, s * p.blue * 70 + 32768};
  const double y = (6.0 * h[1] + 3.0 * h[0] + h[2]) / 10;
  if (y > 0) {
    for (int c = 0; c < 3; ++c) {
      // Dividing by the weighted mean y keeps the overall brightness: red 1 at step 10 gives about
      // 1.015 for red and 0.994 for green and blue.
      const double k = h[c] / y;
      ScaleLutWithKnee(tables[c], k, k > 1 ? (int32_t)std::min(std::trunc(20000 * k), 2e9) : 0);
    }
  }
  m_built = m_params;
  return 1;
}
