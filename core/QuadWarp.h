// Warp of a four-corner quadrilateral of a picture onto an upright rectangle.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

struct QuadPoint {
  int32_t x = 0;
  int32_t y = 0;
};

class QuadWarp {
 public:
  enum Corner { TL = 0, TR = 1, BL = 2, BR = 3 };

  // Corners in source pixels, in the order TL, TR, BL, BR.
  void SetCorners(const QuadPoint corners[4]);
  // Width: the mean length of the top and bottom edges, rounded; height: of the left and right edges.
  void SetOutputSize(const QuadPoint corners[4]);
  // The bilinear map of t, u in [0, 1) to the source point
  // (1 - t)(1 - u) TL + t (1 - u) TR + (1 - t) u BL + t u BR.
  void MapPoint(double t, double u, double* x, double* y) const;
  // Replaces the picture by its warp at the output size (colour bilinear in 1/256 steps, alpha opaque;
  // points on or past the last column or row take the edge pixel).
  // 0 without an output size, for a source under 2 x 2 pixels or without memory; the picture then
  // unchanged.
  int Apply(ImageBGRA16* image) const;

  QuadPoint corners[4];
  double cornerX[4] = {}, cornerY[4] = {};  // the corners as the map reads them
  int32_t outputWidth = 0, outputHeight = 0;
};
