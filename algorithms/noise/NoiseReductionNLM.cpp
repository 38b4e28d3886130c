/*
 * Smooths a picture's luminance by non-local means and its chroma on a half-size copy, and
 * estimates a photo's noise level. Run derives the sizes, turns m_pDest into Y, Cb, Cr, builds the
 * range mask and the luminance plane, then sends bands of blocks through ProcessBand and
 * FilterBlock. Blocks read these shared planes and write to their band's output, so the planes
 * must be complete before the bands start. The colour pass follows on the whole picture, and the
 * conversion back to RGB comes last. EstimateNoise stands apart but refills m_lumaPlane, so it
 * must not overlap a run on the same object.
 */
#include "algorithms/noise/NoiseReductionNLM.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "algorithms/filters/ConvolutionVector.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ImageParallel.h"

namespace {

// Weights are powers of this literal, not of e in full precision.
constexpr double kWeightBase = 2.718281828;
const double kLnWeightBase = std::log(kWeightBase);

inline double PowWeightBase(double x) { return std::exp(x * kLnWeightBase); }

// A search radius of at most 8 gives 2 x 8 + 1 = 17 positions per side. FilterBlock's candidate
// list and distance row rely on this bound.
constexpr int32_t kMaxWindow = 17 * 17;

// One vector holds a patch row and eight of them a whole patch, so a patch side must not exceed 8;
// DeriveSizes keeps to that.
typedef float F32x8 __attribute__((vector_size(32)));

// Patch distances of |count| neighbouring positions of one window row, against the patch at q.
// Lane j sums the squares of column j over the rows; then lanes 0..pw-1 are added in order. The
// plain loop below adds in the very same order, so both give identical bits.
QV_VECTOR_CLONES void RowDistancesVector(const float* q, const float* cand, int32_t stride, int32_t pw, int32_t ph,
                                         int32_t count, float* out) {
  F32x8 rows[8];
  // Eight floats are loaded even for a narrower patch; the lanes from pw up stay out of the sum
  // below. At the last pixels the load runs into the plane's 16 spare values.
  for (int32_t r = 0; r < ph; ++r) std::memcpy(&rows[r], q + (size_t)r * stride, sizeof(F32x8));
  const float n = (float)(pw * ph);
  for (int32_t k = 0; k < count; ++k) {
    F32x8 acc = {};
    const float* c = cand + k;
    for (int32_t r = 0; r < ph; ++r) {
      F32x8 v;
      std::memcpy(&v, c + (size_t)r * stride, sizeof v);
      const F32x8 d = rows[r] - v;
      acc += d * d;
    }
    float lanes[8];
    std::memcpy(lanes, &acc, sizeof lanes);
    float s = 0.0f;
    for (int32_t j = 0; j < pw; ++j) s += lanes[j];
    out[k] = s / n;
  }
}

void RowDistancesPlain(const float* q, const float* cand, int32_t stride, int32_t pw, int32_t ph, int32_t count,
                       float* out) {
  const float n = (float)(pw * ph);
  for (int32_t k = 0; k < count; ++k) {
    // One sum per column, added up afterwards, mirrors the vector lanes. A single running sum
    // would round differently and make the result depend on the processor.
    float acc[8] = {};
    const float* c = cand + k;
    for (int32_t r = 0; r < ph; ++r)
      for (int32_t j = 0; j < pw; ++j) {
        const float d = q[(size_t)r * stride + j] - c[(size_t)r * stride + j];
        acc[j] += d * d;
      }
    float s = 0.0f;
    for (int32_t j = 0; j < pw; ++j) s += acc[j];
    out[k] = s / n;
  }
}

// A compared position: its offset from the block, its patch distance, and the weight from its
// brightness difference alone.
struct Candidate {
  int32_t dx, dy;
  float d;
  double w;
};

}  // namespace

