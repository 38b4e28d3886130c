#include "nn/LaplacianMatting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/ImageParallel.h"
#include "platform/Failure.h"

namespace {

constexpr uint8_t kKeep = 255;

bool SameGeometry(const ImageBuffer* a, const ImageBuffer* b) {
  return a->width == b->width && a->height == b->height;
}

// Whether any pixel of rows y-1..y+1 within columns x-1..x+1 is to be solved: only windows
// centred there take part in a weight.
void MarkNeededCentres(const ImageMask8& known, int32_t y, std::vector<uint8_t>& need) {
  const int32_t w = known.width, h = known.height;
  std::fill(need.begin(), need.end(), 0);
  for (int32_t v = std::max(0, y - 1); v <= std::min(h - 1, y + 1); ++v) {
    const uint8_t* k = known.Row(v);
    for (int32_t x = 0; x < w; ++x)
      if (k[x] != kKeep) {
        if (x > 0) need[x - 1] = 1;
        need[x] = 1;
        if (x + 1 < w) need[x + 1] = 1;
      }
  }
}

}  // namespace

CLaplasianMattingOptimize::~CLaplasianMattingOptimize() {
  m_mean.Free();
  m_code.Free();
  m_previous.Free();
}

int CLaplasianMattingOptimize::TakeParams() {
  CopyParams(m_params);
  const LaplacianMattingParams& p = m_params;
  if (!p.colour || p.colour->IsEmpty() || !p.alpha || p.alpha->IsEmpty() || !p.known || p.known->IsEmpty())
    return platform::Fail("matting", "matte refinement without its images");
  if (!SameGeometry(p.colour, p.alpha) || !SameGeometry(p.colour, p.known))
    return platform::Fail("matting", "matte refinement images of different sizes");
  return 1;
}

void CLaplasianMattingOptimize::FreeWeights() {
  std::vector<int16_t>().swap(m_weights);
  std::vector<int64_t>().swap(m_rowIndex);
}

const int16_t* CLaplasianMattingOptimize::WeightsAt(int32_t x, int32_t y) const {
  const ImageMask8* known = m_params.known;
  if (!known || y < 0 || y >= (int32_t)m_rowIndex.size() || x < 0 || x >= known->width) return nullptr;
  if (m_rowIndex[y] < 0 || known->Row(y)[x] == kKeep) return nullptr;
  int64_t block = m_rowIndex[y];
  const uint8_t* k = known->Row(y);
  for (int32_t u = 0; u < x; ++u)
    if (k[u] != kKeep) ++block;
  return m_weights.data() + block * kLaplacianTaps;
}

