#include "algorithms/merge/ShakeMap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/ImageParallel.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

// Byte slots of the YCbCr working copies.
constexpr int kY = 2, kCb = 1, kCr = 0, kMean = 3;

constexpr int32_t kTextureMin = 20;       // least neighbour step of a usable block
constexpr int32_t kBrightAbove = 16;      // a sample this far above the block mean is bright
constexpr double kFlatSigma = 12;         // with more than kBrightSpots bright samples: a lone highlight
constexpr int32_t kBrightSpots = 3;
constexpr double kMinCorrelation = 0.8;
constexpr double kMeanTolerance = 32;     // window mean against block mean
constexpr double kMeanToleranceExposed = 160;
constexpr int32_t kColourTolerance = 16;

int32_t Grey(const uint8_t* p) { return (6 * p[1] + 3 * p[2] + p[0]) / 10; }

int32_t RoundHalfAway(double v) { return (int32_t)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

}  // namespace

AlignTransform* InitAlignTransform(AlignTransform* t) {
  t->valid = 1;
  t->m0 = 1, t->m1 = 0, t->m2 = 0;
  t->m3 = 0, t->m4 = 1, t->m5 = 0;
  t->reserved = 256;
  t->quality = 1.0;
  return t;
}

ShakeLevelSettings ShakeSettingsFor(int32_t width, int32_t height, bool nearlyAligned) {
  const int32_t m = std::max(width, height);
  ShakeLevelSettings s;
  s.factor = 1;
  if (m > SHAKE_MAX_REDUCED_SIDE) {
    s.factor = 2;
    while (m / s.factor > SHAKE_MAX_REDUCED_SIDE) ++s.factor;
  }
  s.cellSize = 8 * s.factor;
  s.searchRadius = nearlyAligned ? 1 : std::max(2, 8 * m / 100);
  s.predictedRadius = s.factor / 2 + 1;
  s.step = std::clamp(8 * s.factor / 20, 1, 3);
  return s;
}

CShakeMap::CShakeMap() { InitAlignTransform(&m_transform); }

CShakeMap::~CShakeMap() {
  m_reference.Free();
  m_moving.Free();
}

int CShakeMap::Run() {
  if (!m_pParams) return 0;
  std::memcpy(&m_params, m_pParams, sizeof m_params);
  const ImageBGRA8* a = m_params.reference;
  const ImageBGRA8* b = m_params.moving;
  if (!a || !b || a->IsEmpty() || b->IsEmpty()) return 0;
  if (a->width < SHAKE_MIN_SIDE || a->height < SHAKE_MIN_SIDE || a->width != b->width || a->height != b->height)
    return 0;
  const AlignTransform kept = m_transform;
  m_transform.valid = 0;
  const bool ok = AlignLevel(*a, *b, true);
  // The copies are only needed during a run; a dialog keeps the object for a long time.
  m_reference.Free();
  m_moving.Free();
  if (ok) {
    SetProgress(100);
    return 1;
  }
  if (m_params.nearlyAligned) {
    m_transform = kept;
    return 1;
  }
  return 0;
}

bool CShakeMap::MakeWorkingCopies(const ImageBGRA8& reference, const ImageBGRA8& moving, int32_t s) {
  if (!m_reference.CopyFrom(&reference) || !m_moving.CopyFrom(&moving)) {
    platform::Fail("memory", "alignment: no memory for the working copies", ENOMEM);
    return false;
  }
  m_reference.RGBToYCbCr();
  m_moving.RGBToYCbCr();

  // Mean Y of the s x s window whose top-left corner is each pixel, cut at the right and bottom
  // borders: column sums over the window's rows, slid down the rows of each chunk.
  const int32_t w = m_moving.width, h = m_moving.height;
  std::atomic<bool> failed{false};
  const int64_t chunk = std::max<int64_t>(4 * s, (h + 4 * platform::ParallelConcurrency() - 1) /
                                                     (4 * platform::ParallelConcurrency()));
  platform::ParallelFor(0, h, chunk, [&](int64_t y0, int64_t y1) {
    std::unique_ptr<uint32_t[]> col(new (std::nothrow) uint32_t[(size_t)w]);
    if (!col) {
      failed = true;
      return;
    }
    const int32_t firstEnd = std::min<int32_t>((int32_t)y0 + s, h);
    for (int32_t x = 0; x < w; ++x) {
      uint32_t sum = 0;
      for (int32_t r = (int32_t)y0; r < firstEnd; ++r) sum += m_moving.Pixel(x, r)[kY];
      col[x] = sum;
    }
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint32_t rows = (uint32_t)(std::min(y + s, h) - y);
      uint8_t* out = m_moving.Row(y);
      uint32_t sum = 0;
      const int32_t firstCols = std::min(s, w);
      for (int32_t x = 0; x < firstCols; ++x) sum += col[x];
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t cols = (uint32_t)(std::min(x + s, w) - x);
        out[4 * x + kMean] = (uint8_t)(sum / (cols * rows));
        sum -= col[x];
        if (x + s < w) sum += col[x + s];
      }
      // Slide the column sums one row down.
      const uint8_t* leaving = m_moving.Row(y);
      const uint8_t* entering = y + s < h ? m_moving.Row(y + s) : nullptr;
      for (int32_t x = 0; x < w; ++x) {
        col[x] -= leaving[4 * x + kY];
        if (entering) col[x] += entering[4 * x + kY];
      }
    }
  }, platform::ParallelSplit::kExact);
  if (failed) {
    platform::Fail("memory", "alignment: no memory for the window means", ENOMEM);
    return false;
  }
  return true;
}

