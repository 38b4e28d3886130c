// The reduced path of the Gaussian blur: the box reduction by a whole factor before the pass,
// and the enlargement back to the full size after it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "algorithms/filters/ConvolutionVector.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/filters/GaussBlurInternal.h"
#include "core/ImageParallel.h"
#include "platform/Parallel.h"

namespace {

// column[i] += row[i] over n samples.
template <class T>
QV_INLINE void AccumulateT(const T* row, uint32_t* column, size_t n) {
  using namespace qvec;
  // The sums are loaded as signed 32-bit lanes and stored back to the unsigned column. Two's
  // complement addition gives the same bits either way, so sums above 2^31 stay correct.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) Store((int32_t*)(column + i), Load((const int32_t*)(column + i)) + Load(row + i));
  for (; i < n; ++i) column[i] += row[i];
}
QV_VECTOR_CLONES void Accumulate(const uint16_t* row, uint32_t* column, size_t n) { AccumulateT(row, column, n); }
QV_VECTOR_CLONES void Accumulate(const uint8_t* row, uint32_t* column, size_t n) { AccumulateT(row, column, n); }
// Overload taken when the column is 64-bit; a 32-bit column picks one of the two vector versions
// above, because a non-template match wins over a template.
template <class T>
void Accumulate(const T* row, uint64_t* column, size_t n) {
  for (size_t i = 0; i < n; ++i) column[i] += row[i];
}

// Box reduction of T samples with C per pixel; Acc must hold the sum of one block.
template <class T, int C, class Acc>
int ReduceRows(const T* src, int32_t w, int32_t h, T* dst, int32_t rw, int32_t rh, int32_t n) {
  const int32_t bw = std::min(n, w), bh = std::min(n, h);  // a block is n x n unless the picture is smaller
  // The divisor is the number of pixels really summed, so a picture smaller than n still gets a
  // true average: a 3 x 2 picture with n = 4 divides by 6, not 16.
  const Acc count = (Acc)bw * (Acc)bh;
  const size_t stride = (size_t)w * C;
  // Columns past the last whole block are left out of the result. With w = 10 and n = 4, rw is 2
  // and only pixels 0 to 7 count. This needs rw = max(1, w / n), or the row would be overrun.
  const size_t used = (size_t)rw * bw * C;  // the samples of whole blocks in a row
  // Bands may run on several threads, so the failure flag is atomic. A band without memory writes
  // nothing, and the whole call then returns 0 with the destination partly filled.
  std::atomic<bool> failed{false};
  ForEachRowBand(rh, (int64_t)w * C * bh, [&](int32_t y0, int32_t y1) {
    std::unique_ptr<Acc[]> column(new (std::nothrow) Acc[used]);
    if (!column) {
      failed = true;
      return;
    }
    for (int32_t y = y0; y < y1; ++y) {
      // The column sums are shared by all output rows of a band and must start from zero for each
      // one.
      std::fill(column.get(), column.get() + used, 0);
      // Whole source rows are added first, so memory is read in order, and the blocks are then
      // split out of the single row of column sums. Row y * n + bh - 1 stays inside the picture
      // because rh is h / n, or 1 with bh = h.
      for (int32_t r = y * n; r < y * n + bh; ++r) Accumulate(src + r * stride, column.get(), used);
      T* o = dst + (size_t)y * rw * C;
      for (int32_t x = 0; x < rw; ++x) {
        Acc sum[C] = {};
        const Acc* a = column.get() + (size_t)x * bw * C;
        for (int32_t j = 0; j < bw; ++j, a += C)
          for (int c = 0; c < C; ++c) sum[c] += a[c];
        // The average is truncated: samples 1, 2, 2, 2 give 7 / 4 = 1. A flat block keeps its
        // value exactly.
        for (int c = 0; c < C; ++c) o[(size_t)x * C + c] = (T)(sum[c] / count);
      }
    }
  });
  return failed ? 0 : 1;
}

// Chooses the accumulator by the largest possible block sum. For 16-bit samples 32 bits suffice up
// to 65537 pixels, so n = 256 (65536 pixels) still fits while a full block at n = 257 (66049)
// needs the slower 64-bit sums.
template <class T, int C>
int Reduce(const T* src, int32_t w, int32_t h, T* dst, int32_t rw, int32_t rh, int32_t n) {
  const uint64_t block = (uint64_t)std::min(n, w) * (uint64_t)std::min(n, h);
  if (block * std::numeric_limits<T>::max() <= 0xFFFFFFFFull)
    return ReduceRows<T, C, uint32_t>(src, w, h, dst, rw, rh, n);
  return ReduceRows<T, C, uint64_t>(src, w, h, dst, rw, rh, n);
}

// Truncating division by a fixed n of |a| < 65536 * n, as a multiply and a shift where that is
// exact (n < 4096: the rounding error a * (m * n - 2^40) stays below 2^40).
struct ExactDivider {
  // The multiplier is 2^40 / n rounded down plus one, so it lies slightly above the true ratio and
  // exact multiples do not fall one short. For n = 3 it is 366503875926, and 7 * m >> 40 gives 2.
  // A multiplier of 0 marks an n outside the range and selects the plain division.
  explicit ExactDivider(int32_t n) : n(n), m(n < 4096 ? (1ull << 40) / (uint64_t)n + 1 : 0) {}
  int64_t Trunc(int64_t a) const {
    if (!m) return a / n;
    // A negative value is divided by its magnitude and negated afterwards, as shifting it directly
    // would round down: -7 / 3 must give -2, like the C++ division, and not -3.
    return a >= 0 ? (int64_t)(((uint64_t)a * m) >> 40) : -(int64_t)(((uint64_t)-a * m) >> 40);
  }
  int64_t n;
  uint64_t m;
};

// One reduced row enlarged along x, four samples per pixel, two pixels per step.
template <class T>
QV_INLINE void AcrossT(const T* s, const int32_t* c0, const int32_t* c1, const int32_t* fx, int32_t w, int32_t n,
                       T* o) {
  using namespace qvec;
  int32_t x = 0;
  // At n = 16384 the largest product is 65535 * 16383 = 1073659905, which fits the signed 32-bit
  // lanes. Larger factors go to the 64-bit loop below for the whole row.
  if (n <= 16384) {
    const I32x8 vn = Splat(n);
    const F32x8 inv = SplatF(1.0f / (float)n);
    for (; x + 2 <= w; x += 2) {
      const T* a0 = s + (size_t)c0[x] * 4;
      const T* a1 = s + (size_t)c0[x + 1] * 4;
      const T* b0 = s + (size_t)c1[x] * 4;
      const T* b1 = s + (size_t)c1[x + 1] * 4;
      // Neighbouring output pixels often share a reduced pixel, so the two source pixels need not
      // be adjacent and are gathered into one run of eight samples before loading.
      T pa[8], pb[8];
      std::memcpy(pa, a0, 4 * sizeof(T));
      std::memcpy(pa + 4, a1, 4 * sizeof(T));
      std::memcpy(pb, b0, 4 * sizeof(T));
      std::memcpy(pb + 4, b1, 4 * sizeof(T));
      const I32x8 a = Load(pa), b = Load(pb);
      const I32x8 f = {fx[x], fx[x], fx[x], fx[x], fx[x + 1], fx[x + 1], fx[x + 1], fx[x + 1]};
      // Since f is below n, the result stays between a and b and fits T. With n = 4 and f = 3,
      // going from 10 to 20 gives 10 + 30 / 4 = 17, and from 20 to 10 gives 20 - 7 = 13.
      Store(o + (size_t)x * 4, a + DivTrunc((b - a) * f, vn, inv));
    }
  }
  // Takes the odd last pixel, or every pixel when n is above 16384. It truncates toward zero too,
  // so a pixel's value does not depend on which loop made it.
  const ExactDivider div(n);
  for (; x < w; ++x) {
    const T* a = s + (size_t)c0[x] * 4;
    const T* b = s + (size_t)c1[x] * 4;
    for (int c = 0; c < 4; ++c) o[(size_t)x * 4 + c] = (T)(a[c] + div.Trunc((b[c] - a[c]) * (int64_t)fx[x]));
  }
}
QV_VECTOR_CLONES void Across(const uint16_t* s, const int32_t* c0, const int32_t* c1, const int32_t* fx, int32_t w,
                             int32_t n, uint16_t* o) {
  AcrossT(s, c0, c1, fx, w, n, o);
}
QV_VECTOR_CLONES void Across(const uint8_t* s, const int32_t* c0, const int32_t* c1, const int32_t* fx, int32_t w,
                             int32_t n, uint8_t* o) {
  AcrossT(s, c0, c1, fx, w, n, o);
}

// One output row of the enlargement: top + (bottom - top) * f / n, truncated toward zero.
template <class T>
QV_INLINE void EnlargeRow(const T* top, const T* bottom, T* out, int32_t count, int32_t f, int32_t n) {
  using namespace qvec;
  // Equal pointers mean that there is no further reduced row below, so the last one is repeated
  // unchanged. At f = 0 the output row stands exactly on a reduced row.
  if (f == 0 || top == bottom) {
    std::memcpy(out, top, (size_t)count * sizeof(T));
    return;
  }
  if (n > 16384) {  // the products below would leave 32 bits
    for (int32_t i = 0; i < count; ++i) out[i] = (T)(top[i] + (int64_t)(bottom[i] - top[i]) * f / n);
    return;
  }
  const I32x8 vf = Splat(f), vn = Splat(n);
  const F32x8 inv = SplatF(1.0f / (float)n);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const I32x8 t = Load(top + i);
    Store(out + i, t + DivTrunc((Load(bottom + i) - t) * vf, vn, inv));
  }
  // The product is plain 32-bit here, which relies on the early return above for large n.
  for (; i < count; ++i) out[i] = (T)(top[i] + (bottom[i] - top[i]) * f / n);
}

