#include "core/ImageBuffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/ImageParallel.h"

void* AllocBlock(int32_t n) {
  int64_t bytes = n < 0 ? -(int64_t)n : (int64_t)n;
  if (bytes >= ((int64_t)1 << 31)) return nullptr;
  return ::operator new((size_t)bytes, std::nothrow);
}

static void ReleaseBlock(uint8_t* p) { ::operator delete(p); }

// The data pointer goes to the next multiple of 16, a full 16 bytes on when already aligned.
static uint8_t* AlignedStart(uint8_t* alloc) {
  uintptr_t a = reinterpret_cast<uintptr_t>(alloc);
  return alloc + (16 - (a & 15));
}

// Byte size of w x h pixels plus the 16 alignment bytes, or -1 when it leaves a signed 32-bit count.
static int64_t AllocationSize(int32_t w, int32_t h, int pixelSize) {
  if (w < 0 || h < 0) return -1;
  int64_t pixels = (int64_t)w * h;
  if (pixels > INT32_MAX) return -1;  // keeps the product below from overflowing
  int64_t bytes = pixels * pixelSize;
  if (bytes + 16 > INT32_MAX) return -1;
  return bytes;
}

int ImageBuffer::Free() {
  if (data) ReleaseBlock(alloc);
  alloc = nullptr;
  data = nullptr;
  width = height = 0;
  byteSize = pixelCount = 0;
  return 0;
}

int ImageBuffer::CreateSized(int32_t w, int32_t h, int pixelSize, bool zeroToOne) {
  if (zeroToOne) {
    if (w == 0) w = 1;
    if (h == 0) h = 1;
  }
  if (data && w == width && h == height) return 1;
  Free();
  int64_t bytes = AllocationSize(w, h, pixelSize);
  if (bytes < 0) return 0;
  auto* block = static_cast<uint8_t*>(AllocBlock((int32_t)(bytes + 16)));
  if (!block) return 0;
  alloc = block;
  data = AlignedStart(block);
  width = w;
  height = h;
  byteSize = (uint32_t)bytes;
  pixelCount = (uint32_t)((int64_t)w * h);
  return 1;
}

int ImageBuffer::CopyBytesFrom(const ImageBuffer& src, int pixelSize) {
  if (src.IsEmpty()) return 0;
  if (&src == this) return 1;
  if (data && byteSize == src.byteSize) {
    width = src.width;
    height = src.height;
    pixelCount = src.pixelCount;
  } else if (!CreateSized(src.width, src.height, pixelSize, false)) {
    return 0;
  }
  byteSize = src.byteSize;
  std::memcpy(data, src.data, byteSize);
  return 1;
}

int ImageMask8::Create(int32_t w, int32_t h) {
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  if (data && w == width && h == height) return 1;
  Free();
  int64_t bytes = AllocationSize(w, h, 1);
  if (bytes < 0) return 0;
  auto* block = static_cast<uint8_t*>(AllocBlock((int32_t)(bytes + 16)));
  if (!block) return 0;
  alloc = block;
  data = AlignedStart(block);
  width = w;
  height = h;
  byteSize = (uint32_t)bytes;
  return 1;
}

int ImageMask8::Free() {
  if (alloc) ReleaseBlock(alloc);
  alloc = nullptr;
  data = nullptr;
  return 0;
}

int ImageMask8::CopyFrom(const ImageMask8* src) {
  if (!src || src->IsEmpty()) return 0;
  if (src == this) return 1;
  if (!Create(src->width, src->height)) return 0;
  std::memcpy(data, src->data, byteSize);
  return 1;
}

int ImageGray16::Create(int32_t w, int32_t h) {
  if (data && w == width && h == height) return 1;
  // Free of the mask kind: release and null the pointers only.
  if (alloc) ::operator delete(alloc);
  alloc = nullptr;
  data = nullptr;
  int64_t bytes = AllocationSize(w, h, 2);
  if (bytes < 0) return 0;
  auto* block = static_cast<uint8_t*>(AllocBlock((int32_t)(bytes + 16)));
  if (!block) return 0;
  alloc = block;
  data = AlignedStart(block);
  width = w;
  height = h;
  byteSize = (uint32_t)bytes;
  pixelCount = (uint32_t)((int64_t)w * h);
  return 1;
}

