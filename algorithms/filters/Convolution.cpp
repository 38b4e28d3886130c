/*
 * Applies small integer kernels to packed four-channel pictures, and runs the 8 x 8 forward and
 * inverse DCT with its zig-zag reordering; the two halves share no state. Both Apply entry points
 * check the kernel and the pictures, take a copy of the source when it is also the destination,
 * and hand over to Filter, which picks the accumulator width. FilterRows then prepares the taps
 * and clamped columns once, and its row bands only read those tables. Each DCT direction makes two
 * passes of a one-dimensional transform in 64-bit integers, and the shifts of both passes together
 * set the scale.
 */
#include "algorithms/filters/Convolution.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/ImageParallel.h"

namespace {

// The area is computed in 64 bits because two large int32 sides could overflow; the limit of 2^20
// cells then lets the code below hold width * height in an int32. A negative divisor passes, and
// so does an anchor outside the kernel.
bool KernelUsable(const ConvolutionKernel& k) {
  return k.weights && k.divisor != 0 && k.width > 0 && k.height > 0 && (int64_t)k.width * k.height <= 1 << 20;
}

// Filters B, G and R of rows [y0, y1) of src into dst. Acc is wide enough for every sum of the
// kernel over the sample range.
template <class T, class Acc>
int FilterRows(const ConvolutionKernel& k, const T* src, T* dst, int32_t w, int32_t h, int32_t maxValue) {
  // Non-zero taps only, with their offsets from the output pixel.
  const int32_t n = k.width * k.height;
  std::unique_ptr<int32_t[]> tw(new (std::nothrow) int32_t[n]), tx(new (std::nothrow) int32_t[n]),
      ty(new (std::nothrow) int32_t[n]);
  // One entry per output column and kernel column, so an edge pixel looks its source column up
  // instead of clamping for every tap.
  std::unique_ptr<int32_t[]> colIndex(new (std::nothrow) int32_t[(size_t)w * k.width]);
  if (!tw || !tx || !ty || !colIndex) return 0;
  int32_t taps = 0;
  for (int32_t j = 0; j < k.height; ++j)
    for (int32_t i = 0; i < k.width; ++i) {
      const int32_t v = k.weights[j * k.width + i];
      if (v == 0) continue;
      tw[taps] = v;
      tx[taps] = i - k.anchorX;
      ty[taps] = j - k.anchorY;
      ++taps;
    }
  // Columns of each kernel column, clamped, for every output column.
  for (int32_t x = 0; x < w; ++x)
    for (int32_t i = 0; i < k.width; ++i) colIndex[(size_t)x * k.width + i] = std::clamp(x + i - k.anchorX, 0, w - 1);
  // Output columns whose whole window lies inside the picture.
  const int32_t xa = std::clamp(k.anchorX, 0, w), xb = std::clamp(w - (k.width - k.anchorX) + 1, xa, w);
  const Acc divisor = k.divisor;
  std::atomic<bool> failed{false};
  ForEachRowBand(h, (int64_t)w * taps, [&](int32_t y0, int32_t y1) {
    // Each band owns its row table because bands may run at the same time. The atomic flag carries
    // a failed allocation out; other bands may already have written their rows when 0 is returned.
    std::unique_ptr<const T*[]> rows(new (std::nothrow) const T*[k.height]);
    if (!rows) {
      failed = true;
      return;
    }
    for (int32_t y = y0; y < y1; ++y) {
      // Clamping repeats the top and bottom rows where the kernel overhangs. For y = 0 with height
      // 3 and anchorY 1, the table holds source rows 0, 0 and 1.
      for (int32_t j = 0; j < k.height; ++j) rows[j] = src + (size_t)std::clamp(y + j - k.anchorY, 0, h - 1) * w * 4;
      T* o = dst + (size_t)y * w * 4;
      auto store = [&](int32_t x, const Acc* sum) {
        for (int c = 0; c < 3; ++c) {
          // The clamp must come before the cast, which would wrap: with 8-bit samples a sum of
          // 14400 over a divisor of 48 gives 300, stored as 255.
          const Acc q = sum[c] / divisor;
          o[(size_t)x * 4 + c] = (T)(q < 0 ? 0 : q > maxValue ? maxValue : q);
        }
      };
      auto edge = [&](int32_t x) {
        Acc sum[3] = {0, 0, 0};
        for (int32_t t = 0; t < taps; ++t) {
          // The taps hold offsets from the anchor, so adding the anchor back recovers the kernel
          // row and column that index the two tables.
          const T* p = rows[ty[t] + k.anchorY] + (size_t)colIndex[(size_t)x * k.width + tx[t] + k.anchorX] * 4;
          for (int c = 0; c < 3; ++c) sum[c] += (Acc)tw[t] * p[c];
        }
        store(x, sum);
      };
      for (int32_t x = 0; x < xa; ++x) edge(x);
      // With w = 10, width 3 and anchorX 1, xa is 1 and xb is 10 - 2 + 1 = 9: columns 1 to 8 need
      // no clamping, and column 8 reads 7, 8 and 9. A kernel wider than the picture leaves xa
      // equal to xb, so all columns go through edge.
      for (int32_t x = xa; x < xb; ++x) {
        Acc sum[3] = {0, 0, 0};
        for (int32_t t = 0; t < taps; ++t) {
          const T* p = rows[ty[t] + k.anchorY] + (size_t)(x + tx[t]) * 4;
          for (int c = 0; c < 3; ++c) sum[c] += (Acc)tw[t] * p[c];
        }
        store(x, sum);
      }
      for (int32_t x = xb; x < w; ++x) edge(x);
    }
  });
  return failed ? 0 : 1;
}

// Chooses the accumulator from the worst case, since no partial sum can exceed absSum * maxValue
// in magnitude. For 16-bit samples an absSum of 32768 still fits int32 (32768 * 65535 =
// 2147450880, below 2^31), while 32769 takes the int64 version.
template <class T>
int Filter(const ConvolutionKernel& k, const T* src, T* dst, int32_t w, int32_t h, int32_t maxValue) {
  int64_t absSum = 0;
  // The weight is widened first because the magnitude of INT32_MIN does not fit an int32.
  for (int32_t i = 0; i < k.width * k.height; ++i) absSum += std::llabs((int64_t)k.weights[i]);
  if (absSum * maxValue < (int64_t)1 << 31) return FilterRows<T, int32_t>(k, src, dst, w, h, maxValue);
  return FilterRows<T, int64_t>(k, src, dst, w, h, maxValue);
}

}  // namespace

