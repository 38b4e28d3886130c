/*
 * Stores an 8-bit mask as 16-bit width and height, a 32-bit packed length and the compressed
 * samples, and reads it back. The writer packs into memory first, because the length precedes the
 * data. The reader replaces the caller's mask only after everything has unpacked.
 */
#include "core/MaskBlock.h"

#include <memory>
#include <new>
#include <utility>

#include "core/PixelStream.h"
#include "platform/Failure.h"

int WriteMaskBlock(const ImageMask8* mask, ByteStream& file) {
  // These four zero bytes read back as width 0 and height 0, so ReadMaskBlock frees its mask and
  // expects no length after them.
  if (!mask || mask->IsEmpty()) return file.WriteU32(0);
  const int w = mask->width, h = mask->height;
  if (w < 1 || h < 1 || w > 65535 || h > 65535) return platform::Fail("document", "mask size out of range");
  const size_t n = (size_t)w * h;
  // Leaves room for samples that pack badly, a tenth more plus 256 bytes: 1000 x 1000 samples get
  // 1100256.
  const size_t bound = (size_t)((double)n * 1.1 + 256);
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[bound]);
  if (!packed) return platform::Fail("memory", "no memory to pack the mask");
  size_t len = CompressBlock(mask->data, n, packed.get(), bound);
  if (!len) return 0;
  return file.WriteU16((uint16_t)w) && file.WriteU16((uint16_t)h) && file.WriteU32((uint32_t)len) &&
         file.Write(packed.get(), len);
}

int ReadMaskBlock(ByteStream& file, ImageMask8* mask) {
  if (!mask) return platform::Fail("document", "no mask to read into");
  uint16_t w, h;
  if (!file.ReadU16(w) || !file.ReadU16(h)) return 0;
  if (!w || !h) {
    mask->Free();
    return 1;
  }
  uint32_t len;
  if (!file.ReadU32(len) || !len || len > file.Remaining()) return platform::Fail("document", "mask length missing or past the end of the block");
  const size_t n = (size_t)w * h;
  // Asked before the n bytes of the mask are allocated, since w and h come from the stream.
  if (!PlausibleInflate(len, n)) return platform::Fail("document", "mask length implausible for its size");
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[len]);
  if (!packed) return platform::Fail("memory", "no memory for the packed mask");
  if (!file.ReadExact(packed.get(), len)) return 0;
  ScopedImage<ImageMask8> hold;
  ImageMask8& tmp = hold.img;
  if (!tmp.Create(w, h)) return platform::Fail("memory", "no memory for the mask");
  if (!UncompressExact(packed.get(), len, tmp.data, n)) return 0;
  std::swap(*mask, tmp);
  return 1;
}

int WriteMaskBlock(const ImageMask8* mask, platform::File& file) {
  FileStream s(file);
  return WriteMaskBlock(mask, s);
}

int ReadMaskBlock(platform::File& file, ImageMask8* mask) {
  FileStream s(file);
  return ReadMaskBlock(s, mask);
}
