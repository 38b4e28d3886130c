/*
 * Refines the alpha of a working picture inside a marked region by running a network over tiles of
 * 32 pixels. Run copies the parameters, checks the images and the model path, loads m_net and, in
 * refine mode, goes on to RefineAlphaTiles. That method lists the tiles the region touches and
 * works through them in chunks, each tile on a borrowed copy of m_net. Input comes from the photo
 * and the previous alpha, and results go into the working picture's alpha only where the region is
 * set. Cancelling and progress are handled between chunks.
 */
#include "nn/NNMaskAlgorithm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/ColorTables.h"
#include "nn/MaskUpsampler.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kTile = 32;

// Null and empty images count as a mismatch, so Run needs no separate test for them.
bool SameSize(const ImageBuffer* a, const ImageBuffer& b) {
  return a && !a->IsEmpty() && a->width == b.width && a->height == b.height;
}

uint16_t ToAlpha(float v) {
  const double d = (double)v * 65535.0;
  // Written as !(d > 0) so that a NaN from the network also ends as 0 and never reaches the cast.
  // The cast truncates: 0.5 gives 32767.
  return !(d > 0) ? 0 : d >= 65535 ? 65535 : (uint16_t)d;
}

}  // namespace

int SetNNMaskModelPath(NNMaskParams& params, std::u16string_view path) {
  std::memset(params.modelPath, 0, sizeof params.modelPath);
  const size_t units = std::size(params.modelPath);
  // A path as long as the array would leave no room for the terminator, and an inner zero would
  // make Run read a shorter path. The array is already cleared, so a refused path leaves it empty.
  if (path.size() >= units || path.find(u'\0') != std::u16string_view::npos) return 0;
  std::copy(path.begin(), path.end(), params.modelPath);
  return 1;
}

CNNMaskAlgorithm::CNNMaskAlgorithm() = default;

CNNMaskAlgorithm::~CNNMaskAlgorithm() { m_net.Clear(); }

int CNNMaskAlgorithm::Run() {
  CopyParams(m_params);
  const NNMaskParams& p = m_params;
  if (p.mode == kNNMaskNothing) return 1;
  if (p.mode == kNNMaskRefine) {
    // The photo is tested first because the size comparisons dereference it.
    if (!p.photo || p.photo->IsEmpty() || !SameSize(p.working, *p.photo) || !SameSize(p.region, *p.photo) ||
        !SameSize(p.previousAlpha, *p.photo))
      return platform::Fail("matting", "edge refinement without its images, or images of different sizes");
  }
  // The search is bounded by the array, so a path without a terminator is reported instead of
  // being read past its end.
  const char16_t* end = std::find(std::begin(p.modelPath), std::end(p.modelPath), u'\0');
  if (end == std::end(p.modelPath)) return platform::Fail("matting", "model path without its end");
  m_net.Clear();
  if (!m_net.Load(std::u16string_view(p.modelPath, (size_t)(end - p.modelPath))) || !IsMatteRefiner(m_net)) {
    m_net.Clear();
    return platform::Fail("matting", "edge model missing or unfit for its tiles");
  }
  m_pSource = p.photo;
  m_pDest = p.working;
  // Any other mode stops here with the network loaded and both image pointers set.
  if (p.mode != kNNMaskRefine) return 1;
  return RefineAlphaTiles();
}

namespace {

// A copy of the network with the tensor it keeps from tile to tile, lent to one tile at a time:
// a thread waiting inside a network's own parallel loop may start another tile.
struct TileWorker {
  std::unique_ptr<CNNet> net;
  CNNImage tensor;
};

class TileWorkers {
 public:
  explicit TileWorkers(const CNNet& net) : m_net(net) {}
  std::unique_ptr<TileWorker> Borrow() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_free.empty()) {
        std::unique_ptr<TileWorker> w = std::move(m_free.back());
        m_free.pop_back();
        return w;
      }
    }
    // The lock is already released, so copying a network does not hold up other threads. Copies
    // are made only when none is free, so their number follows the tiles in progress at once.
    std::unique_ptr<TileWorker> w;
    if (!platform::TryRun([&] { w = std::make_unique<TileWorker>(); w->net = std::make_unique<CNNet>(&m_net.cpu); },
                          "network copy"))
      return nullptr;
    if (!w->net->CopyFrom(m_net)) return nullptr;
    return w;
  }
  void Return(std::unique_ptr<TileWorker> w) {
    // If the list cannot grow, the worker is simply destroyed and a later Borrow makes a new one.
    std::lock_guard<std::mutex> lock(m_mutex);
    (void)platform::TryRun([&] { m_free.push_back(std::move(w)); }, "network copy");
  }

 private:
  const CNNet& m_net;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<TileWorker>> m_free;
};

}  // namespace

