/*
 * Runs a bank of one-dimensional filters over an image along rows or columns, and also trains,
 * stores and copies them. Init, Serialize or CopyFrom fill the filters, and PackWeights lays their
 * weights out in two banks, one for each direction of travel. Forward uses the first bank and
 * remembers its input by pointer, so that image must stay alive and unchanged until the backward
 * pass ends. BackwardFromNext or SetOutputGradient then builds the padded gradient, which
 * PropagateGradient and UpdateWeights both read.
 */
#include "nn/LineConv.h"

#include <atomic>
#include <cstring>
#include <new>

#include "nn/ConvKernels.h"
#include "nn/FlatLayer.h"
#include "nn/ModelFile.h"
#include "nn/NNet.h"
#include "platform/Parallel.h"

// The sizes are zeroed along with the filters because the other methods test filterCount first:
// after this call Forward, PropagateGradient and UpdateWeights return 0 until the layer is set up
// again.
void CLineConv::Release() {
  for (auto& f : filters) f->Release();
  filters.clear();
  filterCount = length = inChannels = weightCount = 0;
  output.Release();
  packed.Free();
  flipped.Free();
}

int CLineConv::Init(uint8_t dir, int32_t f, int32_t l, int32_t k, int32_t code) {
  Release();
  // The product is formed in 64 bits and held to a quarter of the int32 range, so the weights of
  // one filter take a byte count that still fits in an int32. With l 5 and k 16 a filter has 80
  // weights, or 320 bytes.
  if (f < 0 || l < 1 || k < 1 || (int64_t)l * k > INT32_MAX / 4) return 0;
  const int32_t n = l * k;
  try {
    filters.reserve((size_t)f);
    for (int32_t i = 0; i < f; ++i) {
      auto node = std::make_unique<CLineConvNode>();
      node->weights.assign((size_t)n, 0.0f);
      node->weightCount = n;
      node->act.code = code;
      node->act.param = 0.05f;
      // A failed Create is turned into bad_alloc so that one handler undoes every kind of
      // allocation failure.
      if (!node->velocity.Create(1, n)) throw std::bad_alloc();
      node->velocity.Clear();
      filters.push_back(std::move(node));
    }
  } catch (const std::bad_alloc&) {
    Release();
    return 0;
  }
  // The sizes are stored only once all filters exist, so a failed Init leaves an empty layer and
  // never one whose counts promise more than it holds.
  direction = dir;
  length = l;
  inChannels = k;
  filterCount = f;
  weightCount = n;
  return 1;
}

int CLineConv::PackWeights() {
  const int32_t F = filterCount, L = length, K = inChannels, n = weightCount;
  if (F < 1 || (int32_t)filters.size() != F) return 0;
  for (auto& f : filters)
    if ((int32_t)f->weights.size() != n) return 0;
  // The 64-bit test comes first in the chain, so F * n is computed as an int32 only when it fits.
  if ((int64_t)F * n > INT32_MAX || !packed.Create(1, F * n) || !flipped.Create(1, F * n)) return 0;
  for (int32_t f = 0; f < F; ++f) std::memcpy(packed.data + (size_t)f * n, filters[f]->weights.data(), (size_t)n * sizeof(float));
  // In the backward pass input channels and filters swap roles: there is one turned filter per
  // input channel, its taps run in reverse, and the F filters act as its channels. With L 3, K 2
  // and F 4 the bank holds 2 filters of 12 weights, and the first four values are weight 4 (tap 2,
  // channel 0) of each forward filter.
  float* dst = flipped.data;
  for (int32_t c = 0; c < K; ++c)
    for (int32_t t = 0; t < L; ++t)
      for (int32_t f = 0; f < F; ++f) *dst++ = filters[f]->weights[(size_t)(L - 1 - t) * K + c];
  return 1;
}

