// Noise reduction by non-local means: the luminance of every small block becomes a weighted mean
// of similar blocks nearby (similarity of the surrounding patches), then an optional colour pass
// averages Cb and Cr of similar neighbours on a half-size copy. Also measures a photo's noise.
//
//   CNoiseReductionNLM nr;
//   nr.m_pSource = &src; nr.m_pDest = &dst; nr.m_pParams = &record;   // NoiseReductionNLMParams
//   nr.Run();                                                          // 1 ok or cancelled, 0 failed
//   double level = nr.EstimateNoise(&photo);   // the dialog's strength: min(49, level / 20 + 20)
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "platform/CpuFeatures.h"

// Stored in history and scheme steps (ALG_NOISE_REDUCTION), little-endian. A short record runs
// with these defaults: 20 is the lowest strength the dialog's estimate proposes.
struct NoiseReductionNLMParams {
  uint16_t size = 16;
  uint16_t pad = 0;
  int32_t strength = 20;    // 1..100; stored values are clamped to that
  int32_t colourPass = 1;   // nonzero: run the colour pass
  int32_t colourOnly = 0;   // nonzero: colour pass only
};
static_assert(sizeof(NoiseReductionNLMParams) == 16 && offsetof(NoiseReductionNLMParams, strength) == 4 &&
              offsetof(NoiseReductionNLMParams, colourPass) == 8 && offsetof(NoiseReductionNLMParams, colourOnly) == 12);

// Single-precision plane with 16 spare values past the end, so that vector reads at the last
// pixels stay inside the allocation.
struct FloatPlane {
  float* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t byteSize = 0;
  uint32_t count = 0;

  FloatPlane() = default;
  ~FloatPlane() { Free(); }
  FloatPlane(const FloatPlane&) = delete;
  FloatPlane& operator=(const FloatPlane&) = delete;
  // 0 counts as 1; the memory is kept when both sizes are unchanged. 0 when allocation fails.
  int Create(int32_t w, int32_t h);
  void Free();
  float* Row(int32_t y) { return data + (size_t)y * width; }
  const float* Row(int32_t y) const { return data + (size_t)y * width; }
};

// The colour pass shared with the block noise reduction: image (in Y, Cb, Cr form, at least 2 x 2)
// is reduced to half size, each pixel's Cb and Cr become the mean of sampled neighbours within
// |radius| whose luminance and chroma are close (|threshold| on the chroma distance), and the
// result is enlarged back with the full-size Y put back in. Progress 70, 70..90, 90 on |owner|.
// 1 (also when cancelled), 0 when memory is missing.
int ReduceColourNoisePass(CAlgorithm* owner, ImageBGRA16* image, int32_t radius, int32_t threshold,
                          ImageGray16* savedLuma, ImageGray16* cbCopy, ImageGray16* crCopy);
// The chroma averaging of rows y0..y1-1 of the half-size image; cb and cr hold its channels 1
// and 0 before the pass. Rows are independent, so any split gives the same result.
void SmoothChromaRows(ImageBGRA16* half, const ImageGray16* cbCopy, const ImageGray16* crCopy, int32_t radius,
                      int32_t threshold, int32_t y0, int32_t y1);

class CNoiseReductionNLM : public CAlgorithm {
 public:
  CNoiseReductionNLM();
  ~CNoiseReductionNLM() override;

  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;
  // Band buffers: only the output, which ProcessBand fills completely.
  int PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) override;

  // The noise level of |image| (0 for none, or when nothing can be measured), kept as the
  // object's last level.
  double EstimateNoise(const ImageBGRA16* image);

  // Sizes from the strength (clamped to 1..100) and the picture's larger side.
  static void DeriveSizes(int32_t strength, int32_t longSide, int32_t* patch, int32_t* search, int32_t* block,
                          double* spread);

  int ReduceColourNoise();
  void SmoothChroma(ImageBGRA16* half, int32_t y0, int32_t y1);

  double m_dNoiseLevel = 0;
  int32_t m_nPatchRadius = 0;
  int32_t m_nSearchRadius = 0;
  int32_t m_nBlockSize = 4;
  double m_dSpread = 0;
  FloatPlane m_lumaPlane;
  ImageGray16 m_savedLuma;
  ImageGray16 m_cbCopy, m_crCopy;
  int32_t m_nChromaRadius = 8;
  int32_t m_nChromaThreshold = 12000;
  ImageMask8 m_rangeMask;
  CpuFeatures m_cpu{};
  NoiseReductionNLMParams m_params;
  // Y of the converted destination when the luminance pass began: bands store their rows while
  // others still compare against Y, so they read this copy.
  ImageGray16 m_passLuma;

 private:
  int MakeRangeMask();
  int MakeLumaPlane(const ImageBGRA16* image);
  // Cuts the bands on multiples of the block size, so blocks never straddle two bands.
  void AlignBandsToBlocks();
  void FilterBlock(AlgorithmBand* band, int32_t kx0, int32_t ky0, int32_t kx1, int32_t ky1, int32_t qx0,
                   int32_t qy0, int32_t pw, int32_t ph, int32_t wx0, int32_t wx1, int32_t wy0, int32_t wy1);
};
