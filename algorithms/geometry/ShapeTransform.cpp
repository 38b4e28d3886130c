/*
 * Warps pictures by asking, for each output position, where in the source it comes from.
 * CShapeTransform fits the picture into a four-cornered figure: Warp loads the parameters and
 * clears the destination, PrepareQuad derives vanishing points and exponents from the corners, and
 * Render calls MapPoint with them, so PrepareQuad has to succeed first. CMeshTransform needs
 * SetMesh before Run, which copies the picture and has WarpCell resample only the grid cells with
 * a displaced corner. Both spread the work over row bands that share read-only state and write
 * separate pixels.
 */
#include "algorithms/geometry/ShapeTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "algorithms/geometry/Rotate.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"

namespace {

// Vanishing points farther out than this make the edges count as parallel.
constexpr double kFarthestVanishingPoint = 100000;
// A vanishing point from which the figure looks narrower than this is not used.
constexpr double kLeastVanishingAngle = 0.05;

// Channel 0 takes the low 16 bits. A packed 0 is therefore transparent black, which MapPoint
// returns for points outside the figure.
inline uint64_t Pack(const uint16_t p[4]) {
  return (uint64_t)p[0] | ((uint64_t)p[1] << 16) | ((uint64_t)p[2] << 32) | ((uint64_t)p[3] << 48);
}

inline void Unpack(uint64_t v, uint16_t p[4]) {
  for (int c = 0; c < 4; ++c) p[c] = (uint16_t)(v >> (16 * c));
}

// Rounds the way the figure's points are rounded; callers have checked the range.
inline int32_t RoundHalfUp(double v) { return (int32_t)(v + 0.5); }

// Gives a, b and k with a * x + b * y + k = 0 on the line. From (0, 5) to (10, 5) they are 0, -10
// and 50. Converting to double before subtracting avoids integer overflow.
EdgeLine LineThrough(const int32_t s[2], const int32_t e[2]) {
  EdgeLine l;
  l.a = (double)e[1] - s[1];
  l.b = (double)s[0] - e[0];
  l.k = -(s[1] * l.b + s[0] * l.a);
  return l;
}

}  // namespace

// The sign tells the side of the line: (3, 4) against the line from (0, 0) to (10, 0) gives -4,
// and reversing the line gives 4. A line of zero length gives 0.
double PointLineDistance(double px, double py, double x1, double y1, double x2, double y2) {
  const double len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  if (len == 0) return 0;
  return ((y2 - y1) * (px - x1) - (x2 - x1) * (py - y1)) / len;
}

CShapeTransform::CShapeTransform() {
  std::memset(&m_params, 0, sizeof m_params);
  m_params.size = sizeof m_params;
  m_params.step = 1;
}

int CShapeTransform::Run() { return Warp(m_pSource, m_pDest, m_pParams); }

int CShapeTransform::Warp(const ImageBGRA16* source, ImageBGRA16* dst, const void* record) {
  if (record) {
    uint16_t size;
    std::memcpy(&size, record, sizeof size);
    // A shorter record fills only the leading fields and the rest keep their present values; a
    // longer one is cut to the struct. Without a record the parameters stay as they are.
    std::memcpy(&m_params, record, std::min<size_t>(size, sizeof m_params));
    m_params.size = sizeof m_params;
  }
  if (!source || !dst || source->IsEmpty()) return 0;
  ImageBGRA16 held;  // the source, when it is also the destination
  // The copy has to come before Create, which resizes the image that is still needed as the
  // source.
  if (source == dst) {
    if (!held.CopyFrom(source)) return 0;
    source = &held;
  }
  int result = 0;
  if (dst->Create(m_params.width, m_params.height)) {
    // Clearing before PrepareQuad means that a figure it rejects leaves a transparent picture of
    // the requested size along with the result 0.
    std::memset(dst->data, 0, dst->byteSize);
    if (PrepareQuad()) {
      Render(*source, *dst);
      result = 1;
    }
  }
  held.Free();
  return result;
}

