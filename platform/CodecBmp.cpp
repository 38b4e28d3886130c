// Windows and OS/2 bitmaps: 1, 2, 4, 8 bits with a palette (RLE8 and RLE4 too), 16 and 32 bits
// with or without bit fields, 24 bits. Written as 24 bits, or 32 bits with alpha.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/CodecFormats.h"
#include "platform/CodecIo.h"
#include "platform/Failure.h"

namespace platform::codecs {
namespace {

using codecio::Le16;
using codecio::Le32;

enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t max = 0;
  void Set(uint32_t m) {
    mask = m;
    shift = m ? std::countr_zero(m) : 0;
    max = m ? (m >> shift) : 0;
  }
  // The field scaled to 0..255; an absent field reads as `absent`.
  uint8_t Get(uint32_t v, uint8_t absent) const {
    if (!max) return absent;
    return (uint8_t)((((v & mask) >> shift) * 255 + max / 2) / max);
  }
};

// Run-length data, rows bottom-up as stored. Each finished row goes to emit(rowFromBottom,
// indices) in order; rows the data skips or leaves (moves, end of picture) are index 0.
template <class Emit>
bool DecodeRle(const uint8_t* d, size_t size, size_t pos, bool four, int64_t w, int64_t h, uint8_t* row,
               const Emit& emit) {
  int64_t x = 0, y = 0;
  std::memset(row, 0, (size_t)w);
  auto nextRow = [&] {
    if (!emit(y, row)) return false;
    std::memset(row, 0, (size_t)w);
    x = 0;
    ++y;
    return true;
  };
  while (y < h) {
    if (pos + 2 > size) return Fail("codec", "BMP run-length data cut short");
    const int n = d[pos], v = d[pos + 1];
    pos += 2;
    if (n > 0) {
      for (int i = 0; i < n && x < w; ++i, ++x) row[x] = (uint8_t)(four ? ((i & 1) ? (v & 15) : (v >> 4)) : v);
      continue;
    }
    if (v == 0) {  // end of line
      if (!nextRow()) return false;
    } else if (v == 1) {  // end of picture: the rest stays index 0
      while (y < h)
        if (!nextRow()) return false;
      return true;
    } else if (v == 2) {  // move right and up
      if (pos + 2 > size) return Fail("codec", "BMP run-length data cut short");
      const int64_t dx = d[pos], dy = d[pos + 1];
      pos += 2;
      for (int64_t k = 0; k < dy && y < h; ++k) {
        const int64_t keepX = x;
        if (!nextRow()) return false;
        x = keepX;
      }
      x += dx;
    } else {  // v literal pixels, padded to a 16-bit boundary
      const size_t bytes = four ? (size_t)(v + 1) / 2 : (size_t)v;
      if (pos + bytes > size) return Fail("codec", "BMP run-length data cut short");
      for (int i = 0; i < v; ++i, ++x) {
        if (x >= w) continue;
        const uint8_t b = d[pos + (four ? i / 2 : i)];
        row[x] = (uint8_t)(four ? ((i & 1) ? (b & 15) : (b >> 4)) : b);
      }
      pos += bytes + (bytes & 1);
    }
  }
  return true;  // every row filled; a missing end marker is harmless
}

// How many pixels run-length data of this many bytes can reach: a two-byte command covers
// at most a run of 255 or the rest of a row, a four-byte move at most 255 rows.
uint64_t RleReach(uint64_t bytes, int64_t w) { return bytes * 64 * ((uint64_t)w + 1) + (uint64_t)w; }

// Width and height (negative: top-down) from the info header.
bool ReadBmpSize(const uint8_t* d, size_t size, int64_t* w, int64_t* h) {
  if (!d || size < 26 || d[0] != 'B' || d[1] != 'M') return Fail("codec", "not a BMP file");
  const uint32_t hdr = Le32(d + 14);
  if (hdr < 12 || 14 + (uint64_t)hdr > size) return Fail("codec", "BMP header cut short");
  if (hdr == 12) {
    *w = Le16(d + 18);
    *h = Le16(d + 20);
  } else if (hdr >= 40) {
    *w = (int32_t)Le32(d + 18);
    *h = (int32_t)Le32(d + 22);
  } else {
    return Fail("codec", "unknown BMP header size");
  }
  return true;
}

}  // namespace

int SizeBmp(const uint8_t* d, size_t size, int64_t* w, int64_t* h) {
  if (!ReadBmpSize(d, size, w, h)) return 0;
  if (*h < 0) *h = -*h;
  return 1;
}

