// Conversions between the pixel formats (the member conversions are declared with the
// formats in ImageBuffer.h).
#pragma once
#include <cstdint>

#include "core/ColorTables.h"
#include "core/ImageBuffer.h"

// sRGB 8-bit to linear 16-bit Adobe RGB; dst must have src's size. 1, or 0 when it has not.
int ConvertBGRA8ToBGRA16(const ImageBGRA8* src, ImageBGRA16* dst);
// Linear 16-bit Adobe RGB to sRGB 8-bit; dst must have src's size. 1, or 0 when it has not.
int ConvertBGRA16ToBGRA8(const ImageBGRA16* src, ImageBGRA8* dst);
// The same over a run of count pixels (4 u16 in, 4 u8 out each).
void ConvertBGRA16PixelsToBGRA8(const uint16_t* src, uint8_t* dst, int64_t count);

// The error diffusion of ImageBGRA16::ToBGRA8Dithered, each channel into its own plane of
// width x height bytes. 1, or 0 without a picture, a plane or memory.
int DitherBGRA16ToPlanes(const ImageBGRA16* src, uint8_t* blue, uint8_t* green, uint8_t* red, uint8_t* alpha);

// In place over count BGRA16 pixels: hue into R, saturation into G, lightness into B.
void ConvertBGRA16ToHSL(uint16_t* pixels, int64_t count);
void ConvertHSLToBGRA16(uint16_t* pixels, int64_t count);
// One channel of the HSL inverse for hue h (in turns).
double HueToChannel(double p, double q, double h);
