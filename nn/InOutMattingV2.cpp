/*
 * Computes a photo's alpha matte from an inside and an object mask with one tile network, plus two
 * that carry a coarse matte up to a finer size. Run loads the networks, turns the masks into a
 * MattingLevel and passes it to SolveLevel, which recurses: it mattes what it can at its own size,
 * shrinks the level, solves the smaller copy and blends the enlarged result back. The confidence
 * plane links these steps: zero leaves a pixel to the coarser level, 255 keeps the network's
 * value, and values between mix both. All levels share m_tensor and the networks, so tiles run one
 * after another.
 */
#include "nn/InOutMattingV2.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "algorithms/framework/AlgorithmThread.h"
#include "core/ColorTables.h"
#include "nn/MaskUpsampler.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

// Side of the square one network pass decides. The input adds r pixels of context on every side: a
// margin of 20 gives r = 10 and an input of 36 by 36.
constexpr int32_t kTile = 16;
constexpr int32_t kRowGrain = 16;

// A network output in 0..1 as a level: scaled, clamped and truncated (NaN gives 0).
uint8_t ToLevel(float v) {
  const double d = (double)v * 255.0;
  // Written as !(d > 0) because NaN fails every comparison; d <= 0 would let it through to the
  // cast. An output of 0.5 becomes 127.5 and is stored as 127.
  return !(d > 0) ? 0 : d >= 255 ? 255 : (uint8_t)d;
}

bool SameSize(const ImageBuffer* a, const ImageBuffer& b) {
  return a && !a->IsEmpty() && a->width == b.width && a->height == b.height;
}

}  // namespace

// Confidence is not made here: SolveLevel or BuildConfidence creates it later, and ShrinkLevel and
// UpsampleLevel refuse a fine level that lacks it. If one plane fails, those already made are
// released.
int MattingLevel::Create(int32_t w, int32_t h) {
  if (picture.Create(w, h) && compute.Create(w, h) && matte.Create(w, h) && trimap.Create(w, h)) return 1;
  Free();
  return 0;
}

void MattingLevel::Free() {
  picture.Free();
  compute.Free();
  matte.Free();
  trimap.Free();
  confidence.Free();
}

// 9 is the smallest margin that leaves BuildConfidence a window: r = (9 + 1) / 2 = 5 and k = r - 4
// = 1, while 8 gives r = 4 and k = 0. The four inputs are the trimap level and three colours.
int IsMattingNetwork(const CNNet& net) {
  const CLayer* first = net.Layer(0);
  if (!first || first->ExpectedInputChannels() != 4) return 0;
  return net.GetMargin() >= 9 && net.ProducesImage() && net.GetOutputChannels() == 1;
}

CInOutMattingV2::CInOutMattingV2() = default;

CInOutMattingV2::~CInOutMattingV2() { ClearNetworks(); }

// Run calls this on every way out once loading has begun, so networks and tensor take memory only
// during a run.
void CInOutMattingV2::ClearNetworks() {
  m_matting.Clear();
  m_mask2x.Clear();
  m_mask3x.Clear();
  m_tensor.Release();
}

// Divisor of the first shrink, by the photo's long side: 1999 gives 1, 2000 to 4001 give 2 (4001 /
// 2 truncates to 2000), and 4002 gives 3.
int32_t CInOutMattingV2::FirstScaleFactor(int32_t longSide) {
  if (longSide < 2000) return 1;
  return longSide / 2 > 2000 ? 3 : 2;
}

