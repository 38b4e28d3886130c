// The generated background of a cut-out (one colour or a two-colour gradient) and the soft drop
// shadow made from the subject's alpha.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

enum : int32_t {
  GRAPHIC_PLAIN = 0,
  GRAPHIC_LINEAR = 1,
  GRAPHIC_RADIAL = 2,
  GRAPHIC_MIRRORED = 3,
};

struct GraphicMakerParams {
  uint16_t size = sizeof(GraphicMakerParams);
  uint16_t pad = 0;
  int32_t style = GRAPHIC_PLAIN;
  int32_t x1 = 0;  // first point, percent of the width
  int32_t y1 = 0;  // percent of the height
  int32_t x2 = 100;
  int32_t y2 = 100;
  uint16_t color1[4] = {0, 0, 0, 0xFFFF};  // B, G, R, A
  uint16_t color2[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
};
static_assert(sizeof(GraphicMakerParams) == 40 && offsetof(GraphicMakerParams, style) == 4 &&
              offsetof(GraphicMakerParams, y2) == 20 && offsetof(GraphicMakerParams, color1) == 24 &&
              offsetof(GraphicMakerParams, color2) == 32);

struct ShadowMakerParams {
  uint16_t size = sizeof(ShadowMakerParams);
  uint16_t pad = 0;
  int32_t blur = 0;          // sigma = reference x blur / 5000
  int32_t opacity = 50;      // percent
  int32_t offsetX = 0;       // thousandths of the reference length
  int32_t offsetY = 0;
  int32_t canvasWidth = 0;   // filled by the dialog, not read
  int32_t canvasHeight = 0;
  int32_t positionX = 0;     // the subject's left edge on the background, pixels
  int32_t positionY = 0;
};
static_assert(sizeof(ShadowMakerParams) == 36 && offsetof(ShadowMakerParams, blur) == 4 &&
              offsetof(ShadowMakerParams, offsetY) == 16 && offsetof(ShadowMakerParams, positionX) == 28);

// Paints |out| in |style| from colour c1 at (x1, y1) to c2 at (x2, y2), both in percent of the
// picture's size, in parallel rows. The plain style (and coinciding points) copies c1 whole; the
// gradients write blue, green and red and make the pixel opaque when |opaque|, else leave its
// alpha.
void PaintGraphicGradient(ImageBGRA16* out, int32_t style, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          const uint16_t c1[4], const uint16_t c2[4], bool opaque);

class CGraphicMaker : public CAlgorithm {
 public:
  // The destination becomes the source's size; plain paints color1 everywhere, the gradients keep
  // the source's alpha. 1, or 0 when the destination cannot be made.
  int Run() override;

  GraphicMakerParams m_params;
};

class CSimpleShadowMaker : public CAlgorithm {
 public:
  ~CSimpleShadowMaker() override;

  // Source: the subject with alpha; destination: the black shadow with the blurred alpha, sized to
  // the subject's bounding box widened by 3 sigma. 0 with an empty destination when the subject
  // has no pixel of non-zero alpha, or on failure.
  int Run() override;

  ShadowMakerParams m_params;
  ImageMask8 m_mask;
  // Where the shadow image's top-left corner lies on the background.
  int32_t shadowX = 0;
  int32_t shadowY = 0;
};
