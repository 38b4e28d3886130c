// Colour fringes at strong edges. Mode 0 takes the saturation out of pixels near an edge whose hue
// lies near a picked fringe colour or its opposite; any other mode corrects lateral chromatic
// aberration by scaling the red and blue channels radially about the centre, then pulls every
// edge pixel toward grey by its edge strength.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

struct PurpleFringeParams {
  uint16_t size = sizeof(PurpleFringeParams);
  uint16_t reserved = 0;
  int32_t mode = 0;       // 0 fringe removal, any other value chromatic aberration
  int32_t redScale = 0;   // radial scale of the red channel, 1/10000
  int32_t blueScale = 0;  // the same for blue
  uint16_t fringe[4] = {40000, 0, 20000, 65535};  // B, G, R, A of the fringe colour
};
static_assert(sizeof(PurpleFringeParams) == 24 && offsetof(PurpleFringeParams, mode) == 4 &&
              offsetof(PurpleFringeParams, redScale) == 8 && offsetof(PurpleFringeParams, blueScale) == 12 &&
              offsetof(PurpleFringeParams, fringe) == 16);

class CPurpleFringe : public CAlgorithm {
 public:
  CPurpleFringe() = default;
  ~CPurpleFringe() override { m_fringeMask.Free(); }

  int Run() override;
  // Mode 0: the banded desaturation of the HSL destination by the fringe mask.
  int ProcessBand(AlgorithmBand* band) override;
  // Only sizes the band buffers: a band reads the destination, not a copy of the source.
  int PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) override;

  // Edge image, fringe weight by hue, HSL destination and the fringe mask. 0 when memory or a
  // nested step fails; 1 also when cancelled (the mask is then not ready).
  int BuildFringeMask();
  // The destination (already of the source's size) becomes the source with red and blue scaled
  // radially; a cancel leaves the rows not reached unshifted. 0 when memory is missing.
  int ShiftChannels();
  // Pulls edge pixels of the destination toward grey; 0 when memory is missing.
  int DesaturateEdges();

  // min(255, e / divisor) of every interior pixel of the grey picture, 0 on the border rows and
  // columns; e is the larger of the 3 x 3 left-right and top-bottom differences.
  static int EdgeStrength(const ImageMask8& grey, ImageMask8* edges, double divisor);
  // Weight 0..255 of every hue (0..65535) by its distance round the hue circle to hue h0 or to
  // the opposite hue.
  static void BuildHueTable(uint16_t h0, uint8_t* table);

  PurpleFringeParams m_params;
  ImageMask8 m_fringeMask;  // mode 0, source size
  bool m_bMaskReady = false;
};
