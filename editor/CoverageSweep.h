// The small-tip brush sweep: every pixel of a row takes the brush's radial profile at its
// distance from the segment A-B, when that is more than the coverage it has. A plain path, and
// on processors with AVX2 a vector one that gives the same bytes: the same operations in the
// same order, correctly rounded division and square root, no fused multiply-add.
//
// The vector path reads most coverage from tables: near the ends a pixel's distance is the square
// root of an integer, so its value is looked up by the integer offsets; along the segment the
// distance is found in single precision with a bound on how far it can be from the plain path's,
// and a pixel whose value could change within that bound is computed the plain path's way.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/sprite/SpriteGeometry.h"

struct SweepTables;

struct SegmentSweep {
  double ax = 0, ay = 0, bx = 0, by = 0;  // the segment's ends
  double lengthSquared = 0, twiceLength = 0;
  float invLength = 0;  // 1 / length in single precision (infinite for a point)
  const int32_t* profile = nullptr;  // the radial profile; entries 0..c + 2 are read
  int32_t c = 0;                     // pixels farther than c + 1 from the segment are left alone
  int32_t opacity = 100;             // percent
  // The vector path's tables for this profile, c and opacity; null where it computes every
  // pixel (values or coordinates out of the tables' range, or no vector path).
  std::shared_ptr<const SweepTables> tables;
};

SegmentSweep MakeSegmentSweep(POINT a, POINT b, const int32_t* profile, int32_t c, int32_t opacity);

// Sweeps coverage row |y| (|row| is its first byte) over the columns [x0, x1).
void SweepCoverageRow(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1);
// The same for rows [y0, y1) of a map whose row y starts at |map| + y |stride|, with what the
// rows share worked out once.
void SweepCoverageRows(const SegmentSweep& s, uint8_t* map, int64_t stride, int32_t y0, int32_t y1, int32_t x0,
                       int32_t x1);

// The paths on their own, for the check that they agree: |path| 1 (AVX2) or 2 (AVX-512 as
// well), run only up to SweepVectorPath(), the path SweepCoverageRow takes (0: the plain one).
int SweepVectorPath();
void SweepCoverageRowPlain(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1);
void SweepCoverageRowVector(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1,
                            int path = SweepVectorPath());
