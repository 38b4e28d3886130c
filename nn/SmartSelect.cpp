/*
 * Refines a rough selection into a matte. It crops the photo to the selection's surroundings,
 * shrinks the crop, lets a network redo the uncertain pixels near the selection's edge, drops
 * changes without a connection, and enlarges the result into a copy of the rough mask. Run() calls
 * these steps in order, and they pass their results on through the members. The rough mask travels
 * as the fourth channel of m_region and m_small, in 0..255 although the channel has 16 bits, so it
 * is cropped and reduced together with the colours.
 */
#include "nn/SmartSelect.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "algorithms/framework/AlgorithmThread.h"
#include "core/ColorTables.h"
#include "nn/MaskUpsampler.h"
#include "nn/NNImage.h"
#include "platform/Parallel.h"

namespace {
constexpr int32_t kTile = 16;
constexpr int32_t kMaxSmall = 400;

// Pixels of |list| (indices into a w x h map) whose 3 x 3 neighbourhood in |grow| holds 255,
// directly or through other listed pixels, are marked kept; the others are not. This is the
// fixed point of repeated in-order passes that connect an entry as soon as it touches |grow|.
std::vector<uint8_t> ConnectedToGrow(const std::vector<int32_t>& list, std::vector<uint8_t>& grow, int32_t w,
                                     int32_t h) {
  std::vector<int32_t> slot((size_t)w * h, -1);
  for (size_t i = 0; i < list.size(); ++i) slot[(size_t)list[i]] = (int32_t)i;
  std::vector<uint8_t> kept(list.size(), 0);
  std::vector<int32_t> queue;
  auto touches = [&](int32_t p) {
    const int32_t x = p % w, y = p / w;
    // Limited per row and column, so that the last pixel of a row does not touch the first of the
    // next.
    for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
      for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx)
        if (grow[(size_t)yy * w + xx] == 255) return true;
    return false;
  };
  for (size_t i = 0; i < list.size(); ++i)
    if (touches(list[i])) {
      kept[i] = 1;
      queue.push_back(list[i]);
    }
  // Breadth-first from the seeds. An entry is marked kept when it is queued, so it is queued only
  // once and the loop ends. Kept pixels are written into grow, so the caller's map is changed.
  for (size_t q = 0; q < queue.size(); ++q) {
    const int32_t p = queue[q], x = p % w, y = p / w;
    grow[(size_t)p] = 255;
    for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
      for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
        const int32_t s = slot[(size_t)yy * w + xx];
        if (s >= 0 && !kept[(size_t)s]) {
          kept[(size_t)s] = 1;
          queue.push_back(list[(size_t)s]);
        }
      }
  }
  return kept;
}
}  // namespace

CSmartSelect::~CSmartSelect() {
  m_result.Free();
  m_region.Free();
  m_small.Free();
  m_smallMatte.Free();
  m_net.Clear();
}

int CSmartSelect::LoadModel() {
  m_net.Clear();
  if (!m_net.LoadModel(u"coarsemat.nnm", g_algorithmThread.m_szProgramFolder)) return 0;
  if (IsMatteRefiner(m_net)) return 1;
  m_net.Clear();
  return 0;
}

int CSmartSelect::Run() {
  // Freed first, so that a failed run does not leave the result of an earlier one.
  m_result.Free();
  if (!m_pRough || !m_pRough->data || !m_pSource || m_pSource->IsEmpty()) return 0;
  if (m_pRough->width != m_pSource->width || m_pRough->height != m_pSource->height) return 0;
  if (!LoadModel()) return 0;
  if (!CropToSelection()) return 0;
  SetProgress(15);
  if (!CoarseMatte()) return 0;
  SetProgress(40);
  if (!KeepConnectedChanges()) return 0;
  SetProgress(50);
  if (!ApplyMatte()) return 0;
  SetProgress(100);
  return 1;
}

