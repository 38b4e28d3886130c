// Float tensors of the network engine (width x height x channels) and the byte map that
// max pooling fills with window positions.
#pragma once
#include <cstdint>

struct ImageBGRA16;
struct ImageBGRA8;
struct ImageMask8;

// Left and top inclusive, right and bottom exclusive; may reach outside the image.
struct NNRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class CNNImage {
 public:
  static constexpr int kMaxChannels = 1024;

  float* data = nullptr;   // owned; null when empty
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  int32_t stride = 0;      // floats per row = width * channels
  int32_t byteSize = 0;    // width * height * channels * 4
  int32_t planeSize = 0;   // width * height
  int32_t planar = 0;      // 1 after ToPlanar: element (x, y, c) at c * planeSize + y * width + x

  CNNImage() = default;
  CNNImage(const CNNImage&) = delete;             // copies are explicit (CopyFrom)
  CNNImage& operator=(const CNNImage&) = delete;
  virtual ~CNNImage() { CNNImage::Release(); }

  // Frees the data; width, height and channels become 0, the rest keep their values.
  virtual void Release();

  // Same shape: 1 at once, buffer and contents kept. A side below 1, channels outside
  // 1..1024 or a byte size beyond a signed 32-bit count: 0, tensor unchanged. Otherwise a
  // fresh uncleared buffer; 0 with the tensor empty when the allocation fails.
  int Create(int32_t w, int32_t h, int32_t ch);
  int CopyFrom(const CNNImage& other);
  // Sets every element to 0 (nothing when empty).
  void Clear();

  // Address of pixel (x, y) in interleaved order; null outside the tensor or without data.
  float* PixelPtr(int32_t x, int32_t y);
  const float* PixelPtr(int32_t x, int32_t y) const;

  // Fill from a rectangle of a picture, reading beyond its edges as the nearest edge pixel.
  // Channels 0..2 take B, G, R scaled to 0..1; a grey plane gives one channel.
  int FromImage16(const ImageBGRA16& image, const NNRect& rect);
  int FromImage8(const ImageBGRA8& image, const NNRect& rect);
  int FromGray8(const ImageMask8& plane, const NNRect& rect);

  // Reorders the elements into channel planes (once); 0 when the scratch cannot be allocated.
  int ToPlanar();
};

class CNNPosMap {
 public:
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  int32_t stride = 0;     // width * channels
  int32_t byteSize = 0;   // width * height * channels

  CNNPosMap() = default;
  CNNPosMap(const CNNPosMap&) = delete;
  CNNPosMap& operator=(const CNNPosMap&) = delete;
  virtual ~CNNPosMap() { CNNPosMap::Release(); }

  virtual void Release();
  // The rules of CNNImage::Create, one byte per element.
  int Create(int32_t w, int32_t h, int32_t ch);
  uint8_t* PixelPtr(int32_t x, int32_t y);
};

// Aligned float storage shared by the tensors and matrices: null on failure or n < 1.
float* AllocFloats(int64_t n);
void FreeFloats(float* p);