// Measures how far (x, y) is turned away from corner 0 as seen from v, using the law of cosines.
// The result is acos(sqrt(c)), not the angle itself: 60 degrees gives c = 0.5 and a result of pi /
// 4. It still grows with the angle from 0, and callers divide it by the same measure for the
// opposite corner. It has no sign, so the side must be checked separately.
double CShapeTransform::Angle(double x, double y, const int32_t v[2], double dist) const {
  const double p0x = m_params.corner[0][0], p0y = m_params.corner[0][1];
  const double e2 = (x - p0x) * (x - p0x) + (y - p0y) * (y - p0y);
  const double i2 = (x - v[0]) * (x - v[0]) + (y - v[1]) * (y - v[1]);
  const double den = 2 * dist * std::sqrt(i2);
  // A point on v itself has no direction and counts as 0; the negated test catches NaN as well.
  if (!(den > 0)) return 0;
  // The cosine of the angle at V; rounding can push it just outside [0, 1].
  const double c = std::clamp((i2 + dist * dist - e2) / den, 0.0, 1.0);
  return std::acos(std::sqrt(c));
}

// Intersects two opposite edges by solving their line equations. A result of 0 makes the caller
// use edge distances instead; v, dist and theta may have been written by then and must not be
// used. On success theta is the full opening from corner 0 to the opposite corner, the divisor
// that turns later measures into fractions.
int CShapeTransform::FindVanishingPoint(const EdgeLine& first, const EdgeLine& second, int opposite, int32_t v[2],
                                        double* dist, double* theta) const {
  const double det = first.a * second.b - first.b * second.a;
  if (std::fabs(det) < 1e-4) return 0;
  const double y = (first.k * second.a - second.k * first.a) / det;
  const double x = (second.k * first.b - first.k * second.b) / det;
  // Also refuses NaN, and keeps the rounding below in range.
  if (!(std::fabs(x) <= kFarthestVanishingPoint && std::fabs(y) <= kFarthestVanishingPoint)) return 0;
  v[0] = RoundHalfUp(x);
  v[1] = RoundHalfUp(y);
  const double dx = (double)m_params.corner[0][0] - v[0], dy = (double)m_params.corner[0][1] - v[1];
  *dist = std::sqrt(dx * dx + dy * dy);
  *theta = Angle(m_params.corner[opposite][0], m_params.corner[opposite][1], v, *dist);
  return *theta >= kLeastVanishingAngle;
}

int CShapeTransform::PrepareQuad() {
  // Corners are numbered row by row, not around the figure: 0 and 1 end the top edge, 2 and 3 the
  // bottom edge, with 0 and 2 on the left.
  const int32_t(*p)[2] = m_params.corner;
  m_line[kTop] = LineThrough(p[0], p[1]);
  m_line[kRight] = LineThrough(p[1], p[3]);
  m_line[kBottom] = LineThrough(p[3], p[2]);
  m_line[kLeft] = LineThrough(p[2], p[0]);
  m_bVanish1 = m_bVanish2 = 0;

  // Crossing of the diagonals P0-P3 and P1-P2.
  const double x0 = p[0][0], y0 = p[0][1], x1 = p[1][0], y1 = p[1][1];
  const double x2 = p[2][0], y2 = p[2][1], x3 = p[3][0], y3 = p[3][1];
  const double m = (x0 - x3) * (y2 - y1) - (y3 - y0) * (x1 - x2);
  if (std::fabs(m) < 1e-4) return 0;
  // s is the share of the way from P0 to P3. For a square with side 100, m is -20000 and s is 0.5,
  // so the crossing rounds to (50, 50). A near-zero m, refused above, means the diagonals are
  // parallel.
  const double s = ((x1 - x0) * (y2 - y1) - (y1 - y0) * (x2 - x1)) / -m;
  const double dxd = x0 + s * (x3 - x0) + 0.5, dyd = y0 + s * (y3 - y0) + 0.5;
  // The crossing has to lie in the destination. The lower limit is -1 because the conversion below
  // cuts toward zero, taking -0.4 to 0.
  if (!(dxd > -1 && dxd < m_params.width && dyd > -1 && dyd < m_params.height)) return 0;
  m_ptCross[0] = (int32_t)dxd;
  m_ptCross[1] = (int32_t)dyd;
  const double cx = m_ptCross[0], cy = m_ptCross[1];

  // Finds e with r^e = 0.5, so that the crossing of the diagonals lands in the middle of the
  // source: r = 0.5 gives 1 and r = 0.25 gives 0.5. Ratios of 0, of 1 and above, or NaN give 0,
  // meaning unusable.
  auto exponent = [](double r) {
    const double e = std::log(0.5) / std::log(r);
    return std::isfinite(e) && e > 0 ? e : 0.0;
  };
  // The two edges are passed in opposite directions, so a point between them has distances of the
  // same sign. Different signs put it outside, and the ratio becomes 0.
  auto distanceRatio = [&](int a0, int a1, int b0, int b1) {
    const double a = PointLineDistance(cx, cy, p[a0][0], p[a0][1], p[a1][0], p[a1][1]);
    const double b = PointLineDistance(cx, cy, p[b0][0], p[b0][1], p[b1][0], p[b1][1]);
    return a * b < 0 ? 0.0 : a / (a + b);
  };

  // Rows: vanishing point of the top and bottom edges.
  m_bVanish1 = FindVanishingPoint(m_line[kTop], m_line[kBottom], 2, m_ptVanish1, &m_dDist1, &m_dTheta1);
  double r;
  if (m_bVanish1) {
    const double phi = Angle(cx, cy, m_ptVanish1, m_dDist1);
    // A measure of 0 would have no exponent, so a small positive one replaces it.
    r = (phi <= 0 ? 0.01 : phi) / m_dTheta1;
  } else {
    r = distanceRatio(0, 1, 3, 2);
  }
  // D must lie strictly between the edges; a ratio of 0 or 1 (or none) leaves no usable mapping.
  m_dExpY = exponent(r);
  if (m_dExpY == 0) return 0;

  // Columns: vanishing point of the right and left edges.
  m_bVanish2 = FindVanishingPoint(m_line[kRight], m_line[kLeft], 1, m_ptVanish2, &m_dDist2, &m_dTheta2);
  if (m_bVanish2) {
    const double phi = Angle(cx, cy, m_ptVanish2, m_dDist2);
    r = (phi <= 0 ? 0.01 : phi) / m_dTheta2;
  } else {
    r = distanceRatio(0, 2, 3, 1);
  }
  m_dExpX = exponent(r);
  return m_dExpX != 0;
}

