// Resamplers and the small blur that work on whole buffers (the member resamplers are
// declared with the formats in ImageBuffer.h).
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

// Bilinear, corner-aligned resample of src's top-left regionW x regionH (-1: whole) into
// dst, which must already be w x h. Weights are f and 255 - f, so white comes out as 253.
int ResampleBilinearBGRA8(const ImageBGRA8* src, ImageBGRA8* dst, int32_t w, int32_t h,
                          int32_t regionW, int32_t regionH);

// Copies src into dst and blurs all four channels with an integer sigma (1 or more). Unlike
// CGaussBlur, the window along the rows reaches only sigma - 1 pixels each side, so the rows'
// taps sum to less than one and the picture comes out dimmed: the fade effect's backdrop is
// tuned to that.
int GaussianBlurNarrowRowsBGRA8(const ImageBGRA8* src, ImageBGRA8* dst, int sigma);

// One blur pass over length BGRA8 pixels: line is contiguous, output pixels are outStep
// bytes apart. weights holds the taps one-sided (weights[0] is the centre, 2048 the unit);
// the window spans offsets -(radius - 1) .. radius - 1.
void GaussianPassBGRA8(const uint8_t* line, uint8_t* output, int32_t outStep,
                       const int32_t* weights, int taps, int radius, int32_t length);

// Cubic resampling weight of |distance / scale| (six times a Mitchell-Netravali cubic).
float CubicWeight(float distance, float scale);