int ConvolutionKernel::ApplyBGRA16(const ConvolutionKernel& kernel, const ImageBGRA16* source, ImageBGRA16* dest) {
  if (!KernelUsable(kernel) || !source || !dest || source->IsEmpty()) return 0;
  ImageBGRA16 copy;
  // Filtering in place would read neighbours that are already overwritten, so the reads are
  // redirected to a private copy.
  if (source == dest) {
    if (!copy.CopyFrom(source)) return 0;
    source = &copy;
  }
  // The copy has to come first: it gives dest its size and its alpha, which FilterRows does not
  // write.
  int ok = dest->CopyFrom(source) &&
           Filter<uint16_t>(kernel, source->Pixels(), dest->Pixels(), source->width, source->height, 65535);
  copy.Free();
  return ok ? 1 : 0;
}

int ConvolutionKernel::ApplyBGRA8(const ConvolutionKernel& kernel, const ImageBGRA8* source, ImageBGRA8* dest) {
  if (!KernelUsable(kernel) || !source || !dest || source->IsEmpty() || dest->IsEmpty()) return 0;
  // Nothing below resizes dest, and FilterRows places output rows by the source's width, so the
  // sizes must agree.
  if (dest->width != source->width || dest->height != source->height) return 0;
  ImageBGRA8 copy;
  if (source == dest) {
    if (!copy.CopyFrom(source)) return 0;
    source = &copy;
  }
  int ok = Filter<uint8_t>(kernel, source->data, dest->data, source->width, source->height, 255);
  copy.Free();
  return ok;
}

