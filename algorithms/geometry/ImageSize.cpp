/*
 * Resizes a 16-bit four-channel picture, or a whole document with its layers, selection and named
 * masks. Run copies the parameters and goes either straight to Resample or to ResizeDocument,
 * which calls Resample once per layer. Resample chooses the filter by method, and the advanced
 * method chooses again by how far each axis grows or shrinks. The progress range held in the
 * object is set before each resampling, so that one layer's progress fills only its own share.
 * Results are 1 for success and 0 for failure.
 */
#include "algorithms/geometry/ImageSize.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "algorithms/geometry/ImageSizeInternal.h"
#include "core/ImageParallel.h"
#include "core/QWDoc.h"
#include "platform/Failure.h"

namespace {

// A large buffer about to be written for the first time: ask for large pages, so that the first
// touch costs one fault per 2 MiB rather than per 4 KiB.
void AdviseLargePages(ImageBuffer& image) {
  constexpr size_t kPage = 4096, kWorthIt = (size_t)8 << 20;
  if (image.IsEmpty() || image.byteSize < kWorthIt) return;
  // madvise needs a page-aligned start, so the range shrinks inward to whole pages: data at 0x1010
  // begins at 0x2000. The result is ignored because the advice affects speed only.
  const uintptr_t begin = ((uintptr_t)image.data + kPage - 1) & ~(uintptr_t)(kPage - 1);
  const uintptr_t end = ((uintptr_t)image.data + image.byteSize) & ~(uintptr_t)(kPage - 1);
  if (end > begin) madvise((void*)begin, end - begin, MADV_HUGEPAGE);
}

// Null until a function is registered; until then the advanced method returns 0 for any
// enlargement. Atomic, so it can be replaced while another thread is resizing.
std::atomic<NetworkEnlargeFunction> g_networkEnlarger{nullptr};

}  // namespace

namespace image_size_detail {

int CreateImage(ImageBGRA16* image, int32_t w, int32_t h) {
  if (!image->Create(w, h)) return 0;
  AdviseLargePages(*image);
  return 1;
}

}  // namespace image_size_detail

using namespace image_size_detail;

void SetNetworkEnlarger(NetworkEnlargeFunction function) { g_networkEnlarger.store(function); }
NetworkEnlargeFunction GetNetworkEnlarger() { return g_networkEnlarger.load(); }

int TransposeBGRA16(const ImageBGRA16* source, ImageBGRA16* dest) {
  if (!source || !dest || source == dest || source->IsEmpty()) return 0;
  const int32_t w = source->width, h = source->height;
  if (!CreateImage(dest, h, w)) return 0;
  // One pixel is four u16 channels, moved as a single 8-byte unit. The indexing relies on rows
  // that follow each other without padding.
  const uint64_t* s = reinterpret_cast<const uint64_t*>(source->data);
  uint64_t* d = reinterpret_cast<uint64_t*>(dest->data);
  constexpr int32_t kBlock = 32;
  const int32_t blocksX = (w + kBlock - 1) / kBlock;
  // Bands of source columns become bands of destination rows.
  ForEachRowBand(blocksX, (int64_t)kBlock * h, [&](int32_t b0, int32_t b1) {
    for (int32_t yb = 0; yb < h; yb += kBlock)
      for (int32_t b = b0; b < b1; ++b) {
        // The last block is cut at the picture's edge: a width of 70 gives 3 blocks, the third
        // covering columns 64 to 69. Bands own separate destination rows, so they write without
        // locking.
        const int32_t xs = b * kBlock, xe = std::min(w, xs + kBlock), ye = std::min(h, yb + kBlock);
        for (int32_t x = xs; x < xe; ++x) {
          uint64_t* o = d + (size_t)x * h;
          for (int32_t y = yb; y < ye; ++y) std::memcpy(o + y, s + (size_t)y * w + x, 8);
        }
      }
  });
  return 1;
}

// ---------------------------------------------------------------------------------------------
// CImageSize

CImageSize::CImageSize() = default;
CImageSize::~CImageSize() = default;

void CImageSize::InitKernelTables() {}

void CImageSize::ReportSub(int64_t numerator, int64_t denominator, int32_t base) {
  if (denominator <= 0) return;
  const int64_t span = (int64_t)m_nSubRangeEnd - m_nSubRangeStart;
  // With a range of 40 to 60 and base 0, step 1 of 4 reports 40 + 20 * 1 / 4 = 45. The 64-bit span
  // keeps the product from overflowing.
  SetProgress((int32_t)(m_nSubRangeStart + base + span * numerator / denominator));
}

int CImageSize::Run() {
  CopyParams(m_params);
  // ResizeDocument leaves the last layer's share here, so a reused object has to start from the
  // full range again.
  m_nSubRangeStart = 0;
  m_nSubRangeEnd = 100;
  if (m_params.document) return ResizeDocument(m_params.document, m_params.width, m_params.height);
  return Resample(m_pSource, m_pDest, m_params.width, m_params.height);
}

int CImageSize::Resample(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height) {
  switch (m_params.method) {
    case IMAGE_SIZE_NEAREST:
      return ResampleNearest(source, dest, width, height);
    case IMAGE_SIZE_BILINEAR:
      return ResampleBilinear(source, dest, width, height);
    case IMAGE_SIZE_BICUBIC:
      return ResampleBicubic(source, dest, width, height);
    case IMAGE_SIZE_ADVANCED:
    case IMAGE_SIZE_ADVANCED2:
      return ResampleAdvanced(source, dest, width, height);
    default:
      return 0;
  }
}

