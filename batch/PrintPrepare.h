// Batch print preparation: for every distinct photo and print size of a job the photo is
// brought to the print's aspect ratio (cropped, left whole on white, or cropped where its
// detail is), resampled to 300 pixels per inch of the print size, converted to 8-bit sRGB and
// stored in a temporary raw dump that the page printer finds again by photo and size.
//
// Also the records that the batch print dialog, its layout and the preparation share.
//
// The preparation runs on the algorithm thread as one job; the dialog leaves its photos and
// items alone until the job has ended.
#pragma once
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"

struct PrintPhotoEntry;

// One copy to print. Lengths of the cell: tenths of a millimetre from the printable area's
// top-left corner.
struct PrintCopyEntry {
  int32_t preset = -1;  // index into the preset list; -1 a custom size
  double width = 0;     // inches
  double height = 0;
  int32_t page = -1;  // -1 until arranged
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  PrintPhotoEntry* photo = nullptr;
};

struct PrintPhotoEntry {
  char16_t path[1024] = {};
  char16_t title[256] = {};  // file title without extension
  std::vector<PrintCopyEntry> copies;
  ImageBGRA8 thumbnail;
  ImageBGRA8 icon;  // 22 x 22 for the copy list; empty without a thumbnail

  PrintPhotoEntry() = default;
  PrintPhotoEntry(const PrintPhotoEntry&) = delete;
  PrintPhotoEntry& operator=(const PrintPhotoEntry&) = delete;
  ~PrintPhotoEntry() {
    thumbnail.Free();
    icon.Free();
  }
};

constexpr int32_t kPrintCropCrop = 0;
constexpr int32_t kPrintCropLeave = 1;
constexpr int32_t kPrintCropSmart = 2;

// One picture to prepare.
struct PrintItem {
  PrintPhotoEntry* photo = nullptr;
  char16_t tempPath[1024] = {};
  int32_t width = 0;  // pixels: inches x 300
  int32_t height = 0;
  int32_t cropMode = kPrintCropSmart;
  int32_t photoIndex = -1;  // the photo's place in the dialog's list
};

// Where a photo of pw x ph lands in a box of tw x th (already turned to the photo's
// orientation) before resampling: the part of the photo kept (src*) and, for the leave mode,
// the size of the padded picture and the photo's place in it (dst*). For crop and smart crop the
// padded size is the kept part's.
struct PrintFit {
  int32_t srcX = 0, srcY = 0, srcW = 0, srcH = 0;
  int32_t outW = 0, outH = 0;
  int32_t dstX = 0, dstY = 0;
};
// Turns tw x th in place when the box and the photo differ in orientation (the photo is never
// turned).
void TurnPrintBox(int32_t pw, int32_t ph, int32_t* tw, int32_t* th);
// The crop (mode 0) or leave (mode 1) geometry; smart crop only gives the window size here
// (srcW x srcH, at 0, 0).
PrintFit FitPhotoToBox(int32_t pw, int32_t ph, int32_t tw, int32_t th, int32_t cropMode);

class CPrintPrepare : public CAlgorithm {
 public:
  CPrintPrepare();
  ~CPrintPrepare() override;

  // Every item in turn; 1 when all are done or a cancel request stopped the run after an item,
  // 0 when one failed (m_nFailedItem says which).
  int Run() override;
  int PrepareItem(int32_t i);
  // Row and column edge profiles of the loaded photo (Prewitt, weights 1). 1 or 0.
  int ComputeEdgeProfiles();
  // The w x h window of the photo with the most edge detail (w below the photo's width: a
  // column window, else a row window; the photo's own size: a copy). 1 or 0.
  int SmartCrop(const ImageBGRA16* photo, ImageBGRA16* result, int32_t w, int32_t h);
  // The temporary file of the first item of that photo (the same entry or one with the same
  // path) of width x height or height x width pixels; null when there is none.
  const char16_t* FindPreparedFile(const PrintPhotoEntry* photo, int32_t width, int32_t height) const;

  std::vector<PrintItem> m_items;
  int32_t m_nFailedItem = -1;
  int32_t m_nLoadedPhoto = -1;
  ImageBGRA16 m_photo;
  int32_t m_nItemStart = 0, m_nItemEnd = 100;
  std::vector<uint8_t> m_rowProfile;  // one byte per row
  std::vector<uint8_t> m_colProfile;  // one byte per column
  int32_t m_nPhotoLoads = 0;          // how often a photo was decoded (over the object's life)
  int32_t m_nProfilesOf = -1;         // the load whose profiles are held

 private:
  void ItemProgress(int32_t percent);
};
