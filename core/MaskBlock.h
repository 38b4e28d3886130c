// Stored form of a selection or mask: size and a zlib stream of the mask bytes.
#pragma once
#include "core/ByteStream.h"
#include "core/ImageBuffer.h"

// An empty mask is written as four zero bytes. 0 (nothing written) for a side above 65535 or when
// the compression fails.
[[nodiscard]] int WriteMaskBlock(const ImageMask8* mask, ByteStream& file);
// A block of size 0 frees the mask (result 1). 0 on a short or damaged block, the mask unchanged.
[[nodiscard]] int ReadMaskBlock(ByteStream& file, ImageMask8* mask);
[[nodiscard]] int WriteMaskBlock(const ImageMask8* mask, platform::File& file);
[[nodiscard]] int ReadMaskBlock(platform::File& file, ImageMask8* mask);
