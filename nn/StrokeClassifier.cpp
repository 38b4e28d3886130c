/*
 * Turns keep and drop strokes painted on a photo into two full-size masks, one of what surely
 * belongs to the subject and one of what may belong to it. A small network is trained on colour
 * features of the stroked pixels and then gives the pixels inside the photo's border a
 * probability. The photo is reduced to a grid of cells, classes grow from decided cells to their
 * neighbours, and bands along the class borders are reopened as undecided. The steps pass their
 * results through member images, so they must run in the order MatteFromStrokes uses; if training
 * fails, CStrokeGrow does the work instead. A separate function makes the same pair of masks from
 * ready segment labels and drop strokes.
 */
#include "nn/StrokeClassifier.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The target attribute enables AVX for the marked functions alone, so the rest keeps the build's
// base instruction set. Those functions may run only after a check of the processor, which arrives
// through UseWideLanes.
#define QV_STROKE_AVX_PATH 1
#define QV_STROKE_AVX __attribute__((target("avx")))
#endif

#include "algorithms/masks/ChannelOP.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "nn/FlatLayer.h"
#include "nn/StrokeGrow.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

#ifdef QV_STROKE_AVX_PATH
constexpr bool kHaveAvxPath = true;
#else
constexpr bool kHaveAvxPath = false;
#endif

// Fixed seeds: the same strokes on the same photo always give the same masks.
constexpr uint32_t kWeightSeed = 0x5EED0164u;
constexpr uint64_t kShuffleSeed = 0x0164A5F1D2C3B4E5ull;

// Channels of a m_cellEdges pixel, one per side: BuildCellEdges stores the colour difference to
// that neighbour there, and GrowCellClasses looks it up by the direction it grows in.
constexpr int kRight = 0, kLeft = 1, kBelow = 2, kAbove = 3;

bool OnBorder(int32_t x, int32_t y, int32_t w, int32_t h) { return x == 0 || y == 0 || x == w - 1 || y == h - 1; }

// The trained fully connected network run on four (with AVX eight) pixels at once. Each lane
// repeats the scalar pass exactly: the dot products in the order of the network's vector width,
// the bias, the activation, so the probabilities are the bits ForwardFlat gives.
class LaneNetwork {
 public:
  // Working memory for one thread at a time. The layers use a and b in turn as input and output,
  // so both need room for the widest layer.
  struct Scratch {
    std::vector<float> a, b;  // a layer's inputs and outputs: block k, value i, lane l at (k n + i) lanes + l
    std::vector<int32_t> sum, lo, hi;  // per column of the row: three-row sum, minimum, maximum
    int32_t blocks = 0;
  };

  // Eight pixels at a time where the processor has AVX.
  void UseWideLanes(bool wide) { m_lanes = wide && kHaveAvxPath ? 8 : 4; }

  // Copies the network's weights into flat arrays, so later changes to the network are not seen. A
  // vector width other than 1 or 4 is refused because no matching order of sums exists here. An
  // unsuitable layer throws bad_alloc so that it leaves by the same path as a failed allocation.
  // Layers are appended, so call it on a fresh object.
  int Build(const CNNet& net) {
    m_width4 = net.cpu.vectorWidth == 4;
    if (!m_width4 && net.cpu.vectorWidth != 1) return 0;
    return platform::TryRun([&] {
      for (int32_t i = 0; i < net.LayerCount(); ++i) {
        const auto* flat = dynamic_cast<const CFlatLayer*>(net.Layer(i));
        if (!flat || flat->neuronCount < 1) throw std::bad_alloc();
        Dense d;
        d.inputs = flat->inputsPerNeuron;
        d.outputs = flat->neuronCount;
        for (const auto& n : flat->neurons) {
          d.weights.insert(d.weights.end(), n->weights.begin(), n->weights.end());
          d.bias.push_back(n->bias);
          d.act.push_back(n->act);
        }
        m_widest = std::max({m_widest, d.inputs, d.outputs});
        m_layers.push_back(std::move(d));
      }
      if (m_layers.empty() || m_layers.front().inputs != kStrokeFeatureCount || m_layers.back().outputs != 1)
        throw std::bad_alloc();
    });
  }

  // Call after UseWideLanes, since the lane count sets the layout. Blocks are rounded up: a width
  // of 13 has 11 inner pixels, which take (11 + 3) / 4 = 3 blocks of four, the last lane being
  // padding.
  bool Prepare(Scratch& s, int32_t width) const {
    s.blocks = (width - 2 + m_lanes - 1) / m_lanes;
    const size_t values = (size_t)s.blocks * m_lanes * m_widest;
    return platform::TryResize(s.a, values) && platform::TryResize(s.b, values) &&
           platform::TryResize(s.sum, (size_t)width * 3) && platform::TryResize(s.lo, (size_t)width * 3) &&
           platform::TryResize(s.hi, (size_t)width * 3);
  }

