// Camera-shake deblurring. Small high-contrast spots are found on a 1/6-size copy of the photo and
// refined on a 1/2-size copy; the blurred shape of these spots in the full-size photo, summed,
// gives a 48 x 48 blur kernel. The luminance is then deconvolved 128 x 128 pixels at a time by
// dividing its spectrum by the magnitude of the kernel's where that exceeds 0.3, in bands of
// 128 rows. Run by the deblur dialog with no parameter record; not a replayable step.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/filters/Fft.h"
#include "algorithms/framework/Algorithm.h"

struct ImageMask8;

struct AntiShakeSpot {
  int32_t x = 0;  // full-size pixel coordinates
  int32_t y = 0;
  int32_t bright = 0;  // 1: brighter than its surroundings, 0: darker
};

inline constexpr int32_t kAntiShakeTile = 128;
inline constexpr int32_t kAntiShakeOverlap = 16;
inline constexpr int32_t kAntiShakeKernel = 48;

class CAntiShakeBlur : public CAlgorithm {
 public:
  // 1 when the photo was deconvolved; 0 when no spot was found (the destination is not
  // written) or something failed.
  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;

  // Spots on the grey image at 1/6 size (the list is emptied first); the count.
  int32_t DetectSpots(const ImageMask8& grey);
  // Refines every spot on the grey image at 1/2 size of a W x H photo, dropping those without a
  // clear centre or nearer than 27 pixels to a border; the count left.
  int32_t RefineSpots(const ImageMask8& grey, int32_t width, int32_t height);
  // RefineSpots on the half-size grey image and then the kernel from the full-size one, in one
  // pass over the spots, the grey values made only where they are read: the count of refined
  // spots (the kernel stands when it is above 0), or -1 when something failed.
  int32_t RefineAndEstimate(const ImageBGRA16& source);
  // The kernel from the full-size grey image around the spots, and its spectrum; 1/0.
  int EstimateKernel(const ImageMask8& grey);
  // Divides the plane's spectrum by the kernel's magnitude where that exceeds 0.3; 1/0.
  int Deconvolve(FftSquare& plane) const;
  // The grey image of the source reduced by area averaging to width x height, as
  // CImageSize::ResampleArea (sharpness 100) and ImageBGRA16::ToGray8 make it, and (when levels
  // is not null) the 8-bit sRGB level of every source pixel's YCbCr luminance, row by row. 1/0.
  static int ReduceWithLevels(const ImageBGRA16& source, int32_t width, int32_t height, ImageMask8* grey,
                              uint8_t* levels);
  // Share of a tile's column c (0..127) in the result; neighbouring tiles' shares add to 1.
  static double TileColumnWeight(int32_t c);
  // Writes count pixels of from to to, with the luminance level round(sums / weight) decoded to
  // 16 bits in place of theirs; the vector path gives the same bytes as the plain one.
  static void WriteLuminanceRow(const uint16_t* from, uint16_t* to, const double* sums, const double* weight,
                                int32_t count, bool vector);

  uint16_t m_nRecordSize = 12;
  int32_t m_bLuminanceOnly = 1;
  std::vector<AntiShakeSpot> m_spots;
  FftSquare m_kernel;                      // normalised kernel at rows and columns 40..87
  std::unique_ptr<double[]> m_pSpectrum;   // 128 x 128 complex: ForwardComplex of m_kernel
  // |m_pSpectrum| per frequency, twice (beside its real and its imaginary part), made by
  // SetSpectrumGains once the spectrum stands.
  std::unique_ptr<double[]> m_pGain;
  void SetSpectrumGains();

 protected:
  // The bands read the levels made once for the whole picture and write their rows straight into
  // the destination: no band buffers are filled or stored.
  int PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) override;
  void StoreBand(ImageBGRA16* result, int32_t firstOut, int32_t endOut, int32_t rowOffset) override;

 private:
  // The stages before the bands: spots, kernel, levels and the destination; 1/0.
  int FindKernel();
  // 8-bit sRGB level of every source pixel's luminance, made before the bands run.
  std::unique_ptr<uint8_t[]> m_pLevels;
  std::atomic<int> m_nBandsDone{0};
  // Threshold, normalisation and spectrum of the 48 x 48 accumulator; 1/0.
  int FinishKernel(double* accumulator);
};
