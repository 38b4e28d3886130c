// The feather brush of the cut-out pages: under the brush the matte moves toward the mean of its
// 3 x 3 neighbourhood before the stroke, which softens a hard edge.
#pragma once
#include "masks/MaskTool.h"

// Interior pixels of |dirty| only: the photo's first and last rows and columns never change.
void FeatherDab(ImageBGRA16& working, const ImageBGRA16& backup, const ImageMask8& coverage, const ImageRect& dirty);

class CMaskFeatherTool : public CMaskPaintTool {
 public:
  CMaskFeatherTool();
  void ApplyDab(const ImageRect& dirty) override;
};
