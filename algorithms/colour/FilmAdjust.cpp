/*
 * Develops a picture through five 16-bit lookup tables followed by optional dynamic-range,
 * sharpening and grain steps. Run builds the tables and fixes the grain seed before the bands
 * start, because ProcessBand only reads them, and frees the tables once the bands are done. Each
 * band applies the R, G and B tables first, then the chroma tables, enhancement, sharpening and
 * grain, so a step works on the result of the one before.
 */
#include "algorithms/colour/FilmAdjust.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "algorithms/filters/Convolution.h"
#include "algorithms/tone/EnhanceDynamic.h"
#include "algorithms/framework/ToneLut.h"
#include "core/ImageParallel.h"
#include "algorithms/framework/RowRandom.h"
#include "platform/Time.h"
#include "platform/Failure.h"

namespace {

using Random = RowRandom;

// The multiplication sets neighbouring rows far apart in their bits, and the first draw serves as
// the seed of the row's own generator.
uint64_t RowSeed(uint64_t seed, int64_t row) {
  Random r(seed ^ ((uint64_t)row * 0xD1B54A32D192ED03ull));
  return r.Next();
}

// Powers of 2.69 from stored records stay finite, so the table helpers never see inf * 0.
double FilmGain(double exponent) { return std::min(std::pow(2.69, exponent), 1e9); }

// The sharpening kernel: a small diamond, divisor 20.
constexpr int32_t kSharpenWeights[25] = {0, 0, 1, 0, 0,  //
                                         0, 1, 2, 1, 0,  //
                                         1, 2, 4, 2, 1,  //
                                         0, 1, 2, 1, 0,  //
                                         0, 0, 1, 0, 0};

}  // namespace

void CAFilmAdjust::FreeTables() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<uint16_t>().swap(m_tables);
  m_bTablesReady = false;
}

// Each table starts as the identity and the adjustments are applied to it in turn, so temperature,
// exposure and contrast together cost one lookup per channel. The ready flag goes up only at the
// end, and ProcessBand refuses to run without it.
int CAFilmAdjust::BuildFilmTables() {
  m_bTablesReady = false;
  if (!platform::TryResize(m_tables, (size_t)FILM_TABLE_COUNT * TONE_LUT_SIZE)) return 0;
  for (int t = 0; t < FILM_TABLE_COUNT; ++t) {
    uint16_t* table = m_tables.data() + (size_t)t * TONE_LUT_SIZE;
    std::iota(table, table + TONE_LUT_SIZE, 0);
  }
  uint16_t* r = m_tables.data() + (size_t)FILM_TABLE_R * TONE_LUT_SIZE;
  uint16_t* g = m_tables.data() + (size_t)FILM_TABLE_G * TONE_LUT_SIZE;
  uint16_t* b = m_tables.data() + (size_t)FILM_TABLE_B * TONE_LUT_SIZE;
  uint16_t* cb = m_tables.data() + (size_t)FILM_TABLE_CB * TONE_LUT_SIZE;
  uint16_t* cr = m_tables.data() + (size_t)FILM_TABLE_CR * TONE_LUT_SIZE;

  // Temperature: one of R and B is scaled down by 1000 / b, the other up by b / 1000.
  const int64_t t = m_params.temperature;
  // A temperature of 400 gives base 1100: red is scaled by 0.909 and blue by 1.1, while -400 swaps
  // the two. The integer division makes values from -3 to 3 neutral.
  const double base = (double)((t < 0 ? -t : t) / 4 + 1000);
  const double k = 1000 / base;
  if (t < 1) {
    ScaleLutWithKnee(b, k, 40000);
    ScaleLutWithKnee(r, base / 1000, 40000);
  } else {
    ScaleLutWithKnee(r, k, 40000);
    ScaleLutWithKnee(b, base / 1000, 40000);
  }

  const double gain = FilmGain(m_params.exposure / 10.0);
  for (uint16_t* c : {b, g, r}) ScaleLutWithKnee(c, gain, 50000);

  if (m_params.contrast < 0) {
    // A contrast of -300 gives the factor 2.69. Positive contrast leaves the tables alone and is
    // handled in ProcessBand.
    const double f = FilmGain(-(double)m_params.contrast / 300);
    for (uint16_t* c : {b, g, r}) ScaleLutAroundMid(c, f, 5000);
  }

  const int32_t s = m_params.saturation;
  // A saturation of -25 gives the factor 0.5 and -50 gives 0, which is grey. At 0 ProcessBand does
  // not use these two tables.
  for (uint16_t* c : {cb, cr}) {
    if (s < 0)
      ScaleLutAroundMid(c, (s + 50) / 50.0, 1000);
    else
      ApplySineCurve(c, -(s / 400.0));
  }
  m_bTablesReady = true;
  return 1;
}

