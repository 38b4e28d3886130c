#include "algorithms/filters/AntiShakeBlur.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "algorithms/geometry/AreaFootprints.h"
#include "algorithms/filters/ConvolutionVector.h"
#include "core/ColorTables.h"
#include "core/ImageBuffer.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kN = kAntiShakeTile;
constexpr int32_t kLog2N = 7;
constexpr int32_t kStep = kAntiShakeTile - 2 * kAntiShakeOverlap;  // output columns per tile
constexpr int32_t kHalf = kAntiShakeKernel / 2;
constexpr int32_t kKernelAt = (kN - kAntiShakeKernel) / 2;  // 40
constexpr int32_t kKernelEntries = 76;                       // entries kept above the threshold
constexpr double kMinGain = 0.3;
static_assert((1 << kLog2N) == kN);

inline int32_t MirrorColumn(int32_t x, int32_t w) {
  if (x < 0) x = -x;
  if (x > w - 1) x = std::max(2 * w - x - 2, 0);
  return x;
}

}  // namespace

int32_t CAntiShakeBlur::DetectSpots(const ImageMask8& grey) {
  m_spots.clear();
  const int32_t w = grey.width, h = grey.height;
  if (grey.IsEmpty() || h < 3) return 0;
  // Rows are searched in parallel and joined in order.
  std::vector<std::vector<AntiShakeSpot>> found((size_t)h);
  platform::ParallelFor(1, h - 1, 8, [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint8_t* rows[3] = {grey.Row(y - 1), grey.Row(y), grey.Row(y + 1)};
      for (int32_t x = 1; x + 1 < w; ++x) {
        int32_t v[9], s = 0, mx = 0, mn = 255;
        for (int32_t i = 0; i < 9; ++i) {
          v[i] = rows[i / 3][x + i % 3 - 1];
          s += v[i];
          mx = std::max(mx, v[i]);
          mn = std::min(mn, v[i]);
        }
        if (mx - mn < (s / 9) * 80 / 512 + 10) continue;
        const int32_t lo = (5 * mn + 3 * mx) / 8, hi = (3 * mn + 5 * mx) / 8, c = v[4];
        if (c >= lo && c <= hi) continue;
        const bool bright = c > hi;
        int32_t other = 0;
        bool rejected = false;
        for (int32_t i = 0; i < 9 && !rejected; ++i) {
          if (i == 4) continue;
          if (v[i] >= lo && v[i] <= hi) rejected = true;
          other += bright ? v[i] < lo : v[i] > hi;
        }
        if (!rejected && other > 4) found[y].push_back({6 * x + 3, 6 * y + 3, bright ? 1 : 0});
      }
    }
  });
  for (const auto& row : found) m_spots.insert(m_spots.end(), row.begin(), row.end());
  return (int32_t)m_spots.size();
}

namespace {

// The refined position of one spot from the half-size grey image (w2 x h2, read by at(a, b)) of a
// W x H photo; false when it has no clear centre or lies nearer than 27 pixels to a border.
template <class Grey>
bool RefineOne(const AntiShakeSpot& spot, int32_t w2, int32_t h2, int32_t width, int32_t height, Grey at,
               AntiShakeSpot* refined) {
  const int32_t u = spot.x / 2, v = spot.y / 2;
  int32_t best = 0, bestA = 0, bestB = 0, bestBright = 0;
  for (int32_t b = std::max(2, v - 6); b < std::min(h2 - 2, v + 6); ++b)
    for (int32_t a = std::max(2, u - 6); a < std::min(w2 - 2, u + 6); ++a) {
      int32_t val[9], hi = 0, lo = 255;
      for (int32_t i = 0; i < 9; ++i) {
        val[i] = at(a + 2 * (i % 3 - 1), b + 2 * (i / 3 - 1));
        hi = std::max(hi, val[i]);
        lo = std::min(lo, val[i]);
      }
      if (hi - lo <= 79) continue;
      const int32_t o = (hi + lo) / 2;
      const bool bright = val[4] > o;
      int32_t j = 0;
      for (int32_t i = 0; i < 9; ++i)
        if (i != 4) j += bright ? val[i] < o : val[i] >= o;
      const int32_t score = j < 3 ? 0 : (hi - lo) * j;
      if (score > best) {
        best = score;
        bestA = a;
        bestB = b;
        bestBright = bright ? 1 : 0;
      }
    }
  if (best <= 0) return false;
  const int32_t x = 2 * bestA + 1, y = 2 * bestB + 1;
  // The kernel reads 24 + 2 pixels around a spot.
  if (!(x > 26 && x < width - 26 && y > 26 && y < height - 26)) return false;
  *refined = {x, y, bestBright};
  return true;
}

}  // namespace

int32_t CAntiShakeBlur::RefineSpots(const ImageMask8& grey, int32_t width, int32_t height) {
  if (grey.IsEmpty()) m_spots.clear();
  // Spots are refined in parallel, each into its own slot, and joined in order.
  std::vector<AntiShakeSpot> refined(m_spots.size());
  std::vector<uint8_t> kept(m_spots.size(), 0);
  platform::ParallelFor(0, (int64_t)m_spots.size(), 16, [&](int64_t s0, int64_t s1) {
    for (int64_t s = s0; s < s1; ++s)
      kept[(size_t)s] = RefineOne(m_spots[(size_t)s], grey.width, grey.height, width, height,
                                  [&](int32_t a, int32_t b) { return (int32_t)*grey.Pixel(a, b); }, &refined[(size_t)s]);
  });
  std::vector<AntiShakeSpot> left;
  for (size_t s = 0; s < refined.size(); ++s)
    if (kept[s]) left.push_back(refined[s]);
  m_spots = std::move(left);
  return (int32_t)m_spots.size();
}

