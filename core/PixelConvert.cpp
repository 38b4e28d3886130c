#include "core/PixelConvert.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/ImageParallel.h"
#include "platform/CpuFeatures.h"
#include "platform/Parallel.h"
#include "platform/Sync.h"

namespace {

// sRGB and Adobe RGB (1998) share red and blue primaries: only green is mixed in. The mix
// weights 0.958839 / 0.041166 (blue) and 0.715146 / 0.284856 (red) in 32-bit fixed point; for
// every pair of decoded codes these give exactly the truncated double-precision mix.
inline uint16_t MixBlue(uint32_t b, uint32_t g) {
  return (uint16_t)((b * 4118182146ull + g * 176806623ull + 65536) >> 32);
}
inline uint16_t MixRed(uint32_t r, uint32_t g) {
  return (uint16_t)((r * 3071528681ull + g * 1223447203ull + 4096) >> 32);
}

inline void Pixel8To16(const uint8_t* s, uint16_t* d) {
  const uint32_t g = SrgbDecodeTable[s[1]];
  d[0] = MixBlue(SrgbDecodeTable[s[0]], g);
  d[1] = (uint16_t)g;
  d[2] = MixRed(SrgbDecodeTable[s[2]], g);
  d[3] = s[3] == 255 ? 0xFFFF : (uint16_t)(s[3] << 8);
}

inline int Clamp16(int v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }
inline int Clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The inverse green mix, truncated and clamped before encoding: r + 0.39832 (r - g) and
// b + 0.0429289 (b - g) in 32-bit fixed point. For all 16-bit inputs this equals the double-
// precision form; the red bias makes the exact products at multiples of 12500 floor as doubles do.
inline int RedBack(int r, int g) { return Clamp16(r + (int)(((int64_t)(r - g) * 1710771373 + (1 << 18)) >> 32)); }
inline int BlueBack(int b, int g) { return Clamp16(b + (int)(((int64_t)(b - g) * 184378221) >> 32)); }

inline void Pixel16To8(const uint16_t* s, uint8_t* d) {
  const int b = s[0], g = s[1], r = s[2];
  d[0] = SrgbEncodeTable[BlueBack(b, g)];
  d[1] = SrgbEncodeTable[g];
  d[2] = SrgbEncodeTable[RedBack(r, g)];
  d[3] = (uint8_t)(s[3] >> 8);
}

void Row8To16(const uint8_t* s, uint16_t* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) Pixel8To16(s + i * 4, d + i * 4);
}

void Row16To8(const uint16_t* s, uint8_t* d, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Pixel16To8(s + i * 4, d + i * 4);
    Pixel16To8(s + i * 4 + 4, d + i * 4 + 4);
    Pixel16To8(s + i * 4 + 8, d + i * 4 + 8);
    Pixel16To8(s + i * 4 + 12, d + i * 4 + 12);
  }
  for (; i < n; ++i) Pixel16To8(s + i * 4, d + i * 4);
}

// Results larger than this leave the caches anyway: their rows are written past them, so that
// the written lines are not read in first.
constexpr uint64_t kStreamBytes = 64ull << 20;

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define QV_CONVERT_AVX2 1
#define QV_AVX2_FN __attribute__((target("avx2")))

// The tables as 32-bit entries or padded, so that gathers of four bytes never read past them.
// The 8-bit side is a function of two codes per output word: indexed by the pixel's B, G bytes
// as they lie in memory, blueGreen holds the mixed blue and the decoded green side by side, and
// by R and G red holds the mixed red, so that a pixel takes two lookups and no arithmetic.
struct GatherTables {
  uint32_t decode[256];
  uint8_t encode[65536 + 4];
  uint32_t blueGreen[65536];
  uint16_t red[65536 + 2];
};

