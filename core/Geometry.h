// Turns, mirrors and crops of a single picture or mask.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

// Inclusive on every side: left..right and top..bottom are the columns and rows that remain.
struct InclusiveRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Each operation builds the new picture and then makes it the image's contents, reusing the
// allocation when the byte size is unchanged. 1 on success (an empty image is left as it is), 0 when
// memory for the new pixels is missing, the image then unchanged.

// 90 degrees clockwise: the result is h wide and w high; result (j, i) = source (i, h - 1 - j).
int RotateImageRight(ImageBGRA16* image);
int RotateMaskRight(ImageMask8* mask);
// 90 degrees counter-clockwise: result (j, i) = source (w - 1 - i, j).
int RotateImageLeft(ImageBGRA16* image);
int RotateMaskLeft(ImageMask8* mask);
// Left-right mirror: result (j, i) = source (w - 1 - j, i).
int FlipImageHorizontal(ImageBGRA16* image);
int FlipMaskHorizontal(ImageMask8* mask);
// Top-bottom mirror: result (j, i) = source (j, h - 1 - i).
int FlipImageVertical(ImageBGRA16* image);
int FlipMaskVertical(ImageMask8* mask);

// Keeps the pixels of |rect|. The rectangle is first put in order and clipped to the picture, and
// the caller's rectangle receives what was kept. 0 when nothing of it lies on the picture (or an
// empty image, or no memory), the image then unchanged.
int CropImage(ImageBGRA16* image, InclusiveRect* rect);
int CropMask(ImageMask8* mask, InclusiveRect* rect);
