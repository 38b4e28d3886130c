// Small networks for the tile-wise filter tests, built in code and stored as model files in
// the NN folder of a scratch program folder.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/ImageBuffer.h"
#include "nn/ConvLayer.h"
#include "nn/NNMath.h"
#include "nn/NNet.h"
#include "nn/ModelBytes.h"
#include "platform/Text.h"

// weight(filter, y, x, channel) of a k x k convolution.
using WeightFn = std::function<float(int, int, int, int)>;

inline CConvLayer* AddConv(CNNet& net, int k, int channels, int filters, const WeightFn& weight, int step = 1) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  if (!l || !l->Create(filters, k, channels, step, NN_ACT_LINEAR)) return nullptr;
  for (int f = 0; f < filters; ++f) {
    for (int y = 0; y < k; ++y)
      for (int x = 0; x < k; ++x)
        for (int c = 0; c < channels; ++c) l->filters[f]->weights[(y * k + x) * channels + c] = weight(f, y, x, c);
    l->filters[f]->bias = 0;
  }
  l->PackWeights();
  return l;
}

// A k x k convolution that passes channel f of the centre pixel to output f.
inline void Identity(CNNet& net, int k, int channels) {
  AddConv(net, k, channels, channels,
          [k](int f, int y, int x, int c) { return y == k / 2 && x == k / 2 && c == f ? 1.0f : 0.0f; });
}
// The 3 x 3 box average of one channel (margin 2).
inline void BoxAverage(CNNet& net) {
  AddConv(net, 3, 1, 1, [](int, int, int, int) { return 1.0f / 9.0f; });
}

// A program folder with an NN folder beneath it.
class ModelFolder {
 public:
  ModelFolder() { mkdir(platform::ToUtf8(m_dir.Path("NN")).c_str(), 0700); }
  // Ends in '/'.
  std::u16string Program() const { return m_dir.Path(); }
  std::u16string NN() const { return m_dir.Path("NN/"); }
  std::u16string Store(const std::string& name, CNNet& net) const { return m_dir.Write("NN/" + name, Stored(net)); }

 private:
  TempFolder m_dir;
};

// What an 8-bit level becomes after the network's input scaling and the output's truncation.
inline uint8_t ThroughNetwork(int v) { return (uint8_t)std::clamp((double)(v / 255.0f) * 255.0, 0.0, 255.0); }

// A colourful, partly transparent photo.
inline void Colourful(ImageBGRA16& image, int w, int h, uint32_t seed = 1) {
  image.Create(w, h);
  uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      uint16_t* p = image.Pixel(x, y);
      p[0] = (uint16_t)((x * 331 + y * 17 + (s >> 24)) * 97 % 65536);
      p[1] = (uint16_t)((x * 13 + y * 251) * 61 % 65536);
      p[2] = (uint16_t)((s >> 8) & 0xFFFF);
      p[3] = (uint16_t)((x + y) % 7 == 0 ? 0 : (x * 977 + y) % 65536);
    }
}
