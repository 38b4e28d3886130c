// Lens blur: every pixel becomes the average of its neighbourhood weighted by the picture of the
// lens aperture at the blur diameter, after the upper half of the tonal range was stretched so
// that highlights turn into bright aperture-shaped discs. The diameter is uniform or read per
// pixel from a diameter map.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

// In memory only: it carries pointers.
struct LensBlurParams {
  const ImageMask8* diameterMap = nullptr;  // per-pixel diameter, the picture's size; null: uniform
  const ImageMask8* aperture = nullptr;     // 128 x 128, 255 = open
  double radius = 0.0;                      // pixels
  double rotation = 0.0;                    // radians
  int32_t highlight = 0;
  uint8_t unused[4] = {};
};
static_assert(sizeof(LensBlurParams) == 40 && offsetof(LensBlurParams, aperture) == 8 &&
              offsetof(LensBlurParams, radius) == 16 && offsetof(LensBlurParams, rotation) == 24 &&
              offsetof(LensBlurParams, highlight) == 32);

inline constexpr int32_t LENS_APERTURE_SIZE = 128;

// Rotates a mask picture about its centre (W / 2, H / 2) into dest, created at its size: each
// output pixel is the bilinear blend of the four source pixels around its source point, indices
// clamped into the picture, the row blends truncated to whole bytes before the column blend.
// Shared by the lens blur's aperture and the star filter's star. 1, or 0 when dest cannot be made.
int RotateApertureMask(const ImageMask8* source, ImageMask8* dest, double rotation);

class CLensBlur : public CAlgorithm {
 public:
  CLensBlur() = default;
  ~CLensBlur() override;

  // Source and destination of the same size (the destination is made at the source's size when
  // it differs). 0 without an aperture of 128 x 128, with a map of another size than the source,
  // or when the tables cannot be built; a radius below 1 copies the source.
  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;

  // T[i] = i up to 32767, then a straight line from 32768 to white at 65535 - 200 x highlight.
  static void BuildHighlightTable(int32_t highlight, uint16_t* table);
  // K kernels of sides L - 2i, each centred in its 128 x 128 cell of a 128-wide mask, built from
  // the rotated aperture by the mean of four samples per kernel pixel. 1/0.
  static int BuildKernelTable(const ImageMask8* rotated, int32_t largest, int32_t count, ImageMask8* table);

  LensBlurParams m_params;
  ImageMask8 m_kernels;       // K cells of 128 x 128, one below the other
  int32_t m_nLargest = 0;     // L: the largest diameter, 2 x min(trunc(radius), 64)
  ImageBGRA16 m_stretched;    // the source with the highlight table applied to B, G and R

 private:
  // One kernel ready for the inner loop: weights repeated per channel at the sampled taps.
  struct Kernel {
    int32_t side = 0;   // d
    int32_t step = 1;   // 2 from 65 on
    int32_t taps = 0;   // sampled taps per row and column
    std::vector<uint16_t> weights;   // taps x taps x 4
    std::vector<uint32_t> prefix;    // per row: taps + 1 running weight sums
    std::vector<int32_t> first, end; // per row: the span of non-zero taps
  };
  int PrepareKernels();
  int32_t Diameter(int32_t x, int32_t y) const;
  // Computes image row y into out (which holds the unstretched source row); above is the result
  // row y - 1 for the copy rule of odd rows.
  void ComputeRow(int32_t y, uint16_t* out, const uint16_t* above) const;
  void ComputeRows(const AlgorithmBand* band, int32_t y0, int32_t y1);
  bool BlurPixel(const Kernel& k, int32_t x, int32_t y, uint16_t* out) const;

  std::vector<Kernel> m_kernelList;  // index i: side L - 2i
  bool m_bSingleBand = true;
};
