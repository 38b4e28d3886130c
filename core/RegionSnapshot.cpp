/*
 * Packs a rectangle of 8-bit pixels into a stream block and unpacks it again. The pixels go to
 * YCbCr, then each splits into a byte of low bits, stored raw, and a 16-bit word of high bits,
 * stored compressed. The block holds the low bits, a length and the packed words, then a flag byte
 * and, if that is set, a length and the packed alpha. It does not record its width or height, so
 * the reader must be given the same size. The 16-bit snapshot functions convert the whole picture
 * and use the same region code.
 */
#include "core/RegionSnapshot.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/PixelStream.h"
#include "platform/Failure.h"
#include "platform/Compress.h"

namespace {

// Passing also means that width and height are at least 1, so the callers never work with zero
// pixels.
bool RegionInside(const ImageBuffer& pic, const ImageRect& r) {
  return !pic.IsEmpty() && r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top &&
         r.right <= pic.width && r.bottom <= pic.height;
}

// Room for the compressed plane: a fifth more than the plane, and never less than zlib may need
// for a small or incompressible one.
size_t PackBound(size_t n) { return std::max<size_t>((size_t)(n * 1.2), platform::CompressBound(n)); }

}  // namespace

int WriteRegionBGRA8(const ImageBGRA8* picture, ByteStream& file, const ImageRect& region, int withAlpha) {
  if (!picture || !RegionInside(*picture, region)) return platform::Fail("document", "region outside the picture");
  const int w = region.right - region.left, h = region.bottom - region.top;
  const size_t n = (size_t)w * h;
  ScopedImage<ImageBGRA8> copy;
  if (!copy.img.Create(w, h)) return platform::Fail("memory", "no memory for the region copy");
  for (int y = 0; y < h; ++y)
    std::memcpy(copy.img.Row(y), picture->Pixel(region.left, region.top + y), (size_t)w * 4);
  // Alpha is taken from the copy before the colour conversion, so it does not depend on what that
  // does to the fourth byte.
  std::unique_ptr<uint8_t[]> alpha;
  if (withAlpha) {
    alpha.reset(new (std::nothrow) uint8_t[n]);
    if (!alpha) return platform::Fail("memory", "no memory for the region alpha");
    for (size_t i = 0; i < n; ++i) alpha[i] = copy.img.data[i * 4 + 3];
  }
  copy.img.RGBToYCbCr();

  std::unique_ptr<uint8_t[]> fine(new (std::nothrow) uint8_t[n]);
  std::unique_ptr<uint8_t[]> coarse(new (std::nothrow) uint8_t[n * 2]);
  // Sized for the coarse plane of two bytes per pixel; the alpha plane has half as many bytes and
  // reuses the same bound.
  const size_t bound = PackBound(n * 2);
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[bound]);
  if (!fine || !coarse || !packed) return platform::Fail("memory", "no memory to pack the region");
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = copy.img.data + i * 4;
    // The converted pixel holds Y in byte 2, Cb in byte 1 and Cr in byte 0. The fine byte takes
    // their low 4, 2 and 2 bits, the coarse word their high 4, 6 and 6. For Y 183, Cb 130, Cr 125
    // the fine byte is 7<<4 | 2<<2 | 1 = 121 and the coarse word is 11<<12 | 32<<6 | 31 = 47135.
    const unsigned yv = p[2], cb = p[1], cr = p[0];
    fine[i] = (uint8_t)(((yv & 15) << 4) | ((cb & 3) << 2) | (cr & 3));
    PutU16(coarse.get() + i * 2, (uint16_t)(((yv >> 4) << 12) | ((cb >> 2) << 6) | (cr >> 2)));
  }
  const size_t coarseLen = CompressBlock(coarse.get(), n * 2, packed.get(), bound);
  if (!coarseLen) return 0;
  std::unique_ptr<uint8_t[]> packedAlpha;
  size_t alphaLen = 0;
  if (withAlpha) {
    packedAlpha.reset(new (std::nothrow) uint8_t[bound]);
    if (!packedAlpha) return platform::Fail("memory", "no memory to pack the region alpha");
    alphaLen = CompressBlock(alpha.get(), n, packedAlpha.get(), bound);
    if (!alphaLen) return 0;
  }

  // Both planes are already compressed here, so from now on only a failing write can leave a
  // partial block behind.
  if (!file.Write(fine.get(), n) || !file.WriteU32((uint32_t)coarseLen) || !file.Write(packed.get(), coarseLen) ||
      !file.WriteU8(withAlpha ? 1 : 0))
    return 0;
  if (withAlpha)
    return file.WriteU32((uint32_t)alphaLen) && file.Write(packedAlpha.get(), alphaLen);
  return 1;
}

