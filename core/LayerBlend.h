// Blend modes of layers and the per-pixel blend operation shared by compositing and previews.
#pragma once
#include <cstdint>

// The u8 blend mode of a layer. 3 and 4 are not offered and compose as normal; the operation
// handed to BlendPixel is the mode minus 1.
enum LayerBlendMode : uint8_t {
  BlendNormal = 0,
  BlendDarken = 1,
  BlendLighten = 2,
  BlendMultiply = 5,
  BlendScreen = 6,
  BlendOverlay = 7,
  BlendHardLight = 8,
  BlendSoftLight = 9,
  BlendDifference = 10,
};

// Whether a mode composes through BlendPixel (modes 1 to 10) rather than with the layer's colour.
inline bool BlendModeUsesOperation(int mode) { return mode >= 1 && mode <= 10; }

// B, G, R of |result| from a base and a layer pixel (ImageBGRA16 samples) by operation 0..9.
// Operations 2, 3 and any other number copy the whole layer pixel, alpha included; otherwise the
// result's alpha is not written. |result| may be the base or the layer pixel.
void BlendPixel(const uint16_t* base, const uint16_t* layer, uint16_t* result, int operation);

double SoftLightCurve(double x);