int FloatPlane::Create(int32_t w, int32_t h) {
  if (w <= 0) w = 1;
  if (h <= 0) h = 1;
  if (data && w == width && h == height) return 1;
  Free();
  const uint64_t n = (uint64_t)w * (uint64_t)h;
  // The limit keeps byteSize within 32 bits: 0x3FFFFFFF floats take 0xFFFFFFFC bytes. On this
  // return, as after a failed allocation, the plane is empty with sizes 0, because Free has
  // already run.
  if (n + 16 > 0x3FFFFFFFull) return 0;
  data = new (std::nothrow) float[n + 16];
  if (!data) return 0;
  // Only the spare values are cleared; the pixels hold nothing defined until the caller fills
  // them.
  std::memset(data + n, 0, 16 * sizeof(float));
  width = w;
  height = h;
  count = (uint32_t)n;
  byteSize = (uint32_t)(n * sizeof(float));
  return 1;
}

void FloatPlane::Free() {
  delete[] data;
  data = nullptr;
  width = height = 0;
  byteSize = count = 0;
}

CNoiseReductionNLM::CNoiseReductionNLM() { ProbeCpuFeatures(m_cpu); }

CNoiseReductionNLM::~CNoiseReductionNLM() {
  m_lumaPlane.Free();
  m_savedLuma.Free();
  m_cbCopy.Free();
  m_crCopy.Free();
  m_rangeMask.Free();
  m_passLuma.Free();
}

// More strength means larger patches, a wider search and a smaller divisor, hence weights that
// fall off more slowly. Strength 20 gives patch radius 2, search radius 3 and spread 14; strength
// 100 gives 3, 7 and 6.
void CNoiseReductionNLM::DeriveSizes(int32_t strength, int32_t longSide, int32_t* patch, int32_t* search,
                                     int32_t* block, double* spread) {
  // Above 100 the spread would turn negative.
  const int32_t s = std::clamp(strength, 1, 100);
  // Large pictures are worked in 2 x 2 blocks to save time: at strength 20 from a long side of
  // 3401, at strength 100 from 1001.
  int32_t b = longSide > 4000 - 30 * s ? 2 : 1;
  int32_t p = std::min(3, s / 40 + 1);
  if (p < 2) p = 2;
  // The patch side is block plus two radii and has to fit the eight vector lanes; 2 + 2 x 3 = 8
  // just does.
  if (b + 2 * p > 8) {
    if (b > 1)
      --b;
    else
      --p;
  }
  *patch = p;
  *block = b;
  *search = std::min(8, s / 20 + 2);
  *spread = (100 - s) / 10.0 + 6.0;
}

// Weighs channels 2, 1 and 0 as 0.3, 0.6 and 0.1 in integers: 3000, 2000 and 1000 give (3 x 7000 +
// 1000) / 10 = 2200. The image must still be in RGB form.
int CNoiseReductionNLM::MakeLumaPlane(const ImageBGRA16* image) {
  const int32_t w = image->width, h = image->height;
  if (!m_lumaPlane.Create(w, h)) return 0;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* p = image->Row(y);
      float* o = m_lumaPlane.Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) o[x] = (float)((3 * ((int32_t)p[2] + 2 * (int32_t)p[1]) + p[0]) / 10);
    }
  });
  return 1;
}

