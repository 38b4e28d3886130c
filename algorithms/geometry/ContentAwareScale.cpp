#include "algorithms/geometry/ContentAwareScale.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/ImageParallel.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

// The 3 x 3 gradient energy at an interior position; |g| / 3 never exceeds 255.
inline uint8_t EnergyAt(const uint8_t* lum, int32_t stride, int32_t x, int32_t y) {
  const uint8_t* a = lum + (size_t)(y - 1) * stride;
  const uint8_t* b = a + stride;
  const uint8_t* c = b + stride;
  const int32_t gx = (a[x - 1] + b[x - 1] + c[x - 1]) - (a[x + 1] + b[x + 1] + c[x + 1]);
  const int32_t gy = (a[x - 1] + a[x] + a[x + 1]) - (c[x - 1] + c[x] + c[x + 1]);
  return (uint8_t)std::min(255, std::max(std::abs(gx) / 3, std::abs(gy) / 3));
}

// Backtracking one row up from column x: the right (for row seams: lower) neighbour wins ties
// against the centre, the centre wins ties against the left.
inline int32_t StepUp(const uint32_t* up, int32_t x, int32_t width) {
  if (x == 0) return up[1] <= up[0] ? 1 : 0;
  if (x == width - 1) return up[x - 1] < up[x] ? x - 1 : x;
  const uint32_t l = up[x - 1], c = up[x], r = up[x + 1];
  if (l < c) return l < r ? x - 1 : x + 1;
  return r <= c ? x + 1 : x;
}

inline uint32_t LeastAbove(const uint32_t* up, int32_t x, int32_t width) {
  uint32_t m = up[x];
  if (x > 0) m = std::min(m, up[x - 1]);
  if (x + 1 < width) m = std::min(m, up[x + 1]);
  return m;
}

void Transpose(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst) {
  ForEachRowBand(w, h, [&](int32_t x0, int32_t x1) {
    for (int32_t x = x0; x < x1; ++x) {
      uint8_t* d = dst + (size_t)x * h;
      for (int32_t y = 0; y < h; ++y) d[y] = src[(size_t)y * w + x];
    }
  });
}

// Orders the column seams of a width0 x height working area (luminance and energy, row stride
// width0) until stopAt columns are left, writing each removed position's order into map (same
// layout). After the first seam the cumulative array is updated only where it can differ: the
// seam's neighbourhood and, row by row downward, the hull of the positions that changed in the
// row above widened by one. Everything else keeps its value, shifted with its row.
class SeamOrdering {
 public:
  SeamOrdering(uint8_t* lum, uint8_t* energy, int32_t width0, int32_t height)
      : m_lum(lum), m_energy(energy), m_w0(width0), m_h(height) {}

