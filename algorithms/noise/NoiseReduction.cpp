#include "algorithms/noise/NoiseReduction.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "algorithms/filters/ConvolutionVector.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/noise/NoiseReductionNLM.h"
#include "core/ImageParallel.h"
#include "platform/Parallel.h"

namespace {
constexpr int32_t kMaxKept = 11;

// Mode 0 compares a block with the 6 x 6 blocks whose tops and lefts lie 3 before to 2 after its
// own; slot (dy + 3) * 6 + dx + 3, in the order the candidates are visited. The block itself and
// its four neighbours are no candidates, which leaves 31 slots.
constexpr int32_t kCandidateSlots = 31;
constexpr std::array<uint8_t, kCandidateSlots> MakeSlots() {
  std::array<uint8_t, kCandidateSlots> slots{};
  int32_t n = 0;
  for (int32_t slot = 0; slot < 36; ++slot) {
    const int32_t dy = slot / 6 - 3, dx = slot % 6 - 3;
    if ((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) > 1) slots[(size_t)n++] = (uint8_t)slot;
  }
  return slots;
}
constexpr std::array<uint8_t, kCandidateSlots> kSlots = MakeSlots();
// Blocks of a row worked between two marks of the row's progress.
constexpr int32_t kRowChunk = 64;
// Rows a task holds at most while the ones it has wait.
constexpr int32_t kHeldRows = 4;

// The new luminance of a block's centre v: toward the weighted mean of the kept candidates'
// centres (values, sorted by SAD), less so on strong edges (edge: the centre's edge magnitude).
// v moved toward mean by the share the edge magnitude leaves.
inline uint16_t MovedToMean(int32_t v, int32_t edge, int64_t mean, int32_t edgeFloor) {
  const int32_t f = std::clamp(256 - edge / 40, 0, 256);
  const int64_t amount = ((int64_t)f * 100 + (int64_t)(256 - f) * edgeFloor) >> 8;
  return (uint16_t)std::clamp<int64_t>(v + amount * (mean - v) / 100, 0, 65535);
}

inline uint16_t CorrectedCentre(int32_t v, int32_t edge, const int32_t* sads, const uint16_t* values, int32_t n,
                                int32_t edgeFloor) {
  uint32_t weights[kMaxKept];
  CNoiseReduction::CandidateWeights(sads, n, weights);
  const uint64_t wc = weights[0];
  uint64_t sumW = 0, acc = (uint64_t)v * wc;
  for (int32_t k = 0; k < n; ++k) {
    sumW += weights[k];
    acc += (uint64_t)weights[k] * values[k];
  }
  return MovedToMean(v, edge, (int64_t)(acc / (wc + sumW)), edgeFloor);
}

// All lanes p[0]; p must be followed by seven readable values.
QV_INLINE qvec::I32x8 Broadcast(const int32_t* p) {
  const qvec::I32x8 v = qvec::Load(p);
  return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
}

QV_INLINE int32_t SumLanes(qvec::I32x8 v) {
  v += __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
  v += __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
  v += __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  return v[0];
}
QV_INLINE qvec::I32x8 Min(qvec::I32x8 a, qvec::I32x8 b) { return a < b ? a : b; }
QV_INLINE qvec::I32x8 Max(qvec::I32x8 a, qvec::I32x8 b) { return a > b ? a : b; }
QV_INLINE int32_t MinLane(qvec::I32x8 v) {
  v = Min(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3));
  v = Min(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5));
  v = Min(v, __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6));
  return v[0];
}
QV_INLINE int32_t MaxLane(qvec::I32x8 v) {
  v = Max(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3));
  v = Max(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5));
  v = Max(v, __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6));
  return v[0];
}
// A block's six rows of eight lefts (x - 3 .. x + 4) in candidate order (see kSlots).
QV_INLINE void ToCandidateOrder(const qvec::I32x8* d, qvec::I32x8* c) {
  const qvec::I32x8 m = __builtin_shufflevector(d[2], d[3], 5, 8, 9, 13, 0, 0, 0, 0);
  c[0] = __builtin_shufflevector(d[0], d[1], 0, 1, 2, 3, 4, 5, 8, 9);
  c[1] = __builtin_shufflevector(d[1], d[2], 2, 3, 4, 5, 8, 9, 10, 12);
  c[2] = __builtin_shufflevector(m, d[4], 0, 1, 2, 3, 8, 9, 10, 12);
  c[3] = __builtin_shufflevector(d[4], d[5], 5, 8, 9, 10, 11, 12, 13, 13);
}

QV_INLINE qvec::I32x8 AbsDiff(qvec::I32x8 a, qvec::I32x8 b) {
  const qvec::I32x8 d = a - b;
  return d < 0 ? -d : d;
}

}  // namespace

