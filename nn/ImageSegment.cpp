/*
 * Grows the flat areas of a photo's colour gradient into numbered regions. Run makes an 8-bit copy
 * and passes it to Segment, which stores the gradient of a blurred copy, seeds the label map,
 * floods it, then clears boundaries and small regions and floods again. The flood methods share
 * m_gradient, m_pLabels, m_queue and m_nFlatThreshold, so gradient and seeds must exist at the
 * same size before Flood is called. While a flood runs, a label changes only from 0 to a region
 * number or a boundary.
 */
#include "nn/ImageSegment.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algorithms/filters/GaussBlur.h"
#include "core/AreaReduce.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "platform/Parallel.h"
#include "platform/Failure.h"

namespace {

// Open pixels (0) and drawn boundaries are both no region: neither can claim a neighbouring pixel.
bool IsRegion(uint16_t label) { return label != 0 && label != kSegmentBoundary; }

// out[j] = (a[j] + b[j] + c[j]) / 3; the sum times 21846 >> 16 is exact up to 765.
void Mean3(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, size_t n) {
  size_t j = 0;
#if defined(__SSE2__)
  // 21846 is 65538 / 3, and taking the high half of the product is the shift by 16. A sum of 765
  // gives 16712190 >> 16 = 255, so the pack to bytes never has to saturate.
  const __m128i zero = _mm_setzero_si128(), third = _mm_set1_epi16((short)21846);
  for (; j + 16 <= n; j += 16) {
    const __m128i va = _mm_loadu_si128((const __m128i*)(a + j));
    const __m128i vb = _mm_loadu_si128((const __m128i*)(b + j));
    const __m128i vc = _mm_loadu_si128((const __m128i*)(c + j));
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)),
                                     _mm_unpacklo_epi8(vc, zero));
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)),
                                     _mm_unpackhi_epi8(vc, zero));
    _mm_storeu_si128((__m128i*)(out + j),
                     _mm_packus_epi16(_mm_mulhi_epu16(lo, third), _mm_mulhi_epu16(hi, third)));
  }
#endif
  for (; j < n; ++j) out[j] = (uint8_t)(((uint32_t)a[j] + b[j] + c[j]) * 21846u >> 16);
}

// out[j] = |a[j] - b[j]|.
void AbsDiff(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
  size_t j = 0;
#if defined(__SSE2__)
  for (; j + 16 <= n; j += 16) {
    const __m128i va = _mm_loadu_si128((const __m128i*)(a + j));
    const __m128i vb = _mm_loadu_si128((const __m128i*)(b + j));
    // Saturating subtraction leaves 0 where the result would be negative, so at most one side of
    // the OR is nonzero: 10 and 30 give 0 | 20 = 20.
    _mm_storeu_si128((__m128i*)(out + j), _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va)));
  }
#endif
  for (; j < n; ++j) out[j] = (uint8_t)std::abs((int32_t)a[j] - b[j]);
}

// g[x] = min(255, max(sum of the four bytes of dh, of dv)) for count pixels.
void GradientRow(const uint8_t* dh, const uint8_t* dv, uint8_t* g, int32_t count) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0x00FF00FF), word = _mm_set1_epi32(0xFFFF);
  // Sums the four bytes of each pixel: bytes 1, 2, 3, 4 first become the 16-bit pairs 1 + 2 and 3
  // + 4, then 3 + 7 = 10 in one 32-bit lane.
  auto sum4 = [&](const uint8_t* p) {
    const __m128i v = _mm_loadu_si128((const __m128i*)p);
    const __m128i t = _mm_add_epi32(_mm_and_si128(v, low), _mm_and_si128(_mm_srli_epi32(v, 8), low));
    return _mm_add_epi32(_mm_and_si128(t, word), _mm_srli_epi32(t, 16));
  };
  for (; x + 8 <= count; x += 8) {
    const __m128i a = sum4(dh + x * 4), b = sum4(dv + x * 4);
    const __m128i c = sum4(dh + x * 4 + 16), d = sum4(dv + x * 4 + 16);
    // Sums are at most 1020: max as 16-bit lanes, then saturate to bytes.
    const __m128i m = _mm_max_epi16(_mm_packs_epi32(a, c), _mm_packs_epi32(b, d));
    // Only eight bytes are stored, one per pixel; a 16-byte store could run past the end of the
    // row.
    _mm_storel_epi64((__m128i*)(g + x), _mm_packus_epi16(m, m));
  }
