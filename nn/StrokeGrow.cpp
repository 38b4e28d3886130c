/*
 * Spreads the stroke labels over a photo and turns the kept region into an inside and an object
 * mask. GrowFromStrokes drives the steps: the strokes become labels in m_labels, BuildEdgeMap
 * fills m_edges, Grow floods the labels across weak edges, and WriteMasks adds the unknown band.
 * Labels and edge map must have the same size when Grow starts, so the labels of a reduced photo
 * are reduced too. A step that returns 0 ends the run.
 */
#include "nn/StrokeGrow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

// Byte of an edge-map pixel toward each neighbour.
constexpr int kRight = 0, kLeft = 1, kBelow = 2, kAbove = 3;

}  // namespace

CStrokeGrow::CStrokeGrow() = default;

CStrokeGrow::~CStrokeGrow() {
  m_edges.Free();
  m_labels.Free();
}

int CStrokeGrow::GrowFromStrokes(const ImageMask8* strokes, ImageMask8* inside, ImageMask8* object,
                                 const ImageBGRA16* photo) {
  if (!strokes || strokes->IsEmpty() || !inside || !object || !photo || photo->IsEmpty()) return 0;
  const int32_t W = photo->width, H = photo->height;
  if (strokes->width != W || strokes->height != H) return 0;
  if (!m_labels.Create(W, H)) return 0;
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    // Spaces the codes out to drop 80, unsure 160 and keep 240; 0 marks a pixel still to be
    // labelled.
    for (size_t i = (size_t)y0 * W; i < (size_t)y1 * W; ++i) m_labels.data[i] = (uint8_t)(strokes->data[i] * 80);
  });

  const int32_t longSide = std::max(W, H);
  const bool reduce = longSide > kStrokeGrowFullSide;
  if (reduce) {
    // A 4000 x 3000 photo is worked on at 1024 x 768.
    const int32_t w = W >= H ? kStrokeGrowSide : std::max(1, W * kStrokeGrowSide / H);
    const int32_t h = W >= H ? std::max(1, H * kStrokeGrowSide / W) : kStrokeGrowSide;
    ImageBGRA16 small;
    CImageSize size;
    size.m_nSubRangeStart = -1;  // no progress of its own: the caller shows a busy indicator
    int ok = size.ResampleBilinear(photo, &small, w, h) && BuildEdgeMap(&small) && ReduceStrokes(w, h);
    small.Free();
    if (!ok) return 0;
  } else if (!BuildEdgeMap(photo)) {
    return 0;
  }
  if (!Grow()) return 0;
  // WriteMasks finds the kept region by 255 and its border by 0, so this has to come first.
  for (size_t i = 0; i < (size_t)m_labels.width * m_labels.height; ++i)
    m_labels.data[i] = m_labels.data[i] > 200 ? 255 : 0;  // only keep survives
  if (!reduce) return WriteMasks(inside, object);
  // Enlarged straight into the callers' masks, which keep their memory when already that size.
  ImageMask8 smallInside, smallObject;
  const int ok = WriteMasks(&smallInside, &smallObject) && smallInside.ResizeBilinear(inside, W, H) &&
                 smallObject.ResizeBilinear(object, W, H);
  smallInside.Free();
  smallObject.Free();
  return ok;
}