int CAFilmAdjust::Run() {
  CopyParams(m_params);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;
  const FilmAdjustParams& p = m_params;
  if (!p.exposure && !p.contrast && !p.temperature && !p.saturation && !p.grain && !p.sharpen) {
    SetProgress(100);
    return m_pDest->CopyFrom(m_pSource) ? 1 : 0;
  }
  if (!BuildFilmTables()) return 0;
  m_nRunSeed = m_nSeed >= 0 ? (uint64_t)m_nSeed : (uint64_t)(platform::TickCount() % 97);
  // The dynamic-range step works on the whole picture: one band.
  SplitIntoBands(2, p.contrast > 0 ? m_pSource->height : 0);
  RunParallel();
  FreeTables();
  return m_bSuccess;
}

int CAFilmAdjust::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* src = band->source;
  ImageBGRA16* dst = band->dest;
  if (!src || src->IsEmpty() || !dst || !m_bTablesReady) return 0;
  if (dst != src && !dst->CopyFrom(src)) return 0;
  const int32_t w = dst->width, h = dst->height;

  const uint16_t* tr = Table(FILM_TABLE_R);
  const uint16_t* tg = Table(FILM_TABLE_G);
  const uint16_t* tb = Table(FILM_TABLE_B);
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint16_t* q = dst->Row(y);
      for (int32_t x = 0; x < w; ++x, q += 4) {
        q[0] = tb[q[0]];
        q[1] = tg[q[1]];
        q[2] = tr[q[2]];
      }
    }
  });

  // Skipped at 0 to spare the picture the round trip through YCbCr. Word 2 holds the luma and
  // stays as it is.
  if (m_params.saturation != 0) {
    const uint16_t* tcb = Table(FILM_TABLE_CB);
    const uint16_t* tcr = Table(FILM_TABLE_CR);
    dst->RGBToYCbCr();
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        uint16_t* q = dst->Row(y);
        for (int32_t x = 0; x < w; ++x, q += 4) {
          q[1] = tcb[q[1]];
          q[0] = tcr[q[0]];
        }
      }
    });
    dst->YCbCrToRGB();
  }

  if (m_params.contrast > 0) {
    EnhanceDynamicParams record;
    record.strength = 2.0;
    record.method = 2;
    record.shadow = 60;
    record.highlight = 60;
    record.radius = 20;
    record.enhance = (int32_t)std::min<int64_t>(3 * (int64_t)m_params.contrast, INT32_MAX);
    CEnhanceDynamic step;
    AdoptStep(step, 20, 80);
    // The step reads each pixel before it writes it, so it can work in place.
    step.m_pSource = dst;
    step.m_pDest = dst;
    step.m_pParams = &record;
    if (!step.Run()) return 0;
  }

  if (m_params.sharpen != 0) {
    ImageBGRA16 plain;
    if (!plain.CopyFrom(dst)) return 0;
    // The weights add up to 20, so the divisor keeps flat areas unchanged. The kernel reaches two
    // rows up and down, which matches the 2 passed to SplitIntoBands.
    const ConvolutionKernel kernel{kSharpenWeights, 20, 5, 5, 2, 2};
    if (!ConvolutionKernel::ApplyBGRA16(kernel, &plain, dst)) {
      plain.Free();
      return 0;
    }
    // Only the output rows: the overlap rows are there for the kernel.
    const int32_t o0 = std::max(band->firstOutputRow - band->firstRow, 0);
    const int32_t o1 = std::min(band->endOutputRow - band->firstRow, h);
    const int64_t a = m_params.sharpen;
    ForEachRowBand(o1 - o0, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = o0 + y0; y < o0 + y1; ++y) {
        // dst holds the smoothed picture here, and its difference from plain is added to plain.
        // With plain 30000, smoothed 29400 and a = 15 the result is 30000 + 15 * 600 / 30 = 30300.
        const uint16_t* pl = plain.Row(y);
        uint16_t* q = dst->Row(y);
        for (int32_t i = 0; i < 4 * w; i += 4)
          for (int ch = 0; ch < 3; ++ch)
            q[i + ch] = (uint16_t)std::clamp<int64_t>(pl[i + ch] + a * (pl[i + ch] - q[i + ch]) / 30, 0, 65535);
      }
    });
    plain.Free();
  }

  if (m_params.grain != 0) return AddGrain(band);
  return 1;
}

