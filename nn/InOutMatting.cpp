/*
 * Computes an alpha matte and cleaned colours for a photo from two masks, one for what is surely
 * inside and one for what may belong to the object. Run sorts the pixels into foreground,
 * background and undecided, estimates both side colours for each undecided pixel, derives a first
 * alpha from them, and unless a reduced result is wanted refines it with a Laplacian solver. The
 * steps pass their results on through the member images, so their order is fixed. In both colour
 * estimates an A byte of 0 means that the pixel has no estimate yet.
 */
#include "nn/InOutMatting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algorithms/masks/ChannelOP.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "nn/ColorDistance.h"
#include "nn/LaplacianMatting.h"
#include "platform/Failure.h"

namespace {

// Marks a pixel without a distance; real distances are kept below it.
constexpr uint16_t kUnreached = 65535;
constexpr int kCubeBins = 65536;
constexpr int kColourSetBytes = 65536;

// Null or empty images never match, so a true result also means that both can be read.
bool SameSize(const ImageBuffer* a, const ImageBuffer* b) {
  return a && b && !a->IsEmpty() && !b->IsEmpty() && a->width == b->width && a->height == b->height;
}

// 8-bit sRGB of each channel without the primaries correction, packed B, G, R.
uint32_t Plain8(const uint16_t* p) {
  return PackPixel8(SrgbEncodeTable[p[0]], SrgbEncodeTable[p[1]], SrgbEncodeTable[p[2]], 0);
}

// Five bits per channel: red 200, green 100, blue 50 give 25 * 1024 + 12 * 32 + 6 = 25990. The
// largest index is 32767.
uint16_t CubeIndex(uint32_t plain) {
  return (uint16_t)((Channel8(plain, 2) >> 3) * 1024 + (Channel8(plain, 1) >> 3) * 32 + (Channel8(plain, 0) >> 3));
}

double PlainDistance(uint32_t a, uint32_t b) {
  return OpponentDistance8(Channel8(a, 2), Channel8(a, 1), Channel8(a, 0), Channel8(b, 2), Channel8(b, 1),
                           Channel8(b, 0));
}

uint32_t Word8(const uint8_t* p) { return PackPixel8(p[0], p[1], p[2], p[3]); }

// Clears a bin whose count and both neighbours' counts are all below the threshold. The ends of
// the cube have one neighbour each.
void DropRareBins(std::vector<uint32_t>& histogram, uint64_t total) {
  // 100000 pixels give a limit of 50. Below 2000 pixels the limit is 0 and nothing is dropped.
  const uint32_t limit = (uint32_t)(total / 2000);
  const auto rare = [&](int k) { return k < 0 || k >= kCubeBins || histogram[k] < limit; };
  // Clearing in place is sound: a cleared bin was below the limit already, so its neighbour's test
  // comes out the same.
  for (int k = 0; k < kCubeBins; ++k)
    if (histogram[k] && rare(k - 1) && rare(k) && rare(k + 1)) histogram[k] = 0;
}

}  // namespace

CInOutMatting::CInOutMatting() = default;

CInOutMatting::~CInOutMatting() {
  m_trimap.Free();
  m_known.Free();
  m_foreground.Free();
  m_background.Free();
  m_prior.Free();
  m_colour8.Free();
  FreeCells();
}

// Resets each entry after freeing it, so that a second call frees nothing twice and cells beyond
// the image show no colour set.
void CInOutMatting::FreeCells() {
  for (Cell& c : m_cells) {
    std::free(c.colours);
    c = Cell();
  }
}

