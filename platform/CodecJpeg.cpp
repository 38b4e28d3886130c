// JPEG through libjpeg-turbo's libjpeg interface. Library errors jump back to the calling
// function (setjmp), so no C++ object with a destructor lives across those calls.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/CodecFormats.h"
#include "platform/Failure.h"

namespace platform::codecs {
namespace {

// mgr must stay first: the library holds a pointer to it, and ErrorExit casts that back to
// JpegError to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// error_exit must not return to the library, so control goes to the setjmp of the running call,
// which cleans up.
[[noreturn]] void ErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Warnings are counted, never shown; a file that ends early is a failure, not a grey picture.
void EmitMessage(j_common_ptr c, int level) {
  // Negative levels are warnings, the rest are trace messages.
  if (level >= 0) return;
  c->err->num_warnings++;
  if (c->err->msg_code == JWRN_JPEG_EOF) ErrorExit(c);
}

// Replaces the default, which prints to stderr.
void OutputMessage(j_common_ptr) {}

// Records the library's own words for the error it stopped on; called before the destroy.
int FailWith(j_common_ptr c, const char* what) {
  char text[JMSG_LENGTH_MAX] = {};
  c->err->format_message(c, text);
  return Fail("codec", std::string(what) + ": " + text);
}

// A progressive file may carry any number of scans; a crafted one with thousands would keep
// the decoder busy for minutes.
constexpr int kMaxScans = 1000;

void Progress(j_common_ptr c) {
  if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans)
    ErrorExit(c);
}

void InitError(JpegError* err, j_common_ptr c) {
  // Has to run before the create call, which can already fail through err. The standard handlers
  // are filled in first, then three are replaced.
  c->err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = ErrorExit;
  err->mgr.emit_message = EmitMessage;
  err->mgr.output_message = OutputMessage;
}

// CMYK data written by Adobe software stores inverted values (255 = no ink).
void CmykRowToBgra(const uint8_t* src, uint8_t* dst, int32_t w, bool inverted) {
  for (int32_t x = 0; x < w; ++x, src += 4, dst += 4) {
    int c = src[0], m = src[1], y = src[2], k = src[3];
    if (!inverted) {
      c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k;
    }
    // From here 255 means no ink. Each colour is its ink value scaled by black: y = 200 and k =
    // 128 give blue (25600 + 127) / 255 = 100.
    dst[0] = (uint8_t)((y * k + 127) / 255);
    dst[1] = (uint8_t)((m * k + 127) / 255);
    dst[2] = (uint8_t)((c * k + 127) / 255);
    dst[3] = 255;
  }
}

constexpr size_t kDestChunk = 1 << 16;

// Holds plain data only, since EncodeJpeg gets it by malloc and may free it after a jump. mgr
// stays first for the cast from c->dest.
struct VectorDest {
  jpeg_destination_mgr mgr;
  std::vector<uint8_t>* out;
  JOCTET buffer[kDestChunk];
};

// Keeps exceptions from running through the library's C frames.
bool Append(std::vector<uint8_t>* out, const JOCTET* p, size_t n) {
  return TryRun([&] { out->insert(out->end(), p, p + n); }, "codec");
}

void InitDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->mgr.next_output_byte = d->buffer;
  d->mgr.free_in_buffer = kDestChunk;
}

boolean EmptyOutputBuffer(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  // The library calls this with the buffer full, so all of it is written whatever free_in_buffer
  // says.
  if (!Append(d->out, d->buffer, kDestChunk)) {
    // FailWith builds its text from msg_code, so the code is set before the jump.
    c->err->msg_code = JERR_OUT_OF_MEMORY;
    ErrorExit(reinterpret_cast<j_common_ptr>(c));
  }
  d->mgr.next_output_byte = d->buffer;
  d->mgr.free_in_buffer = kDestChunk;
  return TRUE;
}

void TermDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  // Only the used part is written: with 65000 bytes still free, 536 go out.
  if (!Append(d->out, d->buffer, kDestChunk - d->mgr.free_in_buffer)) {
    c->err->msg_code = JERR_OUT_OF_MEMORY;
    ErrorExit(reinterpret_cast<j_common_ptr>(c));
  }
}

}  // namespace

