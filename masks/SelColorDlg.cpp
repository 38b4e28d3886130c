/*
 * Turns colour and brightness ranges into an 8-bit selection mask of the document's size, previews
 * it, and combines it with the document's selection on OK. Table builders give each 16-bit hue and
 * brightness a weight from 0 to 255; row loops, with an AVX2 variant when hue is used, look pixels
 * up in them and multiply the weights. An optional edge filter then scales each value by the local
 * brightness gradient. The dialog reads its checks and range handles into a spec, builds the mask
 * under the document lock, and narrows it to the existing selection if asked. Changes that affect
 * the preview mostly just set a dirty flag, which a message posted from Draw picks up, so a burst
 * of edits costs one rebuild.
 */
#include "masks/SelColorDlg.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <new>
#include <vector>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/QuorvaneDlg.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "platform/CpuFeatures.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"
#include "platform/Sync.h"
#include "ui/controls/CheckBox.h"
#include "ui/host/RenderWindow.h"

namespace {

constexpr int kIconInfo = 0;
constexpr int kButtonsOk = 4;

// One entry of the preset menu. The letter and id identify the menu item, the handles and offset
// go to the range selector as they stand, and midtone says whether the midtone band is switched on
// along with hue.
struct PresetSpec {
  int32_t id;
  const char16_t* letter;
  const char16_t* caption;
  int32_t handles[4];
  int32_t offset;
  int32_t midtone;
};

// A hue h lands at (h + offset) mod 65536 on the handle axis. Pure red (0 + 20000), pure green
// (21760 + 63776) and pure blue (43520 + 42016) all land at 20000, the middle of the full-weight
// stretch 15904 to 24096 that their presets share.
constexpr PresetSpec kPresets[] = {
    {kColourPresetRed, u"R", u"Red", {7712, 15904, 24096, 32288}, 20000, 0},
    {kColourPresetYellow, u"Y", u"Yellow", {8000, 15904, 24096, 26000}, 8912, 0},
    {kColourPresetGreen, u"G", u"Green", {7712, 15904, 24096, 32288}, 63776, 0},
    {kColourPresetCyan, u"C", u"Cyan", {7712, 15904, 24096, 32288}, 52768, 0},
    {kColourPresetBlue, u"B", u"Blue", {7712, 15904, 24096, 32288}, 42016, 0},
    {kColourPresetMagenta, u"M", u"Magenta", {7712, 15904, 24096, 32288}, 31008, 0},
    {kColourPresetSkin, u"S", u"selSkin", {14563, 16803, 24925, 29966}, 18204, 1},
};

// The checkerboard under transparent preview pixels: 8-pixel squares, 160 where the square
// indices differ in parity, else 240.
inline uint32_t CheckerGrey(int32_t x, int32_t y) { return ((x >> 3) ^ (y >> 3)) & 1 ? 160 : 240; }

// Null when the current window host is not the main dialog, so callers have to test the result.
CQuorvaneDlg* MainWindow() { return dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost()); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Weights

void BuildHueWeights(const int32_t handles[4], int32_t offset, uint8_t* weights) {
  // Clamping and sorting let the handles arrive in any order or outside the axis. The loop below
  // relies on ascending order for its ramps and for divisors above zero.
  int64_t s[4];
  for (int i = 0; i < 4; ++i) s[i] = std::clamp<int64_t>(handles[i], 0, 65536);
  std::sort(s, s + 4);
  // The double modulo brings a negative offset into 0..65535 too: -100 becomes 65436.
  const int64_t k = ((int64_t)offset % 65536 + 65536) % 65536;
  for (int64_t h = 0; h < 65536; ++h) {
    // Adding the offset and wrapping lets a range straddle hue 0. With the red preset, hue 60000
    // gives 80000 & 0xFFFF = 14464, which is on the rising ramp: (14464 - 7712) * 255 / 8192 =
    // 210.
    const int64_t c = (h + k) & 0xFFFF;
    int64_t w;
    // Each ramp is taken only when it has width, so handles that meet make a step.
    if (c < s[0]) w = 0;
    else if (c < s[1]) w = (c - s[0]) * 255 / (s[1] - s[0]);
    else if (c < s[2]) w = 255;
    else if (c < s[3]) w = 255 - (c - s[2]) * 255 / (s[3] - s[2]);
    else w = 0;
    weights[h] = (uint8_t)w;
  }
}

// Fills 65536 weights indexed by linear brightness. Shadow falls over a..b exactly where midtone
// rises, and midtone falls over c..d where highlight rises, so neighbouring bands cross-fade. With
// no band requested every weight is 0.
void BuildToneWeights(int highlight, int midtone, int shadow, uint8_t* weights) {
  // The linear values of the 8-bit levels 64, 100, 160 and 192.
  const int64_t a = SrgbDecodeTable[64], b = SrgbDecodeTable[100], c = SrgbDecodeTable[160],
                d = SrgbDecodeTable[192];
  for (int64_t y = 0; y < 65536; ++y) {
    int64_t bands[3];
    int n = 0;
    if (highlight) bands[n++] = y < c ? 0 : y < d ? (y - c) * 255 / (d - c) : 255;
    if (midtone)
      bands[n++] = y < a ? 0 : y < b ? (y - a) * 255 / (b - a) : y < c ? 255 : y < d ? 255 - (y - c) * 255 / (d - c) : 0;
    if (shadow) bands[n++] = y < a ? 255 : y < b ? 255 - (y - a) * 255 / (b - a) : 0;
    int64_t u = n ? bands[0] : 0;
    // Bands join as a soft union, u + v - u * v / 255, which cannot pass 255. Where midtone is 100
    // and shadow is 155 the result is 255 - 60 = 195, so even with both bands on the weight dips a
    // little between them.
    for (int i = 1; i < n; ++i) u = u + bands[i] - u * bands[i] / 255;
    weights[y] = (uint8_t)u;
  }
}

namespace {

// The hue of RGBToHueLightness from the channels and their largest and smallest (mx > mn),
// by the same operations: the numerator and the sextant's offset are chosen without a branch,
// then divided in doubles and truncated, which the channel order makes hard to predict.
[[gnu::always_inline]] inline int32_t HueOf(int32_t r, int32_t g, int32_t b, int32_t mx, int32_t mn) {
  const bool red = r == mx, green = !red && g == mx;
  // Channels are 16-bit, so n * 10922 stays below 2^31. When red is largest and blue exceeds green
  // the result is negative, down to -10922, and has to be wrapped before it indexes a table.
  const int32_t n = red ? g - b : green ? b - r : r - g;
  const double offset = red ? 0.0 : green ? 21760.0 : 43520.0;
  return (int32_t)((double)(n * 10922) / (double)(mx - mn) + offset);
}

// Inlined into the row loops: a call per pixel costs as much as the work. Without branches:
// which pixels are grey, dark or out of the range is as hard to predict as the photo.
[[gnu::always_inline]] inline uint32_t Membership(int32_t r, int32_t g, int32_t b, const uint8_t* hueWeights) {
  const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const bool coloured = mx != mn;  // grey has no chroma
  const int32_t l = (mx + mn) / 2;
  const int32_t m = 32769 - std::abs(l - 32768);
  // A grey pixel passes mx - 1 as its minimum, which makes the divisor 1 instead of 0. The lookup
  // then gives a meaningless but valid weight that the final line discards. The mask wraps
  // negative hues: -10922 becomes 54614.
  const uint32_t w = hueWeights[HueOf(r, g, b, mx, coloured ? mn : mx - 1) & 0xFFFF];
  // Fades the value near black and near white, where hue means little. It is full (256) from
  // lightness 256 to 60000, then drops from 251 just above 60000 to 0 at 65535.
  const int32_t q = l <= 60000 ? std::min(l, 256) : (65536 - l) / 22;
  const int32_t spread = std::abs(r - l) + std::abs(g - l) + std::abs(b - l);
  // spread x 256 / m, exact in doubles (both are small integers) and cheaper than an integer
  // division; min(256, ...) keeps it in range, and m <= 31 counts as no chroma.
  const int32_t o = m <= 31 ? 0 : std::min(256, (int32_t)((double)(spread * 256) / (double)m));
  // Both factors are at most 256 and w at most 255, so the product peaks at 16711680 and the
  // result at 255. Pure red at full strength has a spread of 98302 and m of 32768; its chroma
  // factor is capped at 256 and q is 256, so it gets exactly its hue weight.
  return coloured ? (uint32_t)(o * q) * w / 65536 : 0;
}

}  // namespace

// The result is not wrapped: it is negative when red is largest and blue exceeds green, so mask it
// with 0xFFFF before indexing a weight table. Grey gives 0, the same as pure red.
int32_t ColourRangeHue(int32_t r, int32_t g, int32_t b) {
  const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  return mx == mn ? 0 : HueOf(r, g, b, mx, mn);
}

uint32_t HueMembership(int32_t r, int32_t g, int32_t b, const uint8_t* hueWeights) {
  return Membership(r, g, b, hueWeights);
}

// ---------------------------------------------------------------------------------------
// Building the selection

namespace {

// The values of |n| pixels and, with kBright, their brightness; one loop per combination of
// checks so that none is tested per pixel.
template <bool kHue, bool kTones, bool kBright>
void ValuesRow(const uint16_t* p, int32_t n, const uint8_t* hueWeights, const uint8_t* toneWeights,
               const uint8_t* encode, uint8_t* values, uint8_t* bright) {
  for (int32_t x = 0; x < n; ++x, p += 4) {
    // Pixels are stored as B, G, R, A. Alpha is not read, so a transparent pixel is valued by its
    // stored colour.
    const int32_t b = p[0], g = p[1], r = p[2];
    // The brightness weights add up to 10, so y stays within 0..65535 and can index the tables
    // directly. The AVX2 rows and the brightness-only pass in BuildSelection use the same formula
    // and must change together with this one.
    const int32_t y = (6 * g + 3 * r + b) / 10;
    if constexpr (kBright) bright[x] = encode[y];
    uint32_t value;
    if constexpr (kHue && kTones) {
      const uint32_t u = toneWeights[y];
      value = Membership(r, g, b, hueWeights) * u / 255;
    } else if constexpr (kHue) {
      value = Membership(r, g, b, hueWeights);
    } else if constexpr (kTones) {
      value = toneWeights[y];
    } else {
      // With neither hue nor tones the edge filter alone shapes the result, so each pixel starts
      // at full value.
      value = 255;
    }
    values[x] = (uint8_t)value;
  }
}

using ValuesRowFn = void (*)(const uint16_t*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*,
                             uint8_t*);

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define QV_SELCOLOR_AVX2 1
#define QV_AVX2_FN __attribute__((target("avx2")))

bool UseAvx2() {
  // The processor is asked once, but ProbeCpuFeatures runs on each call, so an override set later
  // still takes effect.
  static const bool has = __builtin_cpu_supports("avx2");
  if (!has) return false;
  CpuFeatures f;
  return ProbeCpuFeatures(f).avx != 0;  // tests hide the vector path through the override
}

// Four bytes at each lane's index of a table padded by 4, low byte kept.
QV_AVX2_FN inline __m256i GatherBytes(const uint8_t* table, __m256i index) {
  // Scale 1 makes each index a byte offset. Index 65535 reads bytes 65535 to 65538, which is why
  // the table needs its padding.
  return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 1),
                          _mm256_set1_epi32(0xFF));
}

