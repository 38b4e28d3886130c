/*
 * Grows, shrinks, outlines, blurs and 3 x 3 filters one-byte masks, using maximum and minimum as
 * the basic operations. The methods with a source and a destination go through IntoDestination, so
 * both may be the same mask; the 3 x 3 methods work in place. Growing and shrinking find the
 * bounding box of the non-zero pixels first, then run DiscFilter only where the result can be
 * non-zero. The border band is the difference between a grown and a shrunk copy. Parallel bands
 * write only their own rows, and a failed allocation inside a DiscFilter band is passed on through
 * an atomic flag.
 */
#include "algorithms/masks/ChannelOP.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "algorithms/filters/GaussBlur.h"
#include "core/ImageParallel.h"
#include "platform/Parallel.h"

namespace {

// kNeutral leaves the other operand unchanged, max(a, 0) = a, so DiscFilter pads and clears with
// it. S and V must agree byte for byte, because V does blocks of 16 and S the rest of the row.
struct MaxOp {
  static constexpr uint8_t kNeutral = 0;
  static uint8_t S(uint8_t a, uint8_t b) { return a > b ? a : b; }
#ifdef __SSE2__
  static __m128i V(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
#endif
};

// The neutral value is 255 here, so padding beyond the image cannot lower a minimum.
struct MinOp {
  static constexpr uint8_t kNeutral = 255;
  static uint8_t S(uint8_t a, uint8_t b) { return a < b ? a : b; }
#ifdef __SSE2__
  static __m128i V(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
#endif
};

// out[i] = op(a[i], b[i]); out may be a.
template <class Op>
void Combine2(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Op::V(va, vb));
  }
#endif
  for (; i < n; ++i) out[i] = Op::S(a[i], b[i]);
}

// out[i] = op(a[i], b[i], c[i]); out is none of the inputs.
template <class Op>
void Combine3(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t n) {
  // The inputs can be one row shifted by a byte, as in, in + 1 and in + 2; writing into that row
  // would feed results back into later windows.
  int32_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Op::V(Op::V(va, vb), vc));
  }
#endif
  for (; i < n; ++i) out[i] = Op::S(Op::S(a[i], b[i]), c[i]);
}

// True when some byte differs from v.
bool AnyDiffers(const uint8_t* p, int32_t n, uint8_t v) {
  int32_t i = 0;
#ifdef __SSE2__
  const __m128i vv = _mm_set1_epi8((char)v);
  for (; i + 16 <= n; i += 16)
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), vv)) != 0xFFFF)
      return true;
#endif
  for (; i < n; ++i)
    if (p[i] != v) return true;
  return false;
}

// Half-open rectangle.
struct Box {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Bounding box of the non-zero pixels; false when there are none.
bool FindBoundingBox(const ImageMask8& m, Box* box) {
  std::mutex lock;
  Box found;
  bool any = false;
  ForEachRowBand(m.height, m.width, [&](int32_t y0, int32_t y1) {
    Box b;
    bool hit = false;
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* row = m.Row(y);
      if (!AnyDiffers(row, m.width, 0)) continue;
      // The row is known to hold a non-zero byte, so both scans stop inside it.
      int32_t l = 0, r = m.width - 1;
      while (!row[l]) ++l;
      while (!row[r]) --r;
      // The first hit fixes the top; rows come in rising order, so later hits only widen the box
      // and move its bottom.
      if (!hit) b = {l, y, r + 1, y + 1};
      b.left = std::min(b.left, l), b.right = std::max(b.right, r + 1), b.bottom = y + 1;
      hit = true;
    }
    if (!hit) return;
    // Bands may finish in any order and share found and any, so each merges its own box once,
    // under the lock.
    std::lock_guard<std::mutex> g(lock);
    if (!any) {
      found = b;
    } else {
      found.left = std::min(found.left, b.left), found.top = std::min(found.top, b.top);
      found.right = std::max(found.right, b.right), found.bottom = std::max(found.bottom, b.bottom);
    }
    any = true;
  });
  *box = found;
  return any;
}

// Copies from, which must have m's size, or writes zeros when it is null. One call per band relies
// on rows lying one after another without padding.
void FillRows(ImageMask8& m, const ImageMask8* from) {
  ForEachRowBand(m.height, m.width, [&](int32_t y0, int32_t y1) {
    const size_t bytes = (size_t)(y1 - y0) * m.width;
    if (from)
      std::memcpy(m.Row(y0), from->Row(y0), bytes);
    else
      std::memset(m.Row(y0), 0, bytes);
  });
}

