// Truevision TGA: colour-mapped, true-colour and grey pictures, plain or run-length encoded,
// in any of the four origins. Written uncompressed, 24 bits or 32 bits with alpha.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/CodecFormats.h"
#include "platform/CodecIo.h"
#include "platform/Failure.h"

namespace platform::codecs {
namespace {

using codecio::Le16;

// Converts one stored value of `bits` bits to B, G, R, A.
inline void ToBgra(const uint8_t* p, int bits, uint8_t* o) {
  // DecodeTga has already refused other depths, so the default case is 32 bits, stored as B, G, R,
  // A.
  switch (bits) {
    case 8:
      o[0] = o[1] = o[2] = p[0];
      o[3] = 255;
      break;
    case 15:
    case 16: {
      // Blue sits in the low five bits, then green, then red. The top bit of a 16-bit value is
      // ignored and the pixel is opaque.
      const uint32_t v = Le16(p);
      const uint32_t b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
      // The top three bits are repeated at the bottom so that the range is filled: 31 becomes 248
      // | 7 = 255 and 16 becomes 128 | 4 = 132. The shift alone would end at 248.
      o[0] = (uint8_t)((b << 3) | (b >> 2));
      o[1] = (uint8_t)((g << 3) | (g >> 2));
      o[2] = (uint8_t)((r << 3) | (r >> 2));
      o[3] = 255;
      break;
    }
    case 24:
      o[0] = p[0];
      o[1] = p[1];
      o[2] = p[2];
      o[3] = 255;
      break;
    default:
      std::memcpy(o, p, 4);
      break;
  }
}

// An alpha of zero in all pixels is taken as a field left unset, and the picture is made opaque. A
// single nonzero alpha leaves all of them as stored.
void OpaqueIfAlphaUnused(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (pixels[i * 4 + 3]) return;
  for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 255;
}

}  // namespace

int SizeTga(const uint8_t* d, size_t size, int64_t* w, int64_t* h) {
  if (!d || size < 18) return Fail("codec", "TGA header cut short");
  *w = Le16(d + 12);
  *h = Le16(d + 14);
  return 1;
}

int DecodeTga(const uint8_t* d, size_t size, CodecSink& sink, int32_t maxSide) {
  if (!d || size < 18) return Fail("codec", "TGA header cut short");
  const int idLength = d[0], mapType = d[1], type = d[2];
  const int mapFirst = Le16(d + 3), mapLength = Le16(d + 5), mapBits = d[7];
  const int64_t w = Le16(d + 12), h = Le16(d + 14);
  const int bits = d[16], descriptor = d[17];
  // The low bits give the kind (1 mapped, 2 true-colour, 3 grey) and 8 marks run-length packing,
  // so type 10 is packed true-colour. The mask ~11 below refuses the other bits.
  const int kind = type & 7;
  const bool rle = (type & 8) != 0;
  if ((type & ~11) != 0 || kind == 0 || mapType > 1) return Fail("codec", "unsupported TGA picture type");
  if (kind == 1 && (mapType != 1 || bits != 8)) return Fail("codec", "TGA colour-mapped picture without an 8-bit map");
  if (kind == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return Fail("codec", "unsupported TGA bit depth");
  if (kind == 3 && bits != 8) return Fail("codec", "unsupported TGA grey depth");
  if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return Fail("codec", "unsupported TGA colour map depth");
  if (!SizeAllowed(w, h, maxSide)) return Fail("codec", "TGA size out of range");

  // The pixels follow the 18-byte header, the ID field and the colour map. A map is stepped over
  // even when the picture does not use it.
  size_t pos = 18 + (size_t)idLength;
  // Rounded up to whole bytes: 15 bits take 2.
  const size_t mapEntry = (size_t)(mapBits + 7) / 8;
  const uint8_t* map = d + pos;
  if (mapType == 1) pos += (size_t)mapLength * mapEntry;
  if (pos > size) return Fail("codec", "TGA colour map cut short");

  const size_t pixelBytes = (size_t)(bits + 7) / 8;
  const uint64_t count = (uint64_t)w * (uint64_t)h;
  // Enough data for the pixels: plain data exactly, packed data at least one packet per 128.
  if (!rle && (uint64_t)(size - pos) < count * pixelBytes) return Fail("codec", "TGA pixels cut short");
  // A lower bound, tested before any pixel memory is requested: 300 pixels of 3 bytes need at
  // least 3 packets of 4 bytes, 12 in all. readRows still checks each packet, but for plain data
  // it relies on the test above.
  if (rle && (uint64_t)(size - pos) < (count + 127) / 128 * (1 + pixelBytes)) return Fail("codec", "TGA pixels cut short");

  const bool fromTop = (descriptor & 0x20) != 0, fromRight = (descriptor & 0x10) != 0;
  // Only these layouts carry stored alpha; ToBgra sets 255 for the others.
  const bool alpha = (kind == 2 && bits == 32) || (kind == 1 && mapBits == 32);

  // Reads the pixels row by row in file order into a row of w pixels in picture order;
  // rowFn(fileRow, row) returning false stops the read early (still 1).
  std::vector<uint8_t> rowBuf;
  if (!TryResize(rowBuf, (size_t)w * 4)) return 0;
  const size_t dataStart = pos;
  auto readRows = [&](auto&& rowFn) -> int {
    size_t at = dataStart;
    uint8_t value[4] = {0, 0, 0, 0};
    // Declared outside the row loops because a packet may run on into the next row.
    uint64_t run = 0;  // pixels left in the current packet
    bool repeat = false;
    for (int64_t fy = 0; fy < h; ++fy) {
      for (int64_t fx = 0; fx < w; ++fx) {
        const uint8_t* p;
        if (rle) {
          if (run == 0) {
            if (at >= size) return Fail("codec", "TGA run-length data cut short");
            const uint8_t head = d[at++];
            // A head of 0x83 is a repeat packet of 3 + 1 = 4 pixels, and 0x03 announces 4 pixels
            // stored one by one.
            run = (uint64_t)(head & 0x7F) + 1;
            repeat = (head & 0x80) != 0;
            if (repeat) {
              if (at + pixelBytes > size) return Fail("codec", "TGA run-length data cut short");
              std::memcpy(value, d + at, pixelBytes);
              at += pixelBytes;
            }
          }
          // A raw packet fetches a value for each pixel, while a repeat packet keeps the one read
          // with its head.
          if (!repeat) {
            if (at + pixelBytes > size) return Fail("codec", "TGA run-length data cut short");
            std::memcpy(value, d + at, pixelBytes);
            at += pixelBytes;
          }
          --run;
          p = value;
        } else {
          p = d + at;
          at += pixelBytes;
        }
        // With the origin at the right the first stored pixel goes to column w - 1.
        uint8_t* o = rowBuf.data() + (size_t)(fromRight ? w - 1 - fx : fx) * 4;
        if (kind == 1) {
          // The map may start above zero: with mapFirst = 16 a stored 20 is entry 4. Values
          // outside the map become opaque black.
          const int index = p[0] - mapFirst;
          if (index >= 0 && index < mapLength) {
            ToBgra(map + (size_t)index * mapEntry, mapBits, o);
          } else {
            o[0] = o[1] = o[2] = 0;
            o[3] = 255;
          }
        } else {
          ToBgra(p, bits, o);
        }
      }
      if (!rowFn(fy, (const uint8_t*)rowBuf.data())) return 1;
    }
    return 1;
  };
  const size_t stride = (size_t)w * 4;

  const int32_t strip = sink.StripHeight();
  if (strip <= 0) {
    uint8_t* pixels = sink.Allocate((int32_t)w, (int32_t)h);
    if (!pixels) return 0;
    if (!readRows([&](int64_t fy, const uint8_t* row) {
          std::memcpy(pixels + (size_t)(fromTop ? fy : h - 1 - fy) * stride, row, stride);
          return true;
        }))
      return 0;
    if (alpha) OpaqueIfAlphaUnused(pixels, (size_t)count);
    return 1;
  }

  // Strips: whether the alpha is used is learnt by a first pass that keeps nothing.
  bool alphaUsed = false;
  // This pass stops at the first nonzero alpha and runs before Allocate, so damaged data it meets
  // fails without a buffer being requested. The second pass starts again from dataStart.
  if (alpha && !readRows([&](int64_t, const uint8_t* row) {
        for (int64_t x = 0; x < w && !alphaUsed; ++x) alphaUsed = row[x * 4 + 3] != 0;
        return !alphaUsed;
      }))
    return 0;
  uint8_t* room = sink.Allocate((int32_t)w, (int32_t)h);
  if (!room) return 0;
  // readRows also returns 1 when it is stopped early, so a refusal by the sink has to be
  // remembered separately.
  bool refused = false;
  int64_t first = 0, n = 0;  // file rows of the strip being filled
  return readRows([&](int64_t fy, const uint8_t* row) {
    // True for row 0 as well, since first and n start at zero. The last strip may be shorter.
    if (fy == first + n) {
      first = fy;
      n = std::min<int64_t>(strip, h - fy);
    }
    // Output rows of the strip: first .. first + n - 1 from the top, mirrored from the bottom.
    const int64_t top = fromTop ? first : h - first - n;
    // With h = 10, strip = 4 and a bottom origin, file rows 0 to 3 fill output rows 9 to 6, so top
    // is 6 and row 0 lands in slot 3. The next strips have tops 2 and 0: the sink gets them from
    // the bottom up.
    const int64_t y = fromTop ? fy : h - 1 - fy;
    uint8_t* o = room + (size_t)(y - top) * stride;
    std::memcpy(o, row, stride);
    if (alpha && !alphaUsed)
      for (int64_t x = 0; x < w; ++x) o[x * 4 + 3] = 255;
    // The strip is handed over once its last file row is in place.
    if (fy + 1 < first + n) return true;
    if (!sink.Strip((int32_t)top, (int32_t)n)) {
      refused = true;
      return false;
    }
    return true;
  }) && !refused ? 1 : 0;
}

int EncodeTga(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out) {
  // The header stores width and height in 16 bits each.
  if (px.width > 65535 || px.height > 65535) return Fail("codec", "picture too large for TGA");
  const size_t bytes = opt.withAlpha ? 4 : 3;
  if (!TryRun([&] { out->assign(18 + (size_t)px.width * px.height * bytes, 0); }, "codec")) return 0;
  uint8_t* f = out->data();
  // Type 2 is uncompressed true-colour. The bytes left at zero mean no ID field and no colour map.
  f[2] = 2;
  codecio::PutLe16(f + 12, (uint32_t)px.width);
  codecio::PutLe16(f + 14, (uint32_t)px.height);
  f[16] = (uint8_t)(bytes * 8);
  f[17] = opt.withAlpha ? 8 : 0;  // alpha bits; origin bottom left
  uint8_t* o = f + 18;
  // The bottom row comes first, to match the origin given in the header.
  for (int32_t y = px.height - 1; y >= 0; --y) {
    const uint8_t* s = px.data + (size_t)y * px.stride;
    // TGA stores B, G, R, A, the order of the source, so leaving out the alpha is just a shorter
    // copy.
    for (int32_t x = 0; x < px.width; ++x, s += 4, o += bytes) std::memcpy(o, s, bytes);
  }
  return 1;
}

}  // namespace platform::codecs
