// Exact area-average resampling of an 8-bit picture: every output pixel is the mean of the
// source pixels under its footprint, each weighted by the fraction of it that lies inside.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

// dst is (re)created at w x h; all four channels are averaged and rounded to nearest, so a
// flat picture stays exactly flat and a whole-factor reduction is the plain block mean.
// 0 for a missing or empty source, dst == src, a side below 1, or missing memory.
int ReduceAreaAverageBGRA8(const ImageBGRA8* src, ImageBGRA8* dst, int32_t w, int32_t h);