int CInOutMatting::Run() {
  // Tells the caller why Run returned 0: it is set again only when BuildTrimap finds no undecided
  // pixel to count.
  m_bNoUnknown = 0;
  CopyParams(m_params);
  const InOutMattingParams& p = m_params;
  if (!p.inside || p.inside->IsEmpty() || !p.object || p.object->IsEmpty())
    return platform::Fail("matting", "inside/outside matting without its masks");
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest || m_pDest->IsEmpty())
    return platform::Fail("matting", "inside/outside matting without its images");
  // A mask of another size would be read out of bounds.
  if (!SameSize(p.inside, m_pSource) || !SameSize(p.object, m_pSource) || !SameSize(m_pDest, m_pSource))
    return platform::Fail("matting", "masks or destination differ in size from the photo");

  if (!BuildTrimap()) return 0;
  SetProgress(4);
  if (IsCancelled() || !EstimateColors()) return 0;
  SetProgress(40);
  if (IsCancelled() || !ComputeAlpha()) return 0;
  SetProgress(60);
  // The 8-bit photo is last read in ComputeAlpha, so its memory is released before the solver
  // starts.
  m_colour8.Free();
  // The reduced result ends with the alpha taken directly from the colour estimates; the solver is
  // not run.
  if (p.reduced) {
    m_foreground.Free();
    m_background.Free();
    return 1;
  }
  if (IsCancelled()) return 0;

  // Nothing left to solve (every undecided pixel matched one side exactly): the matte stands.
  bool anyToSolve = false;
  // In m_known 255 marks a settled alpha; anything lower is how far the first alpha is trusted.
  for (int32_t y = 0; y < m_known.height && !anyToSolve; ++y) {
    const uint8_t* k = m_known.Row(y);
    for (int32_t x = 0; x < m_known.width; ++x)
      if (k[x] != 255) {
        anyToSolve = true;
        break;
      }
  }
  if (anyToSolve) {
    ImageGray16 alpha;
    if (!alpha.FromChannel(m_pDest, 3)) return platform::Fail("matting", "out of memory", ENOMEM);
    LaplacianMattingParams rec;
    rec.colour = m_pSource;
    rec.singleWindow = 0;
    rec.alpha = &alpha;
    rec.known = &m_known;
    rec.sweeps = p.sweeps;
    CDoubleLaplacian laplacian;
    AdoptStep(laplacian, 60, 100);
    laplacian.m_pParams = &rec;
    const int ok = laplacian.Run();
    if (ok) {
      const uint16_t* a = alpha.Pixels();
      uint16_t* d = m_pDest->Pixels();
      const size_t n = (size_t)alpha.width * alpha.height;
      // Only alpha is copied back. The colours were already written by FinishColors from the alpha
      // before solving, and they stay.
      for (size_t i = 0; i < n; ++i) d[4 * i + 3] = a[i];
    }
    alpha.Free();
    if (!ok) return 0;
  }
  SetProgress(100);
  m_foreground.Free();
  m_background.Free();
  return 1;
}

// Fills the trimap and starts both colour estimates with the photo's colours where the side is
// certain. Returns 0 on missing memory and also when nothing is undecided, with m_bNoUnknown
// telling the two apart.
int CInOutMatting::BuildTrimap() {
  const ImageBGRA16& src = *m_pSource;
  const int32_t w = src.width, h = src.height;
  if (!m_trimap.Create(w, h) || !m_foreground.Create(w, h) || !m_background.Create(w, h) || !m_colour8.Create(w, h))
    return platform::Fail("matting", "out of memory", ENOMEM);
  const ImageMask8& inside = *m_params.inside;
  const ImageMask8& object = *m_params.object;
  std::vector<int64_t> unknownRows;
  if (!platform::TryResize(unknownRows, (size_t)h, 0)) return 0;
  ForEachRowBand(h, 8 * w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* c8 = m_colour8.Row(y);
      ConvertBGRA16PixelsToBGRA8(src.Row(y), c8, w);
      const uint8_t* a = inside.Row(y);
      const uint8_t* b = object.Row(y);
      uint8_t* t = m_trimap.Row(y);
      uint8_t* f = m_foreground.Row(y);
      uint8_t* k = m_background.Row(y);
      int64_t unknown = 0;
      for (int32_t x = 0; x < w; ++x) {
        // These pixels are copied into the estimates, where the A byte of 255 marks them as
        // present.
        c8[4 * x + 3] = 255;
        std::memset(f + 4 * x, 0, 4);
        std::memset(k + 4 * x, 0, 4);
        // The thresholds differ at 128: an inside value of 128 is not yet inside, an object value
        // of 128 already belongs to the object.
        const bool in = a[x] > 128, may = b[x] >= 128;
        if (in && may) {
          t[x] = kTrimapForeground;
          std::memcpy(f + 4 * x, c8 + 4 * x, 4);
        } else if (!in && !may) {
          t[x] = kTrimapBackground;
          std::memcpy(k + 4 * x, c8 + 4 * x, 4);
        } else {
          // Inside but outside the object contradicts itself: undecided, yet not counted.
          t[x] = kTrimapUnknown;
          unknown += !in;
        }
      }
      // Each row has its own counter, so the bands need no lock; the sum is taken afterwards.
      unknownRows[y] = unknown;
    }
  });
  int64_t unknown = 0;
  for (int64_t n : unknownRows) unknown += n;
  if (unknown == 0) {
    m_bNoUnknown = 1;
    return 0;
  }
  return 1;
}