// Channel counts come from the two images and not from the layer, which lets the same code serve
// the forward sum and its transpose. The filters are touched only when activate is set; then out
// must have no more channels than the layer has filters.
int CLineConv::Convolve(const CNNImage& in, CNNImage& out, const float* bank, bool activate) {
  const int32_t L = length, C = in.channels, J = out.channels, n = L * C;
  const bool horizontal = Horizontal();
  if (!in.data || !out.data || in.planar || !bank || &in == &out) return 0;
  // The line direction loses L - 1 pixels and the other keeps its size: a row of 10 pixels under 3
  // taps gives 8 results. The caller must have created out with exactly this size.
  if (out.width != (horizontal ? in.width - L + 1 : in.width) || out.height != (horizontal ? in.height : in.height - L + 1))
    return 0;
  out.planar = 0;
  const int32_t width = VectorWidth();
  // A horizontal window is one contiguous run of the input row; a vertical one is gathered
  // from the column into a strip of K floats per row.
  const ptrdiff_t winStep = horizontal ? in.stride : C;
  // Computes one whole output column and writes nowhere else, which is what allows columns to run
  // in parallel. One row down is a full stride in the horizontal case but only C floats in the
  // gathered strip, so L * C floats from y * C on cover rows y to y + L - 1.
  auto column = [&](int32_t x, float* strip) {
    const float* win = in.PixelPtr(x, 0);
    if (!horizontal) {
      for (int32_t r = 0; r < in.height; ++r) std::memcpy(strip + (size_t)r * C, in.PixelPtr(x, r), (size_t)C * sizeof(float));
      win = strip;
    }
    float* o = out.data + (size_t)x * J;
    // The four-wide kernel fills the column in one call; other widths take one dot product per
    // output value. Both leave raw sums, and bias and activation follow in a separate pass.
    if (width == 4) {
      ConvRowsWidth4(win, winStep, out.height, bank, WideBank{}, J, n, o, out.stride);
    } else {
      for (int32_t y = 0; y < out.height; ++y)
        for (int32_t j = 0; j < J; ++j) o[(size_t)y * out.stride + j] = DotProduct(win + y * winStep, bank + (size_t)j * n, n, width);
    }
    if (activate)
      for (int32_t y = 0; y < out.height; ++y) {
        float* v = o + (size_t)y * out.stride;
        for (int32_t j = 0; j < J; ++j) v[j] = Activate(filters[j]->act.code, filters[j]->act.param, v[j] + filters[j]->bias);
      }
  };
  const int64_t stripSize = horizontal ? 0 : (int64_t)in.height * C;
  if (UseParallel() && out.width > 1) {
    std::atomic<bool> failed{false};
    platform::ParallelFor(0, out.width, 1, [&](int64_t x0, int64_t x1) {
      // Each range of columns needs its own strip, since ranges run at the same time and would
      // overwrite a shared one. A range that gets no memory only sets the flag; the call reports
      // failure after the loop has ended.
      float* strip = horizontal ? nullptr : AllocFloats(stripSize);
      if (!horizontal && !strip) {
        failed = true;
        return;
      }
      for (int32_t x = (int32_t)x0; x != (int32_t)x1; ++x) column(x, strip);
      FreeFloats(strip);
    });
    return failed ? 0 : 1;
  }
  float* strip = horizontal ? nullptr : AllocFloats(stripSize);
  if (!horizontal && !strip) return 0;
  for (int32_t x = 0; x < out.width; ++x) column(x, strip);
  FreeFloats(strip);
  return 1;
}

int CLineConv::Forward(const CNNImage& in) {
  const int32_t L = length;
  // The input may not be this layer's own output, because Create below would resize the image
  // while it is still the source.
  if (filterCount < 1 || !packed.data || !in.data || in.planar || in.channels != inChannels || &in == &output)
    return 0;
  const int32_t w = Horizontal() ? in.width - L + 1 : in.width, h = Horizontal() ? in.height : in.height - L + 1;
  if (!output.Create(w, h, filterCount)) return 0;
  // Kept for PropagateGradient, which takes its target size from it, and for UpdateWeights, which
  // correlates it with the error.
  input = &in;
  return Convolve(in, output, packed.data, true);
}

