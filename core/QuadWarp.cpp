/*
 * Straightens a four-cornered region of a picture into an upright rectangle. SetCorners and
 * SetOutputSize come first, in either order; Apply then walks the output pixels, maps each back to
 * a source position with MapPoint and blends the four pixels around it. The result is built in a
 * separate picture, because the source must stay intact until the last row has been read.
 */
#include "core/QuadWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ImageParallel.h"

// MapPoint reads only the double copies, so changing corners directly does not alter the warp.
void QuadWarp::SetCorners(const QuadPoint c[4]) {
  for (int k = 0; k < 4; ++k) {
    corners[k] = c[k];
    cornerX[k] = c[k].x;
    cornerY[k] = c[k].y;
  }
}

namespace {
double Distance(const QuadPoint& a, const QuadPoint& b) {
  // Converting before subtracting keeps far-apart coordinates from overflowing 32 bits.
  const double dx = (double)a.x - b.x, dy = (double)a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}
// Corners far apart give sizes past 32 bits; such an output can never be allocated anyway.
int32_t RoundSize(double v) {
  v = std::trunc(v + 0.5);
  return v > (double)INT32_MAX ? INT32_MAX : (int32_t)v;
}
}  // namespace

// Corners (0,0), (100,0), (0,50), (80,50) give width (100 + 80) / 2 = 90 and height (50 + 53.85) /
// 2, rounded to 52.
void QuadWarp::SetOutputSize(const QuadPoint c[4]) {
  outputWidth = RoundSize((Distance(c[TL], c[TR]) + Distance(c[BL], c[BR])) / 2);
  outputHeight = RoundSize((Distance(c[TL], c[BL]) + Distance(c[TR], c[BR])) / 2);
}

void QuadWarp::MapPoint(double t, double u, double* x, double* y) const {
  const double wTL = (1 - t) * (1 - u), wTR = t * (1 - u), wBL = (1 - t) * u, wBR = t * u;
  *x = wTL * cornerX[TL] + wTR * cornerX[TR] + wBL * cornerX[BL] + wBR * cornerX[BR];
  *y = wTL * cornerY[TL] + wTR * cornerY[TR] + wBL * cornerY[BL] + wBR * cornerY[BR];
}

int QuadWarp::Apply(ImageBGRA16* image) const {
  if (!image || image->IsEmpty() || image->width < 2 || image->height < 2) return 0;
  if (outputWidth <= 0 || outputHeight <= 0) return 0;
  ImageBGRA16 out;
  if (!out.Create(outputWidth, outputHeight)) return 0;
  const ImageBGRA16& src = *image;
  const int32_t ow = outputWidth, oh = outputHeight;
  // The blend also reads column f + 1 and row g + 1, so f and g may go no further than two below
  // the size.
  const int32_t maxCol = src.width - 2, maxRow = src.height - 2;
  // Past this the neighbourhood is clamped anyway; it keeps the integer part in range.
  constexpr double kFar = 1 << 30;
  ForEachRowBand(oh, ow, [&](int32_t y0, int32_t y1) {
    for (int32_t i = y0; i < y1; ++i) {
      uint16_t* d = out.Row(i);
      const double u = (double)i / oh;
      for (int32_t j = 0; j < ow; ++j, d += 4) {
        double x, y;
        MapPoint((double)j / ow, u, &x, &y);
        if (!(x >= 0)) x = 0;
        if (!(y >= 0)) y = 0;
        if (x > kFar) x = kFar;
        if (y > kFar) y = kFar;
        int32_t f = (int32_t)x, g = (int32_t)y;
        // On the last column or row (or past it) the neighbourhood steps back one pixel and the
        // weight goes to its far side, so the edge pixel itself is taken.
        double fx = x - f, fy = y - g;
        // In a picture 10 wide maxCol is 8; x = 9 gives f = 9 and fx = 0, which become f = 8 and
        // fx = 1, so column 9 gets the full weight.
        if (f > maxCol) fx = std::min(1.0, fx + (f - maxCol)), f = maxCol;
        if (g > maxRow) fy = std::min(1.0, fy + (g - maxRow)), g = maxRow;
        // Weights of the left and upper pixels in 1/256 steps: fx = 0.25 gives a = 192, leaving 64
        // for the right one.
        const int32_t a = (int32_t)((1 - fx) * 256), b = (int32_t)((1 - fy) * 256);
        const uint16_t* p0 = src.Pixel(f, g);
        const uint16_t* p1 = p0 + (size_t)src.width * 4;
        for (int c = 0; c < 3; ++c) {
          const uint32_t top = ((uint32_t)a * p0[c] + (uint32_t)(256 - a) * p0[4 + c]) >> 8;
          const uint32_t bottom = ((uint32_t)a * p1[c] + (uint32_t)(256 - a) * p1[4 + c]) >> 8;
          d[c] = (uint16_t)(((uint32_t)b * top + (uint32_t)(256 - b) * bottom) >> 8);
        }
        d[3] = 0xFFFF;
      }
    }
  });
  // Equal byte size does not mean equal sides, as with 20 x 30 turned into 30 x 20, so the
  // dimensions are updated along with the pixels.
  if (image->byteSize == out.byteSize) {
    std::memcpy(image->data, out.data, out.byteSize);
    image->width = out.width;
    image->height = out.height;
    image->pixelCount = out.pixelCount;
    out.Free();
  } else {
    image->Free();
    *image = out;
  }
  return 1;
}
