// The small-tip brush sweep: every pixel of a row takes the brush's radial profile at its
// distance from the segment A-B, when that is more than the coverage it has. A plain path, and
// on processors with AVX2 a vector one that gives the same bytes: the same operations in the
// same order, correctly rounded division and square root, no fused multiply-add.
#pragma once
#include <cstdint>

#include "ui/sprite/SpriteGeometry.h"

struct SegmentSweep {
  double ax = 0, ay = 0, bx = 0, by = 0;  // the segment's ends
  double lengthSquared = 0, twiceLength = 0;
  const int32_t* profile = nullptr;  // the radial profile; entries 0..c + 2 are read
  int32_t c = 0;                     // pixels farther than c + 1 from the segment are left alone
  int32_t opacity = 100;             // percent
};

SegmentSweep MakeSegmentSweep(POINT a, POINT b, const int32_t* profile, int32_t c, int32_t opacity);

// Sweeps coverage row |y| (|row| is its first byte) over the columns [x0, x1).
void SweepCoverageRow(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1);

// The two paths on their own, for the check that they agree. The vector one runs only where
// SweepVectorPath() is 1.
void SweepCoverageRowPlain(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1);
void SweepCoverageRowVector(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1);
int SweepVectorPath();
