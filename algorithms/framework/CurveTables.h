// Tone tables applied to whole pixels, and the image scope guard the tone algorithms share.
#pragma once
#include <cstdint>

#include "algorithms/framework/ToneLut.h"
#include "core/ImageBuffer.h"

// The image types have no destructor; this frees a temporary on every return path.
class ScopedImage16 {
 public:
  ScopedImage16() = default;
  ~ScopedImage16() { image.Free(); }
  ScopedImage16(const ScopedImage16&) = delete;
  ScopedImage16& operator=(const ScopedImage16&) = delete;
  ImageBGRA16* operator->() { return &image; }
  ImageBGRA16* get() { return &image; }
  ImageBGRA16 image;
};

void FillIdentityLut(uint16_t* lut);

// Rows y0..y1-1 of src into the same rows of dst (same width): B, G and R through their tables,
// alpha copied. src and dst may be the same image. With |stream| the rows of a separate dst are
// written past the caches: for pictures far larger than the caches, whose rows nobody reads soon.
void ApplyLutsToRows(const ImageBGRA16& src, ImageBGRA16& dst, int32_t y0, int32_t y1, const uint16_t* lutB,
                     const uint16_t* lutG, const uint16_t* lutR, bool stream = false);

// Whether a tone pass from src into dst should stream its writes (see ApplyLutsToRows).
bool ShouldStreamTonePass(const ImageBGRA16& src, const ImageBGRA16& dst);

// The whole picture, on all cores when it is large. dst is made src's size (it may be src).
// 0 when src holds no pixels or dst cannot be created.
int ApplyLutsToImage(const ImageBGRA16& src, ImageBGRA16& dst, const uint16_t* lutB, const uint16_t* lutG,
                     const uint16_t* lutR);

// Makes dst the size of src (keeping its memory when the size is the same); 0 on failure.
int MatchImageSize(const ImageBGRA16& src, ImageBGRA16& dst);
