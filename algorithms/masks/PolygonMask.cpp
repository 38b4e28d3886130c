/*
 * Fills a closed polygon into a mask with nine samples per pixel. FillPolygonMask checks its
 * input, turns the points into sides ordered top to bottom, and hands bands of rows to FillRow
 * with just the sides that can reach them. FillRow intersects those sides with three sub-rows,
 * sorts the crossings and walks the pixels from left to right, counting crossings to decide which
 * samples are inside.
 */
#include "algorithms/masks/PolygonMask.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/ImageParallel.h"

namespace {

// Sub-sample offsets, written as the sums they are so that samples fall exactly where expected.
inline double SubPosition(int32_t v, int k) {
  // For v = 10 the samples lie at about 9.67, 10 and 10.33.
  const double first = v - 0.33;
  return k == 0 ? first : k == 1 ? first + 0.33 : first + 0.66;
}

// One row of the mask from the sides that may reach it. |cross| is scratch space.
void FillRow(const std::vector<PolygonEdge>& sides, int32_t y, uint8_t* row, int32_t width,
             std::vector<double> cross[3]) {
  std::memset(row, 0, (size_t)width);
  const double sub[3] = {SubPosition(y, 0), SubPosition(y, 1), SubPosition(y, 2)};
  for (int k = 0; k < 3; ++k) cross[k].clear();
  bool any = false;
  double left = 0, right = 0;
  for (const PolygonEdge& e : sides) {
    bool crosses = false;
    for (int k = 0; k < 3; ++k) {
      const double s = sub[k];
      // The upper end counts and the lower end does not, so a sub-row through a corner shared by
      // two stacked sides meets it once and the parity stays right.
      if (e.yTop <= s && s < e.yBottom) {
        // The division is sound because level sides were dropped when the list was built.
        cross[k].push_back((s - e.yTop) * (e.xBottom - e.xTop) / (e.yBottom - e.yTop) + e.xTop);
        crosses = true;
      }
    }
    if (!crosses) continue;
    // The range comes from the side's whole extent, so it may be wider than the crossings need;
    // extra pixels just come out as 0.
    const double l = std::trunc(std::min(e.xTop, e.xBottom)), r = std::trunc(std::max(e.xTop, e.xBottom)) + 1;
    left = any ? std::min(left, l) : l;
    right = any ? std::max(right, r) : r;
    any = true;
  }
  if (!any) return;
  // A sample counts every crossing at or left of it; odd counts are inside.
  for (int k = 0; k < 3; ++k) std::sort(cross[k].begin(), cross[k].end());
  // Clamping happens in double, before the cast; a polygon wholly beside the mask gives x0 > x1
  // and an empty loop.
  const int32_t x0 = (int32_t)std::max(0.0, left);
  const int32_t x1 = (int32_t)std::min((double)width - 1, right);
  // Sample positions only rise along the row, so each counter moves forward and never restarts.
  // With crossings 2.2 and 5.2 in a sub-row, pixel 2 gains one sample (2.33) and pixel 5 gains two
  // (4.67 and 5).
  size_t passed[3] = {0, 0, 0};
  for (int32_t x = x0; x <= x1; ++x) {
    int inside = 0;
    for (int kx = 0; kx < 3; ++kx) {
      const double c = SubPosition(x, kx);
      for (int k = 0; k < 3; ++k) {
        const std::vector<double>& v = cross[k];
        size_t& p = passed[k];
        while (p < v.size() && v[p] <= c) ++p;
        inside += (int)(p & 1);
      }
    }
    row[x] = inside ? (uint8_t)(inside * 28 + 3) : 0;
  }
}

}  // namespace

int32_t FillPolygonMask(const PolygonPoint* points, int32_t count, ImageMask8* mask) {
  if (!points || count < 4 || !mask || mask->IsEmpty()) return POLYGON_FILL_FAILED;
  if (points[0].x != points[count - 1].x || points[0].y != points[count - 1].y) return POLYGON_FILL_FAILED;

  std::vector<PolygonEdge> sides;
  try {
    sides.reserve((size_t)count - 1);
  } catch (const std::bad_alloc&) {
    return POLYGON_FILL_FAILED;
  }
  for (int32_t k = 0; k + 1 < count; ++k) {
    const PolygonPoint& a = points[k];
    const PolygonPoint& b = points[k + 1];
    if (a.y == b.y) continue;  // level sides cross no sub-row
    const PolygonPoint& top = a.y < b.y ? a : b;
    const PolygonPoint& bottom = a.y < b.y ? b : a;
    PolygonEdge e;
    e.yTop = top.y, e.yBottom = bottom.y, e.xTop = top.x, e.xBottom = bottom.x;
    e.cross[0] = e.cross[1] = e.cross[2] = PolygonEdge::kNoCrossing;
    sides.push_back(e);
  }

  const int32_t w = mask->width, h = mask->height;
  std::atomic<bool> failed{false};
  ForEachRowBand(h, (int64_t)w + 64, [&](int32_t y0, int32_t y1) {
    try {
      // The sides that reach the band's sub-rows, and the crossings of one row.
      std::vector<PolygonEdge> local;
      // The first and last sub-row of the band; a side touching neither them nor anything between
      // cannot cross here.
      const double lo = SubPosition(y0, 0), hi = SubPosition(y1 - 1, 2);
      for (const PolygonEdge& e : sides)
        if (e.yTop <= hi && e.yBottom > lo) local.push_back(e);
      std::vector<double> cross[3];
      for (int32_t y = y0; y < y1; ++y) FillRow(local, y, mask->Row(y), w, cross);
    } catch (const std::bad_alloc&) {
      // The exception is caught inside the band and turned into a flag, which is read after all
      // bands are done.
      failed = true;
    }
  });
  if (failed) {
    // Other bands may have written rows already, so a failure here leaves a cleared mask, not a
    // partly filled one.
    std::memset(mask->data, 0, (size_t)w * h);
    return POLYGON_FILL_FAILED;
  }
  return 0;
}