// One channel of a four-channel picture into a one-channel picture of the same sample type.
template <class Plane, class Pixels>
static int CopyChannel(Plane* self, const Pixels* src, int channel) {
  if (!src || src->IsEmpty() || channel < 0 || channel > 3) return 0;
  if (!self->Create(src->width, src->height)) return 0;
  const int32_t w = self->width;
  ForEachRowBand(self->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const auto* s = src->Row(y) + channel;
      auto* d = self->Row(y);
      static_assert(sizeof(*s) == sizeof(*d));
      for (int32_t x = 0; x < w; ++x) d[x] = s[x * 4];
    }
  });
  return 1;
}

int ImageMask8::FromChannel(const ImageBGRA8* src, int channel) { return CopyChannel(this, src, channel); }

int ImageGray16::FromChannel(const ImageBGRA16* src, int channel) { return CopyChannel(this, src, channel); }

// Shared frame of Union and Subtract: combine where the other mask is set, or take a copy
// of the other when the two cannot be combined.
template <class Op>
static int CombineMasks(ImageMask8* self, const ImageMask8* other, Op op) {
  if (!other || other->IsEmpty()) return 0;
  if (self->IsEmpty() || self->width != other->width || self->height != other->height)
    return self->CopyFrom(other);
  const int32_t w = self->width;
  ForEachRowBand(self->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* m = self->Row(y);
      const uint8_t* s = other->Row(y);
      for (int32_t x = 0; x < w; ++x)
        if (s[x]) m[x] = op(m[x], s[x]);
    }
  });
  return 1;
}

int ImageMask8::Union(const ImageMask8* other) {
  return CombineMasks(this, other, [](unsigned m, unsigned s) {
    return (uint8_t)(m + (255 - m) * s / 255);
  });
}

int ImageMask8::Subtract(const ImageMask8* other) {
  return CombineMasks(this, other, [](unsigned m, unsigned s) {
    return (uint8_t)(m - m * s / 255);
  });
}

static size_t Length16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void CopyStringCut(char16_t* dst, int n, const char16_t* src) {
  if (!dst || n <= 0) return;
  if (!src) {
    dst[0] = 0;
    return;
  }
  size_t len = Length16(src);
  if (len < (size_t)n - 1) {
    std::memcpy(dst, src, len * sizeof(char16_t));
    dst[len] = 0;
    return;
  }
  // Too long: keep n - 3 units and mark the cut with "..", as far as the array allows.
  int keep = n >= 3 ? n - 3 : 0;
  std::memcpy(dst, src, (size_t)keep * sizeof(char16_t));
  int pos = keep;
  while (pos < n - 1) dst[pos++] = u'.';
  dst[pos] = 0;
}

void GetFileNameCut(const char16_t* path, char16_t* dst, int n) {
  if (!dst || n <= 0) return;
  dst[0] = 0;
  if (!path) return;
  size_t len = Length16(path);
  size_t start = len;
  while (start > 0 && path[start - 1] != u'/') --start;
  size_t dot = len;
  for (size_t i = len; i > start; --i)
    if (path[i - 1] == u'.') {
      dot = i - 1;
      break;
    }
  size_t nameLen = dot - start, extLen = len - dot;
  if (nameLen > 255 || extLen > 15) return;

  char16_t name[256];
  std::memcpy(name, path + start, nameLen * sizeof(char16_t));
  name[nameLen] = 0;
  // The name gets 16 units less than the whole, leaving room for the extension.
  if (n > 16) CopyStringCut(dst, n - 16, name);
  size_t pos = Length16(dst);
  for (size_t i = 0; i < extLen && pos < (size_t)n - 1; ++i) dst[pos++] = path[dot + i];
  dst[pos] = 0;
}
