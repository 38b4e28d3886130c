// PNG through libpng with our own read, write and flush callbacks. libpng reports errors by
// jumping back to the setjmp of the calling function.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include <png.h>

#include "platform/CodecFormats.h"
#include "platform/Failure.h"

namespace platform::codecs {
namespace {

// Turns PNG bytes into rows of B, G, R, A for a sink, and packs such rows back into PNG bytes. The
// callbacks join libpng to memory: reads move a cursor over the input, writes append to the output
// vector. A libpng error goes through ErrorCallback, which records the reason and jumps to the
// setjmp in DecodePng or EncodePng, where the library structs are destroyed and 0 is returned.
// Decoding asks the sink for its strip height, then for its buffer, and fills that whole or strip
// by strip. SizePng looks at the header bytes alone, without starting a reader.
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  // Stays at or below size, so that size - pos in ReadCallback cannot wrap.
  size_t pos;
};

void ReadCallback(png_structp png, png_bytep out, size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Compared with what is left, because pos + n could overflow. png_error does not return, so the
  // copy below is not reached on short input.
  if (n > r->size - r->pos) png_error(png, "truncated");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void WriteCallback(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  // An exception from the insert must not pass through libpng's C frames. TryRun reports it as
  // false, and the jump starts only after the lambda has ended.
  if (!TryRun([&] { out->insert(out->end(), data, data + n); }, "codec")) png_error(png, "out of memory");
}

void FlushCallback(png_structp) {}

// The reason is recorded here, where libpng still says it; the jump target only cleans up.
[[noreturn]] void ErrorCallback(png_structp png, png_const_charp message) {
  // The temporary string is destroyed at the end of this statement. One still alive at the jump
  // would not be, since longjmp runs no destructors.
  Fail("codec", std::string("PNG: ") + (message ? message : "library error"));
  png_longjmp(png, 1);
}
void WarningCallback(png_structp, png_const_charp) {}

// Ancillary chunks (ICC profiles, compressed text) may not inflate beyond this.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

}  // namespace

int SizePng(const uint8_t* d, size_t size, int64_t* w, int64_t* h) {
  // 24 bytes cover the signature (8), the chunk length and type (4 + 4), and the width and height
  // (4 + 4).
  if (!d || size < 24 || png_sig_cmp(d, 0, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0)
    return Fail("codec", "PNG header unreadable");
  // Big-endian: 00 00 04 00 gives 1024. The casts come before the shifts because a first byte of
  // 0x80 or more would overflow a signed int. Zero and huge values are passed on unjudged.
  auto be32 = [](const uint8_t* p) {
    return (int64_t)(((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]);
  };
  *w = be32(d + 16);
  *h = be32(d + 20);
  return 1;
}

int DecodePng(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide) {
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return Fail("codec", "not a PNG file");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
  if (!png) return FailErrno("codec", "PNG reader could not start");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return FailErrno("codec", "PNG reader could not start");
  }
  MemoryReader reader{data, size, 0};
  // Changed after setjmp, so without volatile its value would be indeterminate after the jump. It
  // must be null whenever nothing is owned, or the block below frees twice.
  uint8_t* volatile held = nullptr;  // freed on a library error too
  // Later libpng errors arrive here. Locals with destructors do not belong below this point, as
  // the jump would skip them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    free(held);
    return 0;
  }
  png_set_read_fn(png, &reader, ReadCallback);
  // libpng refuses larger sizes while reading the header, before any row is allocated.
  const png_uint_32 limit = maxSide > 0x7FFFFFFF ? 0x7FFFFFFF : (png_uint_32)maxSide;
  png_set_user_limits(png, limit, limit);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);

  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  if (!SizeAllowed(w, h, maxSide)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Fail("codec", "PNG size out of range");
  }
  // The transforms below bring the accepted layouts to four bytes per pixel. A 1-bit grey picture
  // is widened to 8 bits, spread over three channels and given a filler of 0xFF; with tRNS the
  // real alpha takes the filler's place.
  const bool tRNS = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (tRNS) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !tRNS) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Gives 1 for a plain picture and 7 for an interlaced one. It has to come before the update,
  // which fixes the row layout.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Rows are placed w * 4 bytes apart, so a longer row would run past its slot and the last one
  // past the buffer.
  if (png_get_rowbytes(png, info) != (size_t)w * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Fail("codec", "unsupported PNG pixel layout");
  }
  const int32_t strip = sink.StripHeight();
  uint8_t* pixels = sink.Allocate((int32_t)w, (int32_t)h);
  if (!pixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  const size_t stride = (size_t)w * 4;
  // The buffer takes the whole picture, and each pass adds pixels to the rows left by the pass
  // before.
  if (strip <= 0) {
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, pixels + (size_t)y * stride, nullptr);
  } else if (passes == 1) {
    // Each strip is read to the start of the same buffer, so the sink must be done with it when
    // Strip returns. With h = 100 and strip = 32 the strips have 32, 32, 32 and 4 rows.
    for (png_uint_32 y0 = 0; y0 < h; y0 += (png_uint_32)strip) {
      const png_uint_32 n = std::min<png_uint_32>((png_uint_32)strip, h - y0);
      for (png_uint_32 i = 0; i < n; ++i) png_read_row(png, pixels + (size_t)i * stride, nullptr);
      if (!sink.Strip((int32_t)y0, (int32_t)n)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
      }
    }
  } else {
    // Interlaced rows are only whole after the last pass: the picture is held here.
    uint8_t* whole = static_cast<uint8_t*>(malloc(stride * h));
    if (!whole) {
      png_destroy_read_struct(&png, &info, nullptr);
      return Fail("codec", "out of memory for an interlaced PNG", ENOMEM);
    }
    held = whole;
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, whole + (size_t)y * stride, nullptr);
    for (png_uint_32 y0 = 0; y0 < h; y0 += (png_uint_32)strip) {
      const png_uint_32 n = std::min<png_uint_32>((png_uint_32)strip, h - y0);
      std::memcpy(pixels, whole + (size_t)y0 * stride, (size_t)n * stride);
      if (!sink.Strip((int32_t)y0, (int32_t)n)) {
        png_destroy_read_struct(&png, &info, nullptr);
        // A refusal by the sink returns normally, without the jump, so the picture is freed here.
        free(whole);
        held = nullptr;
        return 0;
      }
    }
    free(whole);
    held = nullptr;
  }
  // Reads up to the end chunk. An error there still returns 0, although the sink already has all
  // the rows.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return 1;
}

int EncodePng(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
  if (!png) return FailErrno("codec", "PNG writer could not start");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return FailErrno("codec", "PNG writer could not start");
  }
  // After a failure the output vector may hold the part of the file written so far.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, out, WriteCallback, FlushCallback);
  png_set_IHDR(png, info, (png_uint_32)px.width, (png_uint_32)px.height, 8,
               opt.withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // 2835 pixels per metre times 0.0254 is 72 per inch.
  png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // Set after the header is written: IHDR describes the file, while the transforms describe the
  // rows handed in, which are B, G, R and a fourth byte.
  png_set_bgr(png);
  // Without alpha the fourth byte of each pixel is dropped on the way out.
  if (!opt.withAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int32_t y = 0; y < px.height; ++y)
    png_write_row(png, const_cast<png_bytep>(px.data + (size_t)y * px.stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return 1;
}

}  // namespace platform::codecs