namespace {

// The area reduction's footprints and arithmetic, pixel by pixel: the same weights, sums and
// truncations as CImageSize::ResampleArea at sharpness 100, so that the grey values equal the
// reduced picture's.
struct AreaAxis {
  using Footprint = area_reduction::Footprint;
  std::vector<Footprint> fp;
  std::vector<double> weights;
  // Whole factors: the weights in 400ths and the exact integer sums the reduction uses then.
  area_reduction::WholeWeights whole;

  bool Build(int32_t out, int32_t src) { return area_reduction::BuildFootprints(out, src, 0.0, &fp, &weights); }
  bool MakeWhole() { return area_reduction::MakeWholeWeights(fp, weights, &whole); }
  // Every ordinary footprint padded to `taps` weights with zeros after its own, reading its
  // last source pixel again: the zero products add nothing to the sums (all at least +0), so
  // that they stay bit for bit the reduction's, and four footprints can be summed side by side.
  int32_t taps = 0;
  std::vector<uint8_t> regular;
  std::vector<int32_t> padIndex;
  std::vector<double> padWeights;
  std::vector<uint32_t> padWhole;
  static constexpr int32_t kMaxTaps = 16;
  void Pad(bool useWhole) {
    taps = 0;
    regular.assign(fp.size(), 0);
    for (size_t j = 0; j < fp.size(); ++j) {
      const Footprint& f = fp[j];
      regular[j] = f.last >= f.first && (useWhole ? whole.total[j] > 0 : f.total > 0.0) && f.last - f.first < kMaxTaps;
      if (regular[j]) taps = std::max(taps, f.last - f.first + 1);
    }
    padIndex.assign(fp.size() * taps, 0);
    padWeights.assign(fp.size() * taps, 0.0);
    padWhole.assign(fp.size() * taps, 0);
    for (size_t j = 0; j < fp.size(); ++j) {
      if (!regular[j]) continue;
      const Footprint& f = fp[j];
      for (int32_t t = 0; t < taps; ++t) {
        const bool own = f.first + t <= f.last;
        padIndex[j * taps + t] = own ? f.first + t : f.last;
        padWeights[j * taps + t] = own ? weights[(size_t)(f.offset + t)] : 0.0;
        if (useWhole) padWhole[j * taps + t] = own ? whole.w[(size_t)(f.offset + t)] : 0;
      }
    }
  }
  // Footprint j over the values at(k), k = f.first .. f.last, as one 16-bit level.
  template <class Value>
  uint16_t Reduce(int32_t j, bool useWhole, Value at) const {
    const Footprint& f = fp[(size_t)j];
    if (f.last < f.first) return 0;
    if (useWhole ? whole.total[(size_t)j] == 0 : !(f.total > 0.0)) return f.total > 0.0 ? 0 : at(f.first);
    if (useWhole) {
      uint32_t sum = 0;
      for (int32_t k = f.first; k <= f.last; ++k) sum += whole.w[(size_t)(f.offset + k - f.first)] * (uint32_t)at(k);
      return (uint16_t)(int32_t)((double)sum * whole.inverse[(size_t)j] + 1e-6);
    }
    double sum = 0;
    for (int32_t k = f.first; k <= f.last; ++k) sum += weights[(size_t)(f.offset + k - f.first)] * (double)at(k);
    const double v = sum / f.total + 1e-6;
    return v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : (uint16_t)(int32_t)v;
  }
};

}  // namespace