QV_VECTOR_CLONES void EnlargeRow16(const uint16_t* top, const uint16_t* bottom, uint16_t* out, int32_t count, int32_t f,
                                   int32_t n) {
  EnlargeRow<uint16_t>(top, bottom, out, count, f, n);
}
QV_VECTOR_CLONES void EnlargeRow8(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int32_t count, int32_t f,
                                  int32_t n) {
  EnlargeRow<uint8_t>(top, bottom, out, count, f, n);
}

// Enlarges in two steps: each reduced row is first stretched along x into a buffer, then output
// rows are mixed from two neighbouring buffered rows. Both steps truncate, so their order is part
// of the result. rowFn must match T.
template <class T, int C>
int Enlarge(const T* small, int32_t rw, int32_t rh, T* dst, int32_t w, int32_t h, int32_t n,
            void (*rowFn)(const T*, const T*, T*, int32_t, int32_t, int32_t)) {
  std::unique_ptr<int32_t[]> c0(new (std::nothrow) int32_t[w]), c1(new (std::nothrow) int32_t[w]),
      fx(new (std::nothrow) int32_t[w]);
  if (!c0 || !c1 || !fx) return 0;
  for (int32_t x = 0; x < w; ++x) {
    // Pixels past the last reduced one repeat it. With w = 10, n = 4 and rw = 2, x = 3 mixes
    // pixels 0 and 1 at 3/4, while x = 9 has c0 = c1 = 1, so its fraction has no effect.
    c0[x] = std::min(rw - 1, x / n);
    c1[x] = c0[x] < rw - 1 ? c0[x] + 1 : c0[x];
    fx[x] = x % n;
  }
  const size_t rowVals = (size_t)w * C;
  const ExactDivider div(n);
  // Reduced rows k0 .. k1 - 1 with the output rows that start in them (the last one also takes
  // the rows below the last reduced row). across holds their rows enlarged along x.
  auto body = [&](int32_t k0, int32_t k1, T* across) {
    const int32_t last = std::min(rh - 1, k1);  // the row below the range is needed too
    for (int32_t r = k0; r <= last; ++r) {
      const T* s = small + (size_t)r * rw * C;
      T* o = across + (size_t)(r - k0) * rowVals;
      if constexpr (C == 4) {
        // Four-sample pixels take the vector version; the loop below serves the other channel
        // counts, here the mask.
        Across(s, c0.get(), c1.get(), fx.get(), w, n, o);
        continue;
      }
      for (int32_t x = 0; x < w; ++x) {
        const T* a = s + (size_t)c0[x] * C;
        const T* b = s + (size_t)c1[x] * C;
        for (int c = 0; c < C; ++c) o[(size_t)x * C + c] = (T)(a[c] + div.Trunc((b[c] - a[c]) * (int64_t)fx[x]));
      }
    }
    const int32_t y0 = k0 * n;
    // The last range runs to h because rh * n can be smaller: with h = 10, n = 4 and rh = 2, rows
    // 8 and 9 belong to no reduced row of their own and repeat row 1.
    const int32_t y1 = k1 >= rh ? h : std::min(h, k1 * n);
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t r0 = std::min(rh - 1, y / n);
      const int32_t r1 = r0 < rh - 1 ? r0 + 1 : r0;
      rowFn(across + (size_t)(r0 - k0) * rowVals, across + (size_t)(r1 - k0) * rowVals, dst + (size_t)y * rowVals,
            (int32_t)rowVals, y % n, n);
    }
  };
  // Aims at about 262144 output samples per chunk. For 1000 colour pixels a row and n = 4, one
  // reduced row yields 16000 samples, so the grain is 16 reduced rows.
  const int32_t grain = (int32_t)std::max<int64_t>(1, 262144 / std::max<int64_t>(1, (int64_t)rowVals * n));
  // The extra row is the one below the range, which body also stretches. A buffer is reused for
  // any chunk its thread gets, so it has to hold the largest.
  const size_t bufRows = (size_t)std::min(rh, grain) * 2 + 1;  // chunks stay below twice the grain
  if (rh <= grain) {
    std::unique_ptr<T[]> across(new (std::nothrow) T[(size_t)(rh + 1) * rowVals]);
    if (!across) return 0;
    body(0, rh, across.get());
    return 1;
  }
  std::atomic<bool> failed{false};
  platform::PerThread<std::unique_ptr<T[]>> buffers;
  platform::ParallelFor(
      0, rh, grain,
      [&](int64_t k0, int64_t k1) {
        std::unique_ptr<T[]>& across = buffers.Local();
        // Allocated on a thread's first chunk and kept for its later ones. After a failed
        // allocation the next chunk on that thread tries again, but the call still returns 0.
        if (!across) across.reset(new (std::nothrow) T[bufRows * rowVals]);
        if (!across) {
          failed = true;
          return;
        }
        body((int32_t)k0, (int32_t)k1, across.get());
      },
      platform::ParallelSplit::kExact);
  return failed ? 0 : 1;
}

}  // namespace

