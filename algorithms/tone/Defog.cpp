/*
 * Stretches each pixel between a black and a white point taken from its surroundings. Run shrinks
 * the picture, BuildHazeMap turns that copy into local extremes, and a bilinear resize brings them
 * to full size in m_hazeMap. Only then may the bands start, because each of them reads the map at
 * its own rows. ProcessBand derives low and high from the two extremes and the strength, and
 * StretchLevelsSrgb applies them to the colour samples.
 */
#include "algorithms/tone/Defog.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"
#include "platform/Failure.h"

namespace {

double SrgbEncode(double t) { return t < 0.0031308 ? 12.92 * t : 1.055 * std::pow(t, 1.0 / 2.4) - 0.055; }
double SrgbDecode(double y) { return y < 0.0404499 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4); }

// The encoding of every 16-bit level, computed once with the same formula as SrgbEncode.
const std::vector<double>& EncodedLevels() {
  // Bands may get here at the same time: the language runs a local static's initializer once and
  // makes other callers wait, and the table is only read afterwards.
  static const std::vector<double> table = [] {
    std::vector<double> t(65536);
    for (int32_t i = 0; i < 65536; ++i) t[(size_t)i] = SrgbEncode(i / 65535.0);
    return t;
  }();
  return table;
}

inline double EncodeLevel(int32_t v, const std::vector<double>& table) {
  // A negative strength gives a low below 0 or a high above 65535; such levels have no table entry
  // and go through the formula.
  return v >= 0 && v <= 65535 ? table[(size_t)v] : SrgbEncode(v / 65535.0);
}

// Brighter surroundings get a stronger stretch at the dark end and a weaker one at the top.
inline int64_t BrightnessWeight(int64_t v) {
  // The result stays within 100..200, so ProcessBand can divide by it and by 300 minus it without
  // meeting zero. A level of 20000 gives 150.
  if (v < 10000) return 100;
  if (v < 30000) return 100 + (v - 10000) / 200;
  return 200;
}

// Maximum and minimum of each window of 2r values reaching r back and r - 1 forward, over n
// values spaced by stride.
void SlidingMaxMin(const int32_t* inMax, const int32_t* inMin, int32_t* outMax, int32_t* outMin, int32_t n,
                   size_t stride, int32_t r) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t mx = 0, mn = 65535;
    // The window is cut off at both ends of the line, so border values see fewer neighbours. Each
    // window is searched afresh, which is affordable because a line of the small copy has at most
    // 200 values.
    for (int32_t j = std::max(i - r, 0); j < std::min(i + r, n); ++j) {
      mx = std::max(mx, inMax[(size_t)j * stride]);
      mn = std::min(mn, inMin[(size_t)j * stride]);
    }
    outMax[(size_t)i * stride] = mx;
    outMin[(size_t)i * stride] = mn;
  }
}

}  // namespace

uint16_t StretchLevelsSrgb(int32_t value, int32_t low, int32_t high) {
  const std::vector<double>& table = EncodedLevels();
  const double lo = EncodeLevel(low, table);
  // The position of value between low and high is measured on encoded levels, then decoded back to
  // a linear one. Equal low and high would divide by zero here, hence the caller's test.
  double t = (EncodeLevel(value, table) - lo) / (EncodeLevel(high, table) - lo);
  t = std::clamp(t, 0.0, 1.0);
  const double v = std::trunc(SrgbDecode(t) * 65535);
  return (uint16_t)std::clamp(v, 0.0, 65535.0);
}

void CDefog::SmallCopySize(int32_t width, int32_t height, int32_t* smallWidth, int32_t* smallHeight) {
  // The long side becomes 200 and the other follows in proportion, rounded down: 6000 x 4000 gives
  // 200 x 133. Smaller pictures are enlarged to the same size. The products are taken in 64 bits
  // so that large sides cannot overflow.
  if (height < width) {
    *smallWidth = DEFOG_SMALL_SIDE;
    *smallHeight = (int32_t)((int64_t)height * DEFOG_SMALL_SIDE / width);
  } else {
    *smallHeight = DEFOG_SMALL_SIDE;
    *smallWidth = (int32_t)((int64_t)width * DEFOG_SMALL_SIDE / std::max(height, 1));
  }
}

