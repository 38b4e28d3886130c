/*
 * Rearranges groups of channels into f x f pixels and, for training, moves the error back again.
 * Values are only moved, not changed, so PropagateGradient() is the inverse copy of Forward().
 * Both rely on interleaved pixels, where a sub-row is one contiguous run.
 */
#include "nn/ShuffleLayer.h"

#include <climits>
#include <cstring>

#include "nn/ModelFile.h"
#include "nn/NNet.h"
#include "nn/PoolLayer.h"

int CShuffleLayer::Forward(const CNNImage& in) {
  const int32_t f = factor;
  if (f < 1 || !in.data || in.planar || &in == &output || in.channels % (f * f)) return 0;
  const int32_t cp = in.channels / (f * f);
  if ((int64_t)in.width * f > INT32_MAX || (int64_t)in.height * f > INT32_MAX ||
      !output.Create(in.width * f, in.height * f, cp))
    return 0;
  output.planar = 0;
  const size_t run = (size_t)f * cp;  // one sub-row: f pixels of c' channels
  for (int32_t y = 0; y < in.height; ++y)
    for (int32_t x = 0; x < in.width; ++x) {
      const float* src = in.PixelPtr(x, y);
      // With f = 2 and 12 channels, c' is 3 and run is 6: floats 0 to 5 fill output pixels 2x and
      // 2x + 1 of row 2y, floats 6 to 11 those of row 2y + 1.
      for (int32_t k = 0; k < f; ++k) std::memcpy(output.PixelPtr(f * x, f * y + k), src + k * run, run * sizeof(float));
    }
  input = &in;
  return 1;
}

int CShuffleLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  const int32_t f = factor;
  if (f < 1 || !GradientFitsOutput(*this) || !PrepareInputGradient(dst, m, input)) return 0;
  const int32_t w = input->width, h = input->height, cp = gradient.channels;
  if (gradient.width != f * w || gradient.height != f * h || input->channels != cp * f * f) return 0;
  const size_t run = (size_t)f * cp;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      float* o = dst.PixelPtr(m + x, m + y);
      for (int32_t k = 0; k < f; ++k) std::memcpy(o + k * run, gradient.PixelPtr(f * x, f * y + k), run * sizeof(float));
    }
  return 1;
}

int CShuffleLayer::Serialize(platform::File& file, int load) {
  if (!load) {
    if (factor < 2 || factor > 4) return 0;
    nnfile::WriteU8(file, (uint8_t)factor);
    return 1;
  }
  const uint8_t b = nnfile::ReadU8(file);
  // A stored 0 becomes 2 and a 9 becomes 4, so a loaded factor is one that saving accepts.
  factor = b < 2 ? 2 : (b > 4 ? 4 : b);
  return 1;
}

int CShuffleLayer::CopyFrom(const CLayer& other) {
  auto* o = dynamic_cast<const CShuffleLayer*>(&other);
  if (!o) return 0;
  factor = o->factor;
  return 1;
}

int32_t CShuffleLayer::OutputChannels(const CNNet& owner, int32_t position) const {
  return factor > 0 ? owner.ChannelsBefore(position) / (factor * factor) : 0;
}

// 0 means the count does not divide: with factor 2, 12 channels give 3 and 10 give 0. The factor
// is tested first, so % is not reached with a zero divisor.
int32_t CShuffleLayer::ProducedChannels(int32_t in) const {
  const int32_t f2 = factor * factor;
  return factor > 0 && in % f2 == 0 ? in / f2 : 0;
}