// Turns a destination point into fractions across and down the figure, bends them with the
// exponents and samples the source there. The divisors and exponents are those PrepareQuad left,
// and nothing is modified, so bands can call it together.
uint64_t CShapeTransform::MapPoint(double x, double y, const ImageBGRA16& source, int nearest) const {
  const int32_t(*p)[2] = m_params.corner;
  const double g = PointLineDistance(x, y, p[0][0], p[0][1], p[1][0], p[1][1]);
  const double r = PointLineDistance(x, y, p[3][0], p[3][1], p[2][0], p[2][1]);
  // Opposite signs mean that the point is not between the top and bottom edges. A product of 0 is
  // a point on an edge and is kept.
  if (r * g < 0) return 0;
  const double t = PointLineDistance(x, y, p[0][0], p[0][1], p[2][0], p[2][1]);
  const double u = PointLineDistance(x, y, p[3][0], p[3][1], p[1][0], p[1][1]);
  if (u * t < 0) return 0;

  const int32_t w = source.width, h = source.height;
  double fx, fy;
  if (m_bVanish2) {
    const double phi = Angle(x, y, m_ptVanish2, m_dDist2);
    // The fraction is 0 on the left edge and 1 on the right, as the measure starts at corner 0 and
    // is divided by that of corner 1.
    fx = (phi <= 0 ? 0 : phi) / m_dTheta2;
  } else {
    fx = t / (u + t);
  }
  if (m_bVanish1) {
    const double phi = Angle(x, y, m_ptVanish1, m_dDist1);
    fy = (phi <= 0 ? 0 : phi) / m_dTheta1;
  } else {
    fy = g / (r + g);
  }
  // With fx = 0.25, an exponent of 0.5 and w = 400, the column is 0.5 * 400 = 200.
  double sx = std::pow(fx, m_dExpX) * w;
  double sy = std::pow(fy, m_dExpY) * h;
  if (!(sx >= 0)) sx = 0;  // a point on two edges at once gives 0 / 0
  if (!(sy >= 0)) sy = 0;

  if (nearest) {
    // The figure's far edges map to w and h exactly: they show the last column and row.
    if (sx > w || sy > h) return 0;
    const int32_t ix = std::min(w - 1, (int32_t)(sx + 0.5)), iy = std::min(h - 1, (int32_t)(sy + 0.5));
    const uint16_t* q = source.Pixel(ix, iy);
    return Pack(q);
  }
  // Positions stay on the picture, so even a one-pixel-wide source is read in bounds.
  sx = std::min(sx, (double)(w - 1));
  sy = std::min(sy, (double)(h - 1));
  uint16_t out[4];
  FetchBilinear(source, sx, sy, false, out);
  return Pack(out);
}