const GatherTables& Gather() {
  static const std::unique_ptr<GatherTables> t = [] {
    std::unique_ptr<GatherTables> g(new GatherTables);
    for (int i = 0; i < 256; ++i) g->decode[i] = SrgbDecodeTable[i];
    std::memcpy(g->encode, SrgbEncodeTable, 65536);
    std::memset(g->encode + 65536, 0, 4);
    for (uint32_t green = 0; green < 256; ++green)
      for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t dg = SrgbDecodeTable[green];
        g->blueGreen[c | green << 8] = MixBlue(SrgbDecodeTable[c], dg) | dg << 16;
        g->red[c | green << 8] = MixRed(SrgbDecodeTable[c], dg);
      }
    g->red[65536] = g->red[65537] = 0;
    return g;
  }();
  return *t;
}

// The processor is asked once (a full probe costs tens of microseconds in a virtual machine,
// more than a small conversion); tests hide the vector path through the override.
bool UseAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  if (!has) return false;
  CpuFeatures f;
  return !GetCpuFeaturesOverride(&f) || f.avx != 0;
}

// High 32 bits of the 64-bit lanes' products of the 32-bit lanes with m, plus bias, as 32-bit
// lanes: signed products when kSigned, else unsigned.
template <bool kSigned>
QV_AVX2_FN inline __m256i MulHigh(__m256i v, __m256i m, __m256i bias) {
  const __m256i even = kSigned ? _mm256_mul_epi32(v, m) : _mm256_mul_epu32(v, m);
  const __m256i vo = _mm256_srli_epi64(v, 32);
  const __m256i odd = kSigned ? _mm256_mul_epi32(vo, m) : _mm256_mul_epu32(vo, m);
  return _mm256_blend_epi32(_mm256_srli_epi64(_mm256_add_epi64(even, bias), 32), _mm256_add_epi64(odd, bias), 0xAA);
}

// Eight pixels of Row16To8Avx2 as 32 output bytes.
QV_AVX2_FN inline __m256i Eight16To8(const uint16_t* s, const int* enc) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), byte = _mm256_set1_epi32(0xFF);
  const __m256i max16 = _mm256_set1_epi32(65535), zero = _mm256_setzero_si256();
  const __m256i blueMul = _mm256_set1_epi64x(184378221), redMul = _mm256_set1_epi64x(1710771373);
  const __m256i redBias = _mm256_set1_epi64x(1 << 18);
  {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16));
    // Pixels 0 1 4 5 | 2 3 6 7: (G, B) words and (A, R) words of each.
    const __m256i bg = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i ra = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i b = _mm256_and_si256(bg, low16), g = _mm256_srli_epi32(bg, 16);
    const __m256i r = _mm256_and_si256(ra, low16), a = _mm256_srli_epi32(ra, 16);
    const __m256i lb = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_add_epi32(b, MulHigh<true>(_mm256_sub_epi32(b, g), blueMul, zero)), zero), max16);
    const __m256i lr = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_add_epi32(r, MulHigh<true>(_mm256_sub_epi32(r, g), redMul, redBias)), zero), max16);
    const __m256i cb = _mm256_and_si256(_mm256_i32gather_epi32(enc, lb, 1), byte);
    const __m256i cg = _mm256_and_si256(_mm256_i32gather_epi32(enc, g, 1), byte);
    const __m256i cr = _mm256_and_si256(_mm256_i32gather_epi32(enc, lr, 1), byte);
    const __m256i out = _mm256_or_si256(_mm256_or_si256(cb, _mm256_slli_epi32(cg, 8)),
                                        _mm256_or_si256(_mm256_slli_epi32(cr, 16), _mm256_slli_epi32(_mm256_srli_epi32(a, 8), 24)));
    return _mm256_permute4x64_epi64(out, _MM_SHUFFLE(3, 1, 2, 0));
  }
}