  // tick(new width) after every seam whose new width is a multiple of 100; false stops with 0.
  template <class Tick>
  int Run(int32_t stopAt, uint16_t* map, int32_t* ordered, Tick&& tick) {
    const size_t n = (size_t)m_w0 * m_h;
    if (!platform::TryResize(m_sum, n) || !platform::TryResize(m_orig, n) || !platform::TryResize(m_path, m_h))
      return 0;
    std::memset(map, 0, n * sizeof(uint16_t));
    ForEachRowBand(m_h, m_w0, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = 0; x < m_w0; ++x) m_orig[(size_t)y * m_w0 + x] = (uint16_t)x;
    });
    int32_t width = m_w0;
    FullCumulative(width);
    *ordered = 0;
    while (width > stopAt) {
      FindPath(width);
      const uint16_t order = (uint16_t)(m_w0 - width + 1);
      RemovePath(width, order, map);
      RecomputeAlongPath(width);
      --width;
      UpdateCumulative(width);
      ++*ordered;
      if (width % 100 == 0 && !tick(width)) return 0;
    }
    return 1;
  }

 private:
  void FullCumulative(int32_t width) {
    std::copy(m_energy, m_energy + width, m_sum.begin());
    for (int32_t y = 1; y < m_h; ++y) {
      const uint32_t* up = &m_sum[(size_t)(y - 1) * m_w0];
      uint32_t* cur = &m_sum[(size_t)y * m_w0];
      const uint8_t* e = m_energy + (size_t)y * m_w0;
      for (int32_t x = 0; x < width; ++x) cur[x] = e[x] + LeastAbove(up, x, width);
    }
  }

  void FindPath(int32_t width) {
    const uint32_t* last = &m_sum[(size_t)(m_h - 1) * m_w0];
    int32_t x = (int32_t)(std::min_element(last, last + width) - last);  // leftmost least
    m_path[m_h - 1] = x;
    for (int32_t y = m_h - 1; y > 0; --y) {
      x = StepUp(&m_sum[(size_t)(y - 1) * m_w0], x, width);
      m_path[y - 1] = x;
    }
  }

  void RemovePath(int32_t width, uint16_t order, uint16_t* map) {
    // Rows are short and there is one pass per seam: few large pieces keep the hand-offs cheap.
    const int64_t grain = std::max<int64_t>(16, m_h / (2 * platform::ParallelConcurrency()));
    platform::ParallelFor(0, m_h, grain, [&](int64_t y0, int64_t y1) {
      for (int64_t y = y0; y < y1; ++y) {
        const size_t row = (size_t)y * m_w0;
        const int32_t s = m_path[y];
        const size_t tail = (size_t)(width - 1 - s);
        map[row + m_orig[row + s]] = order;
        std::memmove(m_lum + row + s, m_lum + row + s + 1, tail);
        std::memmove(m_energy + row + s, m_energy + row + s + 1, tail);
        std::memmove(&m_sum[row + s], &m_sum[row + s + 1], tail * sizeof(uint32_t));
        std::memmove(&m_orig[row + s], &m_orig[row + s + 1], tail * sizeof(uint16_t));
      }
    });
  }

  // The border test uses the width before the removal: the new last column is recomputed (from
  // the stale value still beside it), exactly as a removal that shifts in place leaves it.
  void RecomputeAlongPath(int32_t width) {
    for (int32_t y = 0; y < m_h - 1; ++y) {
      const int32_t x = m_path[y];
      if (x > 0) Recompute(x - 1, y, width);
      Recompute(x, y, width);
    }
  }

  void Recompute(int32_t x, int32_t y, int32_t width) {
    if (x == 0 || y == 0 || x >= width - 1 || y >= m_h - 1) return;
    m_energy[(size_t)y * m_w0 + x] = EnergyAt(m_lum, m_w0, x, y);
  }

  void UpdateCumulative(int32_t width) {
    int32_t dlo = 1, dhi = 0;  // hull of the positions that changed in the row above; empty
    for (int32_t y = 1; y < m_h; ++y) {
      int32_t a = std::min(m_path[y], m_path[y - 1]) - 2;
      int32_t b = std::max(m_path[y], m_path[y - 1]) + 2;
      if (dlo <= dhi) a = std::min(a, dlo - 1), b = std::max(b, dhi + 1);
      a = std::max(a, 0);
      b = std::min(b, width - 1);
      const uint32_t* up = &m_sum[(size_t)(y - 1) * m_w0];
      uint32_t* cur = &m_sum[(size_t)y * m_w0];
      const uint8_t* e = m_energy + (size_t)y * m_w0;
      int32_t nlo = 1, nhi = 0;
      for (int32_t x = a; x <= b; ++x) {
        const uint32_t v = e[x] + LeastAbove(up, x, width);
        if (v != cur[x]) {
          cur[x] = v;
          if (nlo > nhi) nlo = x;
          nhi = x;
        }
      }
      dlo = nlo, dhi = nhi;
    }
  }

  uint8_t* m_lum;
  uint8_t* m_energy;
  int32_t m_w0, m_h;
  std::vector<uint32_t> m_sum;
  std::vector<uint16_t> m_orig;  // the original column of each working position
  std::vector<int32_t> m_path;
};

// Per channel integer mean of the pixels first..last (inclusive) of a row.
inline void AverageRun(const uint16_t* row, int32_t first, int32_t last, uint16_t* out) {
  if (first == last) {
    std::memcpy(out, row + (size_t)first * 4, 8);
    return;
  }
  uint64_t sum[4] = {0, 0, 0, 0};
  for (int32_t i = first; i <= last; ++i)
    for (int c = 0; c < 4; ++c) sum[c] += row[(size_t)i * 4 + c];
  const uint64_t n = (uint64_t)(last - first + 1);
  for (int c = 0; c < 4; ++c) out[c] = (uint16_t)(sum[c] / n);
}

