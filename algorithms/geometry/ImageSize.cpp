#include "algorithms/geometry/ImageSize.h"

#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/filters/Convolution.h"
#include "algorithms/filters/ConvolutionVector.h"
#include "core/ImageParallel.h"
#include "core/QWDoc.h"
#include "core/Resample.h"

namespace {

std::atomic<NetworkEnlargeFunction> g_networkEnlarger{nullptr};

template <class T>
std::unique_ptr<T[]> NewArray(int64_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[(size_t)std::max<int64_t>(n, 1)]);
}

template <class Image>
struct Temp : Image {
  ~Temp() { this->Free(); }
};

// A large buffer about to be written for the first time: ask for large pages, so that the first
// touch costs one fault per 2 MiB rather than per 4 KiB.
void AdviseLargePages(ImageBuffer& image) {
  constexpr size_t kPage = 4096, kWorthIt = (size_t)8 << 20;
  if (image.IsEmpty() || image.byteSize < kWorthIt) return;
  const uintptr_t begin = ((uintptr_t)image.data + kPage - 1) & ~(uintptr_t)(kPage - 1);
  const uintptr_t end = ((uintptr_t)image.data + image.byteSize) & ~(uintptr_t)(kPage - 1);
  if (end > begin) madvise((void*)begin, end - begin, MADV_HUGEPAGE);
}

int CreateImage(ImageBGRA16* image, int32_t w, int32_t h) {
  if (!image->Create(w, h)) return 0;
  AdviseLargePages(*image);
  return 1;
}

bool Usable(const ImageBGRA16* source, const ImageBGRA16* dest, int32_t w, int32_t h) {
  return source && dest && source != dest && !source->IsEmpty() && w > 0 && h > 0;
}

// Progress from rows finished on several threads: every `every` rows the share done so far,
// never going backwards.
class RowTicker {
 public:
  RowTicker(CAlgorithm* owner, bool on, int64_t base, int64_t span, int64_t total, int64_t every)
      : m_owner(owner), m_on(on && total > 0), m_base(base), m_span(span), m_total(total), m_every(every) {}
  void Tick() {
    const int64_t d = m_done.fetch_add(1) + 1;
    if (!m_on || d % m_every != 0) return;
    const int64_t v = m_base + m_span * d / m_total;
    std::lock_guard<std::mutex> g(m_lock);
    if (v <= m_last) return;
    m_last = v;
    m_owner->SetProgress((int32_t)v);
  }

 private:
  CAlgorithm* m_owner;
  bool m_on;
  int64_t m_base, m_span, m_total, m_every;
  std::atomic<int64_t> m_done{0};
  std::mutex m_lock;
  int64_t m_last = INT64_MIN;
};

// Rows [0, rows) in parallel bands; fn(y0, y1) returns false to fail the run.
template <class F>
bool ForRows(int32_t rows, int64_t workPerRow, F&& fn) {
  std::atomic<bool> ok{true};
  ForEachRowBand(rows, workPerRow, [&](int32_t y0, int32_t y1) {
    if (!fn(y0, y1)) ok = false;
  });
  return ok;
}

// The bilinear value of step 3 of the bilinear resampler, per channel, with 8-bit fractions.
inline int32_t Bilinear(const uint16_t* r0, const uint16_t* r1, int32_t x0, int32_t x1, int32_t fx, int32_t fy, int c) {
  const int32_t a = r0[x0 * 4 + c], b = r0[x1 * 4 + c];
  const int32_t d = r1[x0 * 4 + c], e = r1[x1 * 4 + c];
  const int32_t top = a + (((b - a) * fx) >> 8);
  const int32_t bottom = d + (((e - d) * fx) >> 8);
  return top + (((bottom - top) * fy) >> 8);
}

// Where one output position samples an axis: two neighbours and the 8-bit fraction.
struct AxisSample {
  int32_t i0, i1, f;
};

// The five-by-five sampler's positions: ((k - 2) d + i) * src / dst for k = 0..4.
std::unique_ptr<AxisSample[]> KernelAxis(int32_t outCount, int32_t srcCount, double spacing) {
  auto t = NewArray<AxisSample>((int64_t)outCount * 5);
  if (!t) return t;
  for (int32_t i = 0; i < outCount; ++i)
    for (int32_t k = 0; k < 5; ++k) {
      const double g = ((k - 2) * spacing + i) * srcCount / outCount;
      AxisSample& s = t[(size_t)i * 5 + k];
      if (g < 0) {
        s = {0, 0, 256};
      } else {
        const double whole = std::trunc(g);
        const int64_t gi = whole < (double)INT32_MAX ? (int64_t)whole : INT32_MAX;
        s.i0 = (int32_t)std::min<int64_t>(srcCount - 1, gi);
        s.i1 = (int32_t)std::min<int64_t>(srcCount - 1, gi + 1);
        // Past the last pixel both neighbours are the same, so the fraction multiplies nothing.
        s.f = s.i0 == s.i1 ? 0 : (int32_t)((g - s.i0) * 256);
      }
    }
  return t;
}

}  // namespace