// The lanes' floor(a / b) for non-negative a below 2^24 and positive b: the rounded float
// quotient of such integers never crosses the next whole number.
QV_AVX2_FN inline __m256i DivFloat(__m256i a, __m256i b) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(a), _mm256_cvtepi32_ps(b)));
}

// trunc(n / d + offset) of four lanes in doubles, as the plain hue computes it.
QV_AVX2_FN inline __m128i HueHalf(__m128i n, __m128i d, __m128i offset) {
  return _mm256_cvttpd_epi32(
      _mm256_add_pd(_mm256_div_pd(_mm256_cvtepi32_pd(n), _mm256_cvtepi32_pd(d)), _mm256_cvtepi32_pd(offset)));
}

// Eight lanes of 0..255 as eight bytes.
QV_AVX2_FN inline void Store8(uint8_t* out, __m256i v) {
  // The pack instructions work within each 128-bit half, so the eight bytes end up as four at the
  // bottom of each half. They are fetched separately and written side by side.
  const __m256i w16 = _mm256_packus_epi32(v, v);
  const __m256i w8 = _mm256_packus_epi16(w16, w16);
  const uint32_t lo = (uint32_t)_mm256_cvtsi256_si32(w8), hi = (uint32_t)_mm_cvtsi128_si32(_mm256_extracti128_si256(w8, 1));
  std::memcpy(out, &lo, 4);
  std::memcpy(out + 4, &hi, 4);
}