// Streamed rows are written a whole 64-byte line at a time: a line whose halves leave at
// different moments costs the memory a second write.
template <bool kStream>
QV_AVX2_FN void Row16To8Avx2(const uint16_t* s, uint8_t* d, int64_t n) {
  const GatherTables& t = Gather();
  const int* enc = reinterpret_cast<const int*>(t.encode);
  int64_t i = 0;
  if (kStream)
    for (; i < n && (reinterpret_cast<uintptr_t>(d + i * 4) & 63) != 0; ++i) Pixel16To8(s + i * 4, d + i * 4);
  for (; i + 16 <= n; i += 16) {
    const __m256i a = Eight16To8(s + i * 4, enc), b = Eight16To8(s + i * 4 + 32, enc);
    if (kStream) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i * 4), a);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i * 4 + 32), b);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4 + 32), b);
    }
  }
  if (!kStream && i + 8 <= n) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), Eight16To8(s + i * 4, enc));
    i += 8;
  }
  for (; i < n; ++i) Pixel16To8(s + i * 4, d + i * 4);
}

template <bool kStream>
QV_AVX2_FN void Row8To16Avx2(const uint8_t* s, uint16_t* d, int64_t n) {
  const GatherTables& t = Gather();
  const int* blueGreen = reinterpret_cast<const int*>(t.blueGreen);
  const int* red = reinterpret_cast<const int*>(t.red);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), greenByte = _mm256_set1_epi32(0xFF00), byte = _mm256_set1_epi32(0xFF);
  const __m256i opaque = _mm256_set1_epi32(255);
  int64_t i = 0;
  if (kStream)
    for (; i < n && (reinterpret_cast<uintptr_t>(d + i * 4) & 63) != 0; ++i) Pixel8To16(s + i * 4, d + i * 4);
  for (; i + 8 <= n; i += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
    // B | G << 16 by the B, G bytes; R by the R, G bytes (the upper word dropped).
    const __m256i lo = _mm256_i32gather_epi32(blueGreen, _mm256_and_si256(p, low16), 4);
    const __m256i rg = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte), _mm256_and_si256(p, greenByte));
    const __m256i mr = _mm256_and_si256(_mm256_i32gather_epi32(red, rg, 2), low16);
    const __m256i a8 = _mm256_srli_epi32(p, 24);
    const __m256i a16 = _mm256_or_si256(_mm256_slli_epi32(a8, 8), _mm256_and_si256(_mm256_cmpeq_epi32(a8, opaque), byte));
    const __m256i hi = _mm256_or_si256(mr, _mm256_slli_epi32(a16, 16));
    const __m256i u0 = _mm256_unpacklo_epi32(lo, hi), u1 = _mm256_unpackhi_epi32(lo, hi);
    const __m256i out0 = _mm256_permute2x128_si256(u0, u1, 0x20), out1 = _mm256_permute2x128_si256(u0, u1, 0x31);
    if (kStream) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i * 4), out0);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i * 4 + 16), out1);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), out0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4 + 16), out1);
    }
  }
  for (; i < n; ++i) Pixel8To16(s + i * 4, d + i * 4);
}
#endif

// Rows of the image conversions: the vector loops where the processor has them, streaming into
// large results.
void Rows8To16(const ImageBGRA8& src, ImageBGRA16& dst, int32_t y0, int32_t y1, bool vector, bool stream) {
  const int32_t w = src.width;
#ifdef QV_CONVERT_AVX2
  if (vector) {
    for (int32_t y = y0; y < y1; ++y)
      (stream ? Row8To16Avx2<true> : Row8To16Avx2<false>)(src.Row(y), dst.Row(y), w);
    if (stream) _mm_sfence();
    return;
  }
#endif
  (void)vector;
  (void)stream;
  for (int32_t y = y0; y < y1; ++y) Row8To16(src.Row(y), dst.Row(y), w);
}

void Rows16To8(const ImageBGRA16& src, ImageBGRA8& dst, int32_t y0, int32_t y1, bool vector, bool stream) {
  const int32_t w = src.width;
#ifdef QV_CONVERT_AVX2
  if (vector) {
    for (int32_t y = y0; y < y1; ++y)
      (stream ? Row16To8Avx2<true> : Row16To8Avx2<false>)(src.Row(y), dst.Row(y), w);
    if (stream) _mm_sfence();
    return;
  }
#endif
  (void)vector;
  (void)stream;
  for (int32_t y = y0; y < y1; ++y) Row16To8(src.Row(y), dst.Row(y), w);
}

