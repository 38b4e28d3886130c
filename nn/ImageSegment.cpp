#include "nn/ImageSegment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "algorithms/filters/GaussBlur.h"
#include "core/AreaReduce.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"

namespace {

bool IsRegion(uint16_t label) { return label != 0 && label != kSegmentBoundary; }

}  // namespace

CImageSegment::CImageSegment() = default;

CImageSegment::~CImageSegment() { m_gradient.Free(); }

int CImageSegment::Run() {
  auto* labels = static_cast<ImageGray16*>(const_cast<void*>(m_pParams));
  if (!labels || !m_pSource || m_pSource->IsEmpty()) return 0;
  ImageBGRA8 picture;
  if (!picture.Create(m_pSource->width, m_pSource->height))
    return platform::Fail("memory", "out of memory", ENOMEM);
  int ok = ConvertBGRA16ToBGRA8(m_pSource, &picture) && Segment(&picture, labels) > 0;
  picture.Free();
  return ok ? 1 : 0;
}

int32_t CImageSegment::Segment(const ImageBGRA8* picture, ImageGray16* labels) {
  if (!picture || picture->IsEmpty() || !labels) return 0;
  ImageBGRA8 blurred;
  CGaussBlur blur;
  AdoptStep(blur, 0, 0);
  int ok = blur.BlurBGRA8(picture, &blurred, 1.5) && GradientMap(&blurred, &m_gradient);
  blurred.Free();
  if (!ok || !labels->Create(picture->width, picture->height)) return 0;
  std::memset(labels->data, 0, labels->byteSize);
  m_pLabels = labels;
  if (!SeedRegions(picture, labels) || m_nRegionCount > kSegmentMaxRegions) return 0;
  if (!Flood(1) || !RemoveSmallRegions()) return 0;
  return m_nRegionCount;
}

int CImageSegment::SeedRegions(const ImageBGRA8* picture, ImageGray16* labels) {
  m_nFlatThreshold = 12;
  if (!picture || picture->IsEmpty() || !labels) return 0;
  const int32_t W = picture->width, H = picture->height;
  if (!labels->Create(W, H)) return 0;
  std::memset(labels->data, 0, labels->byteSize);
  const int32_t longSide = std::max(W, H);
  if (longSide <= kSegmentFullSeedSide) return LabelFlatAreas(&m_gradient, labels);

  const int32_t w = W >= H ? kSegmentSeedSide : W * kSegmentSeedSide / H;
  const int32_t h = W >= H ? H * kSegmentSeedSide / W : kSegmentSeedSide;
  ImageBGRA8 reduced;
  ImageMask8 gradient;
  ImageGray16 small;
  int ok = ReduceAreaAverageBGRA8(picture, &reduced, std::max(w, 1), std::max(h, 1)) &&
           GradientMap(&reduced, &gradient) && LabelFlatAreas(&gradient, &small);
  if (ok) {
    const int32_t sw = small.width, sh = small.height;
    ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint16_t* s = small.Row((int32_t)((int64_t)y * sh / H));
        uint16_t* d = labels->Row(y);
        for (int32_t x = 0; x < W; ++x) d[x] = s[(int64_t)x * sw / W];
      }
    });
  }
  reduced.Free();
  gradient.Free();
  small.Free();
  return ok;
}