namespace {

// Fills the spare lane of a block's candidates: above every SAD (at most 50 x 65535), and its
// key (SAD << 6) still a positive i32.
constexpr int32_t kFar = 1 << 24;
// A block's 31 candidates in visiting order and one spare lane: four vectors of eight.
constexpr int32_t kLanes = 32;
constexpr bool IsCandidate(int32_t dyi, int32_t dxi) {
  return (dxi < 3 ? 3 - dxi : dxi - 3) + (dyi < 3 ? 3 - dyi : dyi - 3) > 1;
}
// The candidate index of offset slot dyi * 6 + dxi (-1: none).
constexpr std::array<int8_t, 36> MakeIndex() {
  std::array<int8_t, 36> index{};
  for (size_t i = 0; i < index.size(); ++i) index[i] = -1;
  for (size_t c = 0; c < kSlots.size(); ++c) index[kSlots[c]] = (int8_t)c;
  return index;
}
constexpr std::array<int8_t, 36> kIndexOf = MakeIndex();

QV_INLINE void Transpose8(qvec::I32x8* v) {
  using qvec::I32x8;
  const I32x8 t0 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
  const I32x8 t1 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
  const I32x8 t2 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
  const I32x8 t3 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
  const I32x8 t4 = __builtin_shufflevector(v[4], v[5], 0, 8, 1, 9, 4, 12, 5, 13);
  const I32x8 t5 = __builtin_shufflevector(v[4], v[5], 2, 10, 3, 11, 6, 14, 7, 15);
  const I32x8 t6 = __builtin_shufflevector(v[6], v[7], 0, 8, 1, 9, 4, 12, 5, 13);
  const I32x8 t7 = __builtin_shufflevector(v[6], v[7], 2, 10, 3, 11, 6, 14, 7, 15);
  const I32x8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  const I32x8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  const I32x8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  const I32x8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
  const I32x8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
  const I32x8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
  const I32x8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
  const I32x8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
  v[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
  v[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
  v[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
  v[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
  v[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
  v[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
  v[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
  v[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

}  // namespace

// SADs of the blocks a..b-1 of one row against their 31 candidates, all but the two left pixels
// of the block's middle row: the blocks just before it in the row still change those. yw: rows
// y..y+4 of the working luminance; ew: the same rows of the edge plane; ly, le: rows y-3..y+6 of
// the two planes. Every candidate must lie inside the planes. sums[(x - a) * 32 + candidate],
// kFar in the spare lane; t and mid hold 31 rows of ts >= b - a + 4 columns.
QV_VECTOR_CLONES void PartialBlockSads(const uint16_t* const* yw, const uint16_t* const* ew, const uint16_t* const* ly,
                                       const uint16_t* const* le, int32_t a, int32_t b, int32_t* t, int32_t* mid,
                                       int32_t ts, int32_t* sums) {
  using namespace qvec;
  const int32_t span = b - a + 4, blocks = b - a;
  const uint16_t *y0 = yw[0], *y1 = yw[1], *y2 = yw[2], *y3 = yw[3], *y4 = yw[4];
  const uint16_t *e0 = ew[0], *e1 = ew[1], *e2 = ew[2], *e3 = ew[3], *e4 = ew[4];
  for (int32_t dyi = 0; dyi < 6; ++dyi) {
    // Candidate rows: plane rows y + dy .. y + dy + 4.
    const uint16_t *c0 = ly[dyi], *c1 = ly[dyi + 1], *c2 = ly[dyi + 2], *c3 = ly[dyi + 3], *c4 = ly[dyi + 4];
    const uint16_t *g0 = le[dyi], *g1 = le[dyi + 1], *g2 = le[dyi + 2], *g3 = le[dyi + 3], *g4 = le[dyi + 4];
    // Per pixel column and left: the whole column's differences (t) and the luminance one of the
    // middle row (mid). The last vector may overlap the one before; it writes the same values.
    for (int32_t i = 0; i < span;) {
      const int32_t at = i + 8 <= span ? i : span - 8;
      if (at < 0) {
        for (; i < span; ++i) {
          const int32_t p = a + i;
          for (int32_t dxi = 0; dxi < 6; ++dxi) {
            if (!IsCandidate(dyi, dxi)) continue;
            const int32_t q = p + dxi - 3;
            const int32_t m = std::abs(y2[p] - c2[q]);
            const int32_t k = kIndexOf[(size_t)(dyi * 6 + dxi)];
            t[k * ts + i] = std::abs(e0[p] - g0[q]) + std::abs(e1[p] - g1[q]) + std::abs(e2[p] - g2[q]) +
                              std::abs(e3[p] - g3[q]) + std::abs(e4[p] - g4[q]) + std::abs(y0[p] - c0[q]) +
                              std::abs(y1[p] - c1[q]) + std::abs(y3[p] - c3[q]) + std::abs(y4[p] - c4[q]) + m;
            mid[k * ts + i] = m;
          }
        }
        break;
      }
      const int32_t p = a + at;
      const I32x8 ry0 = Load(y0 + p), ry1 = Load(y1 + p), ry2 = Load(y2 + p), ry3 = Load(y3 + p), ry4 = Load(y4 + p);
      const I32x8 re0 = Load(e0 + p), re1 = Load(e1 + p), re2 = Load(e2 + p), re3 = Load(e3 + p), re4 = Load(e4 + p);
#pragma GCC unroll 6
      for (int32_t dxi = 0; dxi < 6; ++dxi) {
        if (!IsCandidate(dyi, dxi)) continue;
        const int32_t q = p + dxi - 3;
        const I32x8 m = AbsDiff(ry2, Load(c2 + q));
        const I32x8 col = AbsDiff(re0, Load(g0 + q)) + AbsDiff(re1, Load(g1 + q)) + AbsDiff(re2, Load(g2 + q)) +
                          AbsDiff(re3, Load(g3 + q)) + AbsDiff(re4, Load(g4 + q)) + AbsDiff(ry0, Load(c0 + q)) +
                          AbsDiff(ry1, Load(c1 + q)) + AbsDiff(ry3, Load(c3 + q)) + AbsDiff(ry4, Load(c4 + q));
        const int32_t k = kIndexOf[(size_t)(dyi * 6 + dxi)];
        Store(t + k * ts + at, col + m);
        Store(mid + k * ts + at, m);
      }
      i = at + 8;
    }
  }
  // Five columns each, less the middle row's two left pixels; eight blocks at a time, turned
  // into one row of candidates per block.
  for (int32_t i = 0; i < blocks;) {
    const int32_t at = i + 8 <= blocks ? i : blocks - 8;
    if (at < 0) {
      for (; i < blocks; ++i)
        for (int32_t k = 0; k < kLanes; ++k) {
          if (k >= kCandidateSlots) {
            sums[i * kLanes + k] = kFar;
            continue;
          }
          const int32_t* tc = t + k * ts + i;
          const int32_t* mc = mid + k * ts + i;
          sums[i * kLanes + k] = tc[0] + tc[1] + tc[2] + tc[3] + tc[4] - mc[0] - mc[1];
        }
      break;
    }
    for (int32_t j = 0; j < 4; ++j) {
      I32x8 v[8];
      for (int32_t l = 0; l < 8; ++l) {
        const int32_t k = 8 * j + l;
        if (k >= kCandidateSlots) {
          v[l] = Splat(kFar);
          continue;
        }
        const int32_t* tc = t + k * ts + at;
        const int32_t* mc = mid + k * ts + at;
        v[l] = Load(tc) + Load(tc + 1) + Load(tc + 2) + Load(tc + 3) + Load(tc + 4) - Load(mc) - Load(mc + 1);
      }
      Transpose8(v);
      for (int32_t l = 0; l < 8; ++l) Store(sums + (at + l) * kLanes + 8 * j, v[l]);
    }
    i = at + 8;
  }
}

// Finishes the blocks a..b-1 of a row in order: adds the two left pixels of the middle row as
// the blocks before have left them, keeps the K best candidates and corrects the centre. yrow:
// the working luminance's row y + 2, which the blocks write; ly: rows y-3..y+6 of the luminance
// plane; erow: row y + 2 of the edge plane; sums from PartialBlockSads.
QV_VECTOR_CLONES void FinishBlockRow(uint16_t* yrow, const uint16_t* const* ly, const uint16_t* erow, int32_t a,
                                     int32_t b, const int32_t* sums, int32_t kept, int32_t edgeFloor) {
  using namespace qvec;
  // A candidate's key, SAD << 6 | index, orders by SAD and then in visiting order.
  const I32x8 index0 = {0, 1, 2, 3, 4, 5, 6, 7};
  const I32x8 index[4] = {index0, index0 + 8, index0 + 16, index0 + 24};
  const I32x8 one = Splat(1), hundred = Splat(100);
  const F32x8 hundredth = SplatF(1.0f) / __builtin_convertvector(hundred, F32x8);
  // The two pixels of the middle row that the blocks before changed, carried in registers.
  int32_t left = a < b ? yrow[a] : 0, right = a < b ? yrow[a + 1] : 0;
  for (int32_t x = a; x < b; ++x) {
    // Candidate rows 2 lie on plane rows y - 1 .. y + 4: the centre of each candidate and the
    // two pixels of the block that the blocks before it changed.
    I32x8 d[6], u[6], c[4], val[4];
    const I32x8 v0 = Splat(left), v1 = Splat(right);
    for (int32_t dyi = 0; dyi < 6; ++dyi) {
      const uint16_t* row = ly[dyi + 2];
      d[dyi] = AbsDiff(Load(row + x - 3), v0) + AbsDiff(Load(row + x - 2), v1);
      u[dyi] = Load(row + x - 1);
    }
    ToCandidateOrder(d, c);
    ToCandidateOrder(u, val);
    const int32_t* s = sums + (x - a) * kLanes;
    I32x8 sad[4], k[4];
    alignas(32) int32_t keys[kLanes + 8];
    for (int32_t j = 0; j < 4; ++j) {
      sad[j] = Load(s + 8 * j) + c[j];
      k[j] = (sad[j] << 6) | index[j];
      Store(keys + 8 * j, k[j]);
    }
    // Keys are distinct: a candidate's rank is the number of candidates with a smaller key, and
    // the K best are those ranked below K. The spare lane ranks above every candidate.
    I32x8 r0 = Splat(0), r1 = r0, r2 = r0, r3 = r0, q0 = r0, q1 = r0, q2 = r0, q3 = r0;
#pragma GCC unroll 16
    for (int32_t i = 0; i < 30; i += 2) {
      const I32x8 e = Broadcast(keys + i), f = Broadcast(keys + i + 1);
      r0 += e < k[0];
      r1 += e < k[1];
      r2 += e < k[2];
      r3 += e < k[3];
      q0 += f < k[0];
      q1 += f < k[1];
      q2 += f < k[2];
      q3 += f < k[3];
    }
    const I32x8 e = Broadcast(keys + 30), minusKept = Splat(-kept);
    // Counts are negative: kept when above -K.
    const I32x8 kept0 = r0 + q0 + (e < k[0]) > minusKept;
    const I32x8 kept1 = r1 + q1 + (e < k[1]) > minusKept;
    const I32x8 kept2 = r2 + q2 + (e < k[2]) > minusKept;
    const I32x8 kept3 = r3 + q3 + (e < k[3]) > minusKept;
    const I32x8 zero = Splat(0);
    const int32_t first = MinLane(Min(Min(sad[0], sad[1]), Min(sad[2], sad[3])));
    const int32_t last =
        MaxLane(Max(Max(kept0 ? sad[0] : zero, kept1 ? sad[1] : zero), Max(kept2 ? sad[2] : zero, kept3 ? sad[3] : zero)));
    // Weights (last + first - SAD + 1) / 100 + 1 of the kept ones; the centre's own is the best's.
    const I32x8 top = Splat(last + first) + one;
    const I32x8 w0 = kept0 ? DivFloor(top - sad[0], hundred, hundredth) + one : zero;
    const I32x8 w1 = kept1 ? DivFloor(top - sad[1], hundred, hundredth) + one : zero;
    const I32x8 w2 = kept2 ? DivFloor(top - sad[2], hundred, hundredth) + one : zero;
    const I32x8 w3 = kept3 ? DivFloor(top - sad[3], hundred, hundredth) + one : zero;
    // Weights stay below 2^17: their products with each byte of a value sum within 31 bits.
    const I32x8 lowByte = Splat(255);
    const int32_t sumW = SumLanes(w0 + w1 + w2 + w3);
    const int32_t high = SumLanes(w0 * (val[0] >> 8) + w1 * (val[1] >> 8) + w2 * (val[2] >> 8) + w3 * (val[3] >> 8));
    const int32_t low =
        SumLanes(w0 * (val[0] & lowByte) + w1 * (val[1] & lowByte) + w2 * (val[2] & lowByte) + w3 * (val[3] & lowByte));
    const uint64_t wc = (uint32_t)(last + 1) / 100 + 1;
    const int32_t v = yrow[x + 2];
    const uint64_t acc = (uint64_t)v * wc + (uint64_t)high * 256 + (uint64_t)low;
    const uint16_t moved = MovedToMean(v, erow[x + 2], (int64_t)(acc / (wc + (uint64_t)sumW)), edgeFloor);
    yrow[x + 2] = moved;
    left = right;
    right = moved;
  }
}


// The K best candidates of one block by the sum of absolute differences of luminance and edge
// strength, sorted by SAD (a later equal SAD after the earlier one). ref holds the block's five
// rows as (Y, E) pairs in lanes 0..9; pairs the planes' (Y, E) pairs row by row. A candidate's
// whole SAD is summed: it exceeds the limit exactly when a row-by-row sum stopped early would.
QV_VECTOR_CLONES int32_t SearchBlockCandidates(const uint16_t* ref, const uint16_t* pairs, int32_t stride, int32_t a,
                                               int32_t b, int32_t i0, int32_t i1, int32_t f0, int32_t f1,
                                               int32_t exclusion, int32_t kept, int32_t limit, int32_t* sads,
                                               int32_t* fs, int32_t* is) {
  using qvec::U16x16;
  U16x16 rows[5];
  for (int r = 0; r < 5; ++r) std::memcpy(&rows[r], ref + 16 * r, sizeof(U16x16));
  const U16x16 lanes = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0};
  int32_t n = 0;
  for (int32_t i = i0; i < i1; ++i) {
    for (int32_t f = f0; f < f1; ++f) {
      if (std::abs(f - a) + std::abs(i - b) <= exclusion) continue;
      qvec::I32x8 acc0 = {}, acc1 = {};
      for (int32_t r = 0; r < 5; ++r) {
        U16x16 c;
        std::memcpy(&c, pairs + 2 * ((size_t)(i + r) * stride + f), sizeof c);
        c &= lanes;
        const U16x16 hi = c > rows[r] ? c : rows[r];
        const U16x16 lo = c > rows[r] ? rows[r] : c;
        const U16x16 d = hi - lo;
        acc0 += __builtin_convertvector(__builtin_shufflevector(d, d, 0, 1, 2, 3, 4, 5, 6, 7), qvec::I32x8);
        acc1 += __builtin_convertvector(__builtin_shufflevector(d, d, 8, 9, 10, 11, 12, 13, 14, 15), qvec::I32x8);
      }
      acc0 += acc1;  // lanes 10..15 are 0
      acc0 += __builtin_shufflevector(acc0, acc0, 4, 5, 6, 7, 0, 1, 2, 3);
      acc0 += __builtin_shufflevector(acc0, acc0, 2, 3, 0, 1, 6, 7, 4, 5);
      acc0 += __builtin_shufflevector(acc0, acc0, 1, 0, 3, 2, 5, 4, 7, 6);
      const int32_t sad = acc0[0];
      if (sad >= limit) continue;
      int32_t at = n;
      while (at > 0 && sads[at - 1] > sad) --at;
      if (at >= kept) continue;
      const int32_t last = std::min(n, kept - 1);
      for (int32_t k = last; k > at; --k) {
        sads[k] = sads[k - 1];
        fs[k] = fs[k - 1];
        is[k] = is[k - 1];
      }
      sads[at] = sad;
      fs[at] = f;
      is[at] = i;
      if (n < kept) ++n;
      if (n == kept) limit = sads[n - 1];
    }
  }
  return n;
}

// Edge magnitude and direction code of the pixels 1..w-2 of a row from the rows t, m, b around
// it (see DetectEdges).
QV_VECTOR_CLONES void EdgeRow(const uint16_t* t, const uint16_t* m, const uint16_t* b, int32_t w, uint16_t* e,
                              uint16_t* dr) {
  using namespace qvec;
  auto one = [&](int32_t x) {
    const int32_t tl = t[x - 1], tc = t[x], tr = t[x + 1], ml = m[x - 1], mr = m[x + 1], bl = b[x - 1], bc = b[x],
                  br = b[x + 1];
    const int32_t fv = std::abs(tl + ml + bl - tr - mr - br);
    const int32_t gh = std::abs(tl + tc + tr - bl - bc - br);
    const int32_t hd = std::abs(tl + ml + tc - mr - br - bc);
    const int32_t ha = std::abs(tr + mr + tc - bl - ml - bc);
    uint16_t code;
    if (ha > std::max({fv, gh, hd}))
      code = 4;
    else if (hd > std::max(fv, gh))
      code = 3;
    else if (fv > gh)
      code = 2;
    else
      code = 1;
    dr[x] = code;
    e[x] = (uint16_t)std::min(65535, std::max({fv, gh, hd, ha}));
  };
  const int32_t end = w - 1;
  if (end - 1 < 8) {
    for (int32_t x = 1; x < end; ++x) one(x);
    return;
  }
  // The last eight may overlap the ones before; they write the same values.
  for (int32_t i = 1; i < end;) {
    const int32_t x = i + 8 <= end ? i : end - 8;
    const I32x8 tl = Load(t + x - 1), tc = Load(t + x), tr = Load(t + x + 1), ml = Load(m + x - 1),
                mr = Load(m + x + 1), bl = Load(b + x - 1), bc = Load(b + x), br = Load(b + x + 1);
    const I32x8 zero = Splat(0);
    const I32x8 fv = AbsDiff(tl + ml + bl, tr + mr + br);
    const I32x8 gh = AbsDiff(tl + tc + tr, bl + bc + br);
    const I32x8 hd = AbsDiff(tl + ml + tc, mr + br + bc);
    const I32x8 ha = AbsDiff(tr + mr + tc, bl + ml + bc);
    const I32x8 fg = Max(fv, gh), fgh = Max(fg, hd);
    I32x8 code = fv > gh ? Splat(2) : Splat(1);
    code = hd > fg ? Splat(3) : code;
    code = ha > fgh ? Splat(4) : code;
    Store(dr + x, code);
    Store(e + x, Min(Max(fgh, ha), Splat(65535)) + zero);
    i = x + 8;
  }
}

// The row m smoothed along its edges for the pixels 1..w-2 (see DetectEdges); t, b the rows
// around it and dt, dm, db their direction codes.
QV_VECTOR_CLONES void SmoothRowAlongEdges(const uint16_t* t, const uint16_t* m, const uint16_t* b, const uint16_t* dt,
                                          const uint16_t* dm, const uint16_t* db, int32_t w, uint16_t* o) {
  using namespace qvec;
  auto one = [&](int32_t x) {
    int32_t sum = m[x], n = 1;
    // Each neighbour along the edge counts unless it lies on an edge across this one.
    auto add = [&](uint16_t code, uint16_t crossing, int32_t v) {
      if (code != crossing) {
        sum += v;
        ++n;
      }
    };
    switch (dm[x]) {
      case 1: add(dm[x - 1], 2, m[x - 1]); add(dm[x + 1], 2, m[x + 1]); break;
      case 2: add(dt[x], 1, t[x]); add(db[x], 1, b[x]); break;
      case 3: add(dt[x + 1], 4, t[x + 1]); add(db[x - 1], 4, b[x - 1]); break;
      default: add(dt[x - 1], 3, t[x - 1]); add(db[x + 1], 3, b[x + 1]); break;
    }
    o[x] = (uint16_t)(sum / n);
  };
  const int32_t end = w - 1;
  if (end - 1 < 8) {
    for (int32_t x = 1; x < end; ++x) one(x);
    return;
  }
  const I32x8 one1 = Splat(1), two = Splat(2), three = Splat(3), four = Splat(4);
  const F32x8 inverse[3] = {SplatF(1.0f), SplatF(0.5f), SplatF(1.0f / 3.0f)};
  for (int32_t i = 1; i < end;) {
    const int32_t x = i + 8 <= end ? i : end - 8;
    const I32x8 c = Load(dm + x);
    const I32x8 is1 = c == one1, is2 = c == two, is3 = c == three;
    // Code 4 is what is left (interior codes are 1..4).
    const I32x8 na = is1 ? Load(dm + x - 1) : is2 ? Load(dt + x) : is3 ? Load(dt + x + 1) : Load(dt + x - 1);
    const I32x8 va = is1 ? Load(m + x - 1) : is2 ? Load(t + x) : is3 ? Load(t + x + 1) : Load(t + x - 1);
    const I32x8 nb = is1 ? Load(dm + x + 1) : is2 ? Load(db + x) : is3 ? Load(db + x - 1) : Load(db + x + 1);
    const I32x8 vb = is1 ? Load(m + x + 1) : is2 ? Load(b + x) : is3 ? Load(b + x - 1) : Load(b + x + 1);
    const I32x8 cross = is1 ? two : is2 ? one1 : is3 ? four : three;
    const I32x8 ua = na != cross, ub = nb != cross;  // -1 where the neighbour counts
    const I32x8 sum = Load(m + x) + (va & ua) + (vb & ub);
    const I32x8 n = one1 - ua - ub;
    const F32x8 inv = n == two ? inverse[1] : n == three ? inverse[2] : inverse[0];
    Store(o + x, DivFloor(sum, n, inv));
    i = x + 8;
  }
}

// CopyFrom with the rows copied on all cores, so that a fresh picture's pages are first touched
// in parallel too.
int CopyPicture(ImageBGRA16* dst, const ImageBGRA16* src) {
  if (!src || src->IsEmpty()) return 0;
  if (dst == src) return 1;
  const int32_t w = src->width, h = src->height;
  if (!dst->Create(w, h)) return 0;
  ForEachRowBand(h, (int64_t)w * 4, [&](int32_t y0, int32_t y1) {
    std::memcpy(dst->Row(y0), src->Row(y0), (size_t)(y1 - y0) * w * 8);
  });
  return 1;
}

int HalveGray16(ImageGray16* plane) {
  if (!plane || plane->IsEmpty()) return 0;
  const int32_t w = plane->width / 2, h = plane->height / 2;
  ImageGray16 half;
  if (w <= 0 || h <= 0 || !half.Create(w, h)) return 0;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* a = plane->Row(2 * y);
      const uint16_t* b = plane->Row(2 * y + 1);
      uint16_t* o = half.Row(y);
      for (int32_t x = 0; x < w; ++x)
        o[x] = (uint16_t)(((uint32_t)a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
  });
  plane->Free();
  *plane = half;  // takes the allocation over
  return 1;
}

CNoiseReduction::~CNoiseReduction() {
  m_lumaPlane.Free();
  m_cbCopy.Free();
  m_crCopy.Free();
  m_edgePlane.Free();
  m_work.Free();
}

int CNoiseReduction::PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) {
  (void)band;
  if (sourceBuffer) sourceBuffer->Create(1, 1);
  if (destBuffer) destBuffer->Create(1, 1);
  return 1;
}

void CNoiseReduction::StoreBand(ImageBGRA16* result, int32_t firstOut, int32_t endOut, int32_t rowOffset) {
  (void)result;
  (void)firstOut;
  (void)endOut;
  (void)rowOffset;
}

int32_t CNoiseReduction::BlockBandRows(int32_t width) const {
  const int32_t step = 5 - 2 * m_nInnerMargin;
  int32_t rows = m_nAutoBandRows > 0 ? m_nAutoBandRows : BAND_PIXEL_BUDGET / std::max(1, width);
  // Bands of one round must stay apart by more than a block's reach.
  rows = std::max(rows, 10);
  return (rows + step - 1) / step * step;
}

int CNoiseReduction::Run() {
  if (m_pParams) m_params = NoiseReductionParams{};
  CopyParams(m_params);
  SetProgress(1);
  const int32_t s = std::clamp(m_params.strength, 0, 100);
  m_nKept = s / 10 + 1;
  m_nChromaRadius = s / 15 + 3;
  m_nChromaThreshold = 140 * s + 3000;
  m_nEdgeFloor = 60 * s / 100 + 40;
  if (m_params.mode == 0) {
    m_nInnerMargin = 2;
    m_nSearch = 3;
  } else if (m_params.mode == 2) {
    m_nInnerMargin = 2;
    m_nExclusion = 0;
    m_nSearch = 2;
  }

  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;
  const int32_t w = m_pSource->width, h = m_pSource->height;
  // The destination is a copy of the source until the end writes all of it; the copy is only
  // made where the run ends before that.
  if (w <= 255 && h <= 255) return CopyPicture(m_pDest, m_pSource);
  const auto endEarly = [&] { return CopyPicture(m_pDest, m_pSource); };
  if (!m_pDest->Create(w, h)) return 0;

  // Copy, conversion and the luminance plane in one pass over the rows.
  if (!m_work.Create(w, h) || !m_lumaPlane.Create(w, h)) return 0;
  ForEachRowBand(h, (int64_t)w * 4, [&](int32_t y0, int32_t y1) {
    std::memcpy(m_work.Row(y0), m_pSource->Row(y0), (size_t)(y1 - y0) * w * 8);
    ImageBGRA16 rows = RowsView(&m_work, y0, y1);
    rows.RGBToYCbCr();
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* a = m_work.Row(y) + 2;
      uint16_t* l = m_lumaPlane.Row(y);
      for (int32_t x = 0; x < w; ++x) l[x] = a[4 * x];
    }
  });
  if (IsCancelled()) return endEarly();
  if (!DetectEdges()) return 0;
  if (m_params.mode == 2 && (!HalveGray16(&m_edgePlane) || !HalveGray16(&m_lumaPlane))) return 0;
  if (IsCancelled()) return endEarly();
  m_nStartThreshold = 0x7FFFFFFF;
  SetProgress(5);

  if (!m_params.skipBlocks) {
    m_bSkipBands.store(0);
    if (m_params.mode == 0 && !m_bPlainBlocks) {
      if (!RunRowBlockPass(5, m_params.colourPass ? 60 : 90)) return 0;
    } else {
      if (!BuildPairs()) return 0;
      RunBlockPass(5, m_params.colourPass ? 60 : 90);
    }
    if (IsCancelled()) return endEarly();
  }
  if (m_params.colourPass) {
    SetProgress(60);
    if (!ReduceColourNoise()) return 0;
    if (IsCancelled()) return endEarly();
  }
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* a = m_work.Row(y);
      const uint16_t* s = m_pSource->Row(y);
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = 0; x < 4 * w; x += 4) {
        d[x] = a[x];
        d[x + 1] = a[x + 1];
        d[x + 2] = a[x + 2];
        d[x + 3] = s[x + 3];
      }
    }
  });
  m_pDest->YCbCrToRGB();
  return 1;
}

void CNoiseReduction::RunBlockPass(int32_t p0, int32_t p1) {
  const int32_t rows = BlockBandRows(m_pSource->width);
  SplitIntoBands(6, rows + 12);
  std::vector<AlgorithmBand> all;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    all = m_bands;
  }
  if (all.size() <= 1) {
    NarrowProgressRange(p0, p1);
    RunParallel();
    RestoreProgressRange();
    return;
  }
  const int32_t mid = (p0 + p1) / 2;
  for (int round = 0; round < 2; ++round) {
    {
      std::lock_guard<std::recursive_mutex> g(m_lock);
      m_bands.clear();
      for (size_t i = (size_t)round; i < all.size(); i += 2) m_bands.push_back(all[i]);
    }
    NarrowProgressRange(round ? mid : p0, round ? p1 : mid);
    RunParallel();
    RestoreProgressRange();
    if (IsCancelled()) return;
  }
}

int CNoiseReduction::DetectEdges() {
  const int32_t w = m_lumaPlane.width, h = m_lumaPlane.height;
  // The smoothed luminance goes into a new plane: every pixel reads its neighbours as they were.
  ImageGray16 smooth;
  std::unique_ptr<uint16_t[]> dir(new (std::nothrow) uint16_t[(size_t)w * h]);
  if (!dir || !smooth.Create(w, h) || !m_edgePlane.Create(w, h)) {
    smooth.Free();
    return 0;
  }
  // Border entries are 0 in both maps; every entry is written here.
  ForEachRowBand(h, (int64_t)w * 8, [&](int32_t r0, int32_t r1) {
    for (int32_t y = r0; y < r1; ++y) {
      uint16_t* e = m_edgePlane.Row(y);
      uint16_t* dr = dir.get() + (size_t)y * w;
      if (y == 0 || y == h - 1 || w < 3) {
        std::memset(e, 0, (size_t)w * 2);
        std::memset(dr, 0, (size_t)w * 2);
        continue;
      }
      e[0] = e[w - 1] = 0;
      dr[0] = dr[w - 1] = 0;
      EdgeRow(m_lumaPlane.Row(y - 1), m_lumaPlane.Row(y), m_lumaPlane.Row(y + 1), w, e, dr);
      uint16_t* wk = m_work.Row(y);
      for (int32_t x = 1; x < w - 1; ++x) wk[4 * x + 3] = e[x];
    }
  });
  ForEachRowBand(h, (int64_t)w * 3, [&](int32_t r0, int32_t r1) {
    for (int32_t y = r0; y < r1; ++y) {
      const uint16_t* m = m_lumaPlane.Row(y);
      uint16_t* o = smooth.Row(y);
      if (y == 0 || y == h - 1 || w < 3) {
        std::memcpy(o, m, (size_t)w * 2);
        continue;
      }
      const uint16_t* dm = dir.get() + (size_t)y * w;
      o[0] = m[0];
      o[w - 1] = m[w - 1];
      SmoothRowAlongEdges(m_lumaPlane.Row(y - 1), m, m_lumaPlane.Row(y + 1), dm - w, dm, dm + w, w, o);
      uint16_t* wk = m_work.Row(y);
      for (int32_t x = 1; x < w - 1; ++x) wk[4 * x + 2] = o[x];
    }
  });
  m_lumaPlane.Free();
  m_lumaPlane = smooth;  // takes the allocation over
  return 1;
}

int32_t CNoiseReduction::BandBlockEnd(const AlgorithmBand& band) const {
  const int32_t h = m_work.height;
  // A band above a last band of fewer than four rows would reach past the picture.
  return band.endOutputRow >= h ? h - 5 : std::min(band.endOutputRow, h - 4);
}

int CNoiseReduction::ProcessBand(AlgorithmBand* band) {
  if (m_bSkipBands.load()) return 1;
  const int32_t w = m_work.width;
  const int32_t step = 5 - 2 * m_nInnerMargin;
  const int32_t end = BandBlockEnd(*band);
  for (int32_t y = band->firstOutputRow; y < end; y += step) {
    for (int32_t x = 0; x < w - 5; x += step) FilterBlock(x, y);
    if (IsCancelled()) return 1;
  }
  return 1;
}

void CNoiseReduction::FilterBlock(int32_t x, int32_t y) {
  const bool half = m_params.mode == 2;
  const int32_t a = half ? x / 2 : x, b = half ? y / 2 : y;
  const int32_t wp = m_lumaPlane.width, hp = m_lumaPlane.height;
  const int32_t d = m_nSearch, kept = std::min(m_nKept, kMaxKept);
  const int32_t limit = m_nStartThreshold;

  // The reference block as it stands now; earlier blocks of this band may have changed it.
  alignas(32) uint16_t ref[5 * 16] = {};
  for (int32_t r = 0; r < 5; ++r) {
    const uint16_t* p = m_work.Row(y + r) + 4 * x;
    for (int32_t c = 0; c < 5; ++c) {
      ref[16 * r + 2 * c] = p[4 * c + 2];
      ref[16 * r + 2 * c + 1] = p[4 * c + 3];
    }
  }
  int32_t sads[kMaxKept], fs[kMaxKept], is[kMaxKept];
  const int32_t i0 = std::max(0, b - d), i1 = std::min(hp - 5, b + d);
  const int32_t f0 = std::max(0, a - d), f1 = std::min(wp - 5, a + d);
  const int32_t n = SearchBlockCandidates(ref, m_pairs.data(), wp, a, b, i0, i1, f0, f1, m_nExclusion, kept, limit,
                                          sads, fs, is);
  if (n == 0) return;

  uint32_t weights[kMaxKept];
  CandidateWeights(sads, n, weights);
  uint64_t sumW = 0;
  for (int32_t k = 0; k < n; ++k) sumW += weights[k];
  const uint64_t wc = weights[0];
  const int32_t m = m_nInnerMargin;
  for (int32_t r = m; r < 5 - m; ++r) {
    uint16_t* p = m_work.Row(y + r) + 4 * x;
    for (int32_t c = m; c < 5 - m; ++c) {
      const int64_t v = p[4 * c + 2];
      uint64_t acc = (uint64_t)v * wc;
      for (int32_t k = 0; k < n; ++k) acc += (uint64_t)weights[k] * m_lumaPlane.Row(is[k] + r)[fs[k] + c];
      const int64_t mean = (int64_t)(acc / (wc + sumW));
      const int32_t f = std::clamp(256 - p[4 * c + 3] / 40, 0, 256);
      const int64_t amount = ((int64_t)f * 100 + (int64_t)(256 - f) * m_nEdgeFloor) >> 8;
      p[4 * c + 2] = (uint16_t)std::clamp<int64_t>(v + amount * (mean - v) / 100, 0, 65535);
    }
  }
}

void CNoiseReduction::FilterBlockPlanar(ImageGray16& luma, int32_t x, int32_t y) const {
  const int32_t wp = m_lumaPlane.width, hp = m_lumaPlane.height;
  const int32_t d = m_nSearch, kept = std::min(m_nKept, kMaxKept);
  int32_t ry[25], re[25];
  for (int32_t r = 0; r < 5; ++r) {
    const uint16_t* l = luma.Row(y + r) + x;
    const uint16_t* e = m_work.Row(y + r) + 4 * x;
    for (int32_t c = 0; c < 5; ++c) {
      ry[5 * r + c] = l[c];
      re[5 * r + c] = e[4 * c + 3];
    }
  }
  int32_t limit = m_nStartThreshold;
  int32_t sads[kMaxKept], fs[kMaxKept], is[kMaxKept];
  int32_t n = 0;
  for (int32_t i = std::max(0, y - d); i < std::min(hp - 5, y + d); ++i) {
    for (int32_t f = std::max(0, x - d); f < std::min(wp - 5, x + d); ++f) {
      if (std::abs(f - x) + std::abs(i - y) <= m_nExclusion) continue;
      int32_t sad = 0;
      for (int32_t r = 0; r < 5 && sad <= limit; ++r) {
        const uint16_t* l = m_lumaPlane.Row(i + r) + f;
        const uint16_t* e = m_edgePlane.Row(i + r) + f;
        for (int32_t c = 0; c < 5; ++c) sad += std::abs(ry[5 * r + c] - l[c]) + std::abs(re[5 * r + c] - e[c]);
      }
      if (sad >= limit) continue;
      int32_t at = n;
      while (at > 0 && sads[at - 1] > sad) --at;
      if (at >= kept) continue;
      for (int32_t k = std::min(n, kept - 1); k > at; --k) {
        sads[k] = sads[k - 1];
        fs[k] = fs[k - 1];
        is[k] = is[k - 1];
      }
      sads[at] = sad;
      fs[at] = f;
      is[at] = i;
      if (n < kept) ++n;
      if (n == kept) limit = sads[n - 1];
    }
  }
  if (n == 0) return;
  uint16_t values[kMaxKept];
  for (int32_t k = 0; k < n; ++k) values[k] = m_lumaPlane.Row(is[k] + 2)[fs[k] + 2];
  uint16_t* centre = luma.Row(y + 2) + x + 2;
  *centre = CorrectedCentre(*centre, m_work.Row(y + 2)[4 * (x + 2) + 3], sads, values, n, m_nEdgeFloor);
}

struct CNoiseReduction::RowScratch {
  std::vector<int32_t> sums, t, mid;
};
// Columns of a row of the scratch's column sums.
constexpr int32_t kScratchColumns = kRowChunk + 4;

bool CNoiseReduction::FilterBlockChunk(ImageGray16& luma, int32_t y, int32_t xs, RowScratch& sc,
                                       const std::atomic<int32_t>* above, std::atomic<int32_t>& done) const {
  const int32_t w = luma.width, h = luma.height, blocks = w - 5;
  const int32_t xe = std::min(blocks, xs + kRowChunk);
  // Block x reads what the row above wrote up to its block x + 2.
  if (above && above->load(std::memory_order_acquire) < std::min(blocks, xe + 2)) return false;
  const int32_t kept = std::min(m_nKept, kMaxKept);
  // Blocks whose 31 candidates all lie inside the planes take the vector path: lefts 3 .. w - 8,
  // tops 3 .. h - 8; the others go one by one. The vector path keeps every candidate, which a
  // start threshold below every SAD would not.
  const int32_t ia = 3, ib = w - 7;
  const bool inner = y >= 3 && y <= h - 8 && ib > ia && m_nStartThreshold > 50 * 65535;
  int32_t x = xs;
  const int32_t a = std::max(xs, ia), b = std::min(xe, ib);
  if (inner && a < b) {
    const uint16_t* yw[5];
    const uint16_t* ew[5];
    const uint16_t* ly[10];
    const uint16_t* le[10];
    for (int32_t r = 0; r < 5; ++r) {
      yw[r] = luma.Row(y + r);
      ew[r] = m_edgePlane.Row(y + r);
    }
    for (int32_t r = 0; r < 10; ++r) {
      ly[r] = m_lumaPlane.Row(y - 3 + r);
      le[r] = m_edgePlane.Row(y - 3 + r);
    }
    for (; x < a; ++x) FilterBlockPlanar(luma, x, y);
    PartialBlockSads(yw, ew, ly, le, a, b, sc.t.data(), sc.mid.data(), kScratchColumns, sc.sums.data());
    FinishBlockRow(luma.Row(y + 2), ly, m_edgePlane.Row(y + 2), a, b, sc.sums.data(), kept, m_nEdgeFloor);
    x = b;
  }
  for (; x < xe; ++x) FilterBlockPlanar(luma, x, y);
  done.store(xe == blocks ? INT32_MAX : xe, std::memory_order_release);
  done.notify_all();
  return true;
}

int CNoiseReduction::RunRowBlockPass(int32_t p0, int32_t p1) {
  const int32_t w = m_work.width, h = m_work.height;
  ImageGray16 luma;
  if (!luma.Create(w, h)) return 0;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    std::memcpy(luma.Row(y0), m_lumaPlane.Row(y0), (size_t)(y1 - y0) * w * 2);
  });
  SplitIntoBands(6, BlockBandRows(w) + 12);
  std::vector<AlgorithmBand> bands;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    bands = m_bands;
  }
  // The even bands and then the odd ones, as the band-by-band pass works them.
  const size_t rounds = bands.size() > 1 ? 2 : 1;
  const bool inJob = CAlgorithmThread::OnJobThread();
  bool ok = true, cancelled = false;
  for (size_t round = 0; round < rounds && ok && !cancelled; ++round) {
    // Rows are handed out a row of every band at a time: a row rarely waits for the one above
    // it, which left earlier, and a stalled row holds up its own band only.
    struct RowJob {
      int32_t y;
      int32_t above;  // the job of the row above in the same band, or -1
    };
    std::vector<std::pair<int32_t, int32_t>> spans;
    int32_t longest = 0;
    for (size_t i = round; i < bands.size(); i += rounds) {
      spans.emplace_back(bands[i].firstOutputRow, BandBlockEnd(bands[i]));
      longest = std::max(longest, spans.back().second - spans.back().first);
    }
    std::vector<RowJob> jobs;
    std::vector<int32_t> last(spans.size(), -1);
    for (int32_t r = 0; r < longest; ++r)
      for (size_t i = 0; i < spans.size(); ++i) {
        const int32_t y = spans[i].first + r;
        if (y >= spans[i].second) continue;
        jobs.push_back({y, last[i]});
        last[i] = (int32_t)jobs.size() - 1;
      }
    const int32_t n = (int32_t)jobs.size();
    const int32_t blocks = w - 5;
    const int32_t mid = (p0 + p1) / 2;
    NarrowProgressRange(rounds == 1 ? p0 : round ? mid : p0, rounds == 1 || round ? p1 : mid);
    std::unique_ptr<std::atomic<int32_t>[]> done(new std::atomic<int32_t>[(size_t)std::max(n, 1)]);
    for (int32_t j = 0; j < n; ++j) done[(size_t)j].store(0);
    std::atomic<int32_t> next{0}, finished{0};
    std::atomic<bool> stop{false}, failed{false};
    std::mutex progressLock;
    int32_t reported = -1;
    platform::PerThread<RowScratch> scratch;
    // Each task takes rows in order; a row waits only for the one above, which a running task
    // took earlier, so the pass never waits on a task that has not started.
    const int32_t tasks = std::clamp(platform::ParallelConcurrency(), 1, std::max(n, 1));
    platform::ParallelFor(
        0, tasks, 1,
        [&](int64_t, int64_t) {
          RowScratch& sc = scratch.Local();
          try {
            sc.sums.resize((size_t)kLanes * kRowChunk);
            sc.t.resize(kCandidateSlots * kScratchColumns);
            sc.mid.resize(kCandidateSlots * kScratchColumns);
          } catch (...) {
            failed.store(true);
            stop.store(true);
            return;
          }
          // A task works a row chunk by chunk. When that row has to wait for the one above, it
          // takes the next row as well and works whichever can go on, so a worker does not idle
          // behind a row whose thread the system has put aside.
          struct Held {
            int32_t job, xs;
          };
          Held held[kHeldRows];
          int32_t count = 0;
          bool exhausted = false;
          const auto release = [&] {
            for (int32_t i = 0; i < count; ++i) {
              done[(size_t)held[i].job].store(INT32_MAX, std::memory_order_release);
              done[(size_t)held[i].job].notify_all();
            }
            count = 0;
          };
          for (int32_t idle = 0;;) {
            if (stop.load(std::memory_order_relaxed)) {
              release();
              return;
            }
            bool moved = false;
            for (int32_t i = 0; i < count;) {
              Held& row = held[i];
              const RowJob& job = jobs[(size_t)row.job];
              const std::atomic<int32_t>* above = job.above >= 0 ? &done[(size_t)job.above] : nullptr;
              if (row.xs >= blocks || !FilterBlockChunk(luma, job.y, row.xs, sc, above, done[(size_t)row.job])) {
                if (row.xs < blocks) {
                  ++i;
                  continue;
                }
              } else {
                moved = true;
                row.xs += kRowChunk;
                if (row.xs < blocks) {
                  ++i;
                  continue;
                }
              }
              // The row is finished.
              done[(size_t)row.job].store(INT32_MAX, std::memory_order_release);
              done[(size_t)row.job].notify_all();
              for (int32_t k = i + 1; k < count; ++k) held[k - 1] = held[k];
              --count;
              const int32_t percent = (int32_t)((int64_t)100 * (finished.fetch_add(1) + 1) / n);
              std::lock_guard<std::mutex> g(progressLock);
              if (percent > reported) {
                reported = percent;
                SetProgress(percent);
              }
            }
            if (moved) {
              idle = 0;
              continue;
            }
            if (count < kHeldRows && !exhausted) {
              const int32_t j = next.fetch_add(1);
              if (j >= n) {
                exhausted = true;
                continue;
              }
              held[count++] = {j, 0};
              if (m_bSkipBands.load() || (inJob && g_algorithmThread.IsCancelRequested())) stop.store(true);
              continue;
            }
            if (count == 0) return;
            // Every row held waits: spin a little, then sleep until the oldest one's row above
            // marks progress.
            const std::atomic<int32_t>& above = done[(size_t)jobs[(size_t)held[0].job].above];
            if (++idle < 64) {
#if defined(__x86_64__) || defined(__i386__)
              __builtin_ia32_pause();
#endif
            } else {
              const int32_t seen = above.load(std::memory_order_acquire);
              if (seen < std::min(blocks, held[0].xs + kRowChunk + 2) && !stop.load()) above.wait(seen);
              idle = 0;
            }
          }
        },
        platform::ParallelSplit::kExact);
    RestoreProgressRange();
    ok = !failed.load();
    cancelled = stop.load();
  }
  if (ok && !cancelled) {
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint16_t* l = luma.Row(y);
        uint16_t* o = m_work.Row(y) + 2;
        for (int32_t x = 0; x < w; ++x) o[4 * x] = l[x];
      }
    });
  }
  luma.Free();
  return ok ? 1 : 0;
}


int CNoiseReduction::BuildPairs() {
  const int32_t w = m_lumaPlane.width, h = m_lumaPlane.height;
  try {
    // Vector reads of a block row run up to eight pixels past it.
    m_pairs.assign(2 * ((size_t)w * h + 8), 0);
  } catch (...) {
    return 0;
  }
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* l = m_lumaPlane.Row(y);
      const uint16_t* e = m_edgePlane.Row(y);
      uint16_t* o = m_pairs.data() + 2 * (size_t)y * w;
      for (int32_t x = 0; x < w; ++x) {
        o[2 * x] = l[x];
        o[2 * x + 1] = e[x];
      }
    }
  });
  return 1;
}

int CNoiseReduction::ReduceColourNoise() {
  return ReduceColourNoisePass(this, &m_work, m_nChromaRadius, m_nChromaThreshold, &m_lumaPlane, &m_cbCopy,
                               &m_crCopy);
}