// This table and JPEG_NATURAL undo each other and must change together: position 8 (row 1, column
// 0) maps to index 2 here, and JPEG_NATURAL[2] is 8.
const uint8_t JPEG_ZIGZAG[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,
};

const uint8_t JPEG_NATURAL[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// The Loeffler-Ligtenberg-Moschytz factorisation with 13-bit constants.
constexpr int64_t FIX_0_298631336 = 2446;
// Each constant is the value in its name times 2^13, rounded: 0.390180644 * 8192 is about 3196.4.
constexpr int64_t FIX_0_390180644 = 3196;
constexpr int64_t FIX_0_541196100 = 4433;
constexpr int64_t FIX_0_765366865 = 6270;
constexpr int64_t FIX_0_899976223 = 7373;
constexpr int64_t FIX_1_175875602 = 9633;
constexpr int64_t FIX_1_501321110 = 12299;
constexpr int64_t FIX_1_847759065 = 15137;
constexpr int64_t FIX_1_961570560 = 16069;
constexpr int64_t FIX_2_053119869 = 16819;
constexpr int64_t FIX_2_562915447 = 20995;
constexpr int64_t FIX_3_072711026 = 25172;

// Rounds to nearest with halves going up: for n = 3, 12 gives 2 and -12 gives -1. n must be at
// least 1, which is why Forward8 skips the call for a zero shift.
inline int64_t Descale(int64_t x, int n) { return (x + ((int64_t)1 << (n - 1))) >> n; }

// One 8-point forward transform of d[0], d[step], ... into o[0], o[step], ...: the DC and fourth
// terms as (sum + round) >> plainShift (no shift when 0), the product terms >> productShift.
void Forward8(const int64_t* d, int step, int64_t* o, int plainShift, int productShift) {
  // Mirrored inputs are folded into sums, which feed the even outputs, and differences, which feed
  // the odd ones.
  const int64_t tmp0 = d[0] + d[7 * step], tmp7 = d[0] - d[7 * step];
  const int64_t tmp1 = d[step] + d[6 * step], tmp6 = d[step] - d[6 * step];
  const int64_t tmp2 = d[2 * step] + d[5 * step], tmp5 = d[2 * step] - d[5 * step];
  const int64_t tmp3 = d[3 * step] + d[4 * step], tmp4 = d[3 * step] - d[4 * step];

  const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  const int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  // These two outputs involve no constant, so they lack the factor 2^13 of the others;
  // productShift must be plainShift + 13 to keep all eight on one scale.
  o[0] = plainShift ? Descale(tmp10 + tmp11, plainShift) : tmp10 + tmp11;
  o[4 * step] = plainShift ? Descale(tmp10 - tmp11, plainShift) : tmp10 - tmp11;
  const int64_t z1e = (tmp12 + tmp13) * FIX_0_541196100;
  o[2 * step] = Descale(z1e + tmp13 * FIX_0_765366865, productShift);
  o[6 * step] = Descale(z1e + tmp12 * -FIX_1_847759065, productShift);

  int64_t z1 = tmp4 + tmp7, z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
  // Needs the unscaled z3 and z4, so it must precede their reassignment below.
  const int64_t z5 = (z3 + z4) * FIX_1_175875602;
  const int64_t t4 = tmp4 * FIX_0_298631336, t5 = tmp5 * FIX_2_053119869;
  const int64_t t6 = tmp6 * FIX_3_072711026, t7 = tmp7 * FIX_1_501321110;
  z1 *= -FIX_0_899976223;
  z2 *= -FIX_2_562915447;
  z3 = z3 * -FIX_1_961570560 + z5;
  z4 = z4 * -FIX_0_390180644 + z5;
  o[7 * step] = Descale(t4 + z1 + z3, productShift);
  o[5 * step] = Descale(t5 + z2 + z4, productShift);
  o[3 * step] = Descale(t6 + z2 + z3, productShift);
  o[step] = Descale(t7 + z1 + z4, productShift);
}

// One 8-point inverse transform, every output >> shift with rounding.
void Inverse8(const int64_t* in, int step, int64_t* o, int ostep, int shift) {
  int64_t z2 = in[2 * step], z3 = in[6 * step];
  int64_t z1 = (z2 + z3) * FIX_0_541196100;
  const int64_t tmp2e = z1 + z3 * -FIX_1_847759065;
  const int64_t tmp3e = z1 + z2 * FIX_0_765366865;
  z2 = in[0];
  z3 = in[4 * step];
  // The shift by 13 brings these terms to the scale of the constant products they are added to.
  const int64_t tmp0e = (z2 + z3) << 13, tmp1e = (z2 - z3) << 13;
  const int64_t tmp10 = tmp0e + tmp3e, tmp13 = tmp0e - tmp3e;
  const int64_t tmp11 = tmp1e + tmp2e, tmp12 = tmp1e - tmp2e;

  int64_t tmp0 = in[7 * step], tmp1 = in[5 * step], tmp2 = in[3 * step], tmp3 = in[step];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  int64_t z4 = tmp1 + tmp3;
  const int64_t z5 = (z3 + z4) * FIX_1_175875602;
  tmp0 *= FIX_0_298631336;
  tmp1 *= FIX_2_053119869;
  tmp2 *= FIX_3_072711026;
  tmp3 *= FIX_1_501321110;
  z1 *= -FIX_0_899976223;
  z2 *= -FIX_2_562915447;
  z3 = z3 * -FIX_1_961570560 + z5;
  z4 = z4 * -FIX_0_390180644 + z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;
  // Outputs i and 7 - i are the sum and difference of the same even and odd terms.
  o[0] = Descale(tmp10 + tmp3, shift);
  o[7 * ostep] = Descale(tmp10 - tmp3, shift);
  o[1 * ostep] = Descale(tmp11 + tmp2, shift);
  o[6 * ostep] = Descale(tmp11 - tmp2, shift);
  o[2 * ostep] = Descale(tmp12 + tmp1, shift);
  o[5 * ostep] = Descale(tmp12 - tmp1, shift);
  o[3 * ostep] = Descale(tmp13 + tmp0, shift);
  o[4 * ostep] = Descale(tmp13 - tmp0, shift);
}

}  // namespace