int CLaplasianMattingOptimize::PrepareWeights() {
  const ImageBGRA16& colour = *m_params.colour;
  const ImageMask8& known = *m_params.known;
  const int32_t w = colour.width, h = colour.height;

  // Unknown pixels per row, then each row's first block.
  std::vector<int64_t> rowCount;
  if (!platform::TryResize(rowCount, (size_t)h) || !platform::TryResize(m_rowIndex, (size_t)h)) return 0;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* k = known.Row(y);
      int64_t n = 0;
      for (int32_t x = 0; x < w; ++x) n += k[x] != kKeep;
      rowCount[y] = n;
    }
  });
  int64_t total = 0;
  for (int32_t y = 0; y < h; ++y) {
    m_rowIndex[y] = rowCount[y] ? total : -1;
    total += rowCount[y];
  }
  m_nUnknown = total;
  if (total == 0) return 0;
  if (!platform::TryResize(m_weights, (size_t)total * kLaplacianTaps)) return 0;
  std::fill(m_weights.begin(), m_weights.end(), (int16_t)0);
  if (!m_mean.Create(w, h) || !m_code.Create(w, h)) return platform::Fail("matting", "out of memory", ENOMEM);

  // Window statistics, only where a weight will read them. Coordinates clamp into the image.
  ForEachRowBand(h, 12 * w, [&](int32_t y0, int32_t y1) {
    std::vector<uint8_t> need((size_t)w);
    for (int32_t y = y0; y < y1; ++y) {
      bool any = false;
      for (int32_t v = std::max(0, y - 1); v <= std::min(h - 1, y + 1); ++v) any |= rowCount[v] != 0;
      if (!any) continue;
      MarkNeededCentres(known, y, need);
      const uint16_t* rows[3] = {colour.Row(std::max(0, y - 1)), colour.Row(y), colour.Row(std::min(h - 1, y + 1))};
      uint16_t* mean = m_mean.Row(y);
      uint16_t* code = m_code.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        if (!need[x]) continue;
        const int32_t xs[3] = {std::max(0, x - 1), x, std::min(w - 1, x + 1)};
        int32_t lo[3] = {65535, 65535, 65535}, hi[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
        for (const uint16_t* r : rows)
          for (int32_t u : xs)
            for (int c = 0; c < 3; ++c) {
              const int32_t v = r[4 * u + c];
              lo[c] = std::min(lo[c], v);
              hi[c] = std::max(hi[c], v);
              sum[c] += v;
            }
        const int32_t rangeB = hi[0] - lo[0], rangeG = hi[1] - lo[1], rangeR = hi[2] - lo[2];
        const int ch = rangeR >= rangeG && rangeR >= rangeB ? 2 : rangeB < rangeG ? 1 : 0;
        const int32_t m = sum[ch] / 9;
        int64_t squares = 0;
        for (const uint16_t* r : rows)
          for (int32_t u : xs) {
            const int64_t d = r[4 * u + ch] - m;
            squares += d * d;
          }
        const double deviation = std::sqrt((double)squares / 9);
        mean[x] = (uint16_t)m;
        code[x] = (uint16_t)(ch << 14 | ((int32_t)deviation >> 2));
      }
    }
  });
  SetProgress(5);

  const int32_t reach = m_params.singleWindow ? 1 : 2;
  ForEachRowBand(h, 40 * w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      if (m_rowIndex[y] < 0) continue;
      const uint8_t* k = known.Row(y);
      int16_t* block = m_weights.data() + m_rowIndex[y] * kLaplacianTaps;
      for (int32_t x = 0; x < w; ++x) {
        if (k[x] == kKeep) continue;
        const uint16_t* p = colour.Pixel(x, y);
        int32_t others = 0;
        for (int32_t dy = -reach; dy <= reach; ++dy) {
          const int32_t qy = y + dy;
          if (qy < 0 || qy >= h) continue;
          for (int32_t dx = -reach; dx <= reach; ++dx) {
            const int32_t qx = x + dx;
            if (qx < 0 || qx >= w) continue;
            const uint16_t* q = colour.Pixel(qx, qy);
            int32_t cy0 = y, cy1 = y, cx0 = x, cx1 = x;
            if (!m_params.singleWindow) {
              cy0 = std::max(std::max(y, qy) - 1, 0);
              cy1 = std::min(std::min(y, qy) + 1, h - 1);
              cx0 = std::max(std::max(x, qx) - 1, 0);
              cx1 = std::min(std::min(x, qx) + 1, w - 1);
            }
            double terms = 0;
            for (int32_t cy = cy0; cy <= cy1; ++cy) {
              const uint16_t* mean = m_mean.Row(cy);
              const uint16_t* code = m_code.Row(cy);
              for (int32_t cx = cx0; cx <= cx1; ++cx) {
                const int ch = code[cx] >> 14;
                const int64_t m = mean[cx];
                const int64_t s = 4 * (int64_t)(code[cx] & 0x3FFF);
                const int64_t product = ((int64_t)q[ch] - m) * ((int64_t)p[ch] - m);
                terms += ((double)product / (double)(s * s + 1000) + 1) / -9;
              }
            }
            const int tap = (dy + 2) * 5 + (dx + 2);
            if (dx == 0 && dy == 0) terms += 1;
            const int16_t weight = (int16_t)(int32_t)std::trunc(1000 * terms + 0.5);
            block[tap] = weight;
            if (tap != kLaplacianCentre) others += weight;
          }
        }
        block[kLaplacianCentre] = (int16_t)-others;
        block += kLaplacianTaps;
      }
    }
  });
  SetProgress(10);
  return 1;
}