// SampleColors needs both the prior and the cell colour sets, and the fills need its samples. The
// two fills do not depend on each other.
int CInOutMatting::EstimateColors() {
  if (!BuildPrior()) return 0;
  SetProgress(10);
  if (!BuildCellColorSets()) return 0;
  if (!SampleColors()) return 0;
  SetProgress(20);
  if (!FillColorEstimate(&m_background) || !FillColorEstimate(&m_foreground)) return 0;
  return 1;
}

// Spreads distances from the pixels of one side through undecided pixels only. Each round allows a
// larger colour step, so smooth paths are taken first. A pixel keeps the first distance it gets,
// even if a cheaper path turns up later.
int CInOutMatting::GeodesicDistance(uint8_t marker, ImageGray16* distance) {
  const ImageBGRA16& src = *m_pSource;
  const int32_t w = src.width, h = src.height;
  if (!distance->Create(w, h)) return platform::Fail("matting", "out of memory", ENOMEM);
  uint16_t* D = distance->Pixels();
  const uint8_t* trimap = m_trimap.data;
  const size_t count = (size_t)w * h;
  for (size_t i = 0; i < count; ++i) D[i] = trimap[i] == marker ? 0 : kUnreached;

  const auto interior = [&](uint32_t i) {
    const int32_t x = (int32_t)(i % (uint32_t)w), y = (int32_t)(i / (uint32_t)w);
    return x >= 1 && x < w - 1 && y >= 1 && y < h - 1;
  };
  // Interior pixels have all four neighbours.
  const auto opensOut = [&](uint32_t i) {
    return D[i] < 65534 && (D[i - 1] == kUnreached || D[i + 1] == kUnreached || D[i - w] == kUnreached ||
                            D[i + w] == kUnreached);
  };

  // The frontier of a round is every interior pixel reached (below 65534) with an unreached
  // neighbour, in raster order. A pixel that fails the test never passes it again, so the
  // next frontier comes from this one and the pixels reached during the round.
  std::vector<uint32_t> frontier, reached, merged, queue;
  if (!platform::TryRun([&] {
        for (int32_t y = 1; y < h - 1; ++y)
          for (int32_t x = 1; x < w - 1; ++x) {
            const uint32_t i = (uint32_t)((size_t)y * w + x);
            if (opensOut(i)) frontier.push_back(i);
          }
        for (int round = 1; round <= kGeodesicRounds; ++round) {
          if (round > 1) {
            // The frontier is already in raster order; the newly reached pixels must be sorted
            // too, since std::merge needs both inputs sorted.
            std::sort(reached.begin(), reached.end());
            merged.clear();
            std::merge(frontier.begin(), frontier.end(), reached.begin(), reached.end(), std::back_inserter(merged));
            frontier.clear();
            for (uint32_t i : merged)
              if (interior(i) && opensOut(i)) frontier.push_back(i);
            reached.clear();
          }
          queue.assign(frontier.begin(), frontier.end());
          // Keeps sums below the marker: a source is at most 65534 - round and a step adds at most
          // round - 1, which makes 65533 at most.
          const uint32_t limit = (uint32_t)(65535 - round);
          for (size_t q = 0; q < queue.size(); ++q) {
            const uint32_t i = queue[q];
            if (D[i] >= limit) continue;
            const int32_t x = (int32_t)(i % (uint32_t)w), y = (int32_t)(i / (uint32_t)w);
            const uint32_t colour = Plain8(src.Pixels() + 4 * (size_t)i);
            const uint32_t next[4] = {i - 1, i + 1, i - (uint32_t)w, i + (uint32_t)w};
            const bool inside[4] = {x > 0, x < w - 1, y > 0, y < h - 1};
            for (int k = 0; k < 4; ++k) {
              if (!inside[k]) continue;
              const uint32_t n = next[k];
              if (D[n] != kUnreached || trimap[n] != kTrimapUnknown) continue;
              const double e = PlainDistance(colour, Plain8(src.Pixels() + 4 * (size_t)n));
              // In round 3 a step of 2.7 passes and adds 2. Steps under 1 add nothing, so evenly
              // coloured areas cost no distance.
              if (e < round) {
                D[n] = (uint16_t)(D[i] + (uint32_t)e);
                queue.push_back(n);
                reached.push_back(n);
              }
            }
          }
        }
      }))
    return 0;
  return 1;
}

