/*
 * Makes the parts of a photo that resemble the key colours transparent and draws the key's cast
 * out of what remains. A nearly grey key has no useful hue, so Run sends it to a matte built from
 * colour distance. For other keys, lookup tables lead to a matte and a cast weight per pixel,
 * which one banded pass applies and a second refines along edges; feathering, a solver for faint
 * alphas and an optional level table then work on the destination's alpha. The matte and cast
 * planes are reused as scratch by the later stages, so the stages cannot be reordered freely.
 */
#include "nn/Chromakey.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/masks/ChannelOP.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "nn/ColorDistance.h"
#include "nn/InOutMatting.h"
#include "nn/LaplacianMatting.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

// Not e: the weights of stored records were made with this base.
constexpr double kHueBase = 2.7188282;
// At a width of 4000 this gives pieces of 10 rows; a width above 40000 still gets one row per
// piece.
constexpr int64_t kProgressPixels = 40000;
constexpr int32_t kMatteOpaque = 65535;

// The weights add up to 10, so a grey keeps its value, and the largest sum, 10 * 65535, fits
// easily in 32 bits.
int32_t Luma(int32_t b, int32_t g, int32_t r) { return (6 * g + 3 * r + b) / 10; }
int32_t Luma(uint64_t p) { return Luma(Channel16(p, 0), Channel16(p, 1), Channel16(p, 2)); }

// |B - Y| + |R - Y| + |G - Y|: how far a colour lies from grey.
int32_t Chroma(int32_t b, int32_t g, int32_t r) {
  // A grey gives 0. Pure green (0, 65535, 0) has y = 39321 and gives 39321 + 39321 + 26214 =
  // 104856.
  const int32_t y = Luma(b, g, r);
  return std::abs(b - y) + std::abs(r - y) + std::abs(g - y);
}

uint64_t ReadPixel(const uint16_t* p) { return PackPixel16(p[0], p[1], p[2], p[3]); }

bool SameSize(const ImageBuffer* a, const ImageBuffer* b) { return a->width == b->width && a->height == b->height; }

// Rows per piece so that a piece holds about kProgressPixels pixels.
int64_t ProgressGrain(int32_t w) { return std::max<int64_t>(1, kProgressPixels / std::max(w, 1)); }

}  // namespace

// Returns 255 for a pixel to keep and 0 for one to remove. t is the distance of the colour from
// the grey of its lightness; share is the percentage of the lightness-relative distance in the
// blend, the rest being t itself. With full weight, l = 100 and r, g, b = 100, 160, 20, t is 100:
// share 0 gives level 155, share 100 gives v = 252.47 and level 3.
int32_t MatteLevel(int32_t weight, int32_t l8, int32_t r8, int32_t g8, int32_t b8, double share) {
  if (weight == 0) return 255;
  const double l = l8, r = r8, g = g8, b = b8;
  const double t = std::sqrt((r - l) * (r - l) + (g - l) * (g - l) + (b - l) * (b - l));
  const double v = ((t * 255 / (l + 1)) * share + (100 - share) * t) / 100 * weight / 65535;
  return v >= 255 ? 0 : 255 - (int32_t)v;
}

namespace {

}  // namespace

ChromakeyParams::ChromakeyParams() {
  // The clearing has to come before the defaults, which it would otherwise wipe out.
  std::memset(this, 0, sizeof *this);
  size = sizeof *this;
  hueToleranceBelow = 2000;
  hueToleranceAbove = 2000;
  edgeRadius = 2;
}

// Gives the first colour the chroma of the second while keeping its own luma and alpha. The
// factors are scaled by 1024, and the luma weights 306, 601 and 117 add up to exactly that. If the
// second colour is grey, cr and cb are 0 and the result is a grey of the first one's luma. Large
// chroma on a very bright or dark pixel leaves the 16-bit range, hence the clamp.
uint64_t TransferChroma(uint64_t a, uint64_t b) {
  const int32_t ra = Channel16(a, 2), ga = Channel16(a, 1), ba = Channel16(a, 0);
  const int32_t rb = Channel16(b, 2), gb = Channel16(b, 1), bb = Channel16(b, 0);
  const int32_t ya = (306 * ra + 601 * ga + 117 * ba) >> 10;
  const int32_t yb = (306 * rb + 601 * gb + 117 * bb) >> 10;
  const int32_t cr = ((rb - yb) * 730) >> 10;
  const int32_t cb = ((bb - yb) * 579) >> 10;
  const auto clamp16 = [](int32_t v) { return (uint64_t)std::clamp(v, 0, 65535); };
  const uint64_t r = clamp16(ya + ((cr * 1437) >> 10));
  const uint64_t g = clamp16(ya - ((cb * 352 + cr * 731) >> 10));
  const uint64_t bl = clamp16(ya + ((cb * 1812) >> 10));
  return PackPixel16(bl, g, r, Channel16(a, 3));
}

CChromakey::CChromakey() = default;

CChromakey::~CChromakey() {
  m_matte.Free();
  m_castWeight.Free();
  m_squares.reset();
  m_hueWeights.reset();
  for (auto& t : m_channel) t.reset();
}

// Starts from the defaults before CopyParams fills the record in. The key count must lie in
// 1..kChromakeyMaxKeys, since later loops index the key list and a fixed array of hues with it.
// Run calls this first because everything after it reads m_params and m_nKeys.
int CChromakey::TakeParams() {
  m_params = ChromakeyParams();
  CopyParams(m_params);
  ChromakeyParams& p = m_params;
  m_nKeys = p.keyCount;
  if (m_nKeys < 1 || m_nKeys > kChromakeyMaxKeys) {
    m_nKeys = 0;
    return platform::Fail("chromakey", "no key colour");
  }
  // A width of 0 would divide by zero in the weight table; a stored radius beyond the slider
  // would ask for windows of hundreds of pixels a side.
  p.hueToleranceBelow = std::max<uint16_t>(p.hueToleranceBelow, 1);
  p.hueToleranceAbove = std::max<uint16_t>(p.hueToleranceAbove, 1);
  p.edgeRadius = (uint8_t)std::min<int32_t>(p.edgeRadius, kChromakeyMaxEdgeRadius);
  return 1;
}

// Settles the one colour that stands for all keys in the grey test, the channel tables and the
// edge refinement. It begins with the first key, or with levelFlag the photo's pixel nearest to
// it, and ends with the darkest of that colour and the keys.
void CChromakey::ChooseKeyColor() {
  const auto key = [&](int i) {
    const uint16_t* k = m_params.keys[i];
    return PackPixel16(k[0], k[1], k[2], k[3]);
  };
  m_key = key(0);
  if (m_params.levelFlag && m_pSource && !m_pSource->IsEmpty()) {
    // The photo's pixel nearest the first key; the first one on ties.
    const ImageBGRA16& src = *m_pSource;
    const int32_t w = src.width;
    std::mutex lock;
    double best = INFINITY;
    int64_t bestAt = -1;
    const uint64_t wanted = m_key;
    ForEachRowBand(src.height, w, [&](int32_t y0, int32_t y1) {
      double localBest = INFINITY;
      int64_t localAt = -1;
      for (int32_t y = y0; y < y1; ++y) {
        const uint16_t* row = src.Row(y);
        for (int32_t x = 0; x < w; ++x) {
          const double d = ColorDistance(ReadPixel(row + 4 * x), wanted);
          if (d < localBest) {
            localBest = d;
            localAt = (int64_t)y * w + x;
          }
        }
      }
      std::lock_guard<std::mutex> g(lock);
      // Bands finish in any order, so equal distances are settled by the lower pixel index;
      // without that the chosen key could differ from run to run.
      if (localAt >= 0 && (localBest < best || (localBest == best && localAt < bestAt))) {
        best = localBest;
        bestAt = localAt;
      }
    });
    if (bestAt >= 0) m_key = ReadPixel(src.Pixels() + 4 * bestAt);
  }
  // The strict comparison keeps the present colour when a key has the same luma.
  for (int32_t i = 0; i < m_nKeys; ++i)
    if (Luma(key(i)) < Luma(m_key)) m_key = key(i);
}

