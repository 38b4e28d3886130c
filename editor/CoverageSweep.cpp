#include "editor/CoverageSweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define QV_SWEEP_AVX2_PATH 1
#include <immintrin.h>

#include "platform/CpuFeatures.h"
// AVX2 alone: without FMA in the target the compiler cannot fuse the multiply-adds, which would
// change the rounding.
#define QV_SWEEP_AVX2 __attribute__((target("avx2")))
#define QV_SWEEP_AVX512 __attribute__((target("avx2,avx512f")))
#endif

struct SweepTables {
  int32_t c = 0, opacity = 0;
  std::vector<int32_t> profile;  // entries 0..c + 2: what the tables were made from
  int32_t side = 0;              // c + 2: pixels at this distance or farther keep their coverage
  int64_t capStride = 0;         // 2 side + 1
  // Row i, column j: the value (0 to 255, 0 where the coverage stays) at i rows and j - side
  // columns from an end, for i < side.
  std::vector<uint8_t> cap;
  std::vector<int32_t> packed;   // P[k] | (P[k + 1] - P[k]) << 16 for k in [0, c + 1], then 32 zeros
  double maxSlope = 0;           // the largest |P[k + 1] - P[k]|
  bool endIsZero = false;        // P[c + 2] is 0: the value falls to 0 where the coverage stops
  int32_t flat = 0;              // P[0..flat] are equal: closer than flat, the value is coreValue
  int32_t coreValue = 0;
  // P[reach..c + 2] are 0 (reach = side when P[c + 2] is not): from reach on the value is 0
  // and the coverage stays.
  int32_t reach = 0;
};

namespace {

// The plain path's value at distance |u|, as a byte (0 leaves the coverage as it is).
int32_t ValueAt(const SegmentSweep& s, double u) {
  const int32_t k = (int32_t)u;
  if (k > s.c + 1) return 0;
  const double f = u - k;
  const int32_t value = (int32_t)(s.profile[k] * (1 - f) + s.profile[k + 1] * f + 0.5) * s.opacity / 100;
  return std::clamp(value, 0, 255);
}

std::shared_ptr<const SweepTables> MakeTables(const SegmentSweep& s) {
  auto t = std::make_shared<SweepTables>();
  t->c = s.c;
  t->opacity = s.opacity;
  t->profile.assign(s.profile, s.profile + s.c + 3);
  const int64_t side = s.c + 2, stride = 2 * side + 1;
  t->side = (int32_t)side;
  t->capStride = stride;
  std::vector<uint8_t> byD((size_t)(side * side));
  for (int64_t D = 0; D < side * side; ++D) byD[(size_t)D] = (uint8_t)ValueAt(s, std::sqrt((double)D));
  t->cap.assign((size_t)(side * stride), 0);
  for (int64_t i = 0; i < side; ++i)
    for (int64_t j = 0; j < stride; ++j) {
      const int64_t D = i * i + (j - side) * (j - side);
      if (D < side * side) t->cap[(size_t)(i * stride + j)] = byD[(size_t)D];
    }
  for (int32_t k = 0; k <= s.c + 1; ++k) {
    const int32_t rise = s.profile[k + 1] - s.profile[k];
    t->packed.push_back((int32_t)((uint32_t)s.profile[k] | ((uint32_t)rise << 16)));
    t->maxSlope = std::max(t->maxSlope, (double)std::abs(rise));
  }
  t->packed.resize(t->packed.size() + 32, 0);  // the vector paths read 16 or 32 entries from any k
  t->endIsZero = s.profile[s.c + 2] == 0;
  while (t->flat < s.c + 2 && s.profile[t->flat + 1] == s.profile[0]) ++t->flat;
  t->coreValue = ValueAt(s, 0.0);
  t->reach = t->side;
  while (t->reach > 0 && s.profile[t->reach - 1] == 0 && s.profile[s.c + 2] == 0) --t->reach;
  return t;
}

// A stroke's segments share their brush: the tables of the last one are kept.
std::shared_ptr<const SweepTables> TablesFor(const SegmentSweep& s) {
  if (!SweepVectorPath() || s.c < 0 || s.c > 1024 || s.opacity < 0 || s.opacity > 100) return nullptr;
  for (int32_t k = 0; k <= s.c + 2; ++k)
    if (s.profile[k] < 0 || s.profile[k] > 255) return nullptr;
  static std::mutex lock;
  static std::shared_ptr<const SweepTables> last;
  std::lock_guard<std::mutex> g(lock);
  if (!last || last->c != s.c || last->opacity != s.opacity ||
      !std::equal(s.profile, s.profile + s.c + 3, last->profile.begin()))
    last = MakeTables(s);
  return last;
}

}  // namespace