// Needs a nonzero grain, because the noise is drawn modulo 2a; ProcessBand calls it only then. The
// sign of grain has no effect.
int CAFilmAdjust::AddGrain(AlgorithmBand* band) {
  ImageBGRA16* dst = band->dest;
  const int32_t w = dst->width, h = dst->height;
  const int32_t imageH = m_pSource ? m_pSource->height : h;
  const int64_t a = std::abs((int64_t)m_params.grain);
  // Rows that get grain: not the band's first and last, nor the picture's, and only output rows.
  const int32_t first = band->firstRow;
  const int32_t j0 = std::max({band->firstOutputRow - first, 1, 1 - first});
  const int32_t j1 = std::min({band->endOutputRow - first, h - 1, imageH - 1 - first});
  if (j1 <= j0 || w < 3) return 1;

  // Noise n + 128 with |n| = trunc(sqrt(u)), u uniform in 0 .. 2a - 1; a row's noise depends only
  // on the seed and the image row.
  const int32_t n0 = j0 - 1, n1 = j1 + 1;
  // The noise plane has one more row above and below the grained rows, as the filter reads both
  // neighbours.
  std::vector<uint8_t> noise;
  if (!platform::TryResize(noise, (size_t)w * (n1 - n0))) return 0;
  ForEachRowBand(n1 - n0, w, [&](int32_t r0, int32_t r1) {
    for (int32_t r = r0; r < r1; ++r) {
      // first + n0 + r is the image row, so a row that two bands both compute gets the same noise
      // in each and no seam appears.
      Random random(RowSeed(m_nRunSeed, (int64_t)first + n0 + r));
      uint8_t* row = noise.data() + (size_t)r * w;
      for (int32_t x = 0; x < w; ++x) {
        int64_t n = (int64_t)std::sqrt((double)(random.Next() % (uint64_t)(2 * a)));
        if (random.Next() & 1) n = -n;
        row[x] = (uint8_t)(n + 128);
      }
    }
  });

  ForEachRowBand(j1 - j0, w, [&](int32_t r0, int32_t r1) {
    for (int32_t j = j0 + r0; j < j0 + r1; ++j) {
      const uint8_t* up = noise.data() + (size_t)(j - 1 - n0) * w;
      const uint8_t* mid = up + w;
      const uint8_t* down = mid + w;
      uint16_t* q = dst->Row(j);
      for (int32_t x = 1; x < w - 1; ++x) {
        // The weights sum to 20: 12 for the centre and 1 for each of the eight neighbours. A
        // centre of 138 among 128s gives 2680 / 20 - 128 = 6.
        const int64_t m = (12 * mid[x] + up[x - 1] + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] +
                           down[x] + down[x + 1]) / 20 - 128;
        // With m = 6, v is 1542 on black and 771 on white. The same v goes to all three channels,
        // so the grain changes brightness and not colour until a channel clamps.
        uint16_t* p = q + 4 * x;
        // Strongest in the shadows, weakest in the highlights.
        const int64_t v = m * (65535 - ((int64_t)p[0] + 6 * (int64_t)p[1] + 3 * (int64_t)p[2]) / 20) / 255;
        for (int ch = 0; ch < 3; ++ch) p[ch] = (uint16_t)std::clamp<int64_t>(p[ch] + v, 0, 65535);
      }
    }
  });
  return 1;
}
