#include "algorithms/filters/AntiShakeBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "algorithms/geometry/ImageSize.h"
#include "core/ColorTables.h"
#include "core/ImageBuffer.h"
#include "platform/Failure.h"

namespace {

constexpr int32_t kN = kAntiShakeTile;
constexpr int32_t kLog2N = 7;
constexpr int32_t kStep = kAntiShakeTile - 2 * kAntiShakeOverlap;  // output columns per tile
constexpr int32_t kHalf = kAntiShakeKernel / 2;
constexpr int32_t kKernelAt = (kN - kAntiShakeKernel) / 2;  // 40
constexpr int32_t kKernelEntries = 76;                       // entries kept above the threshold
constexpr double kMinGain = 0.3;
static_assert((1 << kLog2N) == kN);

inline int32_t MirrorColumn(int32_t x, int32_t w) {
  if (x < 0) x = -x;
  if (x > w - 1) x = std::max(2 * w - x - 2, 0);
  return x;
}

}  // namespace

int32_t CAntiShakeBlur::DetectSpots(const ImageMask8& grey) {
  m_spots.clear();
  const int32_t w = grey.width, h = grey.height;
  if (grey.IsEmpty()) return 0;
  for (int32_t y = 1; y + 1 < h; ++y)
    for (int32_t x = 1; x + 1 < w; ++x) {
      int32_t v[9], s = 0, mx = 0, mn = 255;
      for (int32_t i = 0; i < 9; ++i) {
        v[i] = *grey.Pixel(x + i % 3 - 1, y + i / 3 - 1);
        s += v[i];
        mx = std::max(mx, v[i]);
        mn = std::min(mn, v[i]);
      }
      if (mx - mn < (s / 9) * 80 / 512 + 10) continue;
      const int32_t lo = (5 * mn + 3 * mx) / 8, hi = (3 * mn + 5 * mx) / 8, c = v[4];
      if (c >= lo && c <= hi) continue;
      const bool bright = c > hi;
      int32_t other = 0;
      bool rejected = false;
      for (int32_t i = 0; i < 9 && !rejected; ++i) {
        if (i == 4) continue;
        if (v[i] >= lo && v[i] <= hi) rejected = true;
        other += bright ? v[i] < lo : v[i] > hi;
      }
      if (!rejected && other > 4) m_spots.push_back({6 * x + 3, 6 * y + 3, bright ? 1 : 0});
    }
  return (int32_t)m_spots.size();
}

int32_t CAntiShakeBlur::RefineSpots(const ImageMask8& grey, int32_t width, int32_t height) {
  const int32_t w2 = grey.width, h2 = grey.height;
  std::vector<AntiShakeSpot> refined;
  if (grey.IsEmpty()) m_spots.clear();
  for (const AntiShakeSpot& spot : m_spots) {
    const int32_t u = spot.x / 2, v = spot.y / 2;
    int32_t best = 0, bestA = 0, bestB = 0, bestBright = 0;
    for (int32_t b = std::max(2, v - 6); b < std::min(h2 - 2, v + 6); ++b)
      for (int32_t a = std::max(2, u - 6); a < std::min(w2 - 2, u + 6); ++a) {
        int32_t val[9], hi = 0, lo = 255;
        for (int32_t i = 0; i < 9; ++i) {
          val[i] = *grey.Pixel(a + 2 * (i % 3 - 1), b + 2 * (i / 3 - 1));
          hi = std::max(hi, val[i]);
          lo = std::min(lo, val[i]);
        }
        if (hi - lo <= 79) continue;
        const int32_t o = (hi + lo) / 2;
        const bool bright = val[4] > o;
        int32_t j = 0;
        for (int32_t i = 0; i < 9; ++i)
          if (i != 4) j += bright ? val[i] < o : val[i] >= o;
        const int32_t score = j < 3 ? 0 : (hi - lo) * j;
        if (score > best) {
          best = score;
          bestA = a;
          bestB = b;
          bestBright = bright ? 1 : 0;
        }
      }
    if (best <= 0) continue;
    const int32_t x = 2 * bestA + 1, y = 2 * bestB + 1;
    // The kernel reads 24 + 2 pixels around a spot.
    if (x > 26 && x < width - 26 && y > 26 && y < height - 26) refined.push_back({x, y, bestBright});
  }
  m_spots = std::move(refined);
  return (int32_t)m_spots.size();
}