int CLaplasianMattingOptimize::PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) {
  (void)band;
  (void)destBuffer;
  // The framework wants a non-empty buffer; the sweep itself reads the shared planes.
  if (sourceBuffer && sourceBuffer->IsEmpty()) sourceBuffer->Create(1, 1);
  return 1;
}

int CLaplasianMattingOptimize::ProcessBand(AlgorithmBand* band) {
  const ImageMask8& known = *m_params.known;
  ImageGray16& alpha = *m_params.alpha;
  const int32_t w = alpha.width, h = alpha.height;
  for (int32_t y = band->firstOutputRow; y < band->endOutputRow; ++y) {
    if (m_rowIndex[y] < 0) continue;
    const uint8_t* k = known.Row(y);
    const int16_t* block = m_weights.data() + m_rowIndex[y] * kLaplacianTaps;
    uint16_t* out = alpha.Row(y);
    const bool innerRow = y >= 2 && y < h - 2;
    for (int32_t x = 0; x < w; ++x) {
      if (k[x] == kKeep) continue;
      int64_t W = 0, A = 0, S = 0;
      if (innerRow && x >= 2 && x < w - 2) {
        for (int32_t dy = -2; dy <= 2; ++dy) {
          const uint16_t* prev = m_previous.Row(y + dy) + x - 2;
          const int16_t* wt = block + (dy + 2) * 5;
          for (int32_t dx = 0; dx < 5; ++dx) {
            const int64_t v = wt[dx];
            W += v;
            A += std::abs(v);
            S += v * prev[dx];
          }
        }
        const int64_t c = block[kLaplacianCentre];
        W -= c;
        A -= std::abs(c);
        S -= c * m_previous.Row(y)[x];
      } else {
        for (int32_t dy = -2; dy <= 2; ++dy) {
          const int32_t qy = y + dy;
          if (qy < 0 || qy >= h) continue;
          for (int32_t dx = -2; dx <= 2; ++dx) {
            const int32_t qx = x + dx;
            if (qx < 0 || qx >= w || (dx == 0 && dy == 0)) continue;
            const int64_t v = block[(dy + 2) * 5 + dx + 2];
            W += v;
            A += std::abs(v);
            S += v * m_previous.Row(qy)[qx];
          }
        }
      }
      if (std::abs(W) > (int64_t)((uint64_t)A / 10)) out[x] = (uint16_t)std::clamp<int64_t>((S + W / 2) / W, 0, 65535);
      block += kLaplacianTaps;
    }
  }
  return 1;
}

