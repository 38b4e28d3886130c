// Smart selection: a rough selection made to follow the subject's edges. The region around it
// is reduced to at most 400 pixels, coarsemat.nnm decides the uncertain band along its border,
// changes not connected to the sure parts are undone, and the mask upsampler brings the matte
// back to full size.
//
//   CSmartSelect s;
//   s.m_pSource = &photo;
//   s.m_pRough = &selection;      // the photo's size, 0 or 255
//   if (s.Run()) use(s.m_result); // the selection's size
#pragma once
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"
#include "nn/NNet.h"

// The uncertain band of a matte S: 255 where the clipped (2m + 1) square around a pixel holds a
// value on the other side of 128 (128 itself counts as inside for its own pixel), else 0.
void UncertainBand(const ImageMask8& S, int32_t m, std::vector<uint8_t>& band);

class CSmartSelect : public CAlgorithm {
 public:
  const ImageMask8* m_pRough = nullptr;  // not owned
  ImageMask8 m_result;
  ImageBGRA16 m_region;  // the grown box of the source, alpha = rough value 0..255
  ImageBGRA16 m_small;   // the region at most 400 pixels long (or a copy)
  int32_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
  CNNet m_net;
  ImageMask8 m_smallMatte;

  ~CSmartSelect() override;

  // 1 with m_result set; 0 without a rough selection, on an empty one, without the models, or
  // when an image cannot be made.
  int Run() override;
  int CropToSelection();
  int CoarseMatte();
  int KeepConnectedChanges();
  int ApplyMatte();
  // coarsemat.nnm from the algorithm thread's program folder, checked to be a matte refiner.
  int LoadModel();
};
