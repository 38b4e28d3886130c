// TIFF layouts read at their own depth: 16-bit samples with straight or premultiplied alpha, in
// planes or interleaved, in strips or tiles, must come out as the 8-bit values they stand for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tiffio.h>

#include "TiffWarningsScope.h"
#include "platform/Codec.h"

using namespace platform;

namespace {

// Receives the decoded picture as four bytes per pixel with no padding between rows. The 0xCD fill
// makes pixels the decoder leaves unwritten show up as mismatches instead of passing as black or
// transparent. Pointers from At hold only until the next Allocate.
struct Sink : CodecSink {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t* Allocate(int32_t width, int32_t height) override {
    w = width, h = height;
    px.assign((size_t)w * h * 4, 0xCD);
    return px.data();
  }
  const uint8_t* At(int x, int y) const { return px.data() + ((size_t)y * w + x) * 4; }
};

// One row of the test table. The defaulted members sit last so that a row names them only when it
// departs from an uncompressed, top-left file.
struct Layout {
  const char* name;
  int bits;
  bool grey;
  uint16_t alpha;  // extra-sample kind, 0 none
  bool separate, tiled;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool whiteIsZero = false;
  uint16_t compression = COMPRESSION_NONE;
};

// Neither side is a multiple of the 16-pixel tile or the 4-row strip, so partly filled blocks are
// covered: the tiles form a 2 by 2 grid, and the fifth strip holds 3 rows.
constexpr int kW = 21, kH = 19;

// The 8-bit value each pixel stands for: colour k of picture pixel (x, y), and its alpha (10 to 255).
int Want(int x, int y, int k) { return (x * 11 + y * 7 + k * 50) % 256; }
// Alpha stays above zero because a premultiplied colour at alpha 0 is stored as 0 and could not be
// recovered.
int WantAlpha(int x, int y) { return 10 + (x * 13 + y * 29) % 246; }

// The stored sample at the file's depth. 16-bit values sit up to 100 away from v * 257, so only a
// decode that keeps 16-bit precision to the end rounds back to v.
uint32_t Stored(const Layout& l, int x, int y, int k) {
  const int colours = l.grey ? 1 : 3;
  const bool isAlpha = k == colours;
  const int v = isAlpha ? WantAlpha(x, y) : Want(x, y, k);
  // The offset is -100, 0 or 100, under half a step of 257. For v = 50 the lowest stored value is
  // 12750, and 12750 / 257 = 49.6 rounds back to 50, while taking just the high byte would give
  // 49. The clamp matters at v = 0 and v = 255.
  uint32_t s = l.bits == 8 ? (uint32_t)v : (uint32_t)std::clamp(v * 257 + ((x + y) % 3 - 1) * 100, 0, 65535);
  const uint32_t full = l.bits == 8 ? 255 : 65535;
  // Premultiplies with rounding to nearest. The recursive call asks for the alpha sample, which
  // skips this branch, so it goes one level deep. At 16 bits the largest sum is 65535 * 65535 +
  // 32767 = 4294868992, which still fits in 32 unsigned bits.
  if (!isAlpha && l.alpha == EXTRASAMPLE_ASSOCALPHA) {
    const uint32_t a = Stored(l, x, y, colours);
    s = (s * a + full / 2) / full;
  }
  // Inversion comes last, on the value as it would be stored, and leaves alpha alone because the
  // photometric tag describes colour only.
  if (l.whiteIsZero && !isAlpha) s = full - s;
  return s;
}

// Builds the file through libtiff at a temporary path and returns its bytes, since the decoder
// under test reads from memory. An empty result means the file could not be created, which the
// caller asserts against.
std::vector<uint8_t> WriteTiff(const Layout& l) {
  // mkstemp writes the chosen name over the X characters, so this has to be a writable array. The
  // descriptor is closed at once because libtiff opens the file again by its path.
  char path[] = "/tmp/qvtif16XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  TiffWarningsScope quiet;
  TIFF* t = TIFFOpen(path, "w");
  if (!t) return {};
  const int colours = l.grey ? 1 : 3, spp = colours + (l.alpha ? 1 : 0);
  const uint16_t photometric = !l.grey ? PHOTOMETRIC_RGB : l.whiteIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, l.orientation);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
  // The predictor tag belongs to the LZW and deflate codecs, so the compression has to be set
  // before it.
  if (l.compression != COMPRESSION_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (l.alpha) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &l.alpha);
  // With separate planes each buffer holds one sample per pixel and is written once per plane:
  // RGBA gives 4 planes of 1 sample, against 1 plane of 4 when interleaved.
  const int planes = l.separate ? spp : 1, perPixel = l.separate ? 1 : spp, bytes = l.bits / 8;
  // Stored rows are in file order; the orientation says where each lands in the picture.
  const bool flipH = l.orientation == ORIENTATION_TOPRIGHT || l.orientation == ORIENTATION_BOTRIGHT;
  const bool flipV = l.orientation == ORIENTATION_BOTLEFT || l.orientation == ORIENTATION_BOTRIGHT;
  // Turns a file position into the picture position it shows. In a bottom-right file, stored (0,
  // 0) is picture pixel (20, 18).
  auto sample = [&](int fx, int fy, int k) {
    return Stored(l, flipH ? kW - 1 - fx : fx, flipV ? kH - 1 - fy : fy, k);
  };
  // The index counts samples, not bytes. 16-bit values go in as host-order integers, which is what
  // libtiff expects from its caller.
  auto put = [&](std::vector<uint8_t>& buf, size_t index, uint32_t v) {
    if (bytes == 1) buf[index] = (uint8_t)v;
    else reinterpret_cast<uint16_t*>(buf.data())[index] = (uint16_t)v;
  };
  if (l.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile((size_t)16 * 16 * perPixel * bytes);
    for (int p = 0; p < planes; ++p)
      for (int ty = 0; ty < kH; ty += 16)
        for (int tx = 0; tx < kW; tx += 16) {
          // A tile is written at full size even where it passes the picture's edge. Coordinates
          // are clamped before any flip, so in the second column, file columns 21 to 31 repeat
          // column 20.
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
              for (int k = 0; k < perPixel; ++k)
                put(tile, (size_t)(y * 16 + x) * perPixel + k,
                    sample(std::min(tx + x, kW - 1), std::min(ty + y, kH - 1), l.separate ? p : k));
          TIFFWriteTile(t, tile.data(), tx, ty, 0, (uint16_t)p);
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<uint8_t> row((size_t)kW * perPixel * bytes);
    // Planes form the outer loop so that rows within a plane are written in sequence, as
    // compressed strips need.
    for (int p = 0; p < planes; ++p)
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
          for (int k = 0; k < perPixel; ++k) put(row, (size_t)x * perPixel + k, sample(x, y, l.separate ? p : k));
        TIFFWriteScanline(t, row.data(), y, (uint16_t)p);
      }
  }
  // Closing writes out the remaining data and the directory, so it must come before the file is
  // read back.
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return out;
}

