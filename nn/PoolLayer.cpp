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

void KeepLarger(float* best, uint8_t* position, const float* v, int32_t n, uint8_t pos) {
  int32_t c = 0;
#if defined(__SSE2__)
  // Without branches: on random data a branch per element would mostly be mispredicted.
  auto larger4 = [&](int32_t at) {
    const __m128 b = _mm_loadu_ps(best + at), x = _mm_loadu_ps(v + at);
    const __m128 greater = _mm_cmpgt_ps(x, b);  // false for NaN, as in the tail
    _mm_storeu_ps(best + at, _mm_or_ps(_mm_and_ps(greater, x), _mm_andnot_ps(greater, b)));
    return _mm_castps_si128(greater);
  };
  const __m128i p16 = _mm_set1_epi8((char)pos);
  for (; c + 16 <= n; c += 16) {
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
  input = &in;
  if (UseParallel() && output.height > 1)
    platform::ParallelForEach(0, output.height, [&](int64_t row) { PoolRow(in, (int32_t)row); });
  else
    for (int32_t row = 0; row < output.height; ++row) PoolRow(in, row);
  return 1;
}

int CPoolLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  if (!Valid() || !GradientFitsOutput(*this) || !PrepareInputGradient(dst, m, input)) return 0;
  if (mode == 1 && (positions.width != output.width || positions.height != output.height ||
                    positions.channels != output.channels))
    return 0;
  const int32_t n = size, C = output.channels;
  for (int32_t Y = 0; Y < gradient.height; ++Y)
    for (int32_t X = 0; X < gradient.width; ++X) {
      const float* g = gradient.PixelPtr(X, Y);
      if (mode == 1) {
        const uint8_t* p = positions.PixelPtr(X, Y);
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
    nnfile::WriteU8(file, (uint8_t)(size << 4 | mode));
    return 1;
  }
  const uint8_t b = nnfile::ReadU8(file);
  mode = b & 0x0F;
  size = b >> 4 ? b >> 4 : 2;
  return Valid();
}

int CPoolLayer::CopyFrom(const CLayer& other) {
  auto* o = dynamic_cast<const CPoolLayer*>(&other);
  if (!o) return 0;
  mode = o->mode;
  size = o->size;
  return 1;
}

// ---------------------------------------------------------------------------------------

CPoolLayer* CUpsamplingLayer::Pool() const {
  return partner && partner->type == NN_LAYER_POOL ? dynamic_cast<CPoolLayer*>(partner) : nullptr;
}

namespace {
// Offset of the upsampling input (or of its gradient's centre) of w x h pixels inside the
// pooling's position map; -1 when it does not lie inside.
int32_t MapOffset(const CNNPosMap& map, int32_t w, int32_t h, int32_t channels) {
  if (!map.data || map.channels != channels || w > map.width) return -1;
  const int32_t d = (map.width - w) / 2;
  return w + d <= map.width && h + d <= map.height ? d : -1;
}
}  // namespace

int CUpsamplingLayer::Forward(const CNNImage& in) {
  CPoolLayer* pool = Pool();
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

int CUpsamplingLayer::Serialize(platform::File&, int load) {
  if (!load) return 1;
  // A pooling of size 3 cannot be undone by doubling.
  CPoolLayer* pool = Pool();
  return pool && pool->Valid() && pool->size == 2;
}

// ---------------------------------------------------------------------------------------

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

int32_t CShuffleLayer::ProducedChannels(int32_t in) const {
  const int32_t f2 = factor * factor;
  return factor > 0 && in % f2 == 0 ? in / f2 : 0;
}