// Holds for each pixel the spread of Y, maximum minus minimum, in the window of the patch radius
// around it. It reads channel 2 of m_pDest, so the conversion to Y, Cb, Cr has to come first.
int CNoiseReductionNLM::MakeRangeMask() {
  const int32_t w = m_pDest->width, h = m_pDest->height, p = m_nPatchRadius;
  ImageGray16 lo, hi;
  if (!m_rangeMask.Create(w, h) || !lo.Create(w, h) || !hi.Create(w, h)) {
    lo.Free();
    hi.Free();
    return 0;
  }
  // Separable: the window's extremes are the extremes of the row extremes.
  ForEachRowBand(h, (int64_t)w * (2 * p + 1), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* row = m_pDest->Row(y);
      uint16_t* l = lo.Row(y);
      uint16_t* u = hi.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t a = std::max(0, x - p), b = std::min(w - 1, x + p);
        uint16_t mn = 65535, mx = 0;
        for (int32_t i = a; i <= b; ++i) {
          const uint16_t v = row[4 * i + 2];
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        }
        l[x] = mn;
        u[x] = mx;
      }
    }
  });
  // This pass reads lo and hi up to p rows outside its own band, so it can start only when the row
  // pass is complete.
  ForEachRowBand(h, (int64_t)w * (2 * p + 1), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t a = std::max(0, y - p), b = std::min(h - 1, y + p);
      uint8_t* m = m_rangeMask.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        uint16_t mn = 65535, mx = 0;
        for (int32_t i = a; i <= b; ++i) {
          mn = std::min(mn, lo.Row(i)[x]);
          mx = std::max(mx, hi.Row(i)[x]);
        }
        // Kept in steps of 256 so that it fits a byte: a spread of 20480 becomes 80, the largest
        // possible one 255.
        m[x] = (uint8_t)((mx - mn) / 256);
      }
    }
  });
  lo.Free();
  hi.Free();
  return 1;
}

void CNoiseReductionNLM::AlignBandsToBlocks() {
  if (m_bands.size() <= 1 || m_nBlockSize <= 1) return;
  const int32_t b = m_nBlockSize;
  const int32_t h = m_bands.back().endOutputRow;
  std::vector<AlgorithmBand> aligned;
  int32_t start = 0;
  for (size_t i = 1; i <= m_bands.size(); ++i) {
    int32_t end = i < m_bands.size() ? m_bands[i].firstOutputRow : h;
    // Band ends are rounded up to a multiple of the block size, except at the picture's end: with
    // blocks of 2, a cut at row 101 moves to 102. A band left without rows by this is dropped.
    end = std::min(h, (end + b - 1) / b * b);
    if (end <= start) continue;
    AlgorithmBand band = m_bands[0];
    band.firstRow = band.firstOutputRow = start;
    band.endRow = band.endOutputRow = end;
    band.source = band.dest = nullptr;
    band.status = BAND_FREE;
    aligned.push_back(band);
    start = end;
  }
  // A band that covers the whole picture works on the images directly; its first row is 0, so row
  // numbers agree.
  if (aligned.size() == 1) {
    aligned[0].source = m_pSource;
    aligned[0].dest = m_pDest;
  }
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_bands.swap(aligned);
}

int CNoiseReductionNLM::PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) {
  if (!sourceBuffer || !destBuffer || !m_pDest) return 0;
  // ProcessBand reads only the object's planes; the source buffer just has to exist.
  if (!sourceBuffer->Create(1, 1) || !destBuffer->Create(m_pDest->width, band->endRow - band->firstRow)) {
    sourceBuffer->Free();
    return 1;  // an empty source buffer fails the band
  }
  return 1;
}

int CNoiseReductionNLM::Run() {
  // Back to the defaults first, so that fields a short record does not reach do not keep values
  // from an earlier run.
  if (m_pParams) m_params = NoiseReductionNLMParams{};
  CopyParams(m_params);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;
  const int32_t w = m_pSource->width, h = m_pSource->height;
  DeriveSizes(m_params.strength, std::max(w, h), &m_nPatchRadius, &m_nSearchRadius, &m_nBlockSize, &m_dSpread);

  // The order matters: the range mask needs the converted m_pDest, while the patch plane is made
  // from the unconverted source.
  if (!m_pDest->CopyFrom(m_pSource)) return 0;
  m_pDest->RGBToYCbCr();
  if (!MakeRangeMask()) return 0;
  if (!MakeLumaPlane(m_pSource)) return 0;
  SetProgress(2);

  if (!m_params.colourOnly) {
    if (!m_passLuma.FromChannel(m_pDest, 2)) return 0;
    NarrowProgressRange(2, 70);
    SplitIntoBands(0, 0);
    AlignBandsToBlocks();
    RunParallel();
    RestoreProgressRange();
    m_passLuma.Free();
  }
  SetProgress(70);
  m_lumaPlane.Free();
  // A cancelled run also returns 1, but m_pDest is then still in Y, Cb, Cr form.
  if (IsCancelled()) return 1;

  if (m_params.colourPass || m_params.colourOnly) {
    if (!ReduceColourNoise()) return 0;
    if (IsCancelled()) return 1;
  }
  m_pDest->YCbCrToRGB();
  SetProgress(100);
  return 1;
}

