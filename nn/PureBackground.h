// Whether a photo was taken in front of a plain backdrop, judged from its border on a block-reduced
// copy: a saturated green-to-blue backdrop (chroma key), a bright neutral one (white or light grey),
// or neither. The matting wizard preselects its cut-out method from the answer. Runs on the
// calling thread; the photo is only read.
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"

inline constexpr int32_t kBackgroundNone = 0;
inline constexpr int32_t kBackgroundSaturated = 32;
inline constexpr int32_t kBackgroundNeutral = 64;

// Marks in the alpha byte of a reduced pixel.
inline constexpr uint8_t kMarkBorder = 0x80;
inline constexpr uint8_t kMarkNeutral = 0x40;
inline constexpr uint8_t kMarkSaturated = 0x20;

// The class from the border pixel count and its bright neutral and saturated counts.
int32_t BackgroundClassOf(int64_t border, int64_t neutral, int64_t saturated);

// The background class of the photo; 0 for a missing photo or one without pixels.
int32_t ClassifyBackground(const ImageBGRA16* photo);

class CPureBackgroundMatting : public CAlgorithm {
 public:
  ~CPureBackgroundMatting() override;
  // Classifies m_pSource into m_nClass; 1 when a class other than 0 was found.
  int Detect();

  int32_t m_nClass = kBackgroundNone;
  int32_t m_nBlock = 0;  // block size of the reduction
  // Border, bright neutral and saturated border pixel counts of the last detection.
  int64_t m_nBorder = 0, m_nNeutral = 0, m_nSaturated = 0;
  ImageBGRA8 m_reduced;  // block means of the photo in 8-bit sRGB; the alpha byte holds the marks
  ImageBGRA8 m_blurred;
};
