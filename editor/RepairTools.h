// The repair and red-eye brushes: the user marks an area in green and, when the stroke ends,
// the marked area is inpainted from its surroundings (CRepairTool) or its red pupils are
// corrected (CRedeyeTool). Both use the paint tools' stroke machinery unchanged.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "editor/PaintTool.h"

// Draws |backup| toward pure green by the coverage (halved when |half|) into |layer|, over
// |area| (document pixels), for the pixels that lie on the layer at (|layerX|, |layerY|).
// Pixels without coverage keep what they have.
void MarkGreen(const ImageMask8& coverage, const ImageBGRA16& backup, ImageBGRA16& layer, int32_t layerX,
               int32_t layerY, ImageRect area, int half);

// One row of the mark over |n| pixels: |cov| the coverage, |s| the backup's pixels, |d| the
// layer's. The plain path, and vector ones giving the same pixels: |path| 1 (AVX2) or 2
// (AVX-512), run only up to MarkVectorPath(), whose path MarkGreen takes (0: the plain one).
int MarkVectorPath();
void MarkGreenRowPlain(const uint8_t* cov, const uint16_t* s, uint16_t* d, int32_t n, int shift);
void MarkGreenRowVector(const uint8_t* cov, const uint16_t* s, uint16_t* d, int32_t n, int shift,
                        int path = MarkVectorPath());

class CRepairTool : public CPaintTool {
 public:
  void ApplyDab() override;
  void EndStroke() override;
  void CommitStroke() override;
};

class CRedeyeTool : public CPaintTool {
 public:
  void ApplyDab() override;
  void EndStroke() override;
  void CommitStroke() override;
};
