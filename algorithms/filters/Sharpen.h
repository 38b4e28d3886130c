// Unsharp mask with a response curve: the difference between each channel and its Gaussian-blurred
// value is looked up in a 65536-entry curve, which sets the strength for each size of difference.
// Light halos get twice the strength of dark ones.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

struct SharpenParams {
  uint16_t size = sizeof(SharpenParams);
  uint16_t pad = 0;
  int32_t reserved = 0;
  double sigma = 0.8;               // blur sigma in pixels
  int32_t amount = 30;
  int32_t pad2 = 0;
  const uint16_t* curve = nullptr;  // 65536 entries indexed by the absolute difference; not stored
  uint8_t reserved2[8] = {};
};
static_assert(sizeof(SharpenParams) == 40 && offsetof(SharpenParams, sigma) == 8 &&
              offsetof(SharpenParams, amount) == 16 && offsetof(SharpenParams, curve) == 24);

class CSharpen : public CAlgorithm {
 public:
  SharpenParams m_params;

  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;
  // Sharpens source into dest with the record's blur and curve; 1/0. A record without a curve
  // copies.
  int Sharpen(const ImageBGRA16* source, ImageBGRA16* dest, const SharpenParams& record);

  // Band overlap for a sigma on a picture of width x height: trunc(4 sigma + 1 - n), n the blur's
  // reduction factor, or more where the band blur reads further.
  static int32_t OverlapRows(double sigma, int32_t width, int32_t height);

 private:
  // As Sharpen, for a band holding picture rows firstRow .. of a picture pictureHeight rows high.
  int SharpenBand(const ImageBGRA16* source, ImageBGRA16* dest, const SharpenParams& record, int32_t firstRow,
                  int32_t pictureHeight);
};
