#include "algorithms/filters/ImageInpainting.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

constexpr int64_t kNoBest = std::numeric_limits<int64_t>::max();

// A pixel of the patch that takes part in the comparison: its offset in the compared picture
// relative to the window's corner, and its colour.
struct Compared {
  int64_t offset;
  int32_t b, g, r;
};

// Summed counts of unknown pixels over a rectangle of the picture, for the window test.
class UnknownSums {
 public:
  int Build(const ImageMask8& known, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    m_x0 = x0, m_y0 = y0, m_w = x1 - x0 + 1;
    if (!platform::TryResize(m_sum, (size_t)m_w * (y1 - y0 + 1))) return 0;
    std::fill(m_sum.begin(), m_sum.begin() + m_w, 0);
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* k = known.Row(y);
      int32_t* up = &m_sum[(size_t)(y - y0) * m_w];
      int32_t* cur = up + m_w;
      cur[0] = 0;
      int32_t run = 0;
      for (int32_t x = x0; x < x1; ++x) {
        run += k[x] == 0;
        cur[x - x0 + 1] = up[x - x0 + 1] + run;
      }
    }
    return 1;
  }
  // True when every pixel of the p x p window at (x, y) is known; the window lies inside.
  bool AllKnown(int32_t x, int32_t y, int32_t p) const {
    const int32_t* a = &m_sum[(size_t)(y - m_y0) * m_w + (x - m_x0)];
    const int32_t* b = a + (size_t)p * m_w;
    return b[p] - b[0] - a[p] + a[0] == 0;
  }

 private:
  std::vector<int32_t> m_sum;
  int32_t m_x0 = 0, m_y0 = 0, m_w = 0;
};

// 1 + the sum of (|dR| + |dG| + |dB|) / 100 over the compared pixels against the window starting
// at base; once the sum passes best the window cannot win and 2 x best comes back.
inline int64_t PatchDistance(const uint16_t* base, const std::vector<Compared>& list, int64_t best) {
  int64_t sum = 1;
  for (const Compared& c : list) {
    const uint16_t* p = base + c.offset * 4;
    sum += (std::abs(c.r - p[2]) + std::abs(c.g - p[1]) + std::abs(c.b - p[0])) / 100;
    if (sum > best) return 2 * best;
  }
  return sum;
}

struct Candidate {
  int64_t distance = 0;  // 0: none
  int32_t x = 0, y = 0;
};

}  // namespace

CImageInpainting::CImageInpainting() = default;

CImageInpainting::~CImageInpainting() { FreeBuffers(); }

void CImageInpainting::FreeBuffers() {
  m_known.Free(), m_hole.Free(), m_band.Free(), m_weight.Free();
  m_target.Free(), m_reducedTarget.Free(), m_reducedDest.Free();
  m_blocks.clear();
  m_order.clear();
}