void CShakeMap::MatchCell(ShakeCell& cell, int32_t px, int32_t py, int32_t radius, int32_t step) const {
  const ImageRect& r = cell.rect;
  const int32_t s = r.right - r.left;
  const int32_t w = m_reference.width, h = m_reference.height;

  // Texture: the steepest step between horizontal and between vertical neighbours.
  int32_t maxH = 0, maxV = 0;
  int64_t sumY = 0, sumCb = 0, sumCr = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* p = m_reference.Pixel(r.left, y);
    const uint8_t* below = y + 1 < r.bottom ? m_reference.Pixel(r.left, y + 1) : nullptr;
    for (int32_t x = 0; x < s; ++x, p += 4) {
      sumY += p[kY], sumCb += p[kCb], sumCr += p[kCr];
      if (x + 1 < s) maxH = std::max(maxH, std::abs(p[4 + kY] - p[kY]));
      if (below) maxV = std::max(maxV, std::abs(below[4 * x + kY] - p[kY]));
    }
  }
  cell.status = SHAKE_CELL_FLAT;
  cell.score = 0;
  if (maxH < kTextureMin || maxV < kTextureMin) return;

  const double area = (double)s * s;
  const double mean = (double)sumY / area, meanCb = (double)sumCb / area, meanCr = (double)sumCr / area;

  // The sampled block: every step-th row and column.
  const int32_t side = (s + step - 1) / step;
  const int32_t n = side * side;
  std::vector<uint8_t> samples;
  if (!platform::TryResize(samples, (size_t)n)) {
    cell.status = SHAKE_CELL_NO_MATCH;
    return;
  }
  const uint8_t* block = samples.data();
  int64_t blockSum = 0;
  int32_t bright = 0;
  double deviations = 0;
  {
    int32_t k = 0;
    for (int32_t j = 0; j < side; ++j) {
      const uint8_t* p = m_reference.Pixel(r.left, r.top + j * step);
      for (int32_t i = 0; i < side; ++i, ++k) {
        const uint8_t y = p[4 * i * step + kY];
        samples[(size_t)k] = y;
        blockSum += y;
        if (y > mean + kBrightAbove) ++bright;
        deviations += (y - mean) * (y - mean);
      }
    }
  }
  const double sigma = std::sqrt(deviations / n);
  const double norm = std::sqrt(deviations);
  // A block with no sampled deviation cannot be correlated at all (0 / 0).
  if ((sigma < kFlatSigma && bright > kBrightSpots) || norm == 0) return;

  const double tolerance = m_params.brightnessTolerant ? kMeanToleranceExposed : kMeanTolerance;
  // A window whose corner is at w - s still lies inside: the last cell of a photo whose size is
  // a multiple of the cell size must be able to find itself.
  const int32_t yBegin = std::max(0, py - radius), yEnd = std::min(h - s + 1, py + radius + 1);
  const int32_t xBegin = std::max(0, px - radius), xEnd = std::min(w - s + 1, px + radius + 1);
  double best = kMinCorrelation;
  bool found = false;
  for (int32_t y = yBegin; y < yEnd; ++y) {
    for (int32_t x = xBegin; x < xEnd; ++x) {
      const int32_t wm = m_moving.Pixel(x, y)[kMean];
      if (std::abs(wm - mean) > tolerance) continue;
      // Integer sums: the deviations from the window mean follow exactly from them.
      int64_t sw = 0, sww = 0, sbw = 0;
      int32_t k = 0;
      for (int32_t j = 0; j < side; ++j) {
        const uint8_t* p = m_moving.Pixel(x, y + j * step) + kY;
        const uint8_t* b = block + k;
        int32_t rw = 0, rww = 0, rbw = 0;
        for (int32_t i = 0; i < side; ++i) {
          const int32_t v = p[4 * i * step];
          rw += v;
          rww += v * v;
          rbw += b[i] * v;
        }
        sw += rw, sww += rww, sbw += rbw;
        k += side;
      }
      const int64_t e = sw - (int64_t)n * wm;                            // sum of (w - wm)
      const int64_t ee = sww - 2 * (int64_t)wm * sw + (int64_t)n * wm * wm;  // sum of (w - wm)^2
      const int64_t be = sbw - (int64_t)wm * blockSum;                   // sum of b (w - wm)
      const double products = (double)be - mean * (double)e;
      const double correlation = products / (std::max(std::sqrt((double)ee), 0.001) * norm);
      if (!(correlation > best)) continue;
      // The colour test only matters for a candidate that would become the best.
      int64_t cb = 0, cr = 0;
      for (int32_t j = 0; j < side; ++j) {
        const uint8_t* p = m_moving.Pixel(x, y + j * step);
        for (int32_t i = 0; i < side; ++i) cb += p[4 * i * step + kCb], cr += p[4 * i * step + kCr];
      }
      const double wCb = (double)cb / n, wCr = (double)cr / n;
      if (std::abs((int32_t)meanCr - (int32_t)wCr) + std::abs((int32_t)meanCb - (int32_t)wCb) > kColourTolerance)
        continue;
      best = correlation;
      found = true;
      cell.dx = x - r.left;
      cell.dy = y - r.top;
      cell.brightnessDiff = RoundHalfAway(wm - mean);
    }
  }
  if (found) {
    cell.status = SHAKE_CELL_MATCHED;
    cell.score = best;
  } else {
    cell.status = SHAKE_CELL_NO_MATCH;
  }
}

