// Stored form of a layer picture: packed luma/chroma words plus an optional compressed alpha plane.
#pragma once
#include "core/ByteStream.h"
#include "core/ImageBuffer.h"

// Writes the picture at the stream's position. 0 (nothing written) for an empty picture, a side
// above 65535, or when a work buffer or the alpha compression fails.
[[nodiscard]] int WriteLayerPixels(const ImageBGRA16* image, ByteStream& file);
// Reads a stream back into |image| (created at the stored size). 0 on a short or impossible
// stream, with |image| left as it was.
[[nodiscard]] int ReadLayerPixels(ByteStream& file, ImageBGRA16* image);
[[nodiscard]] int WriteLayerPixels(const ImageBGRA16* image, platform::File& file);
[[nodiscard]] int ReadLayerPixels(platform::File& file, ImageBGRA16* image);

// The packed word of one pixel and its decoded colour (B, G, R written, alpha untouched).
uint32_t EncodePixelWord(const uint16_t* bgra);
void DecodePixelWord(uint32_t word, uint16_t* bgra);

// An image released when it leaves scope, so a file error thrown through a reader leaks nothing.
template <class T>
struct ScopedImage {
  T img;
  ScopedImage() = default;
  ScopedImage(const ScopedImage&) = delete;
  ScopedImage& operator=(const ScopedImage&) = delete;
  ~ScopedImage() { img.Free(); }
};

// zlib one-call compression at the default level into a buffer of |bound| bytes; the compressed
// length, or 0 when it did not fit.
[[nodiscard]] size_t CompressBlock(const uint8_t* src, size_t n, uint8_t* dst, size_t bound);
// Exact one-call decompression: 1 only when the stream inflates to exactly |n| bytes.
[[nodiscard]] int UncompressExact(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t n);
// Whether |n| bytes can come out of |compressed| bytes of deflate data at all.
bool PlausibleInflate(uint64_t compressed, uint64_t n);