int CImageInpainting::Run() {
  if (!m_pParams) return platform::Fail("algorithm", "inpainting without parameters");
  m_params = *static_cast<const InpaintingParams*>(m_pParams);
  ImageMask8* mask = m_params.mask;
  const ImageBGRA16* src = m_pSource;
  ImageBGRA16* dst = m_pDest;
  if (!mask || mask->IsEmpty() || !src || src->IsEmpty() || !dst)
    return platform::Fail("algorithm", "inpainting without a picture or mask");
  const int32_t s = m_params.blockSize;
  if (s < 1 || s > 65535) return platform::Fail("algorithm", "inpainting block size out of range");
  const int32_t w = src->width, h = src->height;
  if (mask->width != w || mask->height != h) return platform::Fail("algorithm", "inpainting mask of another size");

  // Region box and count.
  std::vector<int32_t> rowMin, rowMax, rowCount;
  if (!platform::TryResize(rowMin, h) || !platform::TryResize(rowMax, h) || !platform::TryResize(rowCount, h))
    return 0;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* m = mask->Row(y);
      int32_t lo = -1, hi = -1, n = 0;
      for (int32_t x = 0; x < w; ++x)
        if (m[x]) {
          if (lo < 0) lo = x;
          hi = x, ++n;
        }
      rowMin[y] = lo, rowMax[y] = hi, rowCount[y] = n;
    }
  });
  m_nCount = 0;
  m_nMinX = w, m_nMinY = h, m_nMaxX = -1, m_nMaxY = -1;
  for (int32_t y = 0; y < h; ++y) {
    if (!rowCount[y]) continue;
    m_nCount += rowCount[y];
    m_nMinX = std::min(m_nMinX, rowMin[y]), m_nMaxX = std::max(m_nMaxX, rowMax[y]);
    m_nMinY = std::min(m_nMinY, y), m_nMaxY = y;
  }
  if (!m_params.edgeOnly && 3 * m_nCount > (int64_t)w * h)
    return platform::Fail("algorithm", "inpainting region above a third of the picture");
  if (m_nCount == 0) {  // nothing marked: nothing to repair
    SetProgress(100);
    return dst == src ? 1 : dst->CopyFrom(src);
  }

  m_nMargin = std::clamp(s / 5, 2, 8);
  const int32_t g = m_nMargin;
  m_nPatch = s + 2 * g;
  const int32_t P = m_nPatch;
  const int32_t d = s / 5 + s / 2;
  if (m_nMinX < d || w - d < m_nMaxX || m_nMinY < d || h - d < m_nMaxY) return RunPadded();

  SetProgress(1);
  CGaussBlur blur;
  if (m_params.featherMask) {
    ImageMask8 feathered;
    if (!blur.BlurMask8(mask, &feathered, g * 0.25)) return platform::Fail("memory", "inpainting feather");
    std::memcpy(mask->data, feathered.data, mask->byteSize);
    feathered.Free();
  }

  // Known, hole and band masks.
  if (!m_known.Create(w, h) || !m_hole.Create(w, h)) return platform::Fail("memory", "inpainting masks");
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* m = mask->Row(y);
      uint8_t* k = m_known.Row(y);
      uint8_t* o = m_hole.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const bool hole = m[x] >= 128;
        o[x] = hole ? 255 : 0;
        k[x] = hole ? 0 : 255;
      }
    }
  });
  if (!blur.BlurMask8(&m_hole, &m_band, g / 1.3)) return platform::Fail("memory", "inpainting band");
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* b = m_band.Row(y);
      const uint8_t* o = m_hole.Row(y);
      for (int32_t x = 0; x < w; ++x) b[x] = o[x] ? 0 : (b[x] ? 255 : 0);
    }
  });
  SetProgress(3);

  if (dst != src && !dst->CopyFrom(src)) return platform::Fail("memory", "inpainting destination");
  SetProgress(4);

  m_nScale = s < 12 ? 1 : (s <= 24 ? 2 : 3);
  if (m_nScale > 1) {
    if (!m_reducedDest.Create(std::max(1, w / m_nScale), std::max(1, h / m_nScale)))
      return platform::Fail("memory", "inpainting reduced picture");
    ReduceDest(0, 0, w / m_nScale, h / m_nScale);
  }

  // Block grid centred on the region box; a region one pixel wide or high still gets a block.
  const int32_t spanX = m_nMaxX - m_nMinX, spanY = m_nMaxY - m_nMinY;
  m_nGridCols = std::max(1, (s - 1 + spanX) / s);
  m_nGridRows = std::max(1, (s - 1 + spanY) / s);
  const int32_t left0 = m_nMinX - (s * m_nGridCols - spanX) / 2;
  const int32_t top0 = m_nMinY - (s * m_nGridRows - spanY) / 2;
  if (!platform::TryRun([&] { m_blocks.assign((size_t)m_nGridRows * m_nGridCols, InpaintBlock{}); })) return 0;
  for (int32_t r = 0; r < m_nGridRows; ++r)
    for (int32_t c = 0; c < m_nGridCols; ++c) {
      InpaintBlock& b = m_blocks[(size_t)r * m_nGridCols + c];
      b.left = left0 + c * s, b.right = left0 + (c + 1) * s;
      b.top = top0 + r * s, b.bottom = top0 + (r + 1) * s;
    }
  if (!m_target.Create(P, P) || !m_weight.Create(P, P)) return platform::Fail("memory", "inpainting patch");
  auto ramp = [&](int32_t k) { return k < g ? 255 * k / g : (k <= s + g ? 255 : 255 * (P - k) / g); };
  for (int32_t i = 0; i < P; ++i)
    for (int32_t j = 0; j < P; ++j) *m_weight.Pixel(j, i) = (uint8_t)(ramp(i) * ramp(j) / 255);
  SetProgress(5);

  int32_t current = ChooseBlock(true);
  if (m_params.edgeOnly) {
    // Only blocks that cross the outline are filled: the caller's mask blurred at sigma 8 is
    // neither empty nor solid there. The blur goes to a temporary; the caller's mask stays.
    ImageMask8 soft;
    if (!blur.BlurMask8(mask, &soft, 8.0)) return platform::Fail("memory", "inpainting outline");
    for (InpaintBlock& b : m_blocks) {
      if (b.done || b.skipped) continue;
      bool edge = false;
      for (int32_t y = std::max(b.top, 0); y < std::min(b.bottom, h) && !edge; ++y)
        for (int32_t x = std::max(b.left, 0); x < std::min(b.right, w); ++x) {
          const uint8_t v = *soft.Pixel(x, y);
          if (v >= 17 && v <= 249) {
            edge = true;
            break;
          }
        }
      if (!edge) b.skipped = 1;
    }
    soft.Free();
  }

  const int64_t total = (int64_t)m_blocks.size();
  int64_t processed = 0;
  while (current >= 0) {
    InpaintBlock& b = m_blocks[(size_t)current];
    if (!FillBlock(b)) {
      if (!m_params.edgeOnly) return 0;
      b.skipped = 1;
    }
    b.done = 1;
    ++processed;
    SetProgress((int32_t)(5 + 95 * processed / total));
    if (IsCancelled()) return 1;
    current = ChooseBlock(false);
    if (current < 0) current = ChooseBlock(true);
  }

  if (m_params.edgeOnly) {
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* k = m_known.Row(y);
        uint16_t* p = dst->Row(y);
        for (int32_t x = 0; x < w; ++x)
          if (!k[x]) p[x * 4] = p[x * 4 + 1] = p[x * 4 + 2] = 0, p[x * 4 + 3] = 0xFFFF;
      }
    });
  }
  return 1;
}

