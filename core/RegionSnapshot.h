// Lossless 8-bit region pictures: a fine plane of low bits and a compressed coarse plane of YCbCr.
#pragma once
#include "core/ByteStream.h"
#include "core/ImageBuffer.h"

// One rectangle (right and bottom exclusive) of an 8-bit picture, with its alpha when asked.
// 0 (nothing written) for a region that is empty or not inside the picture, or a failed compression.
int WriteRegionBGRA8(const ImageBGRA8* picture, ByteStream& file, const ImageRect& region, int withAlpha);
// Reads a region written for the same rectangle. 0 for a region that is empty or not inside the
// picture, or a short or damaged block; the picture then keeps its pixels.
int ReadRegionBGRA8(ByteStream& file, ImageBGRA8* picture, const ImageRect& region);

// A whole 16-bit picture at 8-bit precision; the reader's image must have the writer's size.
int WriteRegionSnapshot(const ImageBGRA16* image, ByteStream& file);
int ReadRegionSnapshot(ByteStream& file, ImageBGRA16* image);

int WriteRegionBGRA8(const ImageBGRA8* picture, platform::File& file, const ImageRect& region, int withAlpha);
int ReadRegionBGRA8(platform::File& file, ImageBGRA8* picture, const ImageRect& region);
int WriteRegionSnapshot(const ImageBGRA16* image, platform::File& file);
int ReadRegionSnapshot(platform::File& file, ImageBGRA16* image);
