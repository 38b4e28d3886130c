// Enlarging back-buffer tiles for high-resolution displays.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

// DPI factor for a display resolution: below 130 -> 1.0, 130 to 174 -> 1.5, else 2.0.
double DpiFactorForDpi(int dpi);

// Tile enlargement for the screen. Both read the back buffer |src| from (left, top) on and
// write the enlarged block of |scaledWidth| x |scaledHeight| pixels (rounded up to whole
// kernel groups, clipped to |out|) at (0, 0) of |out|. Reads never leave |src|. Averages are
// per colour channel, truncating; copied pixels keep their alpha, averaged ones get 0.
// 3/2: each 2 x 2 group of source pixels becomes 3 x 3.
void EnlargeTileThreeHalves(const ImageBGRA8& src, int32_t left, int32_t top,
                            int32_t scaledWidth, int32_t scaledHeight, ImageBGRA8& out);
// 2: each source pixel becomes 2 x 2, blended with its upper and left neighbours.
void EnlargeTileDouble(const ImageBGRA8& src, int32_t left, int32_t top, int32_t scaledWidth,
                       int32_t scaledHeight, ImageBGRA8& out);