// The kept half-columns of one map line (entries step apart): those never removed or removed no
// earlier than seam e.
int32_t KeptHalves(const uint16_t* line, size_t step, int32_t count, uint16_t e, int32_t* kept) {
  int32_t n = 0;
  for (int32_t h = 0; h < count; ++h) {
    const uint16_t v = line ? line[(size_t)h * step] : 0;
    if (!(v > 0 && v < e)) kept[n++] = h;
  }
  return n;
}

// Fills out (length outLen, pixel stride outStep in u16) from a source line gathered into line:
// one pair per kept half, each removed run blended half into its neighbours.
void FillFromKept(const uint16_t* line, int32_t halves, const int32_t* kept, int32_t nk, uint16_t* out,
                  size_t outStep, int32_t outLen) {
  int32_t o = 0;
  for (int32_t k = 0; k < nk && o < outLen; ++k) {
    const int32_t h = kept[k], c = 2 * h;
    const int32_t before = k == 0 ? h : h - kept[k - 1] - 1;
    const int32_t after = k + 1 < nk ? kept[k + 1] - h - 1 : halves - 1 - h;
    AverageRun(line, c - before, c, out + (size_t)o++ * outStep);
    if (o < outLen) AverageRun(line, c + 1, c + 1 + after, out + (size_t)o++ * outStep);
  }
}

}  // namespace

CContentAwareScale::CContentAwareScale() { m_params.size = 32; }

CContentAwareScale::~CContentAwareScale() {
  FreeMaps();
  m_luminance.Free();
  m_energy.Free();
}

void CContentAwareScale::FreeMaps() {
  m_pWidthMap.reset();
  m_pHeightMap.reset();
  m_nWidthSeams = m_nHeightSeams = 0;
}

int CContentAwareScale::Run() {
  CopyParams(m_params);
  m_params.reserved = 0;
  const ImageBGRA16* src = m_pSource;
  if (!src || src->IsEmpty()) return platform::Fail("algorithm", "content-aware scale without a picture");
  const int32_t sw = src->width, sh = src->height;
  const int32_t tw = m_params.targetWidth, th = m_params.targetHeight;
  if (m_params.prepare) return BuildSeamMaps(tw, th);
  if (!m_pDest) return platform::Fail("algorithm", "content-aware scale without a destination");
  if (tw == sw && th == sh) {
    SetProgress(100);
    return m_pDest == src ? 1 : m_pDest->CopyFrom(src);
  }
  const bool columns = tw < sw;
  if (columns ? tw < 2 : (th > sh || th < 2))
    return platform::Fail("algorithm", "content-aware target outside the picture");

  // Seams the target needs ordered (the removed ones are those of order below e).
  const int32_t needed = columns ? sw / 2 - tw / 2 - 1 : sh / 2 - th / 2 - 1;
  if (needed > 0) {
    auto have = [&] {
      if (m_nHalfWidth != sw / 2 || m_nHalfHeight != sh / 2) return -1;  // maps of another picture
      if (!(columns ? HasWidthMap() : HasHeightMap())) return -1;
      return columns ? m_nWidthSeams : m_nHeightSeams;
    };
    if (have() < 0 && !BuildSeamMaps(tw, th)) return 0;
    if (have() >= 0 && have() < needed && !BuildSeamMaps(0, 0)) return 0;
    if (have() < needed) return platform::Fail("algorithm", "content-aware preparation cancelled");
  }

  ImageBGRA16 copy;  // a destination that is the source itself is rebuilt from a copy
  if (m_pDest == src) {
    if (!copy.CopyFrom(src)) return platform::Fail("memory", "content-aware copy");
    m_pSource = &copy;
  }
  const int ok = ApplySeams(tw, th);
  if (m_pSource == &copy) m_pSource = const_cast<ImageBGRA16*>(src);
  copy.Free();
  return ok;
}