namespace {

using area_reduction::D4;
using area_reduction::LoadD4;
using area_reduction::LoadU4;
using area_reduction::U32x4;

QV_VECTOR_CLONES void ReduceAcross(const uint16_t* s, const AreaAxis& ax, bool useWhole, int32_t j0, int32_t j1,
                                   uint16_t* o) {
  const int32_t taps = ax.taps;
  const int32_t* index = ax.padIndex.data();
  const double* w = ax.padWeights.data();
  const uint32_t* ww = ax.padWhole.data();
  const uint8_t* regular = ax.regular.data();
  auto one = [&](int32_t j) {
    uint16_t* out = o + 4 * (j - j0);
    for (int ch = 0; ch < 4; ++ch) out[ch] = ax.Reduce(j, useWhole, [&](int32_t k) { return s[4 * k + ch]; });
  };
  int32_t j = j0;
  for (; j + 4 <= j1; j += 4) {
    if (!(regular[j] & regular[j + 1] & regular[j + 2] & regular[j + 3])) {
      for (int32_t q = 0; q < 4; ++q) one(j + q);
      continue;
    }
    const size_t b = (size_t)j * taps;
    const int32_t* i0 = index + b;
    const int32_t* i1 = i0 + taps;
    const int32_t* i2 = i1 + taps;
    const int32_t* i3 = i2 + taps;
    uint16_t* out = o + 4 * (j - j0);
    if (useWhole) {
      const uint32_t* w0 = ww + b;
      U32x4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
      for (int32_t t = 0; t < taps; ++t) {
        s0 += w0[t] * LoadU4(s + 4 * i0[t]);
        s1 += w0[taps + t] * LoadU4(s + 4 * i1[t]);
        s2 += w0[2 * taps + t] * LoadU4(s + 4 * i2[t]);
        s3 += w0[3 * taps + t] * LoadU4(s + 4 * i3[t]);
      }
      area_reduction::StoreWhole4(out, s0, ax.whole.inverse[(size_t)j]);
      area_reduction::StoreWhole4(out + 4, s1, ax.whole.inverse[(size_t)j + 1]);
      area_reduction::StoreWhole4(out + 8, s2, ax.whole.inverse[(size_t)j + 2]);
      area_reduction::StoreWhole4(out + 12, s3, ax.whole.inverse[(size_t)j + 3]);
    } else {
      const double* w0 = w + b;
      D4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
      for (int32_t t = 0; t < taps; ++t) {
        s0 += w0[t] * LoadD4(s + 4 * i0[t]);
        s1 += w0[taps + t] * LoadD4(s + 4 * i1[t]);
        s2 += w0[2 * taps + t] * LoadD4(s + 4 * i2[t]);
        s3 += w0[3 * taps + t] * LoadD4(s + 4 * i3[t]);
      }
      area_reduction::StoreFootprint(out, s0, ax.fp[(size_t)j].total);
      area_reduction::StoreFootprint(out + 4, s1, ax.fp[(size_t)j + 1].total);
      area_reduction::StoreFootprint(out + 8, s2, ax.fp[(size_t)j + 2].total);
      area_reduction::StoreFootprint(out + 12, s3, ax.fp[(size_t)j + 3].total);
    }
  }
  for (; j < j1; ++j) one(j);
}

// Output row i from the rows of its footprint, already reduced along x (rows[0] is row f.first),
// straight to grey.
QV_VECTOR_CLONES void ReduceDownToGrey(const uint16_t* const* rows, const AreaAxis& ay, int32_t i, bool useWhole,
                                       int32_t width, uint8_t* grey) {
  const AreaAxis::Footprint& f = ay.fp[(size_t)i];
  const int32_t n = f.last - f.first + 1;
  const bool special = useWhole ? ay.whole.total[(size_t)i] == 0 : (n <= 0 || !(f.total > 0.0));
  auto toGrey = [](const uint16_t* p) { return SrgbEncodeTable[(6 * p[1] + 3 * p[2] + p[0]) / 10]; };
  int32_t x = 0;
  if (!special && !useWhole && n <= AreaAxis::kMaxTaps) {
    // Four pixels side by side, each summed in the reduction's order.
    double w[AreaAxis::kMaxTaps];
    for (int32_t k = 0; k < n; ++k) w[k] = ay.weights[(size_t)(f.offset + k)];
    for (; x + 4 <= width; x += 4) {
      D4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
      for (int32_t k = 0; k < n; ++k) {
        const uint16_t* r = rows[k] + 4 * x;
        s0 += w[k] * LoadD4(r);
        s1 += w[k] * LoadD4(r + 4);
        s2 += w[k] * LoadD4(r + 8);
        s3 += w[k] * LoadD4(r + 12);
      }
      uint16_t p[16];
      area_reduction::StoreFootprint(p, s0, f.total);
      area_reduction::StoreFootprint(p + 4, s1, f.total);
      area_reduction::StoreFootprint(p + 8, s2, f.total);
      area_reduction::StoreFootprint(p + 12, s3, f.total);
      for (int32_t q = 0; q < 4; ++q) grey[x + q] = toGrey(p + 4 * q);
    }
  }
  for (; x < width; ++x) {
    uint16_t p[4];
    if (special) {
      for (int ch = 0; ch < 4; ++ch)
        p[ch] = ay.Reduce(i, useWhole, [&](int32_t r) { return rows[r - f.first][4 * x + ch]; });
    } else if (useWhole) {
      U32x4 sum = {};
      for (int32_t k = 0; k < n; ++k) sum += ay.whole.w[(size_t)(f.offset + k)] * LoadU4(rows[k] + 4 * x);
      area_reduction::StoreWhole4(p, sum, ay.whole.inverse[(size_t)i]);
    } else {
      D4 sum = {};
      for (int32_t k = 0; k < n; ++k) sum += ay.weights[(size_t)(f.offset + k)] * LoadD4(rows[k] + 4 * x);
      area_reduction::StoreFootprint(p, sum, f.total);
    }
    grey[x] = toGrey(p);
  }
}

// The 8-bit sRGB level of each pixel's luminance.
void LuminanceLevelsPlain(const uint16_t* p, int32_t count, uint8_t* out) {
  for (int32_t x = 0; x < count; ++x, p += 4) out[x] = SrgbEncodeTable[YCbCrLuma(p[0], p[1], p[2])];
}

#if defined(__x86_64__)
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Eight pixels at a time: the same integer luminance, the table read by a gather. Returns the
// pixels done.
__attribute__((target("avx2"))) int32_t LuminanceLevelsAvx2(const uint16_t* p, int32_t count, uint8_t* out) {
  static const auto table = [] {
    std::unique_ptr<int32_t[]> t(new int32_t[65536]);
    for (int32_t i = 0; i < 65536; ++i) t[i] = SrgbEncodeTable[i];
    return t;
  }();
  // Within each 128-bit half: b g r a b g r a -> b b g g r r a a.
  const __m256i group = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                                         11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i spread = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i* in = reinterpret_cast<const __m256i*>(p + 4 * x);
    const __m256i v0 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_loadu_si256(in), group), spread);
    const __m256i v1 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_loadu_si256(in + 1), group), spread);
    const __m256i br = _mm256_unpacklo_epi64(v0, v1);  // b0..b7 | r0..r7
    const __m256i ga = _mm256_unpackhi_epi64(v0, v1);  // g0..g7 | a0..a7
    const __m256i b = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(br));
    const __m256i r = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(br, 1));
    const __m256i g = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(ga));
    const __m256i y = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(g, _mm256_set1_epi32(601)),
                                          _mm256_mullo_epi32(r, _mm256_set1_epi32(306))),
                         _mm256_mullo_epi32(b, _mm256_set1_epi32(117))),
        10);
    const __m256i level = _mm256_i32gather_epi32(table.get(), y, 4);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(level), _mm256_extracti128_si256(level, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  return x;
}
#endif

void LuminanceLevels(const uint16_t* p, int32_t count, uint8_t* out) {
  int32_t x = 0;
#if defined(__x86_64__)
  if (HasAvx2()) x = LuminanceLevelsAvx2(p, count, out);
#endif
  LuminanceLevelsPlain(p + 4 * x, count - x, out + x);
}

}  // namespace