void SetNetworkEnlarger(NetworkEnlargeFunction function) { g_networkEnlarger.store(function); }
NetworkEnlargeFunction GetNetworkEnlarger() { return g_networkEnlarger.load(); }

// ---------------------------------------------------------------------------------------------
// Row blending and the bicubic axis

namespace {

QV_INLINE void BlendT(const uint16_t* a, const uint16_t* b, int32_t v, uint16_t* out, int32_t count) {
  using namespace qvec;
  const I32x8 va = Splat(v), vb = Splat(256 - v);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) Store(out + i, (va * Load(a + i) + vb * Load(b + i)) >> 8);
  for (; i < count; ++i) out[i] = (uint16_t)((v * a[i] + (256 - v) * b[i]) >> 8);
}

QV_VECTOR_CLONES void BlendRowsImpl(const uint16_t* a, const uint16_t* b, int32_t v, uint16_t* out, int32_t count) {
  BlendT(a, b, v, out, count);
}

// out = pos * r - neg * s in single precision: 0 at or below 0, 65535 above it, else rounded.
QV_VECTOR_CLONES void CombineLobes(const uint16_t* pos, const uint16_t* neg, float r, float s, uint16_t* out,
                                   int32_t count) {
  using namespace qvec;
  const F32x8 vr = SplatF(r), vs = SplatF(s), half = SplatF(0.5f), top = SplatF(65535.0f), zero = SplatF(0.0f);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    F32x8 v = __builtin_convertvector(Load(pos + i), F32x8) * vr - __builtin_convertvector(Load(neg + i), F32x8) * vs;
    // Clamped first: 0 and 65535 round to themselves, and nothing out of range is converted.
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    Store(out + i, __builtin_convertvector(v + half, I32x8));
  }
  for (; i < count; ++i) {
    const float v = (float)pos[i] * r - (float)neg[i] * s;
    out[i] = v <= 0.0f ? 0 : v > 65535.0f ? 65535 : (uint16_t)(int32_t)(v + 0.5f);
  }
}

// The blend factor of two weights, 0..256; two zero weights (rows on the kernel's edge) blend
// evenly, as their slot weighs nothing.
inline int32_t BlendFactor(float w1, float w2) {
  const float sum = w1 + w2;
  if (!(sum > 0.0f)) return 128;
  return std::clamp((int32_t)(256.0f * w1 / sum), 0, 256);
}

// How one output row is made: for each lobe the first slots (a row, or two rows blended), then
// the pairwise reduction to one slot.
struct Lobe {
  struct Slot {
    int32_t a, b, v;  // input rows a and b (b < 0: a alone) blended with factor v
  };
  struct Merge {
    int32_t to, from1, from2, v;  // slot to = blend of slots from1 and from2; from2 < 0: a move
  };
  std::vector<Slot> slots;
  std::vector<Merge> merges;
  int32_t weight = 0;  // the final slot's weight
  bool Empty() const { return slots.empty(); }

  void Build(const int32_t* rows, const float* weights, int32_t n) {
    slots.clear();
    merges.clear();
    std::vector<int32_t> w;
    for (int32_t k = 0; k < n; k += 2) {
      if (k + 1 < n) {
        slots.push_back({rows[k], rows[k + 1], BlendFactor(weights[k], weights[k + 1])});
        w.push_back((int32_t)(256.0f * (weights[k] + weights[k + 1])));
      } else {
        slots.push_back({rows[k], -1, 256});
        w.push_back((int32_t)(256.0f * weights[k]));
      }
    }
    int32_t count = (int32_t)w.size();
    while (count > 1) {
      for (int32_t k = 0; k < count / 2; ++k) {
        const int32_t w1 = w[2 * k], w2 = w[2 * k + 1];
        const int32_t sum = w1 + w2;
        const int32_t v = sum > 0 ? std::clamp((int32_t)(256.0f * (float)w1 / (float)sum), 0, 256) : 128;
        merges.push_back({k, 2 * k, 2 * k + 1, v});
        w[k] = sum;
      }
      if (count % 2) {
        merges.push_back({count / 2, count - 1, -1, 256});
        w[count / 2] = w[count - 1];
      }
      count = (count + 1) / 2;
    }
    weight = w.empty() ? 0 : w[0];
  }

  // Runs the plan over values [v0, v0 + n) of each row; slot buffers hold n values each. Returns
  // the final slot's values.
  const uint16_t* Apply(const uint16_t* in, size_t rowVals, size_t v0, int32_t n, uint16_t* buffers) const {
    std::vector<const uint16_t*>& ptr = Pointers();
    ptr.assign(slots.size(), nullptr);
    for (size_t s = 0; s < slots.size(); ++s) {
      const Slot& sl = slots[s];
      const uint16_t* a = in + (size_t)sl.a * rowVals + v0;
      if (sl.b < 0) {
        ptr[s] = a;
      } else {
        uint16_t* o = buffers + s * (size_t)n;
        BlendRowsImpl(a, in + (size_t)sl.b * rowVals + v0, sl.v, o, n);
        ptr[s] = o;
      }
    }
    for (const Merge& m : merges) {
      if (m.from2 < 0) {
        ptr[m.to] = ptr[m.from1];
      } else {
        uint16_t* o = buffers + (size_t)m.to * n;
        BlendRowsImpl(ptr[m.from1], ptr[m.from2], m.v, o, n);
        ptr[m.to] = o;
      }
    }
    return ptr[0];
  }

 private:
  static std::vector<const uint16_t*>& Pointers() {
    thread_local std::vector<const uint16_t*> p;
    return p;
  }
};

}  // namespace

void BlendRows8(const uint16_t* a, const uint16_t* b, int32_t v, uint16_t* out, int32_t count) {
  BlendRowsImpl(a, b, v, out, count);
}

namespace {

// How one output row is made: a copy of one input row, or the two lobes and their combination.
struct RowPlan {
  int32_t copyRow = -1;
  Lobe pos, neg;
  bool combine = false;
  float r = 1.0f, s = 0.0f;
};

// The cubic axis. With transposed, out is p rows of m pixels and output row i lands in its
// column i, which saves the caller a transposing pass.
int CubicAxis(const uint16_t* in, int32_t c, uint16_t* out, int32_t m, int32_t p, bool transposed) {
  if (!in || !out || c <= 0 || m <= 0 || p <= 0) return 0;
  const float t = (float)c / (float)m;
  const float u = std::max(1.0f, 1.05f * t);
  const float radius = 2.0f * u;
  // Centres are accumulated in single precision as the rows go, so they are made in order first.
  auto centre = NewArray<float>(m);
  if (!centre) return 0;
  float e = -t;
  for (int32_t i = 0; i < m; ++i) centre[i] = (e += t);

  const size_t rowVals = (size_t)p * 4;
  const int32_t maxWindow = (int32_t)std::min<int64_t>(c, 2 * (int64_t)std::ceil(2.0f * u) + 2);
  constexpr int32_t kChunk = 2048;  // values per pass, so that the slots stay in the core's cache
  constexpr int32_t kBlock = 16;    // output rows planned and written together
  const int32_t chunk = (int32_t)std::min<size_t>(rowVals, kChunk);
  const size_t slotsPerLobe = (size_t)maxWindow / 2 + 2;
  std::atomic<bool> failed{false};

  auto body = [&](int32_t i0, int32_t i1) {
    std::unique_ptr<uint16_t[]> buffers(new (std::nothrow) uint16_t[2 * slotsPerLobe * chunk]);
    std::unique_ptr<uint16_t[]> block(transposed ? new (std::nothrow) uint16_t[(size_t)kBlock * chunk] : nullptr);
    std::unique_ptr<int32_t[]> rows(new (std::nothrow) int32_t[2 * (size_t)maxWindow + 2]);
    std::unique_ptr<float[]> weights(new (std::nothrow) float[2 * (size_t)maxWindow + 2]);
    std::unique_ptr<RowPlan[]> plans(new (std::nothrow) RowPlan[kBlock]);
    if (!buffers || (transposed && !block) || !rows || !weights || !plans) {
      failed = true;
      return;
    }
    int32_t* posRows = rows.get();
    int32_t* negRows = rows.get() + maxWindow + 1;
    float* posW = weights.get();
    float* negW = weights.get() + maxWindow + 1;
    for (int32_t ib = i0; ib < i1; ib += kBlock) {
      const int32_t ie = std::min(i1, ib + kBlock);
      for (int32_t i = ib; i < ie; ++i) {
        RowPlan& plan = plans[i - ib];
        const float E = centre[i];
        const int32_t first = (int32_t)std::max(0.0f, E - radius);
        const int32_t last = (int32_t)std::min((float)(c - 1), E + radius);
        plan.copyRow = -1;
        if (last - first + 1 <= 1) {
          plan.copyRow = std::clamp(first, 0, c - 1);
          continue;
        }
        int32_t np = 0, nn = 0;
        for (int32_t k = first; k <= last && np < maxWindow && nn < maxWindow; ++k) {
          const float g = CubicWeight((float)k - E, u);
          if (g > 0.0f) {
            posRows[np] = k;
            posW[np++] = g;
          } else {
            negRows[nn] = k;
            negW[nn++] = -g;
          }
        }
        if (np == 0) {  // cannot happen with a centre inside the rows; keep the nearest row
          plan.copyRow = std::clamp((int32_t)(E + 0.5f), 0, c - 1);
          continue;
        }
        plan.pos.Build(posRows, posW, np);
        plan.neg.Build(negRows, negW, nn);
        const int32_t P = plan.pos.weight, Q = plan.neg.weight;
        plan.combine = nn > 0 && P > Q;
        plan.r = plan.combine ? (float)P / (float)(P - Q) : 1.0f;
        plan.s = plan.combine ? (float)Q / (float)(P - Q) : 0.0f;
      }
      for (size_t v0 = 0; v0 < rowVals; v0 += chunk) {
        const int32_t n = (int32_t)std::min<size_t>(chunk, rowVals - v0);
        for (int32_t i = ib; i < ie; ++i) {
          const RowPlan& plan = plans[i - ib];
          uint16_t* o = transposed ? block.get() + (size_t)(i - ib) * chunk : out + (size_t)i * rowVals + v0;
          if (plan.copyRow >= 0) {
            std::memcpy(o, in + (size_t)plan.copyRow * rowVals + v0, (size_t)n * sizeof(uint16_t));
            continue;
          }
          const uint16_t* a = plan.pos.Apply(in, rowVals, v0, n, buffers.get());
          if (!plan.combine) {
            std::memcpy(o, a, (size_t)n * sizeof(uint16_t));
            continue;
          }
          const uint16_t* b = plan.neg.Apply(in, rowVals, v0, n, buffers.get() + slotsPerLobe * chunk);
          CombineLobes(a, b, plan.r, plan.s, o, n);
        }
        if (!transposed) continue;
        // Pixel k of the chunk's rows goes to row k of the output, columns ib .. ie - 1.
        const size_t k0 = v0 / 4;
        for (int32_t k = 0; k < n / 4; ++k) {
          uint16_t* dst = out + ((k0 + k) * (size_t)m + ib) * 4;
          for (int32_t i = ib; i < ie; ++i)
            std::memcpy(dst + (size_t)(i - ib) * 4, block.get() + (size_t)(i - ib) * chunk + (size_t)k * 4, 8);
        }
      }
    }
  };
  const int64_t perRow = (int64_t)rowVals * std::max<int32_t>(2, maxWindow);
  if ((int64_t)m * perRow < kImageParallelMinWork) {
    body(0, m);
  } else {
    const int32_t grain = (int32_t)std::max<int64_t>(kBlock, 65536 / perRow);
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, m, grain),
                      [&](const tbb::blocked_range<int32_t>& r) { body(r.begin(), r.end()); });
  }
  return failed ? 0 : 1;
}

}  // namespace