// The hue rows of ValuesRow eight pixels at a time: the same operations lane by lane (the hue
// divided in doubles, the other quotients exact in floats), so every byte equals the plain
// loop's. Tables are padded by 4 for the gathers.
template <bool kTones, bool kBright>
QV_AVX2_FN void HueRowAvx2(const uint16_t* p, int32_t n, const uint8_t* hueWeights, const uint8_t* toneWeights,
                           const uint8_t* encode, uint8_t* values, uint8_t* bright) {
  // This order sends the even dwords (B and G) to the low half and the odd ones (R and A) to the
  // high half, so the two 128-bit permutes below can join like with like in pixel order.
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i one = _mm256_set1_epi32(1);
  int32_t x = 0;
  for (; x + 8 <= n; x += 8, p += 32) {
    // Dwords B|G and R|A of pixels 0-3 and 4-7, then all eight B|G and all eight R|A.
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), order);
    const __m256i c = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16)), order);
    const __m256i bg = _mm256_permute2x128_si256(a, c, 0x20), ra = _mm256_permute2x128_si256(a, c, 0x31);
    const __m256i b = _mm256_and_si256(bg, low16), g = _mm256_srli_epi32(bg, 16), r = _mm256_and_si256(ra, low16);

    const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(r, g), b), mn = _mm256_min_epi32(_mm256_min_epi32(r, g), b);
    const __m256i grey = _mm256_cmpeq_epi32(mx, mn);
    const __m256i l = _mm256_srli_epi32(_mm256_add_epi32(mx, mn), 1);
    const __m256i m = _mm256_sub_epi32(_mm256_set1_epi32(32769), _mm256_abs_epi32(_mm256_sub_epi32(l, _mm256_set1_epi32(32768))));
    // The hue: numerator and offset by the sextant, red first, then green.
    const __m256i red = _mm256_cmpeq_epi32(r, mx), green = _mm256_andnot_si256(red, _mm256_cmpeq_epi32(g, mx));
    __m256i num = _mm256_blendv_epi8(_mm256_sub_epi32(r, g), _mm256_sub_epi32(b, r), green);
    num = _mm256_mullo_epi32(_mm256_blendv_epi8(num, _mm256_sub_epi32(g, b), red), _mm256_set1_epi32(10922));
    __m256i off = _mm256_blendv_epi8(_mm256_set1_epi32(43520), _mm256_set1_epi32(21760), green);
    off = _mm256_andnot_si256(red, off);
    // Grey lanes would divide by zero, so their divisor is raised to 1; the grey mask clears their
    // result at the end, as the plain loop does.
    const __m256i d = _mm256_max_epi32(_mm256_sub_epi32(mx, mn), one);
    const __m128i h0 = HueHalf(_mm256_castsi256_si128(num), _mm256_castsi256_si128(d), _mm256_castsi256_si128(off));
    const __m128i h1 = HueHalf(_mm256_extracti128_si256(num, 1), _mm256_extracti128_si256(d, 1),
                               _mm256_extracti128_si256(off, 1));
    const __m256i hue = _mm256_and_si256(_mm256_set_m128i(h1, h0), low16);
    const __m256i w = GatherBytes(hueWeights, hue);
    // Lightness factor, chroma (the spread clamped to m first, so the quotient stays exact).
    const __m256i bright60000 = _mm256_cmpgt_epi32(l, _mm256_set1_epi32(60000));
    const __m256i q = _mm256_blendv_epi8(_mm256_min_epi32(l, _mm256_set1_epi32(256)),
                                         DivFloat(_mm256_sub_epi32(_mm256_set1_epi32(65536), l), _mm256_set1_epi32(22)),
                                         bright60000);
    const __m256i spread = _mm256_add_epi32(_mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(r, l)),
                                                             _mm256_abs_epi32(_mm256_sub_epi32(g, l))),
                                            _mm256_abs_epi32(_mm256_sub_epi32(b, l)));
    // Unclamped, the spread can reach 98302, and times 256 that is over 2^24, beyond what a float
    // holds exactly. Clamping to m, at most 32769, keeps the dividend at or below 8388864 and
    // gives 256 at the cap, the same as the plain min(256, ...). m is at least 1 here, so the
    // division is defined.
    __m256i o = DivFloat(_mm256_slli_epi32(_mm256_min_epi32(spread, m), 8), m);
    o = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(32), m), o);
    __m256i t = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(o, q), w), 16);
    t = _mm256_andnot_si256(grey, t);

    const __m256i ysum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(g, _mm256_set1_epi32(6)),
                                                           _mm256_mullo_epi32(r, _mm256_set1_epi32(3))),
                                          b);
    const __m256i y = DivFloat(ysum, _mm256_set1_epi32(10));
    if constexpr (kTones) {
      // t x u / 255 as (v + (v >> 8) + 1) >> 8, exact for v <= 65025.
      const __m256i v = _mm256_mullo_epi32(t, GatherBytes(toneWeights, y));
      t = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(v, 8)), one), 8);
    }
    Store8(values + x, t);
    if constexpr (kBright) Store8(bright + x, GatherBytes(encode, y));
  }
  // The last 0 to 7 pixels go through the plain loop. p has already moved past the finished
  // pixels, while values and bright are still at the row start and need x added.
  if (x < n)
    ValuesRow<true, kTones, kBright>(p, n - x, hueWeights, toneWeights, encode, values + x,
                                     kBright ? bright + x : nullptr);
}
#endif

