// Watershed segmentation of a photo into regions of similar colour, for the segment-based
// strokes of the cut-out page: the flat areas of a colour-gradient map seed the regions, which
// are flooded level by level up the gradient; where two regions meet a boundary is drawn, and
// regions under 64 pixels are dissolved and flooded again.
//
//   ImageGray16 labels;                 // owned by the caller, reused by later strokes
//   CImageSegment seg;
//   seg.m_pSource = &photo;
//   seg.m_pParams = &labels;            // not a size-prefixed record: the output itself
//   seg.Run();                          // 1, or 0 (the tool is then refused)
//
// Label map: 1 .. 65534 region numbers (with gaps), 0xFFFF boundary and the outermost rows and
// columns, 0 no region.
#pragma once
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"

inline constexpr uint16_t kSegmentBoundary = 0xFFFF;
inline constexpr int32_t kSegmentMaxRegions = 65534;
inline constexpr int32_t kSegmentMinRegionPixels = 64;
// Above this long side the seeds are found on a copy reduced to kSegmentSeedSide.
inline constexpr int32_t kSegmentFullSeedSide = 640;
inline constexpr int32_t kSegmentSeedSide = 512;

class CImageSegment : public CAlgorithm {
 public:
  CImageSegment();
  ~CImageSegment() override;

  // Segments m_pSource into the label map m_pParams points at. 0 without a label map, for a
  // photo without pixels, missing memory, or a segmentation that found no region or more than
  // 65534 flat areas (a partial map would let one drop stroke take everything unlabelled).
  int Run() override;

  // The steps, public for tests.
  // Region count handed out, or 0 on failure (the label map is then not to be used).
  int32_t Segment(const ImageBGRA8* picture, ImageGray16* labels);
  // Seed regions from the flat areas: on the gradient map at full size up to 640 pixels on the
  // long side, else on a copy reduced to 512 whose labels are enlarged by nearest sample.
  int SeedRegions(const ImageBGRA8* picture, ImageGray16* labels);
  // Sets the picture's A bytes to its grey levels and writes the gradient strength (255 on the
  // outermost rows and columns).
  int GradientMap(ImageBGRA8* picture, ImageMask8* gradient);
  // Numbers the 4-connected flat areas (gradient at most the flatness threshold) row by row;
  // stops with m_nRegionCount = 65536 when more than 65534 numbers are needed.
  int LabelFlatAreas(const ImageMask8* gradient, ImageGray16* labels);
  // Floods the label map up the gradient levels 13..255. 0 when the queue cannot grow.
  int Flood(int32_t pass);
  // Dissolves regions under 64 pixels and every boundary, then floods again. 1/0.
  int RemoveSmallRegions();

  ImageMask8 m_gradient;            // of the blurred photo
  int32_t m_nFlatThreshold = 12;
  int32_t m_nRegionCount = 0;       // 65536 after an overflow
  std::vector<uint32_t> m_queue;    // pixel indices y * width + x
  ImageGray16* m_pLabels = nullptr;
  // Flood by scanning the whole map at every level: the same result, slower (for tests).
  bool m_bScanAllLevels = false;

 private:
  // Whether a 4-neighbour of (x, y) carries a region number.
  bool TouchesRegion(int32_t x, int32_t y) const;
  // Labels the pixel at the front of the queue and queues its floodable neighbours.
  void FloodPixel(uint32_t packed, int32_t level);
  // The flood as described, scanning the whole map at every level.
  int FloodScanning();
  // The same result for a map whose outermost pixels are all labelled: every level's candidates
  // listed once, no bounds checks. -1, with nothing changed, when the lists cannot be made.
  int FloodFramed();
};
