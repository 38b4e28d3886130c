/*
 * Balances a picture by giving each channel a gain derived from a white point. Run takes the white
 * point from the parameters or has EstimateWhitePoint measure it, and ApplyWhiteBalance then turns
 * it into three tables and applies them to the destination in place. The destination must
 * therefore already hold the picture: the estimate leaves a levelled version there, while the mode
 * for a given white point copies the source. m_params carries the white point from one step to the
 * next.
 */
#include "algorithms/colour/WhiteBalance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/tone/AutoLevel.h"
#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

// Pixels whose R + G + B lies outside 38001 .. 38001 + 114998 say nothing about the cast.
constexpr uint32_t kSumLow = 38001;
constexpr uint32_t kSumSpan = 114998;
// Marks a pixel left out of the chroma histogram; never counted as neutral.
constexpr int32_t kExcluded = 0x7FFF;

// How far from grey a pixel is: half the summed channel differences of its chromaticity.
inline int32_t ChromaMark(uint32_t b, uint32_t g, uint32_t r) {
  const uint32_t s = b + g + r;
  // The subtraction is unsigned, so a sum below kSumLow wraps to a huge value and one comparison
  // rejects both ends. It also keeps s = 0 away from the divisions.
  if (s - kSumLow > kSumSpan) return kExcluded;
  const int32_t rn = (int32_t)(r * 256 / s), gn = (int32_t)(g * 256 / s), bn = (int32_t)(b * 256 / s);
  // Half the summed differences equals the largest share minus the smallest. B, G, R of 10000,
  // 20000, 30000 give shares 42, 85, 128 and a mark of 86. A pure primary would give 256, hence
  // the cap to the last histogram bin.
  const int32_t d = (std::abs(gn - bn) + std::abs(rn - gn) + std::abs(bn - rn)) / 2;
  return std::min(d, 255);
}

struct ChromaStats {
  uint64_t hist[256] = {};
  uint64_t counted = 0;
  uint64_t sum[3] = {};  // B, G, R
  uint64_t pixels = 0;
};

// Row chunks work on their own records, added up afterwards (integer sums: split-independent).
template <class Fn>
void OverRowChunks(const ImageBGRA16& img, std::vector<ChromaStats>* parts, Fn fn) {
  const int32_t h = img.height;
  // One chunk for every 262144 pixels, but at least one and no more than 64 or the number of rows;
  // the picture must have at least one row.
  const int32_t chunks = (int32_t)std::clamp<int64_t>((int64_t)img.pixelCount / (1 << 18), 1, std::min(64, h));
  // Assigning fresh records clears the sums of an earlier pass, so the same vector can serve
  // twice.
  parts->assign((size_t)chunks, ChromaStats());
  platform::ParallelForEach(0, chunks, [&](int64_t c) {
    // Neighbouring chunks share the same rounded boundary, so no row is skipped or taken twice: 10
    // rows in 3 chunks split at 0, 3, 6 and 10.
    const int32_t y0 = (int32_t)((int64_t)h * c / chunks), y1 = (int32_t)((int64_t)h * (c + 1) / chunks);
    ChromaStats& st = (*parts)[(size_t)c];
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* p = img.Row(y);
      for (int32_t x = 0; x < img.width; ++x, p += 4) fn(st, p);
    }
  });
}

// The band of hues, on the 0..255 hue circle, where fewer pixels are taken as neutral.
bool InGreenBand(uint16_t b, uint16_t g, uint16_t r) {
  uint16_t px[4] = {b, g, r, 0};
  ConvertBGRA16ToHSL(px, 1);
  const int32_t hue8 = px[2] / 257;
  return hue8 >= 65 && hue8 <= 113;
}

}  // namespace

int CWhiteBalance::Run() {
  // Starting from the defaults keeps an estimate of an earlier run out of this one.
  m_params = WhiteBalanceParams();
  if (m_pParams) std::memcpy(&m_params, m_pParams, sizeof m_params);
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty()) return 0;
  switch (m_params.mode) {
    case WB_MODE_AUTO:
      if (!EstimateWhitePoint()) return 0;
      break;
    case WB_MODE_AUTO_SOFT: {
      if (!EstimateWhitePoint()) return 0;
      // Green keeps its value. A white of B 20000, G 30000, R 40000 has luma 32000, so R becomes
      // 36000 and B 26000.
      const int32_t f = (6 * m_params.g + 3 * m_params.r + m_params.b) / 10;
      m_params.r = (uint16_t)((f + m_params.r) >> 1);
      m_params.b = (uint16_t)((f + m_params.b) >> 1);
      break;
    }
    case WB_MODE_NONE:
      return 1;
    default:
      if (!m_pDest->CopyFrom(m_pSource)) return 0;
      break;
  }
  return ApplyWhiteBalance();
}

