// Inside and object masks of a cut-out grown straight from the user's strokes: every stroked
// region grows breadth-first across the photo's weakest colour and texture edges under a rising
// threshold, and the kept region's border gets an unknown band that is wide where the border is
// weak. The stroke classifier falls back to it when too few pixels are stroked to train.
#pragma once
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"

// Stroke map codes (the cut-out page's stroke tool paints them).
inline constexpr uint8_t kStrokeNone = 0;
inline constexpr uint8_t kStrokeDrop = 1;
inline constexpr uint8_t kStrokeUnsure = 2;
inline constexpr uint8_t kStrokeKeep = 3;

// Above this long side the growing works on a copy whose long side is kStrokeGrowSide.
inline constexpr int32_t kStrokeGrowFullSide = 2000;
inline constexpr int32_t kStrokeGrowSide = 1024;

class CStrokeGrow : public CAlgorithm {
 public:
  CStrokeGrow();
  ~CStrokeGrow() override;

  // Both masks at the photo's size: inside 255 = certainly the object; object 0 = certainly
  // background, 255 = the object or its unknown band. 0 for a missing photo or stroke map,
  // maps of different sizes or missing memory (the masks are then not to be used).
  int GrowFromStrokes(const ImageMask8* strokes, ImageMask8* inside, ImageMask8* object, const ImageBGRA16* photo);

  // The steps, public for tests.
  int BuildEdgeMap(const ImageBGRA16* photo);
  // Nearest-sample reduction of the label map to w x h.
  int ReduceStrokes(int32_t w, int32_t h);
  // 1, or 0 when the queue cannot grow (memory).
  int SeedFrontier(int32_t threshold);
  int Grow();
  int WriteMasks(ImageMask8* inside, ImageMask8* object);

  struct Point {
    int32_t x, y;
  };
  ImageBGRA8 m_edges;          // B right, G left, R below, A above; 0 on the outermost pixels
  std::vector<Point> m_queue;  // FIFO from m_nQueueHead on
  size_t m_nQueueHead = 0;
  ImageMask8 m_labels;         // stroke code x 80; after the growing 255 keep, else 0
  // Grow by scanning the whole map at every threshold: the same result, slower (for tests).
  bool m_bScanEveryThreshold = false;

 private:
  // The interior pixels under each of the 64 steps of 4 that one of their edge bytes falls in,
  // in raster order: step k is list[first[k] .. first[k + 1]). 0 without memory.
  int ListFrontierCandidates(std::vector<uint32_t>& first, std::vector<uint32_t>& list);
};
