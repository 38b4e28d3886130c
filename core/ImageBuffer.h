// In-memory pictures: one buffer layout, four pixel formats.
#pragma once
#include <cstdint>
#include <cstddef>
#include <vector>

// Allocates |n| bytes (n is a signed 32-bit count); null on any failure.
void* AllocBlock(int32_t n);

// Left, top inclusive; right, bottom exclusive.
struct ImageRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Plain value record shared by all pixel formats. An image is empty exactly when data is null.
// Owners free images explicitly; copying the record copies the pointers, not the pixels.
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
struct ImageMask8;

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

  // Reads the colour bytes as Adobe RGB (1998) and re-encodes them as sRGB, in place.
  void AdobeRGBToSRGB();
  // In place: Y into the R byte, Cb into G, Cr into B; alpha unchanged.
  void RGBToYCbCr();
  void YCbCrToRGB();
  // N x N point samples averaged per output pixel (N = 1: nearest neighbour) from the
  // rectangle (whole picture when null or 0 wide) into dst created at w x h.
  int ResampleTo(ImageBGRA8* dst, int32_t w, int32_t h, int n, const ImageRect* rect = nullptr) const;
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

  // Byte number channel (0 B, 1 G, 2 R, 3 A) of every pixel of src.
  int FromChannel(const ImageBGRA8* src, int channel);
  // m + (255 - m) * s / 255 and m - m * s / 255 where s != 0; a copy of other when this
  // mask is empty or sized differently.
  int Union(const ImageMask8* other);
  int Subtract(const ImageMask8* other);
  // Bilinear enlargement, area-average reduction; dst is (re)created at w x h as needed.
  int ResizeBilinear(ImageMask8* dst, int32_t w, int32_t h) const;
  // Area average of the top-left srcW x srcH region into dst, already created at w x h.
  int ShrinkAreaAverage(ImageMask8* dst, int32_t w, int32_t h, int32_t srcW, int32_t srcH) const;
};

// One u16 per pixel; sizes are taken as given (0 stays 0).
struct ImageGray16 : ImageBuffer {
  static constexpr int kPixelSize = 2;
  int Create(int32_t w, int32_t h);
  uint16_t* Pixels() { return reinterpret_cast<uint16_t*>(data); }
  const uint16_t* Pixels() const { return reinterpret_cast<const uint16_t*>(data); }
  uint16_t* Row(int y) { return Pixels() + (size_t)y * width; }
  const uint16_t* Row(int y) const { return Pixels() + (size_t)y * width; }

  // Sample number channel (0 B, 1 G, 2 R, 3 A) of every pixel of src.
  int FromChannel(const ImageBGRA16* src, int channel);
  // Saves the plane as an sRGB grey picture (samples read as linear light), without alpha.
  int SaveFile(const char16_t* path) const;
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

  // mode 2: src holds Adobe RGB codes (decode only); any other mode: sRGB (decode and
  // move to the Adobe primaries).
  int FromBGRA8(const ImageBGRA8* src, int mode);
  int ToBGRA8(ImageBGRA8* dst) const;
  // Error diffusion in linear light; this image is left unchanged.
  int ToBGRA8Dithered(ImageBGRA8* dst) const;
  // sRGB-encoded luminance (6 G + 3 R + B) / 10.
  int ToGray8(ImageMask8* dst) const;
  // In place: Y into R, Cb into G, Cr into B (chroma offset 0x8000); alpha unchanged.
  void RGBToYCbCr();
  void YCbCrToRGB();
  // ResampleTo's sampling, then the 16-to-8 conversion.
  int ResampleToBGRA8(ImageBGRA8* dst, int32_t w, int32_t h, int n, const ImageRect* rect = nullptr) const;
};

// Owned ImageBGRA8 cells in order, usually cut from one horizontal strip picture.
class ImageList {
 public:
  ImageList() = default;
  ~ImageList() { Free(); }
  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;

  int Count() const { return (int)m_images.size(); }
  ImageBGRA8* Get(int i) const { return i >= 0 && i < Count() ? m_images[i] : nullptr; }
  ImageBGRA8* operator[](int i) const { return Get(i); }

  // Frees every image; the storage stays.
  void Clear();
  // Clear, then release the storage.
  void Free();
  // Cuts the picture into cells of cellWidth x picture height, appended in order.
  int LoadStrip(const char16_t* path, int cellWidth);
  int AppendStrip(const char16_t* path, int cellWidth);
  int AppendCopies(const ImageList* other);
  int AppendCopy(const ImageBGRA8* image);
  int AppendFile(const char16_t* path);
  // Resamples images first .. last - 1 (last -1: to the end) to the width, keeping the aspect.
  int ScaleToWidth(int width, int first, int last);

 private:
  ImageBGRA8* AppendNew();
  std::vector<ImageBGRA8*> m_images;
};

// Copies text into n units; text of n - 1 units or more keeps n - 3 units and gets "..".
void CopyStringCut(char16_t* dst, int n, const char16_t* src);
// The file name with its extension, the name cut like CopyStringCut to fit n units.
void GetFileNameCut(const char16_t* path, char16_t* dst, int n);