int CInOutMatting::BuildPrior() {
  const int32_t w = m_pSource->width, h = m_pSource->height;
  ImageGray16 fg, bg;
  int ok[2] = {0, 0};
  // Both runs only read the trimap and the photo and write to separate maps, so they can go side
  // by side.
  platform::ParallelForEach(0, 2, [&](int64_t k) {
    ok[k] = k == 0 ? GeodesicDistance(kTrimapForeground, &fg) : GeodesicDistance(kTrimapBackground, &bg);
  });
  if (!ok[0] || !ok[1] || !m_prior.Create(w, h)) {
    fg.Free();
    bg.Free();
    // Reports only the failed creation of m_prior; a failed distance run has returned 0 by itself.
    return ok[0] && ok[1] ? platform::Fail("matting", "out of memory", ENOMEM) : 0;
  }
  const uint16_t* dfg = fg.Pixels();
  const uint16_t* dbg = bg.Pixels();
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* prior = m_prior.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = (size_t)y * w + x;
        const uint32_t sum = (uint32_t)dfg[i] + dbg[i];
        // Near 255 means foreground, near 0 background: distances 10 to the foreground and 30 to
        // the background give 256 * 30 / 40 = 192. Distance 0 to the foreground alone gives 256,
        // capped to 255. Pixels reached from neither side give 128, as do those at distance 0 from
        // both.
        prior[x] = sum == 0 ? 128 : (uint8_t)std::min<uint32_t>(255, 256 * (uint32_t)dbg[i] / sum);
      }
    }
  });
  fg.Free();
  bg.Free();
  return 1;
}

// Records for each grid cell which colours occur there as foreground or background. Colours rare
// in the whole photo are left out, so stray pixels vouch for nothing.
int CInOutMatting::BuildCellColorSets() {
  const ImageBGRA16& src = *m_pSource;
  const int32_t w = src.width, h = src.height;
  std::vector<uint32_t> fgCount, bgCount;
  std::vector<uint16_t> cube;
  if (!platform::TryResize(fgCount, (size_t)kCubeBins, 0u) || !platform::TryResize(bgCount, (size_t)kCubeBins, 0u) ||
      !platform::TryResize(cube, (size_t)w * h))
    return 0;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = src.Row(y);
      uint16_t* c = cube.data() + (size_t)y * w;
      for (int32_t x = 0; x < w; ++x) c[x] = CubeIndex(Plain8(s + 4 * x));
    }
  });
  uint64_t nf = 0, nb = 0;
  const size_t count = (size_t)w * h;
  for (size_t i = 0; i < count; ++i) {
    if (m_trimap.data[i] == kTrimapForeground) {
      ++fgCount[cube[i]];
      ++nf;
    } else if (m_trimap.data[i] == kTrimapBackground) {
      ++bgCount[cube[i]];
      ++nb;
    }
  }
  DropRareBins(fgCount, nf);
  DropRareBins(bgCount, nb);

  FreeCells();
  // A photo of 3000 x 2000 gets cells of 100 pixels; below a long side of 510 they stay at 16.
  const int32_t a = std::max(16, std::max(w, h) / 30);
  m_nCellSize = a;
  for (int r = 0; r < kCellGrid; ++r)
    for (int c = 0; c < kCellGrid; ++c) {
      Cell& cell = m_cells[kCellGrid * r + c];
      cell.x0 = c * a;
      cell.y0 = r * a;
      cell.x1 = std::min(w, (c + 1) * a);
      cell.y1 = std::min(h, (r + 1) * a);
      // Cells beyond the image keep a null set, which SampleColors reads as the end of the grid.
      if (cell.x0 >= w || cell.y0 >= h) continue;
      cell.colours = static_cast<uint8_t*>(std::calloc(kColourSetBytes, 1));
      if (!cell.colours) {
        FreeCells();
        return platform::Fail("matting", "out of memory", ENOMEM);
      }
    }
  // Each cell writes only to its own set and reads the finished histograms, so the cells can run
  // in parallel.
  platform::ParallelForEach(0, kCellGrid * kCellGrid, [&](int64_t k) {
    Cell& cell = m_cells[k];
    if (!cell.colours) return;
    for (int32_t y = cell.y0; y < cell.y1; ++y) {
      const uint8_t* t = m_trimap.Row(y);
      const uint16_t* c = cube.data() + (size_t)y * w;
      for (int32_t x = cell.x0; x < cell.x1; ++x) {
        // A histogram entry that DropRareBins has cleared is 0 here and sets no bit. One colour
        // may carry both bits.
        if (t[x] == kTrimapForeground && fgCount[c[x]]) cell.colours[c[x]] |= kSeenForeground;
        if (t[x] == kTrimapBackground && bgCount[c[x]]) cell.colours[c[x]] |= kSeenBackground;
      }
    }
  });
  return 1;
}

