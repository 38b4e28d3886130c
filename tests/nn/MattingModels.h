// Small networks for the network matting tests, built in code: linear convolutions that
// hand back one input channel at an offset (so misplaced tiles, wrong channels and wrong edge
// reads show), or a constant, stored as matting.nnm, mask2x.nnm and mask3x.nnm.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/ImageBuffer.h"
#include "nn/ConvLayer.h"
#include "nn/NNet.h"
#include "tests/nn/MaskUpsamplerModels.h"

// A k x k linear convolution of four channels into one whose only weight, |weight|, reads channel
// |pick| at (dx, dy) from the window's centre, plus |bias|. Its output at (x, y) is the input
// at (x + dx, y + dy) of the output's own place.
inline void AddTap(CNNet& net, int32_t k, int32_t pick, int32_t dx = 0, int32_t dy = 0, float weight = 1.0f,
                   float bias = 0.0f) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->Create(1, k, 4, 1, NN_ACT_LINEAR), 1);
  auto& f = *l->filters[0];
  std::fill(f.weights.begin(), f.weights.end(), 0.0f);
  f.weights[(size_t)((k / 2 + dy) * k + k / 2 + dx) * 4 + pick] = weight;
  f.bias = bias;
  l->PackWeights();
}

// Outputs |value| everywhere.
inline void AddConstant(CNNet& net, int32_t k, float value) { AddTap(net, k, 0, 0, 0, 0.0f, value); }

// The matting network's kernel: margin 14, so R = 7 and the confidence window reaches K = 3.
inline constexpr int32_t kMattingKernel = 15;

// Stores the three models of the network matting: matting outputs |matting|, mask2x |up2| and
// mask3x |up3| (constants in 0..1).
inline void SaveConstantMattingModels(ModelFolder& folder, float matting, float up2, float up3) {
  CNNet m, a, b;
  AddConstant(m, kMattingKernel, matting);
  AddConstant(a, 3, up2);
  AddConstant(b, 3, up3);
  folder.Save("matting.nnm", m);
  folder.Save("mask2x.nnm", a);
  folder.Save("mask3x.nnm", b);
}

// The level a constant network output |v| gives: v x 255 truncated.
inline int32_t LevelOf(float v) { return (int32_t)((double)v * 255.0); }

inline void FillRandomMask(ImageMask8& m, int32_t w, int32_t h, uint32_t seed) {
  ASSERT_EQ(m.Create(w, h), 1);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < w * h; ++i) m.data[i] = (uint8_t)rng();
}

inline void FillRandomPhoto(ImageBGRA16& img, int32_t w, int32_t h, uint32_t seed) {
  ASSERT_EQ(img.Create(w, h), 1);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < 4 * w * h; ++i) img.Pixels()[i] = (uint16_t)rng();
}

inline bool SameBytes(const ImageBuffer& a, const ImageBuffer& b) {
  return a.width == b.width && a.height == b.height && a.data && b.data && a.byteSize == b.byteSize &&
         std::memcmp(a.data, b.data, a.byteSize) == 0;
}
