// Small networks built in code and stored as model files in a test program folder, for the
// smart selection, the mask upsampler and the network enlargement.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "algorithms/framework/AlgorithmThread.h"
#include "nn/ConvLayer.h"
#include "nn/NNet.h"
#include "nn/ShuffleLayer.h"
#include "platform/File.h"
#include "tests/nn/ModelBytes.h"
#include "tests/nn/NNTestUtil.h"

// A program folder with an NN folder, made the algorithm thread's for the fixture's life.
class ModelFolder {
 public:
  ModelFolder() {
    std::memcpy(m_saved, g_algorithmThread.m_szProgramFolder, sizeof m_saved);
    platform::CreateDirectories(m_folder.Path("NN"));
    const std::u16string path = m_folder.Path();
    std::memset(g_algorithmThread.m_szProgramFolder, 0, sizeof m_saved);
    std::memcpy(g_algorithmThread.m_szProgramFolder, path.data(), path.size() * sizeof(char16_t));
  }
  ~ModelFolder() { std::memcpy(g_algorithmThread.m_szProgramFolder, m_saved, sizeof m_saved); }
  ModelFolder(const ModelFolder&) = delete;
  ModelFolder& operator=(const ModelFolder&) = delete;

  void Save(const std::string& name, CNNet& net) {
    const std::vector<uint8_t> bytes = Stored(net);
    ASSERT_FALSE(bytes.empty()) << name;
    m_folder.Write("NN/" + name, bytes);
  }
  void SaveBytes(const std::string& name, const std::vector<uint8_t>& bytes) { m_folder.Write("NN/" + name, bytes); }

 private:
  TempFolder m_folder;
  char16_t m_saved[512];
};

// A linear k x k convolution of |ch| channels into one whose only weight is |weight| at the
// centre of channel |pick|, plus |bias|.
inline CConvLayer* AddPickConv(CNNet& net, int32_t k, int32_t ch, int32_t pick, float weight = 1.0f,
                               float bias = 0.0f) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  if (!l || !l->Create(1, k, ch, 1, NN_ACT_LINEAR)) return nullptr;
  auto& f = *l->filters[0];
  std::fill(f.weights.begin(), f.weights.end(), 0.0f);
  f.weights[(size_t)((k / 2) * k + k / 2) * ch + pick] = weight;
  f.bias = bias;
  l->PackWeights();
  return l;
}

// A matte refiner (four channels in, margin 2) whose output is input channel |pick|.
inline void MakePassThrough(CNNet& net, int32_t pick = 0, int32_t k = 3) { ASSERT_NE(AddPickConv(net, k, 4, pick), nullptr); }
