// Bicubic resampling, one axis at a time: each output row is a cubic-weighted mix of input rows,
// made by blending rows pairwise (the positive and the negative lobe apart) and combining the two.
#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/filters/ConvolutionVector.h"
#include "algorithms/geometry/ImageSizeInternal.h"
#include "core/ImageParallel.h"
#include "core/Resample.h"
#include "platform/Parallel.h"

using namespace image_size_detail;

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
    platform::ParallelFor(0, m, grain, [&](int64_t i0, int64_t i1) { body((int32_t)i0, (int32_t)i1); });
  }
  return failed ? 0 : 1;
}

}  // namespace

int ResampleRowsCubic(const uint16_t* in, int32_t c, uint16_t* out, int32_t m, int32_t p) {
  return CubicAxis(in, c, out, m, p, false);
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
