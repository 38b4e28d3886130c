/*
 * Stretches the tones of an image so that its darkest and brightest levels, apart from a small
 * clipped share, reach 0 and 65535. CountLevels builds a histogram, FindLevels turns it and a
 * pixel limit into a black and a white point, and a lookup table made from those is applied to the
 * source. AutoLevels and its linear form do this per channel, which can shift colours, while the
 * contrast pair takes one table from the luma for all channels. The replay functions pick between
 * the two forms by the first byte of the stored step.
 */
#include "algorithms/tone/AutoLevel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

enum class Histogram { kChannels, kLuma };

// Counts B, G and R (3 x 65536 bins) or the luma (65536 bins). Row chunks count into their own
// tables, summed afterwards, so the counts never depend on the split. 0 when out of memory.
int CountLevels(const ImageBGRA16& img, Histogram kind, std::vector<uint32_t>* out) {
  const size_t bins = (kind == Histogram::kChannels ? 3 : 1) * (size_t)TONE_LUT_SIZE;
  const int32_t w = img.width, h = img.height;
  const int64_t pixels = (int64_t)w * h;
  // About one chunk per 2^20 pixels, at most 16 and never more than there are rows; 3000 x 2000
  // pixels make 5.
  const int32_t chunks = (int32_t)std::clamp<int64_t>(pixels / (1 << 20), 1, std::min(16, h));
  std::vector<std::vector<uint32_t>> partial;
  const bool allocated = platform::TryRun([&] {
    out->assign(bins, 0);
    // Chunk 0 counts straight into the output, so one table fewer is needed.
    partial.resize((size_t)chunks - 1);
    for (auto& p : partial) p.assign(bins, 0);
  });
  if (!allocated) return 0;
  auto count = [&](int32_t chunk) {
    uint32_t* hist = chunk == 0 ? out->data() : partial[(size_t)chunk - 1].data();
    // Each chunk ends where the next begins, so no row is missed or counted twice: 10 rows in 3
    // chunks split at 3 and 6.
    const int32_t y0 = (int32_t)((int64_t)h * chunk / chunks), y1 = (int32_t)((int64_t)h * (chunk + 1) / chunks);
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* p = img.Row(y);
      if (kind == Histogram::kChannels) {
        for (int32_t x = 0; x < w; ++x, p += 4) {
          ++hist[p[0]];
          ++hist[TONE_LUT_SIZE + p[1]];
          ++hist[2 * TONE_LUT_SIZE + p[2]];
        }
      } else {
        // The weights 3, 6 and 1 add up to 10, so the index cannot pass 65535.
        for (int32_t x = 0; x < w; ++x, p += 4) ++hist[(3u * p[2] + 6u * p[1] + p[0]) / 10];
      }
    }
  };
  platform::ParallelForEach(0, chunks, [&](int64_t c) { count((int32_t)c); });
  for (const auto& p : partial)
    for (size_t i = 0; i < bins; ++i) (*out)[i] += p[i];
  return 1;
}

// The clip is in thousandths of the pixels: 2 on a million pixels allows 2000. A negative clip
// gives 0.
uint64_t ClipLimit(uint32_t pixels, double clip) {
  const double l = std::trunc((double)pixels * clip / 1000.0);
  return l > 0 ? (uint64_t)l : 0;
}

int StretchChannels(const ImageBGRA16* src, ImageBGRA16* dst, double clip, bool linear) {
  if (!src || !dst || src->IsEmpty() || !MatchImageSize(*src, *dst)) return 0;
  std::vector<uint32_t> hist;
  std::vector<uint16_t> luts;
  if (!CountLevels(*src, Histogram::kChannels, &hist)) return 0;
  if (!platform::TryResize(luts, 3 * (size_t)TONE_LUT_SIZE)) return 0;
  const uint64_t limit = ClipLimit(src->pixelCount, clip);
  // Histogram and tables share the order B, G, R, which is also the order of the arguments to
  // ApplyLutsToImage.
  for (int c = 0; c < 3; ++c) {
    int32_t black, white;
    CAutoLevel::FindLevels(hist.data() + (size_t)c * TONE_LUT_SIZE, limit, &black, &white);
    uint16_t* lut = luts.data() + (size_t)c * TONE_LUT_SIZE;
    if (linear)
      CAutoLevel::MakeLinearLevelsLut(lut, black, white);
    else
      MakeLevelsLut(lut, black, white);
  }
  return ApplyLutsToImage(*src, *dst, luts.data(), luts.data() + TONE_LUT_SIZE, luts.data() + 2 * TONE_LUT_SIZE);
}