int CAntiShakeBlur::EstimateKernel(const ImageMask8& grey) {
  if (grey.IsEmpty()) return 0;
  const int32_t w = grey.width, h = grey.height;
  auto at = [&](int32_t x, int32_t y) -> int32_t {
    return *grey.Pixel(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
  };
  double acc[kAntiShakeKernel][kAntiShakeKernel] = {};
  for (const AntiShakeSpot& spot : m_spots)
    for (int32_t j = -kHalf; j < kHalf; ++j)
      for (int32_t i = -kHalf; i < kHalf; ++i) {
        const int32_t x = spot.x + i, y = spot.y + j;
        int32_t e = 8 * at(x, y) - (at(x - 2, y - 2) + at(x + 2, y - 2) + at(x - 2, y + 2) + at(x + 2, y + 2) +
                                    at(x - 2, y) + at(x + 2, y) + at(x, y - 2) + at(x, y + 2));
        if (!spot.bright) e = -e;
        acc[j + kHalf][i + kHalf] += std::max(0, e);
      }

  double mx = 0;
  for (const auto& row : acc)
    for (double a : row) mx = std::max(mx, a);
  // Without a positive entry there is no kernel: it stays all zero and every frequency passes.
  if (mx > 0) {
    double lo = 0, hi = mx, t = 0;
    for (int32_t step = 0; step < 33; ++step) {
      t = (lo + hi) / 2;
      int32_t above = 0;
      for (const auto& row : acc)
        for (double a : row) above += a > t;
      if (above == kKernelEntries) break;
      if (above > kKernelEntries - 1)
        lo = t;
      else
        hi = t;
    }
    double sum = 0;
    for (auto& row : acc)
      for (double& a : row) {
        a = a >= t ? (a - t) / (mx - t) : 0.0;
        sum += a;
      }
    for (auto& row : acc)
      for (double& a : row) a /= sum;
  }

  if (!m_kernel.Allocate(kLog2N)) return 0;
  std::fill(m_kernel.data, m_kernel.data + (size_t)kN * kN, 0.0);
  for (int32_t r = 0; r < kAntiShakeKernel; ++r)
    std::memcpy(m_kernel.data + (size_t)(kKernelAt + r) * kN + kKernelAt, acc[r], sizeof acc[r]);
  m_pSpectrum.reset(new (std::nothrow) double[2 * (size_t)kN * kN]());
  if (!m_pSpectrum) return platform::Fail("memory", "anti-shake kernel spectrum", ENOMEM);
  return m_kernel.ForwardComplex(m_pSpectrum.get());
}

int CAntiShakeBlur::Deconvolve(FftSquare& plane) const {
  if (!m_pSpectrum || plane.N != kN) return 0;
  std::unique_ptr<double[]> z(new (std::nothrow) double[2 * (size_t)kN * kN]);
  if (!z) return platform::Fail("memory", "anti-shake tile spectrum", ENOMEM);
  if (!plane.ForwardComplex(z.get())) return 0;
  const double* k = m_pSpectrum.get();
  for (size_t i = 0; i < (size_t)kN * kN; ++i) {
    // Only the kernel's magnitude is divided out; where it is small, noise would explode.
    const double m = std::sqrt(k[2 * i] * k[2 * i] + k[2 * i + 1] * k[2 * i + 1]);
    if (m > kMinGain) {
      z[2 * i] /= m;
      z[2 * i + 1] /= m;
    }
  }
  return plane.InverseComplex(z.get());
}

// Weight of a tile's column c in the result: its share is columns 16..111, faded in and out over
// the 16 columns around each boundary with the neighbouring tile, so that the two tiles' different
// edge errors meet without a step.
double CAntiShakeBlur::TileColumnWeight(int32_t c) {
  constexpr int32_t kFade = kAntiShakeOverlap;  // 16
  constexpr int32_t lo = kAntiShakeOverlap - kFade / 2, hi = kN - kAntiShakeOverlap + kFade / 2;  // 8, 120
  if (c < lo || c >= hi) return 0.0;
  if (c < lo + kFade) return (c - lo + 0.5) / kFade;
  if (c >= hi - kFade) return (hi - c - 0.5) / kFade;
  return 1.0;
}

int CAntiShakeBlur::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* src = band->source;
  ImageBGRA16* dst = band->dest;
  if (!src || src->IsEmpty() || !dst) return 0;
  const int32_t w = src->width, h = src->height;
  if (dst != src && !dst->CopyFrom(src)) return 0;
  FftSquare plane;
  if (!plane.Allocate(kLog2N)) return 0;
  dst->RGBToYCbCr();

  // Every tile reads the blurred luminance (never a neighbour's result) and adds its weighted
  // result into the sums below.
  const int32_t rows = std::min(h, kN);
  std::unique_ptr<uint8_t[]> level(new (std::nothrow) uint8_t[(size_t)w * rows]);
  std::unique_ptr<double[]> sum(new (std::nothrow) double[(size_t)w * rows]());
  std::unique_ptr<double[]> weight(new (std::nothrow) double[w]());
  if (!level || !sum || !weight) return platform::Fail("memory", "anti-shake band", ENOMEM);
  for (int32_t r = 0; r < rows; ++r) {
    const uint16_t* line = dst->Row(r);
    for (int32_t x = 0; x < w; ++x) level[(size_t)r * w + x] = SrgbEncodeTable[line[4 * x + 2]];
  }

  int32_t columns[kN];
  const int32_t tiles = (w + kStep - 1) / kStep;
  for (int32_t t = 0; t < tiles; ++t) {
    const int32_t x0 = kStep * t - kAntiShakeOverlap;
    for (int32_t c = 0; c < kN; ++c) columns[c] = MirrorColumn(x0 + c, w);
    // A band shorter than a tile repeats its last row below, as a photo's last band usually is.
    for (int32_t r = 0; r < kN; ++r) {
      const uint8_t* line = level.get() + (size_t)std::min(r, rows - 1) * w;
      double* out = plane.data + (size_t)r * kN;
      for (int32_t c = 0; c < kN; ++c) out[c] = line[columns[c]];
    }
    if (!Deconvolve(plane)) return 0;
    const int32_t c0 = std::max(0, -x0), c1 = std::min(kN, w - x0);
    for (int32_t c = c0; c < c1; ++c) {
      const double f = TileColumnWeight(c);
      if (f == 0.0) continue;
      weight[x0 + c] += f;
      for (int32_t r = 0; r < rows; ++r) sum[(size_t)r * w + x0 + c] += f * plane.data[(size_t)r * kN + c];
    }
  }
  for (int32_t r = 0; r < rows; ++r) {
    uint16_t* line = dst->Row(r);
    for (int32_t x = 0; x < w; ++x) {
      const double v = std::trunc(sum[(size_t)r * w + x] / weight[x] + 0.5);
      line[4 * x + 2] = SrgbDecodeTable[v <= 0 ? 0 : v >= 255 ? 255 : (int32_t)v];
    }
  }
  dst->YCbCrToRGB();
  return 1;
}

