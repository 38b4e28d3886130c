#include "algorithms/filters/Descreen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "algorithms/filters/Fft.h"
#include "core/ColorTables.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kN = kDescreenTile;
constexpr int32_t kLog2N = 8;
constexpr int32_t kStep = kDescreenTile - 2 * kDescreenOverlap;  // output columns per tile
static_assert((1 << kLog2N) == kN);

// Mirrors a column into 0..w-1 without repeating the edge column.
inline int32_t MirrorColumn(int32_t x, int32_t w) {
  if (x < 0) x = -x;
  if (x > w - 1) x = std::max(2 * w - x - 2, 0);
  return x;
}

// 8-bit sRGB level of a tile value, rounded half up and clamped.
inline uint8_t Level(double v) {
  const double r = std::trunc(v + 0.5);
  return (uint8_t)(r <= 0 ? 0 : r >= 255 ? 255 : (int32_t)r);
}

}  // namespace

int32_t CDescreen::FirstFilteredBand(int32_t patternSize) {
  switch (patternSize) {
    case 0: return 85;
    case 1: return 51;
    case 2: return 21;
    default: return 256;
  }
}

int CDescreen::Run() {
  CopyParams(m_params);
  SplitIntoBands(kDescreenOverlap, kDescreenTile);
  RunParallel();
  return m_bSuccess;
}

void CDescreen::BandMeans(const double* c, double* result) {
  double sum[kN] = {}, mean[kN];
  int32_t count[kN] = {};
  for (int32_t i = 0; i < kN; ++i)
    for (int32_t j = 0; j < kN; ++j) {
      const int32_t b = (i + j) / 2;
      sum[b] += std::fabs(c[i * kN + j]);
      ++count[b];
    }
  for (int32_t b = 0; b < kN; ++b) mean[b] = count[b] ? sum[b] / count[b] : 0.0;
  double low[kN] = {};
  int32_t lowCount[kN] = {};
  for (int32_t i = 0; i < kN; ++i)
    for (int32_t j = 0; j < kN; ++j) {
      const int32_t b = (i + j) / 2;
      const double m = std::fabs(c[i * kN + j]);
      if (m < 4 * mean[b]) {
        low[b] += m;
        ++lowCount[b];
      }
    }
  for (int32_t b = 0; b < 2 * kN; ++b) result[b] = b < kN && lowCount[b] ? low[b] / lowCount[b] : 0.0;
}

void CDescreen::FilterSpectrum(FftSquare& plane) const {
  if (!plane.data || plane.N != kN) return;
  const int32_t first = FirstFilteredBand(m_params.patternSize);
  if (first >= kN) return;
  double means[2 * kN];
  BandMeans(plane.data, means);
  // A strength above 100 would turn g negative and the damping's divisor through zero.
  const double s = std::clamp(m_params.strength, 0, 100);
  const double g = (100 - s) / 40 + 1, hg = 1.8 * g, lambda = s / 10;
  for (int32_t i = 0; i < kN; ++i) {
    double* row = plane.data + (size_t)i * kN;
    for (int32_t j = 0; j < kN; ++j) {
      const int32_t b = (i + j) / 2;
      if (b <= first) continue;
      const double m = std::fabs(row[j]);
      const double mb = means[b];
      if (m < mb) continue;
      const double rho = mb > 0 ? m / mb : m > 0 ? std::numeric_limits<double>::infinity() : 0.0;
      double nm;
      if (rho > hg)
        nm = 0.0;
      else if (rho > g)
        nm = m / ((rho - g) * lambda + 1);
      else
        continue;
      row[j] = row[j] < 0 ? -nm : nm;
    }
  }
}

