// Area resampling for reductions: every output pixel averages the source pixels its footprint
// covers (partly covered ones by their share), then an optional sharpening.
#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/filters/Convolution.h"
#include "algorithms/filters/ConvolutionVector.h"
#include "algorithms/geometry/AreaFootprints.h"
#include "algorithms/geometry/ImageSizeInternal.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

using namespace image_size_detail;
using namespace area_reduction;

namespace {

// One source row to W pixels along x.
QV_VECTOR_CLONES void AreaAcross(const uint16_t* s, const Footprint* fp, const double* weights, int32_t W,
                                 uint16_t* o) {
  for (int32_t j = 0; j < W; ++j) {
    const Footprint& f = fp[j];
    if (f.last < f.first || !(f.total > 0.0)) {
      for (int ch = 0; ch < 4; ++ch) o[j * 4 + ch] = FootprintValue(0, f.total, f, s[f.first * 4 + ch]);
      continue;
    }
    D4 sum = {};
    const double* w = weights + f.offset;
    for (int32_t k = f.first; k <= f.last; ++k, ++w) sum += *w * LoadD4(s + k * 4);
    StoreFootprint(o + j * 4, sum, f.total);
  }
}

// One output row from the rows of its footprint (rows[0] is row f.first).
QV_VECTOR_CLONES void AreaDown(const uint16_t* const* rows, const Footprint& f, const double* w, int32_t vals,
                               uint16_t* o) {
  const int32_t n = f.last - f.first + 1;
  if (n <= 0 || !(f.total > 0.0)) {
    for (int32_t v = 0; v < vals; ++v) o[v] = FootprintValue(0, f.total, f, n > 0 ? rows[0][v] : 0);
    return;
  }
  for (int32_t v = 0; v < vals; v += 4) {
    D4 sum = {};
    for (int32_t k = 0; k < n; ++k) sum += w[k] * LoadD4(rows[k] + v);
    StoreFootprint(o + v, sum, f.total);
  }
}

typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef double D8 __attribute__((vector_size(64)));
typedef int32_t I32x8 __attribute__((vector_size(32)));

QV_VECTOR_CLONES void WholeAcross(const uint16_t* s, const Footprint* fp, const WholeWeights& ww, int32_t W,
                                  uint16_t* o) {
  const uint32_t* weights = ww.w.data();
  for (int32_t j = 0; j < W; ++j) {
    const Footprint& f = fp[j];
    if (ww.total[j] == 0) {
      for (int ch = 0; ch < 4; ++ch) o[j * 4 + ch] = FootprintValue(0, f.total, f, s[f.first * 4 + ch]);
      continue;
    }
    U32x4 sum = {};
    const uint32_t* w = weights + f.offset;
    for (int32_t k = f.first; k <= f.last; ++k, ++w) sum += *w * LoadU4(s + k * 4);
    StoreWhole4(o + j * 4, sum, ww.inverse[j]);
  }
}

QV_VECTOR_CLONES void WholeDown(const uint16_t* const* rows, const Footprint& f, const uint32_t* w, uint32_t total,
                                double inverse, int32_t vals, uint16_t* o) {
  const int32_t n = f.last - f.first + 1;
  if (total == 0) {
    for (int32_t v = 0; v < vals; ++v) o[v] = FootprintValue(0, f.total, f, n > 0 ? rows[0][v] : 0);
    return;
  }
  int32_t v = 0;
  for (; v + 8 <= vals; v += 8) {
    U32x8 sum = {};
    for (int32_t k = 0; k < n; ++k) {
      U16x8 x;
      std::memcpy(&x, rows[k] + v, sizeof x);
      sum += w[k] * __builtin_convertvector(x, U32x8);
    }
    const D8 d = __builtin_convertvector(sum, D8) * inverse + 1e-6;
    const U16x8 q = __builtin_convertvector(__builtin_convertvector(d, I32x8), U16x8);
    std::memcpy(o + v, &q, sizeof q);
  }
  for (; v < vals; v += 4) {
    U32x4 sum = {};
    for (int32_t k = 0; k < n; ++k) sum += w[k] * LoadU4(rows[k] + v);
    StoreWhole4(o + v, sum, inverse);
  }
}

}  // namespace

