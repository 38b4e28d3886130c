/*
 * Enlarges a matte in one or two refinement steps, chosen by the width ratio. Each step first
 * spreads the small matte over the full size by nearest sampling, storing it both in the output
 * and, next to the 8-bit colours, in a guide image. The network then overwrites the tiles where
 * the matte changes, using copies from a pool so that tiles can run side by side. Since the output
 * is complete before the network starts, a skipped or failed tile keeps a usable value.
 */
#include "nn/MaskUpsampler.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/Algorithm.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ColorTables.h"
#include "nn/NNImage.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {
constexpr int32_t kTile = 32;

// Truncates instead of rounding: 0.5 becomes 127, and only values from 1.0 up reach 255.
uint8_t ToLevel(float v) {
  const double d = (double)v * 255.0;
  return d <= 0 ? 0 : d >= 255 ? 255 : (uint8_t)d;
}
}  // namespace

QuietImageSize::QuietImageSize() {
  // An empty range on a parent keeps the resampler's own progress from being posted.
  m_nProgressStart = m_nProgressEnd = 0;
  m_pParent = this;
  m_nSubRangeStart = 0;
  m_nSubRangeEnd = 100;
}

std::unique_ptr<CNNet> NetworkPool::Borrow() {
  {
    // The lock covers just the free list. Copying the network happens after it is released, so
    // tiles that each need a new copy do not wait for one another.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_free.empty()) {
      std::unique_ptr<CNNet> net = std::move(m_free.back());
      m_free.pop_back();
      return net;
    }
  }
  std::unique_ptr<CNNet> net;
  if (!platform::TryRun([&] { net = std::make_unique<CNNet>(&m_net.cpu); }, "network copy")) return nullptr;
  if (!net->CopyFrom(m_net)) return nullptr;
  return net;
}

void NetworkPool::Return(std::unique_ptr<CNNet> net) {
  std::lock_guard<std::mutex> lock(m_mutex);
  (void)platform::TryRun([&] { m_free.push_back(std::move(net)); }, "network copy");
}

int IsMatteRefiner(const CNNet& net) {
  const CLayer* first = net.Layer(0);
  if (!first || first->ExpectedInputChannels() != 4) return 0;
  const int32_t margin = net.GetMargin();
  // The margin must be even because a tile is extended by half of it on each side: with a margin
  // of 8, a 32-pixel tile is fed as 40 and comes back as 32.
  return margin >= 0 && margin % 2 == 0 && net.KeepsScale() && net.ProducesImage() && net.GetOutputChannels() == 1;
}

MaskUpsampler::~MaskUpsampler() {
  m_net.Clear();
  m_intermediate.Free();
}

// A file that loads but is not a matte refiner is cleared again, so m_net never keeps a network of
// the wrong shape.
int MaskUpsampler::LoadModel() {
  m_net.Clear();
  if (!m_net.LoadModel(u"maskup.nnm", g_algorithmThread.m_szProgramFolder)) return 0;
  if (IsMatteRefiner(m_net)) return 1;
  m_net.Clear();
  return 0;
}

int MaskUpsampler::Run(const ImageBGRA16* colour, const ImageMask8* small, ImageMask8* out) {
  if (!colour || !small || !out || colour->IsEmpty() || small->IsEmpty()) return 0;
  const int32_t W = colour->width, H = colour->height, w = small->width, h = small->height;
  if (!out->Create(W, H)) return 0;
  m_ratio = (double)W / w;
  // Sixteen is what two steps of at most four can cover. The ratio is measured on the widths
  // alone.
  if (m_ratio > 16.0 || !LoadModel()) {
    out->Free();
    return 0;
  }
  const int32_t start = m_progressStart, end = m_progressEnd;
  int ok = 0;
  // Equal sizes need no refinement, yet the model has already been loaded by now, so a missing one
  // fails this case too.
  if (m_ratio == 1.0 && h == H) {
    std::memcpy(out->data, small->data, (size_t)W * H);
    ok = 1;
  } else if (m_ratio > 4.0) {
    // Goes to four times the small size first, guided by a reduced picture, and from there to the
    // full size. A matte 100 wide for a picture 800 wide passes through 400, leaving a second step
    // of 2.
    ImageBGRA16 reduced;
    QuietImageSize size;
    ok = m_intermediate.Create(4 * w, 4 * h) && size.ResampleArea(colour, &reduced, 4 * w, 4 * h);
    if (ok) {
      // RefineStep reads its progress range from these members: a range of 0 to 100 is split into
      // 0 to 40 and 40 to 100. The caller's range is put back before returning.
      m_progressStart = start, m_progressEnd = start + (end - start) * 40 / 100;
      ok = RefineStep(&reduced, small, &m_intermediate);
    }
    if (ok) {
      m_progressStart = start + (end - start) * 40 / 100, m_progressEnd = end;
      ok = RefineStep(colour, &m_intermediate, out);
    }
    reduced.Free();
    m_intermediate.Free();
  } else {
    ok = RefineStep(colour, small, out);
  }
  m_progressStart = start, m_progressEnd = end;
  if (!ok) out->Free();
  return ok;
}

