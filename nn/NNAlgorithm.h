// One loaded network run tile by tile over the brightness of a photo (deblur, JPEG repair):
// the 8-bit sRGB luma goes in, the network's result comes back as the new luma, the chroma and
// alpha of the source stay. Row bands run on the band workers, each with its own copy of the
// network. Replayable as ALG_NEURAL_FILTER with the 64-byte record below.
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"
#include "nn/NNImage.h"
#include "nn/NNet.h"

// Stored in history and scheme steps: the model's file name in the NN folder, zero-terminated.
struct NeuralFilterParams {
  char16_t model[32] = {};
};
static_assert(sizeof(NeuralFilterParams) == 64);

class CNNAlgorithm : public CAlgorithm {
 public:
  // Tile side candidates of the banded run and of the single-thread plane pass.
  static constexpr int32_t kTileMin = 120, kTileMax = 130;
  static constexpr int32_t kPlaneTileMin = 100, kPlaneTileMax = 140, kPlaneTileStep = 4;

  CNNAlgorithm();
  ~CNNAlgorithm() override;

  // 1 on success; 0 (destination untouched) for a network that is empty or of the wrong shape
  // (one input channel, scale kept), a plane that cannot be made, a failed band or a failed copy
  // of the source. Ignores its parameter record.
  int Run() override;
  // The tiles of one band, with a band-local copy of the network.
  int ProcessBand(AlgorithmBand* band) override;
  // Bands read and write the shared planes: no band buffers are filled.
  int PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) override;

  // The grey input plane from the source, and the output plane starting as its copy.
  virtual int PrepareInput();
  // The destination: the source with its luma replaced by the output plane.
  virtual int WriteOutput();
  // One-channel tile of the input plane over |rect|, edges clamped.
  virtual int FillTile(CNNImage& image, const NNRect& rect);
  // The mean of the output's channels into the output plane over |rect| (counted from the
  // output's corner); 0 when the output does not cover the rectangle.
  virtual int StoreTile(const CNNImage& output, const NNRect& rect);

  // The single-thread tiled pass from |in| into |out| (created as a copy of |in|), tiles of
  // exactly t x t outputs; tiles that fail keep the input. 0 only when |out| cannot be made.
  int RunOnPlane(const ImageMask8& in, ImageMask8& out);

  // The side from first..last (in steps) whose last partial tile is fullest in both
  // directions, the smallest on ties; then at most w.
  static int32_t ChooseTileSize(int32_t w, int32_t h, int32_t first, int32_t last, int32_t step);
  // Output rows per band for a tile size and overlap: bands never lack output rows.
  static int32_t BandRows(int32_t tile, int32_t overlap);

  CNNet m_net;
  int32_t m_nTileSize = 0;
  int32_t m_nOverlap = 0;
  int32_t m_nBands = 0;  // bands of the last run
  ImageMask8 m_input;
  ImageMask8 m_output;

 protected:
  // Runs |net| once on a small input of |channels| channels that leaves a |side| x |side|
  // output when the scale is kept, and returns that output (null when the pass fails).
  static const CNNImage* Probe(CNNet& net, int32_t channels, int32_t side);
};

// Registers the replays of ALG_NEURAL_FILTER and ALG_SKETCH (done once at start-up; 1 on success).
int RegisterNeuralFilterReplay();