int CInOutMatting::SampleColors() {
  const ImageBGRA16& src = *m_pSource;
  const int32_t w = src.width, h = src.height, a = m_nCellSize;
  // Picks the cell whose centre is at or before v; with the next cell it encloses the pixel. For a
  // = 100, position 170 gives cell 1, and the centres 150 and 250 lie around it.
  const auto cellRow = [&](int32_t v) { return v - a / 2 > 0 ? (v - a / 2) / a : 0; };
  const auto rowExists = [&](int r) { return r < kCellGrid && m_cells[kCellGrid * r].colours; };
  const auto columnExists = [&](int c) { return c < kCellGrid && m_cells[c].colours; };

  // Colours seen on one side nearby vouch for that side; a colour taken is vouched for in all
  // four cells, so the next pixels see it too. The order is the result: one thread.
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t y = 0; y < h; ++y) {
      const int d = cellRow(y);
      // At the end of the grid the last cell is used twice, which does no harm to the OR of the
      // bits.
      const int e = rowExists(d + 1) ? d + 1 : d;
      const uint8_t* t = m_trimap.Row(y);
      const uint16_t* s = src.Row(y);
      uint8_t* f = m_foreground.Row(y);
      uint8_t* k = m_background.Row(y);
      const uint8_t* c8 = m_colour8.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        if (t[x] != kTrimapUnknown || (f[4 * x + 3] && k[4 * x + 3])) continue;
        const int g = cellRow(x);
        const int hc = columnExists(g + 1) ? g + 1 : g;
        uint8_t* sets[4] = {m_cells[kCellGrid * d + g].colours, m_cells[kCellGrid * d + hc].colours,
                            m_cells[kCellGrid * e + g].colours, m_cells[kCellGrid * e + hc].colours};
        const uint16_t bin = CubeIndex(Plain8(s + 4 * x));
        const uint8_t bits = sets[0][bin] | sets[1][bin] | sets[2][bin] | sets[3][bin];
        if (bits & kSeenForeground) {
          std::memcpy(f + 4 * x, c8 + 4 * x, 4);
          for (uint8_t* set : sets) set[bin] |= kSeenForeground;
        }
        if (bits & kSeenBackground) {
          std::memcpy(k + 4 * x, c8 + 4 * x, 4);
          for (uint8_t* set : sets) set[bin] |= kSeenBackground;
        }
      }
    }

  // The prior decides where it is sure, and overrules estimates on its wrong side.
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* prior = m_prior.Row(y);
      uint8_t* f = m_foreground.Row(y);
      uint8_t* k = m_background.Row(y);
      const uint8_t* c8 = m_colour8.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        // The order counts: gaps are filled first, then estimates against the prior are removed.
        // At 200 a background estimate goes and a foreground one stays; from 120 to 136 both may
        // stand.
        if (!f[4 * x + 3] && prior[x] > 250) std::memcpy(f + 4 * x, c8 + 4 * x, 4);
        if (!k[4 * x + 3] && prior[x] < 2) std::memcpy(k + 4 * x, c8 + 4 * x, 4);
        if (f[4 * x + 3] && prior[x] < 120) std::memset(f + 4 * x, 0, 4);
        if (k[4 * x + 3] && prior[x] > 136) std::memset(k + 4 * x, 0, 4);
      }
    }
  });

  // An undecided pixel with a foreground estimate close to background estimates marks them
  // and itself as conflicting; a later pixel's reset erases marks made ahead of it.
  std::vector<uint8_t> conflict;
  if (!platform::TryResize(conflict, (size_t)w * h, (uint8_t)0)) return 0;
  // The margin of 3 keeps the 7 x 7 window inside the image.
  for (int32_t y = 3; y < h - 3; ++y) {
    const uint8_t* t = m_trimap.Row(y);
    const uint8_t* f = m_foreground.Row(y);
    for (int32_t x = 3; x < w - 3; ++x) {
      const size_t i = (size_t)y * w + x;
      conflict[i] = 0;
      if (t[x] != kTrimapUnknown || !f[4 * x + 3]) continue;
      bool any = false;
      for (int32_t v = y - 3; v <= y + 3; ++v) {
        // Known background pixels carry a colour here as well, so foreground estimates close to
        // the sure background are caught too.
        const uint8_t* k = m_background.Row(v);
        for (int32_t u = x - 3; u <= x + 3; ++u)
          if (k[4 * u + 3]) {
            conflict[(size_t)v * w + u] = 255;
            any = true;
          }
      }
      if (any) conflict[i] = 255;
    }
  }
  const size_t count = (size_t)w * h;
  // Both estimates are cleared where a mark is left. FillColorEstimate then fills the undecided
  // pixels among them from farther away.
  for (size_t i = 0; i < count; ++i)
    if (conflict[i]) {
      std::memset(m_foreground.data + 4 * i, 0, 4);
      std::memset(m_background.data + 4 * i, 0, 4);
    }
  return 1;
}