// The memory and the table of squares are kept between runs, while the channel tables and hue
// weights depend on the parameters and key and are rebuilt each time. The channel tables must come
// first, as the key hues are taken through them.
int CChromakey::PrepareTables() {
  if (!m_squares) {
    m_squares.reset(new (std::nothrow) int32_t[65536]);
    if (!m_squares) return platform::Fail("chromakey", "out of memory", ENOMEM);
    // The product needs 64 bits, since 65535 * 65535 overflows an int32. Entry 32768 holds 16384,
    // and entry 65535 holds 65534, one short of full, which is why ApplyMatteBand handles an
    // opaque matte on its own.
    for (int64_t n = 0; n < 65536; ++n) m_squares[n] = (int32_t)(n * n / 65536);
  }
  if (!m_hueWeights) m_hueWeights.reset(new (std::nothrow) uint16_t[65536]);
  for (auto& t : m_channel)
    if (!t) t.reset(new (std::nothrow) uint16_t[65536]);
  if (!m_hueWeights || !m_channel[0] || !m_channel[1] || !m_channel[2])
    return platform::Fail("chromakey", "out of memory", ENOMEM);

  // Channel tables: pull each channel's gain so that the key colour tends towards grey.
  const int32_t keyB = Channel16(m_key, 0), keyG = Channel16(m_key, 1), keyR = Channel16(m_key, 2);
  const int32_t y = Luma(keyB, keyG, keyR);
  const int32_t k = m_params.reflection / 3;
  // Table 0 serves red, 1 green and 2 blue, the reverse of the order in a pixel, so the indices
  // cross wherever the tables are applied.
  const int32_t channelOfTable[3] = {keyR, keyG, keyB};
  for (int t = 0; t < 3; ++t) {
    uint16_t* lut = m_channel[t].get();
    // The identity is written first, so a table is valid even when the gain step is skipped for
    // zero reflection or a zero denominator, as with a black key.
    for (int32_t n = 0; n < 65536; ++n) lut[n] = (uint16_t)n;
    if (m_params.reflection == 0) continue;
    // The gain moves the channel towards the key's luma. With reflection 90, k is 30; for y =
    // 40000 a channel at 60000 gives a denominator of 46000 and a gain of about 0.87, while one at
    // 20000 gives 34000 and about 1.18.
    const double denominator = ((double)channelOfTable[t] * k + (double)(100 - k) * y) / 100;
    if (denominator <= 0) continue;
    const double gain = y / denominator;
    ScaleLutWithKnee(lut, gain, gain < 1 ? 3000 : 40000);
  }

  // Key hues, from the key colours as the channel tables map them.
  int32_t hues[kChromakeyMaxKeys];
  for (int32_t i = 0; i < m_nKeys; ++i) {
    const uint16_t* key = m_params.keys[i];
    uint16_t px[4] = {m_channel[2][key[0]], m_channel[1][key[1]], m_channel[0][key[2]], 0};
    ConvertBGRA16ToHSL(px, 1);
    // The conversion works in place and leaves the hue in element 2 and the lightness in element
    // 0.
    hues[i] = px[2];
  }
  const double below = m_params.hueToleranceBelow, above = m_params.hueToleranceAbove;
  uint16_t* weights = m_hueWeights.get();
  platform::ParallelFor(0, 65536, 4096, [&](int64_t h0, int64_t h1) {
    for (int32_t h = (int32_t)h0; h < (int32_t)h1; ++h) {
      int32_t c = 65535;
      for (int32_t i = 0; i < m_nKeys; ++i) {
        // Hue is a circle, so the distance is taken the shorter way round and keeps its sign. For
        // key hue 65000 and h = 500, d is -64500 and wrapped is 1035, so h lies just above the key
        // and uses the upper tolerance.
        const int32_t d = h - hues[i];
        const int32_t wrapped = h < hues[i] ? d + 65535 : d - 65535;
        const int32_t nearer = std::abs(wrapped) <= std::abs(d) ? wrapped : d;
        if (std::abs(nearer) < std::abs(c)) c = nearer;
      }
      const double sigma = c < 0 ? below : above;
      // A bell curve over the distance to the nearest key hue: 65535 on the hue itself and about
      // 0.61 of that one tolerance away.
      weights[h] = (uint16_t)(65535 * std::pow(kHueBase, -((double)c * c) / (2 * sigma * sigma)));
    }
  });
  return 1;
}