int CContentAwareScale::BuildSeamMaps(int32_t targetWidth, int32_t targetHeight) {
  FreeMaps();
  m_nHalfWidth = m_nHalfHeight = 0;
  const ImageBGRA16* src = m_pSource;
  if (!src || src->IsEmpty()) return platform::Fail("algorithm", "content-aware scale without a picture");
  if (src->width > CONTENT_AWARE_MAX_SIDE || src->height > CONTENT_AWARE_MAX_SIDE || src->width / 2 < 3 ||
      src->height / 2 < 3)
    return platform::Fail("algorithm", "picture size unsuited to seam ordering");
  const ImageMask8* mask = m_params.protectMask;
  if (mask && (mask->IsEmpty() || mask->width != src->width || mask->height != src->height))
    return platform::Fail("algorithm", "protect mask of another size");
  if (!MakeHalfLuminance() || !MakeEnergy()) return 0;
  if (mask) ApplyProtectMask(mask);
  ImageMask8 lum, energy;
  if (!lum.CopyFrom(&m_luminance) || !energy.CopyFrom(&m_energy)) {
    lum.Free(), energy.Free();
    return platform::Fail("memory", "seam working maps");
  }
  m_nHalfWidth = m_luminance.width;
  m_nHalfHeight = m_luminance.height;
  SetProgress(10);
  int ok = 1;
  if (!IsCancelled()) {
    ok = OrderColumnSeams(&lum, &energy, targetWidth);
    if (ok && !IsCancelled()) {
      SetProgress(55);
      ok = OrderRowSeams(&m_luminance, &m_energy, targetHeight);
      if (ok) SetProgress(100);
    }
  }
  lum.Free(), energy.Free();
  return ok;
}

int CContentAwareScale::MakeHalfLuminance() {
  const ImageBGRA16* src = m_pSource;
  const int32_t w2 = src->width / 2, h2 = src->height / 2;
  if (!m_luminance.Create(w2, h2)) return platform::Fail("memory", "half-size luminance");
  auto luma = [](const uint16_t* p) { return (uint32_t)(6 * p[1] + 3 * p[2] + p[0]) / 10; };
  ForEachRowBand(h2, (int64_t)w2 * 4, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* r0 = src->Row(2 * y);
      const uint16_t* r1 = src->Row(2 * y + 1);
      uint8_t* out = m_luminance.Row(y);
      for (int32_t x = 0; x < w2; ++x) {
        const size_t i = (size_t)x * 8;
        out[x] = (uint8_t)((luma(r0 + i) + luma(r0 + i + 4) + luma(r1 + i) + luma(r1 + i + 4)) >> 10);
      }
    }
  });
  m_nCurWidth = (uint16_t)w2;
  m_nCurHeight = (uint16_t)h2;
  return 1;
}

int CContentAwareScale::MakeEnergy() {
  const int32_t w2 = m_luminance.width, h2 = m_luminance.height;
  if (!m_energy.Create(w2, h2)) return platform::Fail("memory", "seam energy");
  ForEachRowBand(h2, w2, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* out = m_energy.Row(y);
      if (y == 0 || y == h2 - 1) {
        std::memset(out, 0, (size_t)w2);
        continue;
      }
      out[0] = out[w2 - 1] = 0;
      for (int32_t x = 1; x < w2 - 1; ++x) out[x] = EnergyAt(m_luminance.data, w2, x, y);
    }
  });
  return 1;
}

void CContentAwareScale::ApplyProtectMask(const ImageMask8* mask) {
  const int32_t w2 = m_energy.width, h2 = m_energy.height;
  ForEachRowBand(h2, w2, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* e = m_energy.Row(y);
      const uint8_t* m = mask->Row(2 * y);
      for (int32_t x = 0; x < w2; ++x) {
        const uint32_t v = m[2 * x];
        e[x] = (uint8_t)(((255 - v) * e[x] + v * 255) / 255);
      }
    }
  });
}

int CContentAwareScale::OrderSeams(ImageMask8* luminance, ImageMask8* energy, int32_t stopAt, bool rows,
                                   uint16_t* map, int32_t* ordered) {
  const int32_t w2 = luminance->width, h2 = luminance->height;
  const int32_t full = rows ? h2 : w2;
  stopAt = std::max(stopAt, 1);  // the last half-column has no neighbour to compare with
  auto tick = [&](int32_t left) {
    SetProgress(rows ? 100 - left * 45 / full : 55 - left * 45 / full);
    return !IsCancelled();
  };
  *ordered = 0;
  if (!rows) return SeamOrdering(luminance->data, energy->data, w2, h2).Run(stopAt, map, ordered, tick);

  // Row seams are the column seams of the transposed maps.
  std::vector<uint8_t> lumT, energyT;
  std::vector<uint16_t> mapT;
  const size_t n = (size_t)w2 * h2;
  if (!platform::TryResize(lumT, n) || !platform::TryResize(energyT, n) || !platform::TryResize(mapT, n)) return 0;
  Transpose(luminance->data, w2, h2, lumT.data());
  Transpose(energy->data, w2, h2, energyT.data());
  if (!SeamOrdering(lumT.data(), energyT.data(), h2, w2).Run(stopAt, mapT.data(), ordered, tick)) return 0;
  ForEachRowBand(h2, w2, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = 0; x < w2; ++x) map[(size_t)y * w2 + x] = mapT[(size_t)x * h2 + y];
  });
  return 1;
}