int ResampleRowsCubic(const uint16_t* in, int32_t c, uint16_t* out, int32_t m, int32_t p) {
  return CubicAxis(in, c, out, m, p, false);
}

int TransposeBGRA16(const ImageBGRA16* source, ImageBGRA16* dest) {
  if (!source || !dest || source == dest || source->IsEmpty()) return 0;
  const int32_t w = source->width, h = source->height;
  if (!CreateImage(dest, h, w)) return 0;
  const uint64_t* s = reinterpret_cast<const uint64_t*>(source->data);
  uint64_t* d = reinterpret_cast<uint64_t*>(dest->data);
  constexpr int32_t kBlock = 32;
  const int32_t blocksX = (w + kBlock - 1) / kBlock;
  // Bands of source columns become bands of destination rows.
  ForEachRowBand(blocksX, (int64_t)kBlock * h, [&](int32_t b0, int32_t b1) {
    for (int32_t yb = 0; yb < h; yb += kBlock)
      for (int32_t b = b0; b < b1; ++b) {
        const int32_t xs = b * kBlock, xe = std::min(w, xs + kBlock), ye = std::min(h, yb + kBlock);
        for (int32_t x = xs; x < xe; ++x) {
          uint64_t* o = d + (size_t)x * h;
          for (int32_t y = yb; y < ye; ++y) std::memcpy(o + y, s + (size_t)y * w + x, 8);
        }
      }
  });
  return 1;
}

void MakeSharpenKernel5x5(int32_t amount, double k[25]) {
  const double s = amount / 60.0;
  const double b = s * 0.03125;
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t c = 0; c < 5; ++c) {
      const bool ringR = r == 0 || r == 4, ringC = c == 0 || c == 4;
      double v;
      if (!ringR && !ringC)
        v = (s + 1) / 9;
      else if (ringR && ringC)
        v = -b;
      else if ((ringR && c == 2) || (ringC && r == 2))
        v = -3 * b;
      else
        v = -2 * b;
      k[r * 5 + c] = v;
    }
}

// ---------------------------------------------------------------------------------------------
// CImageSize

CImageSize::CImageSize() = default;
CImageSize::~CImageSize() = default;

void CImageSize::InitKernelTables() {}

void CImageSize::ReportSub(int64_t numerator, int64_t denominator, int32_t base) {
  if (denominator <= 0) return;
  const int64_t span = (int64_t)m_nSubRangeEnd - m_nSubRangeStart;
  SetProgress((int32_t)(m_nSubRangeStart + base + span * numerator / denominator));
}

int CImageSize::Run() {
  CopyParams(m_params);
  m_nSubRangeStart = 0;
  m_nSubRangeEnd = 100;
  if (m_params.document) return ResizeDocument(m_params.document, m_params.width, m_params.height);
  return Resample(m_pSource, m_pDest, m_params.width, m_params.height);
}

int CImageSize::Resample(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height) {
  switch (m_params.method) {
    case IMAGE_SIZE_NEAREST:
      return ResampleNearest(source, dest, width, height);
    case IMAGE_SIZE_BILINEAR:
      return ResampleBilinear(source, dest, width, height);
    case IMAGE_SIZE_BICUBIC:
      return ResampleBicubic(source, dest, width, height);
    case IMAGE_SIZE_ADVANCED:
    case IMAGE_SIZE_ADVANCED2:
      return ResampleAdvanced(source, dest, width, height);
    default:
      return 0;
  }
}