int CImageSegment::GradientMap(ImageBGRA8* picture, ImageMask8* gradient) {
  if (!picture || picture->IsEmpty() || !gradient) return 0;
  const int32_t W = picture->width, H = picture->height;
  if (!gradient->Create(W, H)) return 0;
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* p = picture->Row(y);
      for (int32_t x = 0; x < W; ++x, p += 4) p[3] = (uint8_t)((3 * p[2] + 6 * p[1] + p[0]) / 10);
    }
  });
  std::memset(gradient->data, 255, (size_t)W * H);
  if (H < 3 || W < 3) return 1;
  ForEachRowBand(H - 2, (int64_t)W * 8, [&](int32_t r0, int32_t r1) {
    for (int32_t y = r0 + 1; y < r1 + 1; ++y) {
      const uint8_t* up = picture->Row(y - 1);
      const uint8_t* mid = picture->Row(y);
      const uint8_t* down = picture->Row(y + 1);
      uint8_t* g = gradient->Row(y);
      for (int32_t x = 1; x < W - 1; ++x) {
        const int32_t l = (x - 1) * 4, c = x * 4, r = (x + 1) * 4;
        int32_t dh = 0, dv = 0;
        for (int k = 0; k < 4; ++k) {
          const int32_t left = (up[l + k] + mid[l + k] + down[l + k]) / 3;
          const int32_t right = (up[r + k] + mid[r + k] + down[r + k]) / 3;
          const int32_t above = (up[l + k] + up[c + k] + up[r + k]) / 3;
          const int32_t below = (down[l + k] + down[c + k] + down[r + k]) / 3;
          dh += std::abs(left - right);
          dv += std::abs(above - below);
        }
        g[x] = (uint8_t)std::min(255, std::max(dh, dv));
      }
    }
  });
  return 1;
}

int CImageSegment::LabelFlatAreas(const ImageMask8* gradient, ImageGray16* labels) {
  m_nRegionCount = 0;
  if (!gradient || gradient->IsEmpty() || !labels) return 0;
  const int32_t W = gradient->width, H = gradient->height;
  if (!labels->Create(W, H)) return 0;
  std::memset(labels->data, 0, labels->byteSize);
  std::vector<uint32_t> firstPixel;  // by region number
  if (!platform::TryResize(firstPixel, (size_t)kSegmentMaxRegions + 1)) return 0;
  uint16_t* L = labels->Pixels();
  const uint8_t* G = gradient->data;
  const int32_t flat = m_nFlatThreshold;
  for (int32_t y = 0; y < H; ++y) {
    uint32_t current = 0;
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = (size_t)y * W + x;
      if (G[i] > flat) {
        current = 0;
        continue;
      }
      const uint32_t above = y > 0 ? L[i - W] : 0;
      if (current == 0) {
        if (above != 0) {
          current = above;
        } else {
          if (m_nRegionCount >= kSegmentMaxRegions) {
            m_nRegionCount = 65536;
            return 1;
          }
          current = (uint32_t)++m_nRegionCount;
          firstPixel[current] = (uint32_t)i;
        }
      } else if (above != 0 && above != current) {
        // Two areas meet: the larger number becomes the smaller, from its first pixel on.
        const uint32_t keep = std::min(current, above), drop = std::max(current, above);
        for (size_t j = firstPixel[drop]; j < i; ++j)
          if (L[j] == drop) L[j] = (uint16_t)keep;
        current = keep;
      }
      L[i] = (uint16_t)current;
    }
  }
  for (int32_t x = 0; x < W; ++x) L[x] = L[(size_t)(H - 1) * W + x] = kSegmentBoundary;
  for (int32_t y = 0; y < H; ++y) L[(size_t)y * W] = L[(size_t)y * W + W - 1] = kSegmentBoundary;
  return 1;
}

bool CImageSegment::TouchesRegion(int32_t x, int32_t y) const {
  const int32_t W = m_pLabels->width, H = m_pLabels->height;
  const uint16_t* p = m_pLabels->Pixels() + (size_t)y * W + x;
  return (x > 0 && IsRegion(p[-1])) || (x < W - 1 && IsRegion(p[1])) || (y > 0 && IsRegion(p[-W])) ||
         (y < H - 1 && IsRegion(p[W]));
}