// Works in two passes over the picture. The first fills the matte and the cast weights and counts
// the levels; the second stretches the matte from a threshold that can only be found once all the
// counts are in. Returns 1 on a cancel too, so the caller has to ask IsCancelled itself.
int CChromakey::ComputeMatte() {
  const ImageBGRA16& src = *m_pSource;
  const int32_t w = src.width, h = src.height;
  if (!m_matte.Create(w, h) || !m_castWeight.Create(w, h)) return platform::Fail("chromakey", "out of memory", ENOMEM);
  // Without reflection removal the tables are the identity and the mapped hue is the source's.
  const bool mappedIsSource = m_params.reflection == 0;
  const int64_t pixels = (int64_t)w * h;

  // Matte values are multiples of 257, so 256 counters stand for the 65,536 levels.
  std::atomic<int64_t> counts[256];
  for (auto& c : counts) c.store(0);
  std::atomic<int64_t> done{0};
  std::atomic<bool> stopped{false};
  std::atomic<bool> failed{false};
  const uint16_t* weights = m_hueWeights.get();
  const uint16_t *lutR = m_channel[0].get(), *lutG = m_channel[1].get(), *lutB = m_channel[2].get();
  const double share = m_params.relativeShare;
  platform::PerThread<std::vector<uint16_t>> scratch;
  platform::PerThread<std::vector<int32_t>> levelRows;
  // The pieces run on pool threads, which do not know they work for the algorithm thread's job.
  const bool watchCancel = IsCancelled() || CAlgorithmThread::OnJobThread();
  platform::ParallelFor(0, h, ProgressGrain(w), [&](int64_t y0, int64_t y1) {
    // Pieces that start after a cancel or a failed allocation leave at once; the outcome is judged
    // after the loop.
    if (stopped.load() || failed.load()) return;
    if (watchCancel && g_algorithmThread.IsCancelRequested()) {
      stopped.store(true);
      return;
    }
    // Per row: the mapped pixels, then the hue and lightness of those and the source's hue.
    std::vector<uint16_t>& hsl = scratch.Local();
    std::vector<int32_t>& levelScratch = levelRows.Local();
    // Seven values per pixel are four mapped channels plus two hues and one lightness; six levels
    // are the five inputs of MatteLevels plus its output.
    if (!platform::TryResize(hsl, (size_t)w * 7) || !platform::TryResize(levelScratch, (size_t)w * 6)) {
      failed.store(true);
      return;
    }
    int32_t* const levels = levelScratch.data();
    uint16_t* const mapped = hsl.data();
    uint16_t* const hue = mapped + 4 * (size_t)w;
    uint16_t* const light = hue + w;
    uint16_t* const sourceHue = light + w;
    int64_t local[256] = {};
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint16_t* s = src.Row(y);
      if (mappedIsSource) {
        HueLightness16(s, w, hue, light);
      } else {
        for (int32_t x = 0; x < w; ++x) {
          mapped[4 * x] = lutB[s[4 * x]];
          mapped[4 * x + 1] = lutG[s[4 * x + 1]];
          mapped[4 * x + 2] = lutR[s[4 * x + 2]];
          mapped[4 * x + 3] = 0;
        }
        HueLightness16(mapped, w, hue, light);
        // This call writes its lightness over the mapped pixels, so it must follow the call that
        // reads them.
        HueLightness16(s, w, sourceHue, mapped);  // the lightness is not needed
      }
      // The cast removal's weight, from the hue of the source pixel itself.
      uint8_t* cast = m_castWeight.Row(y);
      const uint16_t* castHue = mappedIsSource ? hue : sourceHue;
      // The upper byte is enough here: 65535 becomes 255, the full cast weight in ApplyMatteBand.
      for (int32_t x = 0; x < w; ++x) cast[x] = (uint8_t)(weights[castHue[x]] >> 8);
      // The hue weight, the 8-bit lightness and colours, then the levels four at a time.
      int32_t* const col[5] = {levels, levels + w, levels + 2 * (size_t)w, levels + 3 * (size_t)w, levels + 4 * (size_t)w};
      for (int32_t x = 0; x < w; ++x) {
        col[0][x] = weights[hue[x]];
        col[1][x] = SrgbEncodeTable[light[x]];
        col[2][x] = SrgbEncodeTable[s[4 * x + 2]];
        col[3][x] = SrgbEncodeTable[s[4 * x + 1]];
        col[4][x] = SrgbEncodeTable[s[4 * x]];
      }
      const int32_t* const in[5] = {col[0], col[1], col[2], col[3], col[4]};
      int32_t* const level = levels + 5 * (size_t)w;
      MatteLevels(in, w, share, level);
      uint16_t* m = m_matte.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        m[x] = (uint16_t)(level[x] * 257);
        ++local[level[x]];
      }
    }
    for (int i = 0; i < 256; ++i)
      if (local[i]) counts[i].fetch_add(local[i]);
    // fetch_add returns the count before the addition, so this piece's pixels are added once more
    // to get the total including them. This pass covers progress 0 to 10.
    const int64_t now = done.fetch_add((y1 - y0) * w) + (y1 - y0) * w;
    SetProgress((int32_t)(10 * now / pixels));
  });
  if (failed.load()) return platform::Fail("chromakey", "out of memory", ENOMEM);
  // A cancel ends the step early; the run goes on and finds the cancel itself.
  if (stopped.load()) return 1;

  // Threshold: the level below which a tenth of the pixels lie.
  const int64_t tenth = pixels / 10;
  int64_t threshold = 0;
  if (tenth > 0) {
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
      sum += counts[i].load();
      if (sum >= tenth) {
        // With 1000 pixels a tenth is 100; if the running sum reaches 100 at level 2, the
        // threshold is 2 * 257 + 1 = 515, and that whole level, at 514, falls to 0 below. Pictures
        // of fewer than 10 pixels keep a threshold of 0.
        threshold = (int64_t)i * 257 + 1;
        break;
      }
    }
    // The cap keeps the divisor 65500 - t of the stretch at 2500 or more, even when almost the
    // whole picture is opaque.
    threshold = std::min<int64_t>(threshold, 63000);
  }
  const uint32_t t = (uint32_t)threshold;
  done.store(0);
  platform::ParallelFor(0, h, ProgressGrain(w), [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      uint16_t* m = m_matte.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = m[x];
        // Values between t and 65500 are spread over the full range. For t = 515 and v = 33000,
        // 32485 * 16384 / 64985 is 8190, and times 4 gives 32760. The product stays below 2^30,
        // well within uint32.
        if (v <= t)
          m[x] = 0;
        else if (v >= 65500)
          m[x] = 65535;
        else
          m[x] = (uint16_t)std::min<uint32_t>(65535, (((v - t) * 16384) / (65500 - t)) * 4);
      }
    }
    const int64_t now = done.fetch_add((y1 - y0) * w) + (y1 - y0) * w;
    SetProgress((int32_t)(10 + 10 * now / pixels));
  });
  // The destination was never converted (the mapped HSL lives in per-row scratch), so it still
  // holds the copy of the source.
  return 1;
}

// Writes the colour with its cast reduced and the squared matte as alpha, and puts that alpha back
// into the matte for RefineEdgesBand to read. Because the matte is changed in place, a row must be
// handled once only; hence the loop covers the band's output rows and leaves out its overlap.
int CChromakey::ApplyMatteBand(AlgorithmBand* band) {
  const ImageBGRA16& src = *m_pSource;
  ImageBGRA16& dst = *m_pDest;
  const int32_t w = src.width;
  // Run sizes this list to the picture's height, and the marks tell it which rows a cancel left
  // unwritten.
  const bool track = m_rowsApplied.size() == (size_t)src.height;
  // The band workers are fewer than the cores: the band's rows go to the task pool as well.
  ForEachRowBand(band->endOutputRow - band->firstOutputRow, w, [&](int32_t r0, int32_t r1) {
  for (int32_t y = band->firstOutputRow + r0; y < band->firstOutputRow + r1; ++y) {
    if (track) m_rowsApplied[(size_t)y] = 1;
    const uint16_t* s = src.Row(y);
    const uint8_t* cast = m_castWeight.Row(y);
    uint16_t* d = dst.Row(y);
    uint16_t* m = m_matte.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = m[x];
      uint16_t* p = d + 4 * x;
      // A matte of up to 256 would square to an alpha of 1 at most, so the colour is cleared as
      // well.
      if (v <= 256) {
        p[0] = p[1] = p[2] = p[3] = 0;
        m[x] = 0;
        continue;
      }
      const int32_t b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
      const int32_t y16 = Luma(b, g, r);
      const int32_t w8 = cast[x];
      // Mixes the channel with the pixel's grey: weight 0 leaves it alone and 255 replaces it. For
      // b = 1000, y16 = 600 and w8 = 51 the result is (204000 + 30600) / 255 = 920.
      p[0] = (uint16_t)((b * (255 - w8) + w8 * y16) / 255);
      p[1] = (uint16_t)((g * (255 - w8) + w8 * y16) / 255);
      p[2] = (uint16_t)((r * (255 - w8) + w8 * y16) / 255);
      const uint16_t alpha = v == kMatteOpaque ? (uint16_t)kMatteOpaque : (uint16_t)(m_squares[v] & 0xFFFF);
      p[3] = alpha;
      m[x] = alpha;
    }
  }
  });
  return 1;
}

