/*
 * Normalises each channel of an image by that image's own mean and deviation, applies a learned
 * scale and shift, and carries the error back through the same steps. SetChannels, a load or a
 * copy has to fix the channel count first, because Forward refuses an image with another count.
 * Forward leaves the normalised values in xhat, the deviations in the channel records and the
 * address of its input, and PropagateGradient relies on all three. That call leaves summed
 * gradients in the records, where UpdateWeights picks them up.
 */
#include "nn/BNLayer.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nn/ModelFile.h"
#include "nn/PoolLayer.h"
#include "platform/Failure.h"

// Both allocations run under TryRun. If either fails, the layer ends up empty with a count of 0,
// which Forward refuses, rather than with a table and rows of different sizes.
int CBNLayer::SetChannels(int32_t n) {
  if (n < 1 || n > CNNImage::kMaxChannels) return 0;
  if (!platform::TryRun([&] {
        table.assign((size_t)n, BNChannel{});
        m_rows.assign(5 * (size_t)n, 0.0f);
      })) {
    table.clear();
    m_rows.clear();
    channelCount = 0;
    return 0;
  }
  channelCount = n;
  return 1;
}

int CBNLayer::Forward(const CNNImage& in) {
  const int32_t n = channelCount;
  // Pixels of another channel count would be read with the wrong records.
  if (n < 1 || (int32_t)table.size() != n || (int32_t)m_rows.size() != 5 * n || !in.data || in.planar ||
      in.channels != n || &in == &output || !output.Create(in.width, in.height, n) ||
      !xhat.Create(in.width, in.height, n))
    return 0;
  output.planar = xhat.planar = 0;
  for (BNChannel& r : table) r.gammaGradient = r.betaGradient = r.sumScaledError = r.sumScaledErrorXhat = 0;
  // Per-channel values in contiguous rows, so that four channels go in one vector step;
  // every lane is one channel and adds its pixels in order, as the plain loop does.
  float* mean = m_rows.data();
  float* variance = mean + n;
  float* deviation = variance + n;
  float* gamma = deviation + n;
  float* beta = gamma + n;
  for (int32_t c = 0; c < n; ++c) {
    mean[c] = variance[c] = 0;
    gamma[c] = table[c].gamma;
    beta[c] = table[c].beta;
  }
  const int32_t P = in.planeSize;
  // Weighting each pixel by 1/P while adding gives the mean directly: values 2 and 4 give 2 * 0.5
  // + 4 * 0.5 = 3. The variance needs the finished mean, hence a second pass, which here gives 0.5
  // + 0.5 = 1.
  const float inv = 1.0f / (float)P;
  for (int32_t i = 0; i < P; ++i) {
    const float* x = in.data + (size_t)i * n;
    int32_t c = 0;
#if defined(__SSE2__)
    const __m128 vinv = _mm_set1_ps(inv);
    for (; c + 4 <= n; c += 4)
      _mm_storeu_ps(mean + c, _mm_add_ps(_mm_loadu_ps(mean + c), _mm_mul_ps(_mm_loadu_ps(x + c), vinv)));
#endif
    for (; c < n; ++c) mean[c] += x[c] * inv;
  }
  for (int32_t i = 0; i < P; ++i) {
    const float* x = in.data + (size_t)i * n;
    int32_t c = 0;
#if defined(__SSE2__)
    const __m128 vinv = _mm_set1_ps(inv);
    for (; c + 4 <= n; c += 4) {
      const __m128 d = _mm_sub_ps(_mm_loadu_ps(x + c), _mm_loadu_ps(mean + c));
      _mm_storeu_ps(variance + c, _mm_add_ps(_mm_loadu_ps(variance + c), _mm_mul_ps(_mm_mul_ps(d, d), vinv)));
    }
#endif
    for (; c < n; ++c) {
      const float d = x[c] - mean[c];
      variance[c] += d * d * inv;
    }
  }
  for (int32_t c = 0; c < n; ++c) {
    BNChannel& r = table[c];
    r.mean = mean[c];
    r.variance = variance[c];
    // The added 1e-8 keeps the divisor above zero: a channel with variance 0 gets a deviation of
    // 0.0001.
    r.deviation = deviation[c] = (float)std::sqrt((double)r.variance + 1e-8);
  }
  for (int32_t i = 0; i < P; ++i) {
    const float* x = in.data + (size_t)i * n;
    float* h = xhat.data + (size_t)i * n;
    float* o = output.data + (size_t)i * n;
    int32_t c = 0;
#if defined(__SSE2__)
    for (; c + 4 <= n; c += 4) {
      const __m128 v = _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(x + c), _mm_loadu_ps(mean + c)), _mm_loadu_ps(deviation + c));
      _mm_storeu_ps(h + c, v);
      _mm_storeu_ps(o + c, _mm_add_ps(_mm_mul_ps(v, _mm_loadu_ps(gamma + c)), _mm_loadu_ps(beta + c)));
    }
