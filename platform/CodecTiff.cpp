// TIFF through libtiff over a memory stream of ours; errors become the recorded reason, nothing is printed.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/CodecFormats.h"
#include "platform/CodecIo.h"
#include "platform/Failure.h"

namespace platform::codecs {
namespace {

// Reads a TIFF from memory into B, G, R, A pixels and writes such pixels as an LZW-compressed
// TIFF. A stream object stands in for the file: libtiff gets it as its handle, and the callbacks
// read from the input buffer or write through a ByteWriter, depending on which is set. DecodeTiff
// checks the size, then lets DescribeDirect choose between ReadDirect, which converts strips or
// tiles at their own depth, and ReadGeneral, which uses libtiff's RGBA reader. The stream and its
// buffers must outlive the TIFF handle, since closing may still call back.
struct TiffStream {
  const uint8_t* data = nullptr;  // reading
  size_t size = 0;
  codecio::ByteWriter* writer = nullptr;  // writing
  // May lie beyond the end after a seek; ReadProc then returns 0 bytes.
  uint64_t pos = 0;
  // Set when the writer refuses data. libtiff sees only -1, so EncodeTiff looks here to tell lack
  // of memory from other errors.
  bool failed = false;
};

uint64_t StreamSize(TiffStream* s) { return s->writer ? s->writer->Size() : s->size; }

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffStream*>(h);
  if (s->writer || n < 0 || s->pos >= s->size) return 0;
  uint64_t avail = s->size - s->pos;
  // A read that crosses the end is shortened, not refused; libtiff notices the smaller count.
  if ((uint64_t)n > avail) n = (tmsize_t)avail;
  std::memcpy(buf, s->data + s->pos, (size_t)n);
  s->pos += (uint64_t)n;
  return n;
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffStream*>(h);
  if (!s->writer || n < 0) return -1;
  // The writer is placed anew for each write because libtiff goes back to fill in offsets it wrote
  // earlier.
  s->writer->Seek((size_t)s->pos);
  if (!s->writer->Write(buf, (size_t)n)) {
    s->failed = true;
    return -1;
  }
  s->pos += (uint64_t)n;
  return n;
}

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffStream*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : StreamSize(s);
  uint64_t target = base + off;
  // The offset is unsigned, so a sum smaller than its base has wrapped. Positions above 2^40 are
  // refused as well, and pos stays unchanged on failure.
  if (target < base || target > ((uint64_t)1 << 40)) return (toff_t)-1;
  s->pos = target;
  return target;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return StreamSize(static_cast<TiffStream*>(h)); }
// Reading maps the whole buffer, so libtiff takes strips and tiles straight from memory.
int MapProc(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<TiffStream*>(h);
  // 0 means no mapping, and libtiff falls back on the read, write and seek callbacks.
  if (s->writer) return 0;
  *base = const_cast<uint8_t*>(s->data);
  *size = s->size;
  return 1;
}
// Nothing to release: the mapping is the caller's own buffer.
void UnmapProc(thandle_t, void*, toff_t) {}

// Returning 1 tells libtiff that the message is dealt with, so its global handlers are not called.
int SilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Errors are kept as the reason, never printed.
int RecordingHandler(TIFF*, void*, const char*, const char* fmt, va_list args) {
  char text[256];
  // Longer messages are cut to 255 characters and stay terminated.
  std::vsnprintf(text, sizeof text, fmt, args);
  Fail("codec", std::string("TIFF: ") + text);
  return 1;
}

// No single libtiff allocation (strip buffers, tag arrays) above this.
constexpr tmsize_t kMaxSingleAlloc = (tmsize_t)1 << 30;

TIFF* OpenStream(TiffStream* s, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, RecordingHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, SilentHandler, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxSingleAlloc);
  TIFF* tif = TIFFClientOpenExt("memory", mode, s, ReadProc, WriteProc, SeekProc, CloseProc,
                                SizeProc, MapProc, UnmapProc, opts);
  // libtiff takes over the settings while opening, so the options can be freed whether or not the
  // open succeeded.
  TIFFOpenOptionsFree(opts);
  return tif;
}