#endif
  for (; x < count; ++x) {
    const uint8_t* h = dh + x * 4;
    const uint8_t* v = dv + x * 4;
    const int32_t sh = h[0] + h[1] + h[2] + h[3], sv = v[0] + v[1] + v[2] + v[3];
    g[x] = (uint8_t)std::min(255, std::max(sh, sv));
  }
}

}  // namespace

CImageSegment::CImageSegment() = default;

CImageSegment::~CImageSegment() { m_gradient.Free(); }

int CImageSegment::Run() {
  auto* labels = static_cast<ImageGray16*>(const_cast<void*>(m_pParams));
  if (!labels || !m_pSource || m_pSource->IsEmpty()) return 0;
  ImageBGRA8 picture;
  if (!picture.Create(m_pSource->width, m_pSource->height))
    return platform::Fail("memory", "out of memory", ENOMEM);
  // A region count of 0 counts as failure, so Run also returns 0 for a photo without any flat
  // area.
  int ok = ConvertBGRA16ToBGRA8(m_pSource, &picture) && Segment(&picture, labels) > 0;
  picture.Free();
  return ok ? 1 : 0;
}

int32_t CImageSegment::Segment(const ImageBGRA8* picture, ImageGray16* labels) {
  if (!picture || picture->IsEmpty() || !labels) return 0;
  ImageBGRA8 blurred;
  CGaussBlur blur;
  AdoptStep(blur, 0, 0);
  // Both floods climb this gradient of the blurred photo, whichever way SeedRegions finds its
  // seeds.
  int ok = blur.BlurBGRA8(picture, &blurred, 1.5) && GradientMap(&blurred, &m_gradient);
  blurred.Free();
  if (!ok) return 0;
  // SeedRegions sizes and fills the label map.
  m_pLabels = labels;
  // LabelFlatAreas reports an overflow as success with the count at 65536, so the count has to be
  // tested here, before an incomplete map is flooded.
  if (!SeedRegions(picture, labels) || m_nRegionCount > kSegmentMaxRegions) return 0;
  if (!Flood(1) || !RemoveSmallRegions()) return 0;
  // Counts the numbers handed out, including those since merged or dissolved, so the map may hold
  // fewer regions.
  return m_nRegionCount;
}