int CStrokeGrow::BuildEdgeMap(const ImageBGRA16* photo) {
  if (!photo || photo->IsEmpty()) return 0;
  const int32_t W = photo->width, H = photo->height;
  ImageBGRA8 ycc;
  ImageMask8 texture, blurred;
  auto fail = [&] {
    ycc.Free();
    texture.Free();
    blurred.Free();
    return 0;
  };
  if (!ycc.Create(W, H) || !ConvertBGRA16ToBGRA8(photo, &ycc) || !texture.Create(W, H)) return fail();
  // From here on byte 2 holds Y and bytes 0 and 1 the chroma, the positions the loops below read.
  ycc.RGBToYCbCr();
  // Texture: the spread of Y over the 3 x 3 neighbourhood; the outermost pixels keep alpha.
  ForEachRowBand(H, (int64_t)W * 9, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* p = ycc.Row(y);
      uint8_t* t = texture.Row(y);
      for (int32_t x = 0; x < W; ++x) {
        if (y == 0 || y == H - 1 || x == 0 || x == W - 1) {
          t[x] = p[x * 4 + 3];
          continue;
        }
        int lo = 255, hi = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          const uint8_t* q = ycc.Row(y + dy) + (x - 1) * 4 + 2;
          for (int dx = 0; dx < 3; ++dx) lo = std::min<int>(lo, q[dx * 4]), hi = std::max<int>(hi, q[dx * 4]);
        }
        t[x] = (uint8_t)(hi - lo);
      }
    }
  });
  CGaussBlur blur;
  AdoptStep(blur, 0, 0);
  if (!blur.BlurMask8(&texture, &blurred, 2.0) || !m_edges.Create(W, H)) return fail();
  std::memset(m_edges.data, 0, m_edges.byteSize);
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* p = ycc.Row(y);
      const uint8_t* b = blurred.Row(y);
      // The blurred texture takes over the alpha byte, so the distance finds its four terms in one
      // pixel. This has to wait for the texture pass, which still copies the old alpha on the
      // outermost pixels.
      for (int32_t x = 0; x < W; ++x) p[x * 4 + 3] = b[x];
    }
  });
  if (W >= 3 && H >= 3) {
    ForEachRowBand(H - 2, (int64_t)W * 16, [&](int32_t r0, int32_t r1) {
      for (int32_t y = r0 + 1; y < r1 + 1; ++y) {
        uint8_t* e = m_edges.Row(y);
        for (int32_t x = 1; x < W - 1; ++x) {
          const uint8_t* p = ycc.Pixel(x, y);
          auto distance = [&](const uint8_t* q) {
            const int dY = std::abs(q[2] - p[2]), dA = std::abs(q[3] - p[3]);
            const int dC = std::max(std::abs(q[1] - p[1]), std::abs(q[0] - p[0]));
            // Brightness counts least: differences of 10 in Y, 3 in texture and 5 in the stronger
            // chroma give 5 + 18 + 20 = 43, an edge first crossed at threshold 44. Both pixels of
            // an interior pair get the same value.
            return (uint8_t)std::min(255, dY / 2 + 6 * dA + 4 * dC);
          };
          uint8_t* o = e + x * 4;
          o[kAbove] = distance(ycc.Pixel(x, y - 1));
          o[kBelow] = distance(ycc.Pixel(x, y + 1));
          o[kLeft] = distance(p - 4);
          o[kRight] = distance(p + 4);
        }
      }
    });
  }
  ycc.Free();
  texture.Free();
  blurred.Free();
  return 1;
}

int CStrokeGrow::ReduceStrokes(int32_t w, int32_t h) {
  if (m_labels.IsEmpty() || w < 1 || h < 1) return 0;
  const int32_t W = m_labels.width, H = m_labels.height;
  ImageMask8 small;
  if (!small.Create(w, h)) return 0;
  for (int32_t y = 0; y < h; ++y) {
    // Labels are picked, not blended: the average of drop (80) and keep (240) would be 160, which
    // is unsure.
    const uint8_t* s = m_labels.Row((int32_t)((int64_t)y * H / h));
    uint8_t* d = small.Row(y);
    for (int32_t x = 0; x < w; ++x) d[x] = s[(int64_t)x * W / w];
  }
  m_labels.Free();
  m_labels = small;
  return 1;
}

// Restarts the queue with every unlabelled interior pixel that has a labelled neighbour across an
// edge below |threshold|. It writes no label; Grow does so when it takes the pixel off the queue.
int CStrokeGrow::SeedFrontier(int32_t threshold) {
  m_queue.clear();
  m_nQueueHead = 0;
  const int32_t W = m_labels.width, H = m_labels.height;
  if (m_labels.IsEmpty() || m_edges.IsEmpty() || m_edges.width != W || m_edges.height != H) return 0;
  return platform::TryRun([&] {
  for (int32_t y = 1; y < H - 1; ++y) {
    const uint8_t* l = m_labels.Row(y);
    const uint8_t* e = m_edges.Row(y);
    for (int32_t x = 1; x < W - 1; ++x) {
      if (l[x] != 0) continue;
      const uint8_t* o = e + x * 4;
      if ((l[x - W] && o[kAbove] < threshold) || (l[x + W] && o[kBelow] < threshold) ||
          (l[x - 1] && o[kLeft] < threshold) || (l[x + 1] && o[kRight] < threshold))
        m_queue.push_back({x, y});
    }
  }
  }) ? 1 : 0;
}