// For each block, q is its patch, the block plus p pixels around it clipped to the picture, and w
// the range of patch origins to compare, ends exclusive. With width 100, b = 2, p = 2, s = 3 and x
// = 10, the patch spans columns 8..13 and its origin runs over 5..11.
int CNoiseReductionNLM::ProcessBand(AlgorithmBand* band) {
  if (IsCancelled()) return 1;
  const int32_t w = m_pDest->width, h = m_pDest->height;
  const int32_t b = m_nBlockSize, p = m_nPatchRadius, s = m_nSearchRadius;
  for (int32_t y = band->firstOutputRow; y < band->endOutputRow; y += b) {
    const int32_t ky1 = std::min(band->endOutputRow, y + b);
    const int32_t qy0 = std::max(0, y - p), qy1 = std::min(h, y + b + p);
    const int32_t ph = qy1 - qy0;
    const int32_t wy0 = std::max(0, qy0 - s), wy1 = std::min(h - ph, qy0 + s + 1);
    for (int32_t x = 0; x < w; x += b) {
      const int32_t kx1 = std::min(w, x + b);
      const int32_t qx0 = std::max(0, x - p), qx1 = std::min(w, x + b + p);
      const int32_t pw = qx1 - qx0;
      const int32_t wx0 = std::max(0, qx0 - s), wx1 = std::min(w - pw, qx0 + s + 1);
      FilterBlock(band, x, y, kx1, ky1, qx0, qy0, pw, ph, wx0, wx1, wy0, wy1);
    }
    if (IsCancelled()) return 1;
  }
  return 1;
}