int CContentAwareScale::OrderColumnSeams(ImageMask8* luminance, ImageMask8* energy, int32_t targetWidth) {
  const size_t n = (size_t)luminance->width * luminance->height;
  m_pWidthMap.reset(new (std::nothrow) uint16_t[n]);
  if (!m_pWidthMap) return platform::Fail("memory", "width seam map");
  // A partly ordered map would pass for a complete one: a cancelled ordering keeps none.
  if (!OrderSeams(luminance, energy, targetWidth / 2, false, m_pWidthMap.get(), &m_nWidthSeams)) {
    m_pWidthMap.reset();
    m_nWidthSeams = 0;
    return 0;
  }
  return 1;
}

int CContentAwareScale::OrderRowSeams(ImageMask8* luminance, ImageMask8* energy, int32_t targetHeight) {
  const size_t n = (size_t)luminance->width * luminance->height;
  m_pHeightMap.reset(new (std::nothrow) uint16_t[n]);
  if (!m_pHeightMap) return platform::Fail("memory", "height seam map");
  if (!OrderSeams(luminance, energy, targetHeight / 2, true, m_pHeightMap.get(), &m_nHeightSeams)) {
    m_pHeightMap.reset();
    m_nHeightSeams = 0;
    return 0;
  }
  return 1;
}

int CContentAwareScale::ApplySeams(int32_t targetWidth, int32_t targetHeight) {
  const ImageBGRA16* src = m_pSource;
  const bool columns = targetWidth < src->width;
  const int32_t w = columns ? targetWidth : src->width;
  const int32_t h = columns ? src->height : targetHeight;
  if (!m_pDest->Create(w, h)) return platform::Fail("memory", "content-aware destination");
  std::memset(m_pDest->data, 0, m_pDest->byteSize);
  if (columns)
    DropColumns(targetWidth);
  else
    DropRows(targetHeight);
  return 1;
}

void CContentAwareScale::DropColumns(int32_t targetWidth) {
  const ImageBGRA16* src = m_pSource;
  ImageBGRA16* dst = m_pDest;
  const int32_t w2 = src->width / 2, h2 = src->height / 2;
  const uint16_t e = (uint16_t)(w2 - targetWidth / 2);
  const uint16_t* map = m_pWidthMap && m_nHalfWidth == w2 ? m_pWidthMap.get() : nullptr;
  ForEachRowBand(dst->height, (int64_t)src->width * 4, [&](int32_t y0, int32_t y1) {
    std::vector<int32_t> kept((size_t)w2);
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* line = map ? map + (size_t)std::min(y / 2, h2 - 1) * w2 : nullptr;
      const int32_t nk = KeptHalves(line, 1, w2, e, kept.data());
      FillFromKept(src->Row(y), w2, kept.data(), nk, dst->Row(y), 4, targetWidth);
    }
  });
}

void CContentAwareScale::DropRows(int32_t targetHeight) {
  const ImageBGRA16* src = m_pSource;
  ImageBGRA16* dst = m_pDest;
  const int32_t w2 = src->width / 2, h2 = src->height / 2;
  const uint16_t e = (uint16_t)(h2 - targetHeight / 2);
  const uint16_t* map = m_pHeightMap && m_nHalfHeight == h2 ? m_pHeightMap.get() : nullptr;
  const int32_t sh = src->height;
  ForEachRowBand(dst->width, (int64_t)sh * 4, [&](int32_t x0, int32_t x1) {
    std::vector<int32_t> kept((size_t)h2);
    std::vector<uint16_t> column((size_t)sh * 4);
    for (int32_t x = x0; x < x1; ++x) {
      for (int32_t y = 0; y < sh; ++y) std::memcpy(&column[(size_t)y * 4], src->Pixel(x, y), 8);
      const uint16_t* line = map ? map + std::min(x / 2, w2 - 1) : nullptr;
      const int32_t nk = KeptHalves(line, (size_t)w2, h2, e, kept.data());
      FillFromKept(column.data(), h2, kept.data(), nk, dst->Pixel(x, 0), (size_t)dst->width * 4, targetHeight);
    }
  });
}