TEST(CodecTiffDepth, DecodesToTheWrittenValuesExactly) {
  const Layout layouts[] = {
      {"16-bit RGBA straight", 16, false, EXTRASAMPLE_UNASSALPHA, false, false},
      {"16-bit RGBA premultiplied", 16, false, EXTRASAMPLE_ASSOCALPHA, false, false},
      {"16-bit RGBA premultiplied, planes, LZW", 16, false, EXTRASAMPLE_ASSOCALPHA, true, false,
       ORIENTATION_TOPLEFT, false, COMPRESSION_LZW},
      {"16-bit RGBA straight, tiles", 16, false, EXTRASAMPLE_UNASSALPHA, false, true},
      {"16-bit RGBA premultiplied, planes in tiles", 16, false, EXTRASAMPLE_ASSOCALPHA, true, true},
      {"16-bit RGB, deflate", 16, false, 0, false, false, ORIENTATION_TOPLEFT, false, COMPRESSION_ADOBE_DEFLATE},
      {"16-bit grey with premultiplied alpha", 16, true, EXTRASAMPLE_ASSOCALPHA, false, false},
      {"16-bit grey, white is zero, tiles", 16, true, 0, false, true, ORIENTATION_TOPLEFT, true},
      {"8-bit RGBA premultiplied, planes", 8, false, EXTRASAMPLE_ASSOCALPHA, true, false},
      {"8-bit RGBA straight, bottom-right", 8, false, EXTRASAMPLE_UNASSALPHA, false, false, ORIENTATION_BOTRIGHT},
      {"16-bit RGB, bottom-left tiles", 16, false, 0, false, true, ORIENTATION_BOTLEFT},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::vector<uint8_t> file = WriteTiff(l);
    ASSERT_FALSE(file.empty());
    Sink sink;
    ASSERT_EQ(CodecDecodeMemory(file.data(), file.size(), kCodecTiff, sink, 20000), 1);
    ASSERT_EQ(sink.w, kW);
    ASSERT_EQ(sink.h, kH);
    int bad = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // The sink's bytes run blue, green, red, alpha, so colour k is at p[2 - k]. For alpha 10
        // the slack below is 1 + 128 / 10 = 13; at alpha 255 it is 1. 16-bit layouts get none.
        const uint8_t* p = sink.At(x, y);
        // 8-bit premultiplied samples have lost up to half a step of 255 / alpha.
        const int slack = l.bits == 8 && l.alpha == EXTRASAMPLE_ASSOCALPHA ? 1 + 128 / WantAlpha(x, y) : 0;
        for (int k = 0; k < 3; ++k) {
          // Grey files must decode to three equal channels, so each is compared with colour 0.
          const int want = Want(x, y, l.grey ? 0 : k);
          // The count rises only on a mismatch, and messages stop after four per layout, shared
          // with the alpha check, so a broken layout does not flood the log.
          if (std::abs(p[2 - k] - want) > slack && ++bad <= 4)
            ADD_FAILURE() << "(" << x << "," << y << ") colour " << k << ": " << (int)p[2 - k] << " want " << want;
        }
        // A file without an alpha sample must come out opaque.
        const int wantAlpha = l.alpha ? WantAlpha(x, y) : 255;
        if (p[3] != wantAlpha && ++bad <= 4) ADD_FAILURE() << "(" << x << "," << y << ") alpha " << (int)p[3];
      }
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace
