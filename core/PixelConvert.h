// Conversions between the pixel formats (the member conversions are declared with the
// formats in ImageBuffer.h).
#pragma once
#include <algorithm>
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

// One pixel of the members RGBToYCbCr and YCbCrToRGB: integers with flooring shifts; Y lands in
// the R slot, Cb in G, Cr in B.
inline int YCbCrLuma(int b, int g, int r) { return (601 * g + 306 * r + 117 * b) >> 10; }
template <class T, int kMax, int kHalf>
inline void YCbCrForward(T* p) {
  const int b = p[0], g = p[1], r = p[2];
  const int y = YCbCrLuma(b, g, r);
  p[2] = (T)y;
  p[1] = (T)std::clamp(((b - y) * 579 >> 10) + kHalf, 0, kMax);
  p[0] = (T)std::clamp(((r - y) * 730 >> 10) + kHalf, 0, kMax);
}
template <class T, int kMax, int kHalf>
inline void YCbCrInverse(T* p) {
  const int y = p[2], cb = p[1], cr = p[0];
  p[2] = (T)std::clamp(y + ((1437 * cr - 1437 * kHalf) >> 10), 0, kMax);
  p[1] = (T)std::clamp(y - ((731 * cr + 352 * cb - 1083 * kHalf) >> 10), 0, kMax);
  p[0] = (T)std::clamp(y + ((1812 * cb - 1812 * kHalf) >> 10), 0, kMax);
}
