/*
 * Routes decodes, size queries and encodes to the routine for a format id, with the argument
 * checks done here first. A decode wraps the caller's sink in a GuardSink, passes that to the
 * format's decoder, and on success calls Finish, which delivers a picture that had to be buffered.
 * The TIFF size query takes the same decode path with a sink that refuses the buffer, while the
 * other formats have header readers. The file variants are thin: one reads the whole file before
 * decoding, the other encodes in memory before it touches the target.
 */
#include "platform/Codec.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "platform/CodecFormats.h"
#include "platform/File.h"
#include "platform/Parallel.h"

namespace platform {
namespace {

// A fresh picture buffer is first touched by the decoder, one page fault per 4 KiB page,
// which for a large photo costs about half as long as the decode itself. Large pages where
// the system grants them, and the faults taken on all cores up front, remove nearly all of it.
void PrepareLargeBuffer(uint8_t* p, size_t n) {
  constexpr size_t kPage = 4096, kWorthIt = (size_t)8 << 20, kChunk = (size_t)2 << 20;
  if (n < kWorthIt) return;
  // The start is rounded up and the end down to whole pages, because madvise wants a page-aligned
  // address and must not reach into memory beside the buffer.
  const uintptr_t begin = ((uintptr_t)p + kPage - 1) & ~(uintptr_t)(kPage - 1);
  const uintptr_t end = ((uintptr_t)p + n) & ~(uintptr_t)(kPage - 1);
  if (end <= begin) return;
  madvise((void*)begin, end - begin, MADV_HUGEPAGE);
  // Rounding up gives a short last chunk its own index: 9 MiB makes 5 chunks, the fifth only 1 MiB
  // long.
  ParallelFor(0, (int64_t)((n + kChunk - 1) / kChunk), 1, [&](int64_t c0, int64_t c1) {
    for (size_t c = (size_t)c0; c < (size_t)c1; ++c) {
      const size_t last = std::min(n, (c + 1) * kChunk);
      // One write per page is enough to fault it in. It also overwrites picture bytes, so this has
      // to run before the decoder stores anything.
      for (size_t i = c * kChunk; i < last; i += kPage) p[i] = 0;
    }
  });
}

// Holds every decoder to the sink's contract: one call, a size within the limit, strips
// inside the picture; and buffers the picture for a strip sink when the decoder cannot stream.
class GuardSink final : public CodecSink {
 public:
  GuardSink(CodecSink& inner, int32_t maxSide) : m_inner(inner), m_maxSide(maxSide), m_strip(inner.StripHeight()) {}
  uint8_t* Allocate(int32_t width, int32_t height) override {
    // The size is tested before the inner sink hears of it, so the caller's Allocate never sees a
    // side that is zero, negative or over the limit.
    if (m_called || !codecs::SizeAllowed(width, height, m_maxSide)) {
      Fail("codec", m_called ? "decoder asked twice for a picture" : "picture size out of range");
      return nullptr;
    }
    m_called = true;
    m_width = width;
    m_height = height;
    uint8_t* p = m_inner.Allocate(width, height);
    if (!p) return nullptr;
    if (m_strip <= 0) {
      PrepareLargeBuffer(p, (size_t)width * height * 4);
      return p;
    }
    // A decoder that asked for the strip height writes straight into the sink's small room. One
    // that did not would overrun it, so it gets a full-size buffer and the room is kept for
    // Finish.
    if (m_streams) return p;
    m_room = p;
    if (!TryResize(m_whole, (size_t)width * height * 4)) return nullptr;
    return m_whole.data();
  }
  // Asking is also how a decoder declares that it streams. It must happen before Allocate, which
  // picks the buffer by this flag.
  int32_t StripHeight() override {
    m_streams = m_strip > 0;
    return m_strip;
  }
  bool Strip(int32_t y0, int32_t count) override {
    // The sum is taken in 64 bits so that a large y0 cannot wrap past the test. Before Allocate
    // m_height is 0, so a strip that comes too early is refused as well.
    if (!m_streams || y0 < 0 || count <= 0 || count > m_strip || (int64_t)y0 + count > m_height)
      return Fail("codec", "decoder strip outside the picture");
    return m_inner.Strip(y0, count) ? true : Fail("codec", "picture refused while it arrived");
  }
  // Hands a buffered picture over to a strip sink, strip by strip.
  int Finish() {
    // Nothing was buffered: the sink took the whole picture directly, or the decoder already sent
    // its strips.
    if (m_whole.empty()) return 1;
    const size_t stride = (size_t)m_width * 4;
    for (int32_t y = 0; y < m_height; y += m_strip) {
      // The last strip may be shorter: height 10 with strips of 4 gives 4, 4 and 2 rows. Each one
      // overwrites the room, so the sink must be done with a strip when Strip returns.
      const int32_t n = std::min(m_strip, m_height - y);
      std::memcpy(m_room, m_whole.data() + (size_t)y * stride, (size_t)n * stride);
      if (!m_inner.Strip(y, n)) return Fail("codec", "picture refused while it arrived");
    }
    return 1;
  }