// Each candidate's weight is the product of two: how near its brightness is, and how near its
// patch distance is to the best one found. Distances are gathered first because the falloff
// depends on their range over the whole window.
void CNoiseReductionNLM::FilterBlock(AlgorithmBand* band, int32_t kx0, int32_t ky0, int32_t kx1, int32_t ky1,
                                     int32_t qx0, int32_t qy0, int32_t pw, int32_t ph, int32_t wx0, int32_t wx1,
                                     int32_t wy0, int32_t wy1) {
  const int32_t stride = m_lumaPlane.width;
  const float* lp = m_lumaPlane.data;
  const int32_t c = (int32_t)lp[(size_t)ky0 * stride + kx0];
  // The allowed brightness difference follows the local spread, in steps of 256. The lower limit
  // of 8 lets flat areas still find partners and keeps the division by t below valid.
  const int32_t t = std::clamp<int32_t>(m_rangeMask.Row(ky0)[kx0], 8, 64);
  const bool vector = m_cpu.sse2 != 0;

  Candidate list[kMaxWindow];
  float dist[17];
  int32_t n = 0;
  double dmin = 1e10;
  const float* q = lp + (size_t)qy0 * stride + qx0;
  for (int32_t i = wy0; i < wy1; ++i) {
    const int32_t dy = i - qy0;
    const uint16_t* yrow = m_passLuma.Row(ky0 + dy);
    const float* cand = lp + (size_t)i * stride + wx0;
    if (vector)
      RowDistancesVector(q, cand, stride, pw, ph, wx1 - wx0, dist);
    else
      RowDistancesPlain(q, cand, stride, pw, ph, wx1 - wx0, dist);
    for (int32_t j = wx0; j < wx1; ++j) {
      const int32_t dx = j - qx0;
      if (dx == 0 && dy == 0) {
        // The block itself gets full weight but stays out of dmin; its zero distance would
        // otherwise make every real match look poor.
        list[n++] = {0, 0, 0.0f, 1.0};
        continue;
      }
      const int32_t g = std::abs((int32_t)yrow[kx0 + dx] - c) / 256;
      if (g > t) continue;
      // With t = 32 and g = 8, r is 0.75 and the weight 0.5625. At g = t the weight is 0: such a
      // candidate adds nothing to the mean but still counts for dmin and dmax.
      const double r = std::min(1.0, (double)(t - g) / t);
      const float d = dist[j - wx0];
      list[n++] = {dx, dy, d, r * r};
      dmin = std::min(dmin, (double)d);
    }
  }
  double dmax = dmin;
  for (int32_t k = 0; k < n; ++k)
    if (list[k].d < 1e20 && list[k].d > dmax) dmax = list[k].d;
  // With distances from 1000 to 15000 and m_dSpread 14, the scale is 1000, so a distance of 3000
  // is weighted by about e^-2 = 0.135. The minimum of 4 avoids dividing by zero when all distances
  // are equal.
  const double spread = std::max(4.0, (dmax - dmin) / m_dSpread);

  const int32_t bw = kx1 - kx0, bh = ky1 - ky0;
  // Room for a block of 2 x 2, indexed r * 2 + cc; a larger block size would need both changed.
  float acc[4] = {0, 0, 0, 0};
  double total = 0;
  for (int32_t k = 0; k < n; ++k) {
    const Candidate& e = list[k];
    if (e.w <= 0) continue;
    // The block's own distance 0 lies below dmin, so the difference is cut off at 0 and it weighs
    // as much as a perfect match.
    const double omega = PowWeightBase(-(std::max(0.0, (double)e.d - dmin) / spread)) * e.w;
    if (!(omega > 0)) continue;
    for (int32_t r = 0; r < bh; ++r) {
      const float* src = lp + (size_t)(ky0 + e.dy + r) * stride + kx0 + e.dx;
      // Each sum is rounded to float after every addition, so the order of the candidates is part
      // of the exact result.
      for (int32_t cc = 0; cc < bw; ++cc) acc[r * 2 + cc] = (float)((double)acc[r * 2 + cc] + src[cc] * omega);
    }
    total += omega;
  }
  for (int32_t r = 0; r < bh; ++r) {
    const uint16_t* from = m_pDest->Row(ky0 + r) + 4 * kx0;
    uint16_t* to = band->dest->Row(ky0 + r - band->firstRow) + 4 * kx0;
    for (int32_t cc = 0; cc < bw; ++cc, from += 4, to += 4) {
      const double v = std::clamp((double)acc[r * 2 + cc] / total, 0.0, 65535.0);
      to[0] = from[0];
      to[1] = from[1];
      to[3] = from[3];
      to[2] = (uint16_t)v;
    }
  }
}

int CNoiseReductionNLM::ReduceColourNoise() {
  return ReduceColourNoisePass(this, m_pDest, m_nChromaRadius, m_nChromaThreshold, &m_savedLuma, &m_cbCopy,
                               &m_crCopy);
}

void CNoiseReductionNLM::SmoothChroma(ImageBGRA16* half, int32_t y0, int32_t y1) {
  SmoothChromaRows(half, &m_cbCopy, &m_crCopy, m_nChromaRadius, m_nChromaThreshold, y0, y1);
}