bool CShakeMap::AlignLevel(const ImageBGRA8& reference, const ImageBGRA8& moving, bool withProgress) {
  const int32_t w = reference.width, h = reference.height;
  const int32_t maxSide = std::max(w, h);
  const ShakeLevelSettings set = ShakeSettingsFor(w, h, m_params.nearlyAligned != 0);
  const int32_t c = set.factor;

  std::unique_ptr<CShakeMap> lower;
  if (c > 1) {
    ImageBGRA8 a, b;
    const bool reduced = reference.ResampleTo(&a, w / c, h / c, c) && moving.ResampleTo(&b, w / c, h / c, c);
    if (reduced) {
      lower.reset(new (std::nothrow) CShakeMap);
      if (lower) lower->m_params = m_params;
    }
    const bool ok = lower && lower->AlignLevel(a, b, false);
    a.Free();
    b.Free();
    if (lower) {
      lower->m_reference.Free();
      lower->m_moving.Free();
    }
    if (!reduced) platform::Fail("memory", "alignment: no memory for the reduced photos", ENOMEM);
    if (!ok) return false;
  }
  if (IsCancelled()) return false;
  if (withProgress) SetProgress(50);

  const int32_t s = set.cellSize;
  if (!MakeWorkingCopies(reference, moving, s)) return false;
  const int32_t cols = w / s, rows = h / s;
  if (cols < 1 || rows < 1) return false;
  if (w != m_nGridWidth || h != m_nGridHeight || s != m_nCellSize || m_cells.size() != (size_t)cols * rows) {
    if (!platform::TryResize(m_cells, (size_t)cols * rows)) return false;
    for (int32_t j = 0; j < rows; ++j)
      for (int32_t i = 0; i < cols; ++i) {
        ShakeCell& cell = m_cells[(size_t)j * cols + i];
        cell = ShakeCell{};
        cell.rect = ImageRect{i * s, j * s, (i + 1) * s, (j + 1) * s};
      }
    m_nColumns = cols, m_nRows = rows, m_nCellSize = s;
    m_nGridWidth = w, m_nGridHeight = h;
    m_transform.valid = 0;
  }
  // Both levels have the same grid, so cell (i, j) predicts cell (i, j).
  if (lower && (lower->m_nColumns != cols || lower->m_nRows != rows)) return false;

  // Cells are independent; the match list is built in cell order afterwards.
  platform::ParallelFor(0, (int64_t)cols * rows, 4, [&](int64_t i0, int64_t i1) {
    for (int64_t i = i0; i < i1; ++i) {
      ShakeCell& cell = m_cells[(size_t)i];
      if (!lower) {
        MatchCell(cell, cell.rect.left, cell.rect.top, set.searchRadius, 1);
        continue;
      }
      const ShakeCell& guide = lower->m_cells[(size_t)i];
      if (guide.status != SHAKE_CELL_MATCHED) {
        cell.status = SHAKE_CELL_NO_MATCH;
        continue;
      }
      const int32_t px = (int32_t)(c * guide.dx + cell.rect.left + 0.5);
      const int32_t py = (int32_t)(c * guide.dy + cell.rect.top + 0.5);
      MatchCell(cell, px, py, set.predictedRadius, set.step);
    }
  });
  m_matches.clear();
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t i = 0; i < cols; ++i) {
      const ShakeCell& cell = m_cells[(size_t)j * cols + i];
      if (cell.status != SHAKE_CELL_MATCHED) continue;
      if (!platform::TryRun([&] {
            m_matches.push_back(
                ShakeMatch{i, j, cell.rect, (int32_t)cell.dx, (int32_t)cell.dy, 0.0, cell.score, 1});
          }))
        return false;
    }
  m_nMatchesUsed = m_matches.size();
  if (withProgress) SetProgress(90);
  if (m_matches.empty() || IsCancelled()) return false;

  AlignTransform t;
  if (lower) {
    t = lower->m_transform;
    t.m2 *= c;
    t.m5 *= c;
  } else {
    InitAlignTransform(&t);
    if (!FitAffine(m_matches.size(), &t)) return false;
  }
  for (int pass = 0; pass < 2; ++pass) {
    m_nMatchesUsed = Prune(&t, maxSide);
    if (!FitAffine(m_nMatchesUsed, &t)) return false;
  }
  t.valid = 1;
  t.reserved = 256;
  m_transform = t;
  return true;
}