int CSmartSelect::CropToSelection() {
  const ImageBGRA16& src = *m_pSource;
  const int32_t W = src.width, H = src.height;
  // The box starts inverted, with x1 and y1 exclusive. If no pixel is selected it stays that way
  // and the function returns 0.
  int32_t x0 = W, y0 = H, x1 = 0, y1 = 0;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* r = m_pRough->Row(y);
    for (int32_t x = 0; x < W; ++x)
      if (r[x]) {
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
      }
  }
  if (x1 <= x0 || y1 <= y0) return 0;
  // A quarter of the box is added on each side: columns 400 to 800 give ex = 100 and a crop from
  // 300 to 900, cut at the photo's edges.
  const int32_t ex = (x1 - x0) / 4, ey = (y1 - y0) / 4;
  m_x0 = std::max(0, x0 - ex), m_y0 = std::max(0, y0 - ey);
  m_x1 = std::min(W, x1 + ex), m_y1 = std::min(H, y1 + ey);
  const int32_t w = m_x1 - m_x0, h = m_y1 - m_y0;
  if (!m_region.Create(w, h)) return 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint16_t* s = src.Pixel(m_x0, m_y0 + y);
    const uint8_t* r = m_pRough->Row(m_y0 + y) + m_x0;
    uint16_t* d = m_region.Row(y);
    for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      d[3] = r[x];
    }
  }
  const int32_t L = std::max(w, h);
  if (L < kMaxSmall) return m_small.CopyFrom(&m_region);
  int32_t sw, sh;
  // A 1200 x 800 crop becomes 400 x 266. Above 6400 the limit of 400 gives way: 8000 x 4000
  // becomes 500 x 250.
  if ((double)L / kMaxSmall > 16.0) {
    // Rounded up, so that the enlargement back never exceeds 16 times.
    sw = (w + 15) / 16, sh = (h + 15) / 16;
  } else if (h < w) {
    sw = kMaxSmall, sh = std::max(1, h * kMaxSmall / w);
  } else {
    sw = std::max(1, w * kMaxSmall / h), sh = kMaxSmall;
  }
  QuietImageSize size;
  return size.ResampleArea(&m_region, &m_small, sw, sh);
}

// Marks with 255 the pixels whose window of 2m + 1 by 2m + 1 holds a value from the other side of
// the middle. The minimum of a square is the minimum of its row minima, so a row pass and a column
// pass replace the full window; the same goes for the maximum.
void UncertainBand(const ImageMask8& S, int32_t m, std::vector<uint8_t>& band) {
  const int32_t w = S.width, h = S.height;
  // Window minima and maxima, rows then columns; every row reads only finished inputs.
  std::vector<uint8_t> rowMin((size_t)w * h), rowMax((size_t)w * h);
  band.assign((size_t)w * h, 0);
  platform::ParallelFor(0, h, 8, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* s = S.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        uint8_t lo = 255, hi = 0;
        for (int32_t i = std::max(0, x - m); i <= std::min(w - 1, x + m); ++i) lo = std::min(lo, s[i]), hi = std::max(hi, s[i]);
        rowMin[(size_t)y * w + x] = lo, rowMax[(size_t)y * w + x] = hi;
      }
    }
  });
  // Reads rowMin and rowMax up to m rows away, beyond its own chunk, so the first pass must be
  // complete.
  platform::ParallelFor(0, h, 8, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* s = S.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        uint8_t lo = 255, hi = 0;
        for (int32_t j = std::max(0, y - m); j <= std::min(h - 1, y + m); ++j)
          lo = std::min(lo, rowMin[(size_t)j * w + x]), hi = std::max(hi, rowMax[(size_t)j * w + x]);
        band[(size_t)y * w + x] = (s[x] >= 128 ? lo < 128 : hi > 128) ? 255 : 0;
      }
    }
  });
}