// Padding with L - 1 zeros at both ends of the line direction makes the backward convolution
// return to the input size. An input of width 10 under 3 taps gives an output of 8; the gradient
// is then 12 wide, and 3 taps over it give 10 again.
int CLineConv::SetGradientCentre(const CNNImage& centre) {
  const int32_t pad = length - 1;
  const bool horizontal = Horizontal();
  if (!output.data || !centre.data || centre.planar || centre.width != output.width ||
      centre.height != output.height || centre.channels != filterCount ||
      !gradient.Create(output.width + (horizontal ? 2 * pad : 0), output.height + (horizontal ? 0 : 2 * pad), filterCount))
    return 0;
  gradient.planar = 0;
  // The margins must be zero, since windows near the border reach into them and would otherwise
  // add stale values to the input's error.
  gradient.Clear();
  margin = pad;
  const int32_t x0 = horizontal ? pad : 0, y0 = horizontal ? 0 : pad;
  for (int32_t y = 0; y < output.height; ++y)
    for (int32_t x = 0; x < output.width; ++x) {
      const float* c = centre.PixelPtr(x, y);
      const float* o = output.PixelPtr(x, y);
      float* g = gradient.PixelPtr(x0 + x, y0 + y);
      // The derivative is taken from the stored output value, after activation, so output must
      // still hold the result of the matching Forward.
      for (int32_t f = 0; f < filterCount; ++f) g[f] = ActivationDerivative(filters[f]->act, o[f], c[f]) * c[f];
    }
  return 1;
}

int CLineConv::BackwardFromNext(const CNNImage* target, CLayer* nextLayer) {
  if (!output.data) return 0;
  CNNImage centre;
  if (target) {
    if (!target->data || target->planar || target->width != output.width || target->height != output.height ||
        target->channels != output.channels || !centre.Create(output.width, output.height, filterCount))
      return 0;
    // The error is target minus output, which is why the weight steps are added later and not
    // subtracted. A target of 1 against an output of 0.25 gives an error of 0.75, adding 0.5625 to
    // errorSum and 1 to signalSum.
    for (int64_t i = 0; i < (int64_t)output.planeSize * filterCount; ++i) {
      const float t = target->data[i], e = t - output.data[i];
      signalSum += t * t;
      errorSum += e * e;
      centre.data[i] = e;
    }
  } else if (!nextLayer) {
    return 0;
  } else if (nextLayer->type == NN_LAYER_FLAT) {
    // A flat layer writes its input error into an image that has to be shaped beforehand, so
    // centre is created here first. Other layers are asked with a margin of 0 instead.
    auto* flat = dynamic_cast<CFlatLayer*>(nextLayer);
    if (!flat || !centre.Create(output.width, output.height, filterCount) || !flat->InputGradient(centre)) return 0;
  } else if (!nextLayer->PropagateGradient(centre, 0)) {
    return 0;
  }
  return SetGradientCentre(centre);
}

// A line layer that ends a network gets its error here; it is padded and carried through
// the activation like any other.
int CLineConv::SetOutputGradient(const CNNImage& g) { return SetGradientCentre(g); }

int CLineConv::PropagateGradient(CNNImage& dst, int32_t m) {
  const int32_t pad = length - 1;
  if (filterCount < 1 || !flipped.data || !input || !input->data || !gradient.data || m < 0 || &dst == input ||
      gradient.channels != filterCount)
    return 0;
  const int32_t W = input->width, H = input->height;
  // Confirms that the gradient belongs to the remembered input: with L 3 a gradient 12 wide must
  // go with an input 10 wide.
  if (Horizontal() ? (gradient.width - pad != W || gradient.height != H) : (gradient.width != W || gradient.height - pad != H))
    return 0;
  // The transpose of the forward sum: the padded error against the turned filters.
  if (m == 0) return dst.Create(W, H, inChannels) && Convolve(gradient, dst, flipped.data, false);
  // With a margin the caller supplies dst, already larger by m on each side. The 64-bit arithmetic
  // keeps a large m from wrapping into a false match.
  if (!dst.data || dst.planar || dst.channels != inChannels || (int64_t)dst.width != W + 2LL * m ||
      (int64_t)dst.height != H + 2LL * m)
    return 0;
  // Convolve demands an output of exactly W x H, so the result is made apart and then copied into
  // the middle of dst, leaving its border untouched.
  CNNImage scratch;
  if (!scratch.Create(W, H, inChannels) || !Convolve(gradient, scratch, flipped.data, false)) return 0;
  for (int32_t y = 0; y < H; ++y)
    std::memcpy(dst.PixelPtr(m, m + y), scratch.PixelPtr(0, y), (size_t)scratch.stride * sizeof(float));
  return 1;
}