  // Probabilities of the pixels 1 .. W - 2 of row y into out[1 .. W - 2].
  void ClassifyRow(const ImageBGRA16& photo, int32_t y, Scratch& s, uint8_t* out) const {
    // Needs 1 <= y <= height - 2, because Features reads the rows above and below, and a scratch
    // prepared for this width and lane count. The first and last entries of out are left
    // untouched.
    const int32_t W = photo.width, n = W - 2;
    Features(photo, y, s, m_lanes);
    float* in = s.a.data();
    float* next = s.b.data();
    for (const Dense& d : m_layers) {
#ifdef QV_STROKE_AVX_PATH
      if (m_lanes == 8) {
        LayerAvx(d, in, next, s.blocks, m_width4);
        std::swap(in, next);
        continue;
      }
#endif
      // 9 and 8 are the input counts of the layers BuildNetwork makes; as template arguments they
      // give the compiler fixed loop lengths. Other sizes go through the run-time count and get
      // the same sums.
      if (d.inputs == 9)
        m_width4 ? Layer<9, true>(d, in, next, s.blocks) : Layer<9, false>(d, in, next, s.blocks);
      else if (d.inputs == 8)
        m_width4 ? Layer<8, true>(d, in, next, s.blocks) : Layer<8, false>(d, in, next, s.blocks);
      else
        m_width4 ? Layer<0, true>(d, in, next, s.blocks) : Layer<0, false>(d, in, next, s.blocks);
      std::swap(in, next);
    }
    for (int32_t p = 0; p < n; ++p) {
      // Build made sure the last layer has one output, so a block holds just one value per lane
      // and the index comes to p itself.
      const float v = in[(size_t)(p / m_lanes) * m_lanes + (p % m_lanes)] * 255.0f;
      // The linear output can fall outside 0..1, so it is clamped before the cast, which would be
      // undefined out of range. The negated test also sends NaN to 0. Fractions are cut off: 0.5
      // gives 127.5 and is stored as 127.
      out[p + 1] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : (uint8_t)v;
    }
  }

  // Public because BatchTrainer extends it and runs its forward pass through Layer. Weight i of
  // neuron k is at k * inputs + i.
  struct Dense {
    int32_t inputs = 0, outputs = 0;
    std::vector<float> weights;  // neuron by neuron
    std::vector<float> bias;
    std::vector<ActivationRecord> act;
  };

  // One layer over blocks of four lanes (see Dot for the order of the sums).
  template <int N, bool kWidth4>
  static void Layer(const Dense& d, const float* in, float* out, int32_t blocks) {
    const int32_t n = d.inputs;
    for (int32_t b = 0; b < blocks; ++b) {
      const float* x = in + (size_t)b * n * 4;
      float* y = out + (size_t)b * d.outputs * 4;
      for (int32_t k = 0; k < d.outputs; ++k) {
        const V sum = Add(Dot<N, kWidth4>(x, &d.weights[(size_t)k * n], n), Load4(d.bias[(size_t)k]));
        const ActivationRecord& a = d.act[(size_t)k];
        // The two activations BuildNetwork uses stay in vector registers; another code is unpacked
        // and handed to Activate lane by lane.
        if (a.code == NN_ACT_LEAKYRELU) {
          Store(y + k * 4, Leaky(sum));
        } else if (a.code == NN_ACT_LINEAR) {
          Store(y + k * 4, sum);
        } else {
          float v[4];
          Store(v, sum);
          for (int l = 0; l < 4; ++l) y[k * 4 + l] = Activate(a.code, a.param, v[l]);
        }
      }
    }
  }

#ifdef QV_STROKE_AVX_PATH
  // Input i of eight lanes times weight i.
  QV_STROKE_AVX static inline __m256 TermAvx(const float* x, const float* w, int32_t i) {
    // Multiplication and addition stay two separate roundings. A fused multiply-add would round
    // once and break the bit-for-bit match with the scalar pass.
    return _mm256_mul_ps(_mm256_loadu_ps(x + i * 8), _mm256_set1_ps(w[i]));
  }

  // A layer over blocks of eight lanes: the same steps as Layer, in 256-bit registers.
  QV_STROKE_AVX static void LayerAvx(const Dense& d, const float* in, float* out, int32_t blocks, bool width4) {
    const int32_t n = d.inputs;
    const __m256 zero = _mm256_setzero_ps();
    const __m256d tiny = _mm256_set1_pd(0.05);
    for (int32_t b = 0; b < blocks; ++b) {
      const float* x = in + (size_t)b * n * 8;
      float* y = out + (size_t)b * d.outputs * 8;
      for (int32_t k = 0; k < d.outputs; ++k) {
        const float* w = &d.weights[(size_t)k * n];
        int32_t i = 0;
        __m256 r;
        // Floating-point addition depends on its order, so the sums must be split and joined
        // exactly as in Dot. With nine inputs, s0 takes inputs 0 and 4, s1 takes 1 and 5, s2 takes
        // 2 and 6, s3 takes 3 and 7; input 8 is added after the four are joined.
        if (width4) {
          __m256 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
          for (; i + 4 <= n; i += 4) {
            s0 = _mm256_add_ps(s0, TermAvx(x, w, i));
            s1 = _mm256_add_ps(s1, TermAvx(x, w, i + 1));
            s2 = _mm256_add_ps(s2, TermAvx(x, w, i + 2));
            s3 = _mm256_add_ps(s3, TermAvx(x, w, i + 3));
          }
          r = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
        } else {
          // The order for vector width 1 has eight running sums. With 13 inputs, 0 to 3 go to s, 4
          // to 7 to t, 8 to 11 to s again, and 12 is added at the end.
          __m256 s[4] = {zero, zero, zero, zero}, t[4] = {zero, zero, zero, zero};
          for (; i + 8 <= n; i += 8)
            for (int j = 0; j < 4; ++j) {
              s[j] = _mm256_add_ps(s[j], TermAvx(x, w, i + j));
              t[j] = _mm256_add_ps(t[j], TermAvx(x, w, i + 4 + j));
            }
          if (i + 4 <= n) {
            for (int j = 0; j < 4; ++j) s[j] = _mm256_add_ps(s[j], TermAvx(x, w, i + j));
            i += 4;
          }
          r = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(s[0], t[0]), _mm256_add_ps(s[1], t[1])),
                            _mm256_add_ps(_mm256_add_ps(s[2], t[2]), _mm256_add_ps(s[3], t[3])));
        }
        for (; i < n; ++i) r = _mm256_add_ps(r, TermAvx(x, w, i));
        const __m256 sum = _mm256_add_ps(r, _mm256_set1_ps(d.bias[(size_t)k]));
        const ActivationRecord& a = d.act[(size_t)k];
        if (a.code == NN_ACT_LEAKYRELU) {
          // x >= 0 ? x : (float)(0.05 * (double)x)
          const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(sum)), tiny));
          // A 256-bit register holds only four doubles, so the eight lanes are widened in two
          // halves and joined again.
          const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(sum, 1)), tiny));
          const __m256 neg = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
          // Lanes with sum >= 0 keep the sum, the others take the scaled value. NaN fails the
          // comparison and comes through as the scaled NaN.
          _mm256_storeu_ps(y + k * 8, _mm256_blendv_ps(neg, sum, _mm256_cmp_ps(sum, zero, _CMP_GE_OQ)));
        } else if (a.code == NN_ACT_LINEAR) {
          _mm256_storeu_ps(y + k * 8, sum);
        } else {
          float v[8];
          _mm256_storeu_ps(v, sum);
          for (int l = 0; l < 8; ++l) y[k * 8 + l] = Activate(a.code, a.param, v[l]);
        }
      }
    }
  }