int DecodeBmp(const uint8_t* d, size_t size, CodecSink& sink, int32_t maxSide) {
  if (!d || size < 26 || d[0] != 'B' || d[1] != 'M') return Fail("codec", "not a BMP file");
  const uint32_t offBits = Le32(d + 10);
  const uint32_t hdr = Le32(d + 14);
  if (hdr < 12 || 14 + (uint64_t)hdr > size) return Fail("codec", "BMP header cut short");
  const uint8_t* ih = d + 14;
  int64_t w, h;
  int bpp, planes;
  uint32_t comp = kRgb, used = 0;
  size_t entry = 4;
  Channel r, g, b, a;
  bool masksGiven = false;
  if (hdr == 12) {
    w = Le16(ih + 4);
    h = Le16(ih + 6);
    planes = Le16(ih + 8);
    bpp = Le16(ih + 10);
    entry = 3;
  } else if (hdr >= 40) {
    w = (int32_t)Le32(ih + 4);
    h = (int32_t)Le32(ih + 8);
    planes = Le16(ih + 12);
    bpp = Le16(ih + 14);
    comp = Le32(ih + 16);
    used = Le32(ih + 32);
    if (hdr >= 52) {
      r.Set(Le32(ih + 40));
      g.Set(Le32(ih + 44));
      b.Set(Le32(ih + 48));
      masksGiven = true;
    }
    if (hdr >= 56) a.Set(Le32(ih + 52));
  } else {
    return Fail("codec", "unknown BMP header size");
  }
  const bool topDown = h < 0;
  if (topDown) h = -h;
  if (planes != 1 || !SizeAllowed(w, h, maxSide)) return Fail("codec", "BMP size out of range");
  size_t pos = 14 + hdr;

  const bool palette = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8;
  switch (comp) {
    case kRgb:
      if (!palette && bpp != 16 && bpp != 24 && bpp != 32) return Fail("codec", "unsupported BMP bit depth");
      break;
    case kRle8:
    case kRle4:
      if (bpp != (comp == kRle8 ? 8 : 4) || topDown) return Fail("codec", "BMP run-length data with a wrong bit depth");
      break;
    case kBitFields:
    case kAlphaBitFields:
      if (bpp != 16 && bpp != 32) return Fail("codec", "BMP bit fields with a wrong bit depth");
      if (!masksGiven) {
        const size_t n = comp == kAlphaBitFields ? 16 : 12;
        if (pos + n > size) return Fail("codec", "BMP bit masks cut short");
        r.Set(Le32(d + pos));
        g.Set(Le32(d + pos + 4));
        b.Set(Le32(d + pos + 8));
        if (n == 16) a.Set(Le32(d + pos + 12));
        pos += n;
      }
      break;
    default:
      return Fail("codec", "unsupported BMP compression");
  }
  if (comp == kRgb && bpp == 16) {
    r.Set(0x7C00);
    g.Set(0x03E0);
    b.Set(0x001F);
  }

  uint8_t pal[256][4] = {};  // B, G, R, A; entries the file lacks stay black
  if (palette) {
    size_t count = used ? used : (size_t)1 << bpp;
    if (count > 256) count = 256;
    for (size_t i = 0; i < count && pos + entry <= size && pos + entry <= offBits; ++i, pos += entry) {
      pal[i][0] = d[pos];
      pal[i][1] = d[pos + 1];
      pal[i][2] = d[pos + 2];
    }
    for (auto& e : pal) e[3] = 255;
  }
  if (offBits >= size) return Fail("codec", "BMP pixel offset past the end");

  const bool rle = comp == kRle8 || comp == kRle4;
  const uint64_t stride = (((uint64_t)w * bpp + 31) / 32) * 4;
  // The rows must all be there; only the last row's padding may be missing.
  if (!rle && offBits + stride * (uint64_t)(h - 1) + ((uint64_t)w * bpp + 7) / 8 > size) return Fail("codec", "BMP rows cut short");

  if (rle && (uint64_t)w * (uint64_t)h > RleReach(size - offBits, w))
    return Fail("codec", "BMP run-length data far too short for its size");
  // An alpha channel that is 0 everywhere is a padding byte, not transparency; told from
  // the data itself so that rows can be handed over as they are made.
  bool alphaUsed = true;
  if (bpp == 32 && (comp == kRgb || a.max)) {
    alphaUsed = false;
    for (int64_t row = 0; row < h && !alphaUsed; ++row) {
      const uint8_t* s = d + offBits + (size_t)(row * (int64_t)stride);
      for (int64_t x = 0; x < w; ++x, s += 4)
        if (comp == kRgb ? s[3] != 0 : a.Get(Le32(s), 255) != 0) {
          alphaUsed = true;
          break;
        }
    }
  }

  const int32_t strip = sink.StripHeight();
  uint8_t* pixels = sink.Allocate((int32_t)w, (int32_t)h);
  if (!pixels) return 0;
  const size_t outStride = (size_t)w * 4;

  if (rle) {
    std::vector<uint8_t> row;
    if (!TryResize(row, (size_t)w)) return 0;
    return DecodeRle(d, size, offBits, comp == kRle4, w, h, row.data(), [&](int64_t fromBottom, const uint8_t* s) {
      const int64_t y = h - 1 - fromBottom;
      uint8_t* o = strip > 0 ? pixels : pixels + (size_t)y * outStride;
      for (int64_t x = 0; x < w; ++x, o += 4) std::memcpy(o, pal[s[x]], 4);
      return strip <= 0 || sink.Strip((int32_t)y, 1);
    }) ? 1 : 0;
  }

  // Output row y into o.
  auto convert = [&](int64_t y, uint8_t* o) {
    const int64_t row = topDown ? y : h - 1 - y;
    const uint8_t* s = d + offBits + (size_t)(row * (int64_t)stride);
    if (palette) {
      const int perByte = 8 / bpp, mask = (1 << bpp) - 1;
      for (int64_t x = 0; x < w; ++x, o += 4) {
        const int shift = 8 - bpp * (int)(x % perByte + 1);
        std::memcpy(o, pal[(s[x / perByte] >> shift) & mask], 4);
      }
    } else if (bpp == 24) {
      for (int64_t x = 0; x < w; ++x, o += 4, s += 3) {
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
        o[3] = 255;
      }
    } else if (bpp == 32 && comp == kRgb) {
      std::memcpy(o, s, (size_t)w * 4);
      if (!alphaUsed)
        for (int64_t x = 0; x < w; ++x) o[x * 4 + 3] = 255;
    } else {
      const int bytes = bpp / 8;
      for (int64_t x = 0; x < w; ++x, o += 4, s += bytes) {
        const uint32_t v = bytes == 2 ? Le16(s) : Le32(s);
        o[0] = b.Get(v, 0);
        o[1] = g.Get(v, 0);
        o[2] = r.Get(v, 0);
        o[3] = alphaUsed ? a.Get(v, 255) : 255;
      }
    }
  };
  if (strip <= 0) {
    ForEachRow(w, h, [&](int64_t y) { convert(y, pixels + (size_t)y * outStride); });
    return 1;
  }
  for (int64_t y0 = 0; y0 < h; y0 += strip) {
    const int64_t n = std::min<int64_t>(strip, h - y0);
    ForEachRow(w, n, [&](int64_t i) { convert(y0 + i, pixels + (size_t)i * outStride); });
    if (!sink.Strip((int32_t)y0, (int32_t)n)) return 0;
  }
  return 1;
}

