/*
 * Replaces each colour channel by a weighted sum of the source's R, G and B, or replaces only the
 * luma by such a sum. Run first copies the source into the destination, which also carries the
 * alpha over, then rewrites rows in parallel. The luma path converts the destination to YCbCr,
 * overwrites word 2 and converts back.
 */
#include "algorithms/colour/ColorMixer.h"

#include <algorithm>

#include "algorithms/framework/CurveTables.h"
#include "core/ImageParallel.h"

namespace {

// Weights 30, 60, 10 on r = 10000, g = 20000, b = 30000 give 18000, and a constant of 10 adds
// 6553. Negative weights can take the sum below 0, which the clamp catches.
inline uint16_t Mix(const ColorMixerRow& m, int64_t r, int64_t g, int64_t b) {
  const int64_t v = (r * m.r + g * m.g + b * m.b) / 100 + (int64_t)m.constant * 65535 / 100;
  return (uint16_t)std::clamp<int64_t>(v, 0, 65535);
}

}  // namespace

int CColorMixer::Run() {
  m_params = ColorMixerParams();
  CopyParams(m_params);
  const ColorMixerParams& p = m_params;
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty()) return 0;
  // The luma mixer reads the source's colours after the destination went to YCbCr.
  ScopedImage16 original;
  const ImageBGRA16* source = m_pSource;
  if (m_pSource == m_pDest && p.mode != 0) {
    if (!original->CopyFrom(m_pSource)) return 0;
    source = original.get();
  }
  if (!m_pDest->CopyFrom(source)) return 0;
  const ImageBGRA16& src = *source;
  ImageBGRA16& dst = *m_pDest;
  const int32_t w = src.width;

  if (p.mode == 0) {
    ForEachRowBand(src.height, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint16_t* in = src.Row(y);
        uint16_t* out = dst.Row(y);
        for (int32_t x = 0; x < w; ++x, in += 4, out += 4) {
          // All three inputs are read before the first write, since in and out are the same row
          // when working in place.
          const int64_t r = in[2], g = in[1], b = in[0];
          out[2] = Mix(p.red, r, g, b);
          out[1] = Mix(p.green, r, g, b);
          out[0] = Mix(p.blue, r, g, b);
        }
      }
    });
  } else {
    // Only the luma is re-mixed; the chroma of the source stays.
    dst.RGBToYCbCr();
    ForEachRowBand(src.height, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint16_t* in = src.Row(y);
        uint16_t* out = dst.Row(y);
        for (int32_t x = 0; x < w; ++x, in += 4, out += 4) out[2] = Mix(p.luma, in[2], in[1], in[0]);
      }
    });
    dst.YCbCrToRGB();
  }
  SetProgress(100);
  return 1;
}