SegmentSweep MakeSegmentSweep(POINT a, POINT b, const int32_t* profile, int32_t c, int32_t opacity) {
  SegmentSweep s;
  s.ax = a.x, s.ay = a.y, s.bx = b.x, s.by = b.y;
  const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
  s.lengthSquared = dx * dx + dy * dy;
  s.twiceLength = 2 * std::sqrt(s.lengthSquared);
  s.invLength = (float)(1.0 / std::sqrt(s.lengthSquared));
  s.profile = profile;
  s.c = c;
  s.opacity = opacity;
  constexpr int32_t kLimit = 1 << 20;
  if (std::abs(a.x) <= kLimit && std::abs(a.y) <= kLimit && std::abs(b.x) <= kLimit && std::abs(b.y) <= kLimit)
    s.tables = TablesFor(s);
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

namespace {

// The plain path's arithmetic, four pixels at a time and without a branch per pixel. The
// coverage becomes max(m, min(value, 255)), or stays m beyond c + 1: what the plain path's tests
// give. The profile's values are at most 255, so value x opacity stays below 25501 for an
// opacity up to 100, where (x * 5243) >> 19 is x / 100.
struct ExactRow {
  __m256d ya2, yb2, ax, bx, L2, twiceLength;
  __m128i last, opacity;
  const int32_t* P;
};

QV_SWEEP_AVX2 inline void StartExactRow(ExactRow& e, const SegmentSweep& s, int32_t y) {
  const double ya = (double)y - s.ay, yb = (double)y - s.by;
  e.ya2 = _mm256_set1_pd(ya * ya);
  e.yb2 = _mm256_set1_pd(yb * yb);
  e.ax = _mm256_set1_pd(s.ax);
  e.bx = _mm256_set1_pd(s.bx);
  e.L2 = _mm256_set1_pd(s.lengthSquared);
  e.twiceLength = _mm256_set1_pd(s.twiceLength);
  e.last = _mm_set1_epi32(s.c + 1);
  e.opacity = _mm_set1_epi32(s.opacity);
  e.P = s.profile;
}

// The new coverage of the four pixels at x, whose coverage is |old|, packed into their bytes.
QV_SWEEP_AVX2 inline __attribute__((always_inline)) int32_t ExactFour(const ExactRow& e, int32_t x, int32_t old) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  const __m256d px = _mm256_add_pd(_mm256_set1_pd((double)x), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
  const __m256d xa = _mm256_sub_pd(px, e.ax), xb = _mm256_sub_pd(px, e.bx);
  const __m256d dA2 = _mm256_add_pd(_mm256_mul_pd(xa, xa), e.ya2);
  const __m256d dB2 = _mm256_add_pd(_mm256_mul_pd(xb, xb), e.yb2);
  const __m256d t = _mm256_sub_pd(_mm256_add_pd(e.L2, dA2), dB2);
  const __m256d other = _mm256_sub_pd(_mm256_add_pd(e.L2, dB2), dA2);
  const __m256d between = _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_GT_OQ), _mm256_cmp_pd(other, zero, _CMP_GT_OQ));
  const __m256d q = _mm256_div_pd(t, e.twiceLength);
  // max(v, 0) is v when v > 0, else 0: std::max(0.0, v) to the bit.
  const __m256d across = _mm256_max_pd(_mm256_sub_pd(dA2, _mm256_mul_pd(q, q)), zero);
  const __m256d toEnd = _mm256_blendv_pd(dB2, dA2, _mm256_cmp_pd(t, zero, _CMP_LT_OQ));
  const __m256d u = _mm256_sqrt_pd(_mm256_blendv_pd(toEnd, across, between));
  const __m128i k = _mm256_cvttpd_epi32(u);
  const __m256d f = _mm256_sub_pd(u, _mm256_cvtepi32_pd(k));
  const __m128i at = _mm_min_epi32(k, e.last);  // lanes beyond are dropped below
  const __m256d p0 = _mm256_cvtepi32_pd(_mm_i32gather_epi32(e.P, at, 4));
  const __m256d p1 = _mm256_cvtepi32_pd(_mm_i32gather_epi32(e.P + 1, at, 4));
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(p0, _mm256_sub_pd(one, f)), _mm256_mul_pd(p1, f)), half);
  const __m128i scaled = _mm_mullo_epi32(_mm256_cvttpd_epi32(sum), e.opacity);
  const __m128i value = _mm_srli_epi32(_mm_mullo_epi32(scaled, _mm_set1_epi32(5243)), 19);
  const __m128i taken = _mm_andnot_si128(_mm_cmpgt_epi32(k, e.last), _mm_min_epi32(value, _mm_set1_epi32(255)));
  const __m128i out = _mm_max_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(old)), taken);
  return _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(out, out), _mm_setzero_si128()));
}