// Gives the undecided pixels without an estimate a weighted mean of the estimates around them,
// from a coarse grid down to single pixels, then closes what is left by flooding. Pixels with no
// path to an estimate stay empty, which is not an error.
int CInOutMatting::FillColorEstimate(ImageBGRA8* estimate) {
  const int32_t w = estimate->width, h = estimate->height;
  const auto target = [&](size_t i) { return m_trimap.data[i] == kTrimapUnknown && !estimate->data[4 * i + 3]; };

  ImageBGRA8 copy;
  std::vector<uint32_t> weights;
  for (int32_t step = 32; step >= 1; step /= 2) {
    // Reads go to this copy, so a pixel filled in this step cannot affect others of the same step
    // and the result does not depend on the threads.
    if (!copy.CopyFrom(estimate)) return platform::Fail("matting", "out of memory", ENOMEM);
    const int32_t r = 2 * step, side = 2 * r + 1;
    // For step 32 this is 91. The centre weighs 455, and the corner of the window, about 90.5
    // pixels away, still rounds to 1 and not to 0.
    const double W = 1 + std::trunc(2 * step * 1.414);
    if (!platform::TryResize(weights, (size_t)side * side)) {
      copy.Free();
      return 0;
    }
    for (int32_t dy = -r; dy <= r; ++dy)
      for (int32_t dx = -r; dx <= r; ++dx)
        weights[(size_t)(dy + r) * side + dx + r] =
            (uint32_t)std::trunc(W / (std::sqrt((double)(dx * dx + dy * dy)) + 0.2) + 0.5);
    const int32_t gridRows = (h + step - 1) / step;
    ForEachRowBand(gridRows, (int64_t)w / step * 8, [&](int32_t g0, int32_t g1) {
      for (int32_t g = g0; g < g1; ++g) {
        const int32_t y = g * step;
        for (int32_t x = 0; x < w; x += step) {
          if (!target((size_t)y * w + x)) continue;
          uint64_t sum[3] = {0, 0, 0}, total = 0;
          for (int32_t v = std::max(0, y - r); v <= std::min(h - 1, y + r); ++v) {
            const uint8_t* row = copy.Row(v);
            // May be negative on its own, so it is signed; adding u brings it into the table. With
            // x = 100, r = 64 and the top row it is -36, and u starts at 36.
            const int64_t base = (int64_t)(v - y + r) * side + r - x;
            for (int32_t u = std::max(0, x - r); u <= std::min(w - 1, x + r); ++u) {
              const uint8_t* p = row + 4 * u;
              if (!p[3]) continue;
              const uint64_t wt = weights[(size_t)(base + u)];
              sum[0] += wt * p[0];
              sum[1] += wt * p[1];
              sum[2] += wt * p[2];
              total += wt;
            }
          }
          // A few distant samples of weight 1 are not enough; such a pixel waits for a finer step,
          // which may find neighbours filled by now.
          if (total > 8) {
            uint8_t* to = estimate->Pixel(x, y);
            for (int c = 0; c < 3; ++c) to[c] = (uint8_t)(sum[c] / total);
            to[3] = 255;
          }
        }
      }
    });
  }
  copy.Free();

  // Flood the rest from the filled edge, in list order: the order is the result.
  std::vector<uint32_t> list;
  std::vector<uint8_t> queued;
  if (!platform::TryResize(queued, (size_t)w * h, (uint8_t)0)) return 0;
  const auto present = [&](size_t i) { return estimate->data[4 * i + 3] != 0; };
  if (!platform::TryRun([&] {
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const size_t i = (size_t)y * w + x;
            if (!target(i)) continue;
            if ((x > 0 && present(i - 1)) || (x < w - 1 && present(i + 1)) || (y > 0 && present(i - w)) ||
                (y < h - 1 && present(i + w))) {
              list.push_back((uint32_t)i);
              queued[i] = 1;
            }
          }
        // The list grows while it is walked, hence the index. Pixels filled earlier count in the
        // means of later ones.
        for (size_t q = 0; q < list.size(); ++q) {
          const uint32_t i = list[q];
          const int32_t x = (int32_t)(i % (uint32_t)w), y = (int32_t)(i / (uint32_t)w);
          if (present(i)) continue;
          uint32_t sum[3] = {0, 0, 0}, n = 0;
          for (int32_t v = std::max(0, y - 1); v <= std::min(h - 1, y + 1); ++v)
            for (int32_t u = std::max(0, x - 1); u <= std::min(w - 1, x + 1); ++u) {
              const uint8_t* p = estimate->Pixel(u, v);
              if (!p[3]) continue;
              sum[0] += p[0];
              sum[1] += p[1];
              sum[2] += p[2];
              ++n;
            }
          if (!n) continue;
          uint8_t* to = estimate->data + 4 * (size_t)i;
          for (int c = 0; c < 3; ++c) to[c] = (uint8_t)(sum[c] / n);
          to[3] = 255;
          // Left, above, right, below. A pixel already listed is filled at its first entry, so
          // listing it again would change nothing.
          const int64_t next[4] = {x > 0 ? (int64_t)i - 1 : -1, y > 0 ? (int64_t)i - w : -1,
                                   x < w - 1 ? (int64_t)i + 1 : -1, y < h - 1 ? (int64_t)i + w : -1};
          for (int64_t j : next)
            if (j >= 0 && !queued[j] && target((size_t)j)) {
              queued[j] = 1;
              list.push_back((uint32_t)j);
            }
        }
      }))
    return 0;
  return 1;
}

