/*
 * Trains and runs convolution layers, and deconvolution layers built on them by spreading the
 * input over a zeroed image first. The filters own the weights, while the arithmetic reads packed
 * copies, so each change of weights has to end in PackWeights. A forward pass remembers its input
 * by pointer and fills output; a backward pass fills a zero-bordered gradient from a target or the
 * next layer, and UpdateWeights combines the two. The gradient has the sign of target minus
 * output, so updates are added. One routine, Convolve, serves both directions, with a mirrored
 * bank for the way back.
 */
#include "nn/ConvLayer.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>

#include "nn/ConvKernels.h"
#include "nn/FlatLayer.h"
#include "nn/ModelFile.h"
#include "nn/NNet.h"
#include "platform/Parallel.h"

// Lists the taps by row, column, then channel, the order in which a window of an interleaved image
// lies in memory, so weight (x, y, c) sits at (y * k + x) * ch + c when step is 1. The layer
// pointer must be set beforehand, since the random start values come from it; without a layer each
// one is made from 0.
int CConvNode::Init(int32_t k, int32_t ch, int32_t step, int32_t code) {
  if (k < 1 || ch < 1 || step < 1) return 0;
  taps.clear();
  weights.clear();
  try {
    for (int32_t y = 0; y < k; y += step)
      for (int32_t x = 0; x < k; x += step)
        for (int32_t c = 0; c < ch; ++c) {
          taps.push_back({x, y, c});
          weights.push_back(SmallRandomWeight(layer ? layer->NextRandom() : 0));
        }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  kernel = k;
  channels = ch;
  tapStep = step;
  tapsPerChannel = (int32_t)taps.size() / ch;
  bias = 0;
  act.code = code;
  if (!weightStep.Create(k, k, ch)) return 0;
  weightStep.Clear();
  return 1;
}

// ---------------------------------------------------------------------------------------

void CConvLayer::Release() {
  for (auto& f : filters) f->Release();
  filters.clear();
  filterCount = kernel = inChannels = 0;
  output.Release();
  packed.Free();
  flipped.Free();
  biases.Free();
  m_packedWide.Free();
  m_flippedWide.Free();
}

// Drops any earlier filters, then builds f new ones with random, centred weights. The packed banks
// are not filled here: PackWeights has to run before a forward pass can use these weights.
int CConvLayer::Create(int32_t f, int32_t k, int32_t ch, int32_t step, int32_t code) {
  if (!filters.empty()) Release();
  // Only whole k x k windows fill the packed bank, so sparse tap steps are refused.
  if (f < 1 || k < 1 || ch < 1 || step != 1) return 0;
  if ((int64_t)k * k * ch > kMaxFilterWeights) return 0;
  try {
    filters.reserve((size_t)f);
    for (int32_t i = 0; i < f; ++i) {
      auto node = std::make_unique<CConvNode>();
      node->layer = this;
      // A failed Init is thrown as bad_alloc so that it shares the clean-up below and no
      // half-built layer remains.
      if (!node->Init(k, ch, step, code)) throw std::bad_alloc();
      filters.push_back(std::move(node));
    }
  } catch (const std::bad_alloc&) {
    Release();
    return 0;
  }
  kernel = k;
  inChannels = ch;
  filterCount = f;
  CenterWeights();
  return 1;
}

// Shifts each filter to a mean of about zero, so that a flat input produces little more than the
// bias. Weights 1, 2, 6 have mean 3 and become -2, -1, 3.
void CConvLayer::CenterWeights() {
  for (auto& f : filters) {
    if (f->weights.empty()) continue;
    float sum = 0;
    for (float w : f->weights) sum += w;
    float mean = sum / (float)f->weights.size();
    for (float& w : f->weights) w -= mean;
  }
}

// Rebuilds the banks from the filters. The packed bank holds the F filters one after another. The
// flipped one treats each input channel as a filter of k * k * F weights, with the kernel turned
// by 180 degrees and the filters interleaved like the channels of the gradient; for k = 3 its
// first entries come from row 2, column 2. Running it over the gradient gives the gradient of the
// input.
int CConvLayer::PackWeights() {
  const int32_t F = filterCount, k = kernel, ch = inChannels;
  if (F < 1 || (int32_t)filters.size() != F) return 0;
  const int64_t w = (int64_t)k * k * ch;
  for (auto& f : filters)
    if ((int64_t)f->weights.size() != w) return 0;
  if (!packed.Create(1, (int32_t)(w * F)) || !flipped.Create(1, (int32_t)(w * F)) ||
      !biases.Create(1, F))
    return 0;
  for (int32_t f = 0; f < F; ++f) {
    std::memcpy(packed.data + f * w, filters[f]->weights.data(), (size_t)w * sizeof(float));
    biases.data[f] = filters[f]->bias;
  }
  float* dst = flipped.data;
  for (int32_t i = 0; i < ch; ++i)
    for (int32_t j = 0; j < k; ++j)
      for (int32_t x = 0; x < k; ++x)
        for (int32_t f = 0; f < F; ++f)
          *dst++ = filters[f]->weights[((size_t)(k - 1 - j) * k + (k - 1 - x)) * ch + i];
  // The wide banks only speed things up; without memory for them the plain kernels run.
  m_wideLanes = WideLanes();
  // On failure the matrix is freed, so that a wide bank from earlier weights can't be used with
  // the new plain one.
  auto wide = [this](NNMatrix& m, const NNMatrix& bank, int32_t filters, int32_t n) {
    int64_t size = WideBankSize(filters, n, m_wideLanes);
    if (size < 1 || size > INT32_MAX || !m.Create(1, (int32_t)size)) {
      m.Free();
      return;
    }
    BuildWideBank(bank.data, filters, n, m_wideLanes, m.data);
  };
  wide(m_packedWide, packed, F, (int32_t)w);
  wide(m_flippedWide, flipped, ch, k * k * F);
  return 1;
}

// Output pixel (a, b) is the dot product of each filter with the k x k window at (x0 + a * step,
// y0 + b * step). The caller creates out beforehand: its size says how many windows to take, its
// channel count how many filters. Bias and activation are applied only with activate set.
int CConvLayer::Convolve(const CNNImage& in, CNNImage& out, const NNMatrix& bank,
                         const NNMatrix* wide, int32_t x0, int32_t y0, int32_t step, bool activate) {
  const int32_t k = kernel;
  if (k < 1 || step < 1 || x0 < 0 || y0 < 0 || !in.data || !out.data || in.planar || &in == &out)
    return 0;
  const int64_t d = (int64_t)in.channels * k;  // one window row
  const int64_t n = d * k;                     // one window
  const int32_t F = out.channels;
  if (!bank.data || (int64_t)bank.count < n * F) return 0;
  // The last window must end inside the input: 8 columns at step 1 with k = 3 reach 7 + 3 = 10, so
  // a width of 10 is just enough.
  if (x0 + (int64_t)(out.width - 1) * step + k > in.width) return 0;
  const int64_t rowsUsed = (int64_t)(out.height - 1) * step + k;
  if (y0 + rowsUsed > in.height) return 0;
  if (activate && (F != filterCount || !biases.data)) return 0;
  out.planar = 0;

  const int32_t width = VectorWidth();
  WideBank wideBank;
  // The lane count from packing must still match the current one, or the wide layout would be read
  // wrongly; otherwise the plain bank serves.
  if (wide && wide->data && m_wideLanes == WideLanes()) wideBank = {wide->data, m_wideLanes};
  std::vector<ActivationRecord> acts;
  if (activate) {
    try {
      acts.reserve((size_t)F);
      for (auto& f : filters) acts.push_back(f->act);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  const int64_t stripSize = rowsUsed * d;
  // Neighbouring windows overlap in the strip. With k = 3, 2 channels and step 1, a window is 18
  // floats and the next one starts 6 floats on, so no row is copied twice for a column.
  const ptrdiff_t winStep = (ptrdiff_t)(step * d);

  auto column = [&](int32_t a, float* strip) {
    // The k pixels of every input row under the column, one contiguous run each, so that
    // each window is one contiguous run too.
    const float* src = in.data + (size_t)y0 * in.stride + (size_t)(x0 + a * step) * in.channels;
    for (int64_t r = 0; r < rowsUsed; ++r)
      std::memcpy(strip + r * d, src + r * in.stride, (size_t)d * sizeof(float));
    float* o = out.data + (size_t)a * F;
    // The grouped kernels add in the order of width 4 only; other widths go through DotProduct to
    // keep their own order.
    if (width == 4) {
      ConvRowsWidth4(strip, winStep, out.height, bank.data, wideBank, F, (int32_t)n, o, out.stride);
    } else {
      for (int32_t b = 0; b < out.height; ++b)
        for (int32_t f = 0; f < F; ++f)
          o[(size_t)b * out.stride + f] = DotProduct(strip + b * winStep, bank.data + f * n, (int32_t)n, width);
    }
    if (activate)
      for (int32_t b = 0; b < out.height; ++b) {
        float* v = o + (size_t)b * out.stride;
        for (int32_t f = 0; f < F; ++f) v[f] = Activate(acts[f].code, acts[f].param, v[f] + biases.data[f]);
      }
  };

  // Workers share only the inputs: each has its own strip and writes its own output columns. If a
  // strip can't be allocated, the call returns 0 with some columns possibly written.
  if (UseParallel() && out.width > 1) {
    std::atomic<bool> failed{false};
    platform::ParallelFor(0, out.width, 1, [&](int64_t a0, int64_t a1) {
      float* strip = AllocFloats(stripSize);
      if (!strip) {
        failed = true;
        return;
      }
      for (int32_t a = (int32_t)a0; a != (int32_t)a1; ++a) column(a, strip);
      FreeFloats(strip);
    });
    return failed ? 0 : 1;
  }
  float* strip = AllocFloats(stripSize);
  if (!strip) return 0;
  for (int32_t a = 0; a < out.width; ++a) column(a, strip);
  FreeFloats(strip);
  return 1;
}

// Gives the raw sums, without bias or activation. The bank is recognised by address, and the
// channel check ensures that the window length matches the wide form. Fewer outputs than filters
// are fine, as a group's place in the wide bank doesn't depend on the filter count.
int CConvLayer::ConvolveColumns(const CNNImage& in, CNNImage& out, const NNMatrix& bank, int32_t x0,
                                int32_t y0, int32_t step) {
  // The wide kernels need the wide form of the bank, which exists for the layer's own two.
  const NNMatrix* wide = nullptr;
  if (&bank == &packed && in.channels == inChannels && out.channels <= filterCount)
    wide = &m_packedWide;
  else if (&bank == &flipped && in.channels == filterCount && out.channels <= inChannels)
    wide = &m_flippedWide;
  return Convolve(in, out, bank, wide, x0, y0, step, false);
}

// Only whole windows count, so width 28 with kernel 5 gives 24. The input is kept by pointer, not
// copied: it must stay alive and unchanged until PropagateGradient and UpdateWeights are done.
int CConvLayer::ConvForward(const CNNImage& in) {
  if (filterCount < 1 || !in.data || in.planar || in.channels != inChannels || &in == &output) return 0;
  if (!output.Create(in.width - kernel + 1, in.height - kernel + 1, filterCount)) return 0;
  input = &in;
  return Convolve(in, output, packed, &m_packedWide, 0, 0, 1, true);
}

int CConvLayer::Forward(const CNNImage& in) { return ConvForward(in); }

// Surrounds the gradient with k - 1 zeros on each side so that the backward convolution returns to
// the input's size: output 24 with kernel 5 makes 24 + 8 = 32, and 32 - 4 = 28. The border must be
// zero, or it would leak into the input's edge pixels.
int CConvLayer::PrepareGradient() {
  if (!output.data) return 0;
  margin = kernel - 1;
  if (!gradient.Create(output.width + 2 * margin, output.height + 2 * margin, filterCount)) return 0;
  gradient.Clear();
  return 1;
}

// Takes the gradient at the activated output, in the sign of target minus output. Rows are copied
// singly because the bordered image has longer ones.
int CConvLayer::SetOutputGradient(const CNNImage& g) {
  if (!g.data || g.planar || g.width != output.width || g.height != output.height ||
      g.channels != filterCount || !PrepareGradient())
    return 0;
  for (int32_t y = 0; y < output.height; ++y)
    std::memcpy(gradient.PixelPtr(margin, y + margin), g.PixelPtr(0, y), (size_t)g.stride * sizeof(float));
  ApplyActivationToGradient();
  return 1;
}

// Needs PrepareGradient first. A flat layer delivers an unbordered image, which is copied into the
// centre; other layers write past the margin themselves.
int CConvLayer::GradientFromNext(CLayer* nextLayer) {
  if (nextLayer->type == NN_LAYER_FLAT) {
    auto* flat = dynamic_cast<CFlatLayer*>(nextLayer);
    CNNImage centre;
    if (!flat || !centre.Create(output.width, output.height, filterCount) || !flat->InputGradient(centre))
      return 0;
    for (int32_t y = 0; y < output.height; ++y)
      std::memcpy(gradient.PixelPtr(margin, y + margin), centre.PixelPtr(0, y),
                  (size_t)centre.stride * sizeof(float));
    return 1;
  }
  return nextLayer->PropagateGradient(gradient, margin);
}

// Turns the gradient at the output into the one before activation, by the chain rule. It
// multiplies in place, so it must run just once for each gradient.
void CConvLayer::ApplyActivationToGradient() {
  const CNNImage& activated = ActivatedOutput();
  for (int32_t y = 0; y < output.height; ++y)
    for (int32_t x = 0; x < output.width; ++x) {
      const float* ov = activated.PixelPtr(x, y);
      float* gv = gradient.PixelPtr(x + margin, y + margin);
      for (int32_t f = 0; f < filterCount; ++f)
        gv[f] = ActivationDerivative(filters[f]->act, ov[f], gv[f]) * gv[f];
    }
}

int CConvLayer::BackwardFromNext(const CNNImage* target, CLayer* nextLayer) {
  // The last layer starts from the target; SetTarget applies the activation step itself, so it
  // isn't repeated here.
  if (!nextLayer) return target ? SetTarget(*target) : 0;
  if (!PrepareGradient() || !GradientFromNext(nextLayer)) return 0;
  ApplyActivationToGradient();
  return 1;
}

// A larger target is allowed and is read from its top left corner. The sums grow over calls and
// are not reset here: target 1 with output 0.75 stores 0.25, adding 0.0625 to errorSum and 1 to
// targetSum.
int CConvLayer::SetTarget(const CNNImage& t) {
  if (!t.data || t.planar || t.channels < filterCount || t.width < output.width ||
      t.height < output.height || !PrepareGradient())
    return 0;
  for (int32_t y = 0; y < output.height; ++y)
    for (int32_t x = 0; x < output.width; ++x) {
      const float* tv = t.PixelPtr(x, y);
      const float* ov = output.PixelPtr(x, y);
      float* gv = gradient.PixelPtr(x + margin, y + margin);
      for (int32_t f = 0; f < filterCount; ++f) {
        float e = tv[f] - ov[f];
        targetSum += tv[f] * tv[f];
        errorSum += e * e;
        gv[f] = e;
      }
    }
  ApplyActivationToGradient();
  return 1;
}

// Writes the gradient of a w x h input image, reading windows from (x0, y0) at the given step.
// With m = 0 dst is created here; otherwise the caller has made it with a border of m, and a
// scratch image is needed because Convolve writes from the corner of its output.
int CConvLayer::PropagateInto(CNNImage& dst, int32_t m, const CNNImage& convInput, int32_t w,
                              int32_t h, int32_t x0, int32_t y0, int32_t step) {
  if (!gradient.data || m < 0 || gradient.channels != filterCount ||
      gradient.width - (kernel - 1) != convInput.width || gradient.height - (kernel - 1) != convInput.height)
    return 0;
  if (m == 0) {
    if (&dst == &gradient || !dst.Create(w, h, inChannels)) return 0;
    return Convolve(gradient, dst, flipped, &m_flippedWide, x0, y0, step, false);
  }
  if (!dst.data || dst.planar || dst.width - 2 * m != w || dst.height - 2 * m != h || dst.channels != inChannels)
    return 0;
  CNNImage scratch;
  if (!scratch.Create(w, h, inChannels) ||
      !Convolve(gradient, scratch, flipped, &m_flippedWide, x0, y0, step, false))
    return 0;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(dst.PixelPtr(m, y + m), scratch.PixelPtr(0, y), (size_t)scratch.stride * sizeof(float));
  return 1;
}

int CConvLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  if (!input || !input->data) return 0;
  return PropagateInto(dst, m, *input, input->width, input->height, 0, 0, 1);
}

// Updates the weights of input channel c in all filters, from planar images. Output (x, y) used
// input (x + i, y + j) with weight (i, j), so that weight's gradient is the error plane times the
// input plane shifted by (i, j), averaged over all positions. Calls for different c touch
// different weights and may run in parallel.
void CConvLayer::UpdateWeightsWorker(int32_t c, const CNNImage& e, const CNNImage& x) {
  const int32_t k = kernel, ow = e.width, oh = e.height, iw = x.width, width = VectorWidth();
  const float scale = learningRate / (float)e.planeSize;
  const float* xc = x.data + (size_t)c * x.planeSize;
  for (int32_t j = 0; j < k; ++j)
    for (int32_t i = 0; i < k; ++i) {
      const size_t n = ((size_t)j * k + i) * inChannels + c;
      for (int32_t f = 0; f < filterCount; ++f) {
        const float* ef = e.data + (size_t)f * e.planeSize;
        float dot = 0;
        for (int32_t y = 0; y < oh; ++y)
          dot += DotProduct(ef + (size_t)y * ow, xc + (size_t)(y + j) * iw + i, ow, width);
        float g = dot * scale;
        CConvNode& node = *filters[f];
        // The previous step carries over: momentum 0.9, last step 0.1 and new term 0.01 give 0.09
        // + 0.01 = 0.1.
        float v = momentum * node.weightStep.data[n] + g;
        node.weights[n] += v;
        node.weightStep.data[n] = v;
      }
    }
}

// Needs a forward and a backward pass first; the size checks reject an input, output and gradient
// that don't belong together. Biases move by the mean error without momentum.
int CConvLayer::UpdateWeights(int) {
  const int32_t m = kernel - 1;
  if (filterCount < 1 || !input || !input->data || input->planar || input->channels != inChannels ||
      !output.data || !gradient.data || gradient.channels != filterCount ||
      gradient.width != output.width + 2 * m || gradient.height != output.height + 2 * m ||
      input->width - m != output.width || input->height - m != output.height)
    return 0;
  CNNImage& e = m_errorScratch;
  if (!e.Create(output.width, output.height, filterCount)) return 0;
  // The scratch image was left planar by the previous call, and the row copies below need it
  // interleaved.
  e.planar = 0;
  for (int32_t y = 0; y < output.height; ++y)
    std::memcpy(e.PixelPtr(0, y), gradient.PixelPtr(m, y + m), (size_t)e.stride * sizeof(float));
  // The input is copied before the change of layout, since the original belongs to the caller and
  // must stay interleaved.
  if (!e.ToPlanar() || !m_inputScratch.CopyFrom(*input) || !m_inputScratch.ToPlanar()) return 0;
  const CNNImage& x = m_inputScratch;

  const float P = (float)e.planeSize;
  for (int32_t f = 0; f < filterCount; ++f) {
    const float* ef = e.data + (size_t)f * e.planeSize;
    float sum = 0;
    for (int32_t i = 0; i < e.planeSize; ++i) sum += ef[i];
    filters[f]->bias += sum * learningRate / P;
  }
  // Each input channel owns its own weights of every filter.
  if (inChannels > 1)
    platform::ParallelForEach(0, inChannels, [&](int64_t c) { UpdateWeightsWorker((int32_t)c, e, x); });
  else
    UpdateWeightsWorker(0, e, x);
  // Until the banks are rebuilt, the next forward pass would still use the old weights.
  if (!PackWeights()) return 0;
  if (filters[0]->act.code == NN_ACT_PRELU)
    for (auto& f : filters) AdaptSlope(f->act);
  return 1;
}

// Both layers must already have the same number of filters. The momentum steps and activation
// codes stay as they are.
int CConvLayer::CopyWeightsFrom(const CConvLayer& o) {
  for (int32_t f = 0; f < filterCount; ++f) {
    if (filters[f]->weights.size() != o.filters[f]->weights.size()) return 0;
    filters[f]->weights = o.filters[f]->weights;
    filters[f]->bias = o.filters[f]->bias;
    filters[f]->act.param = o.filters[f]->act.param;
  }
  return PackWeights();
}

// The exact type has to match, so a deconvolution layer is refused here. An empty layer takes on
// the other's shape; a filled one must already have it.
int CConvLayer::CopyFrom(const CLayer& other) {
  if (typeid(other) != typeid(*this)) return 0;
  const auto& o = static_cast<const CConvLayer&>(other);
  if (o.filters.empty()) return 0;
  if (!filters.empty()) {
    if (filterCount != o.filterCount || kernel != o.kernel || inChannels != o.inChannels) return 0;
  } else if (!Create(o.filterCount, o.kernel, o.inChannels, 1, o.filters[0]->act.code)) {
    return 0;
  }
  return CopyWeightsFrom(o);
}

// Compares the size claimed by the header with the bytes left before Create allocates anything.
// Four filters with k = 3 and 2 channels need 4 * (18 + 2) * 4 = 320 bytes.
int CConvLayer::HeaderFits(platform::File& file, const ConvRecordHeader& h) {
  const int64_t k = h.kernel, ch = h.channels, F = h.filters;
  if (k < 1 || ch < 1 || ch > CNNImage::kMaxChannels || F < 1 || F > CNNImage::kMaxChannels)
    return 0;
  const int64_t n = k * k * ch;
  if (n > kMaxFilterWeights) return 0;
  // Weights, bias and activation parameter of every filter.
  return nnfile::Remains(file, F * (n + 2) * 4);
}

// Each filter is stored as its weights, its bias and its activation parameter, the order
// WriteFilters uses.
int CConvLayer::ReadFilters(platform::File& file) {
  for (auto& node : filters) {
    float tail[2];
    if (!nnfile::ReadFloats(file, node->weights.data(), (int64_t)node->weights.size()) ||
        !nnfile::ReadFloats(file, tail, 2))
      return 0;
    node->bias = tail[0];
    node->act.param = tail[1];
  }
  return PackWeights();
}

void CConvLayer::WriteFilters(platform::File& file) const {
  for (auto& node : filters) {
    const float tail[2] = {node->bias, node->act.param};
    nnfile::WriteFloats(file, node->weights.data(), (int64_t)node->weights.size());
    nnfile::WriteFloats(file, tail, 2);
  }
}

namespace {
// What a stored header says of a layer's shape; 0 when the shape does not fit the fields.
int HeaderFor(const CConvLayer& l, ConvRecordHeader& h) {
  if (l.filters.empty() || l.filterCount > 0xFFFF || l.kernel > 0xFF || l.inChannels > 0xFFFF) return 0;
  h.kernel = (uint8_t)l.kernel;
  h.channels = (uint16_t)l.inChannels;
  h.filters = (uint16_t)l.filterCount;
  h.activation = l.filters[0]->act.code;
  // Counts the weights alone, without bias and parameter: 4 filters of 3 x 3 x 2 give 288 bytes.
  // The product is formed in 64 bits and the field keeps the low 32.
  h.weightBytes = (int32_t)(uint32_t)((int64_t)l.filterCount * l.kernel * l.kernel * l.inChannels * 4);
  return 1;
}
}  // namespace

// Saving writes nothing if the shape doesn't fit the header. Loading discards the old filters
// first, so a failed load does not bring them back.
int CConvLayer::Serialize(platform::File& file, int load) {
  ConvRecordHeader h;
  if (!load) {
    if (!HeaderFor(*this, h)) return 0;
    h.step = (uint8_t)filters[0]->tapStep;
    h.Write(file, false);
    WriteFilters(file);
    return 1;
  }
  Release();
  h.Read(file, false);
  // Only whole windows fill the packed bank: Create refuses any other tap step.
  if (!HeaderFits(file, h) || !Create(h.filters, h.kernel, h.channels, h.step, h.activation)) return 0;
  return ReadFilters(file);
}

// ---------------------------------------------------------------------------------------

int CDeconvLayer::CreatePadded(int32_t f, int32_t k, int32_t ch, int32_t p, int32_t code) {
  if (p < 0 || !Create(f, k, ch, 1, code)) return 0;
  stride = 1;
  lead = trail = p;
  // How much smaller the output is than the input, since its width is in + 2 * p - (k - 1). With k
  // = 3, p = 1 keeps the size and p = 2 gives -2, an output larger by 2.
  inner = k - 2 * p - 1;
  return 1;
}

// Chooses the lead so that the output is a whole multiple of s. For k = 9 and s = 3, lead is 2 and
// inner 2: an input of 10 spreads to 2 + 30 = 32, and the output is 24 = 3 * (10 - 2).
int CDeconvLayer::CreateStrided(int32_t f, int32_t k, int32_t ch, int32_t s, int32_t code) {
  if (k % 2 == 0 || s < 1 || !Create(f, k, ch, 1, code)) return 0;
  stride = s;
  trail = 0;
  lead = (k - 1) % s;
  inner = (k - 1 - lead) / s;
  return 1;
}

void CDeconvLayer::Release() {
  CConvLayer::Release();
  intermediate.Release();
}

// Places input pixel (x, y) at (lead + x * stride, lead + y * stride) in a zeroed image and
// convolves that. Afterwards input points at this intermediate image and givenInput at the
// caller's, which must stay alive for the backward pass.
int CDeconvLayer::Forward(const CNNImage& in) {
  if (filterCount < 1 || !in.data || in.planar || in.channels != inChannels) return 0;
  const int64_t w = lead + (int64_t)in.width * stride + trail;
  const int64_t h = lead + (int64_t)in.height * stride + trail;
  if (w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max()) return 0;
  if (!intermediate.Create((int32_t)w, (int32_t)h, inChannels)) return 0;
  intermediate.Clear();
  for (int32_t y = 0; y < in.height; ++y) {
    const float* src = in.PixelPtr(0, y);
    if (stride == 1) {
      std::memcpy(intermediate.PixelPtr(lead, lead + y), src, (size_t)in.stride * sizeof(float));
      continue;
    }
    for (int32_t x = 0; x < in.width; ++x)
      std::memcpy(intermediate.PixelPtr(lead + x * stride, lead + y * stride), src + (size_t)x * inChannels,
                  (size_t)inChannels * sizeof(float));
  }
  givenInput = &in;
  return ConvForward(intermediate);
}

// Reads the gradient only where real input pixels were placed, starting at lead and moving by
// stride, so the inserted zeros get none.
int CDeconvLayer::PropagateGradient(CNNImage& dst, int32_t m) {
  if (!input || !givenInput || !givenInput->data) return 0;
  return PropagateInto(dst, m, *input, givenInput->width, givenInput->height, lead, lead, stride);
}

int CDeconvLayer::CopyFrom(const CLayer& other) {
  if (typeid(other) != typeid(*this)) return 0;
  const auto& o = static_cast<const CDeconvLayer&>(other);
  if (o.filters.empty()) return 0;
  if (!filters.empty()) {
    if (filterCount != o.filterCount || kernel != o.kernel || inChannels != o.inChannels) return 0;
    stride = o.stride;
    lead = o.lead;
    trail = o.trail;
    inner = o.inner;
  } else {
    // Stride 1 goes through the padded form, which reproduces any lead; a larger stride determines
    // its lead again from the kernel.
    int32_t code = o.filters[0]->act.code;
    int ok = o.stride < 2 ? CreatePadded(o.filterCount, o.kernel, o.inChannels, o.lead, code)
                          : CreateStrided(o.filterCount, o.kernel, o.inChannels, o.stride, code);
    if (!ok) return 0;
  }
  return CopyWeightsFrom(o);
}

int CDeconvLayer::Serialize(platform::File& file, int load) {
  ConvRecordHeader h;
  if (!load) {
    if (!HeaderFor(*this, h) || stride > 0xFF || lead > 0xFF) return 0;
    h.step = (uint8_t)stride;
    // Padding is stored for stride 1 only, because CreateStrided derives the lead on loading. The
    // layer must be read with the same header flag it was written with.
    h.padding = stride < 2 ? (uint8_t)lead : 0;
    h.Write(file, true);
    WriteFilters(file);
    return 1;
  }
  Release();
  h.Read(file, true);
  if (!HeaderFits(file, h)) return 0;
  int ok = h.step > 1 ? CreateStrided(h.filters, h.kernel, h.channels, h.step, h.activation)
                      : CreatePadded(h.filters, h.kernel, h.channels, h.padding, h.activation);
  return ok ? ReadFilters(file) : 0;
}
