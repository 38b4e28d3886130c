/*
 * Two layers that join several image paths. The branch layer crops its input for each nested
 * network so that all results have one size, and interleaves them by channel; going back it splits
 * the error, runs each branch and sums their input errors at the pixels they came from.
 * PrepareBranches must have set crops and offsets before a forward pass. The dense convolution
 * adds the centre of earlier layers' spread inputs to its activated output, and on the way back
 * collects the output errors of later layers for its own input. Both directions rely on images
 * left by the latest pass, so later layers must go backward first.
 */
#include "nn/HubLayer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nn/ModelFile.h"
#include "nn/NetworkRate.h"
#include "nn/PoolLayer.h"
#include "platform/Failure.h"

namespace {
// Adds |src| into |dst| with src pixel (0, 0) at dst pixel (x0, y0); every channel of both.
void AddAt(CNNImage& dst, const CNNImage& src, int32_t x0, int32_t y0) {
  // A row is stride floats with the channels interleaved, so one inner loop covers all of them.
  // Both images need the same channel count, and src must fit in dst at the offset; the caller
  // checks this.
  for (int32_t y = 0; y < src.height; ++y) {
    float* d = dst.PixelPtr(x0, y0 + y);
    const float* s = src.PixelPtr(0, y);
    for (int32_t i = 0; i < src.stride; ++i) d[i] += s[i];
  }
}
}  // namespace

void CHubLayer::Release() {
  branches.clear();
  maxMargin = totalChannels = inChannels = 0;
  output.Release();
  inputGradient.Release();
}

// Only the first branch with a network is asked; PrepareBranches compares the others with its
// answer. A layer made of identity branches alone has no source for the count and gives 0.
int CHubLayer::TakeInputChannels() {
  inChannels = 0;
  for (auto& b : branches) {
    if (b->net.LayerCount() == 0) continue;
    const CLayer* first = b->net.Layer(0);
    if (first->type != NN_LAYER_CONV) return 0;
    inChannels = static_cast<const CConvLayer*>(first)->inChannels;
    break;
  }
  return inChannels > 0;
}

// Crops make up for the differing margins. Margins 4 and 2 plus an identity branch give M = 4 and
// crops 0, 2 and 4, so a 20 pixel wide input yields 16 pixels from each. With 8, 16 and 3 channels
// the offsets are 0, 8 and 24, and T is 27. Run it again after any change to the branches.
int CHubLayer::PrepareBranches() {
  if (branches.empty() || inChannels < 1) return 0;
  int32_t M = 0;
  for (auto& b : branches)
    if (b->net.LayerCount() > 0) M = std::max(M, b->net.GetMargin());
  int64_t T = 0;
  for (auto& b : branches) {
    if (b->net.LayerCount() > 0) {
      // Every network branch takes the layer's input and gives an image back.
      const int32_t takes = b->net.Layer(0)->ExpectedInputChannels();
      // Its output must measure the input less its margin to be cropped and joined.
      if (!b->net.ProducesImage() || !b->net.KeepsScale() || (takes && takes != inChannels)) return 0;
      b->crop = M - b->net.GetMargin();
      b->channels = b->net.ChannelsAfter(b->net.LayerCount(), inChannels);
    } else {
      b->crop = M;
      b->channels = inChannels;
    }
    if (b->channels < 1) return 0;
    // T is summed in 64 bits, so the limit check after the loop sees the true total; an offset
    // narrowed here counts only if that check passes.
    b->offset = (int32_t)T;
    T += b->channels;
  }
  // The concatenation is one image.
  if (T > CNNImage::kMaxChannels) return 0;
  maxMargin = M;
  totalChannels = (int32_t)T;
  return 1;
}