int SizeJpeg(const uint8_t* data, size_t size, int64_t* w, int64_t* h) {
  if (!data || size < 4) return Fail("codec", "JPEG data too short");
  jpeg_decompress_struct cinfo;
  JpegError err;
  InitError(&err, reinterpret_cast<j_common_ptr>(&cinfo));
  // setjmp returns 0 here first; ErrorExit makes it return 1 later, and this block then runs as
  // the shared error exit.
  if (setjmp(err.jump)) {
    FailWith(reinterpret_cast<j_common_ptr>(&cinfo), "JPEG header damaged");
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  const bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  *w = cinfo.image_width;
  *h = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  return ok ? 1 : Fail("codec", "JPEG header unreadable");
}

int DecodeJpegScaled(const uint8_t* data, size_t size, int denominator, CodecSink& sink, int32_t maxSide) {
  if (!data || size < 4) return Fail("codec", "JPEG data too short");
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  // volatile because it is set after setjmp and read after a jump, when an ordinary local could
  // have a stale value. free accepts the initial null.
  uint8_t* volatile cmykRow = nullptr;
  InitError(&err, reinterpret_cast<j_common_ptr>(&cinfo));
  if (setjmp(err.jump)) {
    FailWith(reinterpret_cast<j_common_ptr>(&cinfo), "JPEG data damaged");
    jpeg_destroy_decompress(&cinfo);
    free(cmykRow);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  std::memset(&progress, 0, sizeof progress);
  progress.progress_monitor = Progress;
  // Set after the create call, which clears most of the struct but keeps err.
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      !SizeAllowed(cinfo.image_width, cinfo.image_height, maxSide)) {
    jpeg_destroy_decompress(&cinfo);
    return Fail("codec", "JPEG size out of range");
  }
  // The library cannot turn CMYK into BGRA. It is asked for CMYK, to which it does convert YCCK,
  // and CmykRowToBgra does the rest a row at a time.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  cinfo.scale_num = 1;
  // Output sides are rounded up: 1001 pixels with a denominator of 8 give 126.
  cinfo.scale_denom = (unsigned int)denominator;
  // The sink is asked before the library sets up its buffers (a progressive file's hold
  // the whole picture).
  jpeg_calc_output_dimensions(&cinfo);
  const int32_t w = (int32_t)cinfo.output_width, h = (int32_t)cinfo.output_height;
  // A value above 0 means that pixels is used for one strip at a time and refilled after each
  // sink.Strip call.
  const int32_t strip = sink.StripHeight();
  uint8_t* pixels = sink.Allocate(w, h);
  if (cmyk && pixels) cmykRow = static_cast<uint8_t*>(malloc((size_t)w * 4));
  if (!pixels || (cmyk && !cmykRow)) {
    jpeg_destroy_decompress(&cinfo);
    free(cmykRow);
    return pixels ? Fail("codec", "out of memory for a JPEG row", ENOMEM) : 0;
  }
  jpeg_start_decompress(&cinfo);
  if ((int32_t)cinfo.output_width != w || (int32_t)cinfo.output_height != h) {
    jpeg_destroy_decompress(&cinfo);
    free(cmykRow);
    return Fail("codec", "JPEG output size changed");
  }
  const size_t stride = (size_t)w * 4;
  // Rows go straight into the picture (or the strip), several per call as the upsampler
  // produces them.
  JDIMENSION stripStart = 0;
  bool refused = false;
  while (cinfo.output_scanline < (JDIMENSION)h) {
    const JDIMENSION y = cinfo.output_scanline;
    const JDIMENSION at = strip > 0 ? y - stripStart : y;
    // Rows left before the strip or the picture ends. With strip 64, h 100 and stripStart 64, y =
    // 70 gives at = 6 and 58 rows, cut to the 30 that remain.
    JDIMENSION room = strip > 0 ? (JDIMENSION)strip - at : (JDIMENSION)h - y;
    if (room > (JDIMENSION)h - y) room = (JDIMENSION)h - y;
    if (cmyk) {
      JSAMPROW row = cmykRow;
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
      CmykRowToBgra(cmykRow, pixels + at * stride, w, cinfo.saw_Adobe_marker);
    } else {
      JSAMPROW rows[16];
      JDIMENSION n = room > 16 ? 16 : room;
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = pixels + (at + i) * stride;
      if (jpeg_read_scanlines(&cinfo, rows, n) == 0) break;
    }
    if (strip > 0) {
      const JDIMENSION done = cinfo.output_scanline;
      // The last strip may be shorter, so the end of the picture hands it over too.
      if (done - stripStart == (JDIMENSION)strip || done == (JDIMENSION)h) {
        if (!sink.Strip((int32_t)stripStart, (int32_t)(done - stripStart))) {
          // Tells a refusal by the sink, which returns 0 without a new message, from data that
          // stopped early.
          refused = true;
          break;
        }
        stripStart = done;
      }
    }
  }
  const bool complete = !refused && cinfo.output_scanline == (JDIMENSION)h;
  jpeg_destroy_decompress(&cinfo);
  free(cmykRow);
  return complete ? 1 : refused ? 0 : Fail("codec", "JPEG rows cut short");
}

int DecodeJpeg(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide) {
  return DecodeJpegScaled(data, size, 1, sink, maxSide);
}

int EncodeJpeg(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out) {
  if (px.width > JPEG_MAX_DIMENSION || px.height > JPEG_MAX_DIMENSION) return Fail("codec", "picture too large for JPEG");
  jpeg_compress_struct cinfo;
  JpegError err;
  auto* dest = static_cast<VectorDest*>(malloc(sizeof(VectorDest)));
  if (!dest) return Fail("codec", "out of memory for the JPEG writer", ENOMEM);
  VectorDest* volatile destHeld = dest;
  InitError(&err, reinterpret_cast<j_common_ptr>(&cinfo));
  if (setjmp(err.jump)) {
    FailWith(reinterpret_cast<j_common_ptr>(&cinfo), "JPEG writer failed");
    jpeg_destroy_compress(&cinfo);
    free(destHeld);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  dest->out = out;
  dest->mgr.init_destination = InitDestination;
  dest->mgr.empty_output_buffer = EmptyOutputBuffer;
  dest->mgr.term_destination = TermDestination;
  cinfo.dest = &dest->mgr;

  cinfo.image_width = (JDIMENSION)px.width;
  cinfo.image_height = (JDIMENSION)px.height;
  cinfo.input_components = 4;
  // jpeg_set_defaults picks the file's colour space from this one, so it has to be set first.
  cinfo.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&cinfo);
  // The defaults store chroma at half size in both directions; factors of 1 keep it at full size.
  if (!opt.jpegSubsample) {
    for (int i = 0; i < cinfo.num_components; ++i) {
      cinfo.comp_info[i].h_samp_factor = 1;
      cinfo.comp_info[i].v_samp_factor = 1;
    }
  }
  int quality = opt.jpegQuality < 1 ? 1 : opt.jpegQuality > 100 ? 100 : opt.jpegQuality;
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Comes after jpeg_set_quality, which would overwrite table 0. The table is scaled by the same
  // quality: 75 gives 50 percent.
  if (opt.jpegLumaTable)
    jpeg_add_quant_table(&cinfo, 0, opt.jpegLumaTable, jpeg_quality_scaling(quality), TRUE);
  cinfo.density_unit = 1;
  cinfo.X_density = 72;
  cinfo.Y_density = 72;

  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[16];
    JDIMENSION y = cinfo.next_scanline, n = cinfo.image_height - y;
    if (n > 16) n = 16;
    // The library wants non-const rows, but the compressor only reads them.
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(px.data + (y + i) * px.stride);
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  // Runs TermDestination, so out is complete only after this call.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  free(dest);
  return 1;
}

}  // namespace platform::codecs