bool VectorRows() {
#ifdef QV_CONVERT_AVX2
  return UseAvx2();
#else
  return false;
#endif
}

// Runs fn(begin, end) over pixel runs of a flat array, in parallel when it is long.
template <class F>
void ForEachPixelRun(int64_t count, F&& fn) {
  constexpr int64_t kRun = 4096;
  if (count <= 0) return;
  int64_t runs = (count + kRun - 1) / kRun;
  if (runs > INT32_MAX) runs = INT32_MAX;  // cannot happen for images below 2^31 bytes
  ForEachRowBand((int32_t)runs, kRun, [&](int32_t r0, int32_t r1) {
    int64_t b = r0 * kRun, e = std::min<int64_t>(count, (int64_t)r1 * kRun);
    fn(b, e);
  });
}

bool SameSize(const ImageBuffer& a, const ImageBuffer& b) {
  return a.width == b.width && a.height == b.height;
}

}  // namespace

int ConvertBGRA8ToBGRA16(const ImageBGRA8* src, ImageBGRA16* dst) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || !SameSize(*src, *dst)) return 0;
  const bool vector = VectorRows(), stream = dst->byteSize >= kStreamBytes;
  ForEachRowBand(src->height, src->width,
                 [&](int32_t y0, int32_t y1) { Rows8To16(*src, *dst, y0, y1, vector, stream); });
  return 1;
}

int ConvertBGRA16ToBGRA8(const ImageBGRA16* src, ImageBGRA8* dst) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || !SameSize(*src, *dst)) return 0;
  const bool vector = VectorRows(), stream = dst->byteSize >= kStreamBytes;
  ForEachRowBand(src->height, src->width,
                 [&](int32_t y0, int32_t y1) { Rows16To8(*src, *dst, y0, y1, vector, stream); });
  return 1;
}

void ConvertBGRA16PixelsToBGRA8(const uint16_t* src, uint8_t* dst, int64_t count) {
  if (!src || !dst) return;
#ifdef QV_CONVERT_AVX2
  if (VectorRows()) {
    ForEachPixelRun(count, [&](int64_t b, int64_t e) { Row16To8Avx2<false>(src + b * 4, dst + b * 4, e - b); });
    return;
  }
#endif
  ForEachPixelRun(count, [&](int64_t b, int64_t e) { Row16To8(src + b * 4, dst + b * 4, e - b); });
}

int ImageBGRA16::FromBGRA8(const ImageBGRA8* src, int mode) {
  if (!src || src->IsEmpty() || !Create(src->width, src->height)) return 0;
  if (mode != 2) return ConvertBGRA8ToBGRA16(src, this);
  // Already in the Adobe RGB primaries: decode the codes, no matrix.
  const int32_t w = width;
  ForEachRowBand(height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* s = src->Row(y);
      uint16_t* d = Row(y);
      for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
        d[0] = SrgbDecodeTable[s[0]];
        d[1] = SrgbDecodeTable[s[1]];
        d[2] = SrgbDecodeTable[s[2]];
        d[3] = s[3] == 255 ? 0xFFFF : (uint16_t)(s[3] << 8);
      }
    }
  });
  return 1;
}

int ImageBGRA16::ToBGRA8(ImageBGRA8* dst) const {
  if (!dst || IsEmpty() || !dst->Create(width, height)) return 0;
  return ConvertBGRA16ToBGRA8(this, dst);
}

int ImageBGRA16::ToGray8(ImageMask8* dst) const {
  if (!dst || IsEmpty() || !dst->Create(width, height)) return 0;
  const int32_t w = width;
  ForEachRowBand(height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = Row(y);
      uint8_t* d = dst->Row(y);
      for (int32_t x = 0; x < w; ++x, s += 4)
        d[x] = SrgbEncodeTable[(6 * s[1] + 3 * s[2] + s[0]) / 10];
    }
  });
  return 1;
}