inline uint8_t Unpremultiply(uint32_t c, uint32_t a) {
  if (a == 0) return 0;
  // Rounded division: c = 64 with a = 128 gives (16320 + 64) / 128 = 128. A colour above its alpha
  // would exceed 255 and is clamped.
  uint32_t v = (c * 255 + a / 2) / a;
  return (uint8_t)(v > 255 ? 255 : v);
}

// A layout read directly at its own depth: unsigned 8- or 16-bit grey or RGB samples, with or
// without alpha, contiguous or in planes, in strips or tiles, in one of the four orientations
// that need no transposition.
struct DirectLayout {
  uint32_t w = 0, h = 0;
  int bytesPerSample = 1;
  int spp = 0;           // samples per pixel
  bool separate = false; // one plane per sample
  bool grey = false;
  bool invert = false;   // white is zero
  int alpha = -1;        // sample index of the alpha, -1 none
  bool associated = false;
  bool flipH = false, flipV = false;
};

// Fills l and returns true only for a layout that ReadDirect can handle. False is not an error and
// records no reason; the caller then takes the general reader.
bool DescribeDirect(TIFF* tif, uint32_t w, uint32_t h, DirectLayout& l) {
  uint16_t spp = 0, bps = 0, photometric = 0, planar = 0, orientation = 0, format = 0, extraCount = 0;
  uint16_t* extraTypes = nullptr;
  // Read without a default, so a file lacking this tag goes to the general reader.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  // The limit of 8 samples matches the plane arrays in ConvertBlock.
  if ((bps != 8 && bps != 16) || format != SAMPLEFORMAT_UINT || spp > 8) return false;
  if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) return false;
  int colour = 0;
  if (photometric == PHOTOMETRIC_RGB) colour = 3;
  else if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) colour = 1;
  else return false;
  // Samples beyond the colours must all be declared as extra ones: RGB with spp = 4 needs an
  // extraCount of 1.
  if (spp < colour || extraCount != spp - colour) return false;
  switch (orientation) {
    case ORIENTATION_TOPLEFT: break;
    case ORIENTATION_TOPRIGHT: l.flipH = true; break;
    case ORIENTATION_BOTRIGHT: l.flipH = l.flipV = true; break;
    case ORIENTATION_BOTLEFT: l.flipV = true; break;
    default: return false;
  }
  l.w = w;
  l.h = h;
  l.bytesPerSample = bps / 8;
  l.spp = spp;
  // With one sample per pixel both arrangements are the same, so it is read as contiguous.
  l.separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  l.grey = colour == 1;
  l.invert = photometric == PHOTOMETRIC_MINISWHITE;
  // Only the first extra sample can be the alpha, and it directly follows the colours: index 1 for
  // grey, 3 for RGB. Further extras are read but not used.
  if (extraCount > 0 && extraTypes &&
      (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
    l.alpha = colour;
    l.associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  return true;
}

// 257 maps 0..255 exactly onto 0..65535, as 255 * 257 = 65535.
inline uint32_t To16(uint32_t v, int bytes) { return bytes == 1 ? v * 257 : v; }
// Rounds to the nearest level, so 32768 becomes 128 and an 8-bit value widened by To16 comes back
// unchanged.
inline uint8_t To8(uint32_t v16) { return (uint8_t)((v16 * 255 + 32767) / 65535); }

// Converts |count| pixels of one row. plane[k] points at sample k of the first pixel, step is
// the distance in samples between neighbours; out steps by outStep bytes.
template <class T>
void ConvertRun(const DirectLayout& l, const T* const* plane, size_t step, uint32_t count, uint8_t* out, int outStep) {
  const int b = (int)sizeof(T);
  const uint32_t full = 65535;
  for (uint32_t x = 0; x < count; ++x, out += outStep) {
    const size_t i = x * step;
    uint32_t c[3];
    // Grey takes all three colours from plane 0. Inversion happens here, before any alpha is
    // divided out.
    for (int k = 0; k < 3; ++k) {
      uint32_t v = To16(plane[l.grey ? 0 : k][i], b);
      c[k] = l.invert ? full - v : v;
    }
    const uint32_t a = l.alpha >= 0 ? To16(plane[l.alpha][i], b) : full;
    if (l.associated) {
      // Undone at 16 bits, where rounding of the stored values costs less than one 8-bit level.
      for (uint32_t& v : c) {
        // A stored colour of 64 with alpha 128 is 16448 and 32896 at 16 bits; the division gives
        // 32768, which To8 turns into 128. Zero alpha gives black and avoids dividing by zero, and
        // min catches colours above their alpha.
        if (a == 0) v = 0;
        else v = std::min<uint32_t>(full, (uint32_t)(((uint64_t)v * full + a / 2) / a));
      }
    }
    // The source order is R, G, B and the output is B, G, R, A.
    out[0] = To8(c[2]);
    out[1] = To8(c[1]);
    out[2] = To8(c[0]);
    out[3] = To8(a);
  }
}

// One buffer per plane (one in all for contiguous samples) holding a strip or tile.
struct PlaneBuffers {
  // Owned here, so the early returns in ReadDirect need no cleanup. After a failed allocation the
  // last entry is null, which free accepts.
  std::vector<uint8_t*> data;
  ~PlaneBuffers() {
    for (uint8_t* p : data) free(p);
  }
  bool Allocate(int planes, uint64_t bytes) {
    for (int k = 0; k < planes; ++k) {
      // A size of zero counts as a failure, so a true result means that each plane has memory.
      data.push_back(bytes ? static_cast<uint8_t*>(malloc((size_t)bytes)) : nullptr);
      if (!data.back()) return Fail("codec", "out of memory for TIFF data", ENOMEM);
    }
    return true;
  }
};

// Converts rows [0, rows) of a decoded block whose pixel (0, 0) is image pixel (x0, y0);
// rowPixels is the block's width in pixels, count the pixels of each row inside the image.
void ConvertBlock(const DirectLayout& l, const PlaneBuffers& buf, uint32_t x0, uint32_t y0, uint32_t rowPixels,
                  uint32_t count, uint32_t rows, uint8_t* pixels) {
  // In samples, not bytes: neighbours are 1 apart within a plane and spp apart when interleaved.
  const size_t step = l.separate ? 1 : (size_t)l.spp;
  ForEachRow(count, rows, [&](int64_t r) {
    const uint32_t y = y0 + (uint32_t)r;
    const uint32_t dy = l.flipV ? l.h - 1 - y : y;
    // A mirrored block starts at its rightmost output pixel and is written leftwards. With w = 10,
    // x0 = 8 and count = 2 it starts at column 1 and ends at column 0.
    const uint32_t dx = l.flipH ? l.w - 1 - x0 : x0;
    uint8_t* out = pixels + ((size_t)dy * l.w + dx) * 4;
    const int outStep = l.flipH ? -4 : 4;
    // Uses the block's full width, not count, because a tile at the right edge still stores its
    // padding. For a tile 64 wide with 3 interleaved samples, row 2 starts at sample 384.
    const size_t rowSamples = (size_t)rowPixels * step * (size_t)r;
    if (l.bytesPerSample == 1) {
      const uint8_t* plane[8];
      // Interleaved samples share one buffer, so plane k starts k samples in; separate ones have a
      // buffer each.
      for (int k = 0; k < l.spp && k < 8; ++k)
        plane[k] = (l.separate ? buf.data[k] : buf.data[0] + k) + rowSamples;
      ConvertRun(l, plane, step, count, out, outStep);
    } else {
      const uint16_t* plane[8];
      for (int k = 0; k < l.spp && k < 8; ++k)
        plane[k] = (l.separate ? reinterpret_cast<const uint16_t*>(buf.data[k])
                               : reinterpret_cast<const uint16_t*>(buf.data[0]) + k) + rowSamples;
      ConvertRun(l, plane, step, count, out, outStep);
    }
  });
}

// Samples read at the file's own depth through strip or tile reads.
bool ReadDirect(TIFF* tif, const DirectLayout& l, CodecSink& sink) {
  const int planes = l.separate ? l.spp : 1;
  const uint64_t pixelBytes = (uint64_t)(l.separate ? 1 : l.spp) * l.bytesPerSample;
  // ConvertBlock computes its offsets from this row size. If libtiff counts differently the
  // picture is refused before the sink is asked for memory.
  if (TIFFScanlineSize64(tif) != (uint64_t)l.w * pixelBytes) return Fail("codec", "TIFF rows of an unexpected size");
  uint8_t* pixels = sink.Allocate((int32_t)l.w, (int32_t)l.h);
  if (!pixels) return false;
  PlaneBuffers buf;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const uint64_t tileBytes = (uint64_t)tw * th * pixelBytes;
    // A tile far larger than the picture it covers is a damaged header, not worth the memory.
    const uint64_t planeBytes = (uint64_t)l.w * l.h * pixelBytes;
    // libtiff's own tile size must agree with the computed one, as the buffers are made to that
    // size. The floor of 1 MiB lets a small picture sit in a normal large tile.
    if (tw == 0 || th == 0 || TIFFTileSize64(tif) != tileBytes || tileBytes > std::max<uint64_t>(4 * planeBytes, 1 << 20))
      return Fail("codec", "TIFF tile size out of range");
    if (!buf.Allocate(planes, tileBytes)) return false;
    for (uint32_t ty = 0; ty < l.h; ty += th)
      for (uint32_t tx = 0; tx < l.w; tx += tw) {
        // All planes of the tile are loaded before converting, since each output pixel needs a
        // sample from each colour plane. A short read fails, because the rest of the buffer would
        // be unset.
        for (int k = 0; k < planes; ++k)
          if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, (uint16_t)k), buf.data[k], (tmsize_t)tileBytes) !=
              (tmsize_t)tileBytes)
            return Fail("codec", "TIFF tile unreadable");
        // Tiles at the right and bottom edges are clipped: with w = 600 and tw = 256 the third
        // starts at 512 and gives 88 pixels per row.
        ConvertBlock(l, buf, tx, ty, tw, std::min(tw, l.w - tx), std::min(th, l.h - ty), pixels);
      }
    return true;
  }
  uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  // A missing tag defaults to a huge number, meaning one strip for the whole picture. Cutting it
  // to the height also keeps the sum below from overflowing.
  if (rps == 0 || rps > l.h) rps = l.h;
  // Rounded up: 100 rows at 32 per strip make 4 strips, the last with 4 rows.
  const uint32_t stripsPerPlane = (l.h + rps - 1) / rps;
  if ((uint64_t)TIFFNumberOfStrips(tif) != (uint64_t)stripsPerPlane * planes) return Fail("codec", "TIFF strip count disagrees with its size");
  const uint64_t rowBytes = (uint64_t)l.w * pixelBytes;
  if (!buf.Allocate(planes, rowBytes * rps)) return false;
  for (uint32_t s = 0; s < stripsPerPlane; ++s) {
    // The last strip holds only the rows that remain, and want shrinks with it.
    const uint32_t y0 = s * rps, rows = std::min(rps, l.h - y0);
    const tmsize_t want = (tmsize_t)(rowBytes * rows);
    // With separate planes all strips of plane 0 come first, then those of plane 1. At 4 strips
    // per plane, strip 1 of plane 2 is number 9.
    for (int k = 0; k < planes; ++k)
      if (TIFFReadEncodedStrip(tif, (uint32_t)k * stripsPerPlane + s, buf.data[k], want) != want)
        return Fail("codec", "TIFF strip unreadable");
    ConvertBlock(l, buf, 0, y0, l.w, l.w, rows, pixels);
  }
  return true;
}