int CAntiShakeBlur::ReduceWithLevels(const ImageBGRA16& source, int32_t width, int32_t height, ImageMask8* grey,
                                     uint8_t* levels) {
  if (source.IsEmpty() || width <= 0 || height <= 0 || !grey) return 0;
  const int32_t sw = source.width, sh = source.height;
  AreaAxis ax, ay;
  if (!ax.Build(width, sw) || !ay.Build(height, sh)) return 0;
  bool useWhole = false;
  if (sw % width == 0 && sh % height == 0 && !platform::TryRun([&] { useWhole = ax.MakeWhole() && ay.MakeWhole(); }))
    return 0;
  if (!platform::TryRun([&] { ax.Pad(useWhole); }) || !grey->Create(width, height)) return 0;
  // Pieces of output rows; each piece reduces the source rows its footprints cover and takes the
  // levels of the source rows from its first footprint's first row to the next piece's.
  constexpr int32_t kPiece = 4;
  const int32_t pieces = (height + kPiece - 1) / kPiece;
  auto ownedFrom = [&](int32_t piece) {
    if (piece <= 0) return 0;
    if (piece >= pieces) return sh;
    return std::clamp(ay.fp[(size_t)(piece * kPiece)].first, 0, sh);
  };
  const size_t vals = (size_t)width * 4;
  std::atomic<bool> ok{true};
  platform::ParallelFor(0, pieces, 1, [&](int64_t p0, int64_t p1) {
    std::vector<uint16_t> buffer;
    std::vector<const uint16_t*> rows;
    for (int32_t piece = (int32_t)p0; piece < (int32_t)p1; ++piece) {
      const int32_t i0 = piece * kPiece, i1 = std::min(height, i0 + kPiece);
      int32_t r0 = sh, r1 = -1;
      for (int32_t i = i0; i < i1; ++i)
        if (ay.fp[(size_t)i].last >= ay.fp[(size_t)i].first)
          r0 = std::min(r0, ay.fp[(size_t)i].first), r1 = std::max(r1, ay.fp[(size_t)i].last);
      const int32_t own0 = ownedFrom(piece), own1 = std::max(own0, ownedFrom(piece + 1));
      if (!platform::TryRun([&] { buffer.resize((size_t)std::max(r1 - r0 + 1, 1) * vals); })) {
        ok.store(false);
        return;
      }
      for (int32_t r = r0; r <= r1; ++r) {
        ReduceAcross(source.Row(r), ax, useWhole, 0, width, buffer.data() + (size_t)(r - r0) * vals);
        if (levels && r >= own0 && r < own1) LuminanceLevels(source.Row(r), sw, levels + (size_t)r * sw);
      }
      if (levels)
        for (int32_t r = own0; r < own1; ++r)
          if (r < r0 || r > r1) LuminanceLevels(source.Row(r), sw, levels + (size_t)r * sw);
      for (int32_t i = i0; i < i1; ++i) {
        const AreaAxis::Footprint& f = ay.fp[(size_t)i];
        rows.clear();
        for (int32_t k = f.first; k <= f.last; ++k) rows.push_back(buffer.data() + (size_t)(k - r0) * vals);
        ReduceDownToGrey(rows.data(), ay, i, useWhole, width, grey->Row(i));
      }
    }
  });
  return ok.load() ? 1 : 0;
}

namespace {

constexpr int32_t kKernelCells = kAntiShakeKernel * kAntiShakeKernel;

// The grey values a spot's responses read: 52 x 52 from (x - 26, y - 26) on, each taken by
// grey(x, y) with the coordinates clamped to the picture (w x h), as reads beyond it take its edge.
constexpr int32_t kPatch = kAntiShakeKernel + 4;
typedef uint8_t SpotPatch[kPatch][kPatch];

template <class Grey>
void MakePatch(const AntiShakeSpot& spot, int32_t w, int32_t h, Grey grey, SpotPatch& patch) {
  int32_t xs[kPatch];
  for (int32_t c = 0; c < kPatch; ++c) xs[c] = std::clamp(spot.x - kHalf - 2 + c, 0, w - 1);
  for (int32_t r = 0; r < kPatch; ++r) {
    const int32_t y = std::clamp(spot.y - kHalf - 2 + r, 0, h - 1);
    for (int32_t c = 0; c < kPatch; ++c) patch[r][c] = grey(xs[c], y);
  }
}

// Adds one spot's positive responses to acc (48 x 48, row j + 24, column i + 24).
QV_VECTOR_CLONES void AddSpot(const SpotPatch& p, bool bright, double* acc) {
  for (int32_t j = 0; j < kAntiShakeKernel; ++j) {
    double* row = acc + j * kAntiShakeKernel;
    for (int32_t i = 0; i < kAntiShakeKernel; ++i) {
      int32_t e = 8 * p[j + 2][i + 2] - (p[j][i] + p[j][i + 4] + p[j + 4][i] + p[j + 4][i + 4] + p[j + 2][i] +
                                        p[j + 2][i + 4] + p[j][i + 2] + p[j + 4][i + 2]);
      if (!bright) e = -e;
      row[i] += std::max(0, e);
    }
  }
}

// Sums fn(spot, acc) over the spots, a few spots per task. The entries are sums of integers, so
// the order of the additions does not change them.
template <class Fn>
bool AccumulateSpots(const std::vector<AntiShakeSpot>& spots, double* acc, Fn fn) {
  constexpr int64_t kPerTask = 8;
  const int64_t tasks = ((int64_t)spots.size() + kPerTask - 1) / kPerTask;
  std::vector<double> parts((size_t)tasks * kKernelCells, 0.0);
  std::atomic<bool> ok{true};
  platform::ParallelForEach(0, tasks, [&](int64_t t) {
    double* part = parts.data() + (size_t)t * kKernelCells;
    const size_t end = std::min(spots.size(), (size_t)((t + 1) * kPerTask));
    for (size_t s = (size_t)(t * kPerTask); s < end; ++s)
      if (!fn(spots[s], part)) ok.store(false);
  });
  for (int64_t t = 0; t < tasks; ++t)
    for (int32_t i = 0; i < kKernelCells; ++i) acc[i] += parts[(size_t)t * kKernelCells + i];
  return ok.load();
}

}  // namespace