// Eight pixels a round, two independent groups, so that one's division and square root wait
// while the other's run.
QV_SWEEP_AVX2 void SweepExact(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1) {
  ExactRow e;
  StartExactRow(e, s, y);
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    int32_t old[2];
    std::memcpy(old, row + x, 8);
    if (old[0] == -1 && old[1] == -1) continue;  // fully covered already
    const int32_t bytes[2] = {ExactFour(e, x, old[0]), ExactFour(e, x + 4, old[1])};
    std::memcpy(row + x, bytes, 8);
  }
  SweepCoverageRowPlain(s, row, y, x, x1);
}

// The eight pixels at x the plain path's way; out of line, so that the loop that rarely needs it
// keeps its registers.
QV_SWEEP_AVX2 __attribute__((noinline)) void RedoEight(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x) {
  ExactRow e;
  StartExactRow(e, s, y);
  int32_t old[2];
  std::memcpy(old, row + x, 8);
  const int32_t bytes[2] = {ExactFour(e, x, old[0]), ExactFour(e, x + 4, old[1])};
  std::memcpy(row + x, bytes, 8);
}

// Beyond this the tables' integer arithmetic could overflow: such rows are computed in full.
constexpr int64_t kTableCoordinates = int64_t{1} << 20;  // as MakeSegmentSweep's limit

// Near an end (where the plain path takes the distance to A or to B) the distance is the square
// root of i^2 + j^2 for the integer offsets from that end: the value is read from the table, 32
// pixels a step.
QV_SWEEP_AVX2 void SweepNearEnd(const SweepTables& T, uint8_t* row, int64_t y, int64_t cx, int64_t cy, int64_t p,
                                int64_t q) {
  const int64_t i = std::abs(y - cy), side = T.side;
  if (i >= T.reach) return;
  // Columns closer than reach to the end; the rest keep their coverage.
  const int64_t lo = std::max(p, cx - T.reach + 1), hi = std::min(q, cx + T.reach);
  if (hi <= lo) return;
  const uint8_t* t = T.cap.data() + i * T.capStride + (side - cx);  // t[x] for x in [lo, hi)
  if (hi - lo < 32) {
    for (int64_t x = lo; x < hi; ++x) row[x] = std::max(row[x], t[x]);
    return;
  }
  // The first step takes the last 32 pixels; the steps from lo may take some of them again (a
  // maximum taken twice is the same) and so read nothing that was just stored.
  const int64_t rest = (hi - lo) % 32;
  for (int64_t x = rest ? hi - 32 : lo, next = rest ? lo : lo + 32; x + 32 <= hi; x = next, next += 32) {
    const __m256i was = _mm256_loadu_si256((const __m256i*)(row + x));
    _mm256_storeu_si256((__m256i*)(row + x), _mm256_max_epu8(was, _mm256_loadu_si256((const __m256i*)(t + x))));
  }
}

// What the single-precision distance needs over the rows a sweep covers: how far from the plain
// path's it can be, and the |cross| bounds of the flat core and of reach (|cross| / L + bound
// below the core's end or above where the profile is 0 to its end, one more for the rounding).
struct AlongLimits {
  int64_t coreCross, beyondCross;
  float margin, nearEnd;
};

// floor(n / d) for d > 0 while n moves by the same step from row to row: whole steps and a
// remainder, so that the rows of a sweep need no division.
struct FloorStep {
  int64_t q = 0, r = 0, d = 1, stepQ = 0, stepR = 0;
  void Start(int64_t n, int64_t den, int64_t step) {
    d = den;
    q = n / d, r = n % d;
    if (r < 0) r += d, --q;
    stepQ = step / d, stepR = step % d;
    if (stepR < 0) stepR += d, --stepQ;
  }
  void Next() {
    q += stepQ, r += stepR;
    if (r >= d) r -= d, ++q;
  }
};

// Where a row's runs change, as x: from dot(x) = x dx - K with K = ax dx - (y - ay) dy, and from
// cross(x) = (x - ax) dy - (y - ay) dx, whose |cross| < limit on the x with
// floor((M - limit) / |dy|) < x - ax < -floor((-M - limit) / |dy|), M = sign(dy) (y - ay) dx.
struct RowCuts {
  FloorStep dot0, dotEnd;                      // floor(K / |dx|), floor((-K - L^2) / |dx|)
  FloorStep reachLo, reachHi, coreLo, coreHi;  // the |cross| bounds of reach and of the core
  void Start(const SegmentSweep& s, const AlongLimits& A, int64_t y);
  void Next() {
    dot0.Next(), dotEnd.Next();
    reachLo.Next(), reachHi.Next(), coreLo.Next(), coreHi.Next();
  }
};