// Checks and creates nothing, unlike ReduceBGRA16: the caller supplies room for rw x rh pixels,
// with rw and rh computed as max(1, size / n).
int gauss_detail::ReduceRowsBGRA16(const uint16_t* src, int32_t w, int32_t h, uint16_t* dst, int32_t rw, int32_t rh,
                                   int32_t n) {
  return Reduce<uint16_t, 4>(src, w, h, dst, rw, rh, n);
}

int gauss_detail::EnlargeBandBGRA16(const uint16_t* reduced, int32_t rw, int32_t rows, int32_t firstReduced,
                                    int32_t reducedHeight, uint16_t* dest, int32_t w, int32_t h, int32_t firstRow,
                                    int32_t pictureHeight, int32_t n) {
  if (rows < 1 || rw < 1 || w < 1 || h < 1 || pictureHeight < 1 || n < 1) return 0;
  std::unique_ptr<int32_t[]> c0(new (std::nothrow) int32_t[w]), c1(new (std::nothrow) int32_t[w]),
      fx(new (std::nothrow) int32_t[w]);
  if (!c0 || !c1 || !fx) return 0;
  // The same tables as in Enlarge, so a stretched row has the same bits in a band as in the whole
  // picture.
  for (int32_t x = 0; x < w; ++x) {
    c0[x] = std::min(rw - 1, x / n);
    c1[x] = c0[x] < rw - 1 ? c0[x] + 1 : c0[x];
    fx[x] = x % n;
  }
  const size_t rowVals = (size_t)w * 4;
  std::atomic<bool> failed{false};
  ForEachRowBand(h, (int64_t)rowVals, [&](int32_t i0, int32_t i1) {
    // The two reduced rows in use, enlarged along x; rows go down, so each is made about once.
    std::unique_ptr<uint16_t[]> mem(new (std::nothrow) uint16_t[2 * rowVals]);
    if (!mem) {
      failed = true;
      return;
    }
    uint16_t* slot[2] = {mem.get(), mem.get() + rowVals};
    // Local reduced row held by each slot, -1 while empty.
    int32_t held[2] = {-1, -1};
    // Returns reduced row l stretched along x, making it only if neither slot has it. The slot
    // holding keep is spared, so the pointer to the other row of the pair stays valid. Going from
    // rows 0 and 1 to rows 1 and 2, row 1 is found in its slot and row 2 replaces row 0.
    auto across = [&](int32_t l, int32_t keep) -> const uint16_t* {
      for (int s = 0; s < 2; ++s)
        if (held[s] == l) return slot[s];
      const int s = held[0] == keep ? 1 : 0;
      Across(reduced + (size_t)l * rw * 4, c0.get(), c1.get(), fx.get(), w, n, slot[s]);
      held[s] = l;
      return slot[s];
    };
    for (int32_t i = i0; i < i1; ++i) {
      // Rows beyond the picture take its edge row, like the clamped rows they stand for.
      const int32_t y = std::clamp(firstRow + i, 0, pictureHeight - 1);
      // Rows are chosen in picture coordinates and only then shifted to the band's own numbering,
      // so the fraction and the row pair do not depend on where the band starts.
      const int32_t k0 = std::min(reducedHeight - 1, y / n);
      const int32_t k1 = k0 < reducedHeight - 1 ? k0 + 1 : k0;
      const int32_t f = y % n;
      // With firstReduced = 5 and rows = 4, k0 = 7 is local row 2, while k0 = 9 would be local row
      // 4 and is held at 3.
      const int32_t l0 = std::clamp(k0 - firstReduced, 0, rows - 1);
      const int32_t l1 = f == 0 ? l0 : std::clamp(k1 - firstReduced, 0, rows - 1);  // unread at f = 0
      const uint16_t* top = across(l0, l1);
      const uint16_t* bottom = across(l1, l0);
      EnlargeRow16(top, bottom, dest + (size_t)i * rowVals, (int32_t)rowVals, f, n);
    }
  });
  return failed ? 0 : 1;
}

