// Repairs a masked region from its surroundings: the region is covered by square blocks and, block
// after block from where the most known pixels border the hole, the best matching patch of the
// picture is found and blended in.
//   InpaintingParams p;
//   p.mask = &region;            // >= 128 hole; every non-zero value also weights the pastes
//   p.blockSize = CImageInpainting::MeasureRegionWidth(&region);
//   CImageInpainting fill;
//   fill.m_pSource = &photo, fill.m_pDest = &repaired, fill.m_pParams = &p;
//   fill.Run();                  // 1, or 0 with a partial result in the destination
#pragma once
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

// Not a stored record: no size prefix, held in memory only.
struct InpaintingParams {
  ImageMask8* mask = nullptr;  // source-sized region; feathering may rewrite it
  int32_t blockSize = 0;       // s: block side; also sets margin, padding, search range, coarse scale
  int32_t edgeOnly = 0;        // 1: fill only blocks crossing the region's outline, black inside
  int32_t reserved = 1;        // not read
  // 1: blur the caller's mask before the run and write the blur back into it. Callers whose mask
  // is the user's selection hand over a copy. Edge-only mode's outline blur never touches it.
  int32_t featherMask = 0;
};

struct InpaintBlock {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int32_t done = 0;
  int32_t skipped = 0;
  int32_t bandCount = 0;
};

class CImageInpainting : public CAlgorithm {
 public:
  CImageInpainting();
  ~CImageInpainting() override;

  // 1 on success (also after a cancel), 0 on failure.
  int Run() override;
  // The Gaussian sigma, 8..63, at which the region (mask >= 128) stops having a solid core.
  static int32_t MeasureRegionWidth(const ImageMask8* mask);

  // The block with the most band pixels around it among those neither done nor skipped, -1 when
  // none; a recount first refreshes the counts and retires blocks whose surroundings are known.
  int32_t ChooseBlock(bool recount);
  // Finds the best source window for the block and pastes it; 0 when no window is usable.
  int FillBlock(const InpaintBlock& block);

  InpaintingParams m_params;
  int32_t m_nMinX = 0, m_nMinY = 0, m_nMaxX = 0, m_nMaxY = 0;  // region box, inclusive
  int64_t m_nCount = 0;                                        // non-zero mask pixels
  int32_t m_nMargin = 2;                                       // g
  int32_t m_nPatch = 0;                                        // P = s + 2g
  ImageMask8 m_known;  // 255: may serve as a source
  ImageMask8 m_hole;   // 255: to be filled
  ImageMask8 m_band;   // 255: known and taking part in matching
  ImageMask8 m_weight;  // P x P paste weights
  std::vector<InpaintBlock> m_blocks;
  int32_t m_nGridRows = 0, m_nGridCols = 0;
  ImageBGRA16 m_target;  // P x P; alpha holds the markers (255 compare, 128 unfilled)
  int32_t m_nScale = 1;
  ImageBGRA16 m_reducedTarget;
  ImageBGRA16 m_reducedDest;

 private:
  int RunPadded();
  std::vector<int32_t> m_order;  // blocks by their counts at the last recount
  size_t m_nOrderPos = 0;        // everything ranked before it is done, skipped or without band
  void FreeBuffers();
  void ReduceDest(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
};