bool CShakeMap::FitAffine(size_t count, AlignTransform* t) const {
  count = std::min(count, m_matches.size());
  if (count == 0 || m_nColumns < 1 || m_nRows < 1) return false;
  const int32_t cols = m_nColumns, rows = m_nRows;
  std::vector<int32_t> at;
  if (!platform::TryResize(at, (size_t)cols * rows)) return false;
  std::fill(at.begin(), at.end(), -1);
  for (size_t k = 0; k < count; ++k) {
    const ShakeMatch& m = m_matches[k];
    if (m.column >= 0 && m.column < cols && m.row >= 0 && m.row < rows)
      at[(size_t)m.row * cols + m.column] = (int32_t)k;
  }
  auto centreU = [](const ShakeMatch& m) { return (double)((m.rect.left + m.rect.right) / 2); };
  auto centreV = [](const ShakeMatch& m) { return (double)((m.rect.top + m.rect.bottom) / 2); };

  // Least-squares slopes of the targets against one coordinate along a line of cells, averaged
  // over the lines with more than three matches, each weighted by its match count.
  auto slopes = [&](bool alongRows, double* sx, double* sy) {
    const int32_t lines = alongRows ? rows : cols, length = alongRows ? cols : rows;
    double accX = 0, accY = 0;
    int64_t weight = 0;
    std::vector<const ShakeMatch*> line;
    line.reserve((size_t)length);
    for (int32_t l = 0; l < lines; ++l) {
      line.clear();
      for (int32_t q = 0; q < length; ++q) {
        const int32_t k = alongRows ? at[(size_t)l * cols + q] : at[(size_t)q * cols + l];
        if (k >= 0) line.push_back(&m_matches[(size_t)k]);
      }
      const size_t n = line.size();
      if (n <= 3) continue;
      double mc = 0, mx = 0, my = 0;
      for (const ShakeMatch* m : line) {
        const double u = centreU(*m), v = centreV(*m);
        mc += alongRows ? u : v;
        mx += u + m->dx;
        my += v + m->dy;
      }
      mc /= n, mx /= n, my /= n;
      double sxx = 0, sxt = 0, syt = 0;
      for (const ShakeMatch* m : line) {
        const double u = centreU(*m), v = centreV(*m);
        const double d = (alongRows ? u : v) - mc;
        sxx += d * d;
        sxt += d * (u + m->dx - mx);
        syt += d * (v + m->dy - my);
      }
      accX += (double)n * (sxt / sxx);
      accY += (double)n * (syt / sxx);
      weight += (int64_t)n;
    }
    if (weight == 0) return false;
    *sx = accX / (double)weight;
    *sy = accY / (double)weight;
    return true;
  };
  double m0, m3, m1, m4;
  if (!slopes(true, &m0, &m3) || !slopes(false, &m1, &m4)) return false;
  double s2 = 0, s5 = 0;
  for (size_t k = 0; k < count; ++k) {
    const ShakeMatch& m = m_matches[k];
    const double u = centreU(m), v = centreV(m);
    s2 += u + m.dx - m0 * u - m1 * v;
    s5 += v + m.dy - m3 * u - m4 * v;
  }
  t->m0 = m0, t->m1 = m1, t->m2 = s2 / (double)count;
  t->m3 = m3, t->m4 = m4, t->m5 = s5 / (double)count;
  return true;
}