 private:
  CodecSink& m_inner;
  int32_t m_maxSide;
  int32_t m_strip;
  bool m_called = false;
  bool m_streams = false;
  int32_t m_width = 0, m_height = 0;
  uint8_t* m_room = nullptr;
  std::vector<uint8_t> m_whole;
};

// Stands in for a picture's pixels while only its size is wanted.
class SizeOnlySink final : public CodecSink {
 public:
  uint8_t* Allocate(int32_t w, int32_t h) override {
    width = w;
    height = h;
    return nullptr;
  }
  int32_t width = 0, height = 0;
};

}  // namespace

int CodecDecodeMemory(const uint8_t* data, size_t size, int format, CodecSink& sink, int32_t maxSide) {
  if (!data || size == 0) return Fail("codec", "no picture data");
  GuardSink guard(sink, maxSide);
  int ok = 0;
  if (!TryRun([&] {
        switch (format) {
          case kCodecBmp: ok = codecs::DecodeBmp(data, size, guard, maxSide); break;
          case kCodecGif: ok = codecs::DecodeGif(data, size, guard, maxSide); break;
          case kCodecJpeg: ok = codecs::DecodeJpeg(data, size, guard, maxSide); break;
          case kCodecPng: ok = codecs::DecodePng(data, size, guard, maxSide); break;
          case kCodecTiff: ok = codecs::DecodeTiff(data, size, guard, maxSide); break;
          case kCodecTga: ok = codecs::DecodeTga(data, size, guard, maxSide); break;
          case kCodecPcx: ok = codecs::DecodePcx(data, size, guard, maxSide); break;
          default: ok = Fail("codec", "unknown picture format");
        }
        // Runs inside TryRun too, since it calls back into the caller's sink.
        if (ok) ok = guard.Finish();
      }, "codec"))
    return 0;
  return ok;
}

int CodecDecodeJpegScaled(const uint8_t* data, size_t size, int denominator, CodecSink& sink, int32_t maxSide) {
  if (!data || size == 0) return Fail("codec", "no picture data");
  if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
    return Fail("codec", "JPEG scale not supported");
  // The guard sees the reduced size, so maxSide goes to the decoder instead: a 8000 pixel side at
  // 1/8 reaches the guard as 1000 and would slip under a limit of 4000.
  GuardSink guard(sink, kCodecNoSideLimit);
  int ok = 0;
  if (!TryRun([&] {
        ok = codecs::DecodeJpegScaled(data, size, denominator, guard, maxSide);
        if (ok) ok = guard.Finish();
      }, "codec"))
    return 0;
  return ok;
}

int CodecReadSize(const uint8_t* data, size_t size, int format, int32_t* width, int32_t* height) {
  if (!width || !height) return Fail("codec", "no output");
  *width = *height = 0;
  if (!data || size == 0) return Fail("codec", "no picture data");
  // Kept in 64 bits until the range check below: a BMP height of -2147483648 is negated to
  // 2147483648, which does not fit int32_t and is refused there.
  int64_t w = 0, h = 0;
  int ok = 0;
  switch (format) {
    case kCodecBmp: ok = codecs::SizeBmp(data, size, &w, &h); break;
    case kCodecGif: ok = codecs::SizeGif(data, size, &w, &h); break;
    case kCodecJpeg: ok = codecs::SizeJpeg(data, size, &w, &h); break;
    case kCodecPng: ok = codecs::SizePng(data, size, &w, &h); break;
    case kCodecTga: ok = codecs::SizeTga(data, size, &w, &h); break;
    case kCodecPcx: ok = codecs::SizePcx(data, size, &w, &h); break;
    case kCodecTiff: {
      // libtiff reads the directory and stops at the refusal, before any pixel data.
      SizeOnlySink probe;
      (void)CodecDecodeMemory(data, size, kCodecTiff, probe, kCodecNoSideLimit);
      w = probe.width;
      h = probe.height;
      ok = w > 0 && h > 0 ? 1 : Fail("codec", "TIFF size unreadable");
      break;
    }
    default: return Fail("codec", "unknown picture format");
  }
  if (!ok) return 0;
  if (!codecs::SizeAllowed(w, h, kCodecNoSideLimit)) return Fail("codec", "picture size out of range");
  *width = (int32_t)w;
  *height = (int32_t)h;
  return 1;
}

int CodecDecodeFile(const char16_t* path, int format, CodecSink& sink, int32_t maxSide) {
  std::vector<uint8_t> bytes;
  if (!path || !*path) return Fail("codec", "no file name");
  if (!ReadWholeFile(path, bytes, kCodecMaxFileBytes)) return 0;
  return CodecDecodeMemory(bytes.data(), bytes.size(), format, sink, maxSide);
}

int CodecDetectFormat(const uint8_t* d, size_t size) {
  // Each test checks the length before it reads, so short or empty data falls through to -1.
  if (!d) return -1;
  if (size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return kCodecJpeg;
  if (size >= 8 && std::memcmp(d, "\x89PNG\r\n\x1A\n", 8) == 0) return kCodecPng;
  if (size >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return kCodecGif;
  // Little-endian and big-endian TIFF. The signatures contain a zero byte, hence memcmp with a
  // length rather than a string compare.
  if (size >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return kCodecTiff;
  if (size >= 2 && d[0] == 'B' && d[1] == 'M') return kCodecBmp;
  return -1;
}

int CodecEncodeMemory(const CodecPixels& px, int format, const CodecEncodeOptions& opt,
                      std::vector<uint8_t>* out) {
  if (!out) return Fail("codec", "no output");
  // Cleared before any other check, so a failure never leaves an earlier result behind. The pixels
  // must therefore not lie inside this vector.
  out->clear();
  // Rows may be padded but not overlap: a width of 100 needs a stride of at least 400.
  if (!px.data || px.width <= 0 || px.height <= 0 || px.stride < (size_t)px.width * 4)
    return Fail("codec", "no picture to encode");
  int ok = 0;
  if (!TryRun([&] {
        switch (format) {
          case kCodecBmp: ok = codecs::EncodeBmp(px, opt, out); break;
          case kCodecGif: ok = codecs::EncodeGif(px, opt, out); break;
          case kCodecJpeg: ok = codecs::EncodeJpeg(px, opt, out); break;
          case kCodecPng: ok = codecs::EncodePng(px, opt, out); break;
          case kCodecTiff: ok = codecs::EncodeTiff(px, opt, out); break;
          case kCodecTga: ok = codecs::EncodeTga(px, opt, out); break;
          case kCodecPcx: ok = codecs::EncodePcx(px, opt, out); break;
          default: ok = Fail("codec", "unknown picture format");
        }
      }, "codec"))
    ok = 0;
  // Drops whatever an encoder wrote before it failed.
  if (!ok) out->clear();
  return ok;
}

int CodecEncodeFile(const CodecPixels& px, int format, const CodecEncodeOptions& opt, const char16_t* path) {
  std::vector<uint8_t> bytes;
  // Encoding comes first, so a picture that cannot be encoded leaves the target file alone.
  if (!CodecEncodeMemory(px, format, opt, &bytes)) return 0;
  if (!path || !*path) return Fail("codec", "no file name");
  return ReplaceFileAtomic(path, bytes.data(), bytes.size());
}

}  // namespace platform