int CImageSegment::SeedRegions(const ImageBGRA8* picture, ImageGray16* labels) {
  // Set anew on each call, so a threshold chosen beforehand has no effect; the floods then start
  // at level 13.
  m_nFlatThreshold = 12;
  if (!picture || picture->IsEmpty() || !labels) return 0;
  const int32_t W = picture->width, H = picture->height;
  // Both ways below fill every label.
  if (!labels->Create(W, H)) return 0;
  const int32_t longSide = std::max(W, H);
  // This way reads m_gradient, which GradientMap must already have filled at the picture's size.
  // The reduced way below makes a gradient of its own from the picture passed in.
  if (longSide <= kSegmentFullSeedSide) return LabelFlatAreas(&m_gradient, labels);

  // 4000 x 3000 becomes 512 x 384. For 6000 x 10 the height comes out as 0, which the call below
  // raises to 1.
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
        // Rounding down keeps the index inside the small map: row 2999 of 3000 reads row 383 of
        // 384. The small map's one-pixel frame becomes rows 0 to 7 here; RemoveSmallRegions later
        // reopens all but the outermost.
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
  // Grey is finished for the whole picture first, because the gradient of a row also reads the A
  // bytes of the rows above and below.
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* p = picture->Row(y);
      // Red 200, green 100, blue 50 give (600 + 600 + 50) / 10 = 125.
      for (int32_t x = 0; x < W; ++x, p += 4) p[3] = (uint8_t)((3 * p[2] + 6 * p[1] + p[0]) / 10);
    }
  });
  // The loop below writes inner pixels only, so the frame keeps 255, which is above the flatness
  // threshold and never becomes a seed.
  std::memset(gradient->data, 255, (size_t)W * H);
  if (H < 3 || W < 3) return 1;
  // Per row, all four bytes alike: the means of every column triple (the columns left and right
  // of a pixel) and of every row triple of the rows above and below, then their differences.
  const size_t bytes = (size_t)W * 4;
  // A piece without buffers leaves its rows at 255, so one failed piece must fail the whole call.
  std::atomic<bool> failed{false};
  // Pieces of several rows: each sets up its own row buffers.
  platform::ParallelFor(0, H - 2, std::max(8, (H - 2) / 256), [&](int64_t r0, int64_t r1) {
    std::vector<uint8_t> column, above, below, dh, dv;
    if (!platform::TryResize(column, bytes) || !platform::TryResize(above, bytes) ||
        !platform::TryResize(below, bytes) || !platform::TryResize(dh, bytes) || !platform::TryResize(dv, bytes)) {
      failed = true;
      return;
    }
    const size_t inner = bytes - 8;  // bytes of the pixels 1 .. W - 2
    for (int32_t y = (int32_t)r0 + 1; y < (int32_t)r1 + 1; ++y) {
      const uint8_t* up = picture->Row(y - 1);
      const uint8_t* down = picture->Row(y + 1);
      Mean3(up, picture->Row(y), down, column.data(), bytes);
      Mean3(up, up + 4, up + 8, above.data() + 4, inner);
      Mean3(down, down + 4, down + 8, below.data() + 4, inner);
      // Bytes 0 and 8 belong to the pixels left and right of pixel 1, hence the offset of 4 in the
      // output. A difference of 3 in all four bytes sums to 12 and is still flat; 4 gives 16 and
      // is not.
      AbsDiff(column.data(), column.data() + 8, dh.data() + 4, inner);
      AbsDiff(above.data() + 4, below.data() + 4, dv.data() + 4, inner);
      GradientRow(dh.data() + 4, dv.data() + 4, gradient->Row(y) + 1, W - 2);
    }
  });
  return failed ? 0 : 1;
}

// One raster scan: a flat pixel continues the run to its left, else takes the label above, else
// opens a new number. Dropped numbers are not reused, which leaves the gaps in the numbering.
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
          // Stops with the map half labelled and without its frame; the caller has to look at
          // m_nRegionCount, not at the return value.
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
        // Numbers are handed out in raster order, so the kept area began earlier and its
        // firstPixel entry stays right after the merge. Nothing at or after i is labelled yet, so
        // the search can end there.
        for (size_t j = firstPixel[drop]; j < i; ++j)
          if (L[j] == drop) L[j] = (uint16_t)keep;
        current = keep;
      }
      L[i] = (uint16_t)current;
    }
  }
  // Overwrites the outermost pixels so that Flood can take the framed way, which reads neighbours
  // without bounds checks.
  for (int32_t x = 0; x < W; ++x) L[x] = L[(size_t)(H - 1) * W + x] = kSegmentBoundary;
  for (int32_t y = 0; y < H; ++y) L[(size_t)y * W] = L[(size_t)y * W + W - 1] = kSegmentBoundary;
  return 1;
}