#endif

 private:

  // StrokeFeatures of the row's pixels 1 .. W - 2 into the lanes of s.a (the sums and ranges
  // are integers, so gathering them column by column gives the same floats).
  static void Features(const ImageBGRA16& photo, int32_t y, Scratch& s, int32_t lanes) {
    // Works in two passes: the first gathers each column's sum, minimum and maximum over three
    // rows, the second combines neighbouring columns, so the three rows are not read again for
    // every 3x3 square. The order of features must stay that of StrokeFeatures, which supplied the
    // training samples.
    const int32_t W = photo.width, n = W - 2;
    const uint16_t* rows[3] = {photo.Row(y - 1), photo.Row(y), photo.Row(y + 1)};
    for (int32_t x = 0; x < W; ++x)
      for (int k = 0; k < 3; ++k) {
        const int c = 2 - k;  // R, G, B
        const int32_t a = rows[0][x * 4 + c], b = rows[1][x * 4 + c], d = rows[2][x * 4 + c];
        s.sum[(size_t)x * 3 + k] = a + b + d;
        s.lo[(size_t)x * 3 + k] = std::min({a, b, d});
        s.hi[(size_t)x * 3 + k] = std::max({a, b, d});
      }
    const uint16_t* mid = rows[1];
    for (int32_t p = 0; p < s.blocks * lanes; ++p) {
      // Feature i of pixel p lies i * lanes further on. For p = 5 with four lanes and nine
      // features, block 1 and lane 1 give the start 1 * 9 * 4 + 1 = 37, then 41, 45 and so on.
      float* dst = &s.a[(size_t)(p / lanes) * kStrokeFeatureCount * lanes + (p % lanes)];
      // Lanes past the row's last inner pixel get zeros, so the layers compute on defined values;
      // ClassifyRow never reads their results.
      if (p >= n) {
        for (int32_t i = 0; i < kStrokeFeatureCount; ++i) dst[i * lanes] = 0.0f;
        continue;
      }
      const int32_t x = p + 1;
      for (int k = 0; k < 3; ++k) {
        const int c = 2 - k;
        const size_t j = (size_t)x * 3 + k;
        // Entries j - 3 and j + 3 are the same channel one column to either side. The divisor is 9
        // * 65536, so nine values of 32768 give 294912 / 589824 = 0.5. The sum is at most 589815,
        // which a float holds exactly.
        dst[k * lanes] = (float)(s.sum[j - 3] + s.sum[j] + s.sum[j + 3]) / 589824.0f;
        dst[(3 + k) * lanes] = (float)(s.hi[j] - s.lo[j]) / 65536.0f;
        const int32_t l = mid[(x - 1) * 4 + c], m = mid[x * 4 + c], r = mid[(x + 1) * 4 + c];
        dst[(6 + k) * lanes] = (float)(std::max({l, m, r}) - std::min({l, m, r})) / 65536.0f;
      }
    }
  }

#if defined(__SSE2__)
  using V = __m128;
  static V Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V Add(V a, V b) { return _mm_add_ps(a, b); }
  static V Mul(V a, float w) { return _mm_mul_ps(a, _mm_set1_ps(w)); }
  static V Zero() { return _mm_setzero_ps(); }
  // x >= 0 ? x : (float)(0.05 * (double)x), lane by lane.
  static V Leaky(V x) {
    // The product is formed in double and rounded back to float, as the scalar activation does.
    // Multiplying by a float 0.05 could differ in the last bit.
    const __m128d k = _mm_set1_pd(0.05);
    const __m128 neg = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), k)),
                                     _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), k)));
    const __m128 keep = _mm_cmpge_ps(x, _mm_setzero_ps());
    // SSE2 has no blend instruction, so the mask picks x where it is set and the scaled value
    // elsewhere.
    return _mm_or_ps(_mm_and_ps(keep, x), _mm_andnot_ps(keep, neg));
  }
#else
  struct V {
    float l[4];
  };
  static V Load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void Store(float* p, V v) { std::copy(v.l, v.l + 4, p); }
  static V Add(V a, V b) { return {{a.l[0] + b.l[0], a.l[1] + b.l[1], a.l[2] + b.l[2], a.l[3] + b.l[3]}}; }
  static V Mul(V a, float w) { return {{a.l[0] * w, a.l[1] * w, a.l[2] * w, a.l[3] * w}}; }
  static V Zero() { return {{0, 0, 0, 0}}; }
  static V Leaky(V x) {
    for (float& v : x.l) v = Activate(NN_ACT_LEAKYRELU, 0, v);
    return x;
  }
