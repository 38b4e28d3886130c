/*
 * Supplies the defaults that concrete layers override: most hooks succeed without doing anything,
 * while the backward step fills the gradient from a target or through the next layer. The output
 * must already be filled, since its size shapes the gradient. The last helpers ask the owning
 * network and have fallbacks without one.
 */
#include "nn/Layer.h"

#include <random>

#include "nn/NNet.h"

int CLayer::Forward(const CNNImage&) { return 1; }

int CLayer::BackwardFromNext(const CNNImage* target, CLayer* nextLayer) {
  if (!output.data || !gradient.Create(output.width, output.height, output.channels)) return 0;
  // A next layer with the default PropagateGradient writes nothing yet returns 1, so clearing
  // leaves a zero error instead of stale values.
  gradient.Clear();
  if (!target) return nextLayer ? nextLayer->PropagateGradient(gradient, 0) : 0;
  if (!target->data || target->width != output.width || target->height != output.height ||
      target->channels != output.channels)
    return 0;
  int64_t n = (int64_t)output.planeSize * output.channels;
  for (int64_t i = 0; i < n; ++i) {
    float t = target->data[i];
    float e = t - output.data[i];
    // Both sums carry on across calls; target 1 with output 0.75 adds 1 here and 0.0625 to the
    // error.
    signalSum += t * t;
    errorSum += e * e;
    gradient.data[i] = e;
  }
  return 1;
}

int CLayer::SetOutputGradient(const CNNImage& g) { return gradient.CopyFrom(g); }

int CLayer::PropagateGradient(CNNImage&, int32_t) { return 1; }

int CLayer::UpdateWeights(int) { return 1; }

int CLayer::Serialize(platform::File&, int) { return 1; }

// Unlike the other defaults this returns 0, so a class without its own copy reports that nothing
// was copied.
int CLayer::CopyFrom(const CLayer&) { return 0; }

void CLayer::AddMargin(int64_t&, int64_t&) const {}

int32_t CLayer::OutputChannels(const CNNet& owner, int32_t position) const {
  return owner.ChannelsBefore(position);
}

void CLayer::LinkDenseRun(std::span<CLayer* const>, std::span<CLayer* const>) {}

int32_t CLayer::VectorWidth() const { return net ? net->cpu.vectorWidth : 1; }

bool CLayer::UseParallel() const { return net && net->parallel; }

int32_t CLayer::WideLanes() const {
  if (!net || net->cpu.vectorWidth != 4) return 0;
  return net->cpu.avx512 ? 4 : (net->cpu.avx ? 2 : 0);
}

uint32_t CLayer::NextRandom() {
  if (net) return net->NextRandom();
  // Layers outside a network share one fixed-seed generator per thread, so a thread's sequence of
  // draws is repeatable.
  thread_local std::mt19937 loose(5489u);
  return loose();
}
