#include "core/ImageBuffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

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
  int64_t bytes = (int64_t)w * h * pixelSize;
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
