// Re-solves the undecided alphas of a matte so that they follow the photo's colour structure:
// each one becomes a weighted average of the alphas around it, the weights coming from a
// matting Laplacian on 3 x 3 windows, repeated a fixed number of times (Jacobi sweeps). Decided
// pixels keep their alpha and act as boundary values.
//
// CLaplasianMattingOptimize keeps the weights in 16-bit fixed point and splits each sweep into
// row bands on the band workers (each band reads only the previous sweep, so any split gives the
// same bytes). A large matte is solved a piece of rows at a time, each piece with the rows its
// sweeps reach beyond it, so that its weights reuse one moderate block of memory instead of fresh
// pages for every unknown pixel; the bytes are the same. CDoubleLaplacian keeps the alphas in
// doubles and sweeps on the calling thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"

// Built by the caller for each run; holds pointers, so it is never stored.
struct LaplacianMattingParams {
  uint16_t size = 56;
  uint8_t reserved0[6] = {};
  ImageBGRA16* colour = nullptr;  // the weights are computed from it; required
  void* unused = nullptr;
  int32_t singleWindow = 0;  // non-zero: only the window centred on each pixel, 8 neighbours
  int32_t reserved1 = 0;
  ImageGray16* alpha = nullptr;  // refined in place
  ImageMask8* known = nullptr;   // 255 keep, anything else solve
  int32_t sweeps = 0;
  int32_t reserved2 = 0;
};
static_assert(sizeof(LaplacianMattingParams) == 56);
static_assert(offsetof(LaplacianMattingParams, colour) == 8);
static_assert(offsetof(LaplacianMattingParams, singleWindow) == 24);
static_assert(offsetof(LaplacianMattingParams, alpha) == 32);
static_assert(offsetof(LaplacianMattingParams, known) == 40);
static_assert(offsetof(LaplacianMattingParams, sweeps) == 48);

// Weights per unknown pixel: a 5 x 5 neighbourhood in row order, centre at kLaplacianCentre.
inline constexpr int kLaplacianTaps = 25;
inline constexpr int kLaplacianCentre = 12;

namespace platform {
template <class T>
class PerThread;
}
struct WeightScratch;

class CLaplasianMattingOptimize : public CAlgorithm {
 public:
  CLaplasianMattingOptimize();
  ~CLaplasianMattingOptimize() override;
  // 1 on success (and at once for 0 sweeps); 0 when no pixel is to be solved, the record lacks
  // an image or its images differ in size, memory is missing, or a sweep failed or was
  // cancelled. Every failure before the sweeps leaves the alpha untouched; a cancel leaves it as
  // the last sweep that was whole over the whole matte left it (a matte solved in pieces: as it was).
  int Run() override;
  // One sweep over the band's output rows.
  int ProcessBand(AlgorithmBand* band) override;
  // Bands work on the shared planes; no row copies are needed.
  int PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) override;

  // The weight block of the unknown pixel (x, y), or null; valid between PrepareWeights and the
  // end of the run (for tests).
  const int16_t* WeightsAt(int32_t x, int32_t y) const;
  // Keeps the weights after Run for inspection (tests); they are freed with the object.
  bool m_bKeepWeights = false;
  // Weights are first summed with reciprocals; within this much (per unit of the terms'
  // magnitude) of a rounding edge they are worked out again with the exact divisions. The
  // default is far above the error of the fast sums; 0.5 sends every weight the exact way (tests).
  double m_roundingSlack = 1e-10;
  // Off: the vector paths serve where the processor has them. On: the plain loops everywhere,
  // as on processors without them (tests).
  bool m_bPlainPath = false;
  // Mattes with more unknown pixels than this are solved a piece of rows at a time, each piece
  // with about this many unknowns in reach (tests lower it).
  int64_t m_nPieceUnknowns = (int64_t)1 << 21;

 protected:
  // Copies and checks the record; 0 when it cannot be used.
  int TakeParams();
  // Window statistics and weights of every unknown pixel of rows firstRow .. endRow - 1 (all rows
  // by default); 0 when there is none or memory is missing.
  int PrepareWeights(int32_t firstRow = 0, int32_t endRow = -1);
  // The unknown pixels of each row.
  int CountUnknown(std::vector<int32_t>& perRow) const;
  // The sweeps over a large matte, a piece of rows at a time (see Run).
  int SweepInPieces(const std::vector<int32_t>& perRow);
  void FreeWeights();

  LaplacianMattingParams m_params;
  std::unique_ptr<int16_t[]> m_weights;
  // Per unknown pixel: the sum W of its neighbour weights when |W| > (sum of |weights|) / 10,
  // else 0 (the pixel keeps its alpha). Fixed for a run, so a sweep only sums weight x alpha.
  std::unique_ptr<int32_t[]> m_divisor;
  std::vector<int64_t> m_rowIndex;  // first block of each row, -1 for rows without unknowns
  std::vector<int32_t> m_rowUnknown;  // unknown pixels of each row
  std::unique_ptr<int32_t[]> m_unknownX;  // the column of each block's pixel
  // The previous sweep's alpha: a sweep reads one of it and the alpha and writes the other.
  ImageGray16 m_previous;
  ImageGray16* m_read = nullptr;
  ImageGray16* m_write = nullptr;
  int32_t m_planeTop = 0;  // the picture row of the planes' first row
  int64_t m_capacity = 0;  // blocks the weight arrays hold
  bool m_bQuietPrepare = false;  // PrepareWeights reports no progress (pieces after the first)
  std::vector<int32_t> m_piecesCounted;  // unknowns per row while a matte is solved in pieces
  // The threads' scratch rows, kept while a matte is solved in pieces.
  std::unique_ptr<platform::PerThread<WeightScratch>> m_scratch;
  int64_t m_nUnknown = 0;
};

class CDoubleLaplacian : public CLaplasianMattingOptimize {
 public:
  ~CDoubleLaplacian() override;
  // The same contract, in doubles, without bands; 0 sweeps write the alpha back unchanged.
  int Run() override;
  int ProcessBand(AlgorithmBand* band) override {
    (void)band;
    return 0;
  }

 private:
  std::vector<double> m_current, m_prior;
};