// Re-estimates alpha near the backdrop. Around a pixel it averages the source colours of sure
// backdrop and sure foreground, places the pixel between the two and lowers alpha to match. It
// reads matte rows beyond its output rows, so the matte pass must be over for the whole picture
// first. The matte itself is only read, so bands can share it.
int CChromakey::RefineEdgesBand(AlgorithmBand* band) {
  const int32_t r = m_params.edgeRadius;
  const ImageBGRA16& src = *m_pSource;
  ImageBGRA16& dst = *m_pDest;
  const int32_t w = src.width, h = src.height;
  const int32_t rows = band->endRow - band->firstRow;
  if (rows <= 0 || w <= 0) return 1;

  ImageMask8 matte8, eroded;
  if (!matte8.Create(w, rows)) return 0;
  ForEachRowBand(rows, w, [&](int32_t j0, int32_t j1) {
    for (int32_t j = j0; j < j1; ++j) {
      // Clamping makes a band row outside the picture repeat the first or last matte row.
      const uint16_t* m = m_matte.Row(std::clamp(band->firstRow + j, 0, h - 1));
      uint8_t* to = matte8.Row(j);
      for (int32_t x = 0; x < w; ++x) to[x] = (uint8_t)(m[x] >> 8);
    }
  });
  CChannelOP op;
  if (!op.ShrinkMask(&matte8, &eroded, 1, 1)) return 0;
  // Released: nothing of the band is safely foreground, so no window has a foreground colour.
  if (eroded.IsEmpty()) return 1;

  // When the larger side of the band plus r passes 2000, the key colour joins the backdrop mean as
  // one extra sample. bgCount starts at the same value, so the mean stays right and the later test
  // still demands a real backdrop pixel.
  const int64_t seed = std::max(w, rows) + r > 2000 ? 1 : 0;
  const int64_t keyB = Channel16(m_key, 0), keyG = Channel16(m_key, 1), keyR = Channel16(m_key, 2);
  const int32_t span = 2 * r + 1;

  // Backdrop pixels per column over the current window of rows, so that pixels with no backdrop
  // colour in reach (most of the picture) are passed over at once.
  if (rows < span || w < span) return 1;
  // The band's rows go to the task pool in pieces, each with its own column counts.
  platform::PerThread<std::vector<int32_t>> columns;
  std::atomic<bool> failed{false};
  ForEachRowBand(rows - 2 * r, (int64_t)w * span, [&](int32_t p0, int32_t p1) {
  std::vector<int32_t>& columnBackdrop = columns.Local();
  if (!platform::TryResize(columnBackdrop, (size_t)w)) {
    failed.store(true);
    return;
  }
  // The vector belongs to the thread and may still hold the counts of an earlier piece.
  std::fill(columnBackdrop.begin(), columnBackdrop.end(), 0);
  const auto addRow = [&](int32_t j, int32_t sign) {
    const uint8_t* m = matte8.Row(j);
    for (int32_t x = 0; x < w; ++x) columnBackdrop[x] += sign * (m[x] < 64);
  };
  const int32_t j0 = r + p0, j1 = r + p1;
  // Loads all but the last row of the first window; the main loop adds that one. For r = 2 and j0
  // = 2, rows 0 to 3 go in here and row 4 at j = 2; at j = 3 row 5 enters and row 0 leaves.
  for (int32_t j = j0 - r; j < j0 + r; ++j) addRow(j, 1);

  for (int32_t j = j0; j < j1; ++j) {
    addRow(j + r, 1);
    if (j > j0) addRow(j - r - 1, -1);
    const int32_t y = band->firstRow + j;
    const uint8_t* m8 = matte8.Row(j);
    uint16_t* d = dst.Row(std::clamp(y, 0, h - 1));
    const uint16_t* s = src.Row(std::clamp(y, 0, h - 1));
    int32_t windowBackdrop = 0;
    for (int32_t x = 0; x < span - 1; ++x) windowBackdrop += columnBackdrop[x];
    for (int32_t x = r; x < w - r; ++x) {
      windowBackdrop += columnBackdrop[x + r];
      if (x > r) windowBackdrop -= columnBackdrop[x - r - 1];
      // Skips pixels that are already almost transparent and those with no backdrop in the window,
      // before the costly walk over the whole window.
      if (m8[x] <= 16 || windowBackdrop == 0) continue;

      int64_t bgB = seed * keyB, bgG = seed * keyG, bgR = seed * keyR, bgCount = seed;
      int64_t fgB = 0, fgG = 0, fgR = 0, fgWeight = 0;
      for (int32_t jj = j - r; jj <= j + r; ++jj) {
        const uint16_t* row = src.Row(std::clamp(band->firstRow + jj, 0, h - 1));
        const uint8_t* mm = matte8.Row(jj);
        const uint8_t* ee = eroded.Row(jj);
        for (int32_t xx = x - r; xx <= x + r; ++xx) {
          const uint16_t* q = row + 4 * xx;
          // Below 64 counts as backdrop and above 200 as foreground; the values between are
          // mixtures and would blur both means.
          if (mm[xx] < 64) {
            bgB += q[0];
            bgG += q[1];
            bgR += q[2];
            ++bgCount;
          } else if (mm[xx] > 200) {
            // Foreground samples are weighted with the shrunken mask, so a sample where that mask
            // is 0 adds no colour.
            const int64_t e = ee[xx];
            fgB += q[0] * e;
            fgG += q[1] * e;
            fgR += q[2] * e;
            fgWeight += e;
          }
        }
      }
      if (fgWeight <= 1 || bgCount <= seed) continue;
      const uint64_t fore = PackPixel16(fgB / fgWeight, fgG / fgWeight, fgR / fgWeight, 65535);
      const uint64_t back = PackPixel16(bgB / bgCount, bgG / bgCount, bgR / bgCount, 65535);
      const double hd = ColorDistance(fore, back);
      double a = 0;
      // Alpha stays 0 when foreground and backdrop are practically the same colour, or when the
      // pixel equals the backdrop.
      if (hd >= 0.01) {
        const uint64_t pixel = ReadPixel(s + 4 * x);
        const double dd = ColorDistance(pixel, back);
        if (dd > 0) {
          const double ed = ColorDistance(pixel, fore);
          // The law of cosines gives the angle at the backdrop between the pixel and the
          // foreground. For hd = 10, dd = 5 and ed = 5 the cosine is 1 and a is 0.5. For dd = 2
          // and ed = 8 the ratio is 0.2, and the contrast factor 1.4 around the middle turns it
          // into 0.08.
          const double cosine = (hd * hd + dd * dd - ed * ed) / (2 * hd * dd);
          a = std::clamp(((cosine * cosine + 1 - cosine) * dd / hd - 0.5) * 1.4 + 0.5, 0.0, 1.0);
        }
      }
      uint16_t* p = d + 4 * x;
      // The pixel keeps its own luma and takes the foreground's chroma, which removes backdrop
      // colour mixed into the edge.
      const uint64_t moved = TransferChroma(ReadPixel(p), fore);
      p[0] = Channel16(moved, 0);
      p[1] = Channel16(moved, 1);
      p[2] = Channel16(moved, 2);
      // The minimum means that refinement can lower an alpha but not bring back what the matte
      // removed.
      p[3] = (uint16_t)std::min<int64_t>(p[3], (int64_t)(a * 65535));
    }
  }
  });
  return failed.load() ? 0 : 1;
}