int32_t CImageInpainting::ChooseBlock(bool recount) {
  const int32_t g = m_nMargin, w = m_known.width, h = m_known.height;
  if (recount) {
    for (InpaintBlock& b : m_blocks) {
      if (b.done) continue;
      const int32_t x0 = b.left - g, y0 = b.top - g, x1 = b.right + g, y1 = b.bottom + g;
      // Pixels beyond the picture are never known, so such an area is never all known.
      bool allKnown = x0 >= 0 && y0 >= 0 && x1 <= w && y1 <= h;
      int32_t count = 0;
      for (int32_t y = std::max(y0, 0); y < std::min(y1, h); ++y) {
        const uint8_t* band = m_band.Row(y);
        const uint8_t* known = m_known.Row(y);
        for (int32_t x = std::max(x0, 0); x < std::min(x1, w); ++x) {
          count += band[x] != 0;
          allKnown = allKnown && known[x];
        }
      }
      b.bandCount = count;
      if (allKnown) b.done = 1, b.bandCount = 0;
    }
  }
  // Counts change only at a recount, so the blocks are ranked once per recount (most band pixels
  // first, list order among equals) and later choices walk that ranking past the finished ones.
  if (recount || m_order.size() != m_blocks.size()) {
    if (!platform::TryResize(m_order, m_blocks.size())) return -1;
    for (size_t i = 0; i < m_order.size(); ++i) m_order[i] = (int32_t)i;
    std::stable_sort(m_order.begin(), m_order.end(), [&](int32_t a, int32_t b) {
      return m_blocks[(size_t)a].bandCount > m_blocks[(size_t)b].bandCount;
    });
    m_nOrderPos = 0;
  }
  for (; m_nOrderPos < m_order.size(); ++m_nOrderPos) {
    const InpaintBlock& b = m_blocks[(size_t)m_order[m_nOrderPos]];
    if (b.bandCount <= 0) break;
    if (!b.done && !b.skipped) return m_order[m_nOrderPos];
  }
  return -1;
}