// On failure, networks already loaded stay in place; the caller clears them, as Run does.
int CInOutMattingV2::LoadNetworks() {
  ClearNetworks();
  const char16_t* folder = g_algorithmThread.m_szProgramFolder;
  if (!m_matting.LoadModel(u"matting.nnm", folder) || !IsMattingNetwork(m_matting))
    return platform::Fail("matting", "matting.nnm missing or unfit for its tiles");
  // One pass on an empty tile tells whether the output covers the tile, before any real tile.
  const int32_t side = kTile + 2 * ((m_matting.GetMargin() + 1) / 2);
  // Same side as in MatteFromNetwork, so the trial pass checks the very shape that real tiles will
  // have.
  if (!m_tensor.Create(side, side, 4)) return platform::Fail("matting", "out of memory", ENOMEM);
  m_tensor.Clear();
  const CNNImage* out = m_matting.Forward(m_tensor) ? m_matting.GetOutput() : nullptr;
  if (!out || out->channels != 1 || out->width < kTile || out->height < kTile)
    return platform::Fail("matting", "matting.nnm output smaller than its tile");
  if (!m_mask2x.LoadModel(u"mask2x.nnm", folder) || !IsMatteRefiner(m_mask2x))
    return platform::Fail("matting", "mask2x.nnm missing or unfit for its tiles");
  if (!m_mask3x.LoadModel(u"mask3x.nnm", folder) || !IsMatteRefiner(m_mask3x))
    return platform::Fail("matting", "mask3x.nnm missing or unfit for its tiles");
  return 1;
}

int CInOutMattingV2::Run() {
  CopyParams(m_params);
  const InOutMattingV2Params& p = m_params;
  if (!p.inside || p.inside->IsEmpty() || !p.object || p.object->IsEmpty())
    return platform::Fail("matting", "network matting without its masks");
  // A null source or destination in the parameters leaves the one already set on the object in
  // use.
  if (p.source) m_pSource = p.source;
  if (p.dest) m_pDest = p.dest;
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest)
    return platform::Fail("matting", "network matting without its images");
  // The limit is optional: null or empty means that every undecided pixel is computed.
  const bool limited = p.limit && !p.limit->IsEmpty();
  // A mask of another size would be read out of bounds.
  if (!SameSize(p.inside, *m_pSource) || !SameSize(p.object, *m_pSource) || (limited && !SameSize(p.limit, *m_pSource)))
    return platform::Fail("matting", "masks differ in size from the photo");

  if (!LoadNetworks()) {
    ClearNetworks();
    return 0;
  }
  MattingLevel level;
  int ok = PrepareLevel(level);
  if (ok) {
    level.progressStart = 0;
    level.progressEnd = 80;
    ok = SolveLevel(level, true);
  }
  if (ok) {
    // The destination is first written here, after the matte is solved, so an earlier failure or
    // cancel leaves it as it was. The copy brings the colours; the loop below replaces only the
    // alpha.
    if (!m_pDest->CopyFrom(m_pSource)) {
      ClearNetworks();
      return platform::Fail("matting", "out of memory", ENOMEM);
    }
    // x 257: a matte of 255 is fully opaque.
    ImageBGRA16& dst = *m_pDest;
    platform::ParallelFor(0, dst.height, kRowGrain, [&](int64_t r0, int64_t r1) {
      for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
        const uint8_t* m = level.matte.Row(y);
        uint16_t* d = dst.Row(y);
        for (int32_t x = 0; x < dst.width; ++x) d[4 * x + 3] = (uint16_t)(m[x] * 257);
      }
    });
  }
  level.Free();
  SetProgress(100);
  ClearNetworks();
  return ok;
}

