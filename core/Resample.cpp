#include "core/Resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

#include "core/ImageParallel.h"
#include "core/PixelConvert.h"

namespace {

template <class T>
std::unique_ptr<T[]> NewArray(int64_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[(size_t)(n > 0 ? n : 1)]);
}

// The sampled rectangle: the whole picture when none is given or it is 0 wide; otherwise
// clipped to the picture. False when nothing of it lies inside.
bool ResolveRect(const ImageBuffer& src, const ImageRect* rect, ImageRect& out) {
  out = {0, 0, src.width, src.height};
  if (!rect || (int64_t)rect->right - rect->left == 0) return true;
  out.left = std::clamp(rect->left, 0, src.width);
  out.right = std::clamp(rect->right, 0, src.width);
  out.top = std::clamp(rect->top, 0, src.height);
  out.bottom = std::clamp(rect->bottom, 0, src.height);
  return out.right > out.left && out.bottom > out.top;
}

// count positions spread evenly from lo (inclusive) towards hi (exclusive).
void FillPositions(int32_t* table, int64_t count, int32_t lo, int32_t hi) {
  for (int64_t i = 0; i < count; ++i) table[i] = (int32_t)(i * (hi - lo) / count + lo);
}

// More samples than this per axis add nothing and would only risk overflowing the sums.
constexpr int kMaxSamples = 64;

// N x N point-sample average per channel; emit(y, row) receives each averaged output row
// (4 samples per pixel, of the source's sample type). 0 when a table cannot be allocated.
template <class Src, class Emit>
int PointSample(const Src& src, int32_t w, int32_t h, int n, const ImageRect& r, Emit emit) {
  n = std::clamp(n, 1, kMaxSamples);
  auto xs = NewArray<int32_t>((int64_t)w * n);
  auto ys = NewArray<int32_t>((int64_t)h * n);
  if (!xs || !ys) return 0;
  FillPositions(xs.get(), (int64_t)w * n, r.left, r.right);
  FillPositions(ys.get(), (int64_t)h * n, r.top, r.bottom);
  std::atomic<bool> failed{false};
  const uint32_t div = (uint32_t)(n * n);
  using Sample = std::remove_const_t<std::remove_pointer_t<decltype(src.Row(0))>>;
  ForEachRowBand(h, (int64_t)w * n * n, [&](int32_t y0, int32_t y1) {
    auto row = NewArray<Sample>((int64_t)w * 4);
    if (!row) {
      failed = true;
      return;
    }
    for (int32_t y = y0; y < y1; ++y) {
      Sample* o = row.get();
      if (n == 1) {
        const Sample* s = src.Row(ys[y]);
        for (int32_t x = 0; x < w; ++x, o += 4) {
          const Sample* p = s + (size_t)xs[x] * 4;
          o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = p[3];
        }
      } else {
        for (int32_t x = 0; x < w; ++x, o += 4) {
          uint32_t sum[4] = {0, 0, 0, 0};
          for (int b = 0; b < n; ++b) {
            const Sample* s = src.Row(ys[(int64_t)y * n + b]);
            for (int a = 0; a < n; ++a) {
              const Sample* p = s + (size_t)xs[(int64_t)x * n + a] * 4;
              sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
            }
          }
          for (int c = 0; c < 4; ++c) o[c] = (Sample)(sum[c] / div);
        }
      }
      emit(y, row.get());
    }
  });
  return failed ? 0 : 1;
}

// Normalises the requested size; false for a negative one.
bool OutputSize(int32_t& w, int32_t& h) {
  if (w < 0 || h < 0) return false;
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  return true;
}

}  // namespace

int ImageBGRA8::ResampleTo(ImageBGRA8* dst, int32_t w, int32_t h, int n, const ImageRect* rect) const {
  if (!dst || IsEmpty() || !OutputSize(w, h)) return 0;
  if (w == width && h == height) return dst->CopyFrom(this);
  ImageRect r;
  if (!ResolveRect(*this, rect, r)) return 0;
  ImageBGRA8 tmp;
  ImageBGRA8* out = dst == this ? &tmp : dst;
  if (!out->Create(w, h)) return 0;
  int ok = PointSample(*this, w, h, n, r, [&](int32_t y, const uint8_t* row) {
    std::copy(row, row + (size_t)w * 4, out->Row(y));
  });
  if (out == &tmp) {
    if (ok) {
      dst->Free();
      *dst = tmp;
    } else {
      tmp.Free();
    }
  }
  return ok;
}