int CImageSize::ResampleArea(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  const int32_t sw = source->width, sh = source->height;
  const double c = (100 - m_params.sharpness) / 400.0;
  std::vector<Footprint> fx, fy;
  std::vector<double> wx, wy;
  if (!BuildFootprints(W, sw, c, &fx, &wx) || !BuildFootprints(H, sh, c, &fy, &wy)) return 0;
  if (!CreateImage(dest, W, H)) return 0;
  WholeWeights whx, why;
  const bool whole = sw % W == 0 && sh % H == 0 && MakeWholeWeights(fx, wx, &whx) && MakeWholeWeights(fy, wy, &why);

  // Rows first, then columns, a band of output rows at a time: the band's source rows are
  // reduced along x into the band's own buffer, which the columns then read. Every reduced row is
  // the one the two whole passes would make, so only the memory for them changes.
  const int64_t span = (int64_t)m_nSubRangeEnd - m_nSubRangeStart;
  const size_t vals = (size_t)W * 4;
  // Bands of at least 16 rows keep the rows shared by neighbouring footprints from being reduced
  // twice too often.
  const int32_t band = std::max<int32_t>(16, (int32_t)(65536 / std::max<int64_t>(1, (int64_t)sw * (sh / H + 1))));
  auto sourceRows = [&](int32_t i0, int32_t i1, int32_t* r0, int32_t* r1) {
    *r0 = sh, *r1 = -1;
    for (int32_t i = i0; i < i1; ++i)
      if (fy[i].last >= fy[i].first) *r0 = std::min(*r0, fy[i].first), *r1 = std::max(*r1, fy[i].last);
  };
  // The most source rows any run of band output rows needs (the parallel loop may cut anywhere).
  int32_t maxRows = 1;
  for (int32_t i0 = 0; i0 < H; ++i0) {
    int32_t r0, r1;
    sourceRows(i0, std::min(H, i0 + band), &r0, &r1);
    maxRows = std::max(maxRows, r1 - r0 + 1);
    if (i0 + band >= H) break;
  }
  RowTicker ticker(this, true, m_nSubRangeStart, span, H, 10);
  // buf holds the band's source rows reduced along x (maxRows rows of vals values).
  auto work = [&](int32_t i0, int32_t i1, uint16_t* buf) {
    int32_t r0, r1;
    sourceRows(i0, i1, &r0, &r1);
    for (int32_t r = r0; r <= r1; ++r)
      if (whole)
        WholeAcross(source->Row(r), fx.data(), whx, W, buf + (size_t)(r - r0) * vals);
      else
        AreaAcross(source->Row(r), fx.data(), wx.data(), W, buf + (size_t)(r - r0) * vals);
    std::vector<const uint16_t*> rows;
    for (int32_t i = i0; i < i1; ++i) {
      const Footprint& f = fy[i];
      rows.clear();
      for (int32_t k = f.first; k <= f.last; ++k) rows.push_back(buf + (size_t)(k - r0) * vals);
      if (whole)
        WholeDown(rows.data(), f, why.w.data() + f.offset, why.total[i], why.inverse[i], (int32_t)vals, dest->Row(i));
      else
        AreaDown(rows.data(), f, wy.data() + f.offset, (int32_t)vals, dest->Row(i));
      ticker.Tick();
    }
  };
  std::atomic<bool> failed{false};
  if ((int64_t)H * sw * (sh / H + 1) < kImageParallelMinWork) {
    std::unique_ptr<uint16_t[]> buf(new (std::nothrow) uint16_t[(size_t)maxRows * vals]);
    if (!buf) return 0;
    for (int32_t i0 = 0; i0 < H; i0 += band) work(i0, std::min(H, i0 + band), buf.get());
  } else {
    platform::PerThread<std::unique_ptr<uint16_t[]>> buffers;
    platform::ParallelFor(
        0, H, band,
        [&](int64_t i0, int64_t i1) {
          std::unique_ptr<uint16_t[]>& buf = buffers.Local();
          if (!buf) buf.reset(new (std::nothrow) uint16_t[(size_t)maxRows * vals]);
          if (!buf || !platform::TryRun([&] { work((int32_t)i0, (int32_t)i1, buf.get()); })) failed = true;
        },
        platform::ParallelSplit::kExact);
  }
  if (failed) return 0;

  const int32_t a = m_params.sharpen;
  if (a != 0) {
    static const int32_t kBlur[9] = {4, 6, 4, 6, 8, 6, 4, 6, 4};
    Temp<ImageBGRA16> blurred;
    if (!ConvolutionKernel::ApplyBGRA16({kBlur, 48, 3, 3, 1, 1}, dest, &blurred)) return 0;
    ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
      for (int32_t y = std::max(1, y0); y < std::min(H - 1, y1); ++y) {
        uint16_t* o = dest->Row(y);
        const uint16_t* b = blurred.Row(y);
        for (int32_t x = 1; x < W - 1; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            const int64_t v = o[x * 4 + ch];
            const int64_t diff = v - b[x * 4 + ch];
            // Brightening differences are strengthened twice as much as darkening ones.
            const int64_t r = diff >= 0 ? v + diff * a / 100 : v - (-diff) * a / 200;
            o[x * 4 + ch] = (uint16_t)std::clamp<int64_t>(r, 0, 65535);
          }
      }
    });
  }
  return 1;
}
