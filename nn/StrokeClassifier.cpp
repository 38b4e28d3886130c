#include "nn/StrokeClassifier.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "algorithms/masks/ChannelOP.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "nn/FlatLayer.h"
#include "nn/StrokeGrow.h"
#include "platform/Failure.h"

namespace {

// Fixed seeds: the same strokes on the same photo always give the same masks.
constexpr uint32_t kWeightSeed = 0x5EED0164u;
constexpr uint64_t kShuffleSeed = 0x0164A5F1D2C3B4E5ull;

constexpr int kRight = 0, kLeft = 1, kBelow = 2, kAbove = 3;

bool OnBorder(int32_t x, int32_t y, int32_t w, int32_t h) { return x == 0 || y == 0 || x == w - 1 || y == h - 1; }

}  // namespace

void StrokeFeatures(const uint16_t* pixel, int32_t width, float out[kStrokeFeatureCount]) {
  const int64_t row = (int64_t)width * 4;
  // Channel c of the photo is at index c (B 0, G 1, R 2); the features go R, G, B.
  for (int k = 0; k < 3; ++k) {
    const int c = 2 - k;
    int64_t sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) sum += pixel[dy * row + dx * 4 + c];
    out[k] = (float)sum / 589824.0f;
    const int32_t v0 = pixel[c], up = pixel[c - row], down = pixel[c + row];
    const int32_t left = pixel[c - 4], right = pixel[c + 4];
    out[3 + k] = (float)(std::max({v0, up, down}) - std::min({v0, up, down})) / 65536.0f;
    out[6 + k] = (float)(std::max({v0, left, right}) - std::min({v0, left, right})) / 65536.0f;
  }
}

StrokeClassifier::StrokeClassifier() = default;

StrokeClassifier::~StrokeClassifier() {
  m_classifier.Clear();
  m_cellPicture.Free();
  m_cellEdges.Free();
  m_cellClasses.Free();
  m_probability.Free();
}

int StrokeClassifier::MatteFromStrokes(const ImageMask8* strokes, ImageMask8* inside, ImageMask8* object,
                                       const ImageBGRA16* photo) {
  m_pPhoto = photo;
  m_pStrokes = strokes;
  m_nFit = -1;
  if (!strokes || strokes->IsEmpty() || !inside || !object || !photo || photo->IsEmpty()) return 0;
  if (strokes->width != photo->width || strokes->height != photo->height) return 0;
  if (!TrainAndClassify()) {
    m_classifier.Clear();
    CStrokeGrow grow;
    return grow.GrowFromStrokes(strokes, inside, object, photo);
  }
  if (!BuildCells() || !BuildCellEdges() || !GrowCellClasses() || !ClearUncertainBands()) return 0;
  m_classifier.Clear();

  const int32_t W = photo->width, H = photo->height, s = m_nCellSize;
  if (!inside->Create(W, H) || !object->Create(W, H)) return 0;
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* cls = m_cellClasses.Row(y / s);
      uint8_t* in = inside->Row(y);
      uint8_t* ob = object->Row(y);
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t c = cls[x / s];
        in[x] = c == kCellKeep ? 255 : 0;
        ob[x] = c == kCellDrop ? 0 : 255;
      }
    }
  });
  return 1;
}

int StrokeClassifier::BuildNetwork() {
  m_classifier.Clear();
  m_classifier.SeedWeights(kWeightSeed);
  CFlatLayer* previous = nullptr;
  const int32_t neurons[4] = {8, 8, 8, 1};
  for (int i = 0; i < 4; ++i) {
    auto* layer = dynamic_cast<CFlatLayer*>(m_classifier.AddLayer(NN_LAYER_FLAT));
    const int32_t code = i < 3 ? NN_ACT_LEAKYRELU : NN_ACT_LINEAR;
    if (!layer || !layer->Create(neurons[i], i == 0 ? kStrokeFeatureCount : 0, previous, code) ||
        !layer->InitWeightsGaussian(0.2f)) {
      m_classifier.Clear();
      return 0;
    }
    layer->SetLearningRate(i < 3 ? 0.1f : 0.02f);
    layer->momentum = 0.9f;
    previous = layer;
  }
  return 1;
}

