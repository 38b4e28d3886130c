/*
 * Stores a picture as a magic number, width and height of 32 bits each, followed by the raw
 * samples, and reads it back. The reader takes the fields in the same order and checks them before
 * it creates a picture. The platform::File overloads wrap the file in a FileStream and run the
 * same code.
 */
#include "core/LosslessPixels.h"

#include <bit>
#include <utility>

#include "core/PixelStream.h"
#include "platform/Failure.h"

namespace {
constexpr uint32_t kLosslessMagic = 0x314C5651;  // "QVL1"
// The samples are stored as the machine holds them, which is little-endian here.
static_assert(std::endian::native == std::endian::little);
}  // namespace

int WriteLosslessPixels(const ImageBGRA16* image, ByteStream& file) {
  if (!image || image->IsEmpty() || image->width < 1 || image->height < 1)
    return platform::Fail("document", "no picture to keep");
  if (!file.WriteU32(kLosslessMagic) || !file.WriteU32((uint32_t)image->width) ||
      !file.WriteU32((uint32_t)image->height))
    return platform::Fail("document", "picture header could not be written");
  // The samples go out as one block, which relies on rows lying in data without gaps.
  if (!file.Write(image->data, (size_t)image->width * image->height * ImageBGRA16::kPixelSize))
    return platform::Fail("document", "picture samples could not be written");
  return 1;
}

int ReadLosslessPixels(ByteStream& file, ImageBGRA16* image) {
  if (!image) return platform::Fail("document", "no picture to read into");
  uint32_t magic = 0, w = 0, h = 0;
  if (!file.ReadU32(magic) || !file.ReadU32(w) || !file.ReadU32(h)) return 0;
  if (magic != kLosslessMagic) return platform::Fail("document", "not a kept picture");
  if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return platform::Fail("document", "kept picture of no size");
  const uint64_t bytes = (uint64_t)w * h * ImageBGRA16::kPixelSize;
  // The size is compared with what the stream has left before Create takes any memory.
  if (bytes > 0xFFFFFFFFull || bytes > file.Remaining()) return platform::Fail("document", "kept picture cut short");
  // Samples are read into a separate picture and swapped in last, so a failed read does not
  // disturb the caller's.
  ScopedImage<ImageBGRA16> hold;
  if (!hold.img.Create((int32_t)w, (int32_t)h)) return platform::Fail("memory", "no memory for the kept picture");
  if (!file.ReadExact(hold.img.data, (size_t)bytes)) return 0;
  std::swap(*image, hold.img);
  return 1;
}

int WriteLosslessPixels(const ImageBGRA16* image, platform::File& file) {
  FileStream s(file);
  return WriteLosslessPixels(image, s);
}

int ReadLosslessPixels(platform::File& file, ImageBGRA16* image) {
  FileStream s(file);
  return ReadLosslessPixels(s, image);
}