// Floods breadth-first once per threshold, so weak edges are crossed everywhere before stronger
// ones. A label, once set, is never changed. The outermost pixels keep their stroke labels and can
// pass them inward, but are not grown into. Without strokes nothing is queued and the map stays 0.
int CStrokeGrow::Grow() {
  const int32_t W = m_labels.width, H = m_labels.height;
  if (m_labels.IsEmpty() || m_edges.IsEmpty() || m_edges.width != W || m_edges.height != H) return 0;
  // Once a threshold's growing is done, no unlabelled pixel has a labelled neighbour across an
  // edge below it: the scan or the neighbour that got labelled queued it. So the frontier of
  // the next threshold T holds only pixels with an edge byte in T - 4 .. T - 1, listed per
  // step of 4 in raster order once.
  std::vector<uint32_t> first, list;
  // If the lists cannot be built, for instance for lack of memory, SeedFrontier finds the seeds by
  // scanning the map at every threshold.
  const bool listed = !m_bScanEveryThreshold && W >= 3 && H >= 3 && ListFrontierCandidates(first, list);
  bool ok = true;
  for (int32_t threshold = 4; threshold <= 260 && ok; threshold += 4) {
    if (!listed) {
      if (!SeedFrontier(threshold)) return 0;
    } else {
      m_queue.clear();
      m_nQueueHead = 0;
      // Threshold 40 uses step 9, edge bytes 36 to 39. Threshold 256 uses the last step, 63, and
      // already lets every byte pass, so 260 has nothing left to seed.
      const size_t step = (size_t)threshold / 4 - 1;
      ok = platform::TryRun([&] {
        if (step >= 64) return;
        const uint32_t end = first[step + 1];
        for (uint32_t k = first[step]; k < end; ++k) {
          if (k + 16 < end) {
            const uint32_t a = list[k + 16];
            __builtin_prefetch(m_labels.data + a - W);
            __builtin_prefetch(m_labels.data + a + W);
            __builtin_prefetch(m_edges.data + (size_t)a * 4);
          }
          const uint32_t i = list[k];
          const uint8_t* l = m_labels.data + i;
          // The lists date from before the growing, so an entry may be labelled by now or still
          // lack a labelled neighbour. The latter is not lost: a neighbour labelled later queues
          // it.
          if (*l) continue;
          const uint8_t* o = m_edges.data + (size_t)i * 4;
          if ((l[-W] && o[kAbove] < threshold) || (l[W] && o[kBelow] < threshold) ||
              (l[-1] && o[kLeft] < threshold) || (l[1] && o[kRight] < threshold))
            m_queue.push_back({(int32_t)(i % (uint32_t)W), (int32_t)(i / (uint32_t)W)});
        }
      });
      if (!ok) break;
    }
    ok = platform::TryRun([&] {
    while (m_nQueueHead < m_queue.size()) {
      if (m_nQueueHead + 16 < m_queue.size()) {
        // The queue runs along every region's front at once: fetch ahead.
        const Point ahead = m_queue[m_nQueueHead + 16];
        const uint8_t* l = m_labels.Pixel(ahead.x, ahead.y);
        __builtin_prefetch(l - W);
        __builtin_prefetch(l);
        __builtin_prefetch(l + W);
        __builtin_prefetch(m_edges.Pixel(ahead.x, ahead.y));
      }
      const Point pt = m_queue[m_nQueueHead++];
      uint8_t* l = m_labels.Pixel(pt.x, pt.y);
      // Several neighbours can queue a pixel before its turn; the first entry labels it and the
      // others end here.
      if (*l) continue;
      // The region that reached it: the first labelled neighbour across an edge below the
      // threshold. A labelled neighbour across a strong edge (the object beside the ground
      // that arrives) must not win, or the kept region leaks into the background.
      const uint8_t* o = m_edges.Pixel(pt.x, pt.y);
      const uint8_t near[4] = {l[-W], l[W], l[-1], l[1]};
      const uint8_t edge[4] = {o[kAbove], o[kBelow], o[kLeft], o[kRight]};
      uint8_t label = 0;
      // If two regions qualify, the order above, below, left, right decides, not the weaker edge.
      for (int k = 0; k < 4 && !label; ++k)
        if (near[k] && edge[k] < threshold) label = near[k];
      for (int k = 0; k < 4 && !label; ++k) label = near[k];
      *l = label;
      // The limits keep the queue to interior pixels, whose four neighbours can be read without a
      // check: with H = 100 the last row queued is 98.
      if (pt.y < H - 2 && l[W] == 0 && o[kBelow] < threshold) m_queue.push_back({pt.x, pt.y + 1});
      if (pt.y > 1 && l[-W] == 0 && o[kAbove] < threshold) m_queue.push_back({pt.x, pt.y - 1});
      if (pt.x < W - 2 && l[1] == 0 && o[kRight] < threshold) m_queue.push_back({pt.x + 1, pt.y});
      if (pt.x > 1 && l[-1] == 0 && o[kLeft] < threshold) m_queue.push_back({pt.x - 1, pt.y});
    }
    });
  }
  m_queue.clear();
  m_nQueueHead = 0;
  return ok ? 1 : 0;
}