int ImageBGRA16::ResampleToBGRA8(ImageBGRA8* dst, int32_t w, int32_t h, int n, const ImageRect* rect) const {
  if (!dst || IsEmpty() || !OutputSize(w, h)) return 0;
  if (w == width && h == height) return ToBGRA8(dst);
  ImageRect r;
  if (!ResolveRect(*this, rect, r) || !dst->Create(w, h)) return 0;
  return PointSample(*this, w, h, n, r, [&](int32_t y, const uint16_t* row) {
    ConvertBGRA16PixelsToBGRA8(row, dst->Row(y), w);
  });
}

namespace {

// Corner-aligned source positions of a bilinear pass: integer part, next index (clamped
// to the region) and the 8-bit fraction.
struct LinearAxis {
  std::unique_ptr<int32_t[]> i0, i1;
  std::unique_ptr<uint8_t[]> f;

  bool Build(int32_t outCount, int32_t srcCount) {
    i0 = NewArray<int32_t>(outCount);
    i1 = NewArray<int32_t>(outCount);
    f = NewArray<uint8_t>(outCount);
    if (!i0 || !i1 || !f) return false;
    for (int32_t i = 0; i < outCount; ++i) {
      int64_t pos = 0, frac = 0;
      if (outCount > 1) {
        const int64_t num = (int64_t)i * (srcCount - 1);
        pos = num / (outCount - 1);
        frac = (num * 256 / (outCount - 1)) % 256;
      }
      i0[i] = (int32_t)pos;
      i1[i] = (int32_t)std::min<int64_t>(pos + 1, srcCount - 1);
      f[i] = (uint8_t)frac;
    }
    return true;
  }
};

// channels interleaved samples per pixel; rows given by their start pointers' strides.
template <int kChannels>
int BilinearPass(const uint8_t* src, int64_t srcStride, int32_t regionW, int32_t regionH,
                 uint8_t* dst, int64_t dstStride, int32_t w, int32_t h) {
  LinearAxis ax, ay;
  if (!ax.Build(w, regionW) || !ay.Build(h, regionH)) return 0;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* r0 = src + ay.i0[y] * srcStride;
      const uint8_t* r1 = src + ay.i1[y] * srcStride;
      const int fy = ay.f[y];
      uint8_t* o = dst + y * dstStride;
      for (int32_t x = 0; x < w; ++x) {
        const int fx = ax.f[x];
        const int64_t c0 = (int64_t)ax.i0[x] * kChannels, c1 = (int64_t)ax.i1[x] * kChannels;
        for (int c = 0; c < kChannels; ++c) {
          const int top = r0[c0 + c] * (255 - fx) + r0[c1 + c] * fx;
          const int bottom = r1[c0 + c] * (255 - fx) + r1[c1 + c] * fx;
          o[x * kChannels + c] = (uint8_t)((top * (255 - fy) >> 16) + (bottom * fy >> 16));
        }
      }
    }
  });
  return 1;
}

}  // namespace

int ResampleBilinearBGRA8(const ImageBGRA8* src, ImageBGRA8* dst, int32_t w, int32_t h,
                          int32_t regionW, int32_t regionH) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || src == dst) return 0;
  if (dst->width != w || dst->height != h) return 0;
  const int32_t a = regionW < 0 ? src->width : std::min(regionW, src->width);
  const int32_t b = regionH < 0 ? src->height : std::min(regionH, src->height);
  if (a <= 0 || b <= 0) return 0;
  return BilinearPass<4>(src->data, (int64_t)src->width * 4, a, b, dst->data, (int64_t)w * 4, w, h);
}