// Places each undecided colour P between its background estimate K and foreground estimate F, and
// blends that position with the prior according to how well the three colours line up.
int CInOutMatting::ComputeAlpha() {
  if (!m_known.CopyFrom(&m_trimap)) return platform::Fail("matting", "out of memory", ENOMEM);
  const int32_t w = m_pSource->width, h = m_pSource->height;
  ForEachRowBand(h, 16 * w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* t = m_trimap.Row(y);
      const uint8_t* prior = m_prior.Row(y);
      const uint8_t* f = m_foreground.Row(y);
      const uint8_t* k = m_background.Row(y);
      const uint8_t* c8 = m_colour8.Row(y);
      uint8_t* known = m_known.Row(y);
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = 0; x < w; ++x) {
        if (t[x] != kTrimapUnknown) {
          d[4 * x + 3] = t[x] == kTrimapForeground ? 65535 : 0;
          known[x] = 255;
          continue;
        }
        const uint32_t F = Word8(f + 4 * x), K = Word8(k + 4 * x), P = Word8(c8 + 4 * x);
        const double H = ColorDistance8(K, F);
        const double pr = prior[x] / 255.0;
        double alpha;
        // Side colours this close cannot tell foreground from background, so alpha is the prior
        // alone and its trust is 0. This also keeps H out of the divisions below.
        if (H < 2) {
          known[x] = 0;
          alpha = pr;
        } else {
          const double Q = ColorDistance8(P, F), R = ColorDistance8(P, K);
          // An exact match with one side settles the pixel, and the tests on Q and R keep both
          // divisors below above zero.
          if (Q < 0.05) {
            alpha = 1;
            known[x] = 255;
          } else if (R < 0.05) {
            alpha = 0;
            known[x] = 255;
          } else {
            // Law of cosines in the triangle K, F, P. With H = 100, R = 60, Q = 80, cosK is 0.6
            // and cosF 0.8, so P projects to t = 0.36 of the way from K to F. U is 0.8, and a
            // prior of 0.5 gives alpha 0.5 * 0.2 + 0.8 * 0.36 = 0.388.
            const double cosK = (H * H + R * R - Q * Q) / (2 * R * H);
            const double cosF = (H * H + Q * Q - R * R) / (2 * Q * H);
            const double t = std::clamp(cosK * R / H, 0.0, 1.0);
            const double U = std::max(std::abs(cosK), std::abs(cosF));
            // The better P fits the line between K and F, the higher the trust; at 255 the pixel
            // counts as settled.
            known[x] = (uint8_t)std::clamp(std::trunc(255 * U), 0.0, 255.0);
            alpha = pr * (1 - U) + U * t;
          }
        }
        d[4 * x + 3] = (uint16_t)std::clamp(std::trunc(alpha * 65535), 0.0, 65535.0);
      }
    }
  });
  // Must follow the loop, as FinishColors reads the alpha just written to the destination.
  return FinishColors();
}

