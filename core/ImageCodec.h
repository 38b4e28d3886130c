// Picture files: classification by extension, decoding into ImageBGRA8, encoding from it,
// JPEG saving with quality codes and lossless JPEG rotation.
// ImageBGRA8::LoadFile and ImageBGRA8::SaveFile (declared in core/ImageBuffer.h) live in
// ImageCodec.cpp too.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "platform/Codec.h"
#include "platform/Failure.h"

// The program's file type code, from a path's extension.
using ImageFileType = int32_t;
enum : int32_t {
  kImageFileOther = -1,
  kImageFileJpeg = 1,
  kImageFileBmp = 2,
  kImageFileGif = 3,
  kImageFilePng = 4,
  kImageFileTiff = 5,
  kImageFileTga = 6,
  kImageFilePcx = 7,
  kImageFileRaw = 8,
  kImageFileProject = 9,  // never returned by GetImageFileType; the album's *.qwoc items
};

// Pictures over this many pixels in either direction are refused by the format-id paths.
constexpr int32_t kMaxCodecSide = 20000;

ImageFileType GetImageFileType(const char16_t* path);
// Codec format id (platform::CodecFormat) from the extension; -1 when none.
int32_t GetCxImageType(const char16_t* path);

// Decodes a photo by its file type: JPEG by content without a side limit, RAW through its
// embedded preview, anything else through ImageBGRA8::LoadFile. 1 decoded, 0 failed.
[[nodiscard]] int LoadPhotoFile(const char16_t* path, ImageBGRA8* out);

// Decodes a file (path given, data null) or a memory block (path null) by its content:
// BMP, GIF, JPEG, PNG or TIFF, with no side limit. 1 or 0.
[[nodiscard]] int LoadImageGdiplus(const char16_t* path, const uint8_t* data, uint32_t length, ImageBGRA8* out);

// A RAW bitmap preview: u16 width, u16 height, then R, G, B triplets from the top row; valid
// only when length is exactly 4 + 3 x width x height. Pixels come out opaque. 1 or 0.
[[nodiscard]] int LoadRawBitmapPreview(const uint8_t* data, uint32_t length, ImageBGRA8* out);

// Decodes memory in the given codec format into out; out is unchanged on failure.
[[nodiscard]] int DecodeImageMemory(const uint8_t* data, uint32_t length, int32_t format, int32_t maxSide, ImageBGRA8* out);
// JPEG data in memory, refused over kMaxCodecSide pixels in either direction.
[[nodiscard]] int DecodeJpegMemory(const uint8_t* data, uint32_t length, ImageBGRA8* out);

// The codec's view of a picture, for encoding.
platform::CodecPixels ToCodecPixels(const ImageBGRA8& image);
// Encodes into memory in the given codec format (JPEG optimiser trials, MPO parts). 1 or 0.
[[nodiscard]] int EncodeImageMemory(const ImageBGRA8& image, int32_t format, const platform::CodecEncodeOptions& options,
                      std::vector<uint8_t>* out);

// Decoder target that fills an ImageBGRA8 (created at the decoded size).
class ImageBGRA8Sink final : public platform::CodecSink {
 public:
  explicit ImageBGRA8Sink(ImageBGRA8* target) : m_target(target) {}
  uint8_t* Allocate(int32_t width, int32_t height) override {
    if (m_target->Create(width, height)) return m_target->data;
    platform::Fail("memory", "no memory for the picture", ENOMEM);
    return nullptr;
  }

 private:
  ImageBGRA8* m_target;
};

// In place over count B, G, R, A pixels: lightness into B, saturation into G, hue into R;
// the fourth byte stays.
void ConvertBGRA8ToHSL(uint8_t* pixels, uint32_t count);
// The inverse on the same scales: lightness from B, saturation from G, hue from R (255 stands
// for a full turn) back to B, G, R; the fourth byte stays. Greys come back exactly.
void ConvertHSLToBGRA8(uint8_t* pixels, uint32_t count);

// Saves a JPEG file. quality 0 -> 100, 1 -> 2, 2..100 as given with 4:2:0 chroma; above 100
// the value modulo 100 (mapped the same way) with full-resolution chroma. table: 64 luminance
// values in natural order, used when non-null and its first value is not 0. 1 or 0.
[[nodiscard]] int SaveJpegFile(const char16_t* path, const ImageBGRA8& picture, int32_t quality, const uint32_t* table = nullptr);

// Index of the encoder whose MIME type equals mimeType exactly, or -1; its codec format id is
// written to formatId only when found.
int GetEncoderClsid(const char16_t* mimeType, int32_t* formatId);

// Copies a file's bytes in blocks: 1, or 0 when either file cannot be opened. Read and write
// errors arrive as platform::FileError.
[[nodiscard]] int CopyFileBytes(const char16_t* source, const char16_t* destination);

// Rotates a JPEG file without re-encoding: kind 1 clockwise 90, 2 180, 3 clockwise 270 degrees.
// The Orientation tag is removed. On any failure the file stays byte for byte as it was.
[[nodiscard]] int RotateJpegLossless(const char16_t* path, int32_t kind);
