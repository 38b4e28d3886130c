#include "nn/NNAlgorithm.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "algorithms/framework/ReplayableSteps.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "nn/SketchSim.h"
#include "platform/Failure.h"

namespace {

// Makes |dest| a copy of |src|; on failure |dest| keeps what it held.
int CopyKeepingOnFailure(ImageBGRA16* dest, const ImageBGRA16* src) {
  if (!dest || !src || src->IsEmpty()) return 0;
  if (dest == src) return 1;
  if (dest->data && dest->byteSize == src->byteSize) return dest->CopyFrom(src);
  ImageBGRA16 fresh;
  if (!fresh.CopyFrom(src)) return 0;
  dest->Free();
  *dest = fresh;  // the record takes over the allocation
  return 1;
}

}  // namespace

CNNAlgorithm::CNNAlgorithm() = default;

CNNAlgorithm::~CNNAlgorithm() {
  m_input.Free();
  m_output.Free();
  m_net.Clear();
}

int32_t CNNAlgorithm::ChooseTileSize(int32_t w, int32_t h, int32_t first, int32_t last, int32_t step) {
  auto score = [&](int32_t t) { return std::min((double)(h % t) / t, (double)(w % t) / t); };
  int32_t best = first;
  double bestScore = score(first);
  for (int32_t t = first + step; t <= last; t += step) {
    const double s = score(t);
    if (s > bestScore) {
      bestScore = s;
      best = t;
    }
  }
  return std::min(best, w);
}

int32_t CNNAlgorithm::BandRows(int32_t tile, int32_t overlap) {
  // A tile not above twice the overlap would leave bands without output rows.
  return tile > 2 * overlap ? tile : 2 * overlap + 16;
}

const CNNImage* CNNAlgorithm::Probe(CNNet& net, int32_t channels, int32_t side) {
  const int32_t margin = net.GetMargin();
  if (margin < 0 || margin > 4096 || !net.KeepsScale() || !net.ProducesImage()) return nullptr;
  CNNImage in;
  if (!in.Create(side + margin, side + margin, channels)) return nullptr;
  in.Clear();
  std::lock_guard<std::recursive_mutex> g(net.Lock());
  if (!net.Forward(in)) return nullptr;
  const CNNImage* out = net.GetOutput();
  if (!out || !out->data || out->planar || out->width != side || out->height != side) return nullptr;
  return out;
}

int CNNAlgorithm::PrepareInput() {
  if (!m_pSource || m_pSource->IsEmpty()) return 0;
  if (!m_pSource->ToGray8(&m_input)) return 0;
  // The output starts as the input, so rows no band reached (a cancel) are still defined.
  if (!m_output.CopyFrom(&m_input)) return 0;
  return 1;
}

int CNNAlgorithm::FillTile(CNNImage& image, const NNRect& rect) { return image.FromGray8(m_input, rect); }

int CNNAlgorithm::StoreTile(const CNNImage& output, const NNRect& rect) {
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (!output.data || output.planar || output.channels < 1 || output.width < w || output.height < h) return 0;
  if (rect.left < 0 || rect.top < 0 || rect.right > m_output.width || rect.bottom > m_output.height) return 0;
  const int32_t ch = output.channels;
  for (int32_t y = 0; y < h; ++y) {
    const float* o = output.data + (size_t)y * output.stride;
    uint8_t* d = m_output.Row(rect.top + y) + rect.left;
    for (int32_t x = 0; x < w; ++x, o += ch) {
      float v;
      if (ch == 1) {
        v = o[0] * 255.0f;
      } else {
        float sum = 0;
        for (int32_t c = 0; c < ch; ++c) sum += o[c];
        v = sum * 255.0f / (float)ch;
      }
      d[x] = (uint8_t)std::clamp(v, 0.0f, 255.0f);
    }
  }
  return 1;
}

int CNNAlgorithm::WriteOutput() {
  if (!CopyKeepingOnFailure(m_pDest, m_pSource)) return platform::Fail("nn", "cannot copy the source");
  ImageBGRA16& d = *m_pDest;
  d.RGBToYCbCr();
  const int32_t w = d.width;
  ForEachRowBand(d.height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint16_t* p = d.Row(y);
      const uint8_t* o = m_output.Row(y);
      for (int32_t x = 0; x < w; ++x) p[4 * x + 2] = SrgbDecodeTable[o[x]];
    }
  });
  d.YCbCrToRGB();
  return 1;
}

int CNNAlgorithm::PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) {
  (void)band;
  (void)destBuffer;
  // The framework wants a non-empty buffer; the tiles read and write the shared planes.
  if (sourceBuffer && sourceBuffer->IsEmpty()) sourceBuffer->Create(1, 1);
  return 1;
}