int CHubLayer::Forward(const CNNImage& in) {
  // An input that is the layer's own output is refused, since creating the output would destroy
  // it.
  const int32_t W = in.width, H = in.height, M = maxMargin;
  if (branches.empty() || !in.data || in.planar || in.channels != inChannels || &in == &output ||
      !output.Create(W - M, H - M, totalChannels))
    return 0;
  output.planar = 0;
  for (auto& b : branches) {
    const int32_t c = b->crop;
    if (c < 0 || c >= W || c >= H) return 0;
    // The crop is the total over both sides and c / 2 comes off the left and top, so an odd crop
    // of 3 removes 1 pixel there and 2 at the right and bottom.
    if (c > 0) {
      if (!b->input.Create(W - c, H - c, inChannels)) return 0;
      b->input.planar = 0;
      for (int32_t y = 0; y < b->input.height; ++y)
        std::memcpy(b->input.PixelPtr(0, y), in.PixelPtr(c / 2, c / 2 + y), (size_t)b->input.stride * sizeof(float));
    } else if (!b->input.CopyFrom(in)) {
      return 0;
    }
    const CNNImage* src = &b->input;
    if (b->net.LayerCount() > 0) {
      if (!b->net.Forward(b->input)) return 0;
      src = b->net.GetOutput();
    }
    // The copy below trusts the sizes, so a branch result must match the joined image in width,
    // height and its own channel count.
    if (!src || !src->data || src->planar || src->width != output.width || src->height != output.height ||
        src->channels != b->channels)
      return 0;
    const size_t bytes = (size_t)b->channels * sizeof(float);
    // Pixel i of a branch lands at i * T + offset: with T = 27, offset 8 and 16 channels, pixel 2
    // fills floats 62 to 77.
    for (int32_t i = 0; i < output.planeSize; ++i)
      std::memcpy(output.data + (size_t)i * totalChannels + b->offset, src->data + (size_t)i * b->channels, bytes);
  }
  // The address is kept for the backward pass, which reads the size and channels from it, so the
  // input image must outlive that pass.
  input = &in;
  return 1;
}

int CHubLayer::BranchesBackward() {
  if (!GradientFitsOutput(*this) || !input || !input->data || input->channels != inChannels) return 0;
  const int32_t W = input->width, H = input->height;
  if (!inputGradient.Create(W, H, inChannels)) return 0;
  inputGradient.planar = 0;
  // Branches add into this image, so it has to start at zero.
  inputGradient.Clear();
  for (auto& b : branches) {
    if (!b->gradient.Create(output.width, output.height, b->channels)) return 0;
    b->gradient.planar = 0;
    const size_t bytes = (size_t)b->channels * sizeof(float);
    // This is the inverse of the interleaving in Forward: each branch receives the channels it
    // contributed.
    for (int32_t i = 0; i < output.planeSize; ++i)
      std::memcpy(b->gradient.data + (size_t)i * b->channels, gradient.data + (size_t)i * totalChannels + b->offset, bytes);
    const CNNImage* img = &b->gradient;
    if (b->net.LayerCount() > 0) {
      if (!b->net.Backward(b->gradient, b->inputGradient)) return 0;
      // An identity branch skips this, as the error of its output is already the error of its
      // input.
      img = &b->inputGradient;
    }
    // The offset used below rounds as the crop in Forward did: for W = 20 and a 17 pixel wide
    // image, (20 - 17) / 2 = 1, the same as 3 / 2.
    if (!img->data || img->planar || img->channels != inChannels || img->width > W || img->height > H) return 0;
    // The branch read its input centred; its error goes back to the same pixels.
    AddAt(inputGradient, *img, (W - img->width) / 2, (H - img->height) / 2);
  }
  return 1;
}

int CHubLayer::BackwardFromNext(const CNNImage* target, CLayer* nextLayer) {
  // The branches run as soon as the layer's own gradient is filled, so PropagateGradient and
  // UpdateWeights find their errors ready.
  return CLayer::BackwardFromNext(target, nextLayer) && BranchesBackward();
}

// A branch layer that ends a network gets its error here and passes it on at once.
int CHubLayer::SetOutputGradient(const CNNImage& g) {
  return CLayer::SetOutputGradient(g) && BranchesBackward();
}

int CHubLayer::PropagateGradient(CNNImage& dst, int32_t) {
  const CNNImage& g = inputGradient;
  if (!g.data || &dst == input) return 0;
  // An empty or equally large destination becomes a plain copy. A larger one receives the gradient
  // in its centre, and the border around it keeps its values.
  if (!dst.data || (dst.width == g.width && dst.height == g.height)) return dst.CopyFrom(g);
  if (dst.planar || dst.channels != g.channels || dst.width < g.width || dst.height < g.height) return 0;
  const int32_t x0 = (dst.width - g.width) / 2, y0 = (dst.height - g.height) / 2;
  for (int32_t y = 0; y < g.height; ++y)
    std::memcpy(dst.PixelPtr(x0, y0 + y), g.PixelPtr(0, y), (size_t)g.stride * sizeof(float));
  return 1;
}

int CHubLayer::UpdateWeights(int) {
  // A rate of 0 freezes the whole branch layer, whatever rates the nested layers hold.
  if (learningRate == 0) return 1;
  for (auto& b : branches)
    for (int32_t i = b->net.LayerCount() - 1; i >= 0; --i) {
      CLayer* l = b->net.Layer(i);
      // Fully connected layers are passed over here without counting as a failure. If another
      // layer fails, those after it in its branch have already been updated.
      if (l->type != NN_LAYER_FLAT && !l->UpdateWeights(0)) return 0;
    }
  return 1;
}