int CInOutMattingV2::PrepareLevel(MattingLevel& level) {
  const ImageBGRA16& src = *m_pSource;
  const int32_t w = src.width, h = src.height;
  if (!level.Create(w, h)) return platform::Fail("matting", "out of memory", ENOMEM);
  const ImageMask8* limit = m_params.limit && !m_params.limit->IsEmpty() ? m_params.limit : nullptr;
  platform::ParallelFor(0, h, kRowGrain, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint16_t* s = src.Row(y);
      const uint8_t* in = m_params.inside->Row(y);
      const uint8_t* ob = m_params.object->Row(y);
      const uint8_t* lim = limit ? limit->Row(y) : nullptr;
      uint8_t* pic = level.picture.Row(y);
      uint8_t* cmp = level.compute.Row(y);
      uint8_t* tri = level.trimap.Row(y);
      uint8_t* mat = level.matte.Row(y);
      for (int32_t x = 0; x < w; ++x, s += 4, pic += 4) {
        // Any non-zero mask value counts, and inside wins where both masks are set.
        const uint8_t t = in[x] ? kMatteForeground : ob[x] ? kMatteUnknown : kMatteBackground;
        pic[0] = SrgbEncodeTable[s[0]];
        pic[1] = SrgbEncodeTable[s[1]];
        pic[2] = SrgbEncodeTable[s[2]];
        // The trimap also travels as the picture's fourth channel, where MatteFromNetwork reads
        // it. ShrinkLevel averages both alike, so they agree at every level.
        pic[3] = t;
        // Only undecided pixels within the limit are computed. The others keep the trimap value
        // that the matte starts with, since later steps write only where this plane is set.
        cmp[x] = t == kMatteUnknown && (!lim || lim[x]) ? 255 : 0;
        tri[x] = mat[x] = t;
      }
    }
  });
  return 1;
}

// Solves one level in place and returns 0 on a cancel or failure. Only the call with top set may
// shrink by 3; deeper levels always halve.
int CInOutMattingV2::SolveLevel(MattingLevel& level, bool top) {
  const int32_t w = level.Width(), h = level.Height();
  if (IsCancelled()) return 0;
  int64_t n = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* c = level.compute.Row(y);
    for (int32_t x = 0; x < w; ++x) n += c[x] != 0;
  }
  bool coarser = false;
  if (top) m_nFirstFactor = FirstScaleFactor(std::max(w, h));
  if (top && m_nFirstFactor > 1) {
    // At the working size of a large photo the matting network is never run.
    if (!level.confidence.Create(w, h)) return platform::Fail("matting", "out of memory", ENOMEM);
    // Zero confidence makes ShrinkLevel pass on every pixel to compute and UpsampleLevel take the
    // refiner's value whole.
    std::memset(level.confidence.data, 0, (size_t)w * h);
    coarser = true;
  } else {
    const int64_t q = BuildConfidence(level);
    // A negative count means missing memory; zero only means that no pixel has enough known
    // surroundings, and the network is then skipped.
    if (q < 0) return 0;
    if (q > 0 && !MatteFromNetwork(level)) return 0;
    // Every pixel to compute has some confidence, or there are none to compute, so the coarser
    // levels are left out even where confidence is below 255.
    if (q >= n) return 1;
    // Ends the recursion. With a margin of 20 the bound is 44: a long side of 100 shrinks to 50,
    // then to 25, which goes no further.
    coarser = std::max(w, h) >= 2 * m_matting.GetMargin() + 4;
  }
  if (!coarser) return 1;

  const int32_t f = top && m_nFirstFactor > 1 ? m_nFirstFactor : 2;
  MattingLevel coarse;
  if (!ShrinkLevel(level, coarse, f)) return 0;
  const int32_t start = level.progressStart, end = level.progressEnd;
  // The middle half of the range goes to the coarser level: 0 to 80 gives it 20 to 60, with 0 to
  // 20 for this level's network and 60 to 80 for the upsampling.
  coarse.progressStart = (3 * start + end) / 4;
  coarse.progressEnd = (3 * end + start) / 4;
  SetProgress(coarse.progressStart);
  int ok = SolveLevel(coarse, false);
  if (ok) {
    SetProgress(coarse.progressEnd);
    ok = UpsampleLevel(level, coarse, f, f == 3 ? m_mask3x : m_mask2x);
  }
  coarse.Free();
  return ok;
}