int CNNAlgorithm::ProcessBand(AlgorithmBand* band) {
  CNNet local(&m_net.cpu);
  if (!local.CopyFrom(m_net)) return 0;
  const int32_t w = m_input.width, t = m_nTileSize, o = m_nOverlap;
  const int32_t r0 = band->firstOutputRow, r1 = band->endOutputRow;
  CNNImage tile;
  for (int32_t x0 = 0; x0 < w; x0 += t) {
    const int32_t x1 = std::min(w, x0 + t);
    if (!FillTile(tile, NNRect{x0 - o, r0 - o, x1 + o, r1 + o})) return 0;
    if (!local.Forward(tile)) return 0;
    const CNNImage* out = local.GetOutput();
    if (!out || !StoreTile(*out, NNRect{x0, r0, x1, r1})) return 0;
  }
  local.Clear();
  return 1;
}

int CNNAlgorithm::Run() {
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;
  if (m_net.LayerCount() == 0) return platform::Fail("nn", "no network loaded");
  // A model file is outside input: one input channel, the scale kept, an image out.
  const CNNImage* probe = Probe(m_net, 1, 4);
  if (!probe || probe->channels < 1) return platform::Fail("nn", "the model does not fit a grey tile");
  if (!PrepareInput()) return 0;
  m_nOverlap = (m_net.GetMargin() + 1) / 2;
  m_nTileSize = ChooseTileSize(m_pSource->width, m_pSource->height, kTileMin, kTileMax, 1);
  // The network's own loops stay parallel: oneTBB nests safely and the results are the same,
  // while the bands alone would leave most cores idle.

  // The destination is built only at the end, so that a failed run leaves it untouched.
  ImageBGRA16* dest = m_pDest;
  m_pDest = nullptr;
  m_nBands = SplitIntoBands(m_nOverlap, BandRows(m_nTileSize, m_nOverlap));
  RunParallel();
  m_pDest = dest;
  if (!m_bSuccess.load()) return 0;
  return WriteOutput();
}

int CNNAlgorithm::RunOnPlane(const ImageMask8& in, ImageMask8& out) {
  if (in.IsEmpty() || !out.CopyFrom(&in)) return 0;
  const int32_t w = in.width, h = in.height;
  const int32_t t = ChooseTileSize(w, h, kPlaneTileMin, kPlaneTileMax, kPlaneTileStep);
  const int32_t o = (m_net.GetMargin() + 1) / 2;
  CNNImage tile;
  for (int32_t y0 = 0; y0 < h; y0 += t) {
    if (m_nProgressStart > 0) SetProgress((int32_t)((int64_t)100 * y0 / h));
    const int32_t y1 = std::min(y0 + t, h);
    for (int32_t x0 = 0; x0 < w; x0 += t) {
      if (!tile.FromGray8(in, NNRect{x0 - o, y0 - o, x0 + t + o, y0 + t + o})) continue;
      std::lock_guard<std::recursive_mutex> g(m_net.Lock());
      if (!m_net.Forward(tile)) continue;
      const CNNImage* res = m_net.GetOutput();
      // Only an output of exactly one channel covering the tile is read.
      if (!res || !res->data || res->planar || res->channels != 1 || res->width < t || res->height < t) continue;
      const int32_t x1 = std::min(x0 + t, w);
      for (int32_t y = y0; y < y1; ++y) {
        const float* r = res->data + (size_t)(y - y0) * res->stride;
        uint8_t* d = out.Row(y);
        for (int32_t x = x0; x < x1; ++x) d[x] = (uint8_t)std::clamp((double)r[x - x0] * 255.0, 0.0, 255.0);
      }
    }
    if (IsCancelled()) break;
  }
  return 1;
}

namespace {

int ReplayNeuralFilter(const ReplayStepCall& call) {
  std::unique_ptr<CNNAlgorithm> alg(new (std::nothrow) CNNAlgorithm());
  if (!alg || !alg->m_net.Load(call.path)) return 0;
  return RunReplayAlgorithm(*alg, call.target, nullptr);
}

int ReplaySketch(const ReplayStepCall& call) {
  std::unique_ptr<CSketchSim> alg(new (std::nothrow) CSketchSim());
  if (!alg || !alg->m_net.Load(call.path)) return 0;
  return RunReplayAlgorithm(*alg, call.target, call.data);
}

}  // namespace

int RegisterNeuralFilterReplay() {
  const int a = RegisterReplayStepFunction(ALG_NEURAL_FILTER, ReplayNeuralFilter);
  const int b = RegisterReplayStepFunction(ALG_SKETCH, ReplaySketch);
  return a && b;
}

namespace {
// Any program that links the network filters can replay their stored steps.
[[maybe_unused]] const int g_neuralFilterReplay = RegisterNeuralFilterReplay();
}  // namespace