// Error diffusion. A pixel passes 2/5 of its error to the right (the carry), 2/5 below and 1/5
// below right, each addition clamped in turn; the last column passes nothing and the last row
// only converts. A pixel thus needs its left neighbour and the row above. The picture is cut into
// vertical strips and those into blocks of rows: block (k, j) of strip k may run once block (k - 1, j)
// has (it hands over the carry and the below-right error that cross the strip border, row by row)
// and block (k, j - 1) has (it leaves the strip's modified samples of the next row). Blocks run as
// they become ready on whichever thread is free, so one stalled thread holds up only the blocks
// after its own, and the result equals the serial pass whatever the thread count.
namespace {

// A linear level's 8-bit code and the shares of its rounding error (level - decoded code) that
// go right and below (2/5) and below right (1/5), truncated as the integer division does: one
// load per channel instead of encoding, decoding and dividing on the pixel-to-pixel path.
struct Quantum {
  int16_t twoFifths;
  int16_t oneFifth;
  uint8_t code;
};

const Quantum* Quanta() {
  static const std::unique_ptr<Quantum[]> table = [] {
    std::unique_ptr<Quantum[]> t(new Quantum[65536]);
    for (int v = 0; v < 65536; ++v) {
      const uint8_t code = SrgbEncodeTable[v];
      const int e = v - SrgbDecodeTable[code];
      t[v] = Quantum{(int16_t)(2 * e / 5), (int16_t)(e / 5), code};
    }
    return t;
  }();
  return table.get();
}

struct DitherJob {
  static constexpr int32_t kMinStrip = 96;  // pixels per row of a strip, at least
  static constexpr int32_t kBlockRows = 16;

  // What crosses a strip border in a row: the carry into the strip's first pixel and the error
  // share its left neighbour passes to the first pixel of the next row.
  struct Border {
    int32_t carry[3];
    int32_t diagonal[3];
  };

  const ImageBGRA16* src = nullptr;
  ImageBGRA8* dst = nullptr;     // interleaved output, or
  uint8_t* planes[4] = {};       // B, G, R and A planes of width x height bytes
  int32_t strips = 1, blocks = 1;          // blocks of rows per strip
  Border* borders = nullptr;               // (strips - 1) x height: border k sits left of strip k + 1
  int32_t* rows = nullptr;                 // per strip 6 x its width: the modified samples of two rows
  std::atomic<int8_t>* waiting = nullptr;  // per block: how many of its two predecessors are unfinished
  const Quantum* quanta = Quanta();

  // Blocks ready to run, and how many blocks are left; sleepers wait on `wake`.
  platform::Guarded<std::vector<int32_t>> ready;
  std::atomic<int32_t> left{0};
  std::atomic<int32_t> wake{0};

  int32_t StripStart(int32_t k) const { return (int32_t)((int64_t)src->width * k / strips); }
  int32_t* StripRows(int32_t k) const { return rows + (size_t)6 * StripStart(k); }

  static void Load(const uint16_t* s, int32_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 4, b += 3) {
      b[0] = s[0];
      b[1] = s[1];
      b[2] = s[2];
    }
  }

