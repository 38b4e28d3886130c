// Colour helpers shared by the classic (non-network) mattings: an opponent-colour distance, the
// nearest entry of a picked palette, un-mixing a known background out of a semi-transparent
// pixel, re-matting a brushed region from picked colours, and filling the holes of an 8-bit
// colour estimate. Stateless; callable from any thread.
//
// A 16-bit pixel is the 64-bit word of an ImageBGRA16 pixel (B bits 0-15, G 16-31, R 32-47,
// A 48-63); an 8-bit pixel the 32-bit word of an ImageBGRA8 pixel (B, G, R, A bytes).
// A colour estimate is an ImageBGRA8 whose alpha byte is a state: 0 not concerned, 128 unknown,
// 255 known, 254 filled in the current pass.
#pragma once
#include <cmath>
#include <cstdint>

#include "core/ImageBuffer.h"

inline constexpr uint8_t kEstimateNone = 0;
inline constexpr uint8_t kEstimateUnknown = 128;
inline constexpr uint8_t kEstimateFilled = 254;
inline constexpr uint8_t kEstimateKnown = 255;

// The distance on 8-bit sRGB levels: opponent components C1 = 0.33 R - 0.5 G + 0.17 B,
// C2 = 0.5 luma, C3 = 0.12 R + 0.38 G - 0.5 B (their offsets cancel in the difference).
inline double OpponentDistance8(int r1, int g1, int b1, int r2, int g2, int b2) {
  const double dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  const double c1 = 0.33 * dr - 0.5 * dg + 0.17 * db;
  const double c2 = 0.5 * (0.2126 * dr + 0.7152 * dg + 0.0722 * db);
  const double c3 = 0.12 * dr + 0.38 * dg - 0.5 * db;
  return std::sqrt(c1 * c1 + c2 * c2 + c3 * c3);
}

// Channel c (0 B, 1 G, 2 R, 3 A) of a packed pixel.
inline uint16_t Channel16(uint64_t pixel, int c) { return (uint16_t)(pixel >> (16 * c)); }
inline uint8_t Channel8(uint32_t pixel, int c) { return (uint8_t)(pixel >> (8 * c)); }
inline uint64_t PackPixel16(uint64_t b, uint64_t g, uint64_t r, uint64_t a) {
  return b | (g << 16) | (r << 32) | (a << 48);
}
inline uint32_t PackPixel8(uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
  return b | (g << 8) | (r << 16) | (a << 24);
}

// Each channel of the 16-bit pixels through SrgbEncodeTable (no primaries correction) first.
double ColorDistance(uint64_t a, uint64_t b);
double ColorDistance8(uint32_t a, uint32_t b);

// Index of the nearest palette colour closer than 12, the first on ties; -1 when none.
int NearestPaletteIndex(uint64_t pixel, const uint64_t* palette, int32_t count);

// 0..1: how far a lies off the line through b and c (0 within 3, 1 from 12 on).
double ColorOffLineWeight(uint64_t a, uint64_t b, uint64_t c);

// The pixel with alpha trunc(a x 65535) and its colour un-mixed from the background (B, G, R).
// Above a = 0.95 the pixel comes back as given; below 0.05 only the alpha changes.
uint64_t DecontaminatePixel(const uint16_t background[3], uint64_t pixel, double a);
// The same with the background as a 16-bit pixel and the divisor held at 0.3 or more.
uint64_t DecontaminatePixelLimited(uint64_t background, uint64_t pixel, double a);

// Re-mattes the pixels the coverage mask brushed: each covered pixel's alpha from its place
// between a local background and foreground estimate (built from the pixels nearest the picked
// colours), its colour blended towards the foreground. Output alpha goes into output's alpha
// channel, mixed by coverage with the old alpha read from alphaImage's alpha channel (the two
// may be the same image). All images of the source's size. 1 on success; 0 when nothing was
// brushed, the sizes differ, a palette is empty or memory is missing (nothing is written then).
int ReMatteRegion(const ImageBGRA16* source, const ImageMask8* coverage, const uint64_t* fgPalette,
                  int32_t fgCount, const uint64_t* bgPalette, int32_t bgCount, ImageBGRA16* output,
                  const ImageBGRA16* alphaImage);

// Passes of 7 x 7 local means of known pixels into unknown ones (at least 4 known needed).
// 1 when no unknown pixel is left, 0 when a pass filled nothing while some remain.
int FillUnknownByLocalMean(ImageBGRA8* estimate);
// Every unknown pixel becomes the palette's mean colour, known.
void FillUnknownByPaletteMean(ImageBGRA8* estimate, const uint64_t* palette, int32_t count);