void CHubLayer::SetLearningRate(float rate) {
  // The nested layers learn at their own rates, so the rate must reach them; the copy kept here
  // serves as the on/off switch in UpdateWeights.
  for (auto& b : branches) SetNetworkRate(b->net, rate);
  learningRate = rate;
}

int CHubLayer::Serialize(platform::File& file, int load) {
  if (!load) {
    if (branches.empty() || branches.size() > kMaxBranches) return 0;
    // The record is a 16-bit branch count, then for each branch a flag byte, followed by the
    // network when the flag is 1. Crops, offsets and channel totals are not written.
    nnfile::WriteU16(file, (uint16_t)branches.size());
    for (auto& b : branches) {
      const bool hasNet = b->net.LayerCount() > 0;
      nnfile::WriteU8(file, hasNet ? 1 : 0);
      if (hasNet && !b->net.Serialize(file, 0)) return 0;
    }
    return 1;
  }
  // The old branches go before anything is read, so a failed load does not bring them back.
  Release();
  const int32_t count = nnfile::ReadU16(file);
  if (count < 1 || count > kMaxBranches) return 0;
  branches.reserve((size_t)count);
  for (int32_t i = 0; i < count; ++i) {
    auto b = std::make_unique<HubBranch>(net ? &net->cpu : nullptr);
    const uint8_t kind = nnfile::ReadU8(file);
    if (kind > 1) return 0;
    if (kind == 1) {
      // The depth is set before the nested load starts, so branch layers found inside it count on
      // from this level.
      b->net.nesting = (net ? net->nesting : 0) + 1;
      if (!b->net.Serialize(file, 1)) return 0;
    }
    branches.push_back(std::move(b));
  }
  // The values that are not in the record are worked out again here, which also rejects branches
  // that do not fit together.
  return TakeInputChannels() && PrepareBranches();
}

int CHubLayer::CopyFrom(const CLayer& other) {
  auto* o = dynamic_cast<const CHubLayer*>(&other);
  if (!o || o == this) return 0;
  Release();
  // The lambda returns nothing, so this flag tells a network that refused to copy from a completed
  // run.
  bool copied = true;
  if (!platform::TryRun([&] {
        for (auto& ob : o->branches) {
          auto b = std::make_unique<HubBranch>(net ? &net->cpu : nullptr);
          if (ob->net.LayerCount() > 0 && !b->net.CopyFrom(ob->net)) {
            copied = false;
            return;
          }
          branches.push_back(std::move(b));
        }
      }) ||
      !copied)
    return 0;
  return TakeInputChannels() && PrepareBranches();
}

// ---------------------------------------------------------------------------------------

int CDensConvLayer::Forward(const CNNImage& in) {
  // This must come first: it fills the output and this layer's own spread input, which the loop
  // below needs if the list of earlier layers includes this one.
  if (!CDeconvLayer::Forward(in)) return 0;
  // The derivative of the activation is taken from its own result, kept only when the
  // skips change the output.
  if (!earlier.empty() && !m_activated.CopyFrom(output)) return 0;
  for (CLayer* l : earlier) {
    auto* e = dynamic_cast<const CDeconvLayer*>(l);
    if (!e) return 0;
    // The spread input is whatever that layer's last forward pass left, so it must have run on the
    // same input pass before this one.
    const CNNImage& spread = e->intermediate;
    if (!spread.data || spread.channels != output.channels || spread.width < output.width ||
        spread.height < output.height)
      return 0;
    // The skip takes the centre of the spread input: 11 pixels against an output of 8 give an
    // offset of 1, leaving 1 pixel unused on the left and 2 on the right.
    const int32_t ox = (spread.width - output.width) / 2, oy = (spread.height - output.height) / 2;
    for (int32_t y = 0; y < output.height; ++y) {
      float* o = output.PixelPtr(0, y);
      const float* s = spread.PixelPtr(ox, oy + y);
      for (int32_t i = 0; i < output.stride; ++i) o[i] += s[i];
    }
  }
  return 1;
}

int CDensConvLayer::SetOutputGradient(const CNNImage& g) {
  // Skips are added after the activation, so their error is g itself, without the derivative. It
  // is saved here for the layers whose spread inputs were added.
  return m_outputError.CopyFrom(g) && CDeconvLayer::SetOutputGradient(g);
}

