#include "editor/CoverageSweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define QV_SWEEP_AVX2_PATH 1
#include <immintrin.h>

#include "platform/CpuFeatures.h"
// AVX2 alone: without FMA in the target the compiler cannot fuse the multiply-adds, which would
// change the rounding.
#define QV_SWEEP_AVX2 __attribute__((target("avx2")))
#endif

SegmentSweep MakeSegmentSweep(POINT a, POINT b, const int32_t* profile, int32_t c, int32_t opacity) {
  SegmentSweep s;
  s.ax = a.x, s.ay = a.y, s.bx = b.x, s.by = b.y;
  const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
  s.lengthSquared = dx * dx + dy * dy;
  s.twiceLength = 2 * std::sqrt(s.lengthSquared);
  s.profile = profile;
  s.c = c;
  s.opacity = opacity;
  return s;
}

void SweepCoverageRowPlain(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1) {
  const double ya = (double)y - s.ay, yb = (double)y - s.by, L2 = s.lengthSquared;
  const int32_t* P = s.profile;
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t m = row[x];
    if (m >= 255) continue;
    const double xa = (double)x - s.ax, xb = (double)x - s.bx;
    const double dA2 = xa * xa + ya * ya, dB2 = xb * xb + yb * yb;
    const double t = L2 + dA2 - dB2;
    double u;
    if (t > 0 && L2 + dB2 - dA2 > 0) {
      const double q = t / s.twiceLength;
      u = std::sqrt(std::max(0.0, dA2 - q * q));
    } else {
      u = std::sqrt(t < 0 ? dA2 : dB2);
    }
    const int32_t k = (int32_t)u;
    if (k > s.c + 1) continue;
    const double f = u - k;
    const int32_t value = (int32_t)(P[k] * (1 - f) + P[k + 1] * f + 0.5) * s.opacity / 100;
    if (value > m) row[x] = (uint8_t)std::min(value, 255);
  }
}

#ifdef QV_SWEEP_AVX2_PATH

// Groups of four pixels, without a branch per pixel. The coverage becomes
// max(m, min(value, 255)), or stays m beyond c + 1: what the plain path's tests give. The
// profile's values are at most 255, so value x opacity stays below 25501 for an opacity up to
// 100, where (x * 5243) >> 19 is x / 100.
QV_SWEEP_AVX2 void SweepCoverageRowVector(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1) {
  if (s.opacity < 0 || s.opacity > 100) return SweepCoverageRowPlain(s, row, y, x0, x1);
  const double ya = (double)y - s.ay, yb = (double)y - s.by;
  const __m256d ya2 = _mm256_set1_pd(ya * ya), yb2 = _mm256_set1_pd(yb * yb);
  const __m256d ax = _mm256_set1_pd(s.ax), bx = _mm256_set1_pd(s.bx);
  const __m256d L2 = _mm256_set1_pd(s.lengthSquared), twiceLength = _mm256_set1_pd(s.twiceLength);
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  const __m256d lanes = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
  const __m128i last = _mm_set1_epi32(s.c + 1), full = _mm_set1_epi32(255);
  const __m128i opacity = _mm_set1_epi32(s.opacity), hundredth = _mm_set1_epi32(5243);
  const int32_t* P = s.profile;
  // The new coverage of the four pixels at x, packed into their bytes.
  const auto four = [&](int32_t x, int32_t old) QV_SWEEP_AVX2 {
    const __m256d px = _mm256_add_pd(_mm256_set1_pd((double)x), lanes);
    const __m256d xa = _mm256_sub_pd(px, ax), xb = _mm256_sub_pd(px, bx);
    const __m256d dA2 = _mm256_add_pd(_mm256_mul_pd(xa, xa), ya2);
    const __m256d dB2 = _mm256_add_pd(_mm256_mul_pd(xb, xb), yb2);
    const __m256d t = _mm256_sub_pd(_mm256_add_pd(L2, dA2), dB2);
    const __m256d other = _mm256_sub_pd(_mm256_add_pd(L2, dB2), dA2);
    const __m256d between = _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_GT_OQ), _mm256_cmp_pd(other, zero, _CMP_GT_OQ));
    const __m256d q = _mm256_div_pd(t, twiceLength);
    // max(v, 0) is v when v > 0, else 0: std::max(0.0, v) to the bit.
    const __m256d across = _mm256_max_pd(_mm256_sub_pd(dA2, _mm256_mul_pd(q, q)), zero);
    const __m256d toEnd = _mm256_blendv_pd(dB2, dA2, _mm256_cmp_pd(t, zero, _CMP_LT_OQ));
    const __m256d u = _mm256_sqrt_pd(_mm256_blendv_pd(toEnd, across, between));
    const __m128i k = _mm256_cvttpd_epi32(u);
    const __m256d f = _mm256_sub_pd(u, _mm256_cvtepi32_pd(k));
    const __m128i at = _mm_min_epi32(k, last);  // lanes beyond are dropped below
    const __m256d p0 = _mm256_cvtepi32_pd(_mm_i32gather_epi32(P, at, 4));
    const __m256d p1 = _mm256_cvtepi32_pd(_mm_i32gather_epi32(P + 1, at, 4));
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(p0, _mm256_sub_pd(one, f)), _mm256_mul_pd(p1, f)), half);
    const __m128i scaled = _mm_mullo_epi32(_mm256_cvttpd_epi32(sum), opacity);
    const __m128i value = _mm_srli_epi32(_mm_mullo_epi32(scaled, hundredth), 19);
    const __m128i taken = _mm_andnot_si128(_mm_cmpgt_epi32(k, last), _mm_min_epi32(value, full));
    const __m128i out = _mm_max_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(old)), taken);
    return _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(out, out), _mm_setzero_si128()));
  };
  // Eight pixels a round, two independent groups, so that one's division and square root wait
  // while the other's run.
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    int32_t old[2];
    std::memcpy(old, row + x, 8);
    if (old[0] == -1 && old[1] == -1) continue;  // fully covered already
    const int32_t bytes[2] = {four(x, old[0]), four(x + 4, old[1])};
    std::memcpy(row + x, bytes, 8);
  }
  SweepCoverageRowPlain(s, row, y, x, x1);
}

// Probed once: a sweep runs at every mouse event.
int SweepVectorPath() {
  static const int has = [] {
    CpuFeatures f;
    return __builtin_cpu_supports("avx2") && ProbeCpuFeatures(f).avx ? 1 : 0;
  }();
  return has;
}

#else

void SweepCoverageRowVector(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1) {
  SweepCoverageRowPlain(s, row, y, x0, x1);
}

int SweepVectorPath() { return 0; }

#endif

void SweepCoverageRow(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1) {
  if (SweepVectorPath()) SweepCoverageRowVector(s, row, y, x0, x1);
  else SweepCoverageRowPlain(s, row, y, x0, x1);
}