int CChromakey::PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) {
  (void)band;
  (void)destBuffer;
  // The framework wants a non-empty buffer; the steps read and write the shared images.
  if (sourceBuffer && sourceBuffer->IsEmpty()) sourceBuffer->Create(1, 1);
  return 1;
}

// Pass 1 applies the matte and pass 2 refines the edges; with any other value both would run in
// turn on the same band.
int CChromakey::ProcessBand(AlgorithmBand* band) {
  if (m_nBandPass != 2) ApplyMatteBand(band);
  if (m_nBandPass != 1 && m_params.edgeRadius != 0) RefineEdgesBand(band);
  return 1;
}

// Gives the rows per band, overlap included. A small picture, or an overlap with too many pixels,
// takes the whole height as one band. Otherwise out is the number of full rows in the pixel
// budget, and the a rows of overlap on either side are added to it.
int32_t CChromakey::BandRows() const {
  if (m_nAutoBandRows > 0) return 0;  // the framework honours the fixed split
  const int64_t w = m_pSource->width, h = m_pSource->height, a = m_params.edgeRadius;
  if (w * h < PARALLEL_MIN_PIXELS || 2 * a * w > MAX_BAND_OVERLAP_PIXELS) return (int32_t)h;
  const int64_t out = (BAND_PIXEL_BUDGET + 2 * a * w) / w - 2 * a;
  if (out <= 0) return (int32_t)h;
  return (int32_t)std::min<int64_t>(out + 2 * a, INT32_MAX);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Hue and lightness of four BGRA16 pixels by the very operations of ConvertBGRA16ToHSL, in
// doubles four at a time (no fused multiply-adds: every rounding is the same).
__attribute__((target("avx2"))) void HueLightnessAvx2(const uint16_t* pixels, int32_t count, uint16_t* hue, uint16_t* light) {
  // Moves the blue-green halves of four pixels into the lower lane and the red-alpha halves into
  // the upper one. In each 32-bit half the first channel sits in the low 16 bits, so a mask yields
  // blue and red and a shift yields green.
  const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256d scale = _mm256_set1_pd(65535.0), six = _mm256_set1_pd(6), two = _mm256_set1_pd(2), one = _mm256_set1_pd(1);
  const __m256d zero = _mm256_setzero_pd(), third = _mm256_set1_pd(1.0 / 3), twoThirds = _mm256_set1_pd(2.0 / 3);
  const __m128i mask16 = _mm_set1_epi32(0xFFFF);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256i v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i*)(pixels + 4 * (size_t)i)), low);
    const __m128i bg = _mm256_castsi256_si128(v), ra = _mm256_extracti128_si256(v, 1);
    const __m256d b = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_and_si128(bg, mask16)), scale);
    const __m256d g = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(bg, 16)), scale);
    const __m256d r = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_and_si128(ra, mask16)), scale);
    const __m256d mx = _mm256_max_pd(_mm256_max_pd(r, g), b), mn = _mm256_min_pd(_mm256_min_pd(r, g), b);
    const __m256d l = _mm256_div_pd(_mm256_add_pd(mx, mn), two);
    const __m256d d = _mm256_sub_pd(mx, mn), halfD = _mm256_div_pd(d, two);
    // For a grey pixel d is 0 and these quotients are NaN; the mask on mx == mn further down
    // replaces the hue with 0.
    const __m256d dr = _mm256_div_pd(_mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(mx, r), six), halfD), d);
    const __m256d dg = _mm256_div_pd(_mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(mx, g), six), halfD), d);
    const __m256d db = _mm256_div_pd(_mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(mx, b), six), halfD), d);
    const __m256d fromR = _mm256_sub_pd(db, dg);
    const __m256d fromG = _mm256_sub_pd(_mm256_add_pd(third, dr), db);
    const __m256d fromB = _mm256_sub_pd(_mm256_add_pd(twoThirds, dg), dr);
    // The outer blend has the last word, so with equal maxima red goes before green and green
    // before blue.
    __m256d h = _mm256_blendv_pd(_mm256_blendv_pd(fromB, fromG, _mm256_cmp_pd(g, mx, _CMP_EQ_OQ)), fromR,
                                 _mm256_cmp_pd(r, mx, _CMP_EQ_OQ));
    // Brings the hue back into 0..1 after the differences above, so that scaling by 65535 fits 16
    // bits.
    h = _mm256_add_pd(h, _mm256_and_pd(_mm256_cmp_pd(h, zero, _CMP_LT_OQ), one));
    h = _mm256_sub_pd(h, _mm256_and_pd(_mm256_cmp_pd(h, one, _CMP_GT_OQ), one));
    h = _mm256_andnot_pd(_mm256_cmp_pd(mx, mn, _CMP_EQ_OQ), h);  // greys: hue 0
    const __m128i hq = _mm256_cvttpd_epi32(_mm256_mul_pd(h, scale)), lq = _mm256_cvttpd_epi32(_mm256_mul_pd(l, scale));
    _mm_storel_epi64((__m128i*)(hue + i), _mm_packus_epi32(hq, hq));
    _mm_storel_epi64((__m128i*)(light + i), _mm_packus_epi32(lq, lq));
  }
  // The last one to three pixels take the scalar conversion.
  for (; i < count; ++i) {
    uint16_t px[4] = {pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], 0};
    ConvertBGRA16ToHSL(px, 1);
    hue[i] = px[2];
    light[i] = px[0];
  }
}
#endif

}  // namespace

void HueLightness16(const uint16_t* pixels, int32_t count, uint16_t* hue, uint16_t* light, bool vector) {
#if defined(__x86_64__) || defined(__i386__)
  // The processor is asked once and the answer kept. Passing false for vector forces the plain
  // loop.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (vector && avx2) {
    HueLightnessAvx2(pixels, count, hue, light);
    return;
  }