// Chroma is read from the copies because this loop overwrites it in half; luminance is read from
// half itself, where it does not change.
void SmoothChromaRows(ImageBGRA16* half, const ImageGray16* cbCopy, const ImageGray16* crCopy, int32_t radius,
                      int32_t threshold, int32_t y0, int32_t y1) {
  const int32_t w = half->width, h = half->height;
  for (int32_t y = y0; y < y1; ++y) {
    uint16_t* p = half->Row(y);
    const int32_t ra = std::max(0, y - radius), rb = std::min(h, y + radius + 1);
    for (int32_t x = 0; x < w; ++x, p += 4) {
      const int32_t y0v = p[2], cb0 = p[1], cr0 = p[0];
      // Chroma near neutral is compared against grey, so faint casts do not keep noise alive.
      const int32_t cbRef = std::abs(cb0 - 0x8000) < 2000 ? 0x8000 : cb0;
      const int32_t crRef = std::abs(cr0 - 0x8000) < 2000 ? 0x8000 : cr0;
      // The tolerance is 5 percent of the pixel's Y: 1000 at 20000. Below 20 it is 0, no neighbour
      // passes, and the pixel keeps its chroma.
      const int32_t yTol = y0v / 20;
      // Starting with the pixel itself keeps the divisor at 1 or more.
      uint32_t sumCb = (uint32_t)cb0, sumCr = (uint32_t)cr0, count = 1;
      const int32_t ca = std::max(0, x - radius), cbEnd = std::min(w, x + radius + 1);
      // Every second row and column is sampled, so radius 8 reads at most 9 x 9 neighbours instead
      // of 17 x 17.
      for (int32_t yy = ra; yy < rb; yy += 2) {
        const uint16_t* hr = half->Row(yy);
        const uint16_t* cbr = cbCopy->Row(yy);
        const uint16_t* crr = crCopy->Row(yy);
        for (int32_t xx = ca; xx < cbEnd; xx += 2) {
          if (std::abs((int32_t)hr[4 * xx + 2] - y0v) >= yTol) continue;
          const int32_t cb = cbr[xx], cr = crr[xx];
          if (std::abs(cr - crRef) + std::abs(cb - cbRef) >= threshold) continue;
          sumCb += (uint32_t)cb;
          sumCr += (uint32_t)cr;
          ++count;
        }
      }
      p[1] = (uint16_t)(sumCb / count);
      p[0] = (uint16_t)(sumCr / count);
    }
  }
}

int ReduceColourNoisePass(CAlgorithm* owner, ImageBGRA16* image, int32_t radius, int32_t threshold,
                          ImageGray16* savedLuma, ImageGray16* cbCopy, ImageGray16* crCopy) {
  const int32_t w = image->width, h = image->height;
  if (w < 2 || h < 2) return 1;  // nothing to halve
  CImageSize size;
  // Silent: the owner reports the pass's progress itself.
  owner->AdoptStep(size, 0, 0);
  size.m_nSubRangeStart = 0;
  size.m_nSubRangeEnd = 100;
  ImageBGRA16 half;
  if (!size.ResampleBicubic(image, &half, w / 2, h / 2)) {
    half.Free();
    return 0;
  }
  if (owner->IsCancelled()) {
    half.Free();
    return 1;
  }
  owner->SetProgress(70);
  // All three copies must be taken now: smoothing overwrites the chroma of half, and the
  // enlargement overwrites Y in image.
  if (!savedLuma->FromChannel(image, 2) || !cbCopy->FromChannel(&half, 1) || !crCopy->FromChannel(&half, 0)) {
    half.Free();
    return 0;
  }
  const int32_t hh = half.height;
  // Slices of 300 rows give points to cancel and report progress; at row 300 of 900 it shows 70 +
  // 6 = 76. Cancelling here leaves image as it came, since only half has changed.
  for (int32_t y = 0; y < hh; y += 300) {
    const int32_t end = std::min(hh, y + 300);
    ForEachRowBand(end - y, (int64_t)half.width * (radius + 1) * (radius + 1) / 4, [&](int32_t a, int32_t b) {
      SmoothChromaRows(&half, cbCopy, crCopy, radius, threshold, y + a, y + b);
    });
    if (owner->IsCancelled()) {
      half.Free();
      return 1;
    }
    owner->SetProgress(70 + 20 * y / hh);
  }
  owner->SetProgress(90);
  if (!size.ResampleBilinear(&half, image, w, h)) {
    half.Free();
    return 0;
  }
  half.Free();
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* l = savedLuma->Row(y);
      uint16_t* p = image->Row(y);
      // Puts back the sharp Y, so that only the chroma carries the loss of the half-size round
      // trip.
      for (int32_t x = 0; x < w; ++x) p[4 * x + 2] = l[x];
    }
  });
  return 1;
}