// Everything else through libtiff's RGBA reader, which delivers premultiplied alpha.
bool ReadGeneral(TIFF* tif, CodecSink& sink, uint32_t w, uint32_t h) {
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return Fail("codec", std::string("unsupported TIFF: ") + message);
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 1, message)) return Fail("codec", std::string("unsupported TIFF: ") + message);
  // From here on nothing returns before TIFFRGBAImageEnd, which releases what Begin set up;
  // failures leave ok false instead.
  uint8_t* pixels = img.width == w && img.height == h ? sink.Allocate((int32_t)w, (int32_t)h) : nullptr;
  if (img.width != w || img.height != h) Fail("codec", "TIFF picture size disagrees with its tags");
  bool ok = false;
  if (pixels) {
    // Has to follow Begin, which sets its own default, and precede Get, which delivers the rows in
    // this order.
    img.req_orientation = ORIENTATION_TOPLEFT;
    ok = TIFFRGBAImageGet(&img, reinterpret_cast<uint32_t*>(pixels), w, h) != 0;
  }
  // Taken before End, while the image state is still valid.
  const bool alpha = img.alpha != 0;
  TIFFRGBAImageEnd(&img);
  if (!ok) return false;
  ForEachRow(w, h, [&](int64_t y) {
    uint8_t* p = pixels + (size_t)y * w * 4;
    for (uint32_t x = 0; x < w; ++x, p += 4) {
      uint32_t v;
      // The packed pixel is copied out whole before its bytes are overwritten, as the conversion
      // runs in place. The TIFFGet macros pick the channels by shifting, so the byte order of the
      // machine does not matter.
      std::memcpy(&v, p, 4);
      const uint32_t r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v), a = TIFFGetA(v);
      if (alpha) {
        p[0] = Unpremultiply(b, a);
        p[1] = Unpremultiply(g, a);
        p[2] = Unpremultiply(r, a);
        p[3] = (uint8_t)a;
      } else {
        p[0] = (uint8_t)b;
        p[1] = (uint8_t)g;
        p[2] = (uint8_t)r;
        p[3] = 255;
      }
    }
  });
  return true;
}

}  // namespace

