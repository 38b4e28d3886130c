// The Gaussian blur of the three pixel formats: a separable integer kernel, and above sigma 2.5 a
// blur of a copy reduced by a whole factor that is then enlarged back.
//
// Direct use, on any thread (one object per thread at a time):
//   CGaussBlur blur;
//   blur.BlurBGRA16(&source, &dest, sigma);   // or BlurBGRA8, BlurMask8; 1 ok, 0 failed
// The destination is (re)created at the source's size; the source is left unchanged.
// As a replayable step (ALG_GAUSS_BLUR) the record is one double, the sigma, with no size field.
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

// Largest pass sigma: larger sigmas are blurred on a copy reduced by a whole factor.
inline constexpr double GAUSS_MAX_PASS_SIGMA = 2.5;
// Below this sigma the blur copies.
inline constexpr double GAUSS_MIN_SIGMA = 0.1;

// Fills the 32-entry weight table of a pass (offset 0 at entry 16, symmetric, rescaled to sum to
// about 2048) and returns the tap count N: offsets -(N - 1) .. N - 1 are used.
int32_t MakeGaussWeights(double sigma, int32_t table[32]);

// The reduction factor for a sigma: 1 up to 2.5, else the smallest n with sigma / n <= 2.5.
int32_t GaussReduceFactor(double sigma);

class CGaussBlur : public CAlgorithm {
 public:
  CGaussBlur();
  ~CGaussBlur() override;

  // BlurBGRA16 of the source into the destination with the double the record points to.
  int Run() override;
  // BlurBGRA16 of the band with the pass sigma the last blur call left.
  int ProcessBand(AlgorithmBand* band) override;

  // Progress 30, 50, 70, 100 on the reduced path, 50 on the direct one.
  int BlurBGRA16(const ImageBGRA16* source, ImageBGRA16* dest, double sigma);
  // Blurs one band of a picture pictureHeight rows high: source holds its picture rows firstRow ..
  // firstRow + source->height - 1, those outside the picture being ignored. Every band row with
  // BandOverlapRows rows of the band above and below it (or the picture's edge nearer) gets the
  // same bits as in BlurBGRA16 of the whole picture. A band that is the whole picture is exactly
  // BlurBGRA16, progress included; other bands report nothing.
  int BlurBandBGRA16(const ImageBGRA16* source, ImageBGRA16* dest, double sigma, int32_t firstRow,
                     int32_t pictureHeight);
  // The rows BlurBandBGRA16 reads on either side of a row of a picture of width x height: the
  // pass's reach on the reduced grid, the rest of a reduction block and the enlargement's next row.
  static int32_t BandOverlapRows(double sigma, int32_t width, int32_t height);

  // As BlurBGRA16; each filtered value is rounded to nearest.
  int BlurBGRA8(const ImageBGRA8* source, ImageBGRA8* dest, double sigma);
  // No progress. The reduced path enlarges like the colour formats, so that a flat mask (a full
  // selection above all) keeps its level exactly.
  int BlurMask8(const ImageMask8* source, ImageMask8* dest, double sigma);

  // One separable pass (rows, then columns) at a pass sigma.
  int BlurPass(const ImageBGRA16* source, ImageBGRA16* dest, double sigma);
  int BlurPassBGRA8(const ImageBGRA8* source, ImageBGRA8* dest, double sigma);
  int BlurPassMask8(const ImageMask8* source, ImageMask8* dest, double sigma);

  // Box reduction by n into dest, created at max(1, w / n) x max(1, h / n). A picture narrower
  // or lower than n averages the part of the block that lies inside it.
  static int ReduceBGRA16(const ImageBGRA16* source, ImageBGRA16* dest, int32_t n);
  static int ReduceBGRA8(const ImageBGRA8* source, ImageBGRA8* dest, int32_t n);
  static int ReduceMask8(const ImageMask8* source, ImageMask8* dest, int32_t n);
  // Enlarges a reduced picture back into dest, which already has the full size; reduced pixel k
  // stands at full-size position k * n.
  static int EnlargeBGRA16(const ImageBGRA16* reduced, ImageBGRA16* dest, int32_t n);
  static int EnlargeBGRA8(const ImageBGRA8* reduced, ImageBGRA8* dest, int32_t n);
  static int EnlargeMask8(const ImageMask8* reduced, ImageMask8* dest, int32_t n);

  double m_dSigma = 0.0;  // pass sigma of the last blur call
  int32_t m_nReduce = 1;  // reduction factor of the last blur call

 private:
  template <class Image>
  int BlurColour(const Image* source, Image* dest, double sigma);
  // Stores the pass sigma and the reduction factor for a picture of w x h; returns the factor.
  int32_t Prepare(double sigma, int32_t w, int32_t h);
  // The reduction factor and pass sigma Prepare gives, without storing them.
  static int32_t ReduceFor(double sigma, int32_t w, int32_t h, double* passSigma);
};