// Chooses the row function once per build. Only rows with hue have a vector form, since the others
// do little more than table lookups.
template <bool kBright>
ValuesRowFn PickValuesRow(bool hue, bool tones) {
#ifdef QV_SELCOLOR_AVX2
  if (hue && UseAvx2()) return tones ? &HueRowAvx2<true, kBright> : &HueRowAvx2<false, kBright>;
#endif
  if (hue) return tones ? &ValuesRow<true, true, kBright> : &ValuesRow<true, false, kBright>;
  return tones ? &ValuesRow<false, true, kBright> : &ValuesRow<false, false, kBright>;
}

}  // namespace

// Multiplies each value, in place, by the local brightness gradient: the larger of the vertical
// and horizontal differences between three-pixel sums, capped at 255. A left column at 200 beside
// a right column at 180 gives 60, so a value of 128 becomes 128 * 60 / 255 = 30. The three
// brightness rows must hold count entries each.
void CSelColorDlg::ApplyEdgeFilter(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* values,
                                   int32_t count) {
  if (count <= 0) return;
  auto one = [&](int32_t x) {
    const int32_t gy = (int32_t)above[x - 1] + above[x] + above[x + 1] - below[x - 1] - below[x] - below[x + 1];
    const int32_t gx = (int32_t)above[x - 1] + row[x - 1] + below[x - 1] - above[x + 1] - row[x + 1] - below[x + 1];
    const uint32_t g = (uint32_t)std::min(255, std::max(std::abs(gx), std::abs(gy)));
    values[x] = (uint8_t)(values[x] * g / 255);
  };
  int32_t x = 1;
  // Eight values at a time in 16-bit lanes (SSE2 is part of every x86-64).
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255), oneLane = _mm_set1_epi16(1);
  auto load = [&](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
  // Lanes read from x - 1 up to x + 8, so the bound keeps the right neighbour of the last lane
  // inside the row. The leftovers go to the scalar lambda, which computes the same result.
  for (; x + 8 <= count - 1; x += 8) {
    const __m128i aL = load(above + x - 1), aM = load(above + x), aR = load(above + x + 1);
    const __m128i mL = load(row + x - 1), mR = load(row + x + 1);
    const __m128i cL = load(below + x - 1), cM = load(below + x), cR = load(below + x + 1);
    const __m128i gy = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(aL, aM), aR), _mm_add_epi16(_mm_add_epi16(cL, cM), cR));
    const __m128i gx = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(aL, mL), cL), _mm_add_epi16(_mm_add_epi16(aR, mR), cR));
    // SSE2 has no 16-bit absolute value, so it is formed as max(v, -v). The three-pixel sums are
    // at most 765, far from the signed limit.
    const __m128i ax = _mm_max_epi16(gx, _mm_sub_epi16(zero, gx)), ay = _mm_max_epi16(gy, _mm_sub_epi16(zero, gy));
    const __m128i g = _mm_min_epi16(_mm_max_epi16(ax, ay), top);
    // t / 255 for t = v x g <= 65025 as (t + (t >> 8) + 1) >> 8, in unsigned lanes.
    const __m128i t = _mm_mullo_epi16(load(values + x), g);
    const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), oneLane), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(values + x), _mm_packus_epi16(q, zero));
  }
  for (; x < count - 1; ++x) one(x);
  // The end pixels lack a neighbour on one side, so no gradient can be taken and they are set to
  // 0.
  values[0] = 0;
  values[count - 1] = 0;
}