int CAntiShakeBlur::EstimateKernel(const ImageMask8& grey) {
  if (grey.IsEmpty()) return 0;
  double acc[kKernelCells] = {};
  AccumulateSpots(m_spots, acc, [&](const AntiShakeSpot& spot, double* part) {
    SpotPatch patch;
    MakePatch(spot, grey.width, grey.height, [&](int32_t x, int32_t y) { return *grey.Pixel(x, y); }, patch);
    AddSpot(patch, spot.bright != 0, part);
    return true;
  });
  return FinishKernel(acc);
}

int32_t CAntiShakeBlur::RefineAndEstimate(const ImageBGRA16& source) {
  const int32_t W = source.width, H = source.height, w2 = W / 2, h2 = H / 2;
  if (source.IsEmpty() || w2 <= 0 || h2 <= 0) return -1;
  AreaAxis ax, ay;
  bool useWhole = false;
  if (!ax.Build(w2, W) || !ay.Build(h2, H) || !platform::TryRun([&] {
        useWhole = W % w2 == 0 && H % h2 == 0 && ax.MakeWhole() && ay.MakeWhole();
        ax.Pad(useWhole);
      }))
    return -1;
  // Each spot in one go: the half-size grey values its refinement reads (neighbouring spots
  // make some twice), its refined place, and the responses around that place at full size.
  constexpr int64_t kPerTask = 8;
  constexpr int32_t kWindow = 16;  // the refinement reads 12 + 2 + 2 pixels each way at most
  const int64_t tasks = ((int64_t)m_spots.size() + kPerTask - 1) / kPerTask;
  std::vector<double> parts;
  std::vector<AntiShakeSpot> refined(m_spots.size());
  std::vector<uint8_t> kept(m_spots.size(), 0);
  if (!platform::TryRun([&] { parts.assign((size_t)tasks * kKernelCells, 0.0); })) return -1;
  std::atomic<bool> ok{true};
  platform::ParallelForEach(0, tasks, [&](int64_t t) {
    double* part = parts.data() + (size_t)t * kKernelCells;
    uint16_t across[4 * kWindow * 4];  // a window row's footprint rows (at most 4) reduced along x
    uint8_t window[kWindow][kWindow];
    const size_t end = std::min(m_spots.size(), (size_t)((t + 1) * kPerTask));
    for (size_t s = (size_t)(t * kPerTask); s < end; ++s) {
      const AntiShakeSpot& spot = m_spots[s];
      const int32_t u = spot.x / 2, v = spot.y / 2;
      const int32_t a0 = std::max(2, u - 6), a1 = std::min(w2 - 2, u + 6);
      const int32_t b0 = std::max(2, v - 6), b1 = std::min(h2 - 2, v + 6);
      if (a0 >= a1 || b0 >= b1) continue;
      const int32_t xa = a0 - 2, xb = a1 + 2, ya = b0 - 2, yb = b1 + 2, n = xb - xa;
      for (int32_t y = ya; y < yb; ++y) {
        const AreaAxis::Footprint& f = ay.fp[(size_t)y];
        const uint16_t* rows[4];
        const int32_t count = f.last - f.first + 1;
        if (count > 4) {
          ok.store(false);
          return;
        }
        for (int32_t k = 0; k < count; ++k) {
          ReduceAcross(source.Row(f.first + k), ax, useWhole, xa, xb, across + 4 * kWindow * k);
          rows[k] = across + 4 * kWindow * k;
        }
        ReduceDownToGrey(rows, ay, y, useWhole, n, window[y - ya]);
      }
      if (!RefineOne(spot, w2, h2, W, H, [&](int32_t a, int32_t b) { return (int32_t)window[b - ya][a - xa]; },
                     &refined[s]))
        continue;
      kept[s] = 1;
      SpotPatch patch;
      MakePatch(refined[s], W, H,
                [&](int32_t x, int32_t y) {
                  const uint16_t* p = source.Pixel(x, y);
                  return SrgbEncodeTable[(6 * p[1] + 3 * p[2] + p[0]) / 10];
                },
                patch);
      AddSpot(patch, refined[s].bright != 0, part);
    }
  });
  if (!ok.load()) return -1;
  std::vector<AntiShakeSpot> left;
  for (size_t s = 0; s < refined.size(); ++s)
    if (kept[s]) left.push_back(refined[s]);
  m_spots = std::move(left);
  if (m_spots.empty()) return 0;
  double acc[kKernelCells] = {};
  for (int64_t t = 0; t < tasks; ++t)
    for (int32_t i = 0; i < kKernelCells; ++i) acc[i] += parts[(size_t)t * kKernelCells + i];
  return FinishKernel(acc) ? (int32_t)m_spots.size() : -1;
}

int CAntiShakeBlur::FinishKernel(double* cells) {
  auto& acc = *reinterpret_cast<double (*)[kAntiShakeKernel][kAntiShakeKernel]>(cells);
  double mx = 0;
  for (const auto& row : acc)
    for (double a : row) mx = std::max(mx, a);
  // Without a positive entry there is no kernel: it stays all zero and every frequency passes.
  if (mx > 0) {
    double lo = 0, hi = mx, t = 0;
    for (int32_t step = 0; step < 33; ++step) {
      t = (lo + hi) / 2;
      int32_t above = 0;
      for (const auto& row : acc)
        for (double a : row) above += a > t;
      if (above == kKernelEntries) break;
      if (above > kKernelEntries - 1)
        lo = t;
      else
        hi = t;
    }
    double sum = 0;
    for (auto& row : acc)
      for (double& a : row) {
        a = a >= t ? (a - t) / (mx - t) : 0.0;
        sum += a;
      }
    for (auto& row : acc)
      for (double& a : row) a /= sum;
  }

  if (!m_kernel.Allocate(kLog2N)) return 0;
  std::fill(m_kernel.data, m_kernel.data + (size_t)kN * kN, 0.0);
  for (int32_t r = 0; r < kAntiShakeKernel; ++r)
    std::memcpy(m_kernel.data + (size_t)(kKernelAt + r) * kN + kKernelAt, acc[r], sizeof acc[r]);
  m_pSpectrum.reset(new (std::nothrow) double[2 * (size_t)kN * kN]());
  m_pGain.reset(new (std::nothrow) double[2 * (size_t)kN * kN]);
  if (!m_pSpectrum || !m_pGain) return platform::Fail("memory", "anti-shake kernel spectrum", ENOMEM);
  if (!m_kernel.ForwardComplex(m_pSpectrum.get())) return 0;
  SetSpectrumGains();
  return 1;
}

