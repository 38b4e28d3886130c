// Skin smoothing: a soft mask from one picked skin colour, a lighter and pinker tone inside it,
// a masked Gaussian (or the block noise reduction) blended back by the mask and an amount, and an
// optional fine grain.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "algorithms/framework/Algorithm.h"

// Stored in history and scheme steps (ALG_SKIN_CLEAN), little-endian; defaults are the dialog's.
struct SkinCleanParams {
  uint16_t size = 40;
  uint16_t pad = 0;
  int32_t radius = 4;       // sigma of the Gaussian; below 1 counts as 1
  int32_t amount = 50;      // 0..100 percent of the smoothing blended in
  int32_t lighten = 0;      // exposure of the film adjustment
  int32_t pink = 0;         // strength of the pink shift
  int32_t blockMethod = 0;  // nonzero: smooth with the block noise reduction
  int32_t texture = 0;      // nonzero: add grain at the end
  int32_t reserved = 0;
  uint16_t skin[4] = {12000, 18000, 30000, 65535};  // B, G, R, A
};
static_assert(sizeof(SkinCleanParams) == 40 && offsetof(SkinCleanParams, radius) == 4 &&
              offsetof(SkinCleanParams, blockMethod) == 20 && offsetof(SkinCleanParams, texture) == 24 &&
              offsetof(SkinCleanParams, skin) == 32);

// ConvertBGRA16ToHSL of count pixels from in into out (same bits, vectorised).
void SkinPixelsToHSL(const uint16_t* in, uint16_t* out, int32_t count);

// Per-thread buffers of the smoothing.
struct SkinScratch {
  std::vector<uint16_t> temp, in, out;
  std::vector<const uint8_t*> masks;
  std::vector<const uint16_t*> planes;
  std::vector<int32_t> ks;
};

class CSkinClean : public CAlgorithm {
 public:
  CSkinClean() = default;
  ~CSkinClean() override;

  int Run() override;

  int BuildSkinMask();
  int AdjustSkinTone();
  int SmoothSkin();
  void BlendSmoothed();
  int AddTexture();
  // The smoothing of output rows y0..y1-1 (SmoothSkin's strips); 0 when memory is missing.
  int SmoothStrip(SkinScratch& scratch, const std::vector<std::pair<int32_t, int32_t>>& spans, int32_t y0,
                  int32_t y1);
  // One pass of the masked Gaussian along a line of count pixels |step| u16 apart (4 for a row,
  // 4 * width for a column), with mask bytes maskStep apart. SmoothSkin gives the bits of a row
  // pass over the adjusted image followed by a column pass.
  void MaskedGaussianLine(const uint16_t* in, uint16_t* out, const uint8_t* mask, int32_t maskStep, int32_t count,
                          int32_t step) const;

  // k(i) = trunc(255 * 2.7188282^(-i^2 / (2 sigma^2))) at table[128 + i]; returns the kernel
  // radius n, the first i with k(i) = 0 (128 when none is).
  static int32_t MakeSkinKernel(int32_t sigma, int32_t table[256]);
  // The three 65536-entry weight tables of the skin colour: hue, saturation, lightness.
  static void MakeSkinTables(const uint16_t skin[4], uint8_t* hue, uint8_t* saturation, uint8_t* lightness);

  SkinCleanParams m_params;
  ImageMask8 m_skinMask;
  int32_t m_kernel[256] = {};
  int32_t m_nKernelRadius = 0;
  ImageBGRA16 m_adjusted;
  // Seed of the grain; negative takes one from the clock at each run. Each row draws from its own
  // generator, so the grain depends only on the seed.
  int64_t m_nSeed = -1;
};