int DecodeTiff(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide) {
  if (!data || size < 8) return Fail("codec", "TIFF data too short");
  TiffStream stream;
  stream.data = data;
  stream.size = size;
  TIFF* tif = OpenStream(&stream, "r");
  if (!tif) return Fail("codec", "TIFF header unreadable");
  uint32_t w = 0, h = 0;
  int ok = 0;
  // No directory is selected, so the first picture in the file is the one decoded. The size check
  // comes before the casts to int32_t in the readers.
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
      SizeAllowed(w, h, maxSide)) {
    // YCbCr, palettes, CMYK and odd depths go through libtiff's RGBA reader.
    DirectLayout layout;
    ok = DescribeDirect(tif, w, h, layout) ? ReadDirect(tif, layout, sink) : ReadGeneral(tif, sink, w, h);
  } else {
    Fail("codec", "TIFF size missing or out of range");
  }
  // Reached on success and failure alike once the file is open.
  TIFFClose(tif);
  return ok;
}

int EncodeTiff(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out) {
  codecio::ByteWriter writer(out);
  TiffStream stream;
  stream.writer = &writer;
  TIFF* tif = OpenStream(&stream, "w");
  if (!tif) return Fail("codec", "TIFF writer could not start");
  const int spp = opt.withAlpha ? 4 : 3;
  const uint32_t w = (uint32_t)px.width, h = (uint32_t)px.height;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // The predictor tag belongs to the codec and is known only once LZW has been chosen. It stores
  // differences between neighbouring pixels, which LZW packs better in smooth areas.
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (opt.withAlpha) {
    // The alpha is declared as not multiplied in, because the colours are written as they stand.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // Comes after the size and sample tags, since libtiff derives the default from the length of a
  // row.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  auto* row = static_cast<uint8_t*>(malloc((size_t)w * spp));
  // A failed allocation makes ok false, which skips the loop and the flush but still closes the
  // file below.
  bool ok = row != nullptr || Fail("codec", "out of memory for a TIFF row", ENOMEM);
  for (uint32_t y = 0; y < h && ok; ++y) {
    const uint8_t* s = px.data + (size_t)y * px.stride;
    uint8_t* d = row;
    for (uint32_t x = 0; x < w; ++x, s += 4, d += spp) {
      // TIFF wants R, G, B, so each row is reordered in a buffer of its own and the source stays
      // untouched.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      if (spp == 4) d[3] = s[3];
    }
    ok = TIFFWriteScanline(tif, row, y, 0) >= 0;
  }
  free(row);
  // Writes the remaining data and the directory while a failure can still be seen; TIFFClose
  // returns nothing.
  if (ok) ok = TIFFFlush(tif) != 0;
  TIFFClose(tif);
  // Tested after the close, which may write too. A failed write outweighs ok.
  if (stream.failed) return Fail("codec", "out of memory for the TIFF data", ENOMEM);
  return ok ? 1 : 0;
}

}  // namespace platform::codecs