int CImageSize::ResampleNearest(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  const int32_t sw = source->width, sh = source->height;
  auto xs = NewArray<int32_t>(W);
  if (!xs || !CreateImage(dest, W, H)) return 0;
  for (int32_t j = 0; j < W; ++j) xs[j] = (int32_t)((uint64_t)j * (uint32_t)sw / (uint32_t)W);
  RowTicker ticker(this, true, m_nSubRangeStart, (int64_t)m_nSubRangeEnd - m_nSubRangeStart, H, 40);
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t i = y0; i < y1; ++i) {
      const uint64_t* s =
          reinterpret_cast<const uint64_t*>(source->Row((int32_t)((uint64_t)i * (uint32_t)sh / (uint32_t)H)));
      uint64_t* o = reinterpret_cast<uint64_t*>(dest->Row(i));
      for (int32_t j = 0; j < W; ++j) std::memcpy(o + j, s + xs[j], 8);
      ticker.Tick();
    }
  });
  return 1;
}

int CImageSize::ResampleBilinear(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  const int32_t sw = source->width, sh = source->height;
  if (!(W > sw && H > sh)) return ResampleFiltered(source, dest, W, H);
  auto axis = [](int32_t out, int32_t src) {
    auto t = NewArray<AxisSample>(out);
    if (!t) return t;
    for (int32_t j = 0; j < out; ++j) {
      const double x = (double)j * src / out;
      const int32_t x0 = (int32_t)x;
      t[j] = x0 < src - 1 ? AxisSample{x0, x0 + 1, (int32_t)((x - x0) * 256)} : AxisSample{x0, x0, 0};
    }
    return t;
  };
  auto ax = axis(W, sw), ay = axis(H, sh);
  if (!ax || !ay || !CreateImage(dest, W, H)) return 0;
  ForEachRowBand(H, (int64_t)W * 4, [&](int32_t y0, int32_t y1) {
    for (int32_t i = y0; i < y1; ++i) {
      const AxisSample& r = ay[i];
      const uint16_t* r0 = source->Row(r.i0);
      const uint16_t* r1 = source->Row(r.i1);
      uint16_t* o = dest->Row(i);
      for (int32_t j = 0; j < W; ++j) {
        const AxisSample& c = ax[j];
        for (int ch = 0; ch < 4; ++ch) o[j * 4 + ch] = (uint16_t)Bilinear(r0, r1, c.i0, c.i1, c.f, r.f, ch);
      }
    }
  });
  return 1;
}

int CImageSize::ResampleKernel(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H, const double* kernel,
                               double spacing, bool cancellable) {
  const int32_t sw = source->width, sh = source->height;
  auto ax = KernelAxis(W, sw, spacing), ay = KernelAxis(H, sh, spacing);
  if (!ax || !ay || !CreateImage(dest, W, H)) return 0;
  // The taps that weigh something, in row-major order (skipping the zeros changes no sum).
  int32_t tr[25], tc[25], taps = 0;
  double tk[25];
  for (int32_t k = 0; k < 25; ++k)
    if (kernel[k] != 0.0) {
      tr[taps] = k / 5;
      tc[taps] = k % 5;
      tk[taps++] = kernel[k];
    }
  const bool on = m_nSubRangeStart != -1;
  // The cancel flag belongs to the algorithm thread's job; the bands read it for the caller.
  const bool watch = on && cancellable && CAlgorithmThread::OnJobThread();
  std::atomic<bool> cancelled{false};
  std::mutex progressLock;
  int32_t lastReported = INT32_MIN;
  ForEachRowBand(H, (int64_t)W * taps * 4, [&](int32_t y0, int32_t y1) {
    for (int32_t i = y0; i < y1; ++i) {
      if (cancelled.load(std::memory_order_relaxed)) return;
      if (on && i % 40 == 10) {
        {
          const int32_t v = (int32_t)(m_nSubRangeStart + ((int64_t)m_nSubRangeEnd - m_nSubRangeStart) * i / H);
          std::lock_guard<std::mutex> g(progressLock);
          if (v > lastReported) {
            lastReported = v;
            SetProgress(v);
          }
        }
        if (watch && g_algorithmThread.IsCancelRequested()) {
          cancelled = true;
          return;
        }
      }
      const AxisSample* ry = &ay[(size_t)i * 5];
      uint16_t* o = dest->Row(i);
      for (int32_t j = 0; j < W; ++j) {
        const AxisSample* cx = &ax[(size_t)j * 5];
        double sum[4] = {0, 0, 0, 0};
        for (int32_t t = 0; t < taps; ++t) {
          const AxisSample& r = ry[tr[t]];
          const AxisSample& c = cx[tc[t]];
          const uint16_t* r0 = source->Row(r.i0);
          const uint16_t* r1 = source->Row(r.i1);
          for (int ch = 0; ch < 4; ++ch) sum[ch] += tk[t] * Bilinear(r0, r1, c.i0, c.i1, c.f, r.f, ch);
        }
        for (int ch = 0; ch < 4; ++ch) {
          const double v = sum[ch] + 0.5;
          o[j * 4 + ch] = v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : (uint16_t)(int32_t)v;
        }
      }
    }
  });
  // A stopped run leaves rows unwritten, so it is a failure, never a finished picture.
  return cancelled ? 0 : 1;
}

