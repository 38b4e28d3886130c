// A network: an ordered list of layers, run forward tile after tile, trained where needed.
#pragma once
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CpuFeatures.h"
#include "nn/Layer.h"

namespace platform {
class File;
}

// Makes an empty layer of a type code's class with its class defaults; null for an unknown
// code, a code whose class this build lacks, or no memory. Networks nested in the layer take
// the processor features |cpu| (those of the network it joins) instead of probing again.
CLayer* NewLayerForCode(int32_t code, const CpuFeatures* cpu = nullptr);

class CNNet {
 public:
  CpuFeatures cpu;       // probed at construction; its vector width drives every dot product
  int32_t parallel = 1;  // 1: convolution and pooling loops may run through tbb
  int32_t nesting = 0;   // how deep the network sits inside layers of another network

  // Probes the processor, or takes |features| (a network nested in another's layer).
  explicit CNNet(const CpuFeatures* features = nullptr);
  ~CNNet();
  CNNet(const CNNet&) = delete;
  CNNet& operator=(const CNNet&) = delete;

  // Appends a new layer of |code| (1..13). Null, with nothing changed, for another code, a
  // class not available, no memory, or a layer that cannot follow the list so far: an
  // upsampling layer without an unpaired pooling layer before it, a fully connected layer
  // after anything but a fully connected or convolution-family layer, or any other layer
  // after a fully connected one.
  CLayer* AddLayer(int32_t code);
  // AddLayer for a layer made elsewhere: takes ownership (deleting it when refused).
  CLayer* AdoptLayer(CLayer* layer, int32_t code);
  void Clear();

  // Runs every layer in order on |in| (which must outlive the pass when the network is
  // trained afterwards). 0 at the first failing layer.
  int Forward(const CNNImage& in);
  // The last layer's output when that layer produces an image, else null (also when empty).
  CNNImage* GetOutput();
  // Whether GetOutput gives an image: the network is not empty and its last layer is of a
  // kind that produces one.
  bool ProducesImage() const;
  // Border in input pixels the network consumes over both sides of its input.
  int32_t GetMargin() const;
  // Whether the layers give back the resolution they take (every pooling undone, no
  // other change of scale), so that an input of w x h yields (w - margin) x (h - margin).
  bool KeepsScale() const;
  // Channels produced by |layer| (0 when it is absent or the first layer) or, with null, by
  // the network.
  int32_t GetOutputChannels(const CLayer* layer = nullptr) const;
  // Channels produced by the layer before |position|; 0 for the first position.
  int32_t ChannelsBefore(int32_t position) const;
  // Channels that the layers before |position| make of |in| input channels; 0 when that
  // is not known (a channel-keeping start with |in| 0).
  int32_t ChannelsAfter(int32_t position, int32_t in) const;
  // Copies the layers of |other| into this empty network; 0 when a layer cannot be copied.
  int CopyFrom(const CNNet& other);
  void LinkDenseBlocks();

  // Model files. Load reads |path| into this (empty) network: 1, or 0 with the network
  // left empty when the file is not a sound model (a file that cannot be opened leaves the
  // network as it was). LoadModel takes a bare file name in the NN folder of
  // |programFolder| (the program's own folder when empty); any other name gives 0.
  int Load(std::u16string_view path);
  int LoadModel(std::u16string_view name, std::u16string_view programFolder = {});
  // Reads (load 1) the layers of a network record and appends them, or writes (load 0)
  // this network's record. Never throws: a failed load clears the network.
  int Serialize(platform::File& file, int load);

  // Training of fully connected networks.
  int ForwardFlat(const NNMatrix& x);
  int TrainStep(const NNMatrix& target);
  // Propagates the output gradient |g| back to the gradient of the input, into |d|.
  int Backward(const CNNImage& g, CNNImage& d);

  int32_t LayerCount() const { return (int32_t)m_layers.size(); }
  CLayer* Layer(int32_t i) const { return i >= 0 && i < LayerCount() ? m_layers[i] : nullptr; }
  int32_t IndexOf(const CLayer* layer) const;

  // Owners that share one network between threads lock it around Forward and the reading
  // of the output; the engine itself never takes it.
  std::recursive_mutex& Lock() { return m_lock; }

  // The source of initial weights; seeding it makes new weights reproducible.
  void SeedWeights(uint32_t seed) { m_random.seed(seed); }
  uint32_t NextRandom() { return (uint32_t)m_random(); }

 private:
  // The margin walk over every layer: the final scale (12 when it is kept) and the sum.
  void WalkMargin(int64_t& scale, int64_t& sum) const;
  int LoadLayers(platform::File& file);
  int StoreLayers(platform::File& file) const;

  std::vector<CLayer*> m_layers;
  std::recursive_mutex m_lock;
  std::minstd_rand m_random{5489u};  // small: every nested network and branch holds one
};

// The path of the model |name| in the NN folder under |programFolder| (which ends in '/'),
// or "" when |name| is not a bare file name: empty, ".", "..", holding a separator or a
// NUL, or longer than 255 characters.
std::u16string NNModelPath(std::u16string_view programFolder, std::u16string_view name);