  // Rows j * kBlockRows .. of strip k. Row y's samples sit in the strip's first or second half by
  // the row's parity.
  template <bool kPlanar>
  void RunBlock(int32_t k, int32_t j) {
    const int32_t w = src->width, h = src->height;
    const int32_t x0 = StripStart(k), n = StripStart(k + 1) - x0;
    const bool lastStrip = k == strips - 1;
    const int32_t y0 = j * kBlockRows, y1 = std::min(h, y0 + kBlockRows);
    int32_t* const half[2] = {StripRows(k), StripRows(k) + 3 * (size_t)n};
    if (y0 == 0) Load(src->Row(0) + 4 * (size_t)x0, half[0], n);
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t* cur = half[y & 1];
      int32_t* below = half[(y + 1) & 1];
      const Border* in = k > 0 ? &borders[(size_t)(k - 1) * h + y] : nullptr;
      Border* out = lastStrip ? nullptr : &borders[(size_t)k * h + y];
      const uint16_t* s = src->Row(y) + 4 * (size_t)x0;
      uint8_t* d = kPlanar ? nullptr : dst->Row(y) + 4 * (size_t)x0;
      const size_t at = (size_t)y * w + x0;  // planar output position of the strip's first pixel
      auto put = [&](int32_t i, uint8_t cb, uint8_t cg, uint8_t cr) {
        const uint8_t ca = (uint8_t)(s[i * 4 + 3] >> 8);
        if constexpr (kPlanar) {
          planes[0][at + i] = cb;
          planes[1][at + i] = cg;
          planes[2][at + i] = cr;
          planes[3][at + i] = ca;
        } else {
          uint8_t* o = d + i * 4;
          o[0] = cb;
          o[1] = cg;
          o[2] = cr;
          o[3] = ca;
        }
      };
      int carry[3] = {0, 0, 0};
      if (in)
        for (int c = 0; c < 3; ++c) carry[c] = in->carry[c];
      if (y == h - 1) {
        // The last row passes nothing on, not even to the right.
        for (int32_t i = 0; i < n; ++i) {
          const int32_t* p = cur + i * 3;
          const int b = Clamp16(p[0] + carry[0]);
          const int g = Clamp16(p[1] + carry[1]);
          const int r = Clamp16(p[2] + carry[2]);
          put(i, quanta[BlueBack(b, g)].code, quanta[g].code, quanta[RedBack(r, g)].code);
          carry[0] = carry[1] = carry[2] = 0;
        }
        if (out) *out = Border{};
        continue;
      }
      // The next row's samples are finished one pixel behind: `pending` holds the source sample of
      // pixel i with the below-right share of pixel i - 1 added, waiting for pixel i's own share.
      const uint16_t* sb = src->Row(y + 1) + 4 * (size_t)x0;
      int pending[3];
      for (int c = 0; c < 3; ++c) pending[c] = in ? Clamp16(sb[c] + in->diagonal[c]) : sb[c];
      // Every pixel passes on but the row's last.
      const int32_t passing = x0 + n == w ? n - 1 : n;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t* p = cur + i * 3;
        const int b = Clamp16(p[0] + carry[0]);
        const int g = Clamp16(p[1] + carry[1]);
        const int r = Clamp16(p[2] + carry[2]);
        const Quantum qb = quanta[BlueBack(b, g)], qg = quanta[g], qr = quanta[RedBack(r, g)];
        put(i, qb.code, qg.code, qr.code);
        int32_t* q = below + i * 3;
        if (i < passing) {
          // Channel by channel with plain values: taking the entries' addresses would keep them
          // in memory on the pixel-to-pixel path.
          carry[0] = qb.twoFifths;
          carry[1] = qg.twoFifths;
          carry[2] = qr.twoFifths;
          q[0] = Clamp16(pending[0] + qb.twoFifths);
          q[1] = Clamp16(pending[1] + qg.twoFifths);
          q[2] = Clamp16(pending[2] + qr.twoFifths);
          if (i == n - 1) {
            out->diagonal[0] = qb.oneFifth;
            out->diagonal[1] = qg.oneFifth;
            out->diagonal[2] = qr.oneFifth;
          } else {
            const uint16_t* next = sb + (i + 1) * 4;
            pending[0] = Clamp16(next[0] + qb.oneFifth);
            pending[1] = Clamp16(next[1] + qg.oneFifth);
            pending[2] = Clamp16(next[2] + qr.oneFifth);
          }
        } else {
          carry[0] = carry[1] = carry[2] = 0;
          for (int c = 0; c < 3; ++c) q[c] = pending[c];
        }
      }
      if (out)
        for (int c = 0; c < 3; ++c) out->carry[c] = carry[c];
    }
  }

  // One predecessor of block (k, j) finished; true when it was the last.
  bool Release(int32_t k, int32_t j) {
    return waiting[(size_t)k * blocks + j].fetch_sub(1, std::memory_order_acq_rel) == 1;
  }

  void Push(int32_t block) {
    ready.With([&](std::vector<int32_t>& v) { v.push_back(block); });
    wake.fetch_add(1, std::memory_order_release);
    wake.notify_one();
  }

  int32_t Pop() {
    return ready.With([](std::vector<int32_t>& v) {
      if (v.empty()) return -1;
      const int32_t b = v.back();
      v.pop_back();
      return b;
    });
  }

  // Runs ready blocks until none is left. A finished block's successors are released; one that
  // became ready continues on this thread (the next rows of the same strip first), the other is
  // offered to the rest.
  void Work() {
    for (;;) {
      const int32_t seen = wake.load(std::memory_order_acquire);
      int32_t block = Pop();
      if (block < 0) {
        if (left.load(std::memory_order_acquire) == 0) return;
        wake.wait(seen, std::memory_order_acquire);
        continue;
      }
      while (block >= 0) {
        const int32_t k = block / blocks, j = block % blocks;
        if (planes[0])
          RunBlock<true>(k, j);
        else
          RunBlock<false>(k, j);
        const bool down = j + 1 < blocks && Release(k, j + 1);
        const bool right = k + 1 < strips && Release(k + 1, j);
        if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          // The last block: wake every sleeper so that it sees nothing is left.
          wake.fetch_add(1, std::memory_order_release);
          wake.notify_all();
        }
        if (down && right) Push((k + 1) * blocks + j);
        block = down ? k * blocks + j + 1 : right ? (k + 1) * blocks + j : -1;
      }
    }
  }
};

}  // namespace