int CImageSize::ResampleFiltered(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  static const double kBox[25] = {0,       0, 0,       0,       0,       0, 1.0 / 9, 1.0 / 9, 1.0 / 9,
                                  0,       0, 1.0 / 9, 1.0 / 9, 1.0 / 9, 0, 0,       1.0 / 9, 1.0 / 9,
                                  1.0 / 9, 0, 0,       0,       0,       0, 0};
  return ResampleKernel(source, dest, W, H, kBox, 0.5, true);
}

int CImageSize::ResampleBicubic(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  const int32_t sw = source->width, sh = source->height;
  const int64_t span = (int64_t)m_nSubRangeEnd - m_nSubRangeStart;
  auto report = [&](int32_t tenths) { SetProgress((int32_t)(m_nSubRangeStart + span * tenths / 10)); };
  // Each axis writes its rows transposed, so the second works on rows again and ends upright.
  Temp<ImageBGRA16> down;
  if (!CreateImage(&down, H, sw) || !CubicAxis(source->Pixels(), sh, down.Pixels(), H, sw, true)) return 0;
  report(4);
  report(5);
  if (!CreateImage(dest, W, H) || !CubicAxis(down.Pixels(), sw, dest->Pixels(), W, H, true)) return 0;
  report(9);
  report(10);
  return 1;
}

int CImageSize::ResampleAdvanced(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  const int32_t sw = source->width, sh = source->height;
  if (W == sw && H == sh) return dest->CopyFrom(source);
  const double fx = (double)W / sw, fy = (double)H / sh;
  if (std::max(fx, fy) > 1.0) {
    NetworkEnlargeFunction enlarge = g_networkEnlarger.load();
    if (!enlarge) return 0;
    Temp<ImageBGRA16> big;
    if (!enlarge(this, source, &big, m_nSubRangeStart, m_nSubRangeEnd) || big.IsEmpty()) return 0;
    return ResampleBicubic(&big, dest, W, H);
  }
  if (std::max(fx, fy) == 1.0) return ResampleFiltered(source, dest, W, H);
  if (fx <= 0.5) return ResampleArea(source, dest, W, H);
  double kernel[25];
  MakeSharpenKernel5x5(m_params.sharpen, kernel);
  return ResampleKernel(source, dest, W, H, kernel, 0.666666 - m_params.sharpness * 0.00333333, false);
}

namespace {

// The footprint of one output position along an axis: source positions first .. last with their
// weights, and the sum of those weights in the same order.
struct Footprint {
  int32_t first = 0, last = -1;
  int32_t offset = 0;  // into the shared weight list
  double total = 0;
};

bool BuildFootprints(int32_t out, int32_t src, double c, std::vector<Footprint>* fp, std::vector<double>* weights) {
  try {
    fp->assign(out, Footprint{});
    weights->clear();
    weights->reserve((size_t)out * (size_t)(src / std::max(out, 1) + 3));
    for (int32_t j = 0; j < out; ++j) {
      const double e = std::max(0.0, (j - 0.5 - c) * src / out);
      const double g = std::min((double)(src - 1), (j + 0.5 + c) * src / out);
      Footprint& f = (*fp)[j];
      f.first = (int32_t)e;
      f.last = (int32_t)g;
      f.offset = (int32_t)weights->size();
      for (int32_t k = f.first; k <= f.last; ++k) {
        const double w = k == f.last ? g - f.last : k == f.first ? 1 - (e - f.first) : 1;
        weights->push_back(w);
        f.total += w;
      }
    }
  } catch (...) {
    return false;
  }
  return true;
}

// trunc(sum / total); an empty footprint gives 0, one whose weights sum to nothing its first pixel.
// The quotient of a flat run can come out a rounding error below its level, which truncation would
// turn into a whole level; a millionth of a level keeps flat areas flat.
inline uint16_t FootprintValue(double sum, double total, const Footprint& f, int32_t firstValue) {
  if (f.last < f.first) return 0;
  if (!(total > 0.0)) return (uint16_t)firstValue;
  const double v = sum / total + 1e-6;
  return v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : (uint16_t)(int32_t)v;
}

}  // namespace

namespace {

typedef double D4 __attribute__((vector_size(32)));
typedef uint16_t U16x4 __attribute__((vector_size(8)));
typedef int32_t I32x4 __attribute__((vector_size(16)));

QV_INLINE D4 LoadD4(const uint16_t* p) {
  U16x4 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, D4);
}