int CImageSize::ResampleAdvanced(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  const int32_t sw = source->width, sh = source->height;
  if (W == sw && H == sh) return dest->CopyFrom(source);
  const double fx = (double)W / sw, fy = (double)H / sh;
  // One growing axis is enough to take this path, even if the other shrinks. The enlarger's output
  // need not have the target size; the bicubic pass brings it there.
  if (std::max(fx, fy) > 1.0) {
    NetworkEnlargeFunction enlarge = g_networkEnlarger.load();
    if (!enlarge) return 0;
    Temp<ImageBGRA16> big;
    if (!enlarge(this, source, &big, m_nSubRangeStart, m_nSubRangeEnd) || big.IsEmpty()) return 0;
    return ResampleBicubic(&big, dest, W, H);
  }
  // Equal sizes have already returned, so here one axis is unchanged and the other shrinks.
  if (std::max(fx, fy) == 1.0) return ResampleFiltered(source, dest, W, H);
  if (fx <= 0.5) return ResampleArea(source, dest, W, H);
  double kernel[25];
  MakeSharpenKernel5x5(m_params.sharpen, kernel);
  // The last factor falls as sharpness rises: 0 gives 0.666666, 100 gives about 0.333333.
  return ResampleKernel(source, dest, W, H, kernel, 0.666666 - m_params.sharpness * 0.00333333, false);
}

int CImageSize::ResizeDocument(CQWDoc* doc, int32_t width, int32_t height) {
  if (!doc || width <= 0 || height <= 0 || doc->width <= 0 || doc->height <= 0) return 0;
  // Nothing to do, so the document is not marked as changed.
  if (doc->width == width && doc->height == height) return 1;
  const double fx = (double)width / doc->width, fy = (double)height / doc->height;
  // Rounds halves up for positive values: 101 * 0.5 + 0.5 = 51.
  auto scaled = [](int32_t v, double f) { return (int32_t)std::trunc(v * f + 0.5); };
  const int32_t L = (int32_t)doc->layers.size();
  // Layers share the first 80 percent in whole steps: 3 layers get 26 each and end at 78.
  const int32_t e = L > 0 ? 80 / L : 80;
  // Every layer is resampled into a new image first; the document changes only once all of them
  // (and the selection) are done, so a failure leaves it exactly as it was, layer ids included.
  std::vector<std::unique_ptr<Temp<ImageBGRA16>>> images;
  if (!platform::TryResize(images, L)) return 0;
  for (int32_t a = 0; a < L; ++a) {
    CQWLayer* layer = doc->layers[a].get();
    images[a].reset(new (std::nothrow) Temp<ImageBGRA16>);
    if (!images[a] || layer->pixels.IsEmpty()) return 0;
    int32_t w = width, h = height;
    // Layer 0 takes the exact document size, while the others scale their own and keep at least
    // one pixel, since a 3-pixel layer at 0.1 would round to 0.
    if (a > 0) {
      w = std::max(1, scaled(layer->pixels.width, fx));
      h = std::max(1, scaled(layer->pixels.height, fy));
    }
    m_nSubRangeStart = a * e;
    m_nSubRangeEnd = (a + 1) * e;
    if (!Resample(&layer->pixels, images[a].get(), w, h)) return 0;
  }
  Temp<ImageMask8> selection;
  if (!doc->selection.IsEmpty() && !doc->selection.ResizeBilinear(&selection, width, height)) return 0;

  std::lock_guard<std::recursive_mutex> docLock(doc->lock);
  for (int32_t a = 0; a < L; ++a) {
    CQWLayer* layer = doc->layers[a].get();
    std::lock_guard<std::recursive_mutex> layerLock(layer->lock);
    ImageBGRA16& px = layer->pixels;
    ImageBGRA16& next = *images[a];
    // Equal byte sizes do not mean equal shapes, as with 400 x 300 and 300 x 400, so the
    // dimensions are updated along with the pixels. The layer keeps its existing buffer.
    if (px.byteSize == next.byteSize) {
      std::memcpy(px.data, next.data, next.byteSize);
      px.width = next.width;
      px.height = next.height;
      px.pixelCount = next.pixelCount;
    } else {
      px.Free();
      px = next;
      // The layer now owns the new buffer; emptying next keeps the temporary from freeing it too.
      static_cast<ImageBuffer&>(next) = ImageBuffer{};
    }
    if (a > 0) {
      layer->x = scaled(layer->x, fx);
      layer->y = scaled(layer->y, fy);
    }
  }
  doc->width = width;
  doc->height = height;
  SetProgress(80);
  if (!selection.IsEmpty()) {
    doc->selection.Free();
    static_cast<ImageBuffer&>(doc->selection) = selection;
    static_cast<ImageBuffer&>(selection) = ImageBuffer{};
  }
  SetProgress(90);
  // Named masks have their own size and offset, so both are scaled, unlike the selection, which
  // takes the document's size.
  for (auto& entry : doc->namedMasks) {
    if (entry->mask.IsEmpty()) continue;
    const int32_t w = std::max(1, scaled(entry->mask.width, fx)), h = std::max(1, scaled(entry->mask.height, fy));
    Temp<ImageMask8> resized;
    if (!entry->mask.ResizeBilinear(&resized, w, h)) break;
    entry->mask.Free();
    static_cast<ImageBuffer&>(entry->mask) = resized;
    static_cast<ImageBuffer&>(resized) = ImageBuffer{};
    entry->x = scaled(entry->x, fx);
    entry->y = scaled(entry->y, fy);
  }
  doc->changed = 1;
  return 1;
}