// Each bounds test comes before its read, so pixels on the edge of the map are allowed.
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
  // A pixel may be queued by several neighbours; the first entry settles it and the others end
  // here.
  if (*p != 0) return;
  uint16_t found = 0;
  // Neighbours 5, 0, 5, 9 give 5 and then, at the 9, a boundary. No later value can undo that,
  // since a region number never equals kSegmentBoundary.
  auto look = [&](bool inside, uint16_t v) {
    if (!inside || !IsRegion(v)) return;
    if (found == 0)
      found = v;
    else if (found != v)
      found = kSegmentBoundary;
  };
  // The arguments are evaluated before look runs, so the read itself needs the condition too.
  look(x > 0, x > 0 ? p[-1] : 0);
  look(x < W - 1, x < W - 1 ? p[1] : 0);
  look(y > 0, y > 0 ? p[-W] : 0);
  look(y < H - 1, y < H - 1 ? p[W] : 0);
  if (found == 0) return;
  *p = found;
  // A boundary pixel queues nothing, which keeps the two regions it separates from growing through
  // it.
  if (found == kSegmentBoundary) return;
  const uint8_t* g = m_gradient.data + i;
  // Neighbours steeper than the level stay out; the scan at their own level picks them up.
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
  // A map whose outermost pixels all carry a label (as every segmentation's does) never floods
  // them, so the pixels the flood meets all have four neighbours.
  bool framed = !m_bScanAllLevels && W >= 3 && H >= 3;
  const uint16_t* L = m_pLabels->Pixels();
  for (int32_t x = 0; x < W && framed; ++x) framed = L[x] && L[(size_t)(H - 1) * W + x];
  for (int32_t y = 0; y < H && framed; ++y) framed = L[(size_t)y * W] && L[(size_t)y * W + W - 1];
  // -1 means that the map is untouched and can still be scanned. A 0 comes from a flood broken off
  // midway and is passed on.
  int ok = framed ? FloodFramed() : -1;
  if (ok < 0) ok = FloodScanning();
  m_queue.clear();
  return ok;
}

int CImageSegment::FloodScanning() {
  const int32_t W = m_pLabels->width, H = m_pLabels->height;
  const size_t n = (size_t)W * H;
  const uint16_t* L = m_pLabels->Pixels();
  const uint8_t* G = m_gradient.data;
  return platform::TryRun([&] {
    for (int32_t level = m_nFlatThreshold + 1; level <= 255; ++level) {
      m_queue.clear();
      for (size_t i = 0; i < n; ++i)
        if (L[i] == 0 && G[i] <= level && TouchesRegion((int32_t)(i % (uint32_t)W), (int32_t)(i / (uint32_t)W)))
          m_queue.push_back((uint32_t)i);
      // Runs by index because FloodPixel appends to the queue meanwhile. First in, first out lets
      // all regions grow at the same pace within a level.
      for (size_t head = 0; head < m_queue.size(); ++head) FloodPixel(m_queue[head], level);
      if ((level + 1) % 10 == 0) SetProgress(40);
    }
  }) ? 1 : 0;
}