// A counting sort in two sweeps: the first counts entries per band and step, the sums turn the
// counts into write positions, and the second fills the list. Each band owns a stretch of every
// step, so the bands can write in parallel without locks.
int CStrokeGrow::ListFrontierCandidates(std::vector<uint32_t>& first, std::vector<uint32_t>& list) {
  const int32_t W = m_labels.width, H = m_labels.height;
  constexpr int32_t kSteps = 64;
  const int32_t bandRows = std::max<int32_t>(1, (H + 63) / 64);
  const int32_t bands = (H + bandRows - 1) / bandRows;
  std::vector<uint32_t> offset;
  if (!platform::TryResize(offset, (size_t)bands * kSteps) || !platform::TryResize(first, (size_t)kSteps + 1))
    return 0;
  // Every interior pixel once under each step that one of its four edge bytes falls in.
  auto sweep = [&](bool fill) {
    platform::ParallelFor(
        0, H, bandRows,
        [&](int64_t r0, int64_t r1) {
          // The band's counters are found from its first row, so both sweeps need bands that start
          // at multiples of bandRows; hence the exact split.
          uint32_t* slot = &offset[(size_t)(r0 / bandRows) * kSteps];
          for (int64_t y = std::max<int64_t>(r0, 1); y < std::min<int64_t>(r1, H - 1); ++y)
            for (int32_t x = 1; x < W - 1; ++x) {
              const uint32_t i = (uint32_t)(y * W + x);
              const uint8_t* o = m_edges.data + (size_t)i * 4;
              const int32_t a = o[0] >> 2, b = o[1] >> 2, c = o[2] >> 2, d = o[3] >> 2;
              // Repeated steps become -1 and are skipped: bytes 5, 6, 90 and 7 fall in steps 1, 1,
              // 22 and 1, so the pixel is listed once under 1 and once under 22.
              for (const int32_t k : {a, b == a ? -1 : b, c == a || c == b ? -1 : c,
                                      d == a || d == b || d == c ? -1 : d}) {
                if (k < 0) continue;
                if (fill)
                  list[slot[k]++] = i;
                else
                  ++slot[k];
              }
            }
        },
        platform::ParallelSplit::kExact);
  };
  sweep(false);
  uint32_t total = 0;
  // Going through the bands inside each step keeps a step in raster order. If two bands have 3 and
  // 2 entries in step 0, they start at 0 and 3, and step 1 starts at 5.
  for (int32_t k = 0; k < kSteps; ++k) {
    first[(size_t)k] = total;
    for (int32_t b = 0; b < bands; ++b) {
      const uint32_t c = offset[(size_t)b * kSteps + k];
      offset[(size_t)b * kSteps + k] = total;
      total += c;
    }
  }
  first[kSteps] = total;
  if (!platform::TryResize(list, (size_t)total)) return 0;
  sweep(true);
  return 1;
}