// Coverage over [p, q) at least |value|.
QV_SWEEP_AVX2 void RaiseTo(uint8_t* row, int64_t p, int64_t q, uint8_t value) {
  if (q - p < 32) {
    for (int64_t x = p; x < q; ++x) row[x] = std::max(row[x], value);
    return;
  }
  const __m256i v = _mm256_set1_epi8((char)value);
  const int64_t rest = (q - p) % 32;
  for (int64_t x = rest ? q - 32 : p, next = rest ? p : p + 32; x + 32 <= q; x = next, next += 32)
    _mm256_storeu_si256((__m256i*)(row + x), _mm256_max_epu8(_mm256_loadu_si256((const __m256i*)(row + x)), v));
}

// Along the segment the plain path's distance is sqrt(dA2 - q^2) with q = t / (2 L): in exact
// arithmetic |cross| / L, with cross the cross product of P - A and B - A. Its rounding errors
// put it within
//   sqrt(E) + 2^-52 (R + 1),  E = 8 x 2^-53 x R^2,
// of |cross| / L, where R^2 bounds dA2 over the run (the division and the product leave q^2
// within 5.01 x 2^-53 q^2 of its exact value, q^2 <= dA2, and the subtraction and the square
// root round once more). Here |cross| / L is taken in single precision, within 2^-22 of itself
// relatively; the profile interpolation is linear between entries, so the value moves by at
// most the steepest step of the profile times that distance, and single precision adds less
// than 6e-5 to it. A pixel whose interpolated value lies closer than that to a whole number,
// or whose distance lies that close to where the coverage stops (unless the profile is 0
// there, so that the value is 0 on both sides), is computed the plain way.
struct AlongRun {
  int64_t p, q, crossP, dy;
  float invLength, margin, nearEnd;
  // Eight pixels whose |cross| are all below the first take the flat core's value; all above
  // the second, none.
  int64_t coreCross, beyondCross;
};