#endif

  // DotProduct of one neuron's weights with four input vectors (input i of lane l at
  // x[i * 4 + l]) in DotProduct's order for the width; N inputs, 0 when only known at run time.
  template <int N, bool kWidth4>
  static V Dot(const float* x, const float* w, int32_t inputs) {
    // A positive N fixes the loop bounds at compile time; it must equal the layer's input count,
    // since inputs is then ignored.
    const int32_t n = N > 0 ? N : inputs;
    int32_t i = 0;
    if constexpr (kWidth4) {
      V s0 = Zero(), s1 = Zero(), s2 = Zero(), s3 = Zero();
      for (; i + 4 <= n; i += 4) {
        s0 = Add(s0, Mul(Load(x + (i + 0) * 4), w[i + 0]));
        s1 = Add(s1, Mul(Load(x + (i + 1) * 4), w[i + 1]));
        s2 = Add(s2, Mul(Load(x + (i + 2) * 4), w[i + 2]));
        s3 = Add(s3, Mul(Load(x + (i + 3) * 4), w[i + 3]));
      }
      // The four sums are joined in pairs before the left-over inputs are added. Another grouping
      // could change the last bits and with them the match with the network.
      V r = Add(Add(s0, s1), Add(s2, s3));
      for (; i < n; ++i) r = Add(r, Mul(Load(x + i * 4), w[i]));
      return r;
    } else {
      V s[4] = {Zero(), Zero(), Zero(), Zero()}, t[4] = {Zero(), Zero(), Zero(), Zero()};
      for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 4; ++j) {
          s[j] = Add(s[j], Mul(Load(x + (i + j) * 4), w[i + j]));
          t[j] = Add(t[j], Mul(Load(x + (i + 4 + j) * 4), w[i + 4 + j]));
        }
      if (i + 4 <= n) {
        for (int j = 0; j < 4; ++j) s[j] = Add(s[j], Mul(Load(x + (i + j) * 4), w[i + j]));
        i += 4;
      }
      V r = Add(Add(Add(s[0], t[0]), Add(s[1], t[1])), Add(Add(s[2], t[2]), Add(s[3], t[3])));
      for (; i < n; ++i) r = Add(r, Mul(Load(x + i * 4), w[i]));
      return r;
    }
  }

  static V Load4(float v) {
    const float four[4] = {v, v, v, v};
    return Load(four);
  }

  std::vector<Dense> m_layers;
  // Selects the order of the sums and comes from the network. It is independent of m_lanes, which
  // only says how many pixels run side by side and does not affect the results.
  bool m_width4 = true;
  int32_t m_lanes = 4;
  int32_t m_widest = kStrokeFeatureCount;
};

// The training steps of CNNet::ForwardFlat and CNNet::TrainStep on a stack of fully connected
// layers, for batches of 16 columns, without their per-call checks: every float operation in
// the same order, so the weights come out bit for bit as the network's own training leaves them.
class BatchTrainer {
 public:
  // Takes the weights along with each layer's learning rate and momentum. The previous weight
  // steps start at zero instead of being read from the network, so it suits a network that has not
  // been trained yet. The fit sums carry on from the last layer's values.
  int Load(const CNNet& net) {
    m_width4 = net.cpu.vectorWidth == 4;
    if (!m_width4 && net.cpu.vectorWidth != 1) return 0;
    return platform::TryRun([&] {
      for (int32_t i = 0; i < net.LayerCount(); ++i) {
        const auto* flat = dynamic_cast<const CFlatLayer*>(net.Layer(i));
        if (!flat || flat->neuronCount < 1) throw std::bad_alloc();
        Dense d;
        d.inputs = flat->inputsPerNeuron;
        d.outputs = flat->neuronCount;
        for (const auto& n : flat->neurons) {
          d.weights.insert(d.weights.end(), n->weights.begin(), n->weights.end());
          d.bias.push_back(n->bias);
          d.act.push_back(n->act);
        }
        d.rate = flat->learningRate;
        d.momentum = flat->momentum;
        d.step.assign(d.weights.size(), 0.0f);
        d.grad.assign(d.weights.size(), 0.0f);
        d.errSum.assign((size_t)d.outputs, 0.0f);
        d.out.assign((size_t)d.outputs * kStrokeBatch, 0.0f);
        d.err.assign((size_t)d.outputs * kStrokeBatch, 0.0f);
        // Step feeds one layer's outputs straight into the next and walks the next layer's weights
        // by this layer's output count, so the two sizes must agree.
        if (!m_layers.empty() && m_layers.back().outputs != d.inputs) throw std::bad_alloc();
        m_layers.push_back(std::move(d));
      }
      if (m_layers.empty() || m_layers.back().outputs != 1 || m_layers.front().inputs != kStrokeFeatureCount)
        throw std::bad_alloc();
      int32_t widest = kStrokeFeatureCount;
      for (const Dense& d : m_layers) widest = std::max({widest, d.inputs, d.outputs});
      m_laneIn.assign((size_t)widest * kStrokeBatch, 0.0f);
      m_laneOut.assign((size_t)widest * kStrokeBatch, 0.0f);
      const CLayer* last = net.Layer(net.LayerCount() - 1);
      m_signal = last->signalSum;
      m_error = last->errorSum;
    });
  }