int CImageInpainting::FillBlock(const InpaintBlock& block) {
  const ImageBGRA16* dst = m_pDest;
  const int32_t w = dst->width, h = dst->height;
  const int32_t s = m_params.blockSize, g = m_nMargin, P = m_nPatch, scale = m_nScale;
  const int32_t wx = block.left - g, wy = block.top - g;  // the widened block's corner

  // 1. Target patch with its markers; pixels beyond the picture are unfilled and never compared.
  for (int32_t i = 0; i < P; ++i)
    for (int32_t j = 0; j < P; ++j) {
      uint16_t* t = m_target.Pixel(j, i);
      const int32_t x = wx + j, y = wy + i;
      if (x < 0 || y < 0 || x >= w || y >= h) {
        t[0] = t[1] = t[2] = 0, t[3] = 128;
        continue;
      }
      std::memcpy(t, dst->Pixel(x, y), 8);
      if (*m_band.Pixel(x, y))
        t[3] = 255;
      else if (!*m_known.Pixel(x, y))
        t[3] = 128;
    }
  std::vector<Compared> full, coarse;
  if (!platform::TryRun([&] { full.reserve((size_t)P * P), coarse.reserve((size_t)P * P); })) return 0;
  for (int32_t i = 0; i < P; ++i)
    for (int32_t j = 0; j < P; ++j) {
      const uint16_t* t = m_target.Pixel(j, i);
      if (t[3] == 255) full.push_back({(int64_t)i * w + j, t[0], t[1], t[2]});
    }
  const int32_t rw = m_reducedDest.width;
  if (scale > 1) {
    CImageSize resize;
    resize.m_nSubRangeStart = -1;  // a step of this run: no progress, no cancel of its own
    if (!resize.ResampleBilinear(&m_target, &m_reducedTarget, P / scale, P / scale)) return 0;
    const int32_t pr = P / scale;
    for (int32_t i = 0; i < pr; ++i)
      for (int32_t j = 0; j < pr; ++j) {
        const uint16_t* t = m_reducedTarget.Pixel(j, i);
        if (t[3] == 255) coarse.push_back({(int64_t)i * rw + j, t[0], t[1], t[2]});
      }
  }

  // 2. Search range of window corners, upper ends exclusive.
  const int32_t xs = std::max(0, block.left - 4 * s), xe = std::min(block.right + 4 * s, w) - P;
  const int32_t ys = std::max(0, block.top - 4 * s), ye = std::min(block.bottom + 4 * s, h) - P;
  if (xs >= xe || ys >= ye) return platform::Fail("algorithm", "no room for a source window around a block");

  UnknownSums sums;
  const int32_t ax0 = std::max(0, xs - scale), ay0 = std::max(0, ys - scale);
  const int32_t ax1 = std::min(w, xe + scale + P), ay1 = std::min(h, ye + scale + P);
  if (!sums.Build(m_known, ax0, ay0, ax1, ay1)) return 0;

  const uint16_t* pixels = dst->Pixels();
  auto fullDistance = [&](int32_t x, int32_t y, int64_t best) -> int64_t {
    if (!sums.AllKnown(x, y, P)) return 0;
    return PatchDistance(pixels + ((size_t)y * w + x) * 4, full, best);
  };
  auto coarseDistance = [&](int32_t x, int32_t y, int64_t best) -> int64_t {
    if (!sums.AllKnown(x, y, P)) return 0;
    const uint16_t* base = m_reducedDest.Pixels() + ((size_t)(y / scale) * rw + x / scale) * 4;
    return PatchDistance(base, coarse, best);
  };

  // 3-5. Candidate rows in parallel. A shared best prunes the sums; a pruned window returns more
  // than the best it was measured against, so it never displaces the true minimum, and each
  // row's first minimum, reduced in row order, is the first in scan order.
  const int32_t rows = (ye - ys + scale - 1) / scale;
  std::vector<Candidate> rowBest;
  if (!platform::TryResize(rowBest, (size_t)rows)) return 0;
  std::atomic<int64_t> shared{kNoBest};
  platform::ParallelFor(0, rows, 1, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
      const int32_t y = ys + (int32_t)r * scale;
      Candidate best;
      for (int32_t x = xs; x < xe; x += scale) {
        const int64_t bound = shared.load(std::memory_order_relaxed);
        const int64_t dd = scale == 1 ? fullDistance(x, y, bound) : coarseDistance(x, y, bound);
        if (dd <= 0 || (best.distance && dd >= best.distance)) continue;
        best = {dd, x, y};
        int64_t cur = shared.load(std::memory_order_relaxed);
        while (dd < cur && !shared.compare_exchange_weak(cur, dd, std::memory_order_relaxed)) {
        }
      }
      rowBest[(size_t)r] = best;
    }
  });
  Candidate found;
  for (const Candidate& c : rowBest)
    if (c.distance && (!found.distance || c.distance < found.distance)) found = c;
  if (!found.distance) return platform::Fail("algorithm", "no usable source window for a block");

  // 6. Refinement at full resolution around the found corner.
  int32_t bx = found.x, by = found.y;
  {
    int64_t best = 0;
    const int32_t rx1 = std::min(found.x + scale + 1, w - P), ry1 = std::min(found.y + scale + 1, h - P);
    for (int32_t y = std::max(0, found.y - scale); y < ry1; ++y)
      for (int32_t x = std::max(0, found.x - scale); x < rx1; ++x) {
        const int64_t dd = fullDistance(x, y, best ? best : kNoBest);
        if (dd > 0 && (!best || dd < best)) best = dd, bx = x, by = y;
      }
  }

  // 7. Weighted paste; the caller's mask value scales the weight, 0 leaves the pixel alone.
  ImageBGRA16* out = m_pDest;
  const ImageMask8* mask = m_params.mask;
  for (int32_t i = 0; i < P; ++i) {
    const int32_t y = wy + i;
    if (y < 0 || y >= h) continue;
    for (int32_t j = 0; j < P; ++j) {
      const int32_t x = wx + j;
      if (x < 0 || x >= w) continue;
      const uint32_t u = *mask->Pixel(x, y);
      if (!u) continue;
      const uint32_t wt = (uint32_t)*m_weight.Pixel(j, i) * u / 255;
      if (!wt) continue;
      const uint16_t* from = out->Pixel(bx + j, by + i);
      uint16_t* to = out->Pixel(x, y);
      for (int c = 0; c < 3; ++c) to[c] = (uint16_t)((from[c] * wt + to[c] * (255 - wt)) / 255);
      // The ramp only tints what it reaches of a neighbouring block; such a pixel still holds
      // mostly what was to be removed, so it becomes a source only once its own block is pasted.
      uint8_t* known = m_known.Pixel(x, y);
      if (*m_weight.Pixel(j, i) == 255) *known = 255;
      if (*known) *m_band.Pixel(x, y) = 255;
    }
  }

  // 8. The reduced picture around the block.
  if (scale > 1) {
    const int32_t rh = m_reducedDest.height;
    ReduceDest(std::max(0, block.left / scale - 1), std::max(0, block.top / scale - 1),
               std::min(rw, block.right / scale + 2), std::min(rh, block.bottom / scale + 2));
  }
  return 1;
}