int CLaplasianMattingOptimize::Run() {
  CopyParams(m_params);
  if (m_params.sweeps <= 0) return 1;
  if (!TakeParams()) return 0;
  const ImageGray16& alpha = *m_params.alpha;
  const int32_t w = alpha.width, h = alpha.height;
  if (!PrepareWeights()) {
    FreeWeights();
    return 0;
  }
  if (!m_previous.Create(w, h)) {
    FreeWeights();
    return platform::Fail("matting", "out of memory", ENOMEM);
  }

  // The bands take their geometry from the source; there is no destination image.
  ImageBGRA16* const callerSource = m_pSource;
  ImageBGRA16* const callerDest = m_pDest;
  if (!m_pSource || m_pSource->IsEmpty() || !SameGeometry(m_pSource, &alpha)) m_pSource = m_params.colour;
  m_pDest = nullptr;

  const int32_t n = m_params.sweeps;
  m_bSuccess.store(1);
  for (int32_t i = 0; i < n; ++i) {
    // A sweep reads the previous alpha within two rows and columns of an unknown pixel; only
    // unknown pixels change between sweeps.
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        if (i == 0) {
          bool near = false;
          for (int32_t v = std::max(0, y - 2); v <= std::min(h - 1, y + 2); ++v) near |= m_rowIndex[v] >= 0;
          if (near) std::memcpy(m_previous.Row(y), alpha.Row(y), (size_t)w * 2);
        } else if (m_rowIndex[y] >= 0) {
          const uint8_t* k = m_params.known->Row(y);
          const uint16_t* from = alpha.Row(y);
          uint16_t* to = m_previous.Row(y);
          for (int32_t x = 0; x < w; ++x)
            if (k[x] != kKeep) to[x] = from[x];
        }
      }
    });
    const int32_t at = 90 * i / n + 10;
    NarrowProgressRange(at, at);
    SplitIntoBands(3, 0);
    RunParallel();
    RestoreProgressRange();
    if (IsCancelled()) m_bSuccess.store(0);
    if (!m_bSuccess.load()) break;
    SetProgress(10 + 90 * (i + 1) / n);
  }

  m_pSource = callerSource;
  m_pDest = callerDest;
  if (!m_bKeepWeights) FreeWeights();
  return m_bSuccess.load();
}

CDoubleLaplacian::~CDoubleLaplacian() = default;

int CDoubleLaplacian::Run() {
  if (!TakeParams()) return 0;
  ImageGray16& alpha = *m_params.alpha;
  const ImageMask8& known = *m_params.known;
  const int32_t w = alpha.width, h = alpha.height;
  if (!PrepareWeights()) {
    FreeWeights();
    return 0;
  }
  const size_t count = (size_t)w * h;
  if (!platform::TryResize(m_current, count) || !platform::TryResize(m_prior, count)) {
    FreeWeights();
    return 0;
  }
  const uint16_t* a = alpha.Pixels();
  for (size_t i = 0; i < count; ++i) m_current[i] = m_prior[i] = a[i];

  const int32_t n = std::max(0, m_params.sweeps);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t y = 0; y < h; ++y) {
      if (m_rowIndex[y] < 0) continue;
      const uint8_t* k = known.Row(y);
      const int16_t* block = m_weights.data() + m_rowIndex[y] * kLaplacianTaps;
      for (int32_t x = 0; x < w; ++x) {
        if (k[x] == kKeep) continue;
        double W = 0, A = 0, S = 0;
        for (int32_t dy = -2; dy <= 2; ++dy) {
          const int32_t qy = y + dy;
          if (qy < 0 || qy >= h) continue;
          for (int32_t dx = -2; dx <= 2; ++dx) {
            const int32_t qx = x + dx;
            if (qx < 0 || qx >= w || (dx == 0 && dy == 0)) continue;
            const double v = block[(dy + 2) * 5 + dx + 2];
            W += v;
            A += std::abs(v);
            S += v * m_prior[(size_t)qy * w + qx];
          }
        }
        if (std::abs(W) > A / 10) m_current[(size_t)y * w + x] = S / W;
        block += kLaplacianTaps;
      }
    }
    for (int32_t y = 0; y < h; ++y) {
      if (m_rowIndex[y] < 0) continue;
      const uint8_t* k = known.Row(y);
      const size_t row = (size_t)y * w;
      for (int32_t x = 0; x < w; ++x)
        if (k[x] != kKeep) m_prior[row + x] = m_current[row + x];
    }
    SetProgress(10 + 90 * (i + 1) / n);
  }

  uint16_t* out = alpha.Pixels();
  for (size_t i = 0; i < count; ++i) out[i] = (uint16_t)std::clamp(m_current[i], 0.0, 65535.0);
  std::vector<double>().swap(m_current);
  std::vector<double>().swap(m_prior);
  if (!m_bKeepWeights) FreeWeights();
  return 1;
}
