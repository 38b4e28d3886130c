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

// In place over count BGRA16 pixels: hue into R, saturation into G, lightness into B.
void ConvertBGRA16ToHSL(uint16_t* pixels, int64_t count);
void ConvertHSLToBGRA16(uint16_t* pixels, int64_t count);
// One channel of the HSL inverse for hue h (in turns).
double HueToChannel(double p, double q, double h);
