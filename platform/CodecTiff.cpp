// TIFF through libtiff over a memory stream of ours; errors become the recorded reason, nothing is printed.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tiffio.h>

#include "platform/CodecFormats.h"
#include "platform/CodecIo.h"
#include "platform/Failure.h"

namespace platform::codecs {
namespace {

struct TiffStream {
  const uint8_t* data = nullptr;  // reading
  size_t size = 0;
  codecio::ByteWriter* writer = nullptr;  // writing
  uint64_t pos = 0;
  bool failed = false;
};

uint64_t StreamSize(TiffStream* s) { return s->writer ? s->writer->Size() : s->size; }

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffStream*>(h);
  if (s->writer || n < 0 || s->pos >= s->size) return 0;
  uint64_t avail = s->size - s->pos;
  if ((uint64_t)n > avail) n = (tmsize_t)avail;
  std::memcpy(buf, s->data + s->pos, (size_t)n);
  s->pos += (uint64_t)n;
  return n;
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffStream*>(h);
  if (!s->writer || n < 0) return -1;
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
  if (target < base || target > ((uint64_t)1 << 40)) return (toff_t)-1;
  s->pos = target;
  return target;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return StreamSize(static_cast<TiffStream*>(h)); }
// Reading maps the whole buffer, so libtiff takes strips and tiles straight from memory.
int MapProc(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<TiffStream*>(h);
  if (s->writer) return 0;
  *base = const_cast<uint8_t*>(s->data);
  *size = s->size;
  return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int SilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Errors are kept as the reason, never printed.
int RecordingHandler(TIFF*, void*, const char*, const char* fmt, va_list args) {
  char text[256];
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
  TIFFOpenOptionsFree(opts);
  return tif;
}

inline uint8_t Unpremultiply(uint32_t c, uint32_t a) {
  if (a == 0) return 0;
  uint32_t v = (c * 255 + a / 2) / a;
  return (uint8_t)(v > 255 ? 255 : v);
}

// 8-bit RGB or RGBA (unassociated alpha) in strips, top-left: read rows exactly as stored.
bool ReadPlainRgb(TIFF* tif, uint8_t* pixels, uint32_t w, uint32_t h, int spp) {
  if (TIFFScanlineSize64(tif) != (uint64_t)w * spp) return Fail("codec", "TIFF rows of an unexpected size");
  auto* row = static_cast<uint8_t*>(malloc((size_t)w * spp));
  if (!row) return Fail("codec", "out of memory for a TIFF row", ENOMEM);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y) {
    if (TIFFReadScanline(tif, row, y, 0) < 0) {
      ok = false;
      break;
    }
    const uint8_t* s = row;
    uint8_t* d = pixels + (size_t)y * w * 4;
    for (uint32_t x = 0; x < w; ++x, s += spp, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = spp == 4 ? s[3] : 255;
    }
  }
  free(row);
  return ok;
}

// Everything else through libtiff's RGBA reader, which delivers premultiplied alpha.
bool ReadGeneral(TIFF* tif, CodecSink& sink, uint32_t w, uint32_t h) {
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return Fail("codec", std::string("unsupported TIFF: ") + message);
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 1, message)) return Fail("codec", std::string("unsupported TIFF: ") + message);
  uint8_t* pixels = img.width == w && img.height == h ? sink.Allocate((int32_t)w, (int32_t)h) : nullptr;
  if (img.width != w || img.height != h) Fail("codec", "TIFF picture size disagrees with its tags");
  bool ok = false;
  if (pixels) {
    img.req_orientation = ORIENTATION_TOPLEFT;
    ok = TIFFRGBAImageGet(&img, reinterpret_cast<uint32_t*>(pixels), w, h) != 0;
  }
  const bool alpha = img.alpha != 0;
  TIFFRGBAImageEnd(&img);
  if (!ok) return false;
  ForEachRow(w, h, [&](int64_t y) {
    uint8_t* p = pixels + (size_t)y * w * 4;
    for (uint32_t x = 0; x < w; ++x, p += 4) {
      uint32_t v;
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
  uint16_t spp = 0, bps = 0, photometric = 0, planar = 0, orientation = 0, extraCount = 0;
  uint16_t* extraTypes = nullptr;
  int ok = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
      SizeAllowed(w, h, maxSide)) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = 0xFFFF;
    const bool plain = !TIFFIsTiled(tif) && bps == 8 && planar == PLANARCONFIG_CONTIG &&
                       photometric == PHOTOMETRIC_RGB && orientation == ORIENTATION_TOPLEFT &&
                       (spp == 3 || (spp == 4 && extraCount == 1 && extraTypes &&
                                     extraTypes[0] == EXTRASAMPLE_UNASSALPHA));
    if (plain) {
      uint8_t* pixels = sink.Allocate((int32_t)w, (int32_t)h);
      ok = pixels && ReadPlainRgb(tif, pixels, w, h, spp);
    } else {
      ok = ReadGeneral(tif, sink, w, h);
    }
  } else {
    Fail("codec", "TIFF size missing or out of range");
  }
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
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (opt.withAlpha) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  auto* row = static_cast<uint8_t*>(malloc((size_t)w * spp));
  bool ok = row != nullptr || Fail("codec", "out of memory for a TIFF row", ENOMEM);
  for (uint32_t y = 0; y < h && ok; ++y) {
    const uint8_t* s = px.data + (size_t)y * px.stride;
    uint8_t* d = row;
    for (uint32_t x = 0; x < w; ++x, s += 4, d += spp) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      if (spp == 4) d[3] = s[3];
    }
    ok = TIFFWriteScanline(tif, row, y, 0) >= 0;
  }
  free(row);
  if (ok) ok = TIFFFlush(tif) != 0;
  TIFFClose(tif);
  if (stream.failed) return Fail("codec", "out of memory for the TIFF data", ENOMEM);
  return ok ? 1 : 0;
}

}  // namespace platform::codecs