// Writes the colour channels: foreground pixels come from the photo, undecided ones are mixed from
// the foreground estimate, the photo and the decontaminated pixel. Background pixels keep whatever
// colour the destination holds.
int CInOutMatting::FinishColors() {
  const ImageBGRA16& src = *m_pSource;
  const int32_t w = src.width, h = src.height;
  ImageMask8 high, eroded;
  if (!high.Create(w, h)) return platform::Fail("matting", "out of memory", ENOMEM);
  for (int32_t y = 0; y < h; ++y) {
    const uint16_t* d = m_pDest->Row(y);
    uint8_t* m = high.Row(y);
    // The high byte of alpha is copied out before any pixel is written below, so the blend weights
    // come from the matte as ComputeAlpha left it.
    for (int32_t x = 0; x < w; ++x) m[x] = (uint8_t)(d[4 * x + 3] >> 8);
  }
  CChannelOP op;
  const int shrunk = op.ShrinkMask(&high, &eroded, 1, 1);
  high.Free();
  if (!shrunk) return platform::Fail("matting", "out of memory", ENOMEM);
  bool any = false;
  if (!eroded.IsEmpty())
    for (int32_t y = 0; y < h && !any; ++y) {
      const uint8_t* m = eroded.Row(y);
      for (int32_t x = 0; x < w; ++x)
        if (m[x]) {
          any = true;
          break;
        }
    }
  // With nothing left after shrinking, the destination colours stay as they are, and that counts
  // as success.
  if (!any) {
    eroded.Free();
    return 1;
  }

  const bool reduced = m_params.reduced != 0;
  ForEachRowBand(h, 16 * w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* t = m_trimap.Row(y);
      const uint8_t* l8 = eroded.Row(y);
      const uint8_t* f = m_foreground.Row(y);
      const uint8_t* k = m_background.Row(y);
      const uint16_t* s = src.Row(y);
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = 0; x < w; ++x) {
        if (t[x] == kTrimapForeground) {
          std::memcpy(d + 4 * x, s + 4 * x, 8);
          continue;
        }
        if (t[x] != kTrimapUnknown) continue;
        const uint32_t l = l8[x];
        const uint32_t dr = SrgbDecodeTable[f[4 * x + 2]], dg = SrgbDecodeTable[f[4 * x + 1]],
                       db = SrgbDecodeTable[f[4 * x]];
        // The weights of each mixed channel add up to about 1, so a grey estimate stays grey and
        // 65535 stays within 16 bits.
        const uint32_t F[3] = {(uint32_t)(0.958839 * db + 0.041166 * dg), dg, (uint32_t)(0.715146 * dr + 0.284856 * dg)};
        const uint64_t background =
            PackPixel16(SrgbDecodeTable[k[4 * x]], SrgbDecodeTable[k[4 * x + 1]], SrgbDecodeTable[k[4 * x + 2]], 0);
        uint64_t pixel;
        std::memcpy(&pixel, s + 4 * x, 8);
        const uint64_t X = DecontaminatePixelLimited(background, pixel, l / 255.0);
        for (int c = 0; c < 3; ++c) {
          const uint32_t S = s[4 * x + c], Xc = Channel16(X, c);
          uint32_t v;
          // Low l leans on the estimate. In the full result l = 64 gives (191 F + 64 S) / 255;
          // from 65 on the weights 255 - l, 64 and l always add up to 319. The reduced result
          // leaves out the photo's own value S, and below 65 it takes the estimate alone.
          if (reduced)
            v = l < 65 ? F[c] : (F[c] * (255 - l) + l * Xc) / 255;
          else
            v = l < 65 ? (F[c] * (255 - l) + l * S) / 255 : (F[c] * (255 - l) + 64 * S + l * Xc) / 319;
          d[4 * x + c] = (uint16_t)v;
        }
      }
    }
  });
  eroded.Free();
  return 1;
}
