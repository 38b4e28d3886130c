/*
 * Two passes solve the normal equations of the fit: the first sums u, v and their products, then
 * that symmetric 3x3 matrix is inverted by cofactors, and the second pass weights each z with the
 * inverse.
 */
#include "algorithms/tone/PlaneFit.h"

#include <cmath>

namespace {
// Determinants this small next to the size of their terms come from rounding, not from data.
constexpr double kSingularRatio = 1e-10;
}  // namespace

int FitPlaneLeastSquares(const double* samples, int32_t count, double* out) {
  if (!samples || !out || count <= 0) return 0;
  double su = 0, sv = 0, suu = 0, svv = 0, suv = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double u = samples[3 * i], v = samples[3 * i + 1];
    su += u;
    sv += v;
    suu += u * u;
    svv += v * v;
    suv += u * v;
  }
  const double n = count;
  const double t1 = 2 * su * sv * suv, t2 = n * suu * svv, t3 = svv * su * su, t4 = suu * sv * sv,
               t5 = n * suv * suv;
  const double det = t1 + t2 - t3 - t4 - t5;
  const double scale = std::fabs(t1) + std::fabs(t2) + std::fabs(t3) + std::fabs(t4) + std::fabs(t5);
  // The limit is relative, so the scale of the coordinates does not matter. The single point (2,
  // 3) gives terms 72, 36, 36, 36, 36, det 0 and scale 216. With <= a scale of 0 is refused too.
  if (!std::isfinite(det) || !std::isfinite(scale) || std::fabs(det) <= kSingularRatio * scale) return 0;

  const double a11 = (n * svv - sv * sv) / det, a12 = (su * sv - n * suv) / det, a13 = (sv * suv - svv * su) / det;
  const double a22 = (n * suu - su * su) / det, a23 = (su * suv - suu * sv) / det, a33 = (suu * svv - suv * suv) / det;
  double a = 0, b = 0, c = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double u = samples[3 * i], v = samples[3 * i + 1], z = samples[3 * i + 2];
    a += (a11 * u + a12 * v + a13) * z;
    b += (a12 * u + a22 * v + a23) * z;
    c += (a13 * u + a23 * v + a33) * z;
  }
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return 0;
  out[0] = a;
  out[1] = b;
  out[2] = c;
  return 1;
}
