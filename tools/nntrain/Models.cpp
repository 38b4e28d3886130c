// The architectures of the photo models, their seeds, lengths and learning rates.
#include <cmath>

#include "nn/ConvLayer.h"
#include "nn/ResnetLayer.h"
#include "tools/nntrain/Trainer.h"

namespace nntrain {

const std::vector<ModelSpec>& Specs() {
  // name, seed, steps, output tile, base rate, rate drops, MAC cap, squared-error share
  static const std::vector<ModelSpec> specs = {
      {"jpeg", 6901, 30000, 64, 0.001f, {0.6, 0.85}, 40000},
      {"focus", 6902, 20000, 64, 0.001f, {0.6, 0.85}, 40000},
      {"enlargenorm", 6903, 35000, 40, 0.001f, {0.6, 0.85}, 80000},
      {"fixoverex", 6904, 25000, 64, 0.001f, {0.6, 0.85}, 40000},
      {"sketch", 6905, 40000, 64, 0.001f, {0.6, 0.85}, 40000},
      // The matte models: four channels in (a matte, R, G, B), one matte out.
      {"matting", 7001, 30000, 32, 0.001f, {0.6, 0.85}, 40000},
      {"mask2x", 7002, 20000, 32, 0.001f, {0.6, 0.85}, 40000},
      {"mask3x", 7003, 20000, 32, 0.001f, {0.6, 0.85}, 40000},
      // coarsemat and edgeopt: three quarters of the steps with the squared error.
      {"coarsemat", 7004, 20000, 32, 0.001f, {0.6, 0.85}, 40000, 0.75},
      {"maskup", 7005, 20000, 32, 0.001f, {0.6, 0.85}, 40000},
      {"edgeopt", 7006, 20000, 48, 0.001f, {0.6, 0.85}, 40000, 0.75},
      // A small model for the resume test.
      {"tiny", 6999, 40, 24, 0.001f, {0.5}, 40000},
  };
  return specs;
}

const ModelSpec* FindSpec(const std::string& name) {
  for (const ModelSpec& s : Specs())
    if (s.name == name) return &s;
  return nullptr;
}

namespace {

// He-scaled Gaussian weights (Box-Muller on the seeded engine), times |gain|; biases 0.
void HeInit(CConvLayer* l, std::mt19937& rng, double gain) {
  const double sd = gain * std::sqrt(2.0 / (l->kernel * l->kernel * l->inChannels));
  for (auto& f : l->filters) {
    for (float& w : f->weights) {
      const double u1 = (rng() + 1.0) / 4294967297.0, u2 = rng() / 4294967296.0;
      w = (float)(sd * std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2));
    }
    f->bias = 0;
  }
  l->PackWeights();
}

CConvLayer* Conv(CNNet& net, int32_t filters, int32_t channels, int32_t code, std::mt19937& rng, double gain) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  if (!l || !l->Create(filters, 3, channels, 1, code)) return nullptr;
  HeInit(l, rng, gain);
  return l;
}

CResnetLayer* Block(CNNet& net, int32_t channels, int32_t code) {
  auto* b = static_cast<CResnetLayer*>(net.AddLayer(NN_LAYER_RESNET));
  if (!b) return nullptr;
  ActivationRecord r;
  r.code = code;
  b->channelActs.assign((size_t)channels, r);
  b->nested.nesting = net.nesting + 1;
  return b;
}

// in -> width features, |blocks| residual pairs, -> out channels; the whole wrapped in a block
// whose skip carries the input to the output (a global skip).
bool ResidualStack(CNNet& net, int32_t channels, int32_t width, int32_t blocks, std::mt19937& rng) {
  CResnetLayer* outer = Block(net, channels, NN_ACT_LINEAR);
  if (!outer) return false;
  CNNet& body = outer->nested;
  if (!Conv(body, width, channels, NN_ACT_LEAKYRELU, rng, 1.0)) return false;
  for (int32_t i = 0; i < blocks; ++i) {
    CResnetLayer* b = Block(body, width, NN_ACT_LEAKYRELU);
    if (!b || !Conv(b->nested, width, width, NN_ACT_LEAKYRELU, rng, 1.0) ||
        !Conv(b->nested, width, width, NN_ACT_LINEAR, rng, 0.1))
      return false;
    b->crop = b->nested.GetMargin() / 2;
  }
  // Starts near the identity: the residual is small at first.
  if (!Conv(body, channels, width, NN_ACT_LINEAR, rng, 0.1)) return false;
  outer->crop = body.GetMargin() / 2;
  return true;
}