void CAntiShakeBlur::SetSpectrumGains() {
  if (!m_pSpectrum) return;
  if (!m_pGain) m_pGain.reset(new (std::nothrow) double[2 * (size_t)kN * kN]);
  if (!m_pGain) return;
  const double* k = m_pSpectrum.get();
  for (size_t i = 0; i < (size_t)kN * kN; ++i)
    m_pGain[2 * i] = m_pGain[2 * i + 1] = std::sqrt(k[2 * i] * k[2 * i] + k[2 * i + 1] * k[2 * i + 1]);
}

namespace {

// z[i] /= gain[i] where gain[i] > kMinGain, four values at a time; the same IEEE division as one
// at a time.
QV_VECTOR_CLONES void DivideByGains(double* z, const double* gain, size_t count) {
  typedef double D4 __attribute__((vector_size(32)));
  typedef int64_t L4 __attribute__((vector_size(32)));
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    D4 v, m;
    std::memcpy(&v, z + i, sizeof v);
    std::memcpy(&m, gain + i, sizeof m);
    const L4 divide = m > kMinGain;
    const D4 q = v / m;
    v = divide ? q : v;
    std::memcpy(z + i, &v, sizeof v);
  }
  for (; i < count; ++i)
    if (gain[i] > kMinGain) z[i] /= gain[i];
}

}  // namespace

int CAntiShakeBlur::Deconvolve(FftSquare& plane) const {
  if (!m_pSpectrum || !m_pGain || plane.N != kN) return 0;
  thread_local std::unique_ptr<double[]> scratch;
  if (!scratch) scratch.reset(new (std::nothrow) double[2 * (size_t)kN * kN]);
  double* z = scratch.get();
  if (!z) return platform::Fail("memory", "anti-shake tile spectrum", ENOMEM);
  if (!plane.ForwardComplex(z)) return 0;
  // Only the kernel's magnitude is divided out; where it is small, noise would explode.
  DivideByGains(z, m_pGain.get(), 2 * (size_t)kN * kN);
  return plane.InverseComplex(z);
}

// Weight of a tile's column c in the result: its share is columns 16..111, faded in and out over
// the 16 columns around each boundary with the neighbouring tile, so that the two tiles' different
// edge errors meet without a step.
double CAntiShakeBlur::TileColumnWeight(int32_t c) {
  constexpr int32_t kFade = kAntiShakeOverlap;  // 16
  constexpr int32_t lo = kAntiShakeOverlap - kFade / 2, hi = kN - kAntiShakeOverlap + kFade / 2;  // 8, 120
  if (c < lo || c >= hi) return 0.0;
  if (c < lo + kFade) return (c - lo + 0.5) / kFade;
  if (c >= hi - kFade) return (hi - c - 0.5) / kFade;
  return 1.0;
}