void CImageInpainting::ReduceDest(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const ImageBGRA16* dst = m_pDest;
  const int32_t n = m_nScale;
  const uint32_t area = (uint32_t)(n * n);
  ForEachRowBand(y1 - y0, (int64_t)(x1 - x0) * n * n, [&](int32_t r0, int32_t r1) {
    for (int32_t ry = y0 + r0; ry < y0 + r1; ++ry) {
      uint16_t* o = m_reducedDest.Row(ry);
      for (int32_t rx = x0; rx < x1; ++rx) {
        uint32_t sum[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < n; ++i) {
          const uint16_t* p = dst->Pixel(rx * n, ry * n + i);
          for (int32_t j = 0; j < n; ++j)
            for (int c = 0; c < 4; ++c) sum[c] += p[j * 4 + c];
        }
        for (int c = 0; c < 4; ++c) o[rx * 4 + c] = (uint16_t)(sum[c] / area);
      }
    }
  });
}

int CImageInpainting::RunPadded() {
  const ImageBGRA16* src = m_pSource;
  const int32_t s = m_params.blockSize, w = src->width, h = src->height;
  const int32_t pw = w + 2 * s, ph = h + 2 * s;
  // Feathered here, at the picture's own edges: in the padded mask the empty margin would pull a
  // region that touches the border below the hole level there, leaving the border unrepaired.
  if (m_params.featherMask) {
    ImageMask8 feathered;
    CGaussBlur blur;
    if (!blur.BlurMask8(m_params.mask, &feathered, m_nMargin * 0.25)) return platform::Fail("memory", "inpainting feather");
    std::memcpy(m_params.mask->data, feathered.data, m_params.mask->byteSize);
    feathered.Free();
  }
  ImageBGRA16 paddedSource, paddedResult;
  ImageMask8 paddedMask;
  auto release = [&] { paddedSource.Free(), paddedResult.Free(), paddedMask.Free(); };
  if ((int64_t)pw * ph > INT32_MAX / 8 || !paddedSource.Create(pw, ph) || !paddedMask.Create(pw, ph)) {
    release();
    return platform::Fail("memory", "inpainting padding");
  }
  // Opaque black margin, counted as known picture; the mask's margin is empty.
  ForEachRowBand(ph, pw, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint16_t* p = paddedSource.Row(y);
      uint8_t* m = paddedMask.Row(y);
      const bool inside = y >= s && y < s + h;
      for (int32_t x = 0; x < pw; ++x) p[x * 4] = p[x * 4 + 1] = p[x * 4 + 2] = 0, p[x * 4 + 3] = 0xFFFF;
      for (int32_t x = 0; x < pw; ++x) m[x] = 0;
      if (!inside) continue;
      std::memcpy(p + (size_t)s * 4, src->Row(y - s), (size_t)w * 8);
      std::memcpy(m + s, m_params.mask->Row(y - s), (size_t)w);
    }
  });
  SetProgress(10);

  InpaintingParams inner = m_params;
  inner.mask = &paddedMask;
  inner.featherMask = 0;
  CImageInpainting step;
  step.m_pSource = &paddedSource;
  step.m_pDest = &paddedResult;
  step.m_pParams = &inner;
  AdoptStep(step, 10, 100);
  const int ok = step.Run();

  // The destination gets the source's size whatever happened, with whatever was filled.
  ImageBGRA16* dst = m_pDest;
  int placed = 0;
  if (paddedResult.width == pw && paddedResult.height == ph && (dst == src || dst->Create(w, h))) {
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) std::memcpy(dst->Row(y), paddedResult.Row(y + s) + (size_t)s * 4, (size_t)w * 8);
    });
    placed = 1;
  } else if (dst != src) {
    placed = dst->CopyFrom(src);
  }
  release();
  if (!placed) return platform::Fail("memory", "inpainting destination");
  return ok;
}