// Returns 0 without touching the mask when the arguments or spec ask for nothing. A layer wholly
// off the canvas is a success with an all-zero mask. A failure after Create leaves the mask
// allocated and incomplete, so the caller frees it in either case.
int CSelColorDlg::BuildSelection(const ColourRangeSpec& spec, const ImageBGRA16& layer, int32_t layerX,
                                 int32_t layerY, int32_t docWidth, int32_t docHeight, ImageMask8* out) {
  if (!out || docWidth <= 0 || docHeight <= 0) return 0;
  const int tones = spec.highlight || spec.midtone || spec.shadow;
  if (!spec.hue && !tones && !spec.edge) return 0;
  if (!out->Create(docWidth, docHeight)) return platform::Fail("selection", "out of memory", ENOMEM);
  // The layer's pixels on the canvas; everything else is 0.
  int32_t x0 = std::max(layerX, 0), x1 = (int32_t)std::min<int64_t>((int64_t)layerX + layer.width, docWidth);
  int32_t y0 = std::max(layerY, 0), y1 = (int32_t)std::min<int64_t>((int64_t)layerY + layer.height, docHeight);
  if (layer.IsEmpty() || x1 <= x0 || y1 <= y0) x0 = x1 = y0 = y1 = 0;
  // Clears only what lies outside the layer's box. The pixels inside are left unset because the
  // value pass below writes every one of them.
  ForEachRowBand(docHeight, docWidth, [&](int32_t a, int32_t e) {
    for (int32_t y = a; y < e; ++y) {
      uint8_t* row = out->Row(y);
      if (y < y0 || y >= y1) {
        std::memset(row, 0, (size_t)docWidth);
        continue;
      }
      std::memset(row, 0, (size_t)x0);
      std::memset(row + x1, 0, (size_t)(docWidth - x1));
    }
  });
  if (x1 <= x0 || y1 <= y0) return 1;
  const int32_t bw = x1 - x0, bh = y1 - y0;
  // A box of 2 pixels or less across has no inside to filter.
  const bool filter = spec.edge && bw > 2 && bh > 2;

  // Tables padded by 4 zero bytes: the vector rows read four bytes at every index.
  std::vector<uint8_t> hueWeights, toneWeights, encode;
  // The vectors report lack of memory by throwing, which is turned into an error return here. A
  // table that is not needed stays empty; the row function chosen below is the variant that does
  // not read it.
  try {
    if (spec.hue) hueWeights.assign(65536 + 4, 0);
    if (tones) toneWeights.assign(65536 + 4, 0);
    if (filter) {
      encode.assign(65536 + 4, 0);
      std::memcpy(encode.data(), SrgbEncodeTable, 65536);
    }
  } catch (const std::bad_alloc&) {
    return platform::Fail("selection", "out of memory", ENOMEM);
  }
  if (spec.hue) BuildHueWeights(spec.handles, spec.offset, hueWeights.data());
  if (tones) BuildToneWeights(spec.highlight, spec.midtone, spec.shadow, toneWeights.data());
  const uint8_t* hw = hueWeights.data();
  const uint8_t* tw = toneWeights.data();
  const uint8_t* enc = encode.data();
  const int hue = spec.hue != 0;

  // Box row 0 is layer row y0 - layerY, and each pixel takes four elements. With the layer at x =
  // -20 the box starts at canvas column 0, which is element 80 of the layer row.
  auto source = [&](int32_t r) { return layer.Row(y0 + r - layerY) + (size_t)(x0 - layerX) * 4; };
  const ValuesRowFn plainRow = PickValuesRow<false>(hue, tones), brightRow = PickValuesRow<true>(hue, tones);
  // Values of box row r, and its brightness when |bright| is given.
  auto valuesRow = [&](int32_t r, uint8_t* bright) {
    (bright ? brightRow : plainRow)(source(r), bw, hw, tw, enc, out->Row(y0 + r) + x0, bright);
  };
  // Gives the brightness of a row that belongs to the neighbouring band. It writes nothing to the
  // mask, so two bands never write the same row.
  auto brightOnly = [&](int32_t r, uint8_t* bright) {
    const uint16_t* p = source(r);
    for (int32_t x = 0; x < bw; ++x, p += 4) bright[x] = enc[(6 * p[1] + 3 * p[2] + p[0]) / 10];
  };

  // An exception must not leave a worker, so a band that cannot allocate sets this flag and the
  // build fails after all bands have ended.
  std::atomic<int> failed{0};
  // Bands long enough that the two extra brightness rows of each stay a small share.
  const int64_t grain = std::clamp<int64_t>(bh / ((int64_t)platform::ParallelConcurrency() * 4), 16, 256);
  // With 4000 box rows and a concurrency of 8 the grain is 4000 / 32 = 125 rows; a small box falls
  // back to 16. Without the edge filter rows are independent, and bands need no neighbours.
  platform::ParallelFor(0, bh, grain, [&](int64_t first, int64_t last) {
    const int32_t a = (int32_t)first, e = (int32_t)last;
    if (!filter) {
      for (int32_t r = a; r < e; ++r) valuesRow(r, nullptr);
      return;
    }
    // Three brightness rows, row r in slot r % 3.
    std::vector<uint8_t> ring;
    try {
      ring.resize((size_t)bw * 3);
    } catch (const std::bad_alloc&) {
      failed = 1;
      return;
    }
    auto slot = [&](int32_t r) { return ring.data() + (size_t)(r % 3) * bw; };
    auto finish = [&](int32_t r) {
      uint8_t* v = out->Row(y0 + r) + x0;
      // The box's first and last rows have no row beyond them to compare with, so they are zeroed
      // like the end columns.
      if (r == 0 || r == bh - 1) std::memset(v, 0, (size_t)bw);
      else ApplyEdgeFilter(slot(r - 1), slot(r), slot(r + 1), v, bw);
    };
    // Filtering a row needs the brightness of the rows on both sides, so it trails the value pass
    // by one. A band of rows 16 to 31 reads the brightness of 15, values 16, values 17 and filters
    // 16, and so on.
    if (a > 0) brightOnly(a - 1, slot(a - 1));
    for (int32_t r = a; r < e; ++r) {
      valuesRow(r, slot(r));
      if (r > a) finish(r - 1);
    }
    // This must come after row e - 2 has been filtered, because it reuses the slot of row e - 3.
    // In the band 16 to 31, row 32 overwrites row 29, which filtering row 30 still needed.
    if (e < bh) brightOnly(e, slot(e));
    finish(e - 1);
  });
  if (failed.load()) return platform::Fail("selection", "out of memory", ENOMEM);
  return 1;
}

// Multiplies the two masks, so partly selected pixels stay partial: 200 * 128 / 255 = 100. An
// empty selection, or one of another size, leaves the mask as it was, so no selection means no
// restriction.
void CSelColorDlg::RestrictToSelection(ImageMask8* mask, const ImageMask8& selection) {
  if (!mask || mask->IsEmpty() || selection.IsEmpty() || mask->width != selection.width ||
      mask->height != selection.height)
    return;
  const int32_t w = mask->width;
  ForEachRowBand(mask->height, w, [&](int32_t a, int32_t e) {
    for (int32_t y = a; y < e; ++y) {
      uint8_t* m = mask->Row(y);
      const uint8_t* s = selection.Row(y);
      for (int32_t x = 0; x < w; ++x) m[x] = (uint8_t)(m[x] * s[x] / 255);
    }
  });
}