int StrokeClassifier::TrainAndClassify() {
  m_nBatchesRun = 0;
  if (!BuildNetwork()) return 0;
  if (!m_pPhoto || m_pPhoto->IsEmpty() || !m_pStrokes || m_pStrokes->IsEmpty() ||
      m_pStrokes->width != m_pPhoto->width || m_pStrokes->height != m_pPhoto->height)
    return 0;
  const int32_t W = m_pPhoto->width, H = m_pPhoto->height;
  if (W < 3 || H < 3) return 0;

  // Samples: the keep and drop pixels away from the edge, row by row.
  std::vector<int64_t> rowFirst;
  if (!platform::TryResize(rowFirst, (size_t)H + 1)) return 0;
  ForEachRowBand(H - 2, W, [&](int32_t r0, int32_t r1) {
    for (int32_t y = r0 + 1; y < r1 + 1; ++y) {
      const uint8_t* s = m_pStrokes->Row(y);
      int64_t n = 0;
      for (int32_t x = 1; x < W - 1; ++x) n += s[x] == kStrokeDrop || s[x] == kStrokeKeep;
      rowFirst[(size_t)y + 1] = n;
    }
  });
  rowFirst[0] = rowFirst[1] = 0;
  for (int32_t y = 1; y <= H; ++y) rowFirst[(size_t)y] += rowFirst[(size_t)y - 1];
  const int64_t N = rowFirst[(size_t)H];
  if (N < kStrokeMinSamples) return 0;
  if (N > INT32_MAX / kStrokeFeatureCount) return platform::Fail("memory", "too many samples", ENOMEM);
  std::vector<float> features;
  std::vector<uint8_t> labels;
  if (!platform::TryResize(features, (size_t)N * kStrokeFeatureCount) || !platform::TryResize(labels, (size_t)N))
    return 0;
  ForEachRowBand(H - 2, (int64_t)W * 4, [&](int32_t r0, int32_t r1) {
    for (int32_t y = r0 + 1; y < r1 + 1; ++y) {
      const uint8_t* s = m_pStrokes->Row(y);
      int64_t k = rowFirst[(size_t)y];
      for (int32_t x = 1; x < W - 1; ++x) {
        if (s[x] != kStrokeDrop && s[x] != kStrokeKeep) continue;
        StrokeFeatures(m_pPhoto->Pixel(x, y), W, &features[(size_t)k * kStrokeFeatureCount]);
        labels[(size_t)k] = s[x] == kStrokeKeep ? 1 : 0;
        ++k;
      }
    }
  });

  // Fisher-Yates with a fixed seed.
  std::mt19937_64 rng(kShuffleSeed);
  for (int64_t i = N - 1; i > 0; --i) {
    const int64_t j = (int64_t)(((unsigned __int128)rng() * (uint64_t)(i + 1)) >> 64);
    if (j == i) continue;
    std::swap_ranges(&features[(size_t)i * kStrokeFeatureCount], &features[(size_t)(i + 1) * kStrokeFeatureCount],
                     &features[(size_t)j * kStrokeFeatureCount]);
    std::swap(labels[(size_t)i], labels[(size_t)j]);
  }

  NNMatrix x, target;
  if (!x.Create(kStrokeFeatureCount, kStrokeBatch) || !target.Create(1, kStrokeBatch)) return 0;
  const int64_t total = std::max<int64_t>(kStrokeMinTrainSamples, N);
  for (int64_t k = 0; k < total; k += kStrokeBatch) {
    int64_t start = k % N;
    if (start + kStrokeBatch >= N) start = N - kStrokeBatch;
    std::memcpy(x.data, &features[(size_t)start * kStrokeFeatureCount],
                sizeof(float) * kStrokeFeatureCount * kStrokeBatch);
    for (int32_t j = 0; j < kStrokeBatch; ++j) target.data[j] = labels[(size_t)(start + j)] ? 1.0f : 0.0f;
    if (!m_classifier.ForwardFlat(x) || !m_classifier.TrainStep(target)) return 0;
    ++m_nBatchesRun;
  }
  const CLayer* output = m_classifier.Layer(m_classifier.LayerCount() - 1);
  m_nFit = SignalToNoiseDb(output->signalSum, output->errorSum) > 28.0f ? 1 : 0;

  // Classification, one batch per row, on copies of the trained network (the layers keep the
  // state of their last pass, so one network cannot serve two threads).
  if (!m_probability.Create(W, H)) return 0;
  std::memset(m_probability.data, 0, (size_t)W * H);
  std::atomic<bool> failed{false};
  ForEachRowBand(H - 2, (int64_t)W * 256, [&](int32_t r0, int32_t r1) {
    CNNet net(&m_classifier.cpu);
    NNMatrix batch;
    if (!net.CopyFrom(m_classifier) || !batch.Create(kStrokeFeatureCount, W - 2)) {
      failed = true;
      return;
    }
    net.parallel = 0;
    const auto* last = static_cast<const CFlatLayer*>(net.Layer(net.LayerCount() - 1));
    for (int32_t y = r0 + 1; y < r1 + 1 && !failed; ++y) {
      for (int32_t x = 1; x < W - 1; ++x) StrokeFeatures(m_pPhoto->Pixel(x, y), W, batch.Column(x - 1));
      if (!net.ForwardFlat(batch)) {
        failed = true;
        return;
      }
      uint8_t* p = m_probability.Row(y);
      const float* out = last->outputMatrix.data;
      for (int32_t x = 1; x < W - 1; ++x) {
        const float v = out[x - 1] * 255.0f;
        p[x] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : (uint8_t)v;
      }
    }
  });
  if (failed) return platform::Fail("memory", "stroke classification failed", ENOMEM);
  return 1;
}