void CImageSegment::FloodPixel(uint32_t i, int32_t level) {
  const int32_t W = m_pLabels->width, H = m_pLabels->height;
  const int32_t x = (int32_t)(i % (uint32_t)W), y = (int32_t)(i / (uint32_t)W);
  uint16_t* p = m_pLabels->Pixels() + i;
  if (*p != 0) return;
  uint16_t found = 0;
  auto look = [&](bool inside, uint16_t v) {
    if (!inside || !IsRegion(v)) return;
    if (found == 0)
      found = v;
    else if (found != v)
      found = kSegmentBoundary;
  };
  look(x > 0, x > 0 ? p[-1] : 0);
  look(x < W - 1, x < W - 1 ? p[1] : 0);
  look(y > 0, y > 0 ? p[-W] : 0);
  look(y < H - 1, y < H - 1 ? p[W] : 0);
  if (found == 0) return;
  *p = found;
  if (found == kSegmentBoundary) return;
  const uint8_t* g = m_gradient.data + i;
  auto push = [&](bool inside, int32_t offset) {
    if (inside && p[offset] == 0 && g[offset] <= level) m_queue.push_back((uint32_t)((int64_t)i + offset));
  };
  push(x > 0, -1);
  push(x < W - 1, 1);
  push(y > 0, -W);
  push(y < H - 1, W);
}

int CImageSegment::Flood(int32_t pass) {
  (void)pass;
  m_queue.clear();
  if (!m_pLabels || m_pLabels->IsEmpty() || m_gradient.IsEmpty() || m_gradient.width != m_pLabels->width ||
      m_gradient.height != m_pLabels->height)
    return 0;
  const int32_t W = m_pLabels->width, H = m_pLabels->height;
  const size_t n = (size_t)W * H;
  const uint16_t* L = m_pLabels->Pixels();
  const uint8_t* G = m_gradient.data;
  const int32_t firstLevel = m_nFlatThreshold + 1;

  // After a level is drained, no unlabelled pixel at or below it touches a region (it would have
  // been queued by the scan or by the neighbour that took the region). So every later scan finds
  // only pixels of its own gradient, which are collected in raster order once.
  std::vector<uint32_t> start(257, 0), byLevel;
  bool buckets = !m_bScanAllLevels;
  if (buckets) {
    for (size_t i = 0; i < n; ++i)
      if (L[i] == 0 && G[i] > firstLevel) ++start[(size_t)G[i] + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    buckets = platform::TryResize(byLevel, (size_t)start[256]);
    if (buckets) {
      std::vector<uint32_t> fill(start.begin(), start.end() - 1);
      for (size_t i = 0; i < n; ++i)
        if (L[i] == 0 && G[i] > firstLevel) byLevel[fill[G[i]]++] = (uint32_t)i;
    }
  }

  const bool ok = platform::TryRun([&] {
  for (int32_t level = firstLevel; level <= 255; ++level) {
    m_queue.clear();
    auto consider = [&](uint32_t i) {
      if (L[i] == 0 && G[i] <= level && TouchesRegion((int32_t)(i % (uint32_t)W), (int32_t)(i / (uint32_t)W)))
        m_queue.push_back(i);
    };
    if (!buckets || level == firstLevel) {
      for (size_t i = 0; i < n; ++i) consider((uint32_t)i);
    } else {
      for (uint32_t k = start[(size_t)level]; k < start[(size_t)level + 1]; ++k) consider(byLevel[k]);
    }
    for (size_t head = 0; head < m_queue.size(); ++head) FloodPixel(m_queue[head], level);
    if ((level + 1) % 10 == 0) SetProgress(40);
  }
  });
  m_queue.clear();
  return ok ? 1 : 0;
}

int CImageSegment::RemoveSmallRegions() {
  if (!m_pLabels || m_pLabels->IsEmpty()) return 0;
  const int32_t W = m_pLabels->width, H = m_pLabels->height;
  std::vector<uint32_t> count;
  if (!platform::TryResize(count, (size_t)65536)) return 0;
  uint16_t* L = m_pLabels->Pixels();
  for (size_t i = 0; i < (size_t)W * H; ++i) ++count[L[i]];
  for (int32_t y = 1; y < H - 1; ++y) {
    uint16_t* row = L + (size_t)y * W;
    for (int32_t x = 1; x < W - 1; ++x)
      if (row[x] == kSegmentBoundary || count[row[x]] < (uint32_t)kSegmentMinRegionPixels) row[x] = 0;
  }
  return Flood(2);
}