template <bool kCheckEnd, bool kFullOpacity>
QV_SWEEP_AVX2 void AlongKernel(const SegmentSweep& s, const SweepTables& T, uint8_t* row, int32_t y, const AlongRun& r) {
  const float top = (float)(T.side + 1);
  const int32_t lastK = s.c + 1;
  const __m256 invLength = _mm256_set1_ps(r.invLength), topV = _mm256_set1_ps(top), end = _mm256_set1_ps((float)T.side);
  const __m256 atLeast = _mm256_set1_ps(r.margin), atMost = _mm256_set1_ps(1.0f - r.margin);
  const __m256 nearEnd = _mm256_set1_ps(r.nearEnd);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)), half = _mm256_set1_ps(0.5f);
  const __m256i last = _mm256_set1_epi32(lastK), low = _mm256_set1_epi32(0xFFFF), seven = _mm256_set1_epi32(7);
  const __m256i opacity = _mm256_set1_epi32(s.opacity), hundredth = _mm256_set1_epi32(5243);
  const __m256i lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32((int32_t)r.dy));
  const int64_t p = r.p, q = r.q, dy = r.dy;
  const __m128i core = _mm_set1_epi8((char)T.coreValue);
  // Eight pixels a round. The first round takes the last eight; the rounds from p may go over
  // some of them again, which gives them what they have (their value does not depend on their
  // coverage), and read nothing just stored.
  const int64_t rest = (q - p) % 8;
  for (int64_t x = rest ? q - 8 : p, next = rest ? p : p + 8; x + 8 <= q; x = next, next += 8) {
    int64_t old;
    std::memcpy(&old, row + x, 8);
    if (old == -1) continue;  // fully covered already
    const int32_t first = (int32_t)(r.crossP + (x - p) * dy), eighth = (int32_t)(first + 7 * dy);
    // |cross| is linear over the eight, so its extremes are at the ends, or 0 where it changes sign.
    const int32_t nearest = (first > 0 && eighth > 0) || (first < 0 && eighth < 0) ? std::min(std::abs(first), std::abs(eighth)) : 0;
    const int32_t farthest = std::max(std::abs(first), std::abs(eighth));
    if (farthest < r.coreCross) {
      _mm_storel_epi64((__m128i*)(row + x), _mm_max_epu8(_mm_cvtsi64_si128(old), core));
      continue;
    }
    if (nearest > r.beyondCross) continue;
    // The least entry of the eight, from the pixel nearest the line, with the lanes' arithmetic.
    // Neighbours differ in distance by |dy| / L <= 1, so the eight entries lie within nine of it:
    // two registers of the table hold them (a gather costs more here).
    const int32_t least = std::min((int32_t)std::min((float)nearest * r.invLength, top), lastK);
    const __m256i cross = _mm256_add_epi32(_mm256_set1_epi32(first), lanes);
    const __m256 u = _mm256_min_ps(_mm256_mul_ps(_mm256_and_ps(_mm256_cvtepi32_ps(cross), magnitude), invLength), topV);
    const __m256 whole = _mm256_round_ps(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 f = _mm256_sub_ps(u, whole);
    const __m256i k = _mm256_cvttps_epi32(whole);
    const __m256i index = _mm256_sub_epi32(_mm256_min_epi32(k, last), _mm256_set1_epi32(least));
    const int32_t* window = T.packed.data() + least;
    const __m256i entry =
        _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i*)window), index),
                           _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i*)(window + 8)), index),
                           _mm256_cmpgt_epi32(index, seven));
    const __m256 p0 = _mm256_cvtepi32_ps(_mm256_and_si256(entry, low));
    const __m256 rise = _mm256_cvtepi32_ps(_mm256_srai_epi32(entry, 16));
    const __m256 v = _mm256_add_ps(_mm256_add_ps(p0, _mm256_mul_ps(rise, f)), half);
    const __m256 fraction = _mm256_sub_ps(v, _mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m256i beyond = _mm256_cmpgt_epi32(k, last);
    __m256 redo = _mm256_andnot_ps(_mm256_castsi256_ps(beyond), _mm256_or_ps(_mm256_cmp_ps(fraction, atLeast, _CMP_LE_OQ),
                                                                             _mm256_cmp_ps(fraction, atMost, _CMP_GE_OQ)));
    if (kCheckEnd)
      redo = _mm256_or_ps(redo, _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(u, end), magnitude), nearEnd, _CMP_LE_OQ));
    if (_mm256_movemask_ps(redo)) {
      RedoEight(s, row, y, (int32_t)x);
      continue;
    }
    // The value is at most 255 (the profile's entries are), and so is value x opacity / 100.
    __m256i value = _mm256_cvttps_epi32(v);
    if (!kFullOpacity) value = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(value, opacity), hundredth), 19);
    value = _mm256_andnot_si256(beyond, value);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
    const __m128i bytes = _mm_max_epu8(_mm_packus_epi16(words, words), _mm_cvtsi64_si128(old));
    _mm_storel_epi64((__m128i*)(row + x), bytes);
  }
}

