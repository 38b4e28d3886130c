// The network matting driver of the inside/outside cut-out: for a photo above 400 pixels on
// its long side a rough matte of a 200-pixel copy first narrows the unknown band, then the
// network matting runs at the working size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"

// Built per run; holds pointers, so it is never stored.
struct NNMattingParams {
  uint16_t size = 24;
  uint8_t reserved[6] = {};
  ImageMask8* inside = nullptr;  // non-zero = certainly foreground
  ImageMask8* object = nullptr;  // non-zero = foreground or unknown; zero = certainly background
};
static_assert(sizeof(NNMattingParams) == 24);
static_assert(offsetof(NNMattingParams, inside) == 8);
static_assert(offsetof(NNMattingParams, object) == 16);

// Photos whose long side is above this get the reduced pre-pass.
inline constexpr int32_t kDirectMattingSide = 400;
inline constexpr int32_t kPrePassSide = 200;

// Enlarges an 8-bit plane from sw x sh to dw x dh bilinearly, positions not centred on pixels
// (output i samples source position i / (dh / sh)); 1, or 0 for bad sizes.
int EnlargeMaskBilinear(const uint8_t* source, int32_t sw, int32_t sh, uint8_t* dest, int32_t dw, int32_t dh);

class CNNMatting : public CAlgorithm {
 public:
  CNNMatting();
  ~CNNMatting() override;

  // Source: the photo; destination: receives the photo with the matte as alpha. 1 or 0 (missing
  // masks or images, masks of another size than the photo, a failed pass); the caller's masks
  // are never changed.
  int Run() override;

  // The steps, public for tests. ReduceInputs runs the pre-pass into m_reducedResult;
  // MasksFromReducedMatte turns its alpha into the working masks.
  int ReduceInputs();
  int MasksFromReducedMatte();
  // The size of the pre-pass copy of a w x h photo.
  static void ReducedSize(int32_t w, int32_t h, int32_t* rw, int32_t* rh);

  NNMattingParams m_params;
  ImageMask8 m_inside;  // working masks of the full-size pass
  ImageMask8 m_object;
  ImageBGRA16 m_reducedResult;  // the pre-pass result
  // Set when the pre-pass found nothing of the object: the caller's masks serve as they are.
  bool m_bUseCallerMasks = false;
};