namespace {

void WriteLuminanceScalar(const uint16_t* from, uint16_t* to, const double* sums, const double* weight,
                          int32_t count) {
  for (int32_t x = 0; x < count; ++x, from += 4, to += 4) {
    const double v = std::trunc(sums[x] / weight[x] + 0.5);
    uint16_t p[4] = {from[0], from[1], from[2], from[3]};
    YCbCrForward<uint16_t, 65535, 0x8000>(p);
    p[2] = SrgbDecodeTable[v <= 0 ? 0 : v >= 255 ? 255 : (int32_t)v];
    YCbCrInverse<uint16_t, 65535, 0x8000>(p);
    std::memcpy(to, p, sizeof(p));
  }
}

#if defined(__x86_64__)
bool UseAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

__attribute__((target("avx2"))) inline __m256i Mul(__m256i a, int32_t k) {
  return _mm256_mullo_epi32(a, _mm256_set1_epi32(k));
}
__attribute__((target("avx2"))) inline __m256i Clamp16(__m256i a) {
  return _mm256_min_epi32(_mm256_max_epi32(a, _mm256_setzero_si256()), _mm256_set1_epi32(65535));
}

// Eight pixels at a time in 32-bit lanes: the same integer steps and the same IEEE division as the
// plain loop, so the bytes match. Returns the pixels done.
__attribute__((target("avx2"))) int32_t WriteLuminanceAvx2(const uint16_t* from, uint16_t* to, const double* sums,
                                                           const double* weight, int32_t count) {
  static const auto decode = [] {
    std::array<int32_t, 256> t{};
    for (int32_t i = 0; i < 256; ++i) t[i] = SrgbDecodeTable[i];
    return t;
  }();
  // Within each 128-bit half: b g r a b g r a -> b b g g r r a a.
  const __m256i group = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                                         11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i spread = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i half = _mm256_set1_epi32(0x8000);
  const __m256d dzero = _mm256_setzero_pd(), dtop = _mm256_set1_pd(255.0), dhalf = _mm256_set1_pd(0.5);
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256d q0 = _mm256_add_pd(_mm256_div_pd(_mm256_loadu_pd(sums + x), _mm256_loadu_pd(weight + x)), dhalf);
    __m256d q1 = _mm256_add_pd(_mm256_div_pd(_mm256_loadu_pd(sums + x + 4), _mm256_loadu_pd(weight + x + 4)), dhalf);
    q0 = _mm256_min_pd(_mm256_max_pd(_mm256_round_pd(q0, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), dzero), dtop);
    q1 = _mm256_min_pd(_mm256_max_pd(_mm256_round_pd(q1, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), dzero), dtop);
    const __m256i level =
        _mm256_setr_m128i(_mm256_cvttpd_epi32(q0), _mm256_cvttpd_epi32(q1));
    const __m256i luma = _mm256_i32gather_epi32(decode.data(), level, 4);

    const __m256i* in = reinterpret_cast<const __m256i*>(from + 4 * x);
    const __m256i v0 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_loadu_si256(in), group), spread);
    const __m256i v1 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_loadu_si256(in + 1), group), spread);
    const __m256i br = _mm256_unpacklo_epi64(v0, v1);  // b0..b7 | r0..r7
    const __m256i ga = _mm256_unpackhi_epi64(v0, v1);  // g0..g7 | a0..a7
    const __m256i b = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(br));
    const __m256i r = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(br, 1));
    const __m256i g = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(ga));

    const __m256i y = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(Mul(g, 601), Mul(r, 306)), Mul(b, 117)), 10);
    const __m256i cb = Clamp16(_mm256_add_epi32(_mm256_srai_epi32(Mul(_mm256_sub_epi32(b, y), 579), 10), half));
    const __m256i cr = Clamp16(_mm256_add_epi32(_mm256_srai_epi32(Mul(_mm256_sub_epi32(r, y), 730), 10), half));
    const __m256i nr =
        Clamp16(_mm256_add_epi32(luma, _mm256_srai_epi32(_mm256_sub_epi32(Mul(cr, 1437), _mm256_set1_epi32(1437 * 0x8000)), 10)));
    const __m256i ng = Clamp16(_mm256_sub_epi32(
        luma, _mm256_srai_epi32(_mm256_sub_epi32(_mm256_add_epi32(Mul(cr, 731), Mul(cb, 352)), _mm256_set1_epi32(1083 * 0x8000)), 10)));
    const __m256i nb =
        Clamp16(_mm256_add_epi32(luma, _mm256_srai_epi32(_mm256_sub_epi32(Mul(cb, 1812), _mm256_set1_epi32(1812 * 0x8000)), 10)));

    // Back to b0..b7 | r0..r7 and g0..g7 | a0..a7, then interleaved into pixels.
    const __m256i obr = _mm256_permute4x64_epi64(_mm256_packus_epi32(nb, nr), 0xD8);
    const __m256i ogg = _mm256_permute4x64_epi64(_mm256_packus_epi32(ng, ng), 0xD8);
    const __m256i oga = _mm256_blend_epi32(ga, ogg, 0x0F);
    const __m256i lo = _mm256_unpacklo_epi16(obr, oga);  // bg0..bg3 | ra0..ra3
    const __m256i hi = _mm256_unpackhi_epi16(obr, oga);  // bg4..bg7 | ra4..ra7
    const __m256i p03 = _mm256_shuffle_epi32(_mm256_permute4x64_epi64(lo, 0xD8), 0xD8);
    const __m256i p47 = _mm256_shuffle_epi32(_mm256_permute4x64_epi64(hi, 0xD8), 0xD8);
    __m256i* out = reinterpret_cast<__m256i*>(to + 4 * x);
    _mm256_storeu_si256(out, p03);
    _mm256_storeu_si256(out + 1, p47);
  }
  return x;
}
#endif

// to[c] += shares[c] * from[c], four columns at a time: each column's product and sum are the
// plain loop's (no fused multiply-add on either path).
QV_VECTOR_CLONES void AddWeighted(double* to, const double* from, const double* shares, int32_t count) {
  typedef double D4 __attribute__((vector_size(32)));
  int32_t c = 0;
  for (; c + 4 <= count; c += 4) {
    D4 t, f, k;
    std::memcpy(&t, to + c, sizeof t);
    std::memcpy(&f, from + c, sizeof f);
    std::memcpy(&k, shares + c, sizeof k);
    const D4 product = k * f;
    t += product;
    std::memcpy(to + c, &t, sizeof t);
  }
  for (; c < count; ++c) to[c] += shares[c] * from[c];
}

// to[c] = shares[c] * from[c].
QV_VECTOR_CLONES void SetWeighted(double* to, const double* from, const double* shares, int32_t count) {
  for (int32_t c = 0; c < count; ++c) to[c] = shares[c] * from[c];
}

// Levels to doubles; with AVX2 eight at a time.
#if defined(__x86_64__)
__attribute__((target("avx2"))) int32_t LevelsToDoublesAvx2(const uint8_t* from, double* to, int32_t count) {
  int32_t c = 0;
  for (; c + 8 <= count; c += 8) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + c)));
    _mm256_storeu_pd(to + c, _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)));
    _mm256_storeu_pd(to + c + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)));
  }
  return c;
}
#endif
void LevelsToDoubles(const uint8_t* from, double* to, int32_t count) {
  int32_t c = 0;
#if defined(__x86_64__)
  if (UseAvx2()) c = LevelsToDoublesAvx2(from, to, count);
#endif
  for (; c < count; ++c) to[c] = from[c];
}

}  // namespace

void CAntiShakeBlur::WriteLuminanceRow(const uint16_t* from, uint16_t* to, const double* sums, const double* weight,
                                       int32_t count, bool vector) {
  int32_t x = 0;
#if defined(__x86_64__)
  if (vector && UseAvx2()) x = WriteLuminanceAvx2(from, to, sums, weight, count);
#endif
  WriteLuminanceScalar(from + 4 * x, to + 4 * x, sums + x, weight + x, count - x);
}

int CAntiShakeBlur::PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) {
  (void)band;
  (void)destBuffer;
  // The framework wants a buffer; the band never reads it.
  return sourceBuffer && sourceBuffer->Create(1, 1);
}

void CAntiShakeBlur::StoreBand(ImageBGRA16* result, int32_t firstOut, int32_t endOut, int32_t rowOffset) {
  (void)result;
  (void)firstOut;
  (void)endOut;
  (void)rowOffset;
}