// GCC 12 takes the "undefined" first operand inside its AVX-512 intrinsics for a read of an
// uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The same on sixteen pixels at a time, where AVX-512 is: the sixteen entries lie within
// seventeen of the least, which a two-register permute reaches.
template <bool kCheckEnd, bool kFullOpacity>
QV_SWEEP_AVX512 void AlongKernelWide(const SegmentSweep& s, const SweepTables& T, uint8_t* row, int32_t y,
                                     const AlongRun& r) {
  const float top = (float)(T.side + 1);
  const int32_t lastK = s.c + 1;
  const __m512 invLength = _mm512_set1_ps(r.invLength), topV = _mm512_set1_ps(top), end = _mm512_set1_ps((float)T.side);
  const __m512 atLeast = _mm512_set1_ps(r.margin), atMost = _mm512_set1_ps(1.0f - r.margin);
  const __m512 nearEnd = _mm512_set1_ps(r.nearEnd), half = _mm512_set1_ps(0.5f);
  const __m512i last = _mm512_set1_epi32(lastK), low = _mm512_set1_epi32(0xFFFF);
  const __m512i opacity = _mm512_set1_epi32(s.opacity), hundredth = _mm512_set1_epi32(5243);
  const __m512i lanes = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                           _mm512_set1_epi32((int32_t)r.dy));
  const int64_t p = r.p, q = r.q, dy = r.dy;
  const __m128i core = _mm_set1_epi8((char)T.coreValue);
  const int64_t rest = (q - p) % 16;
  for (int64_t x = rest ? q - 16 : p, next = rest ? p : p + 16; x + 16 <= q; x = next, next += 16) {
    const __m128i old = _mm_loadu_si128((const __m128i*)(row + x));
    if (_mm_test_all_ones(old)) continue;  // fully covered already
    const int32_t first = (int32_t)(r.crossP + (x - p) * dy), sixteenth = (int32_t)(first + 15 * dy);
    const int32_t nearest =
        (first > 0 && sixteenth > 0) || (first < 0 && sixteenth < 0) ? std::min(std::abs(first), std::abs(sixteenth)) : 0;
    const int32_t farthest = std::max(std::abs(first), std::abs(sixteenth));
    if (farthest < r.coreCross) {
      _mm_storeu_si128((__m128i*)(row + x), _mm_max_epu8(old, core));
      continue;
    }
    if (nearest > r.beyondCross) continue;
    const int32_t least = std::min((int32_t)std::min((float)nearest * r.invLength, top), lastK);
    const __m512i cross = _mm512_add_epi32(_mm512_set1_epi32(first), lanes);
    const __m512 u = _mm512_min_ps(_mm512_mul_ps(_mm512_abs_ps(_mm512_cvtepi32_ps(cross)), invLength), topV);
    const __m512 whole = _mm512_roundscale_ps(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 f = _mm512_sub_ps(u, whole);
    const __m512i k = _mm512_cvttps_epi32(whole);
    const __m512i index = _mm512_sub_epi32(_mm512_min_epi32(k, last), _mm512_set1_epi32(least));
    const int32_t* window = T.packed.data() + least;
    const __m512i entry = _mm512_permutex2var_epi32(_mm512_loadu_si512(window), index, _mm512_loadu_si512(window + 16));
    const __m512 p0 = _mm512_cvtepi32_ps(_mm512_and_si512(entry, low));
    const __m512 rise = _mm512_cvtepi32_ps(_mm512_srai_epi32(entry, 16));
    const __m512 v = _mm512_add_ps(_mm512_add_ps(p0, _mm512_mul_ps(rise, f)), half);
    const __m512 fraction = _mm512_sub_ps(v, _mm512_roundscale_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __mmask16 within = _mm512_cmple_epi32_mask(k, last);
    __mmask16 redo = within & (_mm512_cmp_ps_mask(fraction, atLeast, _CMP_LE_OQ) | _mm512_cmp_ps_mask(fraction, atMost, _CMP_GE_OQ));
    if (kCheckEnd) redo |= _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(u, end)), nearEnd, _CMP_LE_OQ);
    if (redo) {
      RedoEight(s, row, y, (int32_t)x);
      RedoEight(s, row, y, (int32_t)x + 8);
      continue;
    }
    __m512i value = _mm512_cvttps_epi32(v);
    if (!kFullOpacity) value = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_mullo_epi32(value, opacity), hundredth), 19);
    const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_maskz_mov_epi32(within, value));
    _mm_storeu_si128((__m128i*)(row + x), _mm_max_epu8(bytes, old));
  }
}
#pragma GCC diagnostic pop

// |R| bounds sqrt(dA2) over the pixels; sqrt(8 x 2^-53) is 2^-25.
QV_SWEEP_AVX2 AlongLimits LimitsFor(const SegmentSweep& s, const SweepTables& T, double R) {
  const double bound = 0x1p-25 * R + 0x1p-52 * (R + 1) + (T.side + 2) * 0x1p-22;
  const double L = s.twiceLength / 2;
  AlongLimits A;
  A.coreCross = T.flat > bound ? (int64_t)std::floor((T.flat - bound) * L) - 1 : -1;
  A.beyondCross = (int64_t)std::ceil((T.reach + bound) * L) + 1;
  A.margin = (float)(T.maxSlope * bound * 1.01 + 6e-5);
  A.nearEnd = (float)(bound * 1.01);
  return A;
}