// The step for a weight is the error multiplied by the input pixel that weight saw, summed over
// all output positions and divided by their number. Both images must be planar, so that one
// channel is a plain run of floats for DotProduct.
void CLineConv::UpdateFilter(int32_t f, const CNNImage& g, const CNNImage& x, float* delta, int accumulate) {
  const int32_t L = length, K = inChannels, ow = g.width, oh = g.height, P = g.planeSize, W = x.width;
  const int32_t width = VectorWidth();
  const float* gf = g.data + (size_t)f * P;
  float S = 0;
  for (int32_t i = 0; i < P; ++i) S += gf[i];
  for (int32_t c = 0; c < K; ++c) {
    const float* xc = x.data + (size_t)c * x.planeSize;
    for (int32_t t = 0; t < L; ++t) {
      float d = 0;
      // Horizontally the input rows are longer than the error rows, so each row needs its own
      // product: with W 10 and ow 8, tap 2 pairs errors 0 to 7 with inputs 2 to 9. Vertically the
      // widths agree and one product spans the plane.
      if (Horizontal()) {
        for (int32_t y = 0; y < oh; ++y) d += DotProduct(gf + (size_t)y * ow, xc + (size_t)y * W + t, ow, width);
      } else {
        d = DotProduct(gf, xc + (size_t)t * W, P, width);  // rows t .. t + oh - 1 are one run
      }
      delta[(size_t)t * K + c] = learningRate * d / (float)P;
    }
  }
  if (accumulate) return;
  CLineConvNode& node = *filters[f];
  for (int32_t j = 0; j < weightCount; ++j) {
    float& v = node.velocity.data[j];
    // With momentum 0.9, a former step of 0.1 and a delta of 0.02 the new step is 0.11. The bias
    // below takes its step without momentum.
    v = momentum * v + delta[j];
    node.weights[j] += v;
  }
  node.bias += learningRate * S / (float)P;
}

int CLineConv::UpdateWeights(int accumulate) {
  const int32_t pad = length - 1;
  const bool horizontal = Horizontal();
  // Input, output and gradient must all fit one and the same pass; a changed size in any of them
  // ends the call before a weight is touched.
  if (filterCount < 1 || !input || !input->data || input->planar || input->channels != inChannels || !output.data ||
      !gradient.data || gradient.channels != filterCount ||
      gradient.width != output.width + (horizontal ? 2 * pad : 0) ||
      gradient.height != output.height + (horizontal ? 0 : 2 * pad) ||
      input->width != output.width + (horizontal ? pad : 0) || input->height != output.height + (horizontal ? 0 : pad))
    return 0;
  for (auto& f : filters)
    if (!f->velocity.data || f->velocity.count != weightCount) return 0;
  CNNImage& g = m_errorScratch;
  if (!g.Create(output.width, output.height, filterCount)) return 0;
  // The scratch image may still be marked planar from the conversion in an earlier call, while the
  // copy below addresses interleaved pixels.
  g.planar = 0;
  const int32_t x0 = horizontal ? pad : 0, y0 = horizontal ? 0 : pad;
  // Cuts the error back out of its padding: for a horizontal layer with L 3 each row starts at
  // gradient pixel 2.
  for (int32_t y = 0; y < output.height; ++y)
    std::memcpy(g.PixelPtr(0, y), gradient.PixelPtr(x0, y0 + y), (size_t)g.stride * sizeof(float));
  // The input belongs to someone else and is only borrowed, so a copy is converted to planar form.
  if (!g.ToPlanar() || !m_inputScratch.CopyFrom(*input) || !m_inputScratch.ToPlanar()) return 0;
  const CNNImage& x = m_inputScratch;
  std::atomic<bool> failed{false};
  auto run = [&](int32_t f) {
    float* delta = AllocFloats(weightCount);
    if (!delta) {
      failed = true;
      return;
    }
    UpdateFilter(f, g, x, delta, accumulate);
    FreeFloats(delta);
  };
  // Each filter owns its weights; the loop ignores the network's parallel flag.
  if (filterCount > 1)
    platform::ParallelForEach(0, filterCount, [&](int64_t f) { run((int32_t)f); });
  else
    run(0);
  // Forward and PropagateGradient read the banks and not the filters, so new weights take effect
  // only after packing. Slopes are not part of the banks and can be adapted afterwards.
  if (failed || !PackWeights()) return 0;
  if (filters[0]->act.code == NN_ACT_PRELU)
    for (auto& f : filters) AdaptSlope(f->act);
  return 1;
}

