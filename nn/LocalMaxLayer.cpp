/*
 * Takes the largest value of each channel in a sliding square window and records which element
 * supplied it. The backward pass uses these records to send each error to its winner, so
 * PropagateGradient needs the output, positions and input left by the last Forward. Only the
 * window size is saved or copied.
 */
#include "nn/LocalMaxLayer.h"

#include <cstring>

#include "nn/ModelFile.h"
#include "nn/PoolLayer.h"

int CLocalMaxLayer::Forward(const CNNImage& in) {
  const int32_t N = window;
  if (N < 1 || N > kMaxWindow || !in.data || in.planar || &in == &output) return 0;
  if (!output.Create(in.width - N + 1, in.height - N + 1, in.channels) ||
      !positions.Create(output.width, output.height, output.channels))
    return 0;
  output.planar = 0;
  const int32_t C = in.channels;
  for (int32_t y = 0; y < output.height; ++y) {
    float* o = output.PixelPtr(0, y);
    uint8_t* p = positions.PixelPtr(0, y);
    for (int32_t x = 0; x < output.width; ++x, o += C, p += C) {
      for (int32_t c = 0; c < C; ++c) {
        // A value must exceed -1000 to win. Where none does, the output stays at -1000 and the
        // position stays kNoWinner.
        o[c] = -1000.0f;
        p[c] = kNoWinner;
      }
      const float* window = in.PixelPtr(x, y);
      // Strictly greater: the first maximum in row-major order wins.
      for (int32_t k = 0; k < N * N; ++k)
        KeepLarger(o, p, window + (size_t)(k / N) * in.stride + (size_t)(k % N) * C, C, (uint8_t)k);
    }
  }
  input = &in;
  return 1;
}

int CLocalMaxLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  const int32_t N = window;
  if (N < 1 || N > kMaxWindow || !GradientFitsOutput(*this) || !PrepareInputGradient(dst, m, input) ||
      positions.width != output.width || positions.height != output.height ||
      positions.channels != output.channels || !counts.Create(dst.width, dst.height, dst.channels))
    return 0;
  std::memset(counts.data, 0, (size_t)counts.byteSize);
  const int32_t C = output.channels;
  for (int32_t y = 0; y < gradient.height; ++y)
    for (int32_t x = 0; x < gradient.width; ++x) {
      const float* g = gradient.PixelPtr(x, y);
      const uint8_t* p = positions.PixelPtr(x, y);
      for (int32_t c = 0; c < C; ++c) {
        if (p[c] == kNoWinner) continue;  // no input element produced this value
        // Decodes the winner: position 5 with N 3 at x 4, y 2 and m 1 lands on column 7, row 4.
        const int32_t tx = x + m + p[c] % N, ty = y + m + p[c] / N;
        dst.PixelPtr(tx, ty)[c] += g[c];
        // An element lies in at most 64 windows, so a byte is enough.
        counts.PixelPtr(tx, ty)[c] += 1;
      }
    }
  // Winners always fall inside the margin, so only that area needs averaging; elements that won
  // nothing are left alone.
  for (int32_t y = m; y < dst.height - m; ++y)
    for (int32_t x = m; x < dst.width - m; ++x) {
      float* t = dst.PixelPtr(x, y);
      const uint8_t* n = counts.PixelPtr(x, y);
      for (int32_t c = 0; c < C; ++c)
        if (n[c] > 0) t[c] /= (float)n[c];
    }
  return 1;
}

int CLocalMaxLayer::Serialize(platform::File& file, int load) {
  if (!load) {
    if (window < 1 || window > kMaxWindow) return 0;
    nnfile::WriteU8(file, window);
    return 1;
  }
  window = nnfile::ReadU8(file);
  return window >= 1 && window <= kMaxWindow;
}

int CLocalMaxLayer::CopyFrom(const CLayer& other) {
  auto* o = dynamic_cast<const CLocalMaxLayer*>(&other);
  if (!o) return 0;
  window = o->window;
  return 1;
}