QV_SWEEP_AVX2 void SweepAlong(const SegmentSweep& s, const SweepTables& T, const AlongLimits& A, const RowCuts& cuts,
                              uint8_t* row, int64_t y, int64_t p, int64_t q, int path) {
  const int64_t ax = (int64_t)s.ax, ay = (int64_t)s.ay;
  const int64_t dx = (int64_t)s.bx - ax, dy = (int64_t)s.by - ay, ya = y - ay;
  // Level and upright segments: the plain path's arithmetic is exact there (t / (2 L) is the
  // offset along the segment, and dA2 minus its square the offset across squared), so the
  // distance is |ya| or |xa|, whose values the end table holds.
  if (dy == 0) {
    if (std::abs(ya) < T.reach) RaiseTo(row, p, q, T.cap[(size_t)(std::abs(ya) * T.capStride + T.side)]);
    return;
  }
  if (dx == 0) return SweepNearEnd(T, row, y, ax, y, p, q);
  const int64_t crossP = (p - ax) * dy - ya * dx, crossLast = crossP + (q - 1 - p) * dy;
  if (q - p < 8 || std::max(std::abs(crossP), std::abs(crossLast)) >= (int64_t{1} << 30))
    return SweepExact(s, row, (int32_t)y, (int32_t)p, (int32_t)q);
  const int64_t coreCross = A.coreCross, beyondCross = A.beyondCross;
  const float margin = A.margin, nearEnd = A.nearEnd;
  // Only pixels within reach can change; the core takes one value; the two bands between are
  // computed (eight pixels at least, which the kernel may take from either side).
  const int64_t reachLo = std::clamp(ax + cuts.reachLo.q + 1, p, q), reachHi = std::clamp(ax - cuts.reachHi.q, reachLo, q);
  const int64_t coreLo = std::clamp(ax + cuts.coreLo.q + 1, reachLo, reachHi);
  const int64_t coreHi = std::clamp(ax - cuts.coreHi.q, coreLo, reachHi);
  if (coreHi > coreLo && T.coreValue > 0) RaiseTo(row, coreLo, coreHi, (uint8_t)T.coreValue);
  const bool full = s.opacity == 100;
  for (int64_t band = 0; band < 2; ++band) {
    int64_t lo = band ? coreHi : reachLo, hi = band ? reachHi : coreLo;
    if (hi <= lo) continue;
    if (hi - lo < 8) {
      hi = std::min(q, lo + 8);
      lo = hi - 8;
    }
    const AlongRun r{lo, hi, crossP + (lo - p) * dy, dy, s.invLength, margin, nearEnd, coreCross, beyondCross};
    if (path >= 2 && hi - lo >= 16) {
      if (T.endIsZero) {
        if (full) AlongKernelWide<false, true>(s, T, row, (int32_t)y, r);
        else AlongKernelWide<false, false>(s, T, row, (int32_t)y, r);
      } else {
        if (full) AlongKernelWide<true, true>(s, T, row, (int32_t)y, r);
        else AlongKernelWide<true, false>(s, T, row, (int32_t)y, r);
      }
    } else if (T.endIsZero) {
      if (full) AlongKernel<false, true>(s, T, row, (int32_t)y, r);
      else AlongKernel<false, false>(s, T, row, (int32_t)y, r);
    } else {
      if (full) AlongKernel<true, true>(s, T, row, (int32_t)y, r);
      else AlongKernel<true, false>(s, T, row, (int32_t)y, r);
    }
  }
}

// A row falls into at most four runs: where the plain path measures to A (dot < 0, dot the dot
// product of P - A and B - A), along the segment (0 < dot < L^2) and to B (the rest, dot = 0
// included). dot is linear in x, so the runs follow from integer divisions.
void RowCuts::Start(const SegmentSweep& s, const AlongLimits& A, int64_t y) {
  const int64_t ax = (int64_t)s.ax, ay = (int64_t)s.ay;
  const int64_t dx = (int64_t)s.bx - ax, dy = (int64_t)s.by - ay, L2 = dx * dx + dy * dy;
  const int64_t K = ax * dx - (y - ay) * dy;
  if (dx != 0) {
    dot0.Start(K, std::abs(dx), -dy);
    dotEnd.Start(-K - L2, std::abs(dx), dy);
  }
  if (dy != 0) {
    const int64_t sign = dy > 0 ? 1 : -1, M = sign * (y - ay) * dx, reach = A.beyondCross + 1, core = A.coreCross;
    reachLo.Start(M - reach, std::abs(dy), sign * dx);
    reachHi.Start(-M - reach, std::abs(dy), -sign * dx);
    coreLo.Start(M - core, std::abs(dy), sign * dx);
    coreHi.Start(-M - core, std::abs(dy), -sign * dx);
  }
}

QV_SWEEP_AVX2 void SweepRow(const SegmentSweep& s, const SweepTables& T, const AlongLimits& A, const RowCuts& cuts,
                            uint8_t* row, int32_t y, int32_t x0, int32_t x1, int path) {
  const int64_t ax = (int64_t)s.ax, ay = (int64_t)s.ay, bx = (int64_t)s.bx, by = (int64_t)s.by;
  const int64_t dx = bx - ax;
  int64_t from = x0;
  enum { kToA, kToB, kAlong };
  // The run from |from| up to |to| (clamped to the row).
  const auto run = [&](int which, int64_t to) QV_SWEEP_AVX2 {
    to = std::min<int64_t>(to, x1);
    if (to <= from) return;
    if (which == kAlong) SweepAlong(s, T, A, cuts, row, y, from, to, path);
    else if (which == kToA) SweepNearEnd(T, row, y, ax, ay, from, to);
    else SweepNearEnd(T, row, y, bx, by, from, to);
    from = to;
  };
  // f = floor(K / |dx|), c = ceil(K / |dx|), e = ceil((K + L^2) / |dx|).
  const int64_t f = cuts.dot0.q, c = f + (cuts.dot0.r != 0), e = -cuts.dotEnd.q;
  if (dx > 0) {
    // dot < 0 below c, dot = 0 up to f, along below e.
    run(kToA, c);
    run(kToB, f + 1);
    run(kAlong, e);
    run(kToB, x1);
  } else if (dx < 0) {
    // Mirrored: x' = -x has dot = x' |dx| - K.
    run(kToB, 1 - e);
    run(kAlong, -f);
    run(kToB, 1 - c);
    run(kToA, x1);
  } else {
    const int64_t dy = by - ay, dot = ((int64_t)y - ay) * dy;
    run(dot < 0 ? kToA : dot < dx * dx + dy * dy && dot > 0 ? kAlong : kToB, x1);
  }
}

