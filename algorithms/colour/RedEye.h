// Red glare of a flash in the pupils of an area the user painted: every painted pixel is rated
// for pupil red by its hue, saturation and lightness, the rating is softened, and the red channel
// of rated pixels is pulled toward the larger of green and blue.
//
//   CRedEye alg;
//   alg.m_pSource = &layer; alg.m_pDest = &result;
//   alg.m_pParams = &paintedMask;   // an ImageMask8 of the layer's size, 0 = not painted
//   alg.Run();                      // 0: the painted area is unsuitable, nothing changed
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

// Smallest painted box side, and the largest as a fraction (1 / n) of the picture's side.
inline constexpr int32_t REDEYE_MIN_SIDE = 4;
inline constexpr int32_t REDEYE_MAX_SIDE_DIVISOR = 2;

class CRedEye : public CAlgorithm {
 public:
  CRedEye() = default;
  ~CRedEye() override { m_redness.Free(); }

  int Run() override;

  // The 65536-entry weight tables, indexed by 16-bit hue, saturation and lightness.
  static void BuildWeightTables(uint8_t* hue, uint8_t* saturation, uint8_t* lightness);

  const ImageMask8* m_pMask = nullptr;  // copied from m_pParams at the start of a run
  ImageRect m_box;                      // bounding box of the painted pixels
  ImageMask8 m_redness;                 // the box's redness, blurred
};
