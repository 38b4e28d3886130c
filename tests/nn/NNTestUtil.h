#pragma once
#include <random>
#include <vector>

#include "algorithms/CpuFeatures.h"
#include "nn/ConvLayer.h"
#include "nn/NNImage.h"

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
  explicit ScopedCpu(const CpuFeatures& f) { SetCpuFeaturesOverride(&f); }
  ~ScopedCpu() { SetCpuFeaturesOverride(nullptr); }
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