  // One batch: x holds 16 columns of the first layer's inputs, target the 16 labels.
  void Step(const float* x, const float* target) {
    // Forward, four columns at a time (each lane the network's own steps), then the outputs
    // laid out column by column for the error terms.
    constexpr int32_t kBlocks = kStrokeBatch / 4;
    // Rearranges samples from column after column to four side by side. Feature 2 of sample 6
    // moves from 6 * 9 + 2 = 56 to (1 * 9 + 2) * 4 + 2 = 46, which is block 1, lane 2.
    for (int32_t j = 0; j < kStrokeBatch; ++j)
      for (int32_t i = 0; i < kStrokeFeatureCount; ++i)
        m_laneIn[((size_t)(j / 4) * kStrokeFeatureCount + i) * 4 + j % 4] = x[(size_t)j * kStrokeFeatureCount + i];
    for (Dense& d : m_layers) {
      if (d.inputs == 9)
        m_width4 ? LaneNetwork::Layer<9, true>(d, m_laneIn.data(), m_laneOut.data(), kBlocks)
                 : LaneNetwork::Layer<9, false>(d, m_laneIn.data(), m_laneOut.data(), kBlocks);
      else if (d.inputs == 8)
        m_width4 ? LaneNetwork::Layer<8, true>(d, m_laneIn.data(), m_laneOut.data(), kBlocks)
                 : LaneNetwork::Layer<8, false>(d, m_laneIn.data(), m_laneOut.data(), kBlocks);
      else
        m_width4 ? LaneNetwork::Layer<0, true>(d, m_laneIn.data(), m_laneOut.data(), kBlocks)
                 : LaneNetwork::Layer<0, false>(d, m_laneIn.data(), m_laneOut.data(), kBlocks);
      // Undoes the lane order for this layer's outputs. They must stay in d.out, because both the
      // error terms and the weight steps below read them after the lane buffers have been reused.
      for (int32_t j = 0; j < kStrokeBatch; ++j)
        for (int32_t k = 0; k < d.outputs; ++k)
          d.out[(size_t)j * d.outputs + k] = m_laneOut[((size_t)(j / 4) * d.outputs + k) * 4 + j % 4];
      std::swap(m_laneIn, m_laneOut);
    }
    // Error terms, last layer first, each from the next layer's weights before any update.
    for (size_t li = m_layers.size(); li-- > 0;) {
      Dense& d = m_layers[li];
      if (li + 1 == m_layers.size()) {
        // Halving before each batch makes these fading sums: what a batch adds counts a quarter
        // after two more batches. The fit judged from them therefore reflects the end of the
        // training, not its rough start.
        m_signal *= 0.5f;
        m_error *= 0.5f;
        for (int32_t j = 0; j < kStrokeBatch; ++j)
          for (int32_t k = 0; k < d.outputs; ++k) {
            const float t = target[j * d.outputs + k], y = d.out[(size_t)j * d.outputs + k];
            m_signal += t * t;
            const float e = t - y;
            m_error += e * e;
            // The error is target minus output, so the steps derived from it are added to the
            // weights, not subtracted.
            d.err[(size_t)j * d.outputs + k] = ActivationDerivative(d.act[(size_t)k], y, e) * e;
          }
        continue;
      }
      // Each sum runs over l in order as in CFlatLayer::Backward; the loops are turned so that
      // the sums of all (j, k) advance together instead of one long chain after another.
      const Dense& next = m_layers[li + 1];
      // A hidden neuron's error is the sum of the next layer's errors, each times the weight that
      // joins the two neurons. The derivative is applied only once the sum is complete, because it
      // takes the whole sum as an argument.
      std::fill(d.err.begin(), d.err.end(), 0.0f);
      for (int32_t l = 0; l < next.outputs; ++l) {
        const float* w = &next.weights[(size_t)l * next.inputs];
        for (int32_t j = 0; j < kStrokeBatch; ++j) {
          const float e = next.err[(size_t)j * next.outputs + l];
          float* sum = &d.err[(size_t)j * d.outputs];
          for (int32_t k = 0; k < d.outputs; ++k) sum[k] += e * w[k];
        }
      }
      for (int32_t j = 0; j < kStrokeBatch; ++j)
        for (int32_t k = 0; k < d.outputs; ++k) {
          float& sum = d.err[(size_t)j * d.outputs + k];
          sum = ActivationDerivative(d.act[(size_t)k], d.out[(size_t)j * d.outputs + k], sum) * sum;
        }
    }
    // Weight steps with momentum, last layer first; the gradient sums run over j in order as in
    // CFlatLayer::UpdateWeights, all weights of a layer advancing together.
    for (size_t li = m_layers.size(); li-- > 0;) {
      Dense& d = m_layers[li];
      // The first layer learns from the batch itself, the others from the previous layer's stored
      // outputs. Those date from the forward pass, so updating one layer does not disturb the
      // next.
      const float* input = li == 0 ? x : m_layers[li - 1].out.data();
      std::fill(d.grad.begin(), d.grad.end(), 0.0f);
      std::fill(d.errSum.begin(), d.errSum.end(), 0.0f);
      for (int32_t j = 0; j < kStrokeBatch; ++j) {
        const float* in = input + (size_t)j * d.inputs;
        for (int32_t k = 0; k < d.outputs; ++k) {
          const float e = d.err[(size_t)j * d.outputs + k];
          float* g = &d.grad[(size_t)k * d.inputs];
          for (int32_t i = 0; i < d.inputs; ++i) g[i] += in[i] * e;
          d.errSum[(size_t)k] += e;
        }
      }
      for (int32_t k = 0; k < d.outputs; ++k) {
        float* w = &d.weights[(size_t)k * d.inputs];
        float* step = &d.step[(size_t)k * d.inputs];
        const float* g = &d.grad[(size_t)k * d.inputs];
        for (int32_t i = 0; i < d.inputs; ++i) {
          // The step is the batch's mean gradient times the rate plus a share of the previous
          // step. With g = 1.6, rate 0.1, momentum 0.9 and a previous step of 0.02 it is 0.01 +
          // 0.018 = 0.028.
          const float v = g[i] * d.rate / (float)kStrokeBatch + d.momentum * step[i];
          w[i] += v;
          step[i] = v;
        }
        // The bias has no momentum, and it divides before multiplying by the rate, the other way
        // round from the weights. Keep both orders, since swapping them can change the rounding.
        d.bias[(size_t)k] += d.errSum[(size_t)k] / (float)kStrokeBatch * d.rate;
      }
    }
  }