int CAntiShakeBlur::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* src = m_pSource;
  ImageBGRA16* dst = m_pDest;
  if (!src || src->IsEmpty() || !dst || !m_pLevels || dst->width != src->width || dst->height != src->height)
    return 0;
  const int32_t w = src->width, H = src->height;
  FftSquare plane;
  if (!plane.Allocate(kLog2N)) return 0;

  // The band's rows beyond the picture repeat its edge rows; a band shorter than a tile repeats
  // its last row below, as a photo's last band usually is. Every tile reads the blurred
  // luminance (never a neighbour's result) and adds its weighted result into the sums below.
  const int32_t rows = std::min(band->endRow - band->firstRow, kN);
  if (rows <= 0) return 0;
  const int32_t out0 = std::clamp(band->firstOutputRow - band->firstRow, 0, rows);
  const int32_t out1 = std::clamp(band->endOutputRow - band->firstRow, out0, rows);
  const uint8_t* lines[kN];
  for (int32_t r = 0; r < kN; ++r)
    lines[r] = m_pLevels.get() + (size_t)std::clamp(band->firstRow + std::min(r, rows - 1), 0, H - 1) * w;
  // Sums only for the rows the band keeps.
  std::unique_ptr<double[]> sum(new (std::nothrow) double[(size_t)w * (out1 - out0)]);
  std::unique_ptr<double[]> weight(new (std::nothrow) double[w]());
  if (!sum || !weight) return platform::Fail("memory", "anti-shake band", ENOMEM);

  int32_t columns[kN];
  double shares[kN];
  for (int32_t c = 0; c < kN; ++c) shares[c] = TileColumnWeight(c);
  const int32_t tiles = (w + kStep - 1) / kStep;
  const int32_t y0 = band->firstRow;
  // Each kept pixel goes to YCbCr, takes the new luminance and comes back, in one pass; the
  // overlap rows are not written.
  auto write = [&](int32_t xa, int32_t xb) {
    for (int32_t r = out0; r < out1; ++r)
      WriteLuminanceRow(src->Row(y0 + r) + 4 * xa, dst->Row(y0 + r) + 4 * xa, sum.get() + (size_t)(r - out0) * w + xa,
                        weight.get() + xa, xb - xa, true);
  };
  int32_t written = 0;
  for (int32_t t = 0; t < tiles; ++t) {
    const int32_t x0 = kStep * t - kAntiShakeOverlap;
    for (int32_t c = 0; c < kN; ++c) columns[c] = MirrorColumn(x0 + c, w);
    const bool inside = x0 >= 0 && x0 + kN <= w;
    for (int32_t r = 0; r < kN; ++r) {
      const uint8_t* line = lines[r];
      double* out = plane.data + (size_t)r * kN;
      if (inside) {
        LevelsToDoubles(line + x0, out, kN);
      } else {
        for (int32_t c = 0; c < kN; ++c) out[c] = line[columns[c]];
      }
    }
    if (!Deconvolve(plane)) return 0;
    const int32_t c0 = std::max(0, -x0), c1 = std::min(kN, w - x0);
    for (int32_t c = c0; c < c1; ++c) weight[x0 + c] += shares[c];
    // The previous tile reached 32 columns into this one; the columns after those take their
    // first share here, stored rather than added to a cleared sum (a first sum of -0 instead of
    // +0 rounds to the same level).
    const int32_t added = t == 0 ? c0 : std::min(c1, kN - kStep);
    for (int32_t r = out0; r < out1; ++r) {
      double* to = sum.get() + (size_t)(r - out0) * w + x0;
      const double* from = plane.data + (size_t)r * kN;
      AddWeighted(to + c0, from + c0, shares + c0, added - c0);
      SetWeighted(to + added, from + added, shares + added, c1 - added);
    }
    // The columns left of the next tile are complete: written now, on this thread, while their
    // sums are in cache. Handing them to the pool made every band wait for its slowest thread.
    const int32_t done = t + 1 < tiles ? std::min(w, x0 + kStep) : w;
    if (done > written) write(written, done);
    written = std::max(written, done);
  }
  m_nBandsDone.fetch_add(1);
  return 1;
}

int CAntiShakeBlur::FindKernel() {
  const ImageBGRA16* src = m_pSource;
  const int32_t W = src->width, H = src->height;
  ImageMask8 grey;
  // The 1/6-size grey image, and the luminance levels of the whole photo for the bands, in one
  // pass over the photo.
  m_pLevels.reset(new (std::nothrow) uint8_t[(size_t)W * H]);
  if (!m_pLevels) return platform::Fail("memory", "anti-shake levels", ENOMEM);
  if (!ReduceWithLevels(*src, W / 6, H / 6, &grey, m_pLevels.get())) return 0;
  SetProgress(3);
  if (DetectSpots(grey) == 0 || IsCancelled()) return 0;
  grey.Free();
  // Only the surroundings of the spots are reduced to half size and read at full size.
  if (RefineAndEstimate(*src) <= 0 || IsCancelled()) return 0;
  SetProgress(5);
  // Every pixel of the destination is written by the bands, so it is made without a copy.
  return m_pDest == src || m_pDest->Create(W, H);
}

int CAntiShakeBlur::Run() {
  const ImageBGRA16* src = m_pSource;
  if (!src || src->IsEmpty() || !m_pDest) return 0;
  if (!FindKernel()) {
    m_pLevels.reset();
    return 0;
  }
  SetProgress(8);
  NarrowProgressRange(8, 100);
  const int bands = SplitIntoBands(kAntiShakeOverlap, kAntiShakeTile);
  m_nBandsDone.store(0);
  RunParallel();
  RestoreProgressRange();
  m_pLevels.reset();
  // A cancelled run leaves bands undone, and their rows unwritten.
  return m_bSuccess && m_nBandsDone.load() == bands;
}
