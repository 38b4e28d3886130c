/*
 * Reduces each window of an image to its largest or its average value per channel, and spreads
 * gradients back over the same windows. Forward leaves the output, the positions of the maxima and
 * the address of its input in the layer; PropagateGradient needs all of these in maximum mode, so
 * it must follow a Forward whose input still exists. The helpers check gradient shapes and compare
 * whole runs of channels at once.
 */
#include "nn/PoolLayer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nn/ModelFile.h"
#include "nn/NNet.h"
#include "platform/Parallel.h"

int PrepareInputGradient(CNNImage& dst, int32_t m, const CNNImage* input) {
  if (!input || !input->data || &dst == input || m < 0) return 0;
  // Without a margin the destination is created here and zeroed. With one it must already exist,
  // larger by m on each side, and its contents are kept: a 10 x 8 input with m = 2 needs 14 x 12.
  if (m == 0) {
    if (!dst.Create(input->width, input->height, input->channels)) return 0;
    dst.planar = 0;
    dst.Clear();
    return 1;
  }
  return dst.data && !dst.planar && dst.channels == input->channels &&
         (int64_t)dst.width == input->width + 2LL * m && (int64_t)dst.height == input->height + 2LL * m;
}

bool GradientFitsOutput(const CLayer& l) {
  return l.gradient.data && !l.gradient.planar && l.output.data && l.gradient.width == l.output.width &&
         l.gradient.height == l.output.height && l.gradient.channels == l.output.channels;
}

// Each channel is compared on its own, so one window can have its maxima at different pixels. The
// caller puts the first pixel into best and 0 into position beforehand.
void KeepLarger(float* best, uint8_t* position, const float* v, int32_t n, uint8_t pos) {
  int32_t c = 0;
#if defined(__SSE2__)
  // Without branches: on random data a branch per element would mostly be mispredicted.
  auto larger4 = [&](int32_t at) {
    const __m128 b = _mm_loadu_ps(best + at), x = _mm_loadu_ps(v + at);
    const __m128 greater = _mm_cmpgt_ps(x, b);  // false for NaN, as in the tail
    // Takes x where the mask is all ones and the old best elsewhere, the same choice the tail
    // makes with its conditionals.
    _mm_storeu_ps(best + at, _mm_or_ps(_mm_and_ps(greater, x), _mm_andnot_ps(greater, b)));
    return _mm_castps_si128(greater);
  };
  const __m128i p16 = _mm_set1_epi8((char)pos);
  for (; c + 16 <= n; c += 16) {
    // Signed packing keeps the masks intact: -1 stays -1 and 0 stays 0 as lanes shrink from 32 to
    // 16 and then 8 bits.
    const __m128i lo = _mm_packs_epi32(larger4(c), larger4(c + 4));
    const __m128i hi = _mm_packs_epi32(larger4(c + 8), larger4(c + 12));
    const __m128i mask = _mm_packs_epi16(lo, hi);  // one byte per channel
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(position + c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(position + c),
                     _mm_or_si128(_mm_and_si128(mask, p16), _mm_andnot_si128(mask, old)));
  }
#endif
  for (; c < n; ++c) {
    const bool greater = v[c] > best[c];
    best[c] = greater ? v[c] : best[c];
    position[c] = greater ? pos : position[c];
  }
}

// ---------------------------------------------------------------------------------------