// A step of 2 or more is a quick mode with one nearest sample per n x n block. Step 1 averages
// four bilinear samples per pixel, and 0 counts as 1.
void CShapeTransform::Render(const ImageBGRA16& source, ImageBGRA16& dst) {
  if (source.IsEmpty() || dst.IsEmpty()) return;
  const int32_t n = m_params.step ? m_params.step : 1;
  const int32_t w = dst.width, h = dst.height;

  // Each group of n rows computes its first row and repeats it.
  auto renderGroups = [&](int32_t g0, int32_t g1) {
    for (int32_t gy = g0; gy < g1; ++gy) {
      const int32_t y = gy * n;
      uint16_t* row = dst.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        uint16_t* out = row + (size_t)x * 4;
        if (x % n) {
          // Copies the block's first pixel, written earlier in this row, so x has to ascend. With
          // n = 4, x = 6 copies from x = 4.
          std::memcpy(out, row + (size_t)(x - x % n) * 4, 8);
        } else if (n >= 2) {
          Unpack(MapPoint(x, y, source, 1), out);
        } else {
          uint32_t sum[4] = {0, 0, 0, 0};
          static const double kOffsets[4][2] = {{0, 0}, {0.25, 0}, {0, 0.25}, {0.25, 0.25}};
          for (const auto& o : kOffsets) {
            uint16_t s[4];
            Unpack(MapPoint(x + o[0], y + o[1], source, 0), s);
            for (int c = 0; c < 4; ++c) sum[c] += s[c];
          }
          // Samples outside the figure add 0 and still count in the four, which softens its edges.
          for (int c = 0; c < 4; ++c) out[c] = (uint16_t)(sum[c] >> 2);
        }
      }
      // The last group may be shorter than n, so the repeat stops at h.
      for (int32_t k = y + 1; k < std::min(h, y + n); ++k) std::memcpy(dst.Row(k), row, (size_t)w * 8);
    }
  };

  if (n >= 2) {
    // Rounds up so that leftover rows get a group: 10 rows with n = 4 make 3 groups, the last
    // starting at row 8.
    const int32_t groups = (h + n - 1) / n;
    ForEachRowBand(groups, (int64_t)(w / n + 1) * 8, renderGroups);
    return;
  }
  // Full quality reports progress every hundred rows, in order.
  for (int32_t first = 0; first < h; first += 100) {
    SetProgress((int32_t)(100LL * first / h));
    const int32_t end = std::min(h, first + 100);
    // Here n is 1, so group numbers and row numbers are the same.
    ForEachRowBand(end - first, (int64_t)w * 64, [&](int32_t r0, int32_t r1) { renderGroups(first + r0, first + r1); });
  }
}

int CMeshTransform::SetMesh(const MeshPoint* points, int32_t cellSize, int32_t gridWidth, int32_t gridHeight) {
  // The old mesh goes first, so after refused arguments or a failed allocation none is left and
  // Run returns 0.
  m_pMesh.reset();
  m_nCellSize = m_nGridWidth = m_nGridHeight = 0;
  if (!points || cellSize <= 0 || gridWidth <= 0 || gridHeight <= 0) return 0;
  const int64_t count = (int64_t)gridWidth * gridHeight;
  if (count > (1 << 26)) return 0;
  m_pMesh.reset(new (std::nothrow) MeshPoint[(size_t)count]);
  if (!m_pMesh) return 0;
  // The mesh keeps its own copy, so the caller's points are not needed after this call.
  std::memcpy(m_pMesh.get(), points, (size_t)count * sizeof(MeshPoint));
  m_nCellSize = cellSize;
  m_nGridWidth = gridWidth;
  m_nGridHeight = gridHeight;
  return 1;
}