int32_t CImageInpainting::MeasureRegionWidth(const ImageMask8* mask) {
  if (!mask || mask->IsEmpty()) return 8;
  ImageMask8 twoValued, blurred;
  if (!twoValued.Create(mask->width, mask->height)) return 8;
  ForEachRowBand(mask->height, mask->width, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* m = mask->Row(y);
      uint8_t* o = twoValued.Row(y);
      for (int32_t x = 0; x < mask->width; ++x) o[x] = m[x] >= 128 ? 255 : 0;
    }
  });
  CGaussBlur blur;
  // 1 when the blur at sigma still has a solid core, 0 when not, -1 when it failed.
  auto solidAt = [&](int32_t sigma) {
    if (!blur.BlurMask8(&twoValued, &blurred, sigma)) return -1;
    const uint8_t* p = blurred.data;
    return std::any_of(p, p + blurred.byteSize, [](uint8_t v) { return v >= 230; }) ? 1 : 0;
  };
  auto done = [&](int32_t v) {
    twoValued.Free(), blurred.Free();
    return v;
  };
  int32_t sigma = 8;
  for (;;) {
    const int r = solidAt(sigma);
    if (r < 0) return done(sigma);
    if (r == 0) break;
    sigma *= 2;
    if (sigma >= 64) break;
  }
  if (sigma == 8) return done(8);
  int32_t lo = sigma / 2, hi = sigma, mid = (lo + hi) / 2;
  for (;;) {
    const int r = solidAt(mid);
    if (r < 0) return done(mid);
    if (r)
      lo = mid;
    else
      hi = mid;
    mid = (lo + hi) / 2;
    if (hi - lo <= 1) return done(mid);
  }
}
