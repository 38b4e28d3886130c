// Content-aware narrowing and flattening: low-energy seams are removed instead of scaling evenly.
//
// The costly part, ordering every seam of a half-size copy of the picture, runs once (the record's
// prepare flag) and leaves two seam maps in the object; each later run without the flag produces
// a target size from those maps by walking them and averaging pixels.
//   CContentAwareScale scale;
//   ContentAwareScaleParams p;           // prepare = 1, target 0 x 0, optional protect mask
//   scale.m_pSource = &photo; scale.m_pParams = &p; scale.Run();
//   p.prepare = 0; p.targetWidth = w;    // narrower: only the width changes
//   scale.m_pDest = &out; scale.Run();
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "algorithms/framework/Algorithm.h"

struct ContentAwareScaleParams {
  uint16_t size = 32;
  uint8_t pad0[2] = {0, 0};
  int32_t targetWidth = 0;
  int32_t targetHeight = 0;
  int32_t prepare = 0;  // 1: (re)build the seam maps only; 0: produce the target size
  const ImageMask8* protectMask = nullptr;  // source-sized, 255 = keep; in memory only
  uint64_t reserved = 0;                    // written as 0, not read
};
static_assert(sizeof(ContentAwareScaleParams) == 32 && offsetof(ContentAwareScaleParams, targetWidth) == 4 &&
              offsetof(ContentAwareScaleParams, targetHeight) == 8 &&
              offsetof(ContentAwareScaleParams, prepare) == 12 &&
              offsetof(ContentAwareScaleParams, protectMask) == 16 && offsetof(ContentAwareScaleParams, reserved) == 24);

// Sources wider or taller than this would order more half-columns than a u16 map entry holds.
inline constexpr int32_t CONTENT_AWARE_MAX_SIDE = 131070;

class CContentAwareScale : public CAlgorithm {
 public:
  CContentAwareScale();
  ~CContentAwareScale() override;

  // Prepares (prepare flag) or produces the target size into the destination; 1 or 0. A target
  // larger than the source in the dimension that changes, or below 2 pixels there, gives 0 and
  // leaves the destination alone.
  int Run() override;
  // Frees the two seam maps; the next run without the prepare flag builds them again.
  void FreeMaps();

  // Frees both maps, then orders the column seams down to targetWidth / 2 half-columns and the
  // row seams down to targetHeight / 2 half-rows (0: every seam but the last half-column or row).
  // A cancel before an ordering gives 1 with that map absent; a cancel inside one gives 0 with it
  // freed.
  int BuildSeamMaps(int32_t targetWidth, int32_t targetHeight);
  int MakeHalfLuminance();
  int MakeEnergy();
  void ApplyProtectMask(const ImageMask8* mask);
  // Fill m_pWidthMap (m_pHeightMap) from the given working maps, which they consume; 0 when
  // cancelled or memory is missing.
  int OrderColumnSeams(ImageMask8* luminance, ImageMask8* energy, int32_t targetWidth);
  int OrderRowSeams(ImageMask8* luminance, ImageMask8* energy, int32_t targetHeight);
  int ApplySeams(int32_t targetWidth, int32_t targetHeight);
  void DropColumns(int32_t targetWidth);
  void DropRows(int32_t targetHeight);

  bool HasWidthMap() const { return m_pWidthMap != nullptr; }
  bool HasHeightMap() const { return m_pHeightMap != nullptr; }

  ContentAwareScaleParams m_params;
  // W2 x H2 entries, row-major: the order (1, 2, ...) in which a half-column (half-row) of a row
  // (column) was removed, 0 = never.
  std::unique_ptr<uint16_t[]> m_pWidthMap;
  std::unique_ptr<uint16_t[]> m_pHeightMap;
  int32_t m_nHalfWidth = 0;  // W2, H2 of the picture the maps describe
  int32_t m_nHalfHeight = 0;
  int32_t m_nWidthSeams = 0;  // seams each map orders
  int32_t m_nHeightSeams = 0;
  ImageMask8 m_luminance;  // half-size working maps
  ImageMask8 m_energy;
  uint16_t m_nCurWidth = 0;
  uint16_t m_nCurHeight = 0;

 private:
  // A report and cancel test at every new working width that is a multiple of 100.
  int OrderSeams(ImageMask8* luminance, ImageMask8* energy, int32_t stopAt, bool rows, uint16_t* map,
                 int32_t* ordered);
};