int CSmartSelect::CoarseMatte() {
  const int32_t w = m_small.width, h = m_small.height;
  // Half the network's margin per side, rounded up: a margin of 20 gives m = 10, and a 16 pixel
  // tile goes in as 36 and comes back as 16.
  const int32_t m = (m_net.GetMargin() + 1) / 2;
  if (!m_smallMatte.Create(w, h)) return 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint16_t* s = m_small.Row(y);
    uint8_t* d = m_smallMatte.Row(y);
    // The matte starts as the rough mask; only band pixels are replaced below.
    for (int32_t x = 0; x < w; ++x) d[x] = (uint8_t)std::min<uint16_t>(255, s[4 * x + 3]);
  }
  std::vector<uint8_t> band;
  UncertainBand(m_smallMatte, m, band);

  CNNImage in;
  for (int32_t y0 = 0, k = 0; y0 < h; y0 += kTile, ++k) {
    const int32_t y1 = std::min(h, y0 + kTile);
    for (int32_t x0 = 0; x0 < w; x0 += kTile) {
      const int32_t x1 = std::min(w, x0 + kTile);
      bool any = false;
      for (int32_t y = y0; y < y1 && !any; ++y)
        for (int32_t x = x0; x < x1; ++x)
          if (band[(size_t)y * w + x]) {
            any = true;
            break;
          }
      if (!any) continue;
      const int32_t tw = x1 - x0 + 2 * m, th = y1 - y0 + 2 * m;
      if (!in.Create(tw, th, 4)) return 0;
      for (int32_t j = 0; j < th; ++j) {
        const int32_t sy = std::clamp(y0 - m + j, 0, h - 1);
        float* d = in.PixelPtr(0, j);
        for (int32_t i = 0; i < tw; ++i, d += 4) {
          // Coordinates past the edge repeat the edge pixel. Tiles read m_small, not the matte
          // being written, so their order does not matter.
          const uint16_t* p = m_small.Pixel(std::clamp(x0 - m + i, 0, w - 1), sy);
          d[0] = std::min<uint16_t>(255, p[3]) / 255.0f;
          d[1] = SrgbEncodeTable[p[2]] / 255.0f;
          d[2] = SrgbEncodeTable[p[1]] / 255.0f;
          d[3] = SrgbEncodeTable[p[0]] / 255.0f;
        }
      }
      if (!m_net.Forward(in)) return 0;
      const CNNImage* out = m_net.GetOutput();
      if (!out || out->channels != 1 || out->width != x1 - x0 || out->height != y1 - y0) return 0;
      for (int32_t y = y0; y < y1; ++y) {
        const float* o = out->PixelPtr(0, y - y0);
        uint8_t* d = m_smallMatte.Row(y);
        for (int32_t x = x0; x < x1; ++x)
          if (band[(size_t)y * w + x]) {
            const double v = (double)o[x - x0] * 255.0;
            // Limited before the cast, then truncated: an output of 0.5 gives 127.
            d[x] = v <= 0 ? 0 : v >= 255 ? 255 : (uint8_t)v;
          }
      }
    }
    // k counts tile rows of 16 pixels, so 400 k / h spans about 25 percent: with h = 400 the last
    // k is 24, giving 39.
    SetProgress(15 + 400 * k / h);
  }
  return 1;
}

// Judges matte changes of more than 8 levels. A gain must connect to pixels over 192 in the rough
// mask, a loss to pixels under 64. A rejected gain becomes 0 and a rejected loss 255, not the
// rough value: an isolated pixel that went from 100 to 180 ends at 0.
int CSmartSelect::KeepConnectedChanges() {
  const int32_t w = m_small.width, h = m_small.height;
  if (m_smallMatte.width != w || m_smallMatte.height != h || !m_smallMatte.data) return 0;
  std::vector<uint8_t> rough((size_t)w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) rough[(size_t)y * w + x] = (uint8_t)std::min<uint16_t>(255, m_small.Pixel(x, y)[3]);
  std::vector<int32_t> gained, lost;
  for (int32_t i = 0; i < w * h; ++i) {
    const int32_t s = m_smallMatte.data[i], r = rough[(size_t)i];
    if (s > r + 8) gained.push_back(i);
    else if (s < r - 8) lost.push_back(i);
  }
  std::vector<uint8_t> grow((size_t)w * h);
  for (size_t i = 0; i < grow.size(); ++i) grow[i] = rough[i] > 192 ? 255 : 0;
  std::vector<uint8_t> kept = ConnectedToGrow(gained, grow, w, h);
  for (size_t i = 0; i < gained.size(); ++i)
    if (!kept[i]) m_smallMatte.data[gained[i]] = 0;
  // Built afresh, because the first call wrote its kept pixels into grow.
  for (size_t i = 0; i < grow.size(); ++i) grow[i] = rough[i] < 64 ? 255 : 0;
  kept = ConnectedToGrow(lost, grow, w, h);
  for (size_t i = 0; i < lost.size(); ++i)
    if (!kept[i]) m_smallMatte.data[lost[i]] = 255;
  return 1;
}

int CSmartSelect::ApplyMatte() {
  NarrowProgressRange(50, 100);
  ImageMask8 big;
  MaskUpsampler up;
  up.m_pAlgorithm = this;
  up.m_progressStart = 0, up.m_progressEnd = 100;
  const int ok = up.Run(&m_region, &m_smallMatte, &big);
  RestoreProgressRange();
  if (!ok) return 0;
  const int32_t W = m_pRough->width, H = m_pRough->height;
  if (!m_result.Create(W, H)) return 0;
  for (int32_t y = 0; y < H; ++y) std::memcpy(m_result.Row(y), m_pRough->Row(y), (size_t)W);
  // Inside the crop the enlarged matte replaces the rough mask entirely; outside it the rough mask
  // stays.
  for (int32_t y = 0; y < big.height; ++y) std::memcpy(m_result.Row(m_y0 + y) + m_x0, big.Row(y), (size_t)big.width);
  return 1;
}
