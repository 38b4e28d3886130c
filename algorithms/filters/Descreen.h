// Removes the regular dot pattern of printed halftone screens from scanned pictures. Bands of 256
// rows are cut into 256 x 256 tiles; in each tile's cosine spectrum, coefficients that stand far
// above the typical magnitude of their frequency band (the screen's peaks) are removed or damped.
// Works on 8-bit sRGB levels of R, G and B, or of the luminance only in the fast mode.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

struct FftSquare;

// The 16-byte record of the descreen step (stored in history and scheme steps, little-endian).
struct DescreenParams {
  uint16_t size = 16;
  uint16_t pad = 0;
  int32_t patternSize = 1;  // 0 small, 1 medium, 2 large; anything else filters nothing
  int32_t strength = 50;    // 0..100; stored values outside are clamped
  int32_t fast = 0;         // nonzero: the luminance only
};
static_assert(sizeof(DescreenParams) == 16 && offsetof(DescreenParams, patternSize) == 4 &&
              offsetof(DescreenParams, strength) == 8 && offsetof(DescreenParams, fast) == 12);

inline constexpr int32_t kDescreenTile = 256;
inline constexpr int32_t kDescreenOverlap = 32;

class CDescreen : public CAlgorithm {
 public:
  CDescreen() { m_nBorderMode = BORDER_MIRROR; }

  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;

  // The frequency-domain filter on 256 x 256 cosine coefficients, in place.
  void FilterSpectrum(FftSquare& plane) const;
  // Robust mean magnitude of each frequency band b = (row + column) / 2 of the 256 x 256
  // coefficients: the plain mean, then the mean of the magnitudes below 4 times it. result has
  // 512 entries; 0..255 are used.
  static void BandMeans(const double* coefficients, double* result);
  // The first filtered frequency band of a pattern size (256: none).
  static int32_t FirstFilteredBand(int32_t patternSize);

  DescreenParams m_params;
};
