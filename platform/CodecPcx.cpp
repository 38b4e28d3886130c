// ZSoft PCX: 1-bit monochrome, 16 colours (planar or packed), 256 colours with the palette at
// the end, 24-bit and 32-bit planar. Written 24-bit planar, run-length encoded.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/CodecFormats.h"
#include "platform/CodecIo.h"
#include "platform/Failure.h"

namespace platform::codecs {
namespace {

using codecio::Le16;

constexpr size_t kHeader = 128;
constexpr size_t kVgaPalette = 769;  // marker 0x0C and 256 x R, G, B

// Continuous run-length reader: runs may cross line ends, as some writers let them.
struct RleReader {
  const uint8_t* d;
  size_t pos, end;
  bool packed;
  // Copies still owed from the last run, kept between Line calls so that a run can go on in the
  // next line.
  int run = 0;
  uint8_t value = 0;

  bool Line(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (!packed) {
        if (pos >= end) return Fail("codec", "PCX data cut short");
        out[i] = d[pos++];
        continue;
      }
      // A loop, not an if: a run with a count of 0 yields nothing and the next code is read.
      while (run == 0) {
        if (pos >= end) return Fail("codec", "PCX run-length data cut short");
        const uint8_t c = d[pos++];
        // Both top bits set mark a run: 0xC5 followed by 7 stands for five bytes of 7. Other codes
        // stand for themselves.
        if ((c & 0xC0) == 0xC0) {
          if (pos >= end) return Fail("codec", "PCX run-length data cut short");
          run = c & 0x3F;
          value = d[pos++];
        } else {
          run = 1;
          value = c;
        }
      }
      out[i] = value;
      --run;
    }
    return true;
  }
};

// count must be 1 to 63, as it shares its byte with the two mark bits. A single 0xC1 is written as
// 0xC1 0xC1, since alone it would read as a run.
void PutRun(std::vector<uint8_t>* out, uint8_t value, int count) {
  if (count == 1 && value < 0xC0) {
    out->push_back(value);
  } else {
    out->push_back((uint8_t)(0xC0 | count));
    out->push_back(value);
  }
}

}  // namespace

// The corners are inclusive, so 0 and 639 make 640. Swapped corners can give 0 or less, and this
// function passes that on.
int SizePcx(const uint8_t* d, size_t size, int64_t* w, int64_t* h) {
  if (!d || size <= kHeader || d[0] != 0x0A) return Fail("codec", "not a PCX file");
  *w = (int64_t)Le16(d + 8) - Le16(d + 4) + 1;
  *h = (int64_t)Le16(d + 10) - Le16(d + 6) + 1;
  return 1;
}

