// Block-matching noise reduction of the luminance: edge-directed smoothing first, then every 5 x 5
// block moves its centre toward a weighted mean of the best-matching nearby blocks (sum of absolute
// differences of luminance and edge strength), less so on strong edges. Used by the skin smoothing.
//
// Bands and determinism: blocks read and write the shared working image, and a block reaches four
// rows past its band into the next one. Bands are therefore cut from the picture's size alone (a
// multiple of the block step, at least 10 rows) and worked in two rounds, the even bands and then
// the odd ones; bands of one round never touch the same rows, so the result depends only on the
// picture, never on the workers or on timing.
//
// Mode 0 (the skin smoothing's) works the same bands and rounds on the shared pool, row by row:
// a row of blocks follows the row above it three blocks behind, which is exactly when everything
// it reads is what the band-by-band order gives it, so the bytes are the same.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

// Built in code by its caller, never stored.
struct NoiseReductionParams {
  uint16_t size = 20;
  uint16_t pad = 0;
  int32_t strength = 0;    // 0..100
  int32_t colourPass = 0;  // nonzero: colour pass after the block pass
  int32_t skipBlocks = 0;  // nonzero: no block pass
  uint8_t mode = 1;        // 0 centre pixels, step 1; 1 inner 3 x 3, step 3; 2 centre pixels on half planes
  uint8_t pad2[3] = {0, 0, 0};
};
static_assert(sizeof(NoiseReductionParams) == 20 && offsetof(NoiseReductionParams, strength) == 4 &&
              offsetof(NoiseReductionParams, skipBlocks) == 12 && offsetof(NoiseReductionParams, mode) == 16);

// (w / 2) x (h / 2) truncated means of 2 x 2 blocks, in place; 0 when memory is missing.
int HalveGray16(ImageGray16* plane);

class CNoiseReduction : public CAlgorithm {
 public:
  CNoiseReduction() = default;
  ~CNoiseReduction() override;

  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;
  // Blocks work on the object's own images: no band buffers, nothing to store.
  int PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) override;
  void StoreBand(ImageBGRA16* result, int32_t firstOut, int32_t endOut, int32_t rowOffset) override;

  int DetectEdges();
  void FilterBlock(int32_t x, int32_t y);
  // Weights of the kept candidates from their sorted SADs: the best weighs most; the block's own
  // pixel takes the first weight.
  static void CandidateWeights(const int32_t* sads, int32_t n, uint32_t* weights) {
    for (int32_t k = 0; k < n; ++k)
      weights[k] = ((uint32_t)sads[n - 1] + (uint32_t)sads[0] - (uint32_t)sads[k] + 1) / 100 + 1;
  }
  // The (Y, E) pairs of the two planes, row by row, that FilterBlock compares blocks with.
  int BuildPairs();
  int ReduceColourNoise();
  // Rows per band of the block pass for a picture of this size.
  int32_t BlockBandRows(int32_t width) const;
  // One mode-0 block on a planar working luminance (the row-parallel pass's border blocks).
  void FilterBlockPlanar(ImageGray16& luma, int32_t x, int32_t y) const;

  NoiseReductionParams m_params;
  ImageGray16 m_lumaPlane;
  ImageGray16 m_cbCopy, m_crCopy;
  ImageGray16 m_edgePlane;
  int32_t m_nKept = 0;
  int32_t m_nChromaRadius = 0;
  int32_t m_nChromaThreshold = 0;
  int32_t m_nEdgeFloor = 0;
  int32_t m_nInnerMargin = 1;
  int32_t m_nExclusion = 1;
  int32_t m_nSearch = 4;
  ImageBGRA16 m_work;
  int32_t m_nStartThreshold = 0x7FFFFFFF;
  std::atomic<int32_t> m_bSkipBands{0};
  std::vector<uint16_t> m_pairs;
  // Works mode 0 band by band through FilterBlock, as every other mode: the reference the
  // row-parallel pass is checked against.
  bool m_bPlainBlocks = false;

 private:
  struct RowScratch;
  void RunBlockPass(int32_t p0, int32_t p1);
  // The mode-0 block pass on the shared pool; 0 when memory is missing.
  int RunRowBlockPass(int32_t p0, int32_t p1);
  // The next chunk of blocks of row y from block xs, once the row above has gone far enough;
  // false when it has not.
  bool FilterBlockChunk(ImageGray16& luma, int32_t y, int32_t xs, RowScratch& scratch, const std::atomic<int32_t>* above,
                        std::atomic<int32_t>& done) const;
  // Last block top (exclusive) of a band, so that no block reads below the picture.
  int32_t BandBlockEnd(const AlgorithmBand& band) const;
};
