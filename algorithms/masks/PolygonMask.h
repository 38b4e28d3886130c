// Anti-aliased fill of a closed polygon into a mask.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

// What FillPolygonMask returns for a polygon it refuses.
inline constexpr int32_t POLYGON_FILL_FAILED = (int32_t)0x80004005;

struct PolygonPoint {
  int32_t x, y;
};

// One side of the polygon, upper end first (for a level side the second point).
struct PolygonEdge {
  double yTop, yBottom;
  double xTop, xBottom;
  double cross[3];  // crossing x at the three sub-rows of the current row; kNoCrossing when none
  static constexpr double kNoCrossing = 1000000;
};

// Clears the whole mask and fills the polygon (points in mask pixel coordinates, pixel centres on
// integers) by the even-odd rule: each pixel has 3 x 3 samples and becomes j * 28 + 3 for j inside
// samples (0 for none, 255 for all nine). 0 on success. POLYGON_FILL_FAILED when the polygon is not
// closed (last point differs from the first), has fewer than 4 points, or the mask has no pixels;
// the mask is then untouched.
int32_t FillPolygonMask(const PolygonPoint* points, int32_t count, ImageMask8* mask);