#endif
    for (; c < n; ++c) {
      h[c] = (x[c] - mean[c]) / deviation[c];
      o[c] = h[c] * gamma[c] + beta[c];
    }
  }
  // Only the address is kept, so the input image must still exist when PropagateGradient runs.
  input = &in;
  return 1;
}

// Takes two passes, because each input pixel also moves the mean and deviation of its whole
// channel: the sums over all pixels must be complete before any input gradient can be written.
int CBNLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  const int32_t n = channelCount;
  if (!GradientFitsOutput(*this) || gradient.channels != n || xhat.width != gradient.width ||
      xhat.height != gradient.height || xhat.channels != n || !PrepareInputGradient(dst, m, input))
    return 0;
  const int32_t P = gradient.planeSize;
  for (BNChannel& r : table) r.gammaGradient = r.betaGradient = r.sumScaledError = r.sumScaledErrorXhat = 0;
  for (int32_t i = 0; i < P; ++i) {
    const float* g = gradient.data + (size_t)i * n;
    const float* h = xhat.data + (size_t)i * n;
    for (int32_t c = 0; c < n; ++c) {
      BNChannel& r = table[c];
      r.sumScaledError += r.gamma * g[c];
      r.sumScaledErrorXhat += r.gamma * g[c] * h[c];
      r.betaGradient += g[c];
      r.gammaGradient += h[c] * g[c];
    }
  }
  for (int32_t y = 0; y < gradient.height; ++y)
    for (int32_t x = 0; x < gradient.width; ++x) {
      const float* g = gradient.PixelPtr(x, y);
      const float* h = xhat.PixelPtr(x, y);
      float* t = dst.PixelPtr(x + m, y + m);
      for (int32_t c = 0; c < n; ++c) {
        const BNChannel& r = table[c];
        // The first term is the direct path, the second the share that runs through mean and
        // deviation. With two pixels, xhat -1 and 1, gamma and deviation 1 and errors 1 and 0, the
        // sums are 1 and -1, and both gradients come out as 0: two normalised values cannot move.
        t[c] = r.gamma * g[c] / r.deviation - (r.sumScaledErrorXhat * h[c] + r.sumScaledError) / (r.deviation * (float)P);
      }
    }
  return 1;
}

// The step is added, not subtracted. The gradients stay in the records afterwards, so a second
// call without a new pass would apply the same step again.
int CBNLayer::UpdateWeights(int) {
  for (BNChannel& r : table) {
    r.gamma += learningRate * r.gammaGradient;
    r.beta += learningRate * r.betaGradient;
  }
  return 1;
}

int CBNLayer::Serialize(platform::File& file, int load) {
  if (!load) {
    if (channelCount < 1 || (int32_t)table.size() != channelCount) return 0;
    nnfile::WriteI32(file, channelCount);
    for (const BNChannel& r : table) {
      const float pair[2] = {r.gamma, r.beta};
      nnfile::WriteFloats(file, pair, 2);
    }
    return 1;
  }
  const int32_t n = nnfile::ReadI32(file);
  // The count and the remaining bytes, 8 per channel, are checked before SetChannels replaces the
  // current table.
  if (n < 1 || n > CNNImage::kMaxChannels || !nnfile::Remains(file, (int64_t)n * 8) || !SetChannels(n)) return 0;
  for (BNChannel& r : table) {
    float pair[2];
    if (!nnfile::ReadFloats(file, pair, 2)) return 0;
    r = BNChannel{};
    r.gamma = pair[0];
    r.beta = pair[1];
  }
  return 1;
}

int CBNLayer::CopyFrom(const CLayer& other) {
  auto* o = dynamic_cast<const CBNLayer*>(&other);
  if (!o || o->channelCount < 1) return 0;
  if (!platform::TryRun([&] {
        table = o->table;
        // The rows are only sized here, since Forward refills them.
        m_rows.assign(5 * (size_t)o->channelCount, 0.0f);
      }))
    return 0;
  channelCount = o->channelCount;
  return 1;
}