int ImageMask8::ResizeBilinear(ImageMask8* dst, int32_t w, int32_t h) const {
  if (!dst || IsEmpty() || !OutputSize(w, h)) return 0;
  ImageMask8 tmp;
  ImageMask8* out = dst == this ? &tmp : dst;
  if (out->IsEmpty() || out->width != w || out->height != h)
    if (!out->Create(w, h)) return 0;
  int ok = 0;
  // The area average covers only reductions; a size that shrinks one side and grows the
  // other goes through the bilinear pass.
  if ((w < width || h < height) && w <= width && h <= height)
    ok = ShrinkAreaAverage(out, w, h, width, height);
  if (!ok) ok = BilinearPass<1>(data, width, width, height, out->data, w, w, h);
  if (out == &tmp) {
    if (ok) {
      dst->Free();
      *dst = tmp;
    } else {
      tmp.Free();
    }
  }
  return ok;
}

namespace {

// Where each source pixel along one axis lands: the output cell it starts in and the
// part (of 1024) it hands on to the next cell when it straddles a cell end.
struct AreaAxis {
  std::unique_ptr<int32_t[]> cell;
  std::unique_ptr<int32_t[]> spill;

  bool Build(int32_t srcCount, int32_t outCount, float span) {
    cell = NewArray<int32_t>(srcCount);
    spill = NewArray<int32_t>(srcCount);
    if (!cell || !spill) return false;
    int32_t k = 0;
    for (int32_t j = 0; j < srcCount; ++j) {
      if (k >= outCount) {  // float rounding ran past the last cell: feed the spare cell
        cell[j] = outCount;
        spill[j] = 0;
        continue;
      }
      const float end = (float)(k + 1) * span;
      const float reach = (float)(j + 1);
      cell[j] = k;
      spill[j] = 0;
      if (reach > end) {
        spill[j] = std::clamp((int32_t)((reach - end) * 1024.0f), 0, 1024);
        ++k;
      } else if (reach == end) {
        ++k;
      }
    }
    return true;
  }
};

}  // namespace

int ImageMask8::ShrinkAreaAverage(ImageMask8* dst, int32_t w, int32_t h, int32_t srcW, int32_t srcH) const {
  if (!dst || IsEmpty() || dst->IsEmpty() || dst == this) return 0;
  if (w <= 0 || h <= 0 || dst->width != w || dst->height != h) return 0;
  if (srcW <= 0 || srcH <= 0 || srcW > width || srcH > height || w > srcW || h > srcH) return 0;
  const float d = (float)srcW / (float)w;
  const float c = (float)srcH / (float)h;
  const int64_t t = (int64_t)(1024.0f * d * c);
  AreaAxis ax, ay;
  if (t <= 0 || !ax.Build(srcW, w, d) || !ay.Build(srcH, h, c)) return 0;
  // Source rows feeding output row r: those starting in it, plus the straddling last row
  // of row r - 1 with its spill.
  auto first = NewArray<int32_t>((int64_t)h + 2);
  if (!first) return 0;
  for (int32_t r = 0, m = 0; r <= h + 1; ++r) {
    while (m < srcH && ay.cell[m] < r) ++m;
    first[r] = m;
  }
  std::atomic<bool> failed{false};
  ForEachRowBand(h, (int64_t)srcW * (int64_t)(c + 1), [&](int32_t r0, int32_t r1) {
    auto acc = NewArray<int64_t>((int64_t)w + 1);  // one spare cell for the last spill
    if (!acc) {
      failed = true;
      return;
    }
    auto addRow = [&](int32_t m, int64_t wy) {
      const uint8_t* s = data + (int64_t)m * width;
      for (int32_t j = 0; j < srcW; ++j) {
        const int64_t v = ax.spill[j];
        const int32_t k = ax.cell[j];
        acc[k] += s[j] * ((1024 - v) * wy >> 10);
        if (v) acc[k + 1] += s[j] * (v * wy >> 10);
      }
    };
    for (int32_t r = r0; r < r1; ++r) {
      std::fill(acc.get(), acc.get() + w + 1, 0);
      if (r > 0 && first[r] > first[r - 1]) {
        const int32_t m = first[r] - 1;
        if (ay.spill[m]) addRow(m, ay.spill[m]);
      }
      for (int32_t m = first[r]; m < first[r + 1]; ++m) addRow(m, 1024 - ay.spill[m]);
      uint8_t* o = dst->Row(r);
      for (int32_t k = 0; k < w; ++k) o[k] = (uint8_t)std::min<int64_t>(255, acc[k] / t);
    }
  });
  return failed ? 0 : 1;
}

