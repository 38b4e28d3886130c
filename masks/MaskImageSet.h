// The data of one cut-out: the photo as handed over, the working picture whose alpha is the
// matte, the masks the user draws, and where the photo came from.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ImageBuffer.h"

class CQWDoc;

// Mask indices of the inside/outside cut-out.
constexpr int kInsideMask = 0;   // 255 where the subject surely is
constexpr int kOutsideMask = 1;  // 255 inside the outer boundary, 0 surely background
constexpr int kStrokeMask = 2;   // 0 unmarked, 1 drop stroke, 3 keep stroke
constexpr int kTrimapMaskCount = 3;

// Trimap masks count a value as set from this level up; the trimap file stores 255, 128, 0.
constexpr uint8_t kTrimapSetLevel = 129;
inline bool TrimapIsSet(uint8_t v) { return v >= kTrimapSetLevel; }

enum class TrimapClass { kBackground, kUnknown, kForeground };
// Background where the outside mask is unset, foreground where both are set, else unknown.
inline TrimapClass ClassifyTrimap(uint8_t inside, uint8_t outside) {
  if (!TrimapIsSet(outside)) return TrimapClass::kBackground;
  return TrimapIsSet(inside) ? TrimapClass::kForeground : TrimapClass::kUnknown;
}

struct MaskImageSet {
  MaskImageSet() = default;
  ~MaskImageSet();
  MaskImageSet(const MaskImageSet&) = delete;
  MaskImageSet& operator=(const MaskImageSet&) = delete;

  // Copies the photo into the working picture and the original copy, keeping memory of equal
  // byte size. 0 for a photo without pixels (both pictures then unchanged) or no memory.
  // Masks and path are not touched.
  int Init(const ImageBGRA16* photo, CQWDoc* doc);
  // Appends three empty mask records unless the list already holds three or more.
  int EnsureTrimapMasks();
  // Frees every mask and empties the list, under the lock.
  void FreeMasks();
  int MaskCount() const { return (int)m_masks.size(); }
  // The mask record, or null for an index outside the list.
  ImageMask8* Mask(int index) const;
  // Appends empty mask records until the list holds |count|. 0 when memory is short.
  int GrowMasks(int count);

  // The page's modified test: only the matte counts. 0 without a working picture, 1 without the
  // original copy, else 1 when any alpha differs from the original's.
  int IsModified() const;
  // (Re)creates |mask| at the working picture's size, every byte 255.
  int CreateFullMask(ImageMask8* mask) const;

  // The packed cut-out state of project files; null on failure (size 0).
  std::unique_ptr<uint8_t[]> SaveMatting(uint32_t* outSize) const;
  // Decodes a block into the set. |photo| is the picture handed to the page (size check only).
  int LoadMatting(const uint8_t* block, uint32_t size, const ImageBGRA16* photo);

  std::recursive_mutex m_lock;
  // Set when pixels changed since the view last rendered; read on the render thread.
  std::atomic<int> m_bRedraw{0};
  CQWDoc* m_pDoc = nullptr;
  ImageBGRA16* m_pLayerPixels = nullptr;
  ImageBGRA16 m_working;
  ImageBGRA16 m_original;
  std::vector<ImageMask8*> m_masks;  // owned
  char16_t m_szPath[1024] = {};
};
