/*
 * Packs a 16-bit colour picture into one 32-bit luma/chroma word per pixel, with some loss, and
 * unpacks it again. The stream holds width and height, the words row by row, a flag byte and, when
 * the flag is not 0, a length and the deflated 8-bit alpha plane. The writer compresses alpha
 * before its first write. The reader fills a temporary picture and hands it over at the very end,
 * so a failed read leaves the caller's picture alone.
 */
#include "core/PixelStream.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "platform/Failure.h"
#include "platform/Compress.h"

namespace {
// Words are flushed once the count passes this, at 5001, so the collecting buffer needs
// kMaxPending + 1 slots.
constexpr int kMaxPending = 5000;

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

size_t CompressBlock(const uint8_t* src, size_t n, uint8_t* dst, size_t bound) {
  size_t len = bound;
  if (!platform::Compress(src, n, dst, &len)) return platform::Fail("document", "pixel block could not be compressed");
  return len;
}

int UncompressExact(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t n) {
  size_t len = n;
  if (!platform::Uncompress(src, srcLen, dst, &len)) return platform::Fail("document", "pixel block does not inflate");
  // len comes back as the size produced, so a stream that ends early is caught here instead of
  // leaving the tail of dst unset.
  return len == n ? 1 : platform::Fail("document", "pixel block inflates to the wrong size");
}

// For 100 compressed bytes the limit is 100 * 1032 + 64 = 103264. ReadLayerPixels asks before it
// allocates the alpha plane.
bool PlausibleInflate(uint64_t compressed, uint64_t n) {
  // Deflate cannot expand by more than about 1032:1.
  return n <= compressed * 1032 + 64;
}

// Luma takes the top 12 bits, Cb the next 10, Cr the low 10. The weights sum to 1024, so y fits 16
// bits; its low 4 bits are dropped, and white 65535 decodes to 65520.
uint32_t EncodePixelWord(const uint16_t* p) {
  int b = p[0], g = p[1], r = p[2];
  int y = (601 * g + 306 * r + 117 * b) >> 10;
  int db = b - y, dr = r - y;
  // Scaling the magnitude and then restoring the sign rounds toward zero; grey gives exactly 512.
  int cb = (std::abs(db) * 579) >> 16;
  if (db < 0) cb = -cb;
  // Pure blue needs the clamp: y is 7487, db 58048 scales to 512, and 512 + 512 = 1024 would carry
  // into the luma bits.
  cb = Clamp(cb + 512, 0, 1023);
  int cr = (std::abs(dr) * 730) >> 16;
  if (dr < 0) cr = -cr;
  cr = Clamp(cr + 512, 0, 1023);
  return ((uint32_t)(y >> 4) << 20) | ((uint32_t)cb << 10) | (uint32_t)cr;
}

void DecodePixelWord(uint32_t w, uint16_t* p) {
  int y = (int)(w >> 20) * 16;
  int cr = ((int)(w & 1023) - 512) * 64;
  int cb = ((int)((w >> 10) & 1023) - 512) * 64;
  p[2] = (uint16_t)Clamp(y + ((1437 * cr) >> 10), 0, 65535);
  p[1] = (uint16_t)Clamp(y - ((731 * cr + 352 * cb) >> 10), 0, 65535);
  p[0] = (uint16_t)Clamp(y + ((1812 * cb) >> 10), 0, 65535);
}

int WriteLayerPixels(const ImageBGRA16* image, ByteStream& file) {
  if (!image || image->IsEmpty()) return platform::Fail("document", "no layer pixels to write");
  const int w = image->width, h = image->height;
  if (w < 1 || h < 1 || w > 65535 || h > 65535) return platform::Fail("document", "layer size out of range");
  const size_t n = (size_t)w * h;
  std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[n]);
  const size_t bound = (size_t)(((uint64_t)n * 11) / 10 + 256);
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[bound]);
  if (!plane || !packed) return platform::Fail("memory", "no memory to pack the layer");

  // Alpha first, so a failed compression leaves nothing written.
  bool translucent = false;
  const uint16_t* px = image->Pixels();
  for (size_t i = 0; i < n; ++i) {
    uint16_t a = px[i * 4 + 3];
    plane[i] = (uint8_t)(a >> 8);
    if (a < 0xFFFF) translucent = true;
  }
  size_t packedLen = 0;
  if (translucent) {
    packedLen = CompressBlock(plane.get(), n, packed.get(), bound);
    if (!packedLen) return platform::Fail("document", "alpha plane could not be compressed");
  }

  if (!file.WriteU16((uint16_t)w) || !file.WriteU16((uint16_t)h)) return 0;
  uint8_t words[(kMaxPending + 1) * 4];
  int pending = 0;
  for (size_t i = 0; i < n; ++i) {
    PutU32(words + pending * 4, EncodePixelWord(px + i * 4));
    if (++pending > kMaxPending) {
      if (!file.Write(words, (size_t)pending * 4)) return 0;
      pending = 0;
    }
  }
  if (pending && !file.Write(words, (size_t)pending * 4)) return 0;

  if (!translucent) return file.WriteU8(0);
  return file.WriteU8(1) && file.WriteU32((uint32_t)packedLen) && file.Write(packed.get(), packedLen);
}