// Both masks start as copies of the labels, which must be 0 or 255 by now. Around each kept
// interior pixel with a 0 beside it, a square is then set to 0 in |inside| and to 255 in |object|.
int CStrokeGrow::WriteMasks(ImageMask8* inside, ImageMask8* object) {
  if (!inside || !object || m_labels.IsEmpty()) return 0;
  const int32_t W = m_labels.width, H = m_labels.height;
  if (!inside->Create(W, H) || !object->Create(W, H)) return 0;
  std::memcpy(inside->data, m_labels.data, (size_t)W * H);
  std::memcpy(object->data, m_labels.data, (size_t)W * H);
  const bool edges = !m_edges.IsEmpty() && m_edges.width == W && m_edges.height == H;

  // Boundary pixels of the kept region and their band half-widths.
  struct Band {
    int32_t x, y, d;
  };
  std::vector<Band> bands;
  const int32_t b = std::max(5, std::max(W, H) / 20);
  int32_t widest = 0;
  if (!platform::TryRun([&] {
        for (int32_t y = 1; y < H - 1; ++y) {
          const uint8_t* l = m_labels.Row(y);
          for (int32_t x = 1; x < W - 1; ++x) {
            if (l[x] != 255 || (l[x - W] && l[x + W] && l[x - 1] && l[x + 1])) continue;
            int64_t sum = 0, count = 0;
            for (int32_t v = std::max(0, y - 3); v <= std::min(H - 1, y + 3); ++v)
              for (int32_t u = std::max(0, x - 3); u <= std::min(W - 1, x + 3); ++u, ++count) {
                if (!edges) continue;
                const uint8_t* e = m_edges.Pixel(u, v);
                sum += e[0] + e[1] + e[2] + e[3];
              }
            // The mean of the four-byte sums over a window of up to 7 x 7 pixels. Without a
            // matching edge map it is 0, which gives the widest band.
            const int64_t m = sum / count;
            // For a long side of 1024, b is 51: a mean of 0 gives 51 + 5 = 56, a mean of 64 gives
            // 3 + 5 = 8, and from 128 on it is 5.
            const int32_t d = m >= 128 ? 5 : (int32_t)(b * std::pow((128.0 - (double)m) / 128.0, 4.0)) + 5;
            widest = std::max(widest, d);
            bands.push_back({x, y, d});
          }
        }
      }))
    return 0;
  // Each row clears what the bands of the rows around it reach; bands are in row order.
  std::vector<size_t> rowStart;
  if (!platform::TryResize(rowStart, (size_t)H + 1)) return 0;
  for (int32_t y = 0, k = 0; y <= H; ++y) {
    while (k < (int32_t)bands.size() && bands[(size_t)k].y < y) ++k;
    // The first band in row y or later; rowStart[H] is the number of bands and closes the last
    // row's range.
    rowStart[(size_t)y] = (size_t)k;
  }
  ForEachRowBand(H, (int64_t)W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* in = inside->Row(y);
      uint8_t* ob = object->Row(y);
      // No band further away than the widest can reach this row; nearer ones are still tested
      // against their own reach. Rows collect their bands, so parallel workers never write the
      // same row.
      const int32_t v0 = std::max(0, y - widest), v1 = std::min(H - 1, y + widest);
      for (size_t k = rowStart[(size_t)v0]; k < rowStart[(size_t)v1 + 1]; ++k) {
        const Band& band = bands[k];
        if (std::abs(band.y - y) > band.d) continue;
        const int32_t u0 = std::max(0, band.x - band.d), u1 = std::min(W - 1, band.x + band.d);
        std::memset(in + u0, 0, (size_t)(u1 - u0 + 1));
        std::memset(ob + u0, 255, (size_t)(u1 - u0 + 1));
      }
    }
  });
  return 1;
}