int CDensConvLayer::SetTarget(const CNNImage& t) {
  if (!CDeconvLayer::SetTarget(t) || !m_outputError.Create(output.width, output.height, filterCount)) return 0;
  m_outputError.planar = 0;
  for (int32_t y = 0; y < output.height; ++y)
    for (int32_t x = 0; x < output.width; ++x) {
      const float* tv = t.PixelPtr(x, y);
      const float* ov = output.PixelPtr(x, y);
      float* e = m_outputError.PixelPtr(x, y);
      // Target minus output is kept without the activation derivative, for the same reason as in
      // SetOutputGradient.
      for (int32_t f = 0; f < filterCount; ++f) e[f] = tv[f] - ov[f];
    }
  return 1;
}

int CDensConvLayer::BackwardFromNext(const CNNImage* target, CLayer* nextLayer) {
  if (!nextLayer) return target ? SetTarget(*target) : 0;
  // The steps are spelled out because the plain error exists only between them: GradientFromNext
  // fills the centre, and ApplyActivationToGradient then overwrites it with the scaled values.
  if (!PrepareGradient() || !GradientFromNext(nextLayer) ||
      !m_outputError.Create(output.width, output.height, filterCount))
    return 0;
  m_outputError.planar = 0;
  // The gradient image has a border of margin pixels, so its centre starts at (margin, margin);
  // the saved copy has no border.
  for (int32_t y = 0; y < output.height; ++y)
    std::memcpy(m_outputError.PixelPtr(0, y), gradient.PixelPtr(margin, margin + y),
                (size_t)m_outputError.stride * sizeof(float));
  ApplyActivationToGradient();
  return 1;
}

int CDensConvLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  // The convolution's share is written to dst first, and the skip shares are then added on top.
  if (!CDeconvLayer::PropagateGradient(dst, m)) return 0;
  // A later layer G added this layer's spread input to its output at an offset; each input
  // pixel of this layer gets G's output error from where it landed.
  const int32_t w = givenInput->width, h = givenInput->height;
  for (CLayer* l : later) {
    auto* g = dynamic_cast<const CDensConvLayer*>(l);
    if (!g) return 0;
    const CNNImage& err = g->m_outputError;
    // The saved error must match that layer's present output, so its backward step has to come
    // before this call.
    if (!err.data || err.width != g->output.width || err.height != g->output.height ||
        err.channels != dst.channels || intermediate.width < err.width || intermediate.height < err.height)
      return 0;
    const int32_t ox = (intermediate.width - err.width) / 2, oy = (intermediate.height - err.height) / 2;
    for (int32_t v = 0; v < h; ++v) {
      // Input row v sits at lead + v * stride in the spread image, and subtracting the centring
      // offset gives the row in the later output. With lead 1, stride 2 and offset 2, row 3 goes
      // to 7 and then 5. Rows and columns that fall outside were cut off in Forward and get no
      // error.
      const int32_t ey = lead + v * stride - oy;
      if (ey < 0 || ey >= err.height) continue;
      for (int32_t u = 0; u < w; ++u) {
        const int32_t ex = lead + u * stride - ox;
        if (ex < 0 || ex >= err.width) continue;
        // The destination has a border of m pixels, so input pixel (u, v) is found at (m + u, m +
        // v).
        float* d = dst.PixelPtr(m + u, m + v);
        const float* e = err.PixelPtr(ex, ey);
        for (int32_t c = 0; c < dst.channels; ++c) d[c] += e[c];
      }
    }
  }
  return 1;
}

void CDensConvLayer::LinkDenseRun(std::span<CLayer* const> e, std::span<CLayer* const> l) {
  // Layers already listed are skipped, so linking the same run twice does not add a skip twice.
  // Entries from former calls stay, and the pointers must remain valid while the lists are used.
  auto append = [](std::vector<CLayer*>& list, std::span<CLayer* const> add) {
    try {
      for (CLayer* x : add)
        if (std::find(list.begin(), list.end(), x) == list.end()) list.push_back(x);
    } catch (const std::bad_alloc&) {
      // Runs hold a handful of layers; without memory for them the list stays short.
    }
  };
  append(earlier, e);
  append(later, l);
}

int CDensConvLayer::LinksFit() const {
  // A spread input has its layer's input channels and is added float by float to this output, so
  // the counts must be equal. Sizes are known only during a pass and are checked in Forward.
  for (const CLayer* l : earlier) {
    auto* e = dynamic_cast<const CDeconvLayer*>(l);
    if (!e || e->inChannels != filterCount) return 0;
  }
  return 1;
}