namespace {

// The dither of src into the job's output (set by the caller); 0 when memory is missing.
int RunDither(const ImageBGRA16& src, DitherJob& job) {
  const int32_t width = src.width, height = src.height;
  int32_t threads = 1;
  if ((int64_t)width * height >= kImageParallelMinWork)
    threads = std::clamp<int32_t>(platform::ParallelConcurrency(), 1, 64);
  // Twice as many strips as threads, so that a thread held up leaves others work; narrow
  // pictures have too little work per strip row to be worth the hand-over.
  const int32_t strips =
      std::max<int32_t>(1, std::min<int32_t>(threads == 1 ? 1 : 2 * threads, width / DitherJob::kMinStrip));
  const int32_t blocks = (height + DitherJob::kBlockRows - 1) / DitherJob::kBlockRows;
  std::unique_ptr<DitherJob::Border[]> borders(new (std::nothrow) DitherJob::Border[(size_t)(strips - 1) * height + 1]);
  std::unique_ptr<int32_t[]> rows(new (std::nothrow) int32_t[(size_t)6 * width]);
  std::unique_ptr<std::atomic<int8_t>[]> waiting(new (std::nothrow) std::atomic<int8_t>[(size_t)strips * blocks]);
  if (!borders || !rows || !waiting) return 0;
  for (int32_t k = 0; k < strips; ++k)
    for (int32_t j = 0; j < blocks; ++j)
      waiting[(size_t)k * blocks + j].store((int8_t)((k > 0) + (j > 0)), std::memory_order_relaxed);
  job.src = &src;
  job.strips = strips;
  job.blocks = blocks;
  job.borders = borders.get();
  job.rows = rows.get();
  job.waiting = waiting.get();
  job.left.store(strips * blocks, std::memory_order_relaxed);
  job.Push(0);
  if (threads == 1 || strips == 1)
    job.Work();
  else
    platform::ParallelForEach(0, std::min(threads, strips), [&](int64_t) { job.Work(); });
  return 1;
}

}  // namespace

int ImageBGRA16::ToBGRA8Dithered(ImageBGRA8* dst) const {
  if (!dst || IsEmpty() || !dst->Create(width, height)) return 0;
  DitherJob job;
  job.dst = dst;
  return RunDither(*this, job);
}

int DitherBGRA16ToPlanes(const ImageBGRA16* src, uint8_t* blue, uint8_t* green, uint8_t* red, uint8_t* alpha) {
  if (!src || src->IsEmpty() || !blue || !green || !red || !alpha) return 0;
  DitherJob job;
  job.planes[0] = blue;
  job.planes[1] = green;
  job.planes[2] = red;
  job.planes[3] = alpha;
  return RunDither(*src, job);
}