int StrokeClassifier::BuildCells() {
  if (!m_pPhoto || m_pPhoto->IsEmpty() || !m_pStrokes || m_pStrokes->IsEmpty() || m_probability.IsEmpty())
    return 0;
  const int32_t W = m_pPhoto->width, H = m_pPhoto->height, longSide = std::max(W, H);
  if (m_pStrokes->width != W || m_pStrokes->height != H || m_probability.width != W || m_probability.height != H)
    return 0;
  int32_t s = 1;
  if (longSide > 300)
    for (s = 2; s < 8 && longSide / s > 300; ++s) {
    }
  m_nCellSize = s;
  const int32_t gw = (W + s - 1) / s, gh = (H + s - 1) / s;
  if (!m_cellPicture.Create(gw, gh) || !m_cellClasses.Create(gw, gh)) return 0;
  ForEachRowBand(gh, (int64_t)gw * s * s, [&](int32_t c0, int32_t c1) {
    for (int32_t cy = c0; cy < c1; ++cy) {
      const int32_t y0 = cy * s, y1 = std::min(H, y0 + s);
      for (int32_t cx = 0; cx < gw; ++cx) {
        const int32_t x0 = cx * s, x1 = std::min(W, x0 + s);
        const int64_t n = (int64_t)(x1 - x0) * (y1 - y0);
        int64_t b = 0, g = 0, r = 0, prob = 0, keep = 0, drop = 0;
        for (int32_t y = y0; y < y1; ++y) {
          const uint16_t* p = m_pPhoto->Pixel(x0, y);
          const uint8_t* pr = m_probability.Row(y);
          const uint8_t* st = m_pStrokes->Row(y);
          for (int32_t x = x0; x < x1; ++x, p += 4) {
            b += p[0], g += p[1], r += p[2], prob += pr[x];
            keep += st[x] == kStrokeKeep;
            drop += st[x] == kStrokeDrop;
          }
        }
        uint8_t* c = m_cellPicture.Pixel(cx, cy);
        c[0] = SrgbEncodeTable[b / n];
        c[1] = SrgbEncodeTable[g / n];
        c[2] = SrgbEncodeTable[r / n];
        c[3] = (uint8_t)(prob / n);
        uint8_t cls = kCellUndecided;
        if (drop > n / 2 && keep == 0)
          cls = kCellDrop;
        else if (keep > n / 2 && drop == 0)
          cls = kCellKeep;
        *m_cellClasses.Pixel(cx, cy) = cls;
      }
    }
  });
  return 1;
}

