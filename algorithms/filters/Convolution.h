// Small integer kernels applied with clamped edges, and the 8 x 8 integer DCT pair of JPEG.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

// A rectangular kernel; the weights belong to the caller.
//   const int32_t w[9] = {4, 6, 4, 6, 8, 6, 4, 6, 4};
//   ConvolutionKernel k{w, 48, 3, 3, 1, 1};
//   ConvolutionKernel::ApplyBGRA16(k, &source, &dest);
struct ConvolutionKernel {
  const int32_t* weights = nullptr;  // width x height, row by row (row = vertical offset)
  int32_t divisor = 1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t anchorX = 0;  // kernel column over the output pixel
  int32_t anchorY = 0;  // kernel row over the output pixel

  // dest becomes a copy of source whose B, G and R are the filtered values (truncated toward zero,
  // clamped to 0..65535); alpha stays the source's. 0 for a bad kernel or when dest cannot be made.
  static int ApplyBGRA16(const ConvolutionKernel& kernel, const ImageBGRA16* source, ImageBGRA16* dest);
  // dest must already have the source's size: its B, G and R are written (clamped to 0..255), its
  // fourth byte is left as it was. 0 for a bad kernel or a destination of another size.
  static int ApplyBGRA8(const ConvolutionKernel& kernel, const ImageBGRA8* source, ImageBGRA8* dest);
};

// JPEG_ZIGZAG[p]: the zig-zag index of natural (row-major) position p of an 8 x 8 block.
// JPEG_NATURAL[z]: the natural position of zig-zag index z.
extern const uint8_t JPEG_ZIGZAG[64];
extern const uint8_t JPEG_NATURAL[64];

// The accurate integer DCT of 64 samples (row-major, no level shift) in the usual JPEG scale (a
// flat block of k gives 8k at index 0); coefficient (u, v) goes to index JPEG_ZIGZAG[8u + v].
void ForwardDct8x8(const int32_t samples[64], int16_t coefficients[64]);
// Its inverse: coefficients in zig-zag order, samples row-major and not clamped.
void InverseDct8x8(const int16_t coefficients[64], int32_t samples[64]);
