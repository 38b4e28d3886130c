// Export of one picture with transparency as a layered PSD file (8 bits per channel, RGB).
#pragma once
#include <cstdint>
#include <memory>

#include "core/ImageBuffer.h"

class CPSDLayerSave {
 public:
  virtual ~CPSDLayerSave() = default;

  // Writes |picture| as one layer named "Layer" with its transparency, plus the merged image
  // (its colour matted over white, its alpha beside it).
  // The file is written beside the target and renamed over it, so a failure leaves no partial
  // file and an existing target untouched. 1 written, 0 failed (nothing shown).
  static int Save(const char16_t* path, const ImageBGRA16* picture);

  // The layer information (file offsets 38 to 162 + 4b) in a zero-filled block of 4n + 374 bytes,
  // large enough to take the merged planes afterwards; |length| receives 124 + 4b. Null for an empty
  // picture or when the block cannot be allocated.
  static std::unique_ptr<uint8_t[]> WriteLayerSection(const ImageBGRA8* picture, uint32_t* length);
};