void ForwardDct8x8(const int32_t samples[64], int16_t coefficients[64]) {
  int64_t in[64], rows[64], out[64];
  for (int i = 0; i < 64; ++i) in[i] = samples[i];
  // A flat block of k leaves 8k in the first column after this pass; the column pass makes that
  // 64k, and its shift by 3 gives 8k.
  for (int r = 0; r < 8; ++r) Forward8(in + 8 * r, 1, rows + 8 * r, 0, 13);
  // The columns carry the final division by 8 of the JPEG scale.
  for (int c = 0; c < 8; ++c) Forward8(rows + c, 8, out + c, 3, 16);
  // The narrowing does not clamp, so callers must keep samples small enough: a flat block of 4095
  // gives 32760, the last multiple of 8 that fits.
  for (int p = 0; p < 64; ++p) coefficients[JPEG_ZIGZAG[p]] = (int16_t)out[p];
}

void InverseDct8x8(const int16_t coefficients[64], int32_t samples[64]) {
  int64_t in[64], cols[64], out[64];
  for (int p = 0; p < 64; ++p) in[p] = coefficients[JPEG_ZIGZAG[p]];
  // The first pass removes only the 2^13 of the constants; the second shifts by 16 and so also
  // divides by 8. A lone DC of 8k stays 8k down the first column, then becomes k in every sample.
  for (int c = 0; c < 8; ++c) Inverse8(in + c, 8, cols + c, 8, 13);
  for (int r = 0; r < 8; ++r) Inverse8(cols + 8 * r, 1, out + 8 * r, 1, 16);
  for (int i = 0; i < 64; ++i) samples[i] = (int32_t)out[i];
}