int CLineConv::Serialize(platform::File& file, int load) {
  ConvRecordHeader h;
  if (!load) {
    // The limits are the widths of the header fields: one byte for the length, 16 bits each for
    // channels and filters.
    if (filters.empty() || filterCount > 0xFFFF || length > 0xFF || inChannels > 0xFFFF) return 0;
    h.step = direction;
    h.kernel = (uint8_t)length;
    h.channels = (uint16_t)inChannels;
    h.filters = (uint16_t)filterCount;
    h.activation = filters[0]->act.code;
    // Counts weights only, without the two extra floats per filter: 16 filters of 80 weights give
    // 5120.
    h.weightBytes = (int32_t)(uint32_t)((int64_t)filterCount * weightCount * 4);
    h.Write(file, false);
    for (auto& f : filters) {
      // Bias and activation parameter follow the weights of their filter; loading depends on this
      // order.
      const float tail[2] = {f->bias, f->act.param};
      nnfile::WriteFloats(file, f->weights.data(), weightCount);
      nnfile::WriteFloats(file, tail, 2);
    }
    return 1;
  }
  Release();
  h.Read(file, false);
  // The layers before it decide the channel count when they say it.
  const int32_t position = net ? net->IndexOf(this) : -1;
  // The count in the record is used only when the preceding layers yield 0 or the layer has no
  // position behind another one.
  int32_t k = position > 0 ? net->ChannelsBefore(position) : 0;
  if (k == 0) k = h.channels;
  const int32_t F = h.filters, L = h.kernel;
  // The remaining file length is checked before Init allocates, so a damaged header cannot ask for
  // more than the file could fill. With L 5 and k 16 each filter needs 82 floats, or 328 bytes.
  if (F < 1 || F > CNNImage::kMaxChannels || L < 1 || k < 1 || k > CNNImage::kMaxChannels ||
      !nnfile::Remains(file, (int64_t)F * ((int64_t)L * k + 2) * 4) || !Init(h.step, F, L, k, h.activation))
    return 0;
  for (auto& f : filters) {
    float tail[2];
    if (!nnfile::ReadFloats(file, f->weights.data(), weightCount) || !nnfile::ReadFloats(file, tail, 2)) return 0;
    f->bias = tail[0];
    f->act.param = tail[1];
  }
  return PackWeights();
}

int CLineConv::CopyFrom(const CLayer& other) {
  auto* o = dynamic_cast<const CLineConv*>(&other);
  if (!o || o == this || o->filters.empty()) return 0;
  // A layer that already has filters accepts only the same shape. Directions are compared through
  // Horizontal(), since any nonzero byte means the same.
  if (!filters.empty()) {
    if (filterCount != o->filterCount || length != o->length || inChannels != o->inChannels ||
        Horizontal() != o->Horizontal())
      return 0;
  } else if (!Init(o->direction, o->filterCount, o->length, o->inChannels, o->filters[0]->act.code)) {
    return 0;
  }
  for (int32_t f = 0; f < filterCount; ++f) {
    // Momentum is not carried over; a layer set up by Init above starts with zero velocity.
    filters[f]->weights = o->filters[f]->weights;
    filters[f]->bias = o->filters[f]->bias;
    filters[f]->act.param = o->filters[f]->act.param;
  }
  return PackWeights();
}