// trunc(sum / total + a millionth) for four channels at once, clamped; the same arithmetic as
// FootprintValue lane by lane.
QV_INLINE void StoreFootprint(uint16_t* o, D4 sum, double total) {
  D4 v = sum / total + 1e-6;
  const D4 zero = {}, top = D4{} + 65535.0;
  v = v <= zero ? zero : v;
  v = v >= top ? top : v;
  const U16x4 q = __builtin_convertvector(__builtin_convertvector(v, I32x4), U16x4);
  std::memcpy(o, &q, sizeof q);
}

// One source row to W pixels along x.
QV_VECTOR_CLONES void AreaAcross(const uint16_t* s, const Footprint* fp, const double* weights, int32_t W,
                                 uint16_t* o) {
  for (int32_t j = 0; j < W; ++j) {
    const Footprint& f = fp[j];
    if (f.last < f.first || !(f.total > 0.0)) {
      for (int ch = 0; ch < 4; ++ch) o[j * 4 + ch] = FootprintValue(0, f.total, f, s[f.first * 4 + ch]);
      continue;
    }
    D4 sum = {};
    const double* w = weights + f.offset;
    for (int32_t k = f.first; k <= f.last; ++k, ++w) sum += *w * LoadD4(s + k * 4);
    StoreFootprint(o + j * 4, sum, f.total);
  }
}

// One output row from the rows of its footprint (rows[0] is row f.first).
QV_VECTOR_CLONES void AreaDown(const uint16_t* const* rows, const Footprint& f, const double* w, int32_t vals,
                               uint16_t* o) {
  const int32_t n = f.last - f.first + 1;
  if (n <= 0 || !(f.total > 0.0)) {
    for (int32_t v = 0; v < vals; ++v) o[v] = FootprintValue(0, f.total, f, n > 0 ? rows[0][v] : 0);
    return;
  }
  for (int32_t v = 0; v < vals; v += 4) {
    D4 sum = {};
    for (int32_t k = 0; k < n; ++k) sum += w[k] * LoadD4(rows[k] + v);
    StoreFootprint(o + v, sum, f.total);
  }
}

}  // namespace

int CImageSize::ResampleArea(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  const int32_t sw = source->width, sh = source->height;
  const double c = (100 - m_params.sharpness) / 400.0;
  std::vector<Footprint> fx, fy;
  std::vector<double> wx, wy;
  if (!BuildFootprints(W, sw, c, &fx, &wx) || !BuildFootprints(H, sh, c, &fy, &wy)) return 0;
  if (!CreateImage(dest, W, H)) return 0;

  // Rows first, then columns, a band of output rows at a time: the band's source rows are
  // reduced along x into the band's own buffer, which the columns then read. Every reduced row is
  // the one the two whole passes would make, so only the memory for them changes.
  const int64_t span = (int64_t)m_nSubRangeEnd - m_nSubRangeStart;
  const size_t vals = (size_t)W * 4;
  // Bands of at least 16 rows keep the rows shared by neighbouring footprints from being reduced
  // twice too often.
  const int32_t band = std::max<int32_t>(16, (int32_t)(65536 / std::max<int64_t>(1, (int64_t)sw * (sh / H + 1))));
  auto sourceRows = [&](int32_t i0, int32_t i1, int32_t* r0, int32_t* r1) {
    *r0 = sh, *r1 = -1;
    for (int32_t i = i0; i < i1; ++i)
      if (fy[i].last >= fy[i].first) *r0 = std::min(*r0, fy[i].first), *r1 = std::max(*r1, fy[i].last);
  };
  // The most source rows any run of band output rows needs (the parallel loop may cut anywhere).
  int32_t maxRows = 1;
  for (int32_t i0 = 0; i0 < H; ++i0) {
    int32_t r0, r1;
    sourceRows(i0, std::min(H, i0 + band), &r0, &r1);
    maxRows = std::max(maxRows, r1 - r0 + 1);
    if (i0 + band >= H) break;
  }
  RowTicker ticker(this, true, m_nSubRangeStart, span, H, 10);
  std::atomic<bool> failed{false};
  tbb::enumerable_thread_specific<std::unique_ptr<uint16_t[]>> buffers;
  auto work = [&](int32_t i0, int32_t i1) {
    std::unique_ptr<uint16_t[]>& buf = buffers.local();
    if (!buf) buf.reset(new (std::nothrow) uint16_t[(size_t)maxRows * vals]);
    if (!buf) {
      failed = true;
      return;
    }
    int32_t r0, r1;
    sourceRows(i0, i1, &r0, &r1);
    for (int32_t r = r0; r <= r1; ++r)
      AreaAcross(source->Row(r), fx.data(), wx.data(), W, buf.get() + (size_t)(r - r0) * vals);
    std::vector<const uint16_t*> rows;
    for (int32_t i = i0; i < i1; ++i) {
      const Footprint& f = fy[i];
      rows.clear();
      for (int32_t k = f.first; k <= f.last; ++k) rows.push_back(buf.get() + (size_t)(k - r0) * vals);
      AreaDown(rows.data(), f, wy.data() + f.offset, (int32_t)vals, dest->Row(i));
      ticker.Tick();
    }
  };
  if ((int64_t)H * sw * (sh / H + 1) < kImageParallelMinWork) {
    for (int32_t i0 = 0; i0 < H; i0 += band) work(i0, std::min(H, i0 + band));
  } else {
    tbb::parallel_for(
        tbb::blocked_range<int32_t>(0, H, band),
        [&](const tbb::blocked_range<int32_t>& r) {
          try {
            work(r.begin(), r.end());
          } catch (...) {
            failed = true;
          }
        },
        tbb::simple_partitioner());
  }
  if (failed) return 0;

  const int32_t a = m_params.sharpen;
  if (a != 0) {
    static const int32_t kBlur[9] = {4, 6, 4, 6, 8, 6, 4, 6, 4};
    Temp<ImageBGRA16> blurred;
    if (!ConvolutionKernel::ApplyBGRA16({kBlur, 48, 3, 3, 1, 1}, dest, &blurred)) return 0;
    ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
      for (int32_t y = std::max(1, y0); y < std::min(H - 1, y1); ++y) {
        uint16_t* o = dest->Row(y);
        const uint16_t* b = blurred.Row(y);
        for (int32_t x = 1; x < W - 1; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            const int64_t v = o[x * 4 + ch];
            const int64_t diff = v - b[x * 4 + ch];
            // Brightening differences are strengthened twice as much as darkening ones.
            const int64_t r = diff >= 0 ? v + diff * a / 100 : v - (-diff) * a / 200;
            o[x * 4 + ch] = (uint16_t)std::clamp<int64_t>(r, 0, 65535);
          }
      }
    });
  }
  return 1;
}