// ---------------------------------------------------------------------------------------
// The dialog

CSelColorDlg::CSelColorDlg() = default;

CSelColorDlg::~CSelColorDlg() { m_preview.Free(); }

// The menu is created without a parent and is not added as a child, unlike the range selector and
// the preview view, so it is destroyed explicitly before the base class.
void CSelColorDlg::Destroy(int flag) {
  m_presetMenu.Destroy(flag);
  CDialogSprite::Destroy(flag);
}

CSEditPage* CSelColorDlg::Page() const {
  CQuorvaneDlg* main = MainWindow();
  return main ? main->GetCurrentEditPage() : nullptr;
}

CQWDoc* CSelColorDlg::Document() const {
  CSEditPage* page = Page();
  return page ? &page->m_doc : nullptr;
}

// Defaults are set before the fields are bound, and UpdateData(0) then pushes them to the
// controls; UpdateData(1) goes the other way. The hue check is required because the range selector
// is placed relative to it.
int CSelColorDlg::OnInitDialog() {
  m_bFromAll = 1;
  m_nCombine = kSelColorReplace;
  m_bHue = m_bHighlight = m_bMidtone = m_bShadow = m_bEdge = 0;
  m_nPreviewMode = kSelColorPreviewTransparent;
  m_bPreviewDirty = 0;
  m_bPreviewShown = 0;
  CDialogControl* hueCheck = GetControl(kSelColorHueId);
  if (!hueCheck) return platform::Fail("dialog", "the colour-range template lacks its hue check");
  // The range selector lies under the hue check, a little narrower.
  const RECT c = hueCheck->Bounds();
  const int32_t top = c.bottom + 10;
  if (!m_rangeSelector.Create(this, nullptr, kSelColorRangeSelectorId, RECT{c.left + 10, top, c.right - 10, top + 32},
                              2))
    return 0;
  AddChild(&m_rangeSelector);
  if (!m_presetMenu.Create(nullptr, m_renderWindow, kSelColorPresetMenuId, RECT{0, 0, 100, 100}, kMenuZOrder))
    return 0;
  if (CDialogControl* button = GetControl(kSelColorPreviewButtonId)) {
    const RECT b = button->Bounds();
    const RECT area{b.left, 40, DialogWidth() - 15, b.top - 40};
    // If the template leaves no room the view is simply not created, and RenderPreview tests for
    // that. The button is hidden either way, its place marking where the preview ends.
    if (area.right > area.left && area.bottom > area.top) {
      if (!m_previewView.Create(this, nullptr, kSelColorPreviewViewId, area, 2)) return 0;
      AddChild(&m_previewView);
    }
    button->ShowSprite(0);
  }
  if (auto* preset = dynamic_cast<CSButton*>(GetControl(kSelColorPresetButtonId))) preset->m_dropDownArrow = 1;
  BindControl(kSelColorHueId, &m_bHue);
  BindControl(kSelColorHighlightId, &m_bHighlight);
  BindControl(kSelColorMidtoneId, &m_bMidtone);
  BindControl(kSelColorShadowId, &m_bShadow);
  BindControl(kSelColorEdgeId, &m_bEdge);
  (void)UpdateData(0);
  SyncControls();
  return 1;
}

// Makes the radio buttons and the range selector follow the dialog's fields, so exactly one radio
// of each group is on. OnNotify calls it after every message, so it touches and redraws only the
// controls whose state differs.
void CSelColorDlg::SyncControls() {
  const std::pair<int32_t, int> radios[] = {
      {kSelColorFromAllId, m_bFromAll != 0},
      {kSelColorFromSelectionId, m_bFromAll == 0},
      {kSelColorReplaceId, m_nCombine == kSelColorReplace},
      {kSelColorAddId, m_nCombine == kSelColorAdd},
      {kSelColorSubtractId, m_nCombine == kSelColorSubtract},
      {kSelColorMaskModeId, m_nPreviewMode == kSelColorPreviewMask},
      {kSelColorTransparentModeId, m_nPreviewMode == kSelColorPreviewTransparent},
  };
  for (const auto& [id, on] : radios)
    if (auto* radio = dynamic_cast<CSCheckBox*>(GetControl(id)); radio && (radio->m_checkState.load() != 0) != on) {
      radio->m_checkState = on;
      radio->m_fullRedraw = 1;
      radio->InvalidateRect(RECT{}, 1);
    }
  const int enabled = m_bHue != 0;
  if (m_rangeSelector.m_acceptsInput.load() != enabled) {
    m_rangeSelector.m_acceptsInput = enabled;
    m_rangeSelector.m_fullRedraw = 1;
    m_rangeSelector.InvalidateRect(RECT{}, 1);
  }
}

ColourRangeSpec CSelColorDlg::Spec() const {
  ColourRangeSpec s;
  s.hue = m_bHue;
  s.highlight = m_bHighlight;
  s.midtone = m_bMidtone;
  s.shadow = m_bShadow;
  s.edge = m_bEdge;
  // The handles are copied in whatever order they stand; BuildHueWeights sorts them.
  for (int i = 0; i < 4; ++i) s.handles[i] = m_rangeSelector.m_handles[i].load();
  s.offset = m_rangeSelector.m_offset.load();
  return s;
}