void ImageBGRA8::AdobeRGBToSRGB() {
  if (IsEmpty()) return;
  const int32_t w = width;
  ForEachRowBand(height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* p = Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) {
        const double r = AdobeDecodeTable[p[2]], g = AdobeDecodeTable[p[1]], b = AdobeDecodeTable[p[0]];
        const double X = 0.57667 * r + 0.18556 * g + 0.18823 * b;
        const double Y = 0.29734 * r + 0.62736 * g + 0.07529 * b;
        const double Z = 0.02703 * r + 0.07069 * g + 0.99134 * b;
        const double R = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
        const double G = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
        const double B = 0.0557 * X - 0.204 * Y + 1.057 * Z;
        p[2] = SrgbEncodeTable[(int)std::clamp(R, 0.0, 65535.0)];
        p[1] = SrgbEncodeTable[(int)std::clamp(G, 0.0, 65535.0)];
        p[0] = SrgbEncodeTable[(int)std::clamp(B, 0.0, 65535.0)];
      }
    }
  });
}

template <class Img, class Fn>
static void ForEachPixel(Img* img, Fn fn) {
  if (img->IsEmpty()) return;
  const int32_t w = img->width;
  ForEachRowBand(img->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      auto* p = img->Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) fn(p);
    }
  });
}

void ImageBGRA8::RGBToYCbCr() { ForEachPixel(this, YCbCrForward<uint8_t, 255, 128>); }
void ImageBGRA8::YCbCrToRGB() { ForEachPixel(this, YCbCrInverse<uint8_t, 255, 128>); }
void ImageBGRA16::RGBToYCbCr() { ForEachPixel(this, YCbCrForward<uint16_t, 65535, 0x8000>); }
void ImageBGRA16::YCbCrToRGB() { ForEachPixel(this, YCbCrInverse<uint16_t, 65535, 0x8000>); }

double HueToChannel(double p, double q, double h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (6 * h < 1) return p + (q - p) * 6 * h;
  if (2 * h < 1) return q;
  if (3 * h < 2) return p + (q - p) * (2.0 / 3 - h) * 6;
  return p;
}

static void PixelToHSL(uint16_t* px) {
  const double r = px[2] / 65535.0, g = px[1] / 65535.0, b = px[0] / 65535.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  double h = 0, s = 0;
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    const double dr = ((mx - r) / 6 + d / 2) / d;
    const double dg = ((mx - g) / 6 + d / 2) / d;
    const double db = ((mx - b) / 6 + d / 2) / d;
    if (r == mx)
      h = db - dg;
    else if (g == mx)
      h = 1.0 / 3 + dr - db;
    else
      h = 2.0 / 3 + dg - dr;
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
  }
  px[2] = (uint16_t)(h * 65535);
  px[1] = (uint16_t)(s * 65535);
  px[0] = (uint16_t)(l * 65535);
}

static void PixelFromHSL(uint16_t* px) {
  if (px[1] == 0) {
    px[2] = px[1] = px[0];
    return;
  }
  const double h = px[2] / 65535.0, s = px[1] / 65535.0, l = px[0] / 65535.0;
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  px[2] = (uint16_t)(HueToChannel(p, q, h + 1.0 / 3) * 65535);
  px[1] = (uint16_t)(HueToChannel(p, q, h) * 65535);
  px[0] = (uint16_t)(HueToChannel(p, q, h - 1.0 / 3) * 65535);
}

void ConvertBGRA16ToHSL(uint16_t* pixels, int64_t count) {
  if (!pixels) return;
  ForEachPixelRun(count, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) PixelToHSL(pixels + i * 4);
  });
}

void ConvertHSLToBGRA16(uint16_t* pixels, int64_t count) {
  if (!pixels) return;
  ForEachPixelRun(count, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) PixelFromHSL(pixels + i * 4);
  });
}
