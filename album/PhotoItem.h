// One entry of the album's photo grid: a photo, a project file or a folder of one disk folder,
// named by its full path, with the file type and the EXIF summary the loaders fill.
#pragma once
#include <cstdint>

#include "core/ImageInfo.h"
#include "ui/controls/ListSprite.h"

// The type of a folder item; files carry their ImageFileType (1..9).
constexpr int32_t kPhotoItemFolder = -2;
constexpr int kPhotoPathUnits = 1024;

class CPhotoItem : public CListItem {
 public:
  CPhotoItem();
  // Frees the summary's strings, then the list item's pictures.
  ~CPhotoItem() override;

  bool IsFolder() const { return m_type == kPhotoItemFolder; }

  int32_t m_liveKey = 0;                 // loaders and messages name the item by it
  char16_t m_path[kPhotoPathUnits] = {};
  int32_t m_type = 0;
  ImageInfo m_summary;                   // typed fields only; file time = last write
  RECT m_exifBadge{0, 0, 0, 0};          // list coordinates; empty outside thumbnail modes
};