// Grey-level maximum (or minimum) over the disc of radius r, for the pixels of |out|. Source pixels
// outside |srcBox| take no part. The disc is split into one horizontal run per row offset d, of half
// width floor(sqrt(r^2 - d^2)); each source row is widened run by run (window maxima of growing
// half width, each from the last in one step) and merged into the output rows that use it.
template <class Op>
int DiscFilter(const ImageMask8& src, const Box& srcBox, ImageMask8& dst, const Box& out, int32_t r) {
  const int32_t n = out.right - out.left, rows = out.bottom - out.top;
  if (n <= 0 || rows <= 0) return 1;
  std::vector<int32_t> half, levels;
  std::vector<std::vector<int32_t>> offsetsAt;  // row offsets whose run has each half width
  try {
    half.resize((size_t)r + 1);
    offsetsAt.resize((size_t)r + 1);
    int32_t h = r;
    // h only falls as d grows, so it is never reset. For r = 5 the offsets 0 to 5 get half widths
    // 5, 4, 4, 4, 3, 0 (4 still fits at d = 3, since 16 + 9 = 25), which leaves the levels 0, 3, 4
    // and 5.
    for (int32_t d = 0; d <= r; ++d) {
      while ((int64_t)h * h + (int64_t)d * d > (int64_t)r * r) --h;
      half[d] = h;
      offsetsAt[h].push_back(d);
    }
    for (int32_t h2 = 0; h2 <= r; ++h2)
      if (!offsetsAt[h2].empty()) levels.push_back(h2);
  } catch (const std::bad_alloc&) {
    return 0;
  }

  const int32_t len = n + 2 * r;  // buffer index i is column out.left - r + i
  // Columns outside srcBox are not copied; they keep the neutral value in the buffer and so take
  // no part.
  const int32_t copyFrom = std::max(out.left - r, srcBox.left), copyTo = std::min(out.right + r, srcBox.right);
  std::atomic<bool> failed{false};

  auto band = [&](int32_t b0, int32_t b1) {
    std::vector<uint8_t> bufA, bufB;
    try {
      bufA.resize((size_t)len);
      bufB.resize((size_t)len);
    } catch (const std::bad_alloc&) {
      failed = true;
      return;
    }
    // Source rows are merged into the output one by one, so it has to start neutral; this also
    // wipes what the caller put there.
    for (int32_t y = b0; y < b1; ++y) std::memset(dst.Row(y) + out.left, Op::kNeutral, (size_t)n);
    const int32_t s0 = std::max(b0 - r, srcBox.top), s1 = std::min(b1 + r, srcBox.bottom);
    for (int32_t s = s0; s < s1; ++s) {
      uint8_t* cur = bufA.data();
      uint8_t* nxt = bufB.data();
      // A row holding nothing but the neutral value cannot change an output row, so its widening
      // is skipped.
      if (copyTo <= copyFrom || !AnyDiffers(src.Row(s) + copyFrom, copyTo - copyFrom, Op::kNeutral)) continue;
      std::memset(cur, Op::kNeutral, (size_t)len);
      std::memcpy(cur + (copyFrom - (out.left - r)), src.Row(s) + copyFrom, (size_t)(copyTo - copyFrom));
      // cur holds window results of half width |level|, valid for i in [level, len - level).
      int32_t level = 0;
      for (int32_t target : levels) {
        while (level < target) {
          if (level == 0) {
            // Two single pixels at i - 1 and i + 1 would miss the centre, so the first step needs
            // three inputs.
            Combine3<Op>(nxt + 1, cur, cur + 1, cur + 2, len - 2);
            level = 1;
          } else {
            // Two windows of half width level, centred k to either side, join into one of half
            // width level + k. They leave no gap as long as k <= level, hence the cap. From 1 to 4
            // the steps are k = 1, giving 2, then k = 2, giving 4.
            const int32_t k = std::min(target - level, level);
            Combine2<Op>(nxt + level + k, cur + level, cur + level + 2 * k, len - 2 * (level + k));
            level += k;
          }
          std::swap(cur, nxt);
        }
        // cur + r stands for column out.left. As target <= r, the n bytes read from there lie
        // inside the valid part.
        for (int32_t d : offsetsAt[target]) {
          // Rows outside the band are skipped here; the band that owns them reads this source row
          // itself, so no two bands write the same row.
          if (s - d >= b0 && s - d < b1) Combine2<Op>(dst.Row(s - d) + out.left, dst.Row(s - d) + out.left, cur + r, n);
          if (d && s + d >= b0 && s + d < b1)
            Combine2<Op>(dst.Row(s + d) + out.left, dst.Row(s + d) + out.left, cur + r, n);
        }
      }
    }
  };

  // Each band rereads r rows above and below, so bands are kept several radii high.
  const int32_t workers = std::max(1, platform::ParallelConcurrency());
  int32_t bands = 1;
  // Below 65536 output pixels one band does it all. Otherwise 4000 rows at r = 100 allow 40 bands,
  // cut to the number of workers.
  if ((int64_t)rows * n >= (1 << 16)) bands = std::clamp(rows / std::max(r, 8), 1, workers);
  if (bands == 1) {
    band(out.top, out.bottom);
  } else {
    // One task per band: a band's rows are its own.
    platform::ParallelFor(
        0, bands, 1,
        [&](int64_t b0, int64_t b1) {
          for (int64_t b = b0; b < b1; ++b)
            band(out.top + (int32_t)((int64_t)rows * b / bands), out.top + (int32_t)((int64_t)rows * (b + 1) / bands));
        },
        platform::ParallelSplit::kExact);
  }
  return failed ? 0 : 1;
}

