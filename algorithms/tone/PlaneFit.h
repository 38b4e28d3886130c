// Least-squares plane through (u, v, z) samples.
#pragma once
#include <cstdint>

// Fits z = a u + b v + c to count samples stored as u, v, z triples and writes a, b, c to out.
// 0, with out untouched, when the (u, v) points do not span a plane (all on one line or point,
// up to rounding) or the sums are not finite.
int FitPlaneLeastSquares(const double* samples, int32_t count, double* out);
