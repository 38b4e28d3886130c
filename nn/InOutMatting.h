// The matte of a cut-out from an inside mask (certainly the object) and an object mask (what may
// belong to it; its outside is certain background). The masks become a trimap; every undecided
// pixel gets a local foreground and background colour (from colours seen nearby on either side,
// then filled coarse to fine), its alpha from its place between the two blended with a prior of
// colour-geodesic distances to both sides, its colour cleaned of background spill, and at last
// the alpha is smoothed by the Laplacian refinement.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"

// Built per run; holds pointers, so it is never stored.
struct InOutMattingParams {
  uint16_t size = 40;
  uint8_t method = 0;  // read by the matting driver only
  uint8_t reserved0[5] = {};
  ImageMask8* inside = nullptr;  // photo size; above 128 = inside
  ImageMask8* object = nullptr;  // photo size; 128 or more = may belong to the object
  int32_t unused = 2;
  int32_t sweeps = 2;      // of the closing Laplacian step
  uint8_t reduced = 0;     // non-zero: no Laplacian step, colour rule for reduced copies
  uint8_t reserved1[7] = {};
};
static_assert(sizeof(InOutMattingParams) == 40);
static_assert(offsetof(InOutMattingParams, method) == 2);
static_assert(offsetof(InOutMattingParams, inside) == 8);
static_assert(offsetof(InOutMattingParams, object) == 16);
static_assert(offsetof(InOutMattingParams, unused) == 24);
static_assert(offsetof(InOutMattingParams, sweeps) == 28);
static_assert(offsetof(InOutMattingParams, reduced) == 32);

// Trimap values.
inline constexpr uint8_t kTrimapUnknown = 0;
inline constexpr uint8_t kTrimapBackground = 64;
inline constexpr uint8_t kTrimapForeground = 128;

// Colour-set bits of a cell.
inline constexpr uint8_t kSeenForeground = 0x80;
inline constexpr uint8_t kSeenBackground = 0x40;

inline constexpr int kCellGrid = 33;
inline constexpr int kGeodesicRounds = 249;

class CInOutMatting : public CAlgorithm {
 public:
  CInOutMatting();
  ~CInOutMatting() override;

  // Source: the photo; destination of the photo's size: the alpha of every pixel and the colours
  // of the foreground and undecided pixels (background pixels keep the caller's colours). 1 on
  // success; 0 for missing images or masks, masks or destination of another size than the photo,
  // no undecided pixel (m_bNoUnknown is then set and the destination untouched), missing memory,
  // a cancel, or a failed Laplacian step (the destination then holds the unsmoothed matte).
  int Run() override;

  // The steps, in the order Run calls them; public for tests.
  int BuildTrimap();
  int EstimateColors();
  int BuildPrior();
  // Colour-geodesic distance from the pixels whose trimap equals marker; 65535 = not reached.
  int GeodesicDistance(uint8_t marker, ImageGray16* distance);
  int BuildCellColorSets();
  int SampleColors();
  int FillColorEstimate(ImageBGRA8* estimate);
  int ComputeAlpha();
  int FinishColors();

  struct Cell {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // right and bottom exclusive
    uint8_t* colours = nullptr;              // 65536 bytes, or null for a cell outside the photo
  };

  InOutMattingParams m_params;
  ImageMask8 m_trimap;
  ImageMask8 m_known;  // for the Laplacian step: 255 keep, other values solve
  ImageBGRA8 m_foreground, m_background;  // colour estimates; alpha 255 present, 0 none
  ImageMask8 m_prior;
  Cell m_cells[kCellGrid * kCellGrid];
  int32_t m_nCellSize = 0;
  int32_t m_bNoUnknown = 0;

 private:
  void FreeCells();
  // The photo's pixels through the full 8-bit conversion, alpha 255.
  ImageBGRA8 m_colour8;
};
