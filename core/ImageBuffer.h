// In-memory pictures: one buffer layout, four pixel formats.
#pragma once
#include <cstdint>
#include <cstddef>

// Allocates |n| bytes (n is a signed 32-bit count); null on any failure.
void* AllocBlock(int32_t n);

// Plain value record shared by all pixel formats. An image is empty exactly when data is null.
struct ImageBuffer {
  uint8_t* alloc = nullptr;   // owning pointer of the raw allocation
  uint8_t* data = nullptr;    // first pixel, on a 16-byte boundary inside alloc
  int32_t width = 0;
  int32_t height = 0;
  uint32_t byteSize = 0;      // width * height * pixel size
  uint32_t pixelCount = 0;    // width * height (not kept by ImageMask8)

  bool IsEmpty() const { return data == nullptr; }
  // Releases the allocation and zeroes all six fields. Returns 0.
  int Free();

 protected:
  // Shared create rule of the formats; zeroToOne turns a 0 side into 1.
  int CreateSized(int32_t w, int32_t h, int pixelSize, bool zeroToOne);
  int CopyBytesFrom(const ImageBuffer& src, int pixelSize);
};

struct ImageBGRA8;
struct ImageBGRA16;

// u8 B, G, R, A; sRGB-encoded colour, alpha 255 opaque.
struct ImageBGRA8 : ImageBuffer {
  static constexpr int kPixelSize = 4;
  // Picture files by extension through the codec layer (core/ImageCodec.cpp).
  int LoadFile(const char16_t* path);
  int SaveFile(const char16_t* path, int withAlpha);
  int Create(int32_t w, int32_t h) { return CreateSized(w, h, kPixelSize, true); }
  int CopyFrom(const ImageBGRA8* src) { return src ? CopyBytesFrom(*src, kPixelSize) : 0; }
  uint8_t* Pixel(int x, int y) { return data + ((size_t)y * width + x) * kPixelSize; }
  const uint8_t* Pixel(int x, int y) const { return data + ((size_t)y * width + x) * kPixelSize; }
  uint8_t* Row(int y) { return data + (size_t)y * width * kPixelSize; }
  const uint8_t* Row(int y) const { return data + (size_t)y * width * kPixelSize; }
};

// One byte per pixel; 255 = fully selected. pixelCount is never set.
struct ImageMask8 : ImageBuffer {
  static constexpr int kPixelSize = 1;
  int Create(int32_t w, int32_t h);
  // Releases the memory and nulls both pointers; width, height and byteSize stay.
  int Free();
  int CopyFrom(const ImageMask8* src);
  uint8_t* Pixel(int x, int y) { return data + (size_t)y * width + x; }
  const uint8_t* Pixel(int x, int y) const { return data + (size_t)y * width + x; }
  uint8_t* Row(int y) { return data + (size_t)y * width; }
  const uint8_t* Row(int y) const { return data + (size_t)y * width; }
};

// One u16 per pixel; sizes are taken as given (0 stays 0).
struct ImageGray16 : ImageBuffer {
  static constexpr int kPixelSize = 2;
  int Create(int32_t w, int32_t h);
  uint16_t* Pixels() { return reinterpret_cast<uint16_t*>(data); }
  const uint16_t* Pixels() const { return reinterpret_cast<const uint16_t*>(data); }
  uint16_t* Row(int y) { return Pixels() + (size_t)y * width; }
  const uint16_t* Row(int y) const { return Pixels() + (size_t)y * width; }
};

// u16 B, G, R, A in linear light with Adobe RGB (1998) primaries; alpha 0xFFFF opaque.
struct ImageBGRA16 : ImageBuffer {
  static constexpr int kPixelSize = 8;
  int Create(int32_t w, int32_t h) { return CreateSized(w, h, kPixelSize, true); }
  int CopyFrom(const ImageBGRA16* src) { return src ? CopyBytesFrom(*src, kPixelSize) : 0; }
  uint16_t* Pixels() { return reinterpret_cast<uint16_t*>(data); }
  const uint16_t* Pixels() const { return reinterpret_cast<const uint16_t*>(data); }
  uint16_t* Pixel(int x, int y) { return Pixels() + ((size_t)y * width + x) * 4; }
  const uint16_t* Pixel(int x, int y) const { return Pixels() + ((size_t)y * width + x) * 4; }
  uint16_t* Row(int y) { return Pixels() + (size_t)y * width * 4; }
  const uint16_t* Row(int y) const { return Pixels() + (size_t)y * width * 4; }
};