// Expects a finished pixel limit, not a clip, as its two callers derive theirs differently.
int StretchLuma(const ImageBGRA16* src, ImageBGRA16* dst, uint64_t limit, bool linear) {
  if (!src || !dst || src->IsEmpty() || !MatchImageSize(*src, *dst)) return 0;
  std::vector<uint32_t> hist;
  std::vector<uint16_t> lut;
  if (!CountLevels(*src, Histogram::kLuma, &hist)) return 0;
  if (!platform::TryResize(lut, TONE_LUT_SIZE)) return 0;
  int32_t black, white;
  CAutoLevel::FindLevels(hist.data(), limit, &black, &white);
  if (linear)
    CAutoLevel::MakeLinearLevelsLut(lut.data(), black, white);
  else
    MakeLevelsLut(lut.data(), black, white);
  return ApplyLutsToImage(*src, *dst, lut.data(), lut.data(), lut.data());
}

}  // namespace

// Walks inwards from each end until more than limit pixels have been passed. With limit 20 and 10,
// 10 and 5 pixels in the first bins, black is 2. The two constants stop the walks, so a nearly
// uniform picture isn't stretched without bound.
void CAutoLevel::FindLevels(const uint32_t* histogram, uint64_t limit, int32_t* black, int32_t* white) {
  uint64_t sum = 0;
  int32_t b = 0;
  for (; b < AUTO_LEVEL_MAX_BLACK; ++b) {
    sum += histogram[b];
    if (sum > limit) break;
  }
  sum = 0;
  int32_t w = 65535;
  for (; w > AUTO_LEVEL_MIN_WHITE; --w) {
    sum += histogram[w];
    if (sum > limit) break;
  }
  *black = b;
  *white = w;
}

// The division is reached only when black <= j < white, so its divisor is positive. Black 1000 and
// white 61000 map 31000 to 32767.
void CAutoLevel::MakeLinearLevelsLut(uint16_t* lut, int32_t black, int32_t white) {
  for (int32_t j = 0; j < TONE_LUT_SIZE; ++j) {
    if (j < black)
      lut[j] = 0;
    else if (j < white)
      lut[j] = (uint16_t)((int64_t)(j - black) * 65535 / (white - black));
    else
      lut[j] = 65535;
  }
}

int CAutoLevel::AutoLevels(const ImageBGRA16* src, ImageBGRA16* dst, double clip) {
  return StretchChannels(src, dst, clip, false);
}

int CAutoLevel::AutoLevelsLinear(const ImageBGRA16* src, ImageBGRA16* dst, double clip) {
  return StretchChannels(src, dst, clip, true);
}

// A null source gets limit 0 here and is rejected in StretchLuma; a negative clip counts as 0.
int CAutoLevel::AutoContrast(const ImageBGRA16* src, ImageBGRA16* dst, int32_t clip) {
  // Counted in 64 bits: the product of pixels and clip cannot wrap.
  const uint64_t limit = src ? (uint64_t)src->pixelCount * (uint64_t)std::max(clip, 0) / 1000 : 0;
  return StretchLuma(src, dst, limit, false);
}

// One pixel in 500 is the same share as a clip of 2 thousandths.
int CAutoLevel::AutoContrastLinear(const ImageBGRA16* src, ImageBGRA16* dst) {
  return StretchLuma(src, dst, src ? src->pixelCount / 500 : 0, true);
}

// Byte 0 selects the curve of MakeLevelsLut, any other value the linear one. The clip is fixed at
// 2, and a step without data fails.
int ReplayAutoLevels(const ReplayStepCall& call) {
  if (call.size < 1 || !call.data) return 0;
  return call.data[0] == 0 ? CAutoLevel::AutoLevels(call.target.source, call.target.dest, 2)
                           : CAutoLevel::AutoLevelsLinear(call.target.source, call.target.dest, 2);
}

int ReplayAutoContrast(const ReplayStepCall& call) {
  if (call.size < 1 || !call.data) return 0;
  return call.data[0] == 0 ? CAutoLevel::AutoContrast(call.target.source, call.target.dest, 2)
                           : CAutoLevel::AutoContrastLinear(call.target.source, call.target.dest);
}