// Rates each pixel to compute by how much known foreground and background lies within k pixels of
// it. Returns how many ratings are non-zero, or -1 on failure.
int64_t CInOutMattingV2::BuildConfidence(MattingLevel& level) {
  const int32_t w = level.Width(), h = level.Height();
  if (!level.confidence.Create(w, h)) {
    platform::Fail("matting", "out of memory", ENOMEM);
    return -1;
  }
  const int32_t r = (m_matting.GetMargin() + 1) / 2, k = r - 4;
  const int64_t area = 4 * (int64_t)k * k;
  // Returning here also keeps the divisions by area below from dividing by zero when k is 0.
  if (k < 1) {
    std::memset(level.confidence.data, 0, (size_t)w * h);
    return 0;
  }
  // Running sums of known foreground and background over the rows, then over each window's
  // columns: every pixel costs the same whatever K is.
  const size_t stride = (size_t)w + 1;
  std::vector<uint32_t> fg, bg;
  if (!platform::TryRun([&] { fg.assign(stride * (h + 1), 0), bg.assign(stride * (h + 1), 0); }, "confidence sums")) {
    level.confidence.Free();
    return -1;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* t = level.trimap.Row(y);
    uint32_t rowF = 0, rowB = 0;
    const size_t above = (size_t)y * stride, here = above + stride;
    for (int32_t x = 0; x < w; ++x) {
      // Averaged trimap values of shrunk levels count as known only when nearly pure, above 250 or
      // below 4.
      rowF += t[x] > 250;
      rowB += t[x] < 4;
      // Row 0 and column 0 of the sums stay zero, so windows touching the top or left edge need no
      // special case.
      fg[here + x + 1] = fg[above + x + 1] + rowF;
      bg[here + x + 1] = bg[above + x + 1] + rowB;
    }
  }
  std::atomic<int64_t> confident{0};
  platform::ParallelFor(0, h, kRowGrain, [&](int64_t r0, int64_t r1) {
    int64_t local = 0;
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* c = level.compute.Row(y);
      uint8_t* out = level.confidence.Row(y);
      const size_t top = (size_t)std::max(0, y - k) * stride, bottom = (size_t)(std::min(h - 1, y + k) + 1) * stride;
      for (int32_t x = 0; x < w; ++x) {
        out[x] = 0;
        if (!c[x]) continue;
        const size_t left = (size_t)std::max(0, x - k), right = (size_t)std::min(w - 1, x + k) + 1;
        // The first term is widened to 64 bits, so the subtractions cannot wrap as unsigned
        // values.
        const int64_t nf = (int64_t)fg[bottom + right] - fg[bottom + left] - fg[top + right] + fg[top + left];
        const int64_t nb = (int64_t)bg[bottom + right] - bg[bottom + left] - bg[top + right] + bg[top + left];
        // With k = 16, area is 1024: 12 foreground pixels give 10 * 3000 / 1024 = 29, and 90 or
        // more reach 255. Two or fewer give 0. Area stays fixed for windows cut off by the photo's
        // edge, so these need as many known pixels as full ones.
        const int64_t F = std::clamp<int64_t>((nf - 2) * 3000 / area, 0, 255);
        const int64_t B = std::clamp<int64_t>((nb - 2) * 3000 / area, 0, 255);
        // The product needs both sides in view: 29 and 255 give 29, but 0 on either side gives 0
        // however strong the other is.
        out[x] = (uint8_t)(F * B / 255);
        local += out[x] != 0;
      }
    }
    confident += local;
  });
  return confident.load();
}