int CWhiteBalance::EstimateWhitePoint() {
  // The estimate has to be measured on the levelled picture, because that is what the gains are
  // applied to.
  if (!CAutoLevel::AutoLevels(m_pSource, m_pDest, 0)) return 0;
  const ImageBGRA16& img = *m_pDest;

  std::vector<ChromaStats> parts;
  OverRowChunks(img, &parts, [](ChromaStats& st, const uint16_t* p) {
    const int32_t d = ChromaMark(p[0], p[1], p[2]);
    if (d != kExcluded) {
      ++st.hist[d];
      ++st.counted;
    }
    st.sum[0] += p[0];
    st.sum[1] += p[1];
    st.sum[2] += p[2];
    ++st.pixels;
  });
  ChromaStats all;
  for (const ChromaStats& st : parts) {
    for (int i = 0; i < 256; ++i) all.hist[i] += st.hist[i];
    all.counted += st.counted;
    for (int c = 0; c < 3; ++c) all.sum[c] += st.sum[c];
    all.pixels += st.pixels;
  }
  const uint64_t n = std::max<uint64_t>(all.pixels, 1);
  uint16_t mean[3];
  for (int c = 0; c < 3; ++c) mean[c] = (uint16_t)(all.sum[c] / n);
  // The plain mean stands as the answer when too few pixels qualify for the neutral search below.
  m_params.b = mean[0];
  m_params.g = mean[1];
  m_params.r = mean[2];
  if (all.counted <= 12) return 1;

  // The most neutral sixth of the counted pixels (a twelfth under a green cast) sets the white.
  uint64_t wanted = all.counted / 6;
  if (InGreenBand(mean[0], mean[1], mean[2])) wanted /= 2;
  int32_t j = 0;
  for (uint64_t running = 0; running < wanted && j < 256; ++j) running += all.hist[j];

  OverRowChunks(img, &parts, [j](ChromaStats& st, const uint16_t* p) {
    // Excluded pixels carry a mark far above the highest possible j, so this test drops them too.
    if (ChromaMark(p[0], p[1], p[2]) > j) return;
    st.sum[0] += p[0];
    st.sum[1] += p[1];
    st.sum[2] += p[2];
    ++st.pixels;
  });
  ChromaStats neutral;
  for (const ChromaStats& st : parts) {
    for (int c = 0; c < 3; ++c) neutral.sum[c] += st.sum[c];
    neutral.pixels += st.pixels;
  }
  if (neutral.pixels > 0) {
    m_params.b = (uint16_t)(neutral.sum[0] / neutral.pixels);
    m_params.g = (uint16_t)(neutral.sum[1] / neutral.pixels);
    m_params.r = (uint16_t)(neutral.sum[2] / neutral.pixels);
  }
  return 1;
}

void CWhiteBalance::BuildWhiteBalanceLuts(const WhiteBalanceParams& params, uint16_t* lutB, uint16_t* lutG,
                                          uint16_t* lutR) {
  int32_t v[3] = {params.b, params.g, params.r};
  // Very dark white points would give huge gains: lift them toward 4096.
  for (int32_t& c : v)
    if (c < 4096) c += ((4096 - c) * 256) / 4096;
  if (v[0] > 58000 || v[1] > 58000 || v[2] > 58000)
    for (int32_t& c : v) c >>= 1;
  const int32_t e = std::max((6 * v[1] + 3 * v[2] + v[0]) / 10, 1);
  const double x = params.mode == WB_MODE_AUTO_SOFT ? 1.4 : 1.0;
  uint16_t* luts[3] = {lutB, lutG, lutR};
  for (int c = 0; c < 3; ++c) {
    FillIdentityLut(luts[c]);
    // The gain is luma over channel: a white of B 20000, G 30000, R 40000 gives about 1.6, 1.07
    // and 0.8 with exponent 1. The larger exponent strengthens the gains that the soft mode
    // weakened by averaging.
    ScaleLutWithKnee(luts[c], std::pow((double)e / v[c], x), 20000);
  }
}

int CWhiteBalance::ApplyWhiteBalance() {
  if (!m_pDest || m_pDest->IsEmpty()) return 0;
  std::vector<uint16_t> luts;
  if (!platform::TryResize(luts, 3 * (size_t)TONE_LUT_SIZE)) return 0;
  BuildWhiteBalanceLuts(m_params, luts.data(), luts.data() + TONE_LUT_SIZE, luts.data() + 2 * TONE_LUT_SIZE);
  return ApplyLutsToImage(*m_pDest, *m_pDest, luts.data(), luts.data() + TONE_LUT_SIZE,
                          luts.data() + 2 * TONE_LUT_SIZE);
}
