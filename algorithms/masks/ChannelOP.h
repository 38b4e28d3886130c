// Operations on one-byte masks: feathering, growing and shrinking by a disc, border bands, small
// 3 x 3 grow and shrink passes. Called directly on the caller's thread; the object holds no state.
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

// Every operation returns 1, or 0 when memory is missing (a destination is then undefined).
// Destinations are (re)created at the source's size. A source without pixels counts as all zero.
class CChannelOP : public CAlgorithm {
 public:
  // The source blurred with a Gaussian of the sigma.
  int BlurMask(const ImageMask8* src, ImageMask8* dst, double sigma);
  // Each pixel becomes the maximum of the source over the disc of the radius around it (distance
  // <= radius; pixels beyond the image take no part, so the image border does not grow the mask).
  int ExpandMask(const ImageMask8* src, ImageMask8* dst, int32_t radius);
  // Each pixel becomes the minimum of the source over its disc (the image border does not erode).
  // A selection whose bounding box is narrower or lower than twice the radius vanishes. With
  // |release| an all-zero result is released (null data, size kept); a source that was all zero
  // gives an allocated all-zero mask.
  int ShrinkMask(const ImageMask8* src, ImageMask8* dst, int32_t radius, int32_t release);
  // |grown by width / 2 - shrunk by the rest| across the border; released when nothing is left.
  int EdgeMask(const ImageMask8* src, ImageMask8* dst, int32_t width);
  // In place: two passes of a 3 x 3 maximum, or four passes of a 3 x 3 minimum.
  int Dilate3x3(ImageMask8* mask);
  int Erode3x3(ImageMask8* mask);
};