void CPoolLayer::PoolRow(const CNNImage& in, int32_t row) {
  const int32_t n = size, C = in.channels;
  const float* top = in.PixelPtr(0, n * row);
  float* o = output.PixelPtr(0, row);
  uint8_t* p = mode == 1 ? positions.PixelPtr(0, row) : nullptr;
  for (int32_t X = 0; X < output.width; ++X, o += C) {
    const float* window = top + (size_t)n * X * C;
    if (mode == 1) {
      std::memcpy(o, window, (size_t)C * sizeof(float));
      std::memset(p, 0, (size_t)C);
      // k counts the window row by row, so with n = 2, k = 3 is the lower right pixel. Pixel 0 is
      // already in place as the starting maximum.
      for (int32_t k = 1; k < n * n; ++k) {
        // Strictly greater: the first of equal maxima stays.
        KeepLarger(o, p, window + (size_t)(k / n) * in.stride + (size_t)(k % n) * C, C, (uint8_t)k);
      }
      p += C;
    } else {
      for (int32_t c = 0; c < C; ++c) o[c] = 0;
      for (int32_t k = 0; k < n * n; ++k) {
        const float* v = window + (size_t)(k / n) * in.stride + (size_t)(k % n) * C;
        for (int32_t c = 0; c < C; ++c) o[c] += v[c];
      }
      // One quarter for a window of 2, one ninth for a window of 3.
      const float scale = n == 2 ? 0.25f : 0.11111111f;
      for (int32_t c = 0; c < C; ++c) o[c] *= scale;
    }
  }
}

int CPoolLayer::Forward(const CNNImage& in) {
  if (!Valid() || !in.data || in.planar || &in == &output) return 0;
  // Rows and columns that do not fill a window are left out.
  if (!output.Create(in.width / size, in.height / size, in.channels)) return 0;
  output.planar = 0;
  if (mode == 1 && !positions.Create(output.width, output.height, output.channels)) return 0;
  // Only the address is kept; the backward pass takes the gradient's shape from it.
  input = &in;
  // Rows write separate parts of output and positions, so they can run at once without locking.
  if (UseParallel() && output.height > 1)
    platform::ParallelForEach(0, output.height, [&](int64_t row) { PoolRow(in, (int32_t)row); });
  else
    for (int32_t row = 0; row < output.height; ++row) PoolRow(in, row);
  return 1;
}

int CPoolLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  if (!Valid() || !GradientFitsOutput(*this) || !PrepareInputGradient(dst, m, input)) return 0;
  // The stored positions become pixel addresses below, so they must have the shape of the current
  // output.
  if (mode == 1 && (positions.width != output.width || positions.height != output.height ||
                    positions.channels != output.channels))
    return 0;
  const int32_t n = size, C = output.channels;
  for (int32_t Y = 0; Y < gradient.height; ++Y)
    for (int32_t X = 0; X < gradient.width; ++X) {
      const float* g = gradient.PixelPtr(X, Y);
      if (mode == 1) {
        const uint8_t* p = positions.PixelPtr(X, Y);
        // With n = 2, m = 1, X = 3, Y = 1 and position 2, the gradient lands at column 7, row 4.
        // Windows do not overlap, so assigning is enough, and the pixels that lost keep what the
        // destination held.
        for (int32_t c = 0; c < C; ++c)
          dst.PixelPtr(m + n * X + p[c] % n, m + n * Y + p[c] / n)[c] = g[c];
      } else {
        // Every pixel of the window takes the whole error of its average.
        for (int32_t k = 0; k < n * n; ++k)
          std::memcpy(dst.PixelPtr(m + n * X + k % n, m + n * Y + k / n), g, (size_t)C * sizeof(float));
      }
    }
  return 1;
}

int CPoolLayer::Serialize(platform::File& file, int load) {
  if (!load) {
    if (!Valid()) return 0;
    // Size in the high four bits, mode in the low four: size 2 with mode 1 is 0x21.
    nnfile::WriteU8(file, (uint8_t)(size << 4 | mode));
    return 1;
  }
  const uint8_t b = nnfile::ReadU8(file);
  mode = b & 0x0F;
  // A zero size field is read as 2, so 0x01 means the same as 0x21.
  size = b >> 4 ? b >> 4 : 2;
  return Valid();
}

int CPoolLayer::CopyFrom(const CLayer& other) {
  auto* o = dynamic_cast<const CPoolLayer*>(&other);
  if (!o) return 0;
  // Only the settings are copied; the copy needs its own Forward before a gradient can pass
  // through it.
  mode = o->mode;
  size = o->size;
  return 1;
}
