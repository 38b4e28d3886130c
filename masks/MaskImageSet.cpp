/*
 * Holds the pictures and masks of one cut-out. Init copies the photo twice, into a working picture
 * that later steps change and an original that stays for comparison, so IsModified can tell an
 * edited matte by its alpha values. Masks are heap records owned by the list: growing it adds
 * records without pixels, and CreateFullMask sizes a mask to the working picture, so Init has to
 * come first.
 */
#include "masks/MaskImageSet.h"

#include <cstring>
#include <new>

#include "core/ImageParallel.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"
#include "platform/Sync.h"

namespace {

// The target keeps its memory when the byte size matches; it takes the photo's shape either way.
int CopyKeepingMemory(ImageBGRA16& dst, const ImageBGRA16& photo) {
  // A photo turned on its side can have the same byte size with width and height swapped, so the
  // shape is set even when the memory stays.
  if (!dst.IsEmpty() && dst.byteSize == photo.byteSize) {
    dst.width = photo.width;
    dst.height = photo.height;
    dst.pixelCount = photo.pixelCount;
  } else if (!dst.Create(photo.width, photo.height)) {
    return platform::Fail("memory", "no memory for the cut-out picture", ENOMEM);
  }
  std::memcpy(dst.data, photo.data, photo.byteSize);
  return 1;
}

}  // namespace

MaskImageSet::~MaskImageSet() {
  FreeMasks();
  m_working.Free();
  m_original.Free();
}

int MaskImageSet::Init(const ImageBGRA16* photo, CQWDoc* doc) {
  if (!photo || photo->IsEmpty() || photo->width < 1 || photo->height < 1)
    return platform::Fail("document", "no photo to cut out");
  if (!CopyKeepingMemory(m_working, *photo) || !CopyKeepingMemory(m_original, *photo)) return 0;
  m_pDoc = doc;
  // Cleared first, so a missing document or current layer leaves null here, which keeps the page's
  // Save button disabled.
  m_pLayerPixels = nullptr;
  if (doc) {
    CQWLayer* layer = doc->GetCurrentLayer();
    if (layer) m_pLayerPixels = &layer->pixels;
  }
  return 1;
}

ImageMask8* MaskImageSet::Mask(int index) const {
  return index >= 0 && index < MaskCount() ? m_masks[(size_t)index] : nullptr;
}

int MaskImageSet::GrowMasks(int count) {
  while (MaskCount() < count) {
    ImageMask8* m = new (std::nothrow) ImageMask8();
    if (!m) return platform::Fail("memory", "no memory for a mask record", ENOMEM);
    if (!platform::TryRun([&] { m_masks.push_back(m); })) {
      // The list does not own the record until push_back succeeds. Records added earlier in the
      // loop stay in the list.
      delete m;
      return 0;
    }
  }
  return 1;
}

// Fills up to three: a list with one mask gets two more.
int MaskImageSet::EnsureTrimapMasks() {
  if (MaskCount() >= kTrimapMaskCount) return 1;
  return GrowMasks(kTrimapMaskCount);
}

void MaskImageSet::FreeMasks() {
  platform::CriticalLock hold(m_lock);
  for (ImageMask8* m : m_masks) {
    if (m) m->Free();
    delete m;
  }
  m_masks.clear();
}

int MaskImageSet::IsModified() const {
  if (m_working.IsEmpty()) return 0;
  if (m_original.IsEmpty()) return 1;
  // This must come before the row comparison, which uses the working picture's width and height to
  // index both pictures.
  if (m_working.width != m_original.width || m_working.height != m_original.height) return 1;
  std::atomic<int> differs{0};
  const int w = m_working.width;
  ForEachRowBand(m_working.height, w, [&](int32_t y0, int32_t y1) {
    // The flag is shared by the bands, so a difference found in one stops the others at their next
    // row.
    for (int32_t y = y0; y < y1 && !differs.load(std::memory_order_relaxed); ++y) {
      const uint16_t* a = m_working.Row(y);
      const uint16_t* b = m_original.Row(y);
      for (int x = 0; x < w; ++x)
        if (a[x * 4 + 3] != b[x * 4 + 3]) {
          differs = 1;
          break;
        }
    }
  });
  return differs.load();
}

int MaskImageSet::CreateFullMask(ImageMask8* mask) const {
  if (!mask) return platform::Fail("document", "no mask to fill");
  if (m_working.IsEmpty()) return platform::Fail("document", "no working picture to size the mask");
  if (!mask->Create(m_working.width, m_working.height))
    return platform::Fail("memory", "no memory for the mask", ENOMEM);
  std::memset(mask->data, 255, (size_t)mask->width * mask->height);
  return 1;
}