#endif
  (void)vector;
  for (int32_t i = 0; i < count; ++i) {
    uint16_t px[4] = {pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], 0};
    ConvertBGRA16ToHSL(px, 1);
    hue[i] = px[2];
    light[i] = px[0];
  }
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void MatteLevelsAvx2(const int32_t* const (&in)[5], int32_t count, double share, int32_t* level) {
  const __m256d k255 = _mm256_set1_pd(255), one = _mm256_set1_pd(1), s = _mm256_set1_pd(share);
  const __m256d rest = _mm256_set1_pd(100 - share), hundred = _mm256_set1_pd(100), full = _mm256_set1_pd(65535);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // The steps keep the order of multiplications and divisions in MatteLevel, so the lanes round
    // as the scalar code does, which the tail loop uses.
    const __m128i weight32 = _mm_loadu_si128((const __m128i*)(in[0] + i));
    const __m256d weight = _mm256_cvtepi32_pd(weight32);
    const __m256d l = _mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(in[1] + i)));
    const __m256d dr = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(in[2] + i))), l);
    const __m256d dg = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(in[3] + i))), l);
    const __m256d db = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i*)(in[4] + i))), l);
    const __m256d t = _mm256_sqrt_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(dg, dg)), _mm256_mul_pd(db, db)));
    const __m256d relative = _mm256_mul_pd(_mm256_div_pd(_mm256_mul_pd(t, k255), _mm256_add_pd(l, one)), s);
    const __m256d v = _mm256_div_pd(
        _mm256_mul_pd(_mm256_div_pd(_mm256_add_pd(relative, _mm256_mul_pd(rest, t)), hundred), weight), full);
    const __m128i whole = _mm256_cvttpd_epi32(v);
    // The comparison yields 64-bit masks; this gathers one half of each into four 32-bit masks for
    // the integer result.
    const __m128i over = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
        _mm256_castpd_si256(_mm256_cmp_pd(v, k255, _CMP_GE_OQ)), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
    __m128i out = _mm_andnot_si128(over, _mm_sub_epi32(_mm_set1_epi32(255), whole));  // v >= 255: 0
    // Comes last because a hue weight of 0 means level 255 whatever the other inputs gave.
    out = _mm_blendv_epi8(out, _mm_set1_epi32(255), _mm_cmpeq_epi32(weight32, _mm_setzero_si128()));
    _mm_storeu_si128((__m128i*)(level + i), out);
  }
  for (; i < count; ++i) level[i] = MatteLevel(in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], share);
}
#endif

}  // namespace

// The five rows of in are, in order, the hue weight, the 8-bit lightness, red, green and blue;
// ComputeMatte fills them that way.
void MatteLevels(const int32_t* const (&in)[5], int32_t count, double share, int32_t* level, bool vector) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (vector && avx2) {
    MatteLevelsAvx2(in, count, share, level);
    return;
  }
#endif
  (void)vector;
  for (int32_t i = 0; i < count; ++i) level[i] = MatteLevel(in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], share);
}

namespace {

// Integer quotients of sums below 2^28 by totals below 2^12 through a reciprocal: the small bias
// lifts exact quotients clear of rounding and stays below any remainder's share.
constexpr double kQuotientBias = 0x1p-20;
// Without the bias, 49 * (1.0 / 49) is just under 1 in doubles and would truncate to 0; with it
// the quotient is 1.
inline uint16_t Divide(int32_t acc, double inverse) { return (uint16_t)(int32_t)((double)acc * inverse + kQuotientBias); }

#if defined(__x86_64__) || defined(__i386__)
#define QV_KEY_AVX2 1
#define QV_KEY_AVX2_FN __attribute__((target("avx2")))

bool KeyHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

QV_KEY_AVX2_FN inline __m256i DivideAvx2(__m256i acc, __m256d inverse) {
  const __m256d bias = _mm256_set1_pd(kQuotientBias);
  // A vector holds four doubles, so the eight sums are divided in two halves; the int32 values
  // convert to double exactly.
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(acc)), inverse), bias));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(acc, 1)), inverse), bias));
  return _mm256_set_m128i(hi, lo);
}

// Columns [x0, x1) of a row of alphas (int32, every tap inside the row), filtered along the row.
QV_KEY_AVX2_FN void AcrossAvx2(const int32_t* a, int32_t x0, int32_t x1, const int32_t* wt, int32_t radius, double inverse,
                               uint16_t* out) {
  const __m256d inv = _mm256_set1_pd(inverse);
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    __m256i acc = _mm256_mullo_epi32(_mm256_set1_epi32(wt[0]), _mm256_loadu_si256((const __m256i*)(a + x)));
    // The weights are symmetric, so the two taps at distance k are added first and share one
    // multiplication.
    for (int32_t k = 1; k <= radius; ++k)
      acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(_mm256_set1_epi32(wt[k]), _mm256_add_epi32(_mm256_loadu_si256((const __m256i*)(a + x - k)),
                                                                                               _mm256_loadu_si256((const __m256i*)(a + x + k)))));
    const __m256i q = DivideAvx2(acc, inv);
    _mm_storeu_si128((__m128i*)(out + x), _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
  }
  for (; x < x1; ++x) {
    int32_t acc = wt[0] * a[x];
    for (int32_t k = 1; k <= radius; ++k) acc += wt[k] * (a[x - k] + a[x + k]);
    out[x] = Divide(acc, inverse);
  }
}

// One output row from rows[0 .. count - 1] of the row-filtered plane with weights k[], into the
// alpha of the pixels.
QV_KEY_AVX2_FN void DownAvx2(const uint16_t* const* rows, const int32_t* k, int32_t count, int32_t w, double inverse,
                             uint16_t* pixels) {
  const __m256d inv = _mm256_set1_pd(inverse);
  // The mask covers the three colour channels in the low 48 bits; each quotient is shifted into
  // the top 16, so the store replaces the alpha alone.
  const __m256i keep = _mm256_set1_epi64x(0x0000FFFFFFFFFFFFll);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    __m256i acc = _mm256_setzero_si256();
    for (int32_t i = 0; i < count; ++i)
      acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(_mm256_set1_epi32(k[i]), _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(rows[i] + x)))));
    const __m256i q = DivideAvx2(acc, inv);
    __m256i* p = (__m256i*)(pixels + 4 * (size_t)x);
    const __m256i a0 = _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(q)), 48);
    const __m256i a1 = _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(q, 1)), 48);
    _mm256_storeu_si256(p, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(p), keep), a0));
    _mm256_storeu_si256(p + 1, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(p + 1), keep), a1));
  }
  for (; x < w; ++x) {
    int32_t acc = 0;
    for (int32_t i = 0; i < count; ++i) acc += k[i] * rows[i][x];
    pixels[4 * (size_t)x + 3] = Divide(acc, inverse);
  }
}
#endif

}  // namespace

