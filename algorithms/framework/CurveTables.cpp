/*
 * Maps the blue, green and red samples of 16-bit pixels through three tables and passes alpha on.
 * ApplyLutsToImage sizes the destination, chooses once between cached and streamed writes, and
 * hands row ranges to ApplyLutsToRows. Sample values index the tables directly, so each table
 * needs 65536 entries.
 */
#include "algorithms/framework/CurveTables.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/ImageParallel.h"

void FillIdentityLut(uint16_t* lut) {
  for (int32_t i = 0; i < TONE_LUT_SIZE; ++i) lut[i] = (uint16_t)i;
}

namespace {

inline uint64_t LutPixel(const uint16_t* in, const uint16_t* lutB, const uint16_t* lutG, const uint16_t* lutR) {
  uint64_t p;
  std::memcpy(&p, in, sizeof p);
  // Blue sits in the lowest 16 bits: 0xFFFF000300020001 reads lutB[1], lutG[2] and lutR[3] and
  // keeps alpha 0xFFFF.
  return (uint64_t)lutB[p & 0xFFFF] | (uint64_t)lutG[(p >> 16) & 0xFFFF] << 16 | (uint64_t)lutR[(p >> 32) & 0xFFFF] << 32 |
         (p & 0xFFFF000000000000ull);
}

// Pictures above this size leave the caches anyway; their tone passes stream the result.
constexpr uint64_t kStreamBytes = 64ull << 20;

}  // namespace

bool ShouldStreamTonePass(const ImageBGRA16& src, const ImageBGRA16& dst) {
  // The limit is 67108864 bytes, or 8388608 pixels of 8 bytes.
  return src.data != dst.data && (uint64_t)dst.byteSize >= kStreamBytes;
}

void ApplyLutsToRows(const ImageBGRA16& src, ImageBGRA16& dst, int32_t y0, int32_t y1, const uint16_t* lutB,
                     const uint16_t* lutG, const uint16_t* lutR, bool stream) {
  const int32_t w = src.width;
#if defined(__SSE2__)
  stream = stream && src.data != dst.data;
#else
  stream = false;
#endif
  for (int32_t y = y0; y < y1; ++y) {
    const uint16_t* in = src.Row(y);
    uint16_t* out = dst.Row(y);
    int32_t x = 0;
#if defined(__SSE2__)
    if (stream) {
      // Two pixels per 16-byte store once the output is aligned.
      if (w > 0 && (reinterpret_cast<uintptr_t>(out) & 15) != 0) {
        // Streamed stores need a 16-byte boundary. A row starting 8 bytes off reaches it after one
        // pixel.
        const uint64_t q = LutPixel(in, lutB, lutG, lutR);
        std::memcpy(out, &q, sizeof q);
        x = 1;
      }
      for (; x + 2 <= w; x += 2) {
        const uint64_t a = LutPixel(in + 4 * x, lutB, lutG, lutR);
        const uint64_t b = LutPixel(in + 4 * x + 4, lutB, lutG, lutR);
        // The high half comes first in the argument list, so the left pixel a is passed last.
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_set_epi64x((long long)b, (long long)a));
      }
    }
#endif
    // Whole 64-bit pixels: one load and one store each, the alpha bits passed through.
    for (; x < w; ++x) {
      const uint64_t q = LutPixel(in + 4 * x, lutB, lutG, lutR);
      std::memcpy(out + 4 * x, &q, sizeof q);
    }
  }
#if defined(__SSE2__)
  // Streamed stores are weakly ordered; the fence puts them ahead of any later store that tells
  // another thread the rows are ready.
  if (stream) _mm_sfence();
#endif
}

int MatchImageSize(const ImageBGRA16& src, ImageBGRA16& dst) {
  if (src.IsEmpty()) return 0;
  // Working in place needs no new memory, and the source pixels must survive.
  if (&src == &dst) return 1;
  return dst.Create(src.width, src.height);
}

int ApplyLutsToImage(const ImageBGRA16& src, ImageBGRA16& dst, const uint16_t* lutB, const uint16_t* lutG,
                     const uint16_t* lutR) {
  if (!MatchImageSize(src, dst)) return 0;
  // The stream choice reads dst.byteSize, so it has to follow MatchImageSize.
  ForEachRowBand(src.height, src.width,
                 [&, stream = ShouldStreamTonePass(src, dst)](int32_t y0, int32_t y1) {
                   ApplyLutsToRows(src, dst, y0, y1, lutB, lutG, lutR, stream);
                 });
  return 1;
}
