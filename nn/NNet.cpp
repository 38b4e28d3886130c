/*
 * Keeps an ordered list of layers that it owns and drives them forward, backward and through
 * weight updates. AdoptLayer is where layers join the list and get their links to the network, the
 * following layer and a pooling partner. Forward hands each layer the output of the one before by
 * address, and the backward walks go through the list in reverse, relying on what that forward
 * pass left in the layers. Margins and channel counts come from walking the same list without
 * running it.
 */
#include "nn/NNet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nn/FlatLayer.h"

namespace {
bool IsConvFamily(int32_t code) {
  return code == NN_LAYER_CONV || code == NN_LAYER_DECONV || code == NN_LAYER_DENSCONV;
}
}  // namespace

CNNet::CNNet(const CpuFeatures* features) {
  if (features)
    cpu = *features;
  else
    ProbeCpuFeatures(cpu);
}

CNNet::~CNNet() { Clear(); }

CLayer* CNNet::AddLayer(int32_t code) {
  if (code < NN_LAYER_FLAT || code > NN_LAYER_DENSCONV) return nullptr;
  return AdoptLayer(NewLayerForCode(code, &cpu), code);
}

CLayer* CNNet::AdoptLayer(CLayer* layer, int32_t code) {
  if (!layer) return nullptr;
  CLayer* last = m_layers.empty() ? nullptr : m_layers.back();
  bool chains = code >= NN_LAYER_FLAT && code <= NN_LAYER_DENSCONV;
  // A flattened vector can only come from the buffer of a convolution-family layer, and
  // nothing but another fully connected layer takes a vector.
  if (last && last->type == NN_LAYER_FLAT && code != NN_LAYER_FLAT) chains = false;
  if (code == NN_LAYER_FLAT && last && last->type != NN_LAYER_FLAT && !IsConvFamily(last->type))
    chains = false;
  CLayer* pool = nullptr;
  if (chains && code == NN_LAYER_UPSAMPLING) {
    // Searching from the end pairs the layers like brackets: after poolings A and B, the first
    // upsampling takes B and the second takes A.
    for (auto it = m_layers.rbegin(); it != m_layers.rend() && !pool; ++it)
      if ((*it)->type == NN_LAYER_POOL && !(*it)->partner) pool = *it;
    chains = pool != nullptr;
  }
  if (chains) {
    try {
      // The last step that can fail. Partner and next links are set only after it, so a refused
      // layer leaves no pointer to itself behind.
      m_layers.push_back(layer);
    } catch (const std::bad_alloc&) {
      chains = false;
    }
  }
  if (!chains) {
    delete layer;
    return nullptr;
  }
  if (pool) {
    pool->partner = layer;
    layer->partner = pool;
  }
  layer->net = this;
  layer->type = code;
  if (last) last->next = layer;
  return layer;
}

void CNNet::Clear() {
  for (CLayer* l : m_layers) {
    l->Release();
    delete l;
  }
  m_layers.clear();
}

int CNNet::Forward(const CNNImage& in) {
  const CNNImage* cur = &in;
  const NNMatrix* flat = nullptr;
  for (size_t i = 0; i < m_layers.size(); ++i) {
    CLayer* l = m_layers[i];
    if (l->type != NN_LAYER_FLAT) {
      if (!l->Forward(*cur)) return 0;
      cur = &l->output;
      continue;
    }
    auto* fl = dynamic_cast<CFlatLayer*>(l);
    if (!fl) return 0;
    if (!flat) {
      // Only the first fully connected layer needs this copy of the image into a one-column
      // matrix; later ones read the matrix of their predecessor. A network that starts with a
      // fully connected layer has no buffer to use and fails here; ForwardFlat serves it.
      NNMatrix* buf = i > 0 ? m_layers[i - 1]->FlatBuffer() : nullptr;
      // A planar image is refused because the raw copy below would hand over its values in another
      // order than the interleaved one.
      if (!buf || !cur->data || cur->planar) return 0;
      int64_t n = (int64_t)cur->planeSize * cur->channels;
      if (!buf->Create((int32_t)n, 1)) return 0;
      std::memcpy(buf->data, cur->data, (size_t)n * sizeof(float));
      flat = buf;
    }
    if (!fl->ForwardBatch(*flat)) return 0;
    flat = &fl->outputMatrix;
  }
  return 1;
}

CNNImage* CNNet::GetOutput() { return ProducesImage() ? &m_layers.back()->output : nullptr; }

bool CNNet::ProducesImage() const {
  if (m_layers.empty()) return false;
  switch (m_layers.back()->type) {
    case NN_LAYER_CONV:
    case NN_LAYER_DECONV:
    case NN_LAYER_UPSAMPLING:
    case NN_LAYER_SHUFFLE:
    case NN_LAYER_RESNET:
    case NN_LAYER_HUB:
    case NN_LAYER_DENSCONV:
      return true;
    default:
      return false;
  }
}

void CNNet::WalkMargin(int64_t& scale, int64_t& sum) const {
  // Scale 12 keeps halving by upsampling and division by shuffle factors 2, 3, 4 exact.
  // The walk saturates so that no model, however deep, overflows it.
  scale = 12;
  sum = 0;
  for (const CLayer* l : m_layers) {
    l->AddMargin(scale, sum);
    scale = std::clamp<int64_t>(scale, 0, INT32_MAX);
    sum = std::clamp<int64_t>(sum, -(1LL << 40), 1LL << 40);
  }
}