  // Writes the trained weights and the fit sums back into the network.
  void Store(CNNet& net) const {
    // The unchecked cast relies on Load having tested the layers of this same network; pass the
    // one that was loaded, with its layers unchanged.
    for (size_t li = 0; li < m_layers.size(); ++li) {
      auto* flat = static_cast<CFlatLayer*>(net.Layer((int32_t)li));
      const Dense& d = m_layers[li];
      for (int32_t k = 0; k < d.outputs; ++k) {
        CConnectNode& n = *flat->neurons[(size_t)k];
        std::copy_n(&d.weights[(size_t)k * d.inputs], d.inputs, n.weights.data());
        n.bias = d.bias[(size_t)k];
        n.act = d.act[(size_t)k];
      }
    }
    // TrainAndClassify reads the fit from the network's last layer, whichever way the training
    // ran.
    CLayer* last = net.Layer(net.LayerCount() - 1);
    last->signalSum = m_signal;
    last->errorSum = m_error;
  }

 private:
  // Extends the plain layer so that LaneNetwork::Layer can run it directly on the weights being
  // trained.
  struct Dense : LaneNetwork::Dense {
    std::vector<float> step;          // the last weight steps (momentum)
    std::vector<float> grad, errSum;  // per weight and per neuron, of the current batch
    std::vector<float> out, err;      // column j, neuron k at j * outputs + k
    float rate = 0, momentum = 0;
  };
  std::vector<float> m_laneIn, m_laneOut;  // a layer's inputs and outputs in lanes of four columns
  std::vector<Dense> m_layers;
  bool m_width4 = true;
  float m_signal = 0, m_error = 0;
};

}  // namespace

// The pixel needs a neighbour on all eight sides, and the rows must follow one another without
// padding, since a row is stepped over as width * 4 values. Per channel it yields the 3x3 mean,
// the range over the vertical three and the range over the horizontal three.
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