int DecodePcx(const uint8_t* d, size_t size, CodecSink& sink, int32_t maxSide) {
  if (!d || size <= kHeader || d[0] != 0x0A || d[2] > 1) return Fail("codec", "not a PCX file");
  const int version = d[1], bpp = d[3], planes = d[65];
  if (version != 0 && (version < 2 || version > 5)) return Fail("codec", "unknown PCX version");
  const int64_t w = (int64_t)Le16(d + 8) - Le16(d + 4) + 1;
  const int64_t h = (int64_t)Le16(d + 10) - Le16(d + 6) + 1;
  const size_t bpl = Le16(d + 66);
  const bool mono = bpp == 1 && planes == 1, ega = (bpp == 1 && planes >= 2 && planes <= 4) || (bpp == 4 && planes == 1);
  const bool indexed = bpp == 8 && planes == 1, rgb = bpp == 8 && (planes == 3 || planes == 4);
  if (!(mono || ega || indexed || rgb)) return Fail("codec", "unsupported PCX bit depth or planes");
  // Each plane line must hold w pixels, or convert would read past it: 10 pixels of 1 bit need a
  // bpl of at least 2.
  if (!SizeAllowed(w, h, maxSide) || (uint64_t)bpl * 8 < (uint64_t)w * bpp) return Fail("codec", "PCX size out of range");

  size_t end = size;
  uint8_t pal[256][3];
  if (indexed) {
    // The palette is looked for at the very end of the file. When found, end moves before it so
    // that it is not read as pixels; without it grey levels are used.
    if (size >= kHeader + kVgaPalette && d[size - kVgaPalette] == 0x0C) {
      std::memcpy(pal, d + size - kVgaPalette + 1, sizeof pal);
      end = size - kVgaPalette;
    } else {
      for (int i = 0; i < 256; ++i) pal[i][0] = pal[i][1] = pal[i][2] = (uint8_t)i;
    }
  } else if (mono) {
    std::memset(pal, 0, sizeof pal);
    std::memset(pal[1], 255, 3);
  } else if (ega) {
    // 16 entries are enough here, since these layouts give indices up to 15.
    std::memcpy(pal, d + 16, 48);
  }

  const size_t lineBytes = bpl * (size_t)planes;
  const uint64_t total = (uint64_t)lineBytes * (uint64_t)h;
  const bool packed = d[2] == 1;
  // A packed run covers at most 63 bytes in 2 bytes of data.
  const uint64_t minData = packed ? (total + 62) / 63 * 2 : total;
  // Checked before the sink allocates: 64 packed bytes need at least 2 runs, or 4 bytes. A file
  // that passes can still end early, which Line reports.
  if ((uint64_t)(end - kHeader) < minData) return Fail("codec", "PCX data cut short");

  std::vector<uint8_t> line;
  if (!TryResize(line, lineBytes)) return 0;
  const bool alphaPlane = planes == 4 && rgb;
  // Converts one stored line into o; anyAlpha notes a fourth plane that is not 0.
  bool anyAlpha = false;
  auto convert = [&](const uint8_t* s, uint8_t* o) {
    for (int64_t x = 0; x < w; ++x, o += 4) {
      int index = 0;
      if (rgb) {
        o[0] = s[2 * bpl + x];
        o[1] = s[bpl + x];
        o[2] = s[x];
        o[3] = alphaPlane ? s[3 * bpl + x] : 255;
        anyAlpha |= alphaPlane && o[3] != 0;
        continue;
      }
      if (indexed) {
        index = s[x];
      } else if (bpp == 4) {
        index = (s[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
      } else {
        // Plane p supplies bit p of the index, with the leftmost pixel in the top bit. Pixel 10 is
        // bit 5 of byte 1 in each plane.
        for (int p = 0; p < planes; ++p) index |= ((s[p * bpl + x / 8] >> (7 - (x & 7))) & 1) << p;
      }
      o[0] = pal[index][2];
      o[1] = pal[index][1];
      o[2] = pal[index][0];
      o[3] = 255;
    }
  };

  const int32_t strip = sink.StripHeight();
  // Without strips the whole picture stays at hand, so its alpha can be corrected after the last
  // line.
  if (strip <= 0) {
    uint8_t* pixels = sink.Allocate((int32_t)w, (int32_t)h);
    if (!pixels) return 0;
    RleReader reader{d, kHeader, end, packed};
    for (int64_t y = 0; y < h; ++y) {
      if (!reader.Line(line.data(), lineBytes)) return 0;
      convert(line.data(), pixels + (size_t)(y * w) * 4);
    }
    // A fourth plane that is 0 everywhere is no transparency.
    if (alphaPlane && !anyAlpha)
      for (size_t i = 0, n = (size_t)(w * h); i < n; ++i) pixels[i * 4 + 3] = 255;
    return 1;
  }

  // Strips: a first pass over the fourth plane tells whether it is transparency.
  bool alphaUsed = false;
  // A strip is gone once handed over, so the answer is needed beforehand. The pass ends at the
  // first value that is not 0.
  if (alphaPlane) {
    RleReader reader{d, kHeader, end, packed};
    for (int64_t y = 0; y < h && !alphaUsed; ++y) {
      if (!reader.Line(line.data(), lineBytes)) return 0;
      for (int64_t x = 0; x < w && !alphaUsed; ++x) alphaUsed = line[3 * bpl + x] != 0;
    }
  }
  uint8_t* room = sink.Allocate((int32_t)w, (int32_t)h);
  if (!room) return 0;
  RleReader reader{d, kHeader, end, packed};
  for (int64_t y0 = 0; y0 < h; y0 += strip) {
    const int64_t n = std::min<int64_t>(strip, h - y0);
    for (int64_t i = 0; i < n; ++i) {
      if (!reader.Line(line.data(), lineBytes)) return 0;
      uint8_t* o = room + (size_t)(i * w) * 4;
      convert(line.data(), o);
      if (alphaPlane && !alphaUsed)
        for (int64_t x = 0; x < w; ++x) o[x * 4 + 3] = 255;
    }
    if (!sink.Strip((int32_t)y0, (int32_t)n)) return 0;
  }
  return 1;
}

int EncodePcx(const CodecPixels& px, const CodecEncodeOptions&, std::vector<uint8_t>* out) {
  if (px.width > 65535 || px.height > 65535) return Fail("codec", "picture too large for PCX");
  const size_t bpl = ((size_t)px.width + 1) & ~(size_t)1;  // even, as readers expect
  return TryRun([&] {
    // The zeros also stand for the left and top corner, so the right and bottom ones below are
    // width - 1 and height - 1.
    out->assign(kHeader, 0);
    uint8_t* f = out->data();
    f[0] = 0x0A;
    f[1] = 5;
    f[2] = 1;
    f[3] = 8;
    codecio::PutLe16(f + 8, (uint32_t)(px.width - 1));
    codecio::PutLe16(f + 10, (uint32_t)(px.height - 1));
    codecio::PutLe16(f + 12, 72);
    codecio::PutLe16(f + 14, 72);
    f[65] = 3;
    codecio::PutLe16(f + 66, (uint32_t)bpl);
    codecio::PutLe16(f + 68, 1);
    // Comes after the header is filled, because growing may move the data and leave f dangling.
    out->reserve(kHeader + (size_t)px.height * bpl * 3 / 2);
    // For an odd width the last byte stays 0 as padding; the pixel loop does not touch it.
    std::vector<uint8_t> plane(bpl, 0);
    for (int32_t y = 0; y < px.height; ++y) {
      const uint8_t* s = px.data + (size_t)y * px.stride;
      for (int c = 2; c >= 0; --c) {  // planes R, G, B
        for (int32_t x = 0; x < px.width; ++x) plane[x] = s[x * 4 + c];
        // Runs stop at the end of each plane line.
        for (size_t x = 0; x < bpl;) {
          // 63 is the largest count PutRun can write: 100 equal bytes become runs of 63 and 37.
          size_t n = 1;
          while (x + n < bpl && n < 63 && plane[x + n] == plane[x]) ++n;
          PutRun(out, plane[x], (int)n);
          x += n;
        }
      }
    }
  }, "codec") ? 1 : 0;
}

}  // namespace platform::codecs