// A disc wider than the image's diagonal covers the same pixels as any larger one.
int32_t UsableRadius(const ImageMask8& m, int32_t radius) {
  // Width plus height is at least the diagonal. The cap also keeps the squares and buffer lengths
  // in DiscFilter bounded, and a negative radius becomes 0.
  return (int32_t)std::clamp<int64_t>(radius, 0, (int64_t)m.width + m.height);
}

int Expand(const ImageMask8& src, ImageMask8& dst, int32_t radius) {
  if (!dst.Create(src.width, src.height)) return 0;
  Box bb;
  if (src.IsEmpty() || !FindBoundingBox(src, &bb)) {
    FillRows(dst, nullptr);
    return 1;
  }
  const int32_t r = UsableRadius(src, radius);
  // Pixels outside the grown box are more than r from any non-zero pixel, so the copy already
  // gives them their final zero.
  FillRows(dst, &src);
  Box out;
  out.left = std::max(0, bb.left - r), out.top = std::max(0, bb.top - r);
  out.right = (int32_t)std::min<int64_t>(src.width, (int64_t)bb.right + r);
  out.bottom = (int32_t)std::min<int64_t>(src.height, (int64_t)bb.bottom + r);
  // The bounding box serves as the source box: everything outside it is zero, which is neutral for
  // a maximum.
  return DiscFilter<MaxOp>(src, bb, dst, out, r);
}

int Shrink(const ImageMask8& src, ImageMask8& dst, int32_t radius, int32_t release) {
  if (!dst.Create(src.width, src.height)) return 0;
  FillRows(dst, nullptr);
  const int32_t r = UsableRadius(src, radius);
  Box bb;
  if (src.IsEmpty() || !FindBoundingBox(src, &bb) || bb.right - bb.left < 2 * (int64_t)r ||
      bb.bottom - bb.top < 2 * (int64_t)r)
    return 1;  // nothing survives; the empty result stays allocated
  // The source box must be the whole image, because the zeros around the selection are what erode
  // it. The output needs only the bounding box: a pixel outside it is zero itself, so its minimum
  // is zero.
  Box whole;
  whole.right = src.width, whole.bottom = src.height;
  if (!DiscFilter<MinOp>(src, whole, dst, bb, r)) return 0;
  if (release) {
    std::atomic<bool> any{false};
    ForEachRowBand(bb.bottom - bb.top, bb.right - bb.left, [&](int32_t y0, int32_t y1) {
      for (int32_t y = bb.top + y0; y < bb.top + y1 && !any; ++y)
        if (AnyDiffers(dst.Row(y) + bb.left, bb.right - bb.left, 0)) any = true;
    });
    // Success is still returned, so a caller that sets release must be ready for a mask without
    // pixels.
    if (!any) dst.Free();
  }
  return 1;
}

int CopyOrZero(const ImageMask8& src, ImageMask8& dst) {
  if (!dst.Create(src.width, src.height)) return 0;
  FillRows(dst, src.IsEmpty() ? nullptr : &src);
  return 1;
}