// The source must be a different object, because the destination is created anew before any source
// pixel is read. A 10 x 3 picture with n = 4 becomes 2 x 1.
int CGaussBlur::ReduceBGRA16(const ImageBGRA16* source, ImageBGRA16* dest, int32_t n) {
  if (!source || !dest || source == dest || source->IsEmpty() || n < 1) return 0;
  const int32_t rw = std::max(1, source->width / n), rh = std::max(1, source->height / n);
  if (!dest->Create(rw, rh)) return 0;
  return Reduce<uint16_t, 4>(source->Pixels(), source->width, source->height, dest->Pixels(), rw, rh, n);
}

int CGaussBlur::ReduceBGRA8(const ImageBGRA8* source, ImageBGRA8* dest, int32_t n) {
  if (!source || !dest || source == dest || source->IsEmpty() || n < 1) return 0;
  const int32_t rw = std::max(1, source->width / n), rh = std::max(1, source->height / n);
  if (!dest->Create(rw, rh)) return 0;
  return Reduce<uint8_t, 4>(source->data, source->width, source->height, dest->data, rw, rh, n);
}

// A single channel goes through the same truncating average, so a mask filled with 255 stays at
// 255.
int CGaussBlur::ReduceMask8(const ImageMask8* source, ImageMask8* dest, int32_t n) {
  if (!source || !dest || source == dest || source->IsEmpty() || n < 1) return 0;
  const int32_t rw = std::max(1, source->width / n), rh = std::max(1, source->height / n);
  if (!dest->Create(rw, rh)) return 0;
  return Reduce<uint8_t, 1>(source->data, source->width, source->height, dest->data, rw, rh, n);
}