int CDescreen::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* src = band->source;
  ImageBGRA16* dst = band->dest;
  if (!src || src->IsEmpty() || !dst) return 0;
  const int32_t w = src->width, h = src->height;
  const bool fast = m_params.fast != 0;
  // The fast mode's working copy holds Y, Cb and Cr; the tiles change Y only.
  if (fast) {
    if (dst != src && !dst->CopyFrom(src)) return 0;
    dst->RGBToYCbCr();
  } else if (dst->width != w || dst->height != h || dst->IsEmpty()) {
    if (!dst->Create(w, h)) return 0;
  }
  const ImageBGRA16* work = fast ? dst : src;

  const int32_t planes = fast ? 1 : 3;
  FftSquare plane[3];
  for (int32_t p = 0; p < planes; ++p)
    if (!plane[p].Allocate(kLog2N)) return 0;
  const int32_t channel[3] = {2, 1, 0};

  // The working copy's channels as 8-bit levels: a tile writes a level's decoded value, which
  // encodes back to the same level, so the tiles can read and write the levels themselves.
  std::unique_ptr<uint8_t[]> levels(new (std::nothrow) uint8_t[(size_t)planes * w * h]);
  if (!levels) return 0;
  platform::ParallelForEach(0, planes, [&](int64_t p) {
    for (int32_t r = 0; r < h; ++r) {
      const uint16_t* line = work->Row(r);
      uint8_t* to = levels.get() + ((size_t)p * h + r) * w;
      for (int32_t x = 0; x < w; ++x) to[x] = SrgbEncodeTable[line[4 * x + channel[p]]];
    }
  });

  // A band shorter than a tile repeats its last row below; only its own rows are written.
  const int32_t rows = std::min(h, kN);
  const int32_t tiles = (w + kStep - 1) / kStep;
  std::atomic<int32_t> ok{1};
  // The colour planes are independent all through: one task each works its tiles left to right.
  platform::ParallelForEach(0, planes, [&](int64_t p) {
    double* v = plane[p].data;
    uint8_t* level = levels.get() + (size_t)p * h * w;
    int32_t columns[kN];
    for (int32_t t = 0; t < tiles; ++t) {
      const int32_t x0 = kStep * t - kDescreenOverlap;
      for (int32_t c = 0; c < kN; ++c) columns[c] = MirrorColumn(x0 + c, w);
      const int32_t c0 = std::max(0, -x0), c1 = std::min(kN, w - x0);
      for (int32_t r = 0; r < kN; ++r) {
        const uint8_t* line = level + (size_t)std::min(r, h - 1) * w;
        double* out = v + (size_t)r * kN;
        for (int32_t c = 0; c < kN; ++c) out[c] = line[columns[c]];
      }
      if (!plane[p].Transform(1)) {
        ok.store(0);
        return;
      }
      FilterSpectrum(plane[p]);
      if (!plane[p].Transform(0)) {
        ok.store(0);
        return;
      }
      for (int32_t r = 0; r < rows; ++r) {
        uint8_t* line = level + (size_t)r * w + x0;
        const double* in = v + (size_t)r * kN;
        for (int32_t c = c0; c < c1; ++c) line[c] = Level(in[c]);
      }
    }
  });
  if (!ok.load()) return 0;
  // Only the band's output rows are kept.
  const int32_t out0 = std::clamp(band->firstOutputRow - band->firstRow, 0, h);
  const int32_t out1 = std::clamp(band->endOutputRow - band->firstRow, out0, h);
  for (int32_t r = out0; r < out1; ++r) {
    uint16_t* line = dst->Row(r);
    const uint8_t* from = levels.get() + (size_t)r * w;
    if (fast) {
      for (int32_t x = 0; x < w; ++x) line[4 * x + 2] = SrgbDecodeTable[from[x]];
      continue;
    }
    const uint16_t* alpha = src->Row(r) + 3;
    const size_t planeSize = (size_t)h * w;
    for (int32_t x = 0; x < w; ++x) {
      line[4 * x + 2] = SrgbDecodeTable[from[x]];
      line[4 * x + 1] = SrgbDecodeTable[from[planeSize + x]];
      line[4 * x] = SrgbDecodeTable[from[2 * planeSize + x]];
      line[4 * x + 3] = alpha[4 * x];
    }
  }
  if (fast && out1 > out0) {
    ImageBGRA16 outputRows;  // a view of the output rows, never freed
    outputRows.data = reinterpret_cast<uint8_t*>(dst->Row(out0));
    outputRows.width = w;
    outputRows.height = out1 - out0;
    outputRows.pixelCount = (uint32_t)((size_t)w * (out1 - out0));
    outputRows.byteSize = outputRows.pixelCount * ImageBGRA16::kPixelSize;
    outputRows.YCbCrToRGB();
  }
  return 1;
}