int Edge(const ImageMask8& src, ImageMask8& dst, int32_t width) {
  const int32_t w = std::max(0, width);
  // Width 5 grows by 2 and shrinks by 3; width 1 leaves the outer mask a plain copy and shrinks by
  // 1. Zero or less compares two copies, so nothing is left.
  const int32_t half = w / 2, rest = w - half;
  ImageMask8 outer, inner;
  int ok = half ? Expand(src, outer, half) : CopyOrZero(src, outer);
  if (ok) ok = rest ? Shrink(src, inner, rest, 1) : CopyOrZero(src, inner);
  if (ok) ok = dst.Create(src.width, src.height);
  if (ok) {
    std::atomic<bool> any{false};
    ForEachRowBand(dst.height, dst.width, [&](int32_t y0, int32_t y1) {
      bool hit = false;
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* o = outer.Row(y);
        const uint8_t* in = inner.IsEmpty() ? nullptr : inner.Row(y);  // released: all zero
        uint8_t* d = dst.Row(y);
        for (int32_t x = 0; x < dst.width; ++x) {
          const int v = in ? std::abs((int)o[x] - (int)in[x]) : o[x];
          d[x] = (uint8_t)v;
          hit |= v != 0;
        }
      }
      if (hit) any = true;
    });
    if (!any) dst.Free();
  }
  outer.Free();
  inner.Free();
  return ok;
}

// passes x (3 x 3 maximum or minimum over the neighbours inside the image), in place.
template <class Op>
int Filter3x3(ImageMask8& m, int passes) {
  if (m.IsEmpty()) return 1;
  ImageMask8 tmp;
  if (!tmp.Create(m.width, m.height)) return 0;
  const int32_t w = m.width, h = m.height;
  for (int p = 0; p < passes; ++p) {
    // The 3 x 3 window is split into a row pass into tmp and a column pass back into m. At the
    // sides the missing neighbour is left out.
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* in = m.Row(y);
        uint8_t* o = tmp.Row(y);
        // A single column has no neighbour, and in[1] would belong to another row or lie past the
        // end.
        if (w == 1) {
          o[0] = in[0];
          continue;
        }
        o[0] = Op::S(in[0], in[1]);
        Combine3<Op>(o + 1, in, in + 1, in + 2, w - 2);
        o[w - 1] = Op::S(in[w - 2], in[w - 1]);
      }
    });
    // This needs the row pass finished for the whole image, since a band's first and last rows
    // read tmp rows of its neighbours.
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        // At the top and bottom the row stands in for its missing neighbour, which changes neither
        // a maximum nor a minimum.
        const uint8_t* up = tmp.Row(y > 0 ? y - 1 : y);
        const uint8_t* down = tmp.Row(y + 1 < h ? y + 1 : y);
        Combine3<Op>(m.Row(y), up, tmp.Row(y), down, w);
      }
    });
  }
  tmp.Free();
  return 1;
}

// Runs op into dst, through a temporary mask when dst is also the source.
template <class F>
int IntoDestination(const ImageMask8* src, ImageMask8* dst, F&& op) {
  if (!src || !dst) return 0;
  if (src != dst) return op(*src, *dst);
  ImageMask8 tmp;
  const int ok = op(*src, tmp);
  if (!ok) {
    tmp.Free();
    return 0;
  }
  // The old pixels are given up only after op has succeeded, so a failed in-place call leaves the
  // mask as it was.
  dst->Free();
  *dst = tmp;
  return 1;
}

}  // namespace

int CChannelOP::BlurMask(const ImageMask8* src, ImageMask8* dst, double sigma) {
  return IntoDestination(src, dst, [&](const ImageMask8& s, ImageMask8& d) {
    // A source without pixels never reaches the blur; it gives a zero mask of the same size.
    if (s.IsEmpty()) return CopyOrZero(s, d);
    CGaussBlur blur;
    return blur.BlurMask8(&s, &d, sigma);
  });
}

int CChannelOP::ExpandMask(const ImageMask8* src, ImageMask8* dst, int32_t radius) {
  return IntoDestination(src, dst, [&](const ImageMask8& s, ImageMask8& d) { return Expand(s, d, radius); });
}

int CChannelOP::ShrinkMask(const ImageMask8* src, ImageMask8* dst, int32_t radius, int32_t release) {
  return IntoDestination(src, dst, [&](const ImageMask8& s, ImageMask8& d) { return Shrink(s, d, radius, release); });
}

int CChannelOP::EdgeMask(const ImageMask8* src, ImageMask8* dst, int32_t width) {
  return IntoDestination(src, dst, [&](const ImageMask8& s, ImageMask8& d) { return Edge(s, d, width); });
}

// Two passes reach 2 pixels each way, a 5 x 5 square.
int CChannelOP::Dilate3x3(ImageMask8* mask) { return mask ? Filter3x3<MaxOp>(*mask, 2) : 0; }

// Four passes reach 4 pixels each way, a 9 x 9 square.
int CChannelOP::Erode3x3(ImageMask8* mask) { return mask ? Filter3x3<MinOp>(*mask, 4) : 0; }