size_t CShakeMap::Prune(AlignTransform* t, int32_t maxSide) {
  const size_t n = m_matches.size();
  if (n == 0) return 0;
  const double threshold = 6.0 * maxSide / 1000;
  size_t agreeing = 0;
  for (ShakeMatch& m : m_matches) {
    const double u = (double)((m.rect.left + m.rect.right) / 2), v = (double)((m.rect.top + m.rect.bottom) / 2);
    const double ex = t->m0 * u + t->m1 * v + t->m2 - (u + m.dx);
    const double ey = t->m3 * u + t->m4 * v + t->m5 - (v + m.dy);
    const double d = std::sqrt(ex * ex + ey * ey);
    m.error = (1 - m.score) * d;
    if (d < threshold) ++agreeing;
  }
  t->quality = (double)agreeing / (double)n;
  std::stable_sort(m_matches.begin(), m_matches.end(),
                   [](const ShakeMatch& a, const ShakeMatch& b) { return a.error < b.error; });
  const size_t keep = n / 2;
  return keep ? keep : agreeing;
}

int SampleAffineBilinear(const ImageBGRA8* image, int32_t x, int32_t y, const AlignTransform* t, uint8_t out[4]) {
  if (!image || image->IsEmpty() || !t) return 0;
  return SampleBilinearAt(*image, t->m0 * x + t->m1 * y + t->m2, t->m3 * x + t->m4 * y + t->m5, out);
}

int IsSameScene(const ImageBGRA8* first, const ImageBGRA8* second, int skip) {
  if (!first || !second || first->IsEmpty() || second->IsEmpty()) return 0;
  const int32_t w = first->width, h = first->height;
  if (w != second->width || h != second->height || w < 2 || h < 2) return 0;
  if (skip) return 1;

  struct Halves {
    int64_t left, right, top, bottom;
  };
  // Grey sums of the four halves, from per-row sums added in row order.
  auto halves = [w, h](const ImageBGRA8& image, Halves* out) {
    std::vector<uint64_t> rowLeft, rowRight;
    if (!platform::TryResize(rowLeft, (size_t)h) || !platform::TryResize(rowRight, (size_t)h)) return false;
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* p = image.Row(y);
        uint64_t l = 0, r = 0;
        for (int32_t x = 0; x < w / 2; ++x, p += 4) l += (uint64_t)Grey(p);
        for (int32_t x = w / 2; x < w; ++x, p += 4) r += (uint64_t)Grey(p);
        rowLeft[(size_t)y] = l, rowRight[(size_t)y] = r;
      }
    });
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
    for (int32_t y = 0; y < h; ++y) {
      left += rowLeft[(size_t)y], right += rowRight[(size_t)y];
      (y < h / 2 ? top : bottom) += rowLeft[(size_t)y] + rowRight[(size_t)y];
    }
    const uint64_t leftCount = (uint64_t)(w / 2) * h, rightCount = (uint64_t)(w - w / 2) * h;
    const uint64_t topCount = (uint64_t)(h / 2) * w, bottomCount = (uint64_t)(h - h / 2) * w;
    *out = Halves{(int64_t)(left / leftCount), (int64_t)(right / rightCount), (int64_t)(top / topCount),
                  (int64_t)(bottom / bottomCount)};
    return true;
  };
  Halves a, b;
  if (!halves(*first, &a) || !halves(*second, &b)) return 0;

  // The first photo's halves clearly lean one way and the second's the other, or the two
  // differences disagree by more than 16 levels.
  auto agree = [](int64_t l1, int64_t r1, int64_t l2, int64_t r2) {
    if (l1 > r1 + 32 && l2 < r2) return false;
    if (l1 < r1 - 32 && l2 > r2) return false;
    return std::llabs((l1 - r1) - (l2 - r2)) <= 16;
  };
  return agree(a.left, a.right, b.left, b.right) && agree(a.top, a.bottom, b.top, b.bottom) ? 1 : 0;
}