int ReadLayerPixels(ByteStream& file, ImageBGRA16* image) {
  if (!image) return platform::Fail("document", "no layer to read into");
  uint16_t w, h;
  if (!file.ReadU16(w) || !file.ReadU16(h)) return 0;
  if (!w || !h) return platform::Fail("document", "layer of no size");
  const size_t n = (size_t)w * h;
  // Each pixel takes 4 stored bytes, so a damaged size is refused before the picture is allocated.
  if ((uint64_t)n * 4 > file.Remaining()) return platform::Fail("document", "layer pixels cut short");

  ScopedImage<ImageBGRA16> hold;
  ImageBGRA16& tmp = hold.img;
  if (!tmp.Create(w, h)) return platform::Fail("memory", "no memory for the layer");
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[(size_t)w * 4]);
  if (!row) return platform::Fail("memory", "no memory for a layer row");
  for (int y = 0; y < h; ++y) {
    if (!file.ReadExact(row.get(), (size_t)w * 4)) return 0;
    uint16_t* out = tmp.Row(y);
    for (int x = 0; x < w; ++x) {
      DecodePixelWord(GetU32(row.get() + x * 4), out + x * 4);
      out[x * 4 + 3] = 0xFFFF;
    }
  }

  uint8_t flag = 0;
  // A stream that ends right after the words counts as opaque.
  if (file.Read(&flag, 1) == 1 && flag != 0) {
    uint32_t len;
    if (!file.ReadU32(len) || len > file.Remaining()) return platform::Fail("document", "alpha plane length past the end of the block");
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[len ? len : 1]);
    if (!packed) return platform::Fail("memory", "no memory for the alpha plane");
    if (!file.ReadExact(packed.get(), len)) return 0;
    std::unique_ptr<uint8_t[]> plane;
    if (PlausibleInflate(len, n)) plane.reset(new (std::nothrow) uint8_t[n]);
    // A plane that does not inflate leaves the picture opaque.
    if (plane && UncompressExact(packed.get(), len, plane.get(), n)) {
      uint16_t* px = tmp.Pixels();
      // 255 must widen to 0xFFFF, since 0xFF00 would count as translucent at the next write. Other
      // values shift up, 128 to 0x8000, and are stored unchanged when written again.
      for (size_t i = 0; i < n; ++i)
        px[i * 4 + 3] = plane[i] == 255 ? (uint16_t)0xFFFF : (uint16_t)(plane[i] << 8);
    }
  }
  // The old pixels go into tmp and are freed with hold.
  std::swap(*image, tmp);
  return 1;
}

int WriteLayerPixels(const ImageBGRA16* image, platform::File& file) {
  FileStream s(file);
  return WriteLayerPixels(image, s);
}

int ReadLayerPixels(platform::File& file, ImageBGRA16* image) {
  FileStream s(file);
  return ReadLayerPixels(s, image);
}