// Runs the matting network on tiles holding at least one confident pixel and writes the matte only
// at such pixels. BuildConfidence must have run on this level.
int CInOutMattingV2::MatteFromNetwork(MattingLevel& level) {
  const int32_t w = level.Width(), h = level.Height();
  const int32_t r = (m_matting.GetMargin() + 1) / 2, side = kTile + 2 * r;
  const int32_t p0 = level.progressStart, p1 = (3 * level.progressStart + level.progressEnd) / 4;
  // Tiles whose tensor cannot be had are skipped; the coarser levels decide them.
  if (!m_tensor.Create(side, side, 4)) return 1;
  for (int32_t y0 = 0; y0 < h; y0 += kTile) {
    if (IsCancelled()) return 0;
    const int32_t y1 = std::min(h, y0 + kTile);
    for (int32_t x0 = 0; x0 < w; x0 += kTile) {
      const int32_t x1 = std::min(w, x0 + kTile);
      bool any = false;
      for (int32_t y = y0; y < y1 && !any; ++y) {
        const uint8_t* c = level.confidence.Row(y);
        for (int32_t x = x0; x < x1; ++x)
          if (c[x]) {
            any = true;
            break;
          }
      }
      if (!any) continue;
      for (int32_t j = 0; j < side; ++j) {
        // Context beyond the photo repeats its edge pixels, so border tiles fill the same fixed
        // input size as the rest.
        const int32_t sy = std::clamp(y0 - r + j, 0, h - 1);
        float* d = m_tensor.PixelPtr(0, j);
        for (int32_t i = 0; i < side; ++i, d += 4) {
          const uint8_t* s = level.picture.Pixel(std::clamp(x0 - r + i, 0, w - 1), sy);
          // Channel order is trimap, then picture channels 2, 1 and 0. UpsampleLevel keeps this
          // order but puts the coarse matte first.
          d[0] = s[3] / 255.0f;
          d[1] = s[2] / 255.0f;
          d[2] = s[1] / 255.0f;
          d[3] = s[0] / 255.0f;
        }
      }
      if (!m_matting.Forward(m_tensor)) return platform::Fail("matting", "matting network pass failed");
      const CNNImage* out = m_matting.GetOutput();
      if (!out || out->channels != 1 || out->width < kTile || out->height < kTile)
        return platform::Fail("matting", "matting network output smaller than its tile");
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* c = level.confidence.Row(y);
        const float* o = out->PixelPtr(0, y - y0);
        uint8_t* m = level.matte.Row(y);
        for (int32_t x = x0; x < x1; ++x)
          if (c[x]) m[x] = ToLevel(o[x - x0]);
      }
    }
    SetProgress((int32_t)(p0 + (int64_t)(p1 - p0) * y1 / h));
  }
  return 1;
}

// Averages each f by f block into one coarse pixel. The coarse level gets no confidence plane;
// solving it creates one.
int CInOutMattingV2::ShrinkLevel(const MattingLevel& fine, MattingLevel& coarse, int32_t f) {
  const int32_t w = fine.Width(), h = fine.Height();
  if (f < 1 || fine.confidence.IsEmpty()) return 0;
  // Rounded up so that no pixels are lost: a width of 101 with f = 2 gives 51, and the last block
  // is one pixel wide.
  const int32_t cw = (w + f - 1) / f, chh = (h + f - 1) / f;
  if (!coarse.Create(cw, chh)) return platform::Fail("matting", "out of memory", ENOMEM);
  platform::ParallelFor(0, chh, 4, [&](int64_t r0, int64_t r1) {
    for (int32_t cy = (int32_t)r0; cy < (int32_t)r1; ++cy) {
      const int32_t ya = cy * f, yb = std::min(h, ya + f);
      for (int32_t cx = 0; cx < cw; ++cx) {
        const int32_t xa = cx * f, xb = std::min(w, xa + f);
        uint32_t sum[6] = {};
        bool compute = false;
        for (int32_t y = ya; y < yb; ++y) {
          const uint8_t* pic = fine.picture.Pixel(xa, y);
          const uint8_t* tri = fine.trimap.Row(y);
          const uint8_t* mat = fine.matte.Row(y);
          const uint8_t* cmp = fine.compute.Row(y);
          const uint8_t* con = fine.confidence.Row(y);
          for (int32_t x = xa; x < xb; ++x, pic += 4) {
            for (int c = 0; c < 4; ++c) sum[c] += pic[c];
            sum[4] += tri[x];
            sum[5] += mat[x];
            // One open pixel is enough to have the whole block computed. Pixels with confidence
            // 255 do not count, as UpsampleLevel would keep their value anyway.
            compute = compute || (cmp[x] && con[x] < 255);
          }
        }
        // Counts the pixels really present, so cut-off blocks at the right and bottom are not
        // darkened.
        const uint32_t count = (uint32_t)(xb - xa) * (uint32_t)(yb - ya);
        uint8_t* pic = coarse.picture.Pixel(cx, cy);
        for (int c = 0; c < 4; ++c) pic[c] = (uint8_t)(sum[c] / count);
        *coarse.trimap.Pixel(cx, cy) = (uint8_t)(sum[4] / count);
        *coarse.matte.Pixel(cx, cy) = (uint8_t)(sum[5] / count);
        *coarse.compute.Pixel(cx, cy) = compute ? 255 : 0;
      }
    }
  });
  return 1;
}