int32_t CNNet::GetMargin() const {
  int64_t scale, sum;
  WalkMargin(scale, sum);
  // The sum is in twelfths of an input pixel, so 48 means a border of 4, and a remainder is
  // dropped. The clamp is needed because the walk lets the sum reach 2^40, and a twelfth of that
  // still exceeds 32 bits.
  return (int32_t)std::clamp<int64_t>(sum / 12, INT32_MIN, INT32_MAX);
}

bool CNNet::KeepsScale() const {
  int64_t scale, sum;
  WalkMargin(scale, sum);
  return scale == 12;
}

int32_t CNNet::IndexOf(const CLayer* layer) const {
  auto it = std::find(m_layers.begin(), m_layers.end(), layer);
  return it == m_layers.end() ? -1 : (int32_t)(it - m_layers.begin());
}

int32_t CNNet::GetOutputChannels(const CLayer* layer) const {
  if (m_layers.empty()) return 0;
  int32_t pos = LayerCount() - 1;
  if (layer) {
    pos = IndexOf(layer);
    // Covers both an absent layer (-1) and the first one (0), so ChannelsBefore(1) is 0 as well.
    // ChannelsAfter can answer there, as it is given the input channels.
    if (pos <= 0) return 0;
  }
  return m_layers[pos]->OutputChannels(*this, pos);
}

int32_t CNNet::ChannelsBefore(int32_t position) const {
  if (position <= 0 || position > LayerCount()) return 0;
  return GetOutputChannels(m_layers[position - 1]);
}

int32_t CNNet::ChannelsAfter(int32_t position, int32_t in) const {
  int32_t c = in;
  for (int32_t i = 0; i < position && i < LayerCount(); ++i) c = m_layers[i]->ProducedChannels(c);
  return c;
}

int CNNet::CopyFrom(const CNNet& other) {
  if (&other == this || !m_layers.empty()) return 0;
  parallel = other.parallel;
  for (const CLayer* src : other.m_layers) {
    CLayer* l = AddLayer(src->type);
    // A failure leaves the layers added so far in place, and the network then refuses another copy
    // until it is cleared.
    if (!l || !l->CopyFrom(*src)) return 0;
  }
  // Done last, because a dense run can only be linked once all its members are in the list.
  LinkDenseBlocks();
  return 1;
}

void CNNet::LinkDenseBlocks() {
  if (m_layers.size() < 2) return;
  size_t a = 0;
  while (a < m_layers.size()) {
    if (m_layers[a]->type != NN_LAYER_DENSCONV) {
      ++a;
      continue;
    }
    size_t b = a;
    while (b + 1 < m_layers.size() && m_layers[b + 1]->type == NN_LAYER_DENSCONV) ++b;
    // Each member gets the run up to and including itself, and the run from itself to the end. For
    // a run at positions 1 to 3, the layer at 2 receives 1..2 and 2..3. The spans look into the
    // list's own storage, so they hold only until the list changes.
    for (size_t k = a; k <= b; ++k) {
      std::span<CLayer* const> all(m_layers.data(), m_layers.size());
      m_layers[k]->LinkDenseRun(all.subspan(a, k - a + 1), all.subspan(k, b - k + 1));
    }
    a = b + 1;
  }
}

int CNNet::ForwardFlat(const NNMatrix& x) {
  const NNMatrix* cur = &x;
  for (CLayer* l : m_layers) {
    if (l->type != NN_LAYER_FLAT) continue;
    auto* fl = dynamic_cast<CFlatLayer*>(l);
    if (!fl || !fl->ForwardBatch(*cur)) return 0;
    cur = &fl->outputMatrix;
  }
  return 1;
}

int CNNet::TrainStep(const NNMatrix& target) {
  for (int32_t i = LayerCount() - 1; i >= 0; --i) {
    CLayer* l = m_layers[i];
    CLayer* following = i + 1 < LayerCount() ? m_layers[i + 1] : nullptr;
    if (l->type == NN_LAYER_FLAT) {
      auto* fl = dynamic_cast<CFlatLayer*>(l);
      // The last layer is measured against the target; an earlier one takes its error from the
      // layer after it instead.
      if (!fl || !fl->Backward(following ? nullptr : &target, following)) return 0;
    } else if (l->type == NN_LAYER_CONV) {
      if (!l->BackwardFromNext(nullptr, following)) return 0;
    }
  }
  // Weights change only after the whole backward walk, so every gradient is formed with the
  // weights the forward pass used.
  for (int32_t i = LayerCount() - 1; i >= 0; --i)
    if (!m_layers[i]->UpdateWeights(0)) return 0;
  return 1;
}

int CNNet::Backward(const CNNImage& g, CNNImage& d) {
  if (m_layers.empty()) return 0;
  if (!m_layers.back()->SetOutputGradient(g)) return 0;
  // The last layer already has its gradient from |g|, so the walk starts one before it. No weights
  // are updated here.
  for (int32_t i = LayerCount() - 2; i >= 0; --i) {
    if (m_layers[i]->type == NN_LAYER_FLAT) continue;
    if (!m_layers[i]->BackwardFromNext(nullptr, m_layers[i + 1])) return 0;
  }
  return m_layers[0]->PropagateGradient(d, 0);
}
