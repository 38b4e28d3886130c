/*
 * Runs a three-channel network over a quarter-size copy of the photo to fill in blown highlights.
 * Run checks the folder, loads the model and probes it on one tile, then RepairQuarter averages 4
 * x 4 blocks, flags blown pixels in the alpha, has MarkRepairable choose which to keep, and
 * applies the network tile by tile. The repaired small picture is saved as small.bmp in the
 * temporary folder, while the destination receives the source pixels unchanged.
 */
#include "nn/NNFixOverEx.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unistd.h>

#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "nn/NNImage.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

CNNFixOverEx::CNNFixOverEx() = default;

CNNFixOverEx::~CNNFixOverEx() { m_net.Clear(); }

// About a third of the margin, in integer steps: a margin of 20 gives 10, then 20, then 6.
int32_t CNNFixOverEx::Radius() const { return ((m_net.GetMargin() + 1) / 2 * 2) / 3; }

// Expects alpha 0 on blown pixels. A pixel is kept when it is not blown itself or when its window,
// cut at the image edges, holds at least 4 that are not; counting stops at the fourth.
void CNNFixOverEx::MarkRepairable(const ImageBGRA8& q, ImageMask8& m) const {
  const int32_t w = q.width, h = q.height, r = Radius();
  ForEachRowBand(h, (int64_t)w * (2 * r + 1), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t top = std::max(0, y - r), bottom = std::min(h - 1, y + r);
      for (int32_t x = 0; x < w; ++x) {
        if (q.Pixel(x, y)[3]) {
          *m.Pixel(x, y) = 255;
          continue;
        }
        const int32_t left = std::max(0, x - r), right = std::min(w - 1, x + r);
        int good = 0;
        for (int32_t yy = top; yy <= bottom && good < 4; ++yy)
          for (int32_t xx = left; xx <= right && good < 4; ++xx) good += q.Pixel(xx, yy)[3] != 0;
        *m.Pixel(x, y) = good >= 4 ? 255 : 0;
      }
    }
  });
}

int CNNFixOverEx::RepairQuarter(ImageBGRA8& q) {
  const ImageBGRA16& src = *m_pSource;
  const int32_t sw = src.width, sh = src.height;
  // Rounded up so that edge remainders get a pixel: a width of 10 gives 3, the last block being 2
  // wide.
  const int32_t w = (sw + 3) / 4, h = (sh + 3) / 4;
  if (!q.Create(w, h)) return 0;
  ForEachRowBand(h, (int64_t)w * 16, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t bx = 4 * x, by = 4 * y, ex = std::min(bx + 4, sw), ey = std::min(by + 4, sh);
        // Sixteen 16-bit values add up to at most 1048560, well within 32 bits.
        uint32_t sum[3] = {0, 0, 0};
        for (int32_t yy = by; yy < ey; ++yy)
          for (int32_t xx = bx; xx < ex; ++xx) {
            const uint16_t* p = src.Pixel(xx, yy);
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
          }
        // Edge blocks divide by the pixels they really cover, so they do not come out darker.
        const uint32_t n = (uint32_t)((ex - bx) * (ey - by));
        uint8_t* d = q.Pixel(x, y);
        bool blown = false;
        for (int c = 0; c < 3; ++c) {
          d[c] = SrgbEncodeTable[sum[c] / n];
          // One channel above the limit is enough to flag the whole pixel.
          blown = blown || d[c] > kFixOverExBlown;
        }
        d[3] = blown ? 0 : 255;
      }
  });

  ImageMask8 mask;
  ImageBGRA8 input;
  // The network reads from this copy because the loop writes into q, and the overlap of later
  // tiles reaches into pixels already replaced.
  if (!mask.Create(w, h) || !input.CopyFrom(&q)) {
    mask.Free();
    return 0;
  }
  MarkRepairable(q, mask);

  // Half the margin, rounded up, on each side. An odd margin of 21 gives 11, so outputs may be one
  // pixel larger than the tile; hence the size test below accepts more than t.
  const int32_t o = (m_net.GetMargin() + 1) / 2, t = kFixOverExTile;
  CNNImage tile;
  for (int32_t y0 = 0; y0 < h; y0 += t)
    for (int32_t x0 = 0; x0 < w; x0 += t) {
      // A tile that fails at any step is skipped and keeps its block averages.
      if (!tile.FromImage8(input, NNRect{x0 - o, y0 - o, x0 + t + o, y0 + t + o})) continue;
      // Held until the output has been read, since the result belongs to the shared network.
      std::lock_guard<std::recursive_mutex> g(m_net.Lock());
      if (!m_net.Forward(tile)) continue;
      const CNNImage* out = m_net.GetOutput();
      if (!out || !out->data || out->planar || out->channels != 3 || out->width < t || out->height < t) continue;
      const int32_t x1 = std::min(x0 + t, w), y1 = std::min(y0 + t, h);
      for (int32_t y = y0; y < y1; ++y) {
        const float* r = out->data + (size_t)(y - y0) * out->stride;
        for (int32_t x = x0; x < x1; ++x) {
          uint8_t* d = q.Pixel(x, y);
          const bool keep = *mask.Pixel(x, y) != 0;
          // Pixels outside the mask turn black; the alpha flag stays as it was.
          for (int c = 0; c < 3; ++c)
            d[c] = keep ? (uint8_t)std::clamp(r[3 * (x - x0) + c] * 255.0f, 0.0f, 255.0f) : 0;
        }
      }
    }
  mask.Free();
  input.Free();

  // A developer aid: the picture is written aside and renamed, and a failure is only logged.
  const std::u16string folder = platform::TempFolder();
  if (folder.empty()) {
    platform::Fail("nn", "no temporary folder for small.bmp");
  } else {
    std::u16string base = folder;
    if (base.back() != u'/') base.push_back(u'/');
    // The process id keeps two running programs from writing the same partial file.
    const std::u16string part = base + u"small." + platform::FromUtf8(std::to_string(getpid())) + u".part.bmp";
    const std::u16string final = base + u"small.bmp";
    if (!q.SaveFile(part.c_str(), 0) || !platform::RenameReplacing(part, final)) {
      platform::DeleteFile(part);
      platform::Fail("nn", "cannot save small.bmp");
    }
  }
  return 1;
}