// Refines the coarse matte against the fine picture and blends it into the fine matte. f must be
// the factor given to ShrinkLevel, because x / f and y / f find the matching coarse pixel.
int CInOutMattingV2::UpsampleLevel(MattingLevel& fine, const MattingLevel& coarse, int32_t f, CNNet& net) {
  const int32_t w = fine.Width(), h = fine.Height();
  if (f < 1 || fine.confidence.IsEmpty()) return 0;
  const int32_t r = (net.GetMargin() + 1) / 2;
  const int32_t p0 = (3 * fine.progressEnd + fine.progressStart) / 4, p1 = fine.progressEnd;
  for (int32_t y0 = 0; y0 < h; y0 += kTile) {
    if (IsCancelled()) return 0;
    const int32_t y1 = std::min(h, y0 + kTile);
    for (int32_t x0 = 0; x0 < w; x0 += kTile) {
      const int32_t x1 = std::min(w, x0 + kTile);
      bool touched = false;
      for (int32_t y = y0; y < y1 && !touched; ++y) {
        const uint8_t* c = coarse.compute.Row(y / f);
        for (int32_t x = x0; x < x1; ++x)
          if (c[x / f]) {
            touched = true;
            break;
          }
      }
      if (!touched) continue;
      const int32_t tw = x1 - x0 + 2 * r, th = y1 - y0 + 2 * r;
      // Sized per tile, as those at the right and bottom edges may be smaller and the output must
      // match the tile exactly. A tile without a tensor keeps the matte it has.
      if (!m_tensor.Create(tw, th, 4)) continue;
      for (int32_t j = 0; j < th; ++j) {
        const int32_t sy = std::clamp(y0 - r + j, 0, h - 1);
        const uint8_t* cm = coarse.matte.Row(sy / f);
        float* d = m_tensor.PixelPtr(0, j);
        for (int32_t i = 0; i < tw; ++i, d += 4) {
          const int32_t sx = std::clamp(x0 - r + i, 0, w - 1);
          const uint8_t* s = fine.picture.Pixel(sx, sy);
          // The coarse matte is enlarged by plain repetition, f fine pixels sharing one value in
          // each direction; the network has to sharpen it from the picture.
          d[0] = cm[sx / f] / 255.0f;
          d[1] = s[2] / 255.0f;
          d[2] = s[1] / 255.0f;
          d[3] = s[0] / 255.0f;
        }
      }
      if (!net.Forward(m_tensor)) return platform::Fail("matting", "upsampling network pass failed");
      const CNNImage* out = net.GetOutput();
      if (!out || out->channels != 1 || out->width != x1 - x0 || out->height != y1 - y0)
        return platform::Fail("matting", "upsampling network output is not its tile");
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* cmp = fine.compute.Row(y);
        const uint8_t* con = fine.confidence.Row(y);
        const float* o = out->PixelPtr(0, y - y0);
        uint8_t* m = fine.matte.Row(y);
        for (int32_t x = x0; x < x1; ++x) {
          // A touched tile can also hold pixels that are decided, outside the limit or fully
          // confident; these stay as they are.
          if (!cmp[x] || con[x] == 255) continue;
          const uint32_t c = con[x], n = ToLevel(o[x - x0]);
          // Weighted by confidence: with c = 51, a new value of 200 and a present one of 100 give
          // (204 * 200 + 51 * 100) / 255 = 180.
          m[x] = (uint8_t)(((255 - c) * n + c * m[x]) / 255);
        }
      }
    }
    SetProgress((int32_t)(p0 + (int64_t)(p1 - p0) * y1 / h));
  }
  return 1;
}