int MaskUpsampler::RefineStep(const ImageBGRA16* colour, const ImageMask8* small, ImageMask8* out) {
  if (!colour || !small || !out || colour->IsEmpty() || small->IsEmpty()) return 0;
  const int32_t W = colour->width, H = colour->height, w = small->width, h = small->height;
  if (out->width != W || out->height != H || !out->data) return 0;
  const int32_t m = (m_net.GetMargin() + 1) / 2;
  ImageBGRA8 guide;
  if (!guide.Create(W, H)) return 0;
  // Each row reads only the unchanged inputs, so the parallel result is the serial one.
  platform::ParallelFor(0, H, 16, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      // The index is rounded and then limited to the last row. Going from 100 to 400, positions 0
      // and 1 use index 0 and position 2 uses index 1, while 398 would give 100 and is held at 99.
      const int32_t sy = GuideIndex(y, H, h);
      const uint8_t* srow = small->Row(sy);
      const uint16_t* a = colour->Row(y);
      uint8_t* t = guide.Row(y);
      uint8_t* o = out->Row(y);
      for (int32_t x = 0; x < W; ++x, a += 4, t += 4) {
        t[0] = SrgbEncodeTable[a[0]];
        t[1] = SrgbEncodeTable[a[1]];
        t[2] = SrgbEncodeTable[a[2]];
        const int32_t sx = GuideIndex(x, W, w);
        t[3] = o[x] = srow[sx];
      }
    }
  });

  NetworkPool pool(m_net);
  // Rounded up so that a narrow last tile is included: a width of 100 gives 4 columns, the last 4
  // pixels wide.
  const int32_t columns = (W + kTile - 1) / kTile;
  for (int32_t y0 = 0; y0 < H; y0 += kTile) {
    const int32_t y1 = std::min(H, y0 + kTile);
    // The tiles of a row write apart from each other and read only the guide.
    platform::ParallelForEach(0, columns, [&](int64_t column) {
      const int32_t x0 = (int32_t)column * kTile, x1 = std::min(W, x0 + kTile);
      // Where the matte is constant the nearest sample already stands in the output. The test
      // looks at the tile itself and not at its surroundings.
      const uint8_t first = guide.Pixel(x0, y0)[3];
      bool uniform = true;
      for (int32_t y = y0; y < y1 && uniform; ++y) {
        const uint8_t* t = guide.Pixel(x0, y);
        for (int32_t x = x0; x < x1; ++x, t += 4)
          if (t[3] != first) {
            uniform = false;
            break;
          }
      }
      if (uniform) return;
      std::unique_ptr<CNNet> net = pool.Borrow();
      if (!net) return;
      CNNImage in;
      const int32_t tw = x1 - x0 + 2 * m, th = y1 - y0 + 2 * m;
      if (in.Create(tw, th, 4)) {
        for (int32_t j = 0; j < th; ++j) {
          // Positions beyond the picture repeat its border pixels, so edge tiles get a full margin
          // as well.
          const int32_t sy = std::clamp(y0 - m + j, 0, H - 1);
          float* d = in.PixelPtr(0, j);
          for (int32_t i = 0; i < tw; ++i, d += 4) {
            const uint8_t* t = guide.Pixel(std::clamp(x0 - m + i, 0, W - 1), sy);
            // The network takes alpha first and then the colours in the reverse of their stored
            // order, all scaled to 0..1.
            d[0] = t[3] / 255.0f;
            d[1] = t[2] / 255.0f;
            d[2] = t[1] / 255.0f;
            d[3] = t[0] / 255.0f;
          }
        }
        // A tile whose pass fails keeps the guide's values.
        const CNNImage* res = net->Forward(in) ? net->GetOutput() : nullptr;
        // The size is checked before any write, and the values are copied out before net goes back
        // to the pool, where another tile could run it and replace its output.
        if (res && res->channels == 1 && res->width == x1 - x0 && res->height == y1 - y0)
          for (int32_t y = y0; y < y1; ++y) {
            const float* s = res->PixelPtr(0, y - y0);
            uint8_t* o = out->Row(y);
            for (int32_t x = x0; x < x1; ++x) o[x] = ToLevel(s[x - x0]);
          }
      }
      pool.Return(std::move(net));
    });
    if (m_pAlgorithm)
      m_pAlgorithm->SetProgress((int32_t)(m_progressStart + (int64_t)(m_progressEnd - m_progressStart) * y0 / H));
  }
  return 1;
}
