// Picture codecs: decoding and encoding by numeric format id, from and to files or memory,
// plus lossless JPEG rotation and removal of the EXIF Orientation tag.
//
// Every decoder treats its input as outside data: sizes are checked before anything is
// allocated, truncated or damaged data fails with 0, and nothing is printed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Format ids (4 is not used).
enum CodecFormat : int {
  kCodecBmp = 0,
  kCodecGif = 1,
  kCodecJpeg = 2,
  kCodecPng = 3,
  kCodecTiff = 5,
  kCodecTga = 6,
  kCodecPcx = 7,
};

// Side limit for decodes that take no limit of their own (JPEG's own maximum is 65500).
constexpr int32_t kCodecNoSideLimit = 0x7FFFFFFF;

// Files above this size are not read.
constexpr size_t kCodecMaxFileBytes = (size_t)1 << 31;

// Receives a decoded picture. Called at most once, after the header has been read and the
// size checked against the limit, for width x height pixels of 4 bytes B, G, R, A, rows
// top-down and exactly width * 4 bytes apart; the buffer must be aligned to 4 bytes.
// The fourth byte is the picture's alpha (from an alpha channel, 0 for a palette's
// transparent index), else 255.
// Returning null ends the decode with 0; a sink that records the size and returns null
// reads just the header. Decoders ask before they allocate anything that grows with the
// picture's size, so a refusal costs no more than the header.
//
// Strips: a sink that reduces the picture as it arrives answers a strip height n > 0. Its
// Allocate then returns room for width x n pixels only, and the picture arrives in strips:
// rows y0 .. y0 + count - 1 (count <= n) written from the start of that room, then
// Strip(y0, count). Every row arrives once; strips come in any order. Strip returning false
// ends the decode with 0. Decoders that cannot stream are buffered for the sink.
class CodecSink {
 public:
  virtual uint8_t* Allocate(int32_t width, int32_t height) = 0;
  virtual int32_t StripHeight() { return 0; }
  virtual bool Strip(int32_t y0, int32_t count) {
    (void)y0;
    (void)count;
    return false;
  }

 protected:
  ~CodecSink() = default;
};

// A picture to encode: rows top-down of B, G, R, A bytes, stride bytes apart.
struct CodecPixels {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;
};

struct CodecEncodeOptions {
  // Keep the fourth byte as transparency: an alpha channel in PNG, TIFF, TGA and 32-bit BMP,
  // a transparent palette index in GIF (alpha below 128). JPEG and PCX have none.
  bool withAlpha = false;
  int jpegQuality = 75;        // 1..100, scales the standard tables (baseline)
  bool jpegSubsample = true;   // chroma 2 x 2 (4:2:0); false keeps full-resolution chroma
  // 64 luminance quantisation values in natural order, scaled by the quality like the
  // standard table; null keeps the standard table.
  const uint32_t* jpegLumaTable = nullptr;
};

// Every 1/0 function below records the reason for a 0 in platform/Failure.h (domain "codec",
// "exif" for the EXIF rewrite, "file" when the file itself cannot be read or replaced).

// Decoding. format is a CodecFormat id; any other id fails. maxSide refuses pictures wider
// or higher than it before allocation.
[[nodiscard]] int CodecDecodeMemory(const uint8_t* data, size_t size, int format, CodecSink& sink, int32_t maxSide);
// JPEG decoded at 1 / denominator (1, 2, 4 or 8) by the decoder's own DCT scaling, far
// cheaper than a full decode: the sink gets ceil(w / denominator) x ceil(h / denominator).
// maxSide applies to the stored size.
[[nodiscard]] int CodecDecodeJpegScaled(const uint8_t* data, size_t size, int denominator, CodecSink& sink,
                                        int32_t maxSide);
[[nodiscard]] int CodecDecodeFile(const char16_t* path, int format, CodecSink& sink, int32_t maxSide);

// The size the decoder would give the picture, from the header alone: nothing is decoded and
// nothing allocated that grows with the claimed size. 1, or 0 when the header is unreadable
// or cut short.
[[nodiscard]] int CodecReadSize(const uint8_t* data, size_t size, int format, int32_t* width, int32_t* height);

// The format of data by its signature: BMP, GIF, JPEG, PNG or TIFF; -1 for anything else
// (TGA and PCX carry no reliable signature).
int CodecDetectFormat(const uint8_t* data, size_t size);

// Encoding. Files are written through a temporary file in the same folder and renamed over
// the target, so a failure leaves an existing file as it was. Pictures and files at 72 dpi
// where the format stores a resolution.
[[nodiscard]] int CodecEncodeMemory(const CodecPixels& pixels, int format, const CodecEncodeOptions& options,
                      std::vector<uint8_t>* out);
[[nodiscard]] int CodecEncodeFile(const CodecPixels& pixels, int format, const CodecEncodeOptions& options,
                    const char16_t* path);

// Lossless JPEG rotation by whole blocks: kind 1 clockwise 90 degrees, 2 180 degrees,
// 3 clockwise 270 degrees. Fails (0) when the picture's size is not a whole number of
// blocks in the rotated direction, or when the data is damaged. Markers are kept.
[[nodiscard]] int JpegRotateLossless(const uint8_t* data, size_t size, int kind, std::vector<uint8_t>* out);

// Removes the EXIF Orientation tag (IFD0) from JPEG data in place. 1 when the data holds no
// such tag afterwards (unchanged when it had none), 0 on failure.
[[nodiscard]] int JpegRemoveOrientation(std::vector<uint8_t>* jpeg);

}  // namespace platform
