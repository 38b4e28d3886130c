/*
 * Fills, copies and reorders the float tensors and byte maps that the network code works on. A
 * conversion from a picture sizes the tensor through Create, writes it in interleaved order and
 * leaves planar at 0; ToPlanar then rearranges the same buffer and sets the flag. PixelPtr does
 * not look at that flag, so its addresses mean pixels only before ToPlanar has run. Both Create
 * functions share one size check and reuse the buffer when the shape stays the same.
 */
#include "nn/NNImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/ImageBuffer.h"

float* AllocFloats(int64_t n) {
  if (n < 1 || n > std::numeric_limits<int64_t>::max() / 8) return nullptr;
  // 64-byte alignment keeps vector loads of a row start inside one cache line.
  size_t bytes = ((size_t)n * sizeof(float) + 63) & ~(size_t)63;
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 17 floats
  // are 68 bytes and take 128.
  return static_cast<float*>(std::aligned_alloc(64, bytes));
}

void FreeFloats(float* p) { std::free(p); }

namespace {
// Element count of a shape, or -1 when a side is out of range or the byte size would not
// fit the signed 32-bit count the tensor keeps.
int64_t CheckedCount(int32_t w, int32_t h, int32_t ch, int elemBytes) {
  if (w < 1 || h < 1 || ch < 1 || ch > CNNImage::kMaxChannels) return -1;
  int64_t n = (int64_t)w * h * ch;
  if (n * elemBytes > std::numeric_limits<int32_t>::max()) return -1;
  return n;
}
}  // namespace

void CNNImage::Release() {
  FreeFloats(data);
  data = nullptr;
  width = height = channels = 0;
}

int CNNImage::Create(int32_t w, int32_t h, int32_t ch) {
  if (data && w == width && h == height && ch == channels) return 1;
  int64_t n = CheckedCount(w, h, ch, 4);
  // The shape is checked before Release, so a rejected request leaves the old tensor intact.
  if (n < 0) return 0;
  Release();
  data = AllocFloats(n);
  if (!data) return 0;
  width = w;
  height = h;
  channels = ch;
  stride = w * ch;
  byteSize = (int32_t)(n * 4);
  planeSize = w * h;
  planar = 0;  // a fresh buffer is filled in interleaved order
  return 1;
}

int CNNImage::CopyFrom(const CNNImage& other) {
  if (&other == this) return data != nullptr;
  if (!other.data || !Create(other.width, other.height, other.channels)) return 0;
  std::memcpy(data, other.data, (size_t)byteSize);
  // The bytes were copied in the other tensor's order, so its flag has to come along; Create
  // either cleared the flag or kept the old one.
  planar = other.planar;
  return 1;
}

void CNNImage::Clear() {
  if (data) std::memset(data, 0, (size_t)byteSize);
}

float* CNNImage::PixelPtr(int32_t x, int32_t y) {
  if (!data || x < 0 || y < 0 || x >= width || y >= height) return nullptr;
  return data + (size_t)y * stride + (size_t)x * channels;
}

const float* CNNImage::PixelPtr(int32_t x, int32_t y) const {
  return const_cast<CNNImage*>(this)->PixelPtr(x, y);
}

namespace {
// Shared fill of the three conversions: |pixel| returns the source address of a clamped
// pixel, |n| channels are read from it and scaled.
template <typename Src, typename Sample>
int FillFrom(CNNImage& t, const Src& image, const NNRect& r, int n, double scale, Sample sample) {
  // The sides are computed in 64 bits because right - left of two extreme 32-bit values does not
  // fit 32 bits.
  int64_t rw = (int64_t)r.right - r.left, rh = (int64_t)r.bottom - r.top;
  if (!image.data || image.width < 1 || image.height < 1 || rw < 1 || rh < 1 || rw > INT32_MAX ||
      rh > INT32_MAX || !t.Create((int32_t)rw, (int32_t)rh, n)) {
    t.Release();  // a failed conversion leaves no stale contents behind
    return 0;
  }
  // Create returns early for an unchanged shape and keeps the flag, so a tensor reused after
  // ToPlanar would still be marked as planes.
  t.planar = 0;
  for (int32_t y = 0; y < t.height; ++y) {
    int32_t sy = (int32_t)std::clamp<int64_t>((int64_t)r.top + y, 0, image.height - 1);
    float* out = t.data + (size_t)y * t.stride;
    for (int32_t x = 0; x < t.width; ++x) {
      // Clamping repeats the edge pixel: with left = -2 the columns 0, 1, 2, 3 read source columns
      // 0, 0, 0, 1.
      int32_t sx = (int32_t)std::clamp<int64_t>((int64_t)r.left + x, 0, image.width - 1);
      for (int c = 0; c < n; ++c) *out++ = (float)(sample(image, sx, sy, c) * scale);
    }
  }
  return 1;
}
}  // namespace

int CNNImage::FromImage16(const ImageBGRA16& image, const NNRect& rect) {
  return FillFrom(*this, image, rect, 3, 1.0 / 65535.0,
                  [](const ImageBGRA16& im, int x, int y, int c) { return im.Pixel(x, y)[c]; });
}

int CNNImage::FromImage8(const ImageBGRA8& image, const NNRect& rect) {
  return FillFrom(*this, image, rect, 3, 1.0 / 255.0,
                  [](const ImageBGRA8& im, int x, int y, int c) { return im.Pixel(x, y)[c]; });
}

int CNNImage::FromGray8(const ImageMask8& plane, const NNRect& rect) {
  return FillFrom(*this, plane, rect, 1, 1.0 / 255.0,
                  [](const ImageMask8& im, int x, int y, int) { return *im.Pixel(x, y); });
}

int CNNImage::ToPlanar() {
  // A second pass over data already in planes would scramble it.
  if (planar) return 1;
  if (!data) return 0;
  float* scratch = AllocFloats((int64_t)planeSize * channels);
  if (!scratch) return 0;
  const float* src = data;
  // Two pixels of three channels, B0 G0 R0 B1 G1 R1, become B0 B1 G0 G1 R0 R1. The result is
  // copied back, so pointers to data stay valid but now see the new order.
  for (int32_t p = 0; p < planeSize; ++p)
    for (int32_t c = 0; c < channels; ++c) scratch[(size_t)c * planeSize + p] = *src++;
  std::memcpy(data, scratch, (size_t)byteSize);
  FreeFloats(scratch);
  planar = 1;
  return 1;
}

void CNNPosMap::Release() {
  std::free(data);
  data = nullptr;
  width = height = channels = 0;
}

int CNNPosMap::Create(int32_t w, int32_t h, int32_t ch) {
  if (data && w == width && h == height && ch == channels) return 1;
  int64_t n = CheckedCount(w, h, ch, 1);
  if (n < 0) return 0;
  Release();
  data = static_cast<uint8_t*>(std::malloc((size_t)n));
  if (!data) return 0;
  width = w;
  height = h;
  channels = ch;
  stride = w * ch;
  byteSize = (int32_t)n;
  return 1;
}

uint8_t* CNNPosMap::PixelPtr(int32_t x, int32_t y) {
  if (!data || x < 0 || y < 0 || x >= width || y >= height) return nullptr;
  return data + (size_t)y * stride + (size_t)x * channels;
}