// Blurs the alpha in place in two passes, along the rows into a second plane and then down its
// columns. Returns 0 before touching the image when the sigma is too small, NaN or calls for a
// reduced picture, so Feather can turn to the general blur. A scratch plane is used only if it has
// the image's size, and its contents are overwritten.
int BlurAlpha16(ImageBGRA16* image, double sigma, bool vector, ImageGray16* scratch) {
  if (!image || image->IsEmpty() || !(sigma >= GAUSS_MIN_SIGMA) || GaussReduceFactor(sigma) != 1) return 0;
  const int32_t w = image->width, h = image->height;
  int32_t table[32];
  // The weights are centred on entry 16, so the radius must not exceed 15: wt[15] is the last
  // entry of the table, and the 31 rows then needed fit the arrays of 32 in the second pass.
  const int32_t radius = MakeGaussWeights(sigma, table) - 1;
  const int32_t* wt = table + 16;  // wt[k] for offsets -k and k
#ifdef QV_KEY_AVX2
  vector = vector && KeyHasAvx2();
#else
  vector = false;
#endif
  // Rows first into a plane of their own, then the columns from it back into the alpha.
  ImageGray16 own;
  ImageGray16& across = scratch && scratch->width == w && scratch->height == h && !scratch->IsEmpty() ? *scratch : own;
  if (&across == &own && !own.Create(w, h)) return platform::Fail("chromakey", "out of memory", ENOMEM);
  int32_t total = wt[0];
  for (int32_t k = 1; k <= radius; ++k) total += 2 * wt[k];
  const double inverse = 1.0 / total;
  platform::PerThread<std::vector<int32_t>> lines;
  std::atomic<bool> failed{false};
  ForEachRowBand(h, (int64_t)w * (2 * radius + 1), [&](int32_t y0, int32_t y1) {
    std::vector<int32_t>& a = lines.Local();
    if (!platform::TryResize(a, (size_t)w)) {
      failed.store(true);
      return;
    }
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = image->Row(y) + 3;
      for (int32_t x = 0; x < w; ++x) a[x] = s[4 * x];
      uint16_t* d = across.Row(y);
      // Near the row's ends the taps outside are dropped and the sum is divided by the weights
      // really used, so the border does not fade. With weights 2 and 1 at radius 1, column 0 is (2
      // * a[0] + a[1]) / 3.
      const auto edge = [&](int32_t x) {
        int32_t acc = 0, sum = 0;
        for (int32_t xx = std::max(0, x - radius); xx <= std::min(w - 1, x + radius); ++xx) {
          const int32_t k = wt[std::abs(xx - x)];
          sum += k;
          acc += k * a[xx];
        }
        d[x] = (uint16_t)(acc / sum);
      };
      // Splits the row into a left edge, a middle whose taps all lie inside, and a right edge. For
      // w = 5 and radius 3, xa and xb are both 3, so the middle is empty and no column is done
      // twice.
      const int32_t xa = std::min(w, radius), xb = std::max(xa, w - radius);
      for (int32_t x = 0; x < xa; ++x) edge(x);
#ifdef QV_KEY_AVX2
      if (vector) {
        AcrossAvx2(a.data(), xa, xb, wt, radius, inverse, d);
      } else
#endif
        for (int32_t x = xa; x < xb; ++x) {
          int32_t acc = wt[0] * a[x];
          for (int32_t k = 1; k <= radius; ++k) acc += wt[k] * (a[x - k] + a[x + k]);
          d[x] = Divide(acc, inverse);
        }
      for (int32_t x = xb; x < w; ++x) edge(x);
    }
  });
  if (failed.load()) return platform::Fail("chromakey", "out of memory", ENOMEM);
  // Starts only after the first pass has finished, since an output row needs filtered rows up to
  // radius away, perhaps from another band.
  ForEachRowBand(h, (int64_t)w * (2 * radius + 1), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t lo = std::max(0, y - radius), hi = std::min(h - 1, y + radius);
      const uint16_t* rows[32];
      int32_t k[32], sum = 0, count = 0;
      for (int32_t yy = lo; yy <= hi; ++yy, ++count) {
        rows[count] = across.Row(yy);
        k[count] = wt[std::abs(yy - y)];
        sum += k[count];
      }
      // The divisor comes from the rows inside the picture, which treats the top and bottom like
      // the ends of a row.
      const double rowInverse = 1.0 / sum;
      uint16_t* d = image->Row(y);
#ifdef QV_KEY_AVX2
      if (vector) {
        DownAvx2(rows, k, count, w, rowInverse, d);
        continue;
      }
#endif
      for (int32_t x = 0; x < w; ++x) {
        int32_t acc = 0;
        for (int32_t i = 0; i < count; ++i) acc += k[i] * rows[i][x];
        d[4 * x + 3] = Divide(acc, rowInverse);
      }
    }
  });
  own.Free();
  return 1;
}

int CChromakey::Feather() {
  // Sigmas the blur takes in one pass: the alpha alone, the same bits as from the whole picture.
  // The matte has served the band steps: its plane holds the rows the blur filters.
  if (BlurAlpha16(m_pDest, m_params.feather, true, &m_matte)) {
    SetProgress(90);
    return 1;
  }
  CGaussBlur blur;
  AdoptStep(blur, 80, 100);
  ImageBGRA16 blurred;
  if (!blur.BlurBGRA16(m_pDest, &blurred, m_params.feather) || !SameSize(&blurred, m_pDest)) return 0;
  const int32_t w = blurred.width;
  // The general blur has filtered the colours too; only its alpha is taken, so the picture stays
  // sharp.
  ForEachRowBand(blurred.height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = blurred.Row(y);
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = 0; x < w; ++x) d[4 * x + 3] = s[4 * x + 3];
    }
  });
  return 1;
}

// Solves the faint alphas anew from the photo's colours and leaves all others fixed. It works on
// the feathered alpha, and the level table has to wait until it is done, because the range to
// solve refers to alphas before that table.
int CChromakey::RefineMatte() {
  // The matte and the cast weights have served the band steps: their planes hold the alpha to
  // refine and the known mask (no fresh memory for either).
  ImageGray16& alpha = m_matte;
  ImageMask8& known = m_castWeight;
  const int32_t w = m_pDest->width, h = m_pDest->height;
  if (!alpha.Create(w, h) || !known.Create(w, h)) return platform::Fail("chromakey", "out of memory", ENOMEM);
  std::atomic<int64_t> unknown{0};
  std::vector<uint8_t> rowUnknown;
  if (!platform::TryResize(rowUnknown, (size_t)h)) return platform::Fail("chromakey", "out of memory", ENOMEM);
  // 16-bit levels: only the nearly transparent margin is solved.
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    int64_t n = 0;
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* d = m_pDest->Row(y);
      uint16_t* a = alpha.Row(y);
      uint8_t* k = known.Row(y);
      int64_t row = 0;
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = d[4 * x + 3];
        // Alphas of 16 to 240 out of 65535 are marked 0 for the solver to find; the rest are
        // marked 255 as known.
        const bool solve = v >= 16 && v <= 240;
        a[x] = v;
        k[x] = solve ? 0 : 255;
        row += solve;
      }
      // Lets the write-back pass over rows in which there was nothing to solve.
      rowUnknown[(size_t)y] = row != 0;
      n += row;
    }
    unknown.fetch_add(n);
  });
  // A clean key leaves no margin: the matte is finished.
  if (unknown.load() == 0) return 1;

  LaplacianMattingParams rec;
  rec.colour = m_pSource;
  rec.singleWindow = 0;
  rec.alpha = &alpha;
  rec.known = &known;
  rec.sweeps = 5;
  CLaplasianMattingOptimize laplacian;
  laplacian.m_pParams = &rec;
  if (!laplacian.Run()) return 0;
  // Only the pixels to solve can have changed.
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      if (!rowUnknown[(size_t)y]) continue;
      const uint16_t* a = alpha.Row(y);
      const uint8_t* k = known.Row(y);
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = 0; x < w; ++x)
        if (!k[x]) d[4 * x + 3] = a[x];
    }
  });
  return 1;
}

// Expands the 256-entry table to all 16-bit alphas by straight lines between neighbours, 257
// apart. With table[10] = 20 and table[11] = 24, alpha 2698 = 257 * 10 + 128 becomes 20 * 129 + 24
// * 128 = 5652. The last step, i = 254 and s = 257, reaches index 65535.
void CChromakey::ApplyLevelTable() {
  std::vector<uint16_t> value(65536);
  const uint8_t* table = m_params.levelTable;
  for (int32_t i = 0; i < 255; ++i)
    for (int32_t s = 0; s <= 257; ++s)
      value[(size_t)257 * i + s] = (uint16_t)(table[i] * (257 - s) + table[i + 1] * s);
  const int32_t w = m_pDest->width;
  ForEachRowBand(m_pDest->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = 0; x < w; ++x) d[4 * x + 3] = value[d[4 * x + 3]];
    }
  });
}