void GaussianPassBGRA8(const uint8_t* line, uint8_t* output, int32_t outStep,
                       const int32_t* weights, int taps, int radius, int32_t length) {
  if (!line || !output || !weights || taps <= 0 || radius <= 0) return;
  const int reach = std::min(radius, taps) - 1;  // taps beyond the kernel weigh 0
  for (int32_t j = 0; j < length; ++j) {
    const bool inside = (int64_t)j - (radius - 1) >= 0 && (int64_t)j + (radius - 1) <= length - 1;
    const int lo = (int)std::max<int64_t>(-reach, -(int64_t)j);
    const int hi = (int)std::min<int64_t>(reach, (int64_t)length - 1 - j);
    int32_t sum[4] = {0, 0, 0, 0}, wsum = 0;
    for (int k = lo; k <= hi; ++k) {
      const int32_t wk = weights[k < 0 ? -k : k];
      const uint8_t* p = line + (int64_t)(j + k) * 4;
      sum[0] += wk * p[0], sum[1] += wk * p[1], sum[2] += wk * p[2], sum[3] += wk * p[3];
      wsum += wk;
    }
    uint8_t* o = output + (int64_t)j * outStep;
    for (int c = 0; c < 4; ++c) o[c] = (uint8_t)(inside ? sum[c] >> 11 : sum[c] / wsum);
  }
}

int GaussianBlurNarrowRowsBGRA8(const ImageBGRA8* src, ImageBGRA8* dst, int sigma) {
  if (!src || !dst || src->IsEmpty() || sigma < 1) return 0;
  // The base 2.7188282 (not e) and the 1024 scale give the taps the callers are tuned for.
  int32_t weights[16];
  int taps = 0;
  for (int i = 0; i <= 15; ++i) {
    const int32_t wi = (int32_t)(1024.0 * std::pow(2.7188282, -(double)(i * i) / (2.0 * sigma * sigma)));
    if (wi == 0) break;
    weights[taps++] = wi;
  }
  int32_t total = weights[0];
  for (int i = 1; i < taps; ++i) total += 2 * weights[i];
  for (int i = 0; i < taps; ++i) weights[i] = weights[i] * 2048 / total;

  ImageBGRA8 copy;  // the horizontal pass reads the source while writing the destination
  const ImageBGRA8* in = src;
  if (src == dst) {
    if (!copy.CopyFrom(src)) return 0;
    in = &copy;
  } else if (!dst->CopyFrom(src)) {
    return 0;
  }
  const int32_t w = in->width, h = in->height;
  // The horizontal window radius is the sigma itself, the vertical one the tap count.
  ForEachRowBand(h, (int64_t)w * (2 * (int64_t)sigma - 1), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) GaussianPassBGRA8(in->Row(y), dst->Row(y), 4, weights, taps, sigma, w);
  });
  copy.Free();
  std::atomic<bool> failed{false};
  ForEachRowBand(w, (int64_t)h * (2 * taps - 1), [&](int32_t x0, int32_t x1) {
    auto column = NewArray<uint8_t>((int64_t)h * 4);
    if (!column) {
      failed = true;
      return;
    }
    for (int32_t x = x0; x < x1; ++x) {
      const uint8_t* p = dst->Pixel(x, 0);
      for (int32_t y = 0; y < h; ++y, p += (int64_t)w * 4) std::copy(p, p + 4, column.get() + (int64_t)y * 4);
      GaussianPassBGRA8(column.get(), dst->Pixel(x, 0), w * 4, weights, taps, taps, h);
    }
  });
  return failed ? 0 : 1;
}

float CubicWeight(float distance, float scale) {
  const float x = std::fabs(distance / scale);
  if (x < 1.0f) return 4.65f * x * x * x - 9.66f * x * x + 5.34f;
  if (x < 2.0f) return -4.71f * x * x * x + 23.88f * x * x - 39.0f * x + 20.16f;
  return 0.0f;
}