// A matte refiner: a residual stack over the four input channels whose global skip carries
// the input matte, then a 1 x 1 convolution that starts by picking that matte. The network
// learns a correction of the matte it is given.
bool MatteStack(CNNet& net, int32_t width, int32_t blocks, std::mt19937& rng) {
  if (!ResidualStack(net, 4, width, blocks, rng)) return false;
  auto* pick = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  if (!pick || !pick->Create(1, 1, 4, 1, NN_ACT_LINEAR)) return false;
  pick->filters[0]->weights = {1, 0, 0, 0};
  pick->filters[0]->bias = 0;
  return pick->PackWeights();
}

// Bilinear weights of the sub-pixel at offset d (in source pixels) from a 3-tap row.
double Tap(int32_t tap, double d) {
  if (tap == -1) return std::max(0.0, -d);
  if (tap == 1) return std::max(0.0, d);
  return 1 - std::fabs(d);
}

}  // namespace

bool BuildModel(const ModelSpec& spec, CNNet& net) {
  net.Clear();
  std::mt19937 rng(spec.seed);
  const std::string& n = spec.name;
  if (n == "jpeg") return ResidualStack(net, 1, 16, 8, rng);
  if (n == "focus") return ResidualStack(net, 1, 20, 5, rng);
  if (n == "sketch") return ResidualStack(net, 1, 16, 4, rng);
  if (n == "fixoverex") return ResidualStack(net, 3, 20, 4, rng);
  if (n == "tiny") return ResidualStack(net, 1, 4, 1, rng);
  // Margins: matting 24 (a confidence window of 8 pixels), coarsemat 20, the others 16.
  if (n == "matting") return MatteStack(net, 16, 5, rng);
  if (n == "coarsemat") return MatteStack(net, 16, 4, rng);
  if (n == "mask2x" || n == "mask3x" || n == "maskup" || n == "edgeopt") return MatteStack(net, 16, 3, rng);
  if (n == "enlargenorm") {
    // Nine sub-pixel phases, starting as a bilinear enlargement; the residual stack refines them.
    CConvLayer* first = Conv(net, 9, 1, NN_ACT_LINEAR, rng, 0.0);
    if (!first) return false;
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j)
        for (int32_t y = 0; y < 3; ++y)
          for (int32_t x = 0; x < 3; ++x)
            first->filters[(size_t)(3 * i + j)]->weights[(size_t)(y * 3 + x)] =
                (float)(Tap(x - 1, (j - 1) / 3.0) * Tap(y - 1, (i - 1) / 3.0));
    first->PackWeights();
    return ResidualStack(net, 9, 24, 2, rng);
  }
  return false;
}

void CollectConv(CNNet& net, std::vector<CConvLayer*>& out) {
  for (int32_t i = 0; i < net.LayerCount(); ++i) {
    CLayer* l = net.Layer(i);
    if (auto* c = dynamic_cast<CConvLayer*>(l)) out.push_back(c);
    else if (auto* b = dynamic_cast<CResnetLayer*>(l)) CollectConv(b->nested, out);
  }
}

int64_t MacsPerPixel(const CNNet& net) {
  std::vector<CConvLayer*> convs;
  CollectConv(const_cast<CNNet&>(net), convs);
  int64_t macs = 0;
  for (const CConvLayer* c : convs) macs += (int64_t)c->kernel * c->kernel * c->inChannels * c->filterCount;
  return macs;
}

}  // namespace nntrain