// Builds the matte for a key without a usable hue. It measures how tightly the photo's colours
// gather round the key, derives an object mask and an inside mask from that, and leaves the alpha
// to CInOutMatting.
int CChromakey::MatteGreyKey() {
  const ImageBGRA16& src = *m_pSource;
  const int32_t w = src.width, h = src.height;
  const int32_t keyB = Channel16(m_key, 0), keyG = Channel16(m_key, 1), keyR = Channel16(m_key, 2);
  const auto bucket = [&](const uint16_t* p) {
    const double db = p[0] - keyB, dg = p[1] - keyG, dr = p[2] - keyR;
    // Distances are grouped in steps of 256; the largest possible one would give 443, so the last
    // bucket collects everything from 255 up.
    return std::min<int64_t>(255, (int64_t)std::sqrt(db * db + dg * dg + dr * dr) / 256);
  };
  std::atomic<int64_t> counts[256];
  for (auto& c : counts) c.store(0);
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    int64_t local[256] = {};
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = src.Row(y);
      for (int32_t x = 0; x < w; ++x) ++local[bucket(s + 4 * x)];
    }
    for (int i = 0; i < 256; ++i)
      if (local[i]) counts[i].fetch_add(local[i]);
  });
  double moment = 0;
  int64_t near = 0;
  // Only the 32 nearest buckets say how far the backdrop scatters. With 300 pixels in bucket 0 and
  // 100 in bucket 4, the moment is 1600, the root of 1600 / 400 is 2, and the spread is 2.
  for (int i = 0; i < 32; ++i) {
    moment += (double)i * i * counts[i].load();
    near += counts[i].load();
  }
  // No colour of the photo lies near the key: the key does not fit the photo.
  if (near == 0) return platform::Fail("chromakey", "no pixel near the grey key");
  const int64_t spread = (int64_t)(std::sqrt(moment / near) + 0.5);

  ImageMask8 inside, object, blurred;
  if (!inside.Create(w, h) || !object.Create(w, h)) return platform::Fail("chromakey", "out of memory", ENOMEM);
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = src.Row(y);
      uint8_t* in = inside.Row(y);
      uint8_t* ob = object.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t* p = s + 4 * x;
        const int64_t b = bucket(p);
        ob[x] = b > spread ? 255 : 0;
        // Object means beyond the backdrop's spread; inside asks for more, a large distance from
        // the key or a clearly coloured pixel.
        in[x] = b > 128 || Chroma(p[0], p[1], p[2]) >= 8000 ? 255 : 0;
      }
    }
  });

  // The blur follows the picture's size: 1000 by 800 gives sigma 4 for the inside mask and 8 for
  // the object mask.
  const double sigma = std::min(w, h) / 200.0;
  CGaussBlur blur;
  if (!blur.BlurMask8(&object, &blurred, 2 * sigma)) return platform::Fail("chromakey", "object mask blur failed");
  // The object mask only grows.
  for (int64_t i = 0; i < (int64_t)w * h; ++i)
    if (blurred.data[i] >= 128) object.data[i] = 255;
  if (!blur.BlurMask8(&inside, &blurred, sigma)) return platform::Fail("chromakey", "inside mask blur failed");
  // The high limit keeps a pixel inside only where nearly all of its blurred surroundings are
  // inside too, so thin parts and borders drop out.
  for (int64_t i = 0; i < (int64_t)w * h; ++i) inside.data[i] = blurred.data[i] >= 250 ? 255 : 0;
  blurred.Free();

  // The record points at masks local to this function, which is sound because the matting runs
  // before the function returns.
  InOutMattingParams rec;
  rec.size = 40;
  rec.method = 2;
  rec.inside = &inside;
  rec.object = &object;
  rec.unused = 0;
  rec.sweeps = 32;
  rec.reduced = 0;
  CInOutMatting matting;
  AdoptStep(matting, 10, 100);
  matting.m_pSource = m_pSource;
  matting.m_pDest = m_pDest;
  matting.m_pParams = &rec;
  return matting.Run();
}

// Returns 1 when the key is finished, and 0 on a failure or a cancel. The parameters must be taken
// before the key is chosen, and the key before the grey test decides which of the two routes to
// follow.
int CChromakey::Run() {
  m_bGreyKey = 0;
  if (!TakeParams()) return 0;
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest)
    return platform::Fail("chromakey", "chroma key without its images");
  ChooseKeyColor();
  if (Chroma(Channel16(m_key, 0), Channel16(m_key, 1), Channel16(m_key, 2)) < kChromakeyGreyLimit) {
    if (!m_pDest->CopyFrom(m_pSource)) return platform::Fail("chromakey", "out of memory", ENOMEM);
    m_bGreyKey = 1;
    return MatteGreyKey();
  }
  // The first band step writes every pixel of the destination from the source, so the copy of
  // the source is only made where a run ends before that step.
  if (!m_pDest->Create(m_pSource->width, m_pSource->height)) return platform::Fail("chromakey", "out of memory", ENOMEM);
  // Create alone leaves no picture in the destination, so an early end fills it with the source.
  if (!PrepareTables() || !ComputeMatte() || IsCancelled()) {
    (void)m_pDest->CopyFrom(m_pSource);
    return 0;
  }

  // Two banded runs: every matte row is rewritten before any edge refinement reads it.
  const int32_t rows = BandRows();
  const int32_t r = m_params.edgeRadius;
  // The matte pass reports 20 to 50 and the refinement 50 to 80; without a radius the matte pass
  // takes the whole stretch up to 80.
  NarrowProgressRange(20, r ? 50 : 80);
  SplitIntoBands(r, rows);
  m_nBandPass = 1;
  // Old marks are cleared before the resize, which itself zeroes only the entries it adds.
  std::fill(m_rowsApplied.begin(), m_rowsApplied.end(), 0);
  m_rowsApplied.resize((size_t)m_pSource->height, 0);
  RunParallel();
  RestoreProgressRange();
  // Rows of bands a cancel skipped hold the source, as after a copy.
  if (IsCancelled())
    for (int32_t y = 0; y < m_pSource->height; ++y)
      if (!m_rowsApplied[(size_t)y])
        std::memcpy(m_pDest->Row(y), m_pSource->Row(y), (size_t)m_pSource->width * 8);
  if (r && !IsCancelled()) {
    NarrowProgressRange(50, 80);
    SplitIntoBands(r, rows);
    m_nBandPass = 2;
    RunParallel();
    RestoreProgressRange();
  }
  m_nBandPass = 0;
  // A failed blur leaves the matte unfeathered.
  if (m_params.feather) (void)Feather();
  if (IsCancelled()) return 0;
  if (!RefineMatte()) return 0;
  // Runs last, so the feathering and the solver work on alphas the table has not yet changed.
  if (m_params.levelFlag) ApplyLevelTable();
  return 1;
}

// The constant below calls this during static initialisation.
int RegisterChromakeyReplay() { return RegisterReplayAlgorithm(ALG_CHROMAKEY, MakeReplayAlgorithm<CChromakey>); }

namespace {
// Any program that links the chroma key can replay its stored steps.
[[maybe_unused]] const int g_chromakeyReplay = RegisterChromakeyReplay();
}  // namespace