// Keeps the photo and stroke pointers in members without copying, so both must stay valid during
// the call. Strokes and photo must have the same size. It returns 0 on missing or empty input or a
// failed step.
int StrokeClassifier::MatteFromStrokes(const ImageMask8* strokes, ImageMask8* inside, ImageMask8* object,
                                       const ImageBGRA16* photo) {
  m_pPhoto = photo;
  m_pStrokes = strokes;
  // Stays -1 until training has finished, so a result of 0 means a poor fit and not a missing one.
  m_nFit = -1;
  if (!strokes || strokes->IsEmpty() || !inside || !object || !photo || photo->IsEmpty()) return 0;
  if (strokes->width != photo->width || strokes->height != photo->height) return 0;
  // Too few stroked pixels or a photo under 3 pixels on a side end up here as well as failed
  // allocations, so the fallback is an ordinary path and not just an error case.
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
        // Each pixel takes the class of its cell: with s = 4, x = 10 reads cell 2. An undecided
        // cell gives 0 in inside and 255 in object, and that difference marks the zone still to be
        // settled.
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
  // Seeded before the layers draw their starting weights; otherwise the fixed seed would not make
  // them repeatable.
  m_classifier.SeedWeights(kWeightSeed);
  CFlatLayer* previous = nullptr;
  const int32_t neurons[4] = {8, 8, 8, 1};
  for (int i = 0; i < 4; ++i) {
    auto* layer = dynamic_cast<CFlatLayer*>(m_classifier.AddLayer(NN_LAYER_FLAT));
    // Three leaky layers of eight neurons lead to one linear output, trained towards 1 for keep
    // and 0 for drop. The output layer learns at a fifth of the others' rate.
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

// Gathers samples, shuffles them, trains, judges the fit and fills m_probability. A result of 0
// sends MatteFromStrokes to its fallback.
int StrokeClassifier::TrainAndClassify() {
  m_nBatchesRun = 0;
  if (!BuildNetwork()) return 0;
  if (!m_pPhoto || m_pPhoto->IsEmpty() || !m_pStrokes || m_pStrokes->IsEmpty() ||
      m_pStrokes->width != m_pPhoto->width || m_pStrokes->height != m_pPhoto->height)
    return 0;
  const int32_t W = m_pPhoto->width, H = m_pPhoto->height;
  // The features need a full 3x3 square, so a smaller photo has no usable pixel.
  if (W < 3 || H < 3) return 0;

  // Samples: the keep and drop pixels away from the edge, row by row.
  std::vector<int64_t> rowFirst;
  // Becomes the index of each row's first sample. Counts are stored one place ahead and then
  // summed: 5, 0 and 7 samples in rows 1 to 3 make the starts 0, 5 and 5, with row 4 at 12. Bands
  // can then fill their own ranges in parallel, and the sample order does not depend on how the
  // rows were split.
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
  // Besides having enough to learn from, batchStart needs N to be at least kStrokeBatch, or its
  // start would be negative.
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
    // The high half of the 128-bit product scales the random number to 0..i without a division:
    // for i = 9, a draw of 2^63 gives 5. Spelling it out keeps the order the same across standard
    // libraries, whose own shuffles may differ.
    const int64_t j = (int64_t)(((unsigned __int128)rng() * (uint64_t)(i + 1)) >> 64);
    // swap_ranges does not allow overlapping ranges, so a sample is not swapped with itself.
    if (j == i) continue;
    std::swap_ranges(&features[(size_t)i * kStrokeFeatureCount], &features[(size_t)(i + 1) * kStrokeFeatureCount],
                     &features[(size_t)j * kStrokeFeatureCount]);
    std::swap(labels[(size_t)i], labels[(size_t)j]);
  }

  // Small sample sets are gone through repeatedly until the minimum is reached; larger ones get
  // about one pass.
  const int64_t total = std::max<int64_t>(kStrokeMinTrainSamples, N);
  // Batch k starts at k mod N, or at N - 16 where that would run past the end.
  auto batchStart = [&](int64_t k) {
    // With N = 100, k = 80 starts at 80, k = 96 would run to 112 and starts at 84 instead, and k =
    // 112 wraps round to 12.
    const int64_t start = k % N;
    return start + kStrokeBatch >= N ? N - kStrokeBatch : start;
  };
  // Both branches make the same batches in the same order. The first goes through the network's
  // own checked calls, the second through BatchTrainer, which must leave identical weights and fit
  // sums.
  if (m_bPlainTraining) {
    NNMatrix x, target;
    if (!x.Create(kStrokeFeatureCount, kStrokeBatch) || !target.Create(1, kStrokeBatch)) return 0;
    for (int64_t k = 0; k < total; k += kStrokeBatch) {
      const int64_t start = batchStart(k);
      std::memcpy(x.data, &features[(size_t)start * kStrokeFeatureCount],
                  sizeof(float) * kStrokeFeatureCount * kStrokeBatch);
      for (int32_t j = 0; j < kStrokeBatch; ++j) target.data[j] = labels[(size_t)(start + j)] ? 1.0f : 0.0f;
      if (!m_classifier.ForwardFlat(x) || !m_classifier.TrainStep(target)) return 0;
      ++m_nBatchesRun;
    }
  } else {
    BatchTrainer trainer;
    if (!trainer.Load(m_classifier)) return 0;
    float target[kStrokeBatch];
    for (int64_t k = 0; k < total; k += kStrokeBatch) {
      const int64_t start = batchStart(k);
      for (int32_t j = 0; j < kStrokeBatch; ++j) target[j] = labels[(size_t)(start + j)] ? 1.0f : 0.0f;
      trainer.Step(&features[(size_t)start * kStrokeFeatureCount], target);
      ++m_nBatchesRun;
    }
    trainer.Store(m_classifier);
  }
  const CLayer* output = m_classifier.Layer(m_classifier.LayerCount() - 1);
  // A good fit lets GrowCellClasses put the network's surest answers above the strokes; a poor one
  // leaves the strokes' cells as they are.
  m_nFit = SignalToNoiseDb(output->signalSum, output->errorSum) > 28.0f ? 1 : 0;

  // Classification of every pixel away from the edge: four pixels at a time through the
  // trained weights, each lane taking the very steps (and roundings) of the network's own pass.
  if (!m_probability.Create(W, H)) return 0;
  // The outermost pixels are never classified and keep this zero, which also enters the means of
  // the cells along the border.
  std::memset(m_probability.data, 0, (size_t)W * H);
  LaneNetwork lanes;
  if (!lanes.Build(m_classifier)) return platform::Fail("memory", "stroke classification failed", ENOMEM);
  // Must come before the parallel loop, where Prepare and ClassifyRow depend on the lane count.
  // From then on lanes is only read, so the threads share it, each band with its own scratch.
  lanes.UseWideLanes(m_classifier.cpu.avx && !m_bNarrowLanes);
  // A band cannot return from the enclosing function, so it leaves a flag that is checked once all
  // bands are done.
  std::atomic<bool> failed{false};
  platform::ParallelFor(0, H - 2, std::max(4, (H - 2) / 256), [&](int64_t r0, int64_t r1) {
    LaneNetwork::Scratch scratch;
    if (!lanes.Prepare(scratch, W)) {
      failed = true;
      return;
    }
    for (int32_t y = (int32_t)r0 + 1; y < (int32_t)r1 + 1; ++y) lanes.ClassifyRow(*m_pPhoto, y, scratch, m_probability.Row(y));
  });
  if (failed) return platform::Fail("memory", "stroke classification failed", ENOMEM);
  return 1;
}

// Reduces photo, probability and strokes to one grid: the cell's colour in the first three
// channels, its mean probability in the fourth, and a starting class taken from the strokes.
int StrokeClassifier::BuildCells() {
  if (!m_pPhoto || m_pPhoto->IsEmpty() || !m_pStrokes || m_pStrokes->IsEmpty() || m_probability.IsEmpty())
    return 0;
  const int32_t W = m_pPhoto->width, H = m_pPhoto->height, longSide = std::max(W, H);
  if (m_pStrokes->width != W || m_pStrokes->height != H || m_probability.width != W || m_probability.height != H)
    return 0;
  // The smallest cell size that brings the long side to 300 cells or fewer, but at most 8. A long
  // side of 1000 gives 500, 333, then 250 cells, so s = 4; one of 4000 stops at s = 8 with 500
  // cells.
  int32_t s = 1;
  if (longSide > 300)
    for (s = 2; s < 8 && longSide / s > 300; ++s) {
    }
  m_nCellSize = s;
  // Rounded up, so the last column and row may hold partial cells; the means therefore divide by
  // n, the pixels really covered.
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
        // A stroke class needs more than half the cell and no pixel of the opposite stroke. In a
        // cell of 16, nine drop pixels are enough and eight are not, and a single keep pixel
        // leaves it undecided. In cells of one pixel n / 2 is 0, so one stroke pixel decides.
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

// Stores the largest channel difference between a cell and each of its four neighbours. The
// outermost cells keep zeros, so growth out of such a cell meets no edge.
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

// Spreads decided classes over undecided cells in rounds, crossing weak colour edges first and
// stronger ones as the threshold rises. A decided cell is not changed again during growth, so
// where two classes compete the one that arrives first stays.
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
    // Starts from the decided inner cells with an undecided side neighbour. Leaving out the
    // outermost cells keeps the four lookups inside the grid. The negations rely on kCellUndecided
    // being 0.
    for (int32_t cy = 1; cy < gh - 1; ++cy)
      for (int32_t cx = 1; cx < gw - 1; ++cx) {
        const int32_t i = cy * gw + cx;
        if (cls[i] != kCellUndecided && (!cls[i - 1] || !cls[i + 1] || !cls[i - gw] || !cls[i + gw]))
          list.push_back(i);
      }
    // Rises by 4 only after a round that changed nothing, so growth is exhausted at one edge
    // strength before the next is tried. Edges are at most 255, so at 256 nothing blocks any more.
    // Each round either decides a cell or raises the threshold, which ensures the loop ends.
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
          // Either a weak enough edge or a fitting probability lets the class through. For a keep
          // cell and an edge of 40, a neighbour at 230 joins at once, while one at 100 waits until
          // the threshold reaches 40.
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
        // A cell with a refused neighbour stays in the list to try again at a later threshold;
        // without this its growth would stop for good.
        if (blocked) next.push_back(i);
      }
      if (!changed) threshold += 4;
      list.swap(next);
    }
    // Border cells still undecided take the first decided cell around them.
    for (int32_t cy = 0; cy < gh; ++cy)
      for (int32_t cx = 0; cx < gw; ++cx) {
        // Cells filled earlier in this scan count as decided for the ones after them. A cell with
        // no decided neighbour stays undecided.
        if (!OnBorder(cx, cy, gw, gh) || cls[cy * gw + cx] != kCellUndecided) continue;
        uint8_t found = kCellUndecided;
        for (int32_t v = std::max(0, cy - 1); v <= std::min(gh - 1, cy + 1) && !found; ++v)
          for (int32_t u = std::max(0, cx - 1); u <= std::min(gw - 1, cx + 1) && !found; ++u) found = cls[v * gw + u];
        cls[cy * gw + cx] = found;
      }
  }) ? 1 : 0;
}