int CAntiShakeBlur::Run() {
  const ImageBGRA16* src = m_pSource;
  if (!src || src->IsEmpty() || !m_pDest) return 0;
  const int32_t W = src->width, H = src->height;
  CImageSize size;
  size.m_params.sharpness = 100;
  AdoptStep(size, 0, 3);
  ImageBGRA16 reduced;
  ImageMask8 grey;
  auto release = [&] {
    reduced.Free();
    grey.Free();
  };
  if (!size.ResampleArea(src, &reduced, W / 6, H / 6) || !reduced.ToGray8(&grey)) return release(), 0;
  SetProgress(3);
  if (DetectSpots(grey) == 0 || IsCancelled()) return release(), 0;
  if (!size.ResampleArea(src, &reduced, W / 2, H / 2) || !reduced.ToGray8(&grey)) return release(), 0;
  if (RefineSpots(grey, W, H) == 0 || IsCancelled()) return release(), 0;
  reduced.Free();
  SetProgress(5);
  if (!src->ToGray8(&grey) || !EstimateKernel(grey)) return release(), 0;
  grey.Free();
  if (IsCancelled()) return 0;
  SetProgress(8);
  NarrowProgressRange(8, 100);
  SplitIntoBands(kAntiShakeOverlap, kAntiShakeTile);
  RunParallel();
  RestoreProgressRange();
  return m_bSuccess;
}