// The destination is not created here: its present width and height set how much is written. n
// must be the factor used for the reduction, as it alone fixes where the reduced pixels stand.
int CGaussBlur::EnlargeBGRA16(const ImageBGRA16* reduced, ImageBGRA16* dest, int32_t n) {
  if (!reduced || !dest || reduced == dest || reduced->IsEmpty() || dest->IsEmpty() || n < 1) return 0;
  return Enlarge<uint16_t, 4>(reduced->Pixels(), reduced->width, reduced->height, dest->Pixels(), dest->width,
                              dest->height, n, EnlargeRow16);
}

int CGaussBlur::EnlargeBGRA8(const ImageBGRA8* reduced, ImageBGRA8* dest, int32_t n) {
  if (!reduced || !dest || reduced == dest || reduced->IsEmpty() || dest->IsEmpty() || n < 1) return 0;
  return Enlarge<uint8_t, 4>(reduced->data, reduced->width, reduced->height, dest->data, dest->width, dest->height, n,
                             EnlargeRow8);
}

// Shares the row mixing of the 8-bit colour format. Equal neighbours have a difference of 0, so
// flat areas pass through both steps unchanged.
int CGaussBlur::EnlargeMask8(const ImageMask8* reduced, ImageMask8* dest, int32_t n) {
  if (!reduced || !dest || reduced == dest || reduced->IsEmpty() || dest->IsEmpty() || n < 1) return 0;
  return Enlarge<uint8_t, 1>(reduced->data, reduced->width, reduced->height, dest->data, dest->width, dest->height, n,
                             EnlargeRow8);
}
