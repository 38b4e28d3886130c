// The pencil-sketch look: the photo's brightness, lifted towards white by a strength, goes
// through the sketch network tile by tile in the calling thread; the result is written as grey
// or, on request, as the new luma of the source's colours. Replayable as ALG_SKETCH.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nn/NNAlgorithm.h"

// Stored in history and scheme steps: little-endian, this exact layout.
struct SketchParams {
  uint16_t size = 12;
  uint16_t unused = 0;
  int32_t strength = 0;   // percent: 0 unchanged, 100 lifts black to 128
  int32_t keepColor = 0;  // nonzero: only the luma is replaced
};
static_assert(sizeof(SketchParams) == 12);
static_assert(offsetof(SketchParams, strength) == 4);
static_assert(offsetof(SketchParams, keepColor) == 8);

class CSketchSim : public CNNAlgorithm {
 public:
  CSketchSim();
  ~CSketchSim() override;

  // 1 on success, and when a cancel is pending before the network pass (the destination is
  // then a copy of the source). 0, destination untouched, for an empty network or one whose
  // output is not exactly the tile (one channel, an even margin), a source without pixels, or
  // missing memory.
  int Run() override;

  // The lifted grey c + g (255 - c) / 255 with c = strength x 128 / 100.
  static uint8_t Lift(uint8_t grey, int32_t strength);

  SketchParams m_params;
  ImageMask8 m_grey;
  ImageMask8 m_sketch;
};
