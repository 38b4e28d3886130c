#pragma once
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/CpuFeatures.h"
#include "nn/ConvLayer.h"
#include "nn/NNImage.h"
#include "nn/NNet.h"

inline void FillRandom(CNNImage& t, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (int64_t i = 0; i < (int64_t)t.planeSize * t.channels; ++i) t.data[i] = d(rng);
}

// Replaces the small initial weights by larger ones so that results are not dominated by
// rounding, and packs them.
inline void RandomizeWeights(CConvLayer& l, uint32_t seed, float scale = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  for (auto& f : l.filters) {
    for (float& w : f->weights) w = d(rng);
    f->bias = d(rng);
  }
  l.PackWeights();
}

// Makes every network constructed inside the scope see |f| as its processor.
class ScopedCpu {
 public:
  explicit ScopedCpu(const CpuFeatures& f) : m_scope(&f) {}

 private:
  CpuFeaturesOverrideScope m_scope;
};

inline CpuFeatures RealCpu() {
  CpuFeatures f;
  return ProbeCpuFeatures(f);
}

// The processor as seen by each kernel path this machine can run: four-lane vectors only,
// then AVX, then AVX-512.
inline std::vector<CpuFeatures> KernelPaths() {
  CpuFeatures real = RealCpu(), f = real;
  f.avx = f.avx512 = 0;
  std::vector<CpuFeatures> paths{f};
  if (real.avx) {
    f.avx = 1;
    paths.push_back(f);
  }
  if (real.avx512) {
    f.avx512 = 1;
    paths.push_back(f);
  }
  return paths;
}

// Distinct values (multiples of |step| shifted by half a step, so none is 0) in a random
// order: finite differences of maxima and absolute values never cross a kink.
inline void FillDistinct(CNNImage& t, uint32_t seed, float step = 0.05f) {
  const int64_t n = (int64_t)t.planeSize * t.channels;
  std::vector<float> v((size_t)n);
  for (int64_t i = 0; i < n; ++i) v[i] = ((float)(i - n / 2) + 0.5f) * step;
  std::mt19937 rng(seed);
  std::shuffle(v.begin(), v.end(), rng);
  std::copy(v.begin(), v.end(), t.data);
}

// Shapes |t| and fills it with random values.
inline void MakeRandom(CNNImage& t, int w, int h, int ch, uint32_t seed) {
  t.Create(w, h, ch);
  FillRandom(t, seed);
}

// A new layer of |code| at the end of |net|, as its class.
template <class T>
T* Append(CNNet& net, int code) {
  return static_cast<T*>(net.AddLayer(code));
}

// A convolution with random weights of a useful size.
inline CConvLayer* AppendConv(CNNet& net, int f, int k, int ch, int code, uint32_t seed) {
  auto* l = Append<CConvLayer>(net, NN_LAYER_CONV);
  if (!l || !l->Create(f, k, ch, 1, code)) return nullptr;
  RandomizeWeights(*l, seed);
  return l;
}

inline bool SameImage(const CNNImage& a, const CNNImage& b) {
  return a.data && b.data && a.width == b.width && a.height == b.height && a.channels == b.channels &&
         std::memcmp(a.data, b.data, (size_t)a.byteSize) == 0;
}
