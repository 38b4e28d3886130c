#include "algorithms/noise/NoiseReduction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/filters/ConvolutionVector.h"
#include "algorithms/noise/NoiseReductionNLM.h"
#include "core/ImageParallel.h"

namespace {
constexpr int32_t kMaxKept = 11;
}  // namespace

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

  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest || !m_pDest->CopyFrom(m_pSource)) return 0;
  const int32_t w = m_pSource->width, h = m_pSource->height;
  if (w <= 255 && h <= 255) return 1;

  if (!m_work.CopyFrom(m_pSource)) return 0;
  m_work.RGBToYCbCr();
  if (IsCancelled()) return 1;
  if (!m_lumaPlane.FromChannel(&m_work, 2) || !DetectEdges()) return 0;
  if (m_params.mode == 2 && (!HalveGray16(&m_edgePlane) || !HalveGray16(&m_lumaPlane))) return 0;
  if (IsCancelled()) return 1;
  m_nStartThreshold = 0x7FFFFFFF;
  SetProgress(5);

  if (!m_params.skipBlocks) {
    if (!BuildPairs()) return 0;
    m_bSkipBands.store(0);
    RunBlockPass(5, m_params.colourPass ? 60 : 90);
    if (IsCancelled()) return 1;
  }
  if (m_params.colourPass) {
    SetProgress(60);
    if (!ReduceColourNoise()) return 0;
    if (IsCancelled()) return 1;
  }
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* a = m_work.Row(y);
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = 0; x < 4 * w; x += 4) {
        d[x] = a[x];
        d[x + 1] = a[x + 1];
        d[x + 2] = a[x + 2];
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
  ImageGray16 y0;
  std::vector<uint8_t> dir;
  if (!y0.Create(w, h) || !m_edgePlane.Create(w, h)) {
    y0.Free();
    return 0;
  }
  try {
    dir.assign((size_t)w * h, 0);
  } catch (...) {
    y0.Free();
    return 0;
  }
  std::memcpy(y0.data, m_lumaPlane.data, (size_t)w * h * 2);
  std::memset(m_edgePlane.data, 0, (size_t)w * h * 2);

  ForEachRowBand(h, (int64_t)w * 8, [&](int32_t r0, int32_t r1) {
    for (int32_t y = std::max(1, r0); y < std::min(h - 1, r1); ++y) {
      const uint16_t* t = y0.Row(y - 1);
      const uint16_t* m = y0.Row(y);
      const uint16_t* b = y0.Row(y + 1);
      uint16_t* e = m_edgePlane.Row(y);
      uint16_t* wk = m_work.Row(y);
      uint8_t* dr = dir.data() + (size_t)y * w;
      for (int32_t x = 1; x < w - 1; ++x) {
        const int32_t tl = t[x - 1], tc = t[x], tr = t[x + 1], ml = m[x - 1], mr = m[x + 1], bl = b[x - 1],
                      bc = b[x], br = b[x + 1];
        const int32_t fv = std::abs(tl + ml + bl - tr - mr - br);
        const int32_t gh = std::abs(tl + tc + tr - bl - bc - br);
        const int32_t hd = std::abs(tl + ml + tc - mr - br - bc);
        const int32_t ha = std::abs(tr + mr + tc - bl - ml - bc);
        uint8_t code;
        if (ha > std::max({fv, gh, hd}))
          code = 4;
        else if (hd > std::max(fv, gh))
          code = 3;
        else if (fv > gh)
          code = 2;
        else
          code = 1;
        dr[x] = code;
        const uint16_t mag = (uint16_t)std::min(65535, std::max({fv, gh, hd, ha}));
        e[x] = mag;
        wk[4 * x + 3] = mag;
      }
    }
  });
  ForEachRowBand(h, (int64_t)w * 3, [&](int32_t r0, int32_t r1) {
    for (int32_t y = std::max(1, r0); y < std::min(h - 1, r1); ++y) {
      const uint8_t* dt = dir.data() + (size_t)(y - 1) * w;
      const uint8_t* dm = dir.data() + (size_t)y * w;
      const uint8_t* db = dir.data() + (size_t)(y + 1) * w;
      const uint16_t* t = y0.Row(y - 1);
      const uint16_t* m = y0.Row(y);
      const uint16_t* b = y0.Row(y + 1);
      uint16_t* l = m_lumaPlane.Row(y);
      uint16_t* wk = m_work.Row(y);
      for (int32_t x = 1; x < w - 1; ++x) {
        int32_t sum = m[x], n = 1;
        // Each neighbour along the edge counts unless it lies on an edge across this one.
        auto add = [&](uint8_t code, uint8_t crossing, int32_t v) {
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
        const uint16_t v = (uint16_t)(sum / n);
        l[x] = v;
        wk[4 * x + 2] = v;
      }
    }
  });
  y0.Free();
  return 1;
}

int CNoiseReduction::ProcessBand(AlgorithmBand* band) {
  if (m_bSkipBands.load()) return 1;
  const int32_t w = m_work.width, h = m_work.height;
  const int32_t step = 5 - 2 * m_nInnerMargin;
  const int32_t end = band->endOutputRow >= h ? h - 5 : band->endOutputRow;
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

void CNoiseReduction::CandidateWeights(const int32_t* sads, int32_t n, uint32_t* weights) {
  for (int32_t k = 0; k < n; ++k)
    weights[k] = ((uint32_t)sads[n - 1] + (uint32_t)sads[0] - (uint32_t)sads[k] + 1) / 100 + 1;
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