int CMeshTransform::Run() {
  if (!m_pMesh || m_nCellSize <= 0 || !m_pSource || !m_pDest || m_pSource->IsEmpty()) return 0;
  // Moved cells read the untouched source and write the working image, which starts as a copy.
  ImageBGRA16 sourceCopy;
  const ImageBGRA16* source = m_pSource;
  // When both are one image, the destination already holds the picture and only the source needs a
  // copy.
  if (m_pSource == m_pDest) {
    if (!sourceCopy.CopyFrom(m_pSource)) return 0;
    source = &sourceCopy;
  } else {
    if (!m_pDest->Create(m_pSource->width, m_pSource->height)) return 0;
    // The copy is most of a small warp's cost: in row bands on every core.
    const size_t rowBytes = (size_t)source->width * 8;
    ForEachRowBand(source->height, (int64_t)source->width * 2,
                   [&](int32_t a, int32_t b) { std::memcpy(m_pDest->Row(a), source->Row(a), rowBytes * (size_t)(b - a)); });
  }
  // WarpCell takes its images from these two members, so they are set before the bands start and
  // cleared after they finish.
  m_pWarpSource = source;
  m_pWork = m_pDest;

  const int32_t f = m_nCellSize, gw = m_nGridWidth;
  // A cell needs grid points on both sides, so there is one row fewer than points. Rows wholly
  // below the picture are dropped: height 100 with cells of 32 needs 4 rows, and so 5 rows of
  // points.
  const int32_t cellRows = (int32_t)std::min<int64_t>(m_nGridHeight - 1, (source->height + (int64_t)f - 1) / f);
  const int32_t cellCols = (int32_t)std::min<int64_t>(gw - 1, (source->width + (int64_t)f - 1) / f);
  // Only cells with a moved corner are resampled; they write disjoint pixels, so they are
  // spread over the cores one by one (a brush moves few cell rows but many cells).
  std::vector<uint32_t> moved;
  for (int32_t i = 0; i < cellRows; ++i)
    for (int32_t j = 0; j < cellCols; ++j) {
      const MeshPoint* a = &m_pMesh[(size_t)i * gw + j];
      const MeshPoint* c = a + gw;
      if (a[0].x != 0 || a[0].y != 0 || a[1].x != 0 || a[1].y != 0 || c[0].x != 0 || c[0].y != 0 ||
          c[1].x != 0 || c[1].y != 0) {
        if (!platform::TryRun([&] { moved.push_back((uint32_t)i * (uint32_t)cellCols + (uint32_t)j); })) return 0;
      }
    }
  ForEachRowBand((int32_t)moved.size(), (int64_t)f * f * 4, [&](int32_t k0, int32_t k1) {
    // Undoes the packing of row * cellCols + column: with 5 columns, 13 is column 3 of row 2.
    for (int32_t k = k0; k < k1; ++k) WarpCell((int32_t)(moved[k] % cellCols) * f, (int32_t)(moved[k] / cellCols) * f);
  });
  m_pWarpSource = nullptr;
  m_pWork = nullptr;
  sourceCopy.Free();
  return 1;
}

// Blends the offsets of the cell's four corners and adds the result to the position read, so a
// positive x offset fetches from further right. With f = 32 and only a.x = 8, the cell's centre
// gets dx = 2.
void CMeshTransform::WarpCell(int32_t left, int32_t top) {
  if (!m_pWarpSource || !m_pWork || !m_pMesh || m_nCellSize <= 0) return;
  const ImageBGRA16& src = *m_pWarpSource;
  ImageBGRA16& dst = *m_pWork;
  const int32_t f = m_nCellSize, gw = m_nGridWidth;
  const int32_t j = left / f, i = top / f;
  if (left < 0 || top < 0 || j + 1 >= gw || i + 1 >= m_nGridHeight) return;
  const MeshPoint a = m_pMesh[(size_t)i * gw + j], b = m_pMesh[(size_t)i * gw + j + 1];
  const MeshPoint c = m_pMesh[(size_t)(i + 1) * gw + j], d = m_pMesh[(size_t)(i + 1) * gw + j + 1];
  const double fd = f;
  // Cells at the border are clipped to the picture, but the weights still divide by the full cell
  // size, so the displacement is the same as in a whole cell.
  const int32_t yEnd = (int32_t)std::min<int64_t>(dst.height, (int64_t)top + f);
  const int32_t xEnd = (int32_t)std::min<int64_t>(dst.width, (int64_t)left + f);
  for (int32_t y = top; y < yEnd; ++y) {
    const double oy = y - top;
    uint16_t* out = dst.Pixel(left, y);
    for (int32_t x = left; x < xEnd; ++x, out += 4) {
      const double ox = x - left;
      const double dx = ((ox * d.x + (fd - ox) * c.x) / fd * oy + (ox * b.x + (fd - ox) * a.x) / fd * (fd - oy)) / fd;
      const double dy = ((ox * d.y + (fd - ox) * c.y) / fd * oy + (ox * b.y + (fd - ox) * a.y) / fd * (fd - oy)) / fd;
      // Reading from the separate source matters: neighbouring cells may already have been
      // rewritten in dst.
      FetchBilinear(src, x + dx, y + dy, false, out);
    }
  }
}