// Reopens a square around class borders, wider where the network separates the two sides poorly
// and narrower where it does so clearly.
int StrokeClassifier::ClearUncertainBands() {
  if (m_cellClasses.IsEmpty() || m_cellPicture.IsEmpty()) return 0;
  const int32_t gw = m_cellClasses.width, gh = m_cellClasses.height;
  if (m_cellPicture.width != gw || m_cellPicture.height != gh) return 0;
  ImageMask8 copy;
  // Borders are looked up in the copy while the squares are written to the original; otherwise
  // each cleared square would create new borders and the band would keep spreading.
  if (!copy.CopyFrom(&m_cellClasses)) return 0;
  const uint8_t* c = copy.data;
  const uint8_t* pic = m_cellPicture.data;
  const int32_t c0 = std::max(gw, gh) / 40;
  for (int32_t cy = 1; cy < gh - 1; ++cy)
    for (int32_t cx = 1; cx < gw - 1; ++cx) {
      const int32_t i = cy * gw + cx;
      if (c[i] == c[i - 1] && c[i] == c[i + 1] && c[i] == c[i - gw] && c[i] == c[i + gw]) continue;
      // k counts keep cells and o all others, undecided ones included, in the 9x9 window clipped
      // to the grid; pk and po add up their probabilities.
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
      // Too few cells on one side give no useful mean, and the test also rules out dividing by
      // zero below.
      if (k < 2 || o < 2) continue;
      const double a = std::clamp((double)pk / k - (double)po / o, 0.0, 192.0);
      // The radius runs from c0 + 1 with no difference in mean probability down to 1 at 192 or
      // more. With c0 = 7 and a = 96 it is 7 * 0.5^0.3 = 5.69, cut to 5, plus 1 = 6. The clamp on
      // a keeps the base of the power from going negative.
      const int32_t r = (int32_t)(c0 * std::pow((192.0 - a) / 192.0, 0.3)) + 1;
      // The square covers -r to r - 1, so it is 2r cells wide: 2x2 for r = 1. It is clipped to the
      // grid.
      for (int32_t v = std::max(0, cy - r); v <= std::min(gh - 1, cy + r - 1); ++v)
        std::memset(m_cellClasses.Row(v) + std::max(0, cx - r), kCellUndecided,
                    (size_t)(std::min(gw - 1, cx + r - 1) - std::max(0, cx - r) + 1));
    }
  copy.Free();
  return 1;
}

// One drop pixel anywhere in a segment removes the whole segment. Empty strokes are accepted and
// drop nothing, but non-empty ones must match the size of the labels.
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
      // Filling in place while scanning down and right lets a label run on through thick
      // boundaries from above or the left. Below and right are tried last, for pixels with nothing
      // filled before them.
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
  // Strokes are looked up in the original labels, so one that touches only a boundary pixel marks
  // entry 0xFFFF. That drops no segment, because the loop below tests for 0xFFFF first.
  if (stroked)
    for (size_t i = 0; i < (size_t)W * H; ++i)
      if (strokes->data[i] == kStrokeDrop) dropped[labels->Pixels()[i]] = 1;
  if (!object->Create(W, H)) return 0;
  // Pixels that found no label to join get the middle value 128, neither kept nor dropped.
  for (size_t i = 0; i < (size_t)W * H; ++i)
    object->data[i] = filled[i] == 0xFFFF ? 128 : dropped[filled[i]] ? 0 : 255;
  CChannelOP op;
  // The order matters: object is widened first, and inside is the widened mask shrunk again. The
  // two then differ by a narrow rim along the borders, which stays open as uncertain.
  if (!op.Dilate3x3(object) || !inside->CopyFrom(object) || !op.Erode3x3(inside)) return 0;
  return 1;
}