int ReadRegionBGRA8(ByteStream& file, ImageBGRA8* picture, const ImageRect& region) {
  if (!picture || !RegionInside(*picture, region)) return platform::Fail("document", "region outside the picture");
  const int w = region.right - region.left, h = region.bottom - region.top;
  const size_t n = (size_t)w * h;
  // The fine plane is stored raw at one byte per pixel, so fewer than n bytes left means a cut
  // block, found before anything is allocated.
  if (n > file.Remaining()) return platform::Fail("document", "region pixels cut short");
  std::unique_ptr<uint8_t[]> fine(new (std::nothrow) uint8_t[n]);
  if (!fine) return platform::Fail("memory", "no memory for the region", ENOMEM);
  if (!file.ReadExact(fine.get(), n)) return 0;
  uint32_t len;
  // A zero length is refused because the coarse plane is never empty.
  if (!file.ReadU32(len) || !len || len > file.Remaining() || !PlausibleInflate(len, n * 2)) return platform::Fail("document", "region data length missing, past the end or implausible");
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[len]);
  std::unique_ptr<uint8_t[]> coarse(new (std::nothrow) uint8_t[n * 2]);
  if (!packed || !coarse) return platform::Fail("memory", "no memory for the region", ENOMEM);
  if (!file.ReadExact(packed.get(), len)) return 0;
  if (!UncompressExact(packed.get(), len, coarse.get(), n * 2)) return 0;

  ScopedImage<ImageBGRA8> out;
  if (!out.img.Create(w, h)) return platform::Fail("memory", "no memory for the region");
  for (size_t i = 0; i < n; ++i) {
    const unsigned c = GetU16(coarse.get() + i * 2), f = fine[i];
    uint8_t* p = out.img.data + i * 4;
    // Reverses the writer's split: coarse 47135 and fine 121 give Y 11<<4 | 7 = 183, Cb 32<<2 | 2
    // = 130 and Cr 31<<2 | 1 = 125.
    p[2] = (uint8_t)(((c >> 12) << 4) | (f >> 4));
    p[1] = (uint8_t)((((c >> 6) & 63) << 2) | ((f >> 2) & 3));
    p[0] = (uint8_t)(((c & 63) << 2) | (f & 3));
    p[3] = 255;
  }
  out.img.YCbCrToRGB();

  uint8_t flag = 0;
  // A stream that ends before the flag byte counts as a region without alpha, not as an error.
  if (file.Read(&flag, 1) == 1 && flag) {
    uint32_t alen;
    if (!file.ReadU32(alen) || alen > file.Remaining()) return platform::Fail("document", "region alpha length past the end of the block");
    std::unique_ptr<uint8_t[]> apacked(new (std::nothrow) uint8_t[alen ? alen : 1]);
    if (!apacked) return platform::Fail("memory", "no memory for the region alpha", ENOMEM);
    // The packed alpha is read even when its length is implausible, which leaves the stream just
    // past the block. Bytes that cannot be read fail the call, while bytes that do not inflate do
    // not.
    if (!file.ReadExact(apacked.get(), alen)) return 0;
    std::unique_ptr<uint8_t[]> alpha;
    if (PlausibleInflate(alen, n)) alpha.reset(new (std::nothrow) uint8_t[n]);
    // Alpha that does not inflate leaves the region opaque.
    if (alpha && UncompressExact(apacked.get(), alen, alpha.get(), n))
      for (size_t i = 0; i < n; ++i) out.img.data[i * 4 + 3] = alpha[i];
  }
  // The caller's picture is first touched here, after the last check that can fail.
  for (int y = 0; y < h; ++y)
    std::memcpy(picture->Pixel(region.left, region.top + y), out.img.Row(y), (size_t)w * 4);
  return 1;
}

int WriteRegionSnapshot(const ImageBGRA16* image, ByteStream& file) {
  if (!image || image->IsEmpty()) return platform::Fail("document", "no picture to snapshot");
  ScopedImage<ImageBGRA8> pic;
  if (!image->ToBGRA8(&pic.img)) return platform::Fail("memory", "no memory for the snapshot");
  // One pixel with alpha below 255 is enough to store the alpha plane. A fully opaque picture
  // skips it, and the reader fills in 255.
  bool translucent = false;
  for (uint32_t i = 0; i < pic.img.byteSize; i += 4)
    if (pic.img.data[i + 3] < 255) {
      translucent = true;
      break;
    }
  ImageRect all;
  all.right = pic.img.width;
  all.bottom = pic.img.height;
  return WriteRegionBGRA8(&pic.img, file, all, translucent ? 1 : 0);
}

int ReadRegionSnapshot(ByteStream& file, ImageBGRA16* image) {
  if (!image || image->IsEmpty()) return platform::Fail("document", "no picture to restore into");
  ScopedImage<ImageBGRA8> pic;
  if (!pic.img.Create(image->width, image->height)) return platform::Fail("memory", "no memory for the snapshot");
  ImageRect all;
  all.right = image->width;
  all.bottom = image->height;
  // Decoding goes to the temporary picture, so a bad block returns before image is changed.
  if (!ReadRegionBGRA8(file, &pic.img, all)) return 0;
  return image->FromBGRA8(&pic.img, 1);
}

int WriteRegionBGRA8(const ImageBGRA8* picture, platform::File& file, const ImageRect& region, int withAlpha) {
  // The FileStream argument selects the ByteStream overload, so this does not call itself.
  FileStream s(file);
  return WriteRegionBGRA8(picture, s, region, withAlpha);
}

int ReadRegionBGRA8(platform::File& file, ImageBGRA8* picture, const ImageRect& region) {
  FileStream s(file);
  return ReadRegionBGRA8(s, picture, region);
}

int WriteRegionSnapshot(const ImageBGRA16* image, platform::File& file) {
  FileStream s(file);
  return WriteRegionSnapshot(image, s);
}

int ReadRegionSnapshot(platform::File& file, ImageBGRA16* image) {
  FileStream s(file);
  return ReadRegionSnapshot(s, image);
}