int CNNMaskAlgorithm::RefineAlphaTiles() {
  const ImageBGRA16& photo = *m_pSource;
  ImageBGRA16& work = *m_pDest;
  const ImageMask8& region = *m_params.region;
  const ImageGray16& previous = *m_params.previousAlpha;
  const int32_t w = photo.width, h = photo.height;
  const int32_t r = (m_net.GetMargin() + 1) / 2;
  // Rounded up: a width of 100 gives 4 columns, the last one 4 pixels wide.
  const int32_t columns = (w + kTile - 1) / kTile, rows = (h + kTile - 1) / kTile;

  // The tiles the region touches, in order.
  std::vector<uint8_t> touched;
  if (!platform::TryResize(touched, (size_t)columns * rows, (uint8_t)0)) return 0;
  // The work is split by whole tile rows, so no two threads write the same element of touched.
  platform::ParallelFor(0, rows, 1, [&](int64_t r0, int64_t r1) {
    for (int32_t ty = (int32_t)r0; ty < (int32_t)r1; ++ty) {
      const int32_t y0 = ty * kTile, y1 = std::min(h, y0 + kTile);
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* m = region.Row(y);
        for (int32_t tx = 0; tx < columns; ++tx) {
          uint8_t& t = touched[(size_t)ty * columns + tx];
          if (t) continue;
          const int32_t x0 = tx * kTile, x1 = std::min(w, x0 + kTile);
          t = std::any_of(m + x0, m + x1, [](uint8_t v) { return v != 0; });
        }
      }
    }
  });
  std::vector<int32_t> tiles;
  if (!platform::TryRun([&] {
        for (size_t i = 0; i < touched.size(); ++i)
          if (touched[i]) tiles.push_back((int32_t)i);
      }, "tile list"))
    return 0;

  // Each tile writes only its own alpha and reads only the photo and the previous alpha, so the
  // tiles run side by side with copies of the network that compute exactly what it does.
  TileWorkers workers(m_net);
  std::atomic<int> failed{0};
  const auto refine = [&](int32_t index) {
    // Undoes the row-by-row numbering: with 4 columns, index 6 is column 2 of row 1 and starts at
    // (64, 32).
    const int32_t x0 = index % columns * kTile, y0 = index / columns * kTile;
    const int32_t x1 = std::min(w, x0 + kTile), y1 = std::min(h, y0 + kTile);
    std::unique_ptr<TileWorker> worker = workers.Borrow();
    if (!worker) return platform::Fail("matting", "network copy failed", ENOMEM);
    CNNImage& in = worker->tensor;
    const int32_t tw = x1 - x0 + 2 * r, th = y1 - y0 + 2 * r;
    // A worker's tensor keeps its buffer while tile sizes match, and the loops below overwrite
    // every element, so nothing remains from the previous tile.
    int ok = in.Create(tw, th, 4);
    if (!ok) platform::Fail("matting", "edge refinement tensor not allocated", ENOMEM);
    if (ok) {
      for (int32_t j = 0; j < th; ++j) {
        const int32_t sy = std::clamp(y0 - r + j, 0, h - 1);
        const uint16_t* a = previous.Row(sy);
        const uint16_t* s = photo.Row(sy);
        float* d = in.PixelPtr(0, j);
        for (int32_t i = 0; i < tw; ++i, d += 4) {
          const int32_t sx = std::clamp(x0 - r + i, 0, w - 1);
          const uint16_t* px = s + 4 * sx;
          // Alpha is scaled as it is, while the colours go through the sRGB table first and are
          // taken in the reverse of their stored order, px[2] to px[0].
          d[0] = a[sx] / 65535.0f;
          d[1] = SrgbEncodeTable[px[2]] / 255.0f;
          d[2] = SrgbEncodeTable[px[1]] / 255.0f;
          d[3] = SrgbEncodeTable[px[0]] / 255.0f;
        }
      }
      ok = worker->net->Forward(in);
      if (!ok) platform::Fail("matting", "edge network pass failed");
    }
    const CNNImage* out = ok ? worker->net->GetOutput() : nullptr;
    // The copy loop takes its bounds from the tile, so an output of another shape would be read
    // out of place.
    if (ok && (!out || out->channels != 1 || out->width != x1 - x0 || out->height != y1 - y0))
      ok = platform::Fail("matting", "edge network output is not its tile");
    if (ok)
      for (int32_t y = y0; y < y1; ++y) {
        // Pixels outside the region keep their alpha in the working picture even within a touched
        // tile.
        const uint8_t* m = region.Row(y);
        const float* o = out->PixelPtr(0, y - y0);
        uint16_t* d = work.Row(y);
        for (int32_t x = x0; x < x1; ++x)
          if (m[x]) d[4 * x + 3] = ToAlpha(o[x - x0]);
      }
    workers.Return(std::move(worker));
    return ok;
  };
  const size_t count = tiles.size();
  // With a concurrency of 8 a chunk holds 32 tiles, enough to keep the threads busy while a cancel
  // is still noticed between chunks.
  const size_t chunk = (size_t)std::max(1, 4 * platform::ParallelConcurrency());
  // With no touched tile the loop is skipped and the result is 1 with no pixel changed. After a
  // cancel or failure, tiles already written stay in the working picture.
  for (size_t first = 0; first < count; first += chunk) {
    if (IsCancelled()) return 0;
    const size_t last = std::min(count, first + chunk);
    platform::ParallelForEach((int64_t)first, (int64_t)last, [&](int64_t i) {
      if (!failed.load() && !refine(tiles[(size_t)i])) failed.store(1);
    });
    if (failed.load()) return 0;
    SetProgress((int32_t)(100 * (int64_t)last / (int64_t)count));
  }
  return 1;
}
