// The matting the inside/outside cut-out page runs: network matting (method 3) or the colour
// models, on the photo itself below 2000 pixels on the long side, else on a block-averaged copy
// reduced 2 to 4 times whose matte is brought back by a colour-guided plane fit per block.
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"
#include "nn/InOutMatting.h"

inline constexpr uint8_t kMattingMethodNetwork = 3;
// Photos from this long side on are matted at reduced size.
inline constexpr int32_t kAcceleratedSide = 2000;

class CMattingAccelerator : public CAlgorithm {
 public:
  CMattingAccelerator();
  ~CMattingAccelerator() override;

  // Source: the photo; destination: the working image whose alpha becomes the matte. 1 or 0
  // (missing masks or images, masks of another size than the photo, no memory, a failed inner
  // matting); on failure the destination is not to be used.
  int Run() override;

  // 1 below 2000 pixels on the long side, else the smallest of 2, 3, 4 that brings it to 2000 or
  // less (4 when none does).
  static int32_t ReductionFactor(const ImageBGRA16* photo);
  // Block means of the photo and both masks at rw x rh with m_nFactor; the reduced result starts
  // as a copy of the reduced photo. 1 or 0.
  int ReduceByBlocks(int32_t rw, int32_t rh);
  // The reduced result back at full size into the destination; 1 or 0.
  int EnlargeMatte();

  InOutMattingParams m_params;
  ImageBGRA16 m_reducedPhoto;
  ImageBGRA16 m_reducedResult;
  ImageMask8 m_reducedInside;
  ImageMask8 m_reducedObject;
  int32_t m_nFactor = 1;
};