// Averages the standard deviation of 16 x 16 blocks, weighted heavily toward flat, mid-bright
// ones, where variation is mostly noise and not detail. A missing or too small image returns the
// last level unchanged; missing memory returns 0.
double CNoiseReductionNLM::EstimateNoise(const ImageBGRA16* image) {
  if (!image || image->IsEmpty()) return m_dNoiseLevel;
  const int32_t w = image->width, h = image->height;
  if (w < 17 || h < 17) return m_dNoiseLevel;
  if (!MakeLumaPlane(image)) return 0;
  const int32_t gw = w / 16, gh = h / 16;
  ImageGray16 means;
  if (!means.Create(gw, gh)) return 0;
  ForEachRowBand(gh, 256 * gw, [&](int32_t b0, int32_t b1) {
    for (int32_t by = b0; by < b1; ++by)
      for (int32_t bx = 0; bx < gw; ++bx) {
        double sum = 0;
        for (int32_t r = 0; r < 16; ++r) {
          const float* l = m_lumaPlane.Row(by * 16 + r) + bx * 16;
          for (int32_t c = 0; c < 16; ++c) sum += l[c];
        }
        means.Row(by)[bx] = (uint16_t)std::clamp(sum * (1.0 / 256), 0.0, 65535.0);
      }
  });
  double s1 = 0, s0 = 0;
  for (int32_t by = 0; by < gh; ++by) {
    const int32_t y0 = by * 16;
    // Blocks that touch the bottom or right edge exactly are left out, which is why a side needs
    // at least 17 pixels to give one block.
    if (y0 >= h - 16) break;
    for (int32_t bx = 0; bx < gw; ++bx) {
      const int32_t x0 = bx * 16;
      if (x0 >= w - 16) break;
      const int32_t m = means.Row(by)[bx];
      int64_t g = 0;
      if (bx > 0) g += std::abs(m - means.Row(by)[bx - 1]);
      if (bx + 1 < gw) g += std::abs(m - means.Row(by)[bx + 1]);
      if (by > 0) g += std::abs(m - means.Row(by - 1)[bx]);
      if (by + 1 < gh) g += std::abs(m - means.Row(by + 1)[bx]);
      // Blocks near black or white are penalised too: a mean of 60000 adds 272 - 200 = 72, while
      // means within 20000 of the middle add nothing.
      g += std::max(0, std::abs(m - 32768) / 100 - 200);
      double sq = 0;
      for (int32_t r = 0; r < 16; ++r) {
        const float* l = m_lumaPlane.Row(y0 + r) + x0;
        for (int32_t c = 0; c < 16; ++c) {
          const float d = l[c] - (float)m;
          sq += (double)d * d;
        }
      }
      const double sigma = std::sqrt(sq / 256);
      // The weight drops fast: g = 0 gives 1, g = 3 about 0.05, and a very large g rounds to 0.
      const double omega = PowWeightBase(-(double)g);
      s1 += omega * sigma;
      s0 += omega;
    }
  }
  means.Free();
  // When each weighted deviation is 0, as in a perfectly even picture, the last level stays; the
  // test also rules out dividing by a zero s0.
  if (s1 > 0) m_dNoiseLevel = s1 / s0;
  return m_dNoiseLevel;
}
