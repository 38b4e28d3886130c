// The five-by-five sampler: a kernel of bilinear samples spaced a fraction of an output pixel
// apart. The filtered resampler uses a 3 x 3 box of them, the sharpening reduction of the
// advanced method a sharpening kernel.
#include <cmath>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSizeInternal.h"
#include "core/ImageParallel.h"

using namespace image_size_detail;

namespace {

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