int CImageSegment::FloodFramed() {
  const int32_t W = m_pLabels->width, H = m_pLabels->height;
  uint16_t* L = m_pLabels->Pixels();
  const uint8_t* G = m_gradient.data;
  const int32_t firstLevel = m_nFlatThreshold + 1;
  auto touches = [&](size_t i) {
    return IsRegion(L[i - 1]) || IsRegion(L[i + 1]) || IsRegion(L[i - W]) || IsRegion(L[i + W]);
  };
  // After a level is drained no unlabelled pixel at or below it touches a region: the scan or
  // the neighbour that took the region queued it. So a later level's scan finds only pixels of
  // that very gradient, and the candidates of every level are listed in raster order once, in
  // parallel bands: slot 0 holds the first level's finds, slot g the unlabelled pixels of
  // gradient g above it.
  constexpr int32_t kSlots = 256;
  // At most 64 bands: 3000 rows give bands of 47 rows, 64 of them.
  const int32_t bandRows = std::max<int32_t>(1, (H + 63) / 64);
  const int32_t bands = (H + bandRows - 1) / bandRows;
  std::vector<uint32_t> offset, list;
  if (!platform::TryResize(offset, (size_t)bands * kSlots)) return -1;
  // Runs twice over an unchanged map: first to count the candidates per band and slot, then to
  // write them to the places computed from those counts.
  auto sweep = [&](bool fill) {
    platform::ParallelFor(
        0, H, bandRows,
        [&](int64_t r0, int64_t r1) {
          // Each piece must begin at a multiple of bandRows, or two pieces would share one band's
          // counters.
          uint32_t* slot = &offset[(size_t)(r0 / bandRows) * kSlots];
          for (int64_t y = std::max<int64_t>(r0, 1); y < std::min<int64_t>(r1, H - 1); ++y)
            for (size_t i = (size_t)y * W + 1, e = (size_t)y * W + W - 1; i < e; ++i) {
              if (L[i] != 0) continue;
              const int32_t g = G[i];
              // A low pixel that touches no region gets no slot: the flood queues it once a
              // neighbour joins a region.
              const int32_t k = g > firstLevel ? g : touches(i) ? 0 : -1;
              if (k < 0) continue;
              if (fill)
                list[slot[k]++] = (uint32_t)i;
              else
                ++slot[k];
            }
        },
        platform::ParallelSplit::kExact);
  };
  sweep(false);
  std::vector<uint32_t> first(kSlots + 1, 0);
  uint32_t total = 0;
  for (int32_t k = 0; k < kSlots; ++k) {
    first[(size_t)k] = total;
    // Turns counts into start positions. If slot 14 starts at 10 and two bands hold 3 and 2
    // entries, they write from 10 and 13, and slot 15 starts at 15. Bands in ascending order keep
    // each slot in raster order.
    for (int32_t b = 0; b < bands; ++b) {
      const uint32_t c = offset[(size_t)b * kSlots + k];
      offset[(size_t)b * kSlots + k] = total;
      total += c;
    }
  }
  first[kSlots] = total;
  // The last point at which -1 may be returned, as no label has been changed yet.
  if (!platform::TryResize(list, (size_t)total)) return -1;
  sweep(true);
  return platform::TryRun([&] {
    for (int32_t level = firstLevel; level <= 255; ++level) {
      m_queue.clear();
      if (level == firstLevel) {
        m_queue.assign(list.begin() + first[0], list.begin() + first[1]);
      } else {
        // The candidates lie scattered over the map: fetch their rows ahead.
        const uint32_t end = first[(size_t)level + 1];
        for (uint32_t k = first[(size_t)level]; k < end; ++k) {
          if (k + 8 < end) {
            const uint16_t* ahead = L + list[k + 8];
            __builtin_prefetch(ahead - W);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + W);
          }
          // Contact is tested only now because it depends on what the lower levels have labelled.
          if (L[list[k]] == 0 && touches(list[k])) m_queue.push_back(list[k]);
        }
      }
      for (size_t head = 0; head < m_queue.size(); ++head) {
        const size_t i = m_queue[head];
        if (head + 16 < m_queue.size()) {
          const size_t a = m_queue[head + 16];
          __builtin_prefetch(L + a - W);
          __builtin_prefetch(L + a);
          __builtin_prefetch(L + a + W);
          __builtin_prefetch(G + a - W);
          __builtin_prefetch(G + a + W);
        }
        if (L[i] != 0) continue;
        uint16_t found = 0;
        for (const uint16_t v : {L[i - 1], L[i + 1], L[i - W], L[i + W]}) {
          if (!IsRegion(v) || v == found) continue;
          if (found) {
            found = kSegmentBoundary;
            break;
          }
          found = v;
        }
        L[i] = found;
        if (found == 0 || found == kSegmentBoundary) continue;
        // Frame pixels are all labelled and so are never queued, which keeps the unchecked
        // neighbour reads inside the map.
        for (const size_t j : {i - 1, i + 1, i - W, i + W})
          if (L[j] == 0 && G[j] <= level) m_queue.push_back((uint32_t)j);
      }
      if ((level + 1) % 10 == 0) SetProgress(40);
    }
  }) ? 1 : 0;
}

int CImageSegment::RemoveSmallRegions() {
  if (!m_pLabels || m_pLabels->IsEmpty()) return 0;
  const int32_t W = m_pLabels->width, H = m_pLabels->height;
  std::vector<uint32_t> count;
  if (!platform::TryResize(count, (size_t)65536)) return 0;
  uint16_t* L = m_pLabels->Pixels();
  // All counts are taken before any pixel is cleared, so the order of clearing does not matter.
  for (size_t i = 0; i < (size_t)W * H; ++i) ++count[L[i]];
  for (int32_t y = 1; y < H - 1; ++y) {
    uint16_t* row = L + (size_t)y * W;
    for (int32_t x = 1; x < W - 1; ++x)
      if (row[x] == kSegmentBoundary || count[row[x]] < (uint32_t)kSegmentMinRegionPixels) row[x] = 0;
  }
  // Starts again from the lowest level, so the surviving regions take over the cleared pixels and
  // new boundaries are drawn where they meet.
  return Flood(2);
}