// The tables take the rows and columns within this of the origin.
bool TablesTake(const SegmentSweep& s, int64_t y0, int64_t y1, int64_t x0, int64_t x1) {
  const int64_t limit = 2 * kTableCoordinates;
  return s.tables && y0 >= -limit && y1 <= limit && x0 >= -limit && x1 <= limit && s.opacity >= 0 && s.opacity <= 100;
}

double ReachOver(const SegmentSweep& s, int64_t y0, int64_t y1, int64_t x0, int64_t x1) {
  const int64_t ax = (int64_t)s.ax, ay = (int64_t)s.ay;
  return (double)(std::max(std::abs(x0 - ax), std::abs(x1 - 1 - ax)) + std::max(std::abs(y0 - ay), std::abs(y1 - 1 - ay)));
}

}  // namespace

QV_SWEEP_AVX2 void SweepCoverageRowVector(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1,
                                          int path) {
  if (path <= 0 || s.opacity < 0 || s.opacity > 100) return SweepCoverageRowPlain(s, row, y, x0, x1);
  if (x1 <= x0) return;
  if (!TablesTake(s, y, (int64_t)y + 1, x0, x1)) return SweepExact(s, row, y, x0, x1);
  const AlongLimits A = LimitsFor(s, *s.tables, ReachOver(s, y, (int64_t)y + 1, x0, x1));
  RowCuts cuts;
  cuts.Start(s, A, y);
  SweepRow(s, *s.tables, A, cuts, row, y, x0, x1, path);
}

namespace {
// Rows with the tables' reach worked out once; false where the rows need the per-row path.
QV_SWEEP_AVX2 bool SweepRowsVector(const SegmentSweep& s, uint8_t* map, int64_t stride, int32_t y0, int32_t y1, int32_t x0,
                                   int32_t x1, int path) {
  if (!TablesTake(s, y0, y1, x0, x1)) return false;
  const AlongLimits A = LimitsFor(s, *s.tables, ReachOver(s, y0, y1, x0, x1));
  RowCuts cuts;
  cuts.Start(s, A, y0);
  for (int32_t y = y0; y < y1; ++y, cuts.Next()) SweepRow(s, *s.tables, A, cuts, map + y * stride, y, x0, x1, path);
  return true;
}
}  // namespace

// Probed once: a sweep runs at every mouse event.
int SweepVectorPath() {
  static const int has = [] {
    CpuFeatures f;
    ProbeCpuFeatures(f);
    if (!__builtin_cpu_supports("avx2") || !f.avx) return 0;
    return f.avx512 && __builtin_cpu_supports("avx512f") ? 2 : 1;
  }();
  return has;
}

#else

void SweepCoverageRowVector(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1, int) {
  SweepCoverageRowPlain(s, row, y, x0, x1);
}

int SweepVectorPath() { return 0; }

#endif

void SweepCoverageRow(const SegmentSweep& s, uint8_t* row, int32_t y, int32_t x0, int32_t x1) {
  if (const int path = SweepVectorPath()) SweepCoverageRowVector(s, row, y, x0, x1, path);
  else SweepCoverageRowPlain(s, row, y, x0, x1);
}

void SweepCoverageRows(const SegmentSweep& s, uint8_t* map, int64_t stride, int32_t y0, int32_t y1, int32_t x0,
                       int32_t x1) {
  if (x1 <= x0 || y1 <= y0) return;
#ifdef QV_SWEEP_AVX2_PATH
  if (const int path = SweepVectorPath())
    if (SweepRowsVector(s, map, stride, y0, y1, x0, x1, path)) return;
#endif
  for (int32_t y = y0; y < y1; ++y) SweepCoverageRow(s, map + y * stride, y, x0, x1);
}
