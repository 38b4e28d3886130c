// The aged-photo effect: sepia toning, luminance noise, old-film lines or light scratches, and a
// vignette, applied in that order to the whole picture.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

struct AddSomethingParams {
  uint16_t size = sizeof(AddSomethingParams);
  uint16_t pad = 0;
  int32_t noise = 0;      // luminance noise of up to +-80 x this
  int32_t sepia = 0;      // percent
  int32_t oldFilm = 0;    // non-zero: darker sepia and dark vertical lines; 0: light scratches
  int32_t marks = 0;      // amount of lines or scratches
  int32_t vignette = 0;   // strength of the darkened corners
  int32_t centreX = 50;   // vignette centre, percent of the width
  int32_t centreY = 50;   // percent of the height
};
static_assert(sizeof(AddSomethingParams) == 32 && offsetof(AddSomethingParams, noise) == 4 &&
              offsetof(AddSomethingParams, marks) == 16 && offsetof(AddSomethingParams, centreY) == 28);

class CAddSomething : public CAlgorithm {
 public:
  AddSomethingParams m_params;
  // Seed of the noise and the marks; negative takes one from the clock at each run. With a fixed
  // seed the result is the same whatever the number of threads.
  int64_t m_nSeed = -1;

  int Run() override;

 private:
  void Sepia(ImageBGRA16* image) const;
  void Noise(ImageBGRA16* image, uint64_t seed) const;
  int Marks(ImageBGRA16* image, uint64_t seed) const;
  void Vignette(ImageBGRA16* image) const;
};