int StrokeClassifier::BuildCellEdges() {
  if (m_cellPicture.IsEmpty()) return 0;
  const int32_t gw = m_cellPicture.width, gh = m_cellPicture.height;
  if (!m_cellEdges.Create(gw, gh)) return 0;
  std::memset(m_cellEdges.data, 0, m_cellEdges.byteSize);
  for (int32_t cy = 1; cy < gh - 1; ++cy)
    for (int32_t cx = 1; cx < gw - 1; ++cx) {
      const uint8_t* c = m_cellPicture.Pixel(cx, cy);
      auto distance = [&](const uint8_t* o) {
        return (uint8_t)std::max({std::abs(c[0] - o[0]), std::abs(c[1] - o[1]), std::abs(c[2] - o[2])});
      };
      uint8_t* e = m_cellEdges.Pixel(cx, cy);
      e[kRight] = distance(c + 4);
      e[kLeft] = distance(c - 4);
      e[kBelow] = distance(m_cellPicture.Pixel(cx, cy + 1));
      e[kAbove] = distance(m_cellPicture.Pixel(cx, cy - 1));
    }
  return 1;
}

int StrokeClassifier::GrowCellClasses() {
  if (m_cellPicture.IsEmpty() || m_cellEdges.IsEmpty() || m_cellClasses.IsEmpty()) return 0;
  const int32_t gw = m_cellClasses.width, gh = m_cellClasses.height;
  if (m_cellPicture.width != gw || m_cellPicture.height != gh || m_cellEdges.width != gw ||
      m_cellEdges.height != gh)
    return 0;
  uint8_t* cls = m_cellClasses.data;
  const uint8_t* pic = m_cellPicture.data;
  const size_t cells = (size_t)gw * gh;
  // A good fit decides the cells the network is sure about, over the strokes.
  if (m_nFit == 1)
    for (size_t i = 0; i < cells; ++i) {
      if (pic[i * 4 + 3] > 253)
        cls[i] = kCellKeep;
      else if (pic[i * 4 + 3] < 2)
        cls[i] = kCellDrop;
    }

  return platform::TryRun([&] {
    std::vector<int32_t> list, next;
    for (int32_t cy = 1; cy < gh - 1; ++cy)
      for (int32_t cx = 1; cx < gw - 1; ++cx) {
        const int32_t i = cy * gw + cx;
        if (cls[i] != kCellUndecided && (!cls[i - 1] || !cls[i + 1] || !cls[i - gw] || !cls[i + gw]))
          list.push_back(i);
      }
    int32_t threshold = 4;
    while (!list.empty() && threshold <= 260) {
      bool changed = false;
      next.clear();
      for (const int32_t i : list) {
        const uint8_t c = cls[i];
        int32_t lo, hi;  // accepted probabilities: above lo, at most hi
        if (c == kCellKeep)
          lo = 220, hi = 256;
        else if (c == kCellDrop)
          lo = 0, hi = 32;
        else
          continue;
        const int32_t cx = i % gw, cy = i / gw;
        const uint8_t* e = m_cellEdges.data + (size_t)i * 4;
        bool blocked = false;
        auto offer = [&](bool exists, int32_t n, int dir) {
          if (!exists || cls[n] != kCellUndecided) return;
          const int32_t p = pic[(size_t)n * 4 + 3];
          if (threshold >= e[dir] || (p > lo && p <= hi)) {
            cls[n] = c;
            next.push_back(n);
            changed = true;
          } else {
            blocked = true;
          }
        };
        offer(cx > 0, i - 1, kLeft);
        offer(cx < gw - 1, i + 1, kRight);
        offer(cy > 0, i - gw, kAbove);
        offer(cy < gh - 1, i + gw, kBelow);
        if (blocked) next.push_back(i);
      }
      if (!changed) threshold += 4;
      list.swap(next);
    }
    // Border cells still undecided take the first decided cell around them.
    for (int32_t cy = 0; cy < gh; ++cy)
      for (int32_t cx = 0; cx < gw; ++cx) {
        if (!OnBorder(cx, cy, gw, gh) || cls[cy * gw + cx] != kCellUndecided) continue;
        uint8_t found = kCellUndecided;
        for (int32_t v = std::max(0, cy - 1); v <= std::min(gh - 1, cy + 1) && !found; ++v)
          for (int32_t u = std::max(0, cx - 1); u <= std::min(gw - 1, cx + 1) && !found; ++u) found = cls[v * gw + u];
        cls[cy * gw + cx] = found;
      }
  }) ? 1 : 0;
}