int CSelColorDlg::BuildSelection(ImageMask8* out) {
  CQWDoc* doc = Document();
  if (!doc) return 0;
  // Held for the whole build, because the row workers read the layer's pixels directly.
  platform::CriticalLock g(doc->lock);
  const CQWLayer* layer = doc->GetLayer(doc->currentLayer);
  if (!layer || layer->pixels.IsEmpty()) return 0;
  return BuildSelection(Spec(), layer->pixels, layer->x, layer->y, doc->width, doc->height, out);
}

void CSelColorDlg::UpdatePreview() {
  // Cleared before the early returns, so a dialog with nothing checked does not try again on every
  // timer message.
  m_bPreviewDirty = 0;
  (void)UpdateData(1);
  if (!AnyChecked()) return;
  CQWDoc* doc = Document();
  if (!doc) return;
  BusyScope busy(this);
  ImageMask8 selection;
  if (BuildSelection(&selection)) {
    // RenderPreview takes this lock again on the same thread, so it has to be re-entrant. It was
    // released after the build, which is why RenderPreview checks the sizes anew.
    platform::CriticalLock g(doc->lock);
    if (!m_bFromAll) RestrictToSelection(&selection, doc->selection);
    RenderPreview(selection);
  }
  selection.Free();
}

// Composes the layer and the selection into an opaque 8-bit picture. The document lock is taken
// first and the view's lock second; keep that order wherever both are needed.
void CSelColorDlg::RenderPreview(const ImageMask8& selection) {
  CQWDoc* doc = Document();
  if (!doc || selection.IsEmpty()) return;
  {
    platform::CriticalLock g(doc->lock);
    const CQWLayer* layer = doc->GetLayer(doc->currentLayer);
    if (!layer || layer->pixels.IsEmpty() || selection.width != doc->width || selection.height != doc->height) return;
    // The view reads the picture on the render thread under its own lock.
    platform::CriticalLock v(m_previewView.m_lock);
    if (!m_preview.Create(doc->width, doc->height)) return;
    const ImageBGRA16& px = layer->pixels;
    const int32_t w = doc->width;
    const int32_t x0 = std::max(layer->x, 0), x1 = (int32_t)std::min<int64_t>((int64_t)layer->x + px.width, w);
    const int32_t y0 = std::max(layer->y, 0),
                  y1 = (int32_t)std::min<int64_t>((int64_t)layer->y + px.height, doc->height);
    const int mask = m_nPreviewMode == kSelColorPreviewMask;
    ForEachRowBand(doc->height, w, [&](int32_t a, int32_t e) {
      for (int32_t y = a; y < e; ++y) {
        uint8_t* d = m_preview.Row(y);
        std::memset(d, 0, (size_t)w * 4);
        if (y >= y0 && y < y1 && x1 > x0)
          ConvertBGRA16PixelsToBGRA8(px.Row(y - layer->y) + (size_t)(x0 - layer->x) * 4, d + (size_t)x0 * 4, x1 - x0);
        const uint8_t* s = selection.Row(y);
        for (int32_t x = 0; x < w; ++x, d += 4) {
          uint32_t alpha = d[3];
          // Mask mode shows the selection as grey but keeps the layer's own alpha, so areas off
          // the layer show the checkerboard. The other mode keeps the colours and lets the
          // selection scale the alpha.
          if (mask) d[0] = d[1] = d[2] = s[x];
          else alpha = alpha * s[x] / 255;
          if (alpha < 255) {
            // The two weights add up to 255, so the blend fits a byte. Colour 200 at alpha 128 on
            // a 160 square gives (200 * 128 + 160 * 127) / 255 = 180.
            const uint32_t grey = CheckerGrey(x, y) * (255 - alpha);
            for (int c = 0; c < 3; ++c) d[c] = (uint8_t)((d[c] * alpha + grey) / 255);
          }
          d[3] = 255;
        }
      }
    });
  }
  if (!m_previewView.IsAlive()) return;
  // The view receives the picture's address once. Later previews refill the same object, so a
  // redraw is enough.
  if (!m_bPreviewShown) {
    m_previewView.SetImage(&m_preview, TextOrKey(u"dlgCRPreview"));
    m_bPreviewShown = 1;
  } else {
    m_previewView.m_fullRedraw = 1;
    m_previewView.InvalidateRect(RECT{}, 1);
  }
}

// An unknown id changes nothing. The preset replaces the whole set of checks, not just the range,
// and leaves the rebuild to the dirty flag; the SyncControls call at the end of OnNotify then
// enables the range selector.
void CSelColorDlg::ApplyPreset(int32_t id) {
  const PresetSpec* p = std::find_if(std::begin(kPresets), std::end(kPresets), [id](const PresetSpec& s) { return s.id == id; });
  if (p == std::end(kPresets)) return;
  for (int i = 0; i < 4; ++i) m_rangeSelector.m_handles[i] = p->handles[i];
  m_rangeSelector.m_offset = p->offset;
  m_rangeSelector.m_fullRedraw = 1;
  m_rangeSelector.InvalidateRect(RECT{}, 1);
  m_bHue = 1;
  m_bMidtone = p->midtone;
  m_bHighlight = m_bShadow = m_bEdge = 0;
  (void)UpdateData(0);
  m_bPreviewDirty = 1;
}

void CSelColorDlg::ShowPresetMenu() {
  auto* button = dynamic_cast<CSprite*>(GetControl(kSelColorPresetButtonId));
  CWindowHost* window = WindowHostOf(this);
  if (!button || !window) return;
  for (const PresetSpec& p : kPresets) {
    // Skin tones sit apart from the colour families.
    if (p.id == kColourPresetSkin && m_presetMenu.FindItem(p.letter, p.id) < 0) m_presetMenu.AppendItem(nullptr, 0, nullptr);
    m_presetMenu.AppendItem(p.letter, p.id, TextOrKey(p.caption));
  }
  // The choice comes back to OnNotify as SM_MENU_COMMAND with the menu as sender.
  window->TrackPopupMenu(&m_presetMenu, button->ClientToWindowPoint(POINT{button->Width(), button->Height() - 20}), 1,
                         1, this);
}

