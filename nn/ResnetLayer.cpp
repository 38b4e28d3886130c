/*
 * Runs a nested network, adds the cropped input to its output and activates the sum channel by
 * channel. Forward() keeps a pointer to the input, which must stay alive until PropagateGradient()
 * has used it. On the way back the activation's derivative is applied as soon as the output error
 * arrives, so the gradient image then holds the error of the plain sum. PropagateGradient() hands
 * that same error to both paths.
 */
#include "nn/ResnetLayer.h"

#include <cstring>

#include "nn/ModelFile.h"
#include "nn/NetworkRate.h"
#include "nn/PoolLayer.h"
#include "platform/Failure.h"

int CResnetLayer::Forward(const CNNImage& in) {
  const int32_t C = (int32_t)channelActs.size();
  if (C < 1 || crop < 0 || !in.data || in.planar || in.channels != C) return 0;
  if (!nested.Forward(in)) return 0;
  const CNNImage* out = nested.GetOutput();
  // The cropped input must cover the nested output, channel for channel.
  if (!out || !out->data || out->planar || out->channels != C || (int64_t)out->width + crop > in.width ||
      (int64_t)out->height + crop > in.height || !output.CopyFrom(*out))
    return 0;
  for (int32_t y = 0; y < output.height; ++y)
    for (int32_t x = 0; x < output.width; ++x) {
      float* o = output.PixelPtr(x, y);
      // With a nested margin of 4, crop is 2 and a 20 pixel wide input gives 16 columns; output
      // (0, 0) adds input (2, 2).
      const float* i = in.PixelPtr(x + crop, y + crop);
      for (int32_t c = 0; c < C; ++c) o[c] = Activate(channelActs[c].code, channelActs[c].param, i[c] + o[c]);
    }
  input = &in;
  return 1;
}

// Takes the derivative from the activated output, so output must still be that of the last
// Forward(). It multiplies in place and must run once per error; a second run would apply the
// derivative twice.
int CResnetLayer::ApplyActivationToGradient() {
  const int32_t C = (int32_t)channelActs.size();
  if (!GradientFitsOutput(*this) || output.channels != C) return 0;
  for (int32_t i = 0; i < output.planeSize; ++i) {
    const float* o = output.data + (size_t)i * C;
    float* g = gradient.data + (size_t)i * C;
    for (int32_t c = 0; c < C; ++c) g[c] = ActivationDerivative(channelActs[c], o[c], g[c]) * g[c];
  }
  return 1;
}

int CResnetLayer::BackwardFromNext(const CNNImage* target, CLayer* nextLayer) {
  return CLayer::BackwardFromNext(target, nextLayer) && ApplyActivationToGradient();
}

// A block that ends a network gets its error here; it goes through the activation too.
int CResnetLayer::SetOutputGradient(const CNNImage& g) {
  return CLayer::SetOutputGradient(g) && ApplyActivationToGradient();
}

int CResnetLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  if (!GradientFitsOutput(*this) || !input || !input->data || &dst == input || m < 0) return 0;
  const int32_t W = input->width, H = input->height, C = input->channels;
  if ((int64_t)gradient.width + crop > W || (int64_t)gradient.height + crop > H || gradient.channels != C) return 0;
  if (m > 0 && (!PrepareInputGradient(dst, m, input))) return 0;
  // The nested path covers the whole input; the skip path only the cropped centre.
  CNNImage scratch;
  // Without a margin the nested network writes straight into dst; otherwise its result goes to
  // scratch and is copied inside the frame of m pixels.
  CNNImage& nestedGradient = m == 0 ? dst : scratch;
  if (!nested.Backward(gradient, nestedGradient)) return 0;
  if (nestedGradient.width != W || nestedGradient.height != H || nestedGradient.channels != C ||
      nestedGradient.planar)
    return 0;
  if (m > 0)
    for (int32_t y = 0; y < H; ++y)
      std::memcpy(dst.PixelPtr(m, m + y), scratch.PixelPtr(0, y), (size_t)scratch.stride * sizeof(float));
  // This adds, so it has to follow the nested result. With m = 1 and crop = 2, gradient (0, 0)
  // lands on dst (3, 3).
  for (int32_t y = 0; y < gradient.height; ++y)
    for (int32_t x = 0; x < gradient.width; ++x) {
      const float* g = gradient.PixelPtr(x, y);
      float* d = dst.PixelPtr(m + crop + x, m + crop + y);
      for (int32_t c = 0; c < C; ++c) d[c] += g[c];
    }
  return 1;
}

// The argument is ignored and nested layers are called with 0. A failure stops the loop with the
// layers behind it already updated.
int CResnetLayer::UpdateWeights(int) {
  for (ActivationRecord& r : channelActs) AdaptSlope(r);
  for (int32_t i = nested.LayerCount() - 1; i >= 0; --i) {
    CLayer* l = nested.Layer(i);
    if (l->type != NN_LAYER_FLAT && !l->UpdateWeights(0)) return 0;
  }
  return 1;
}

void CResnetLayer::SetLearningRate(float rate) {
  learningRate = rate;
  SetNetworkRate(nested, rate);
}

int CResnetLayer::Serialize(platform::File& file, int load) {
  if (!load) {
    const size_t n = channelActs.size();
    if (n < 1 || n > 0xFFFF) return 0;
    nnfile::WriteU16(file, (uint16_t)n);
    // The code is stored once for all channels, the parameter once per channel; loading gives
    // every record that one code.
    nnfile::WriteI32(file, channelActs[0].code);
    for (const ActivationRecord& r : channelActs) nnfile::WriteFloats(file, &r.param, 1);
    return nested.Serialize(file, 0);
  }
  const int32_t n = nnfile::ReadU16(file);
  const int32_t code = nnfile::ReadI32(file);
  // The count is checked against the bytes left before the records are allocated.
  if (n < 1 || n > CNNImage::kMaxChannels || !nnfile::Remains(file, (int64_t)n * 4)) return 0;
  if (!platform::TryRun([&] { channelActs.assign((size_t)n, ActivationRecord{}); })) return 0;
  for (ActivationRecord& r : channelActs) {
    r.code = code;
    if (!nnfile::ReadFloats(file, &r.param, 1)) return 0;
  }
  nested.Clear();
  // Depth grows by one per block and is set before the nested load, so that blocks inside can
  // count on from it.
  nested.nesting = (net ? net->nesting : 0) + 1;
  if (!nested.Serialize(file, 1)) return 0;
  const int32_t margin = nested.GetMargin();
  crop = margin / 2;
  // The nested network must take the block's channels and give them back as an image of
  // its input's scale, no larger than the input.
  const int32_t takes = nested.Layer(0)->ExpectedInputChannels();
  return margin >= 0 && nested.ProducesImage() && nested.KeepsScale() && (takes == 0 || takes == n) &&
         nested.ChannelsAfter(nested.LayerCount(), n) == n;
}

int CResnetLayer::CopyFrom(const CLayer& other) {
  auto* o = dynamic_cast<const CResnetLayer*>(&other);
  if (!o) return 0;
  nested.Clear();
  if (!nested.CopyFrom(o->nested)) return 0;
  if (!platform::TryRun([&] { channelActs = o->channelActs; })) return 0;
  crop = o->crop;
  return 1;
}