int StrokeClassifier::ClearUncertainBands() {
  if (m_cellClasses.IsEmpty() || m_cellPicture.IsEmpty()) return 0;
  const int32_t gw = m_cellClasses.width, gh = m_cellClasses.height;
  if (m_cellPicture.width != gw || m_cellPicture.height != gh) return 0;
  ImageMask8 copy;
  if (!copy.CopyFrom(&m_cellClasses)) return 0;
  const uint8_t* c = copy.data;
  const uint8_t* pic = m_cellPicture.data;
  const int32_t c0 = std::max(gw, gh) / 40;
  for (int32_t cy = 1; cy < gh - 1; ++cy)
    for (int32_t cx = 1; cx < gw - 1; ++cx) {
      const int32_t i = cy * gw + cx;
      if (c[i] == c[i - 1] && c[i] == c[i + 1] && c[i] == c[i - gw] && c[i] == c[i + gw]) continue;
      int32_t k = 0, o = 0;
      int64_t pk = 0, po = 0;
      for (int32_t v = std::max(0, cy - 4); v <= std::min(gh - 1, cy + 4); ++v)
        for (int32_t u = std::max(0, cx - 4); u <= std::min(gw - 1, cx + 4); ++u) {
          const int32_t j = v * gw + u;
          if (c[j] == kCellKeep)
            ++k, pk += pic[(size_t)j * 4 + 3];
          else
            ++o, po += pic[(size_t)j * 4 + 3];
        }
      if (k < 2 || o < 2) continue;
      const double a = std::clamp((double)pk / k - (double)po / o, 0.0, 192.0);
      const int32_t r = (int32_t)(c0 * std::pow((192.0 - a) / 192.0, 0.3)) + 1;
      for (int32_t v = std::max(0, cy - r); v <= std::min(gh - 1, cy + r - 1); ++v)
        std::memset(m_cellClasses.Row(v) + std::max(0, cx - r), kCellUndecided,
                    (size_t)(std::min(gw - 1, cx + r - 1) - std::max(0, cx - r) + 1));
    }
  copy.Free();
  return 1;
}

int MaskFromStrokedSegments(const ImageMask8* strokes, ImageMask8* inside, ImageMask8* object,
                            const ImageGray16* labels) {
  if (!labels || labels->IsEmpty() || !inside || !object || !strokes) return 0;
  const int32_t W = labels->width, H = labels->height;
  const bool stroked = !strokes->IsEmpty();
  if (stroked && (strokes->width != W || strokes->height != H)) return 0;
  std::vector<uint16_t> filled;
  std::vector<uint8_t> dropped;
  if (!platform::TryResize(filled, (size_t)W * H) || !platform::TryResize(dropped, (size_t)65536)) return 0;
  std::memcpy(filled.data(), labels->data, (size_t)W * H * 2);
  // Boundary pixels join the first neighbour that is not one, filled ones included.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      uint16_t* p = &filled[(size_t)y * W + x];
      if (*p != 0xFFFF) continue;
      if (y > 0 && p[-W] != 0xFFFF)
        *p = p[-W];
      else if (x > 0 && p[-1] != 0xFFFF)
        *p = p[-1];
      else if (y < H - 1 && p[W] != 0xFFFF)
        *p = p[W];
      else if (x < W - 1 && p[1] != 0xFFFF)
        *p = p[1];
    }
  if (stroked)
    for (size_t i = 0; i < (size_t)W * H; ++i)
      if (strokes->data[i] == kStrokeDrop) dropped[labels->Pixels()[i]] = 1;
  if (!object->Create(W, H)) return 0;
  for (size_t i = 0; i < (size_t)W * H; ++i)
    object->data[i] = filled[i] == 0xFFFF ? 128 : dropped[filled[i]] ? 0 : 255;
  CChannelOP op;
  if (!op.Dilate3x3(object) || !inside->CopyFrom(object) || !op.Erode3x3(inside)) return 0;
  return 1;
}