// Handles the message, then brings the controls into line before the base class sees it. Changing
// the combine mode does not mark the preview dirty, since the preview shows the new range alone
// and not its merge with the old selection.
int CSelColorDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_BUTTON_CLICKED:
      if (msg.wParam == (uint64_t)kSelColorPresetButtonId) {
        ShowPresetMenu();
      } else if (msg.wParam == (uint64_t)kSelColorPreviewButtonId) {
        (void)UpdateData(1);
        if (AnyChecked()) UpdatePreview();
        else AppShowMessage(TextOrKey(u"atleastonesel"), kIconInfo, kButtonsOk);
      }
      break;
    case SM_MENU_COMMAND:
      if (msg.sender == &m_presetMenu) ApplyPreset((int32_t)msg.wParam);
      break;
    case SM_CHECK_CHANGED: {
      (void)UpdateData(1);
      switch ((int32_t)msg.wParam) {
        case kSelColorFromAllId:
        case kSelColorFromSelectionId:
          m_bFromAll = msg.wParam == (uint64_t)kSelColorFromAllId;
          m_bPreviewDirty = 1;
          break;
        case kSelColorReplaceId: m_nCombine = kSelColorReplace; break;
        case kSelColorAddId: m_nCombine = kSelColorAdd; break;
        case kSelColorSubtractId: m_nCombine = kSelColorSubtract; break;
        case kSelColorEdgeId:
          // The edge filter starts on its own; hue and tones may be added back to it.
          if (m_bEdge) {
            m_bHue = m_bHighlight = m_bMidtone = m_bShadow = 0;
            (void)UpdateData(0);
          }
          m_bPreviewDirty = 1;
          break;
        case kSelColorMaskModeId:
        case kSelColorTransparentModeId:
          // Switching the view mode rebuilds at once instead of waiting for the timer message.
          m_nPreviewMode = msg.wParam == (uint64_t)kSelColorMaskModeId ? kSelColorPreviewMask : kSelColorPreviewTransparent;
          SyncControls();
          UpdatePreview();
          break;
        case kSelColorHueId:
        case kSelColorHighlightId:
        case kSelColorMidtoneId:
        case kSelColorShadowId: m_bPreviewDirty = 1; break;
        default: break;
      }
      break;
    }
    case SM_RANGE_CHANGED:
      if (msg.sender == &m_rangeSelector) m_bPreviewDirty = 1;
      break;
    case SM_DIALOG_TIMER:
      if (msg.sender == this && m_bPreviewDirty) UpdatePreview();
      break;
    default: break;
  }
  SyncControls();
  return CDialogSprite::OnNotify(msg);
}

int CSelColorDlg::Draw(uint32_t tick) {
  // The render thread counts frames; the preview is rebuilt on the window thread.
  if (++m_frames % kSelColorTimerFrames == 0) PostSpriteMessage(this, SM_DIALOG_TIMER, 0, 0, this);
  return CDialogSprite::Draw(tick);
}

// Builds afresh from the current controls instead of using the previewed mask. Each early return
// leaves m_result as it was; only a completed combination sets it to 1.
void CSelColorDlg::OnOK() {
  (void)UpdateData(1);
  if (!AnyChecked()) {
    AppShowMessage(TextOrKey(u"atleastonesel"), kIconInfo, kButtonsOk);
    return;
  }
  ImageMask8 result;
  int built = 0;
  {
    // The scope ends the busy state before any message box can open.
    BusyScope busy(this);
    built = BuildSelection(&result);
  }
  CSEditPage* page = Page();
  if (!built || !page) {
    result.Free();
    AppShowMessage(TextOrKey(u"errselcolor"), kIconInfo, kButtonsOk);
    return;
  }
  CQWDoc& doc = page->m_doc;
  // The order matters: the old selection first narrows the result, is then kept for the user, and
  // only after that is overwritten. With no old selection, choosing from the selection restricts
  // nothing.
  if (!doc.selection.IsEmpty()) {
    if (!m_bFromAll) {
      platform::CriticalLock g(doc.lock);
      RestrictToSelection(&result, doc.selection);
    }
    // The selection before can be taken back from the stored selections.
    page->KeepSelectionAsLastArea();
  }
  int combined = 1;
  {
    platform::CriticalLock g(doc.lock);
    ImageMask8& sel = doc.selection;
    switch (m_nCombine) {
      case kSelColorAdd: combined = sel.Union(&result); break;
      case kSelColorSubtract: combined = sel.Subtract(&result); break;
      // Replace is the default case. Union and Subtract also work in place on the document's mask,
      // so subtracting all that was selected can leave only zeros, which the check below turns
      // into no selection.
      default: combined = sel.CopyFrom(&result); break;
    }
    // Like the other selection commands: a selection without a selected pixel is none.
    if (combined && std::all_of(sel.data, sel.data + (sel.data ? sel.byteSize : 0), [](uint8_t v) { return v == 0; }))
      sel.Free();
  }
  result.Free();
  doc.changed = 1;
  if (!combined) {
    AppShowMessage(TextOrKey(u"errselcolor"), kIconInfo, kButtonsOk);
    return;
  }
  m_result = 1;
}

// Runs the dialog modally and returns the result of DoModal, or 0 when there is no editor page or
// the template cannot be created.
int RunSelColorDialog() {
  CSelColorDlg dlg;
  // It selects on the current editor page: without one there is nothing to select from.
  if (!dlg.Page()) return 0;
  RECT r{};
  if (!dlg.Create(kSelColorTemplate, &r)) {
    dlg.Destroy(0);
    return 0;
  }
  return dlg.DoModal();
}
