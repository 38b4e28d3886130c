// Free rotation and lens (barrel/pincushion) correction, with an optional crop to the content.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

// Stored in history and scheme steps.
struct RotateParams {
  uint16_t size;
  uint8_t pad0[6];
  double angle;  // radians; exactly 0 means no rotation; positive turns clockwise on screen
  int32_t crop;  // 1: crop the result to its content
  uint8_t pad1[4];
};
static_assert(sizeof(RotateParams) == 24 && offsetof(RotateParams, angle) == 8 &&
              offsetof(RotateParams, crop) == 16);

struct BarrelDistortParams {
  uint16_t size;
  uint8_t pad0[6];
  double amount;  // 0: no change; the sign picks barrel or pincushion correction
  int32_t crop;
  uint8_t pad1[4];
};
static_assert(sizeof(BarrelDistortParams) == 24 && offsetof(BarrelDistortParams, amount) == 8 &&
              offsetof(BarrelDistortParams, crop) == 16);

// Bilinear sample of |src| at (sx, sy), pixel centres on integers. Pixels beyond the picture read
// as transparent black, so the picture's edge comes out anti-aliased. The weights of each stage
// sum to 256, so flat areas keep their value exactly. With |opaque| every pixel inside the picture
// counts as alpha 0xFFFF.
void FetchBilinear(const ImageBGRA16& src, double sx, double sy, bool opaque, uint16_t out[4]);

// Cuts |image| down to the largest centred rectangle of its own aspect ratio whose test points
// (the corners, plus the edge midpoints when |midpoints|) are not fully transparent. 1/0 (memory).
int CropImageToContent(ImageBGRA16* image, bool midpoints);

class CRotate : public CAlgorithm {
 public:
  CRotate();
  int Run() override;
  void RotatePixels();
  int CropToContent();

  RotateParams m_params;
  double m_dSin = 0;
  double m_dCos = 1;
  int32_t m_nSrcCenterX = 0, m_nSrcCenterY = 0;
  int32_t m_nDstCenterX = 0, m_nDstCenterY = 0;
};

class CBarrelDistort : public CAlgorithm {
 public:
  CBarrelDistort();
  int Run() override;
  int CropToContent();

  BarrelDistortParams m_params;
};