int CDefog::Run() {
  m_params = DefogParams();
  CopyParams(m_params);
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty() || !MatchImageSize(*m_pSource, *m_pDest)) return 0;
  const int32_t W = m_pSource->width, H = m_pSource->height;
  int32_t sw, sh;
  SmallCopySize(W, H, &sw, &sh);

  ScopedImage16 small, smallMap;
  {
    CImageSize sizer;
    sizer.m_nSubRangeStart = 0;
    sizer.m_nSubRangeEnd = 100;
    AdoptStep(sizer, 0, 10);
    if (!sizer.ResampleBicubic(m_pSource, small.get(), sw, sh)) return 0;
  }
  SetProgress(10);
  if (!BuildHazeMap(small.get(), smallMap.get())) return 0;
  SetProgress(30);
  {
    CImageSize sizer;
    sizer.m_nSubRangeStart = 0;
    sizer.m_nSubRangeEnd = 100;
    AdoptStep(sizer, 30, 50);
    if (!sizer.ResampleBilinear(smallMap.get(), &m_hazeMap, W, H)) return 0;
  }
  if (m_hazeMap.width != W || m_hazeMap.height != H) return 0;
  SetProgress(50);

  NarrowProgressRange(50, 100);
  SplitIntoBands(0, 0);
  RunParallel();
  RestoreProgressRange();
  return m_bSuccess;
}

int CDefog::BuildHazeMap(ImageBGRA16* small, ImageBGRA16* map) {
  if (!small || !map || small->IsEmpty()) return 0;
  const int32_t w = small->width, h = small->height;
  for (int32_t y = 0; y < h; ++y) {
    uint16_t* p = small->Row(y);
    // The right side is computed before any of the three samples is overwritten, so working in
    // place is correct.
    for (int32_t x = 0; x < w; ++x, p += 4) p[0] = p[1] = p[2] = (uint16_t)((6 * p[1] + 3 * p[2] + p[0]) / 10);
  }
  ScopedImage16 blurred;
  {
    CGaussBlur blur;
    AdoptStep(blur, 10, 20);
    if (!blur.BlurBGRA16(small, blurred.get(), 12.0)) return 0;
  }
  if (blurred->width != w || blurred->height != h || !map->Create(w, h)) return 0;

  // The rectangle's extremes are the extremes of its rows' extremes: rows first, then columns.
  const int32_t r = m_params.window / 2;
  std::vector<int32_t> grey, rowMax, rowMin, outMax, outMin;
  const bool allocated = platform::TryRun([&] {
    const size_t n = (size_t)w * h;
    grey.resize(n);
    rowMax.resize(n);
    rowMin.resize(n);
    outMax.resize(n);
    outMin.resize(n);
  });
  if (!allocated) return 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) grey[(size_t)y * w + x] = blurred->Pixel(x, y)[1];
  for (int32_t y = 0; y < h; ++y) {
    const size_t o = (size_t)y * w;
    SlidingMaxMin(&grey[o], &grey[o], &rowMax[o], &rowMin[o], w, 1, r);
  }
  // Columns take the row results as input and step by w, the distance between vertical neighbours.
  // This costs two short searches per pixel in place of one over the full rectangle.
  for (int32_t x = 0; x < w; ++x) SlidingMaxMin(&rowMax[x], &rowMin[x], &outMax[x], &outMin[x], h, (size_t)w, r);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = map->Pixel(x, y);
      p[0] = 0;
      p[1] = (uint16_t)outMin[(size_t)y * w + x];
      p[2] = (uint16_t)outMax[(size_t)y * w + x];
      p[3] = 0;
    }
  return 1;
}

int CDefog::ProcessBand(AlgorithmBand* band) {
  const ImageBGRA16* S = band->source;
  ImageBGRA16* D = band->dest;
  if (!S || !D || S->IsEmpty() || D->width != S->width || D->height != S->height) return 0;
  if (m_hazeMap.width != S->width || m_hazeMap.height < band->endOutputRow) return 0;
  const int64_t s = m_params.strength;
  const int32_t w = S->width;
  for (int32_t y = band->firstOutputRow; y < band->endOutputRow; ++y) {
    // Band buffers start at firstRow, while the map covers the whole picture and is indexed by the
    // picture row.
    const uint16_t* in = S->Row(y - band->firstRow);
    const uint16_t* env = m_hazeMap.Row(y);
    uint16_t* out = D->Row(y - band->firstRow);
    for (int32_t x = 0; x < w; ++x, in += 4, out += 4) {
      const int64_t M = env[4 * x + 2], m = env[4 * x + 1];
      const int64_t h = BrightnessWeight((M + m) >> 1);
      // The white point moves down from 65535 by s / h of the gap above M, the black point up to s
      // / (300 - h) of m. With s = 50, M = 50000 and m = 10000, h is 200, high 61651 and low 5000.
      // With M = 12000 and m = 4000, h is 100, high 38767 and low 1000.
      const int64_t high = (s * (M - 65535) + 65535 * h) / h;
      const int64_t low = s * m / (300 - h);
      // An extreme strength can make the points cross or leave the 32-bit range; the pixel then
      // keeps its colour.
      if (low < high && low >= INT32_MIN && high <= INT32_MAX) {
        for (int c = 0; c < 3; ++c) out[c] = StretchLevelsSrgb(in[c], (int32_t)low, (int32_t)high);
      } else {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
      out[3] = in[3];
    }
  }
  return 1;
}