int CImageSize::ResizeDocument(CQWDoc* doc, int32_t width, int32_t height) {
  if (!doc || width <= 0 || height <= 0 || doc->width <= 0 || doc->height <= 0) return 0;
  if (doc->width == width && doc->height == height) return 1;
  const double fx = (double)width / doc->width, fy = (double)height / doc->height;
  auto scaled = [](int32_t v, double f) { return (int32_t)std::trunc(v * f + 0.5); };
  const int32_t L = (int32_t)doc->layers.size();
  const int32_t e = L > 0 ? 80 / L : 80;
  // Every layer is resampled into a new image first; the document changes only once all of them
  // (and the selection) are done, so a failure leaves it exactly as it was, layer ids included.
  std::vector<std::unique_ptr<Temp<ImageBGRA16>>> images;
  try {
    images.resize(L);
  } catch (...) {
    return 0;
  }
  for (int32_t a = 0; a < L; ++a) {
    CQWLayer* layer = doc->layers[a].get();
    images[a].reset(new (std::nothrow) Temp<ImageBGRA16>);
    if (!images[a] || layer->pixels.IsEmpty()) return 0;
    int32_t w = width, h = height;
    if (a > 0) {
      w = std::max(1, scaled(layer->pixels.width, fx));
      h = std::max(1, scaled(layer->pixels.height, fy));
    }
    m_nSubRangeStart = a * e;
    m_nSubRangeEnd = (a + 1) * e;
    if (!Resample(&layer->pixels, images[a].get(), w, h)) return 0;
  }
  Temp<ImageMask8> selection;
  if (!doc->selection.IsEmpty() && !doc->selection.ResizeBilinear(&selection, width, height)) return 0;

  std::lock_guard<std::recursive_mutex> docLock(doc->lock);
  for (int32_t a = 0; a < L; ++a) {
    CQWLayer* layer = doc->layers[a].get();
    std::lock_guard<std::recursive_mutex> layerLock(layer->lock);
    ImageBGRA16& px = layer->pixels;
    ImageBGRA16& next = *images[a];
    if (px.byteSize == next.byteSize) {
      std::memcpy(px.data, next.data, next.byteSize);
      px.width = next.width;
      px.height = next.height;
      px.pixelCount = next.pixelCount;
    } else {
      px.Free();
      px = next;
      static_cast<ImageBuffer&>(next) = ImageBuffer{};
    }
    if (a > 0) {
      layer->x = scaled(layer->x, fx);
      layer->y = scaled(layer->y, fy);
    }
  }
  doc->width = width;
  doc->height = height;
  SetProgress(80);
  if (!selection.IsEmpty()) {
    doc->selection.Free();
    static_cast<ImageBuffer&>(doc->selection) = selection;
    static_cast<ImageBuffer&>(selection) = ImageBuffer{};
  }
  SetProgress(90);
  for (auto& entry : doc->namedMasks) {
    if (entry->mask.IsEmpty()) continue;
    const int32_t w = std::max(1, scaled(entry->mask.width, fx)), h = std::max(1, scaled(entry->mask.height, fy));
    Temp<ImageMask8> resized;
    if (!entry->mask.ResizeBilinear(&resized, w, h)) break;
    entry->mask.Free();
    static_cast<ImageBuffer&>(entry->mask) = resized;
    static_cast<ImageBuffer&>(resized) = ImageBuffer{};
    entry->x = scaled(entry->x, fx);
    entry->y = scaled(entry->y, fy);
  }
  doc->changed = 1;
  return 1;
}
