/*
 * Doubles the width and height of an image to undo a pooling of size 2, and takes gradients back
 * the same way. With a partner pooling in mode 1, each value returns to the position that pooling
 * recorded and the other pixels stay 0; otherwise it is copied to all four pixels. Forward has to
 * succeed before PropagateGradient, which relies on the input it remembers and on the pooling's
 * positions still belonging to that pass.
 */
#include "nn/UpsamplingLayer.h"

#include <cstring>

#include "nn/NNet.h"

CPoolLayer* CUpsamplingLayer::Pool() const {
  return partner && partner->type == NN_LAYER_POOL ? dynamic_cast<CPoolLayer*>(partner) : nullptr;
}

namespace {
// Offset of the upsampling input (or of its gradient's centre) of w x h pixels inside the
// pooling's position map; -1 when it does not lie inside.
int32_t MapOffset(const CNNPosMap& map, int32_t w, int32_t h, int32_t channels) {
  if (!map.data || map.channels != channels || w > map.width) return -1;
  // The smaller image lies centred in the map, with one offset for both axes: widths 10 and 6 give
  // 2, so columns 2 to 7 are used.
  const int32_t d = (map.width - w) / 2;
  return w + d <= map.width && h + d <= map.height ? d : -1;
}
}  // namespace

int CUpsamplingLayer::Forward(const CNNImage& in) {
  CPoolLayer* pool = Pool();
  // An input that is also the output is refused, because creating the output would disturb the
  // values still to be read.
  if (!pool || !pool->Valid() || pool->size != 2 || !in.data || in.planar || &in == &output) return 0;
  if (!output.Create(2 * in.width, 2 * in.height, in.channels)) return 0;
  output.planar = 0;
  const int32_t C = in.channels;
  if (pool->mode == 1) {
    const int32_t d = MapOffset(pool->positions, in.width, in.height, C);
    if (d < 0) return 0;
    output.Clear();
    for (int32_t y = 0; y < in.height; ++y)
      for (int32_t x = 0; x < in.width; ++x) {
        const float* v = in.PixelPtr(x, y);
        const uint8_t* p = pool->positions.PixelPtr(x + d, y + d);
        // Bit 0 of a position is the column and bit 1 the row within the 2 x 2 block, separately
        // per channel: 2 means left column, lower row.
        for (int32_t c = 0; c < C; ++c) output.PixelPtr(2 * x + (p[c] & 1), 2 * y + (p[c] >> 1 & 1))[c] = v[c];
      }
  } else {
    for (int32_t y = 0; y < in.height; ++y)
      for (int32_t x = 0; x < in.width; ++x) {
        const float* v = in.PixelPtr(x, y);
        for (int32_t k = 0; k < 4; ++k)
          std::memcpy(output.PixelPtr(2 * x + (k & 1), 2 * y + (k >> 1)), v, (size_t)C * sizeof(float));
      }
  }
  // Only the address is kept, so the input must outlive the matching PropagateGradient.
  input = &in;
  return 1;
}

int CUpsamplingLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  CPoolLayer* pool = Pool();
  if (!pool || !pool->Valid() || pool->size != 2 || !GradientFitsOutput(*this) ||
      !PrepareInputGradient(dst, m, input))
    return 0;
  const int32_t w = input->width, h = input->height, C = input->channels;
  if (gradient.width != 2 * w || gradient.height != 2 * h) return 0;
  const int32_t d = pool->mode == 1 ? MapOffset(pool->positions, w, h, C) : 0;
  if (d < 0) return 0;
  for (int32_t v = 0; v < h; ++v)
    for (int32_t u = 0; u < w; ++u) {
      float* o = dst.PixelPtr(m + u, m + v);
      if (pool->mode == 1) {
        const uint8_t* p = pool->positions.PixelPtr(u + d, v + d);
        for (int32_t c = 0; c < C; ++c) o[c] = gradient.PixelPtr(2 * u + (p[c] & 1), 2 * v + (p[c] >> 1 & 1))[c];
      } else {
        const float* g0 = gradient.PixelPtr(2 * u, 2 * v);
        const float* g1 = gradient.PixelPtr(2 * u + 1, 2 * v);
        const float* g2 = gradient.PixelPtr(2 * u, 2 * v + 1);
        const float* g3 = gradient.PixelPtr(2 * u + 1, 2 * v + 1);
        for (int32_t c = 0; c < C; ++c) o[c] = (g0[c] + g1[c] + g2[c] + g3[c]) * 0.25f;
      }
    }
  return 1;
}

// Nothing is stored or read. Loading just checks the partner, which must therefore be linked and
// valid beforehand.
int CUpsamplingLayer::Serialize(platform::File&, int load) {
  if (!load) return 1;
  // A pooling of size 3 cannot be undone by doubling.
  CPoolLayer* pool = Pool();
  return pool && pool->Valid() && pool->size == 2;
}