int CNNFixOverEx::Run() {
  CopyParams(m_params);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;
  int32_t n = 0;
  while (n < kFixOverExFolderUnits && m_params.folder[n]) ++n;
  // Reaching the limit means no terminator was found. The closing slash is required because the
  // file name is appended directly.
  if (n == 0 || n == kFixOverExFolderUnits || m_params.folder[n - 1] != u'/')
    return platform::Fail("nn", "the model folder is not a terminated folder path");

  ImageBGRA16 copy;
  if (!copy.CopyFrom(m_pSource)) return 0;
  std::u16string path(m_params.folder, (size_t)n);
  path += u"fixoverex.nnm";
  // Loading adds layers to those present, so a second run must start from an empty network.
  m_net.Clear();
  if (!m_net.Load(path)) {
    copy.Free();
    return platform::Fail("nn", "cannot load fixoverex.nnm");
  }
  // Three channels in and out, covering the whole tile.
  const int32_t margin = m_net.GetMargin();
  bool fits = margin >= 0 && margin <= 4096 && m_net.KeepsScale() && m_net.ProducesImage();
  if (fits) {
    CNNImage probe;
    // The tile plus the margin should leave exactly one tile of output, which proves the model's
    // shape before any pixel work.
    fits = probe.Create(kFixOverExTile + margin, kFixOverExTile + margin, 3) != 0;
    if (fits) {
      probe.Clear();
      fits = m_net.Forward(probe) != 0;
      const CNNImage* out = m_net.GetOutput();
      fits = fits && out && out->channels == 3 && out->width >= kFixOverExTile && out->height >= kFixOverExTile;
    }
  }
  if (!fits) {
    copy.Free();
    return platform::Fail("nn", "the over-exposure model does not map three channels over a tile");
  }

  ImageBGRA8 q;
  const int ok = RepairQuarter(q);
  q.Free();
  if (!ok) {
    copy.Free();
    return 0;
  }
  // The old destination is released only after everything has succeeded, so a failed run leaves it
  // untouched.
  if (m_pDest != m_pSource) {
    m_pDest->Free();
    *m_pDest = copy;  // the record takes over the allocation
  } else {
    copy.Free();
  }
  SetProgress(100);
  return 1;
}