int EncodeBmp(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out) {
  const int bpp = opt.withAlpha ? 32 : 24;
  const uint64_t stride = (((uint64_t)px.width * bpp + 31) / 32) * 4;
  const uint64_t imageSize = stride * (uint64_t)px.height;
  if (imageSize + 54 > 0xFFFFFFFFu) return Fail("codec", "picture too large for BMP");
  if (!TryRun([&] { out->assign((size_t)(imageSize + 54), 0); }, "codec")) return 0;
  uint8_t* f = out->data();
  f[0] = 'B';
  f[1] = 'M';
  codecio::PutLe32(f + 2, (uint32_t)(imageSize + 54));
  codecio::PutLe32(f + 10, 54);
  codecio::PutLe32(f + 14, 40);
  codecio::PutLe32(f + 18, (uint32_t)px.width);
  codecio::PutLe32(f + 22, (uint32_t)px.height);  // positive: rows bottom-up
  codecio::PutLe16(f + 26, 1);
  codecio::PutLe16(f + 28, (uint32_t)bpp);
  codecio::PutLe32(f + 34, (uint32_t)imageSize);
  codecio::PutLe32(f + 38, 2835);  // 72 dpi
  codecio::PutLe32(f + 42, 2835);
  ForEachRow(px.width, px.height, [&](int64_t y) {
    const uint8_t* s = px.data + (size_t)y * px.stride;
    uint8_t* o = f + 54 + (size_t)(px.height - 1 - y) * stride;
    if (bpp == 32) {
      std::memcpy(o, s, (size_t)px.width * 4);
    } else {
      for (int32_t x = 0; x < px.width; ++x, s += 4, o += 3) {
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
      }
    }
  });
  return 1;
}

}  // namespace platform::codecs
