#include "core/PixelConvert.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

#include "core/ImageParallel.h"
#include "platform/Parallel.h"

namespace {

// sRGB and Adobe RGB (1998) share red and blue primaries: only green is mixed in. The mix
// weights 0.958839 / 0.041166 (blue) and 0.715146 / 0.284856 (red) in 32-bit fixed point; for
// every pair of decoded codes these give exactly the truncated double-precision mix.
inline uint16_t MixBlue(uint32_t b, uint32_t g) {
  return (uint16_t)((b * 4118182146ull + g * 176806623ull + 65536) >> 32);
}
inline uint16_t MixRed(uint32_t r, uint32_t g) {
  return (uint16_t)((r * 3071528681ull + g * 1223447203ull + 4096) >> 32);
}

inline void Pixel8To16(const uint8_t* s, uint16_t* d) {
  const uint32_t g = SrgbDecodeTable[s[1]];
  d[0] = MixBlue(SrgbDecodeTable[s[0]], g);
  d[1] = (uint16_t)g;
  d[2] = MixRed(SrgbDecodeTable[s[2]], g);
  d[3] = s[3] == 255 ? 0xFFFF : (uint16_t)(s[3] << 8);
}

inline int Clamp16(int v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }
inline int Clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The inverse green mix, truncated and clamped before encoding: r + 0.39832 (r - g) and
// b + 0.0429289 (b - g) in 32-bit fixed point. For all 16-bit inputs this equals the double-
// precision form; the red bias makes the exact products at multiples of 12500 floor as doubles do.
inline int RedBack(int r, int g) { return Clamp16(r + (int)(((int64_t)(r - g) * 1710771373 + (1 << 18)) >> 32)); }
inline int BlueBack(int b, int g) { return Clamp16(b + (int)(((int64_t)(b - g) * 184378221) >> 32)); }

inline void Pixel16To8(const uint16_t* s, uint8_t* d) {
  const int b = s[0], g = s[1], r = s[2];
  d[0] = SrgbEncodeTable[BlueBack(b, g)];
  d[1] = SrgbEncodeTable[g];
  d[2] = SrgbEncodeTable[RedBack(r, g)];
  d[3] = (uint8_t)(s[3] >> 8);
}

void Row8To16(const uint8_t* s, uint16_t* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) Pixel8To16(s + i * 4, d + i * 4);
}

void Row16To8(const uint16_t* s, uint8_t* d, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Pixel16To8(s + i * 4, d + i * 4);
    Pixel16To8(s + i * 4 + 4, d + i * 4 + 4);
    Pixel16To8(s + i * 4 + 8, d + i * 4 + 8);
    Pixel16To8(s + i * 4 + 12, d + i * 4 + 12);
  }
  for (; i < n; ++i) Pixel16To8(s + i * 4, d + i * 4);
}

// Runs fn(begin, end) over pixel runs of a flat array, in parallel when it is long.
template <class F>
void ForEachPixelRun(int64_t count, F&& fn) {
  constexpr int64_t kRun = 4096;
  if (count <= 0) return;
  int64_t runs = (count + kRun - 1) / kRun;
  if (runs > INT32_MAX) runs = INT32_MAX;  // cannot happen for images below 2^31 bytes
  ForEachRowBand((int32_t)runs, kRun, [&](int32_t r0, int32_t r1) {
    int64_t b = r0 * kRun, e = std::min<int64_t>(count, (int64_t)r1 * kRun);
    fn(b, e);
  });
}

bool SameSize(const ImageBuffer& a, const ImageBuffer& b) {
  return a.width == b.width && a.height == b.height;
}

}  // namespace

int ConvertBGRA8ToBGRA16(const ImageBGRA8* src, ImageBGRA16* dst) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || !SameSize(*src, *dst)) return 0;
  const int32_t w = src->width;
  ForEachRowBand(src->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) Row8To16(src->Row(y), dst->Row(y), w);
  });
  return 1;
}

int ConvertBGRA16ToBGRA8(const ImageBGRA16* src, ImageBGRA8* dst) {
  if (!src || !dst || src->IsEmpty() || dst->IsEmpty() || !SameSize(*src, *dst)) return 0;
  const int32_t w = src->width;
  ForEachRowBand(src->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) Row16To8(src->Row(y), dst->Row(y), w);
  });
  return 1;
}

void ConvertBGRA16PixelsToBGRA8(const uint16_t* src, uint8_t* dst, int64_t count) {
  if (!src || !dst) return;
  ForEachPixelRun(count, [&](int64_t b, int64_t e) { Row16To8(src + b * 4, dst + b * 4, e - b); });
}

int ImageBGRA16::FromBGRA8(const ImageBGRA8* src, int mode) {
  if (!src || src->IsEmpty() || !Create(src->width, src->height)) return 0;
  if (mode != 2) return ConvertBGRA8ToBGRA16(src, this);
  // Already in the Adobe RGB primaries: decode the codes, no matrix.
  const int32_t w = width;
  ForEachRowBand(height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* s = src->Row(y);
      uint16_t* d = Row(y);
      for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
        d[0] = SrgbDecodeTable[s[0]];
        d[1] = SrgbDecodeTable[s[1]];
        d[2] = SrgbDecodeTable[s[2]];
        d[3] = s[3] == 255 ? 0xFFFF : (uint16_t)(s[3] << 8);
      }
    }
  });
  return 1;
}

int ImageBGRA16::ToBGRA8(ImageBGRA8* dst) const {
  if (!dst || IsEmpty() || !dst->Create(width, height)) return 0;
  return ConvertBGRA16ToBGRA8(this, dst);
}

int ImageBGRA16::ToGray8(ImageMask8* dst) const {
  if (!dst || IsEmpty() || !dst->Create(width, height)) return 0;
  const int32_t w = width;
  ForEachRowBand(height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = Row(y);
      uint8_t* d = dst->Row(y);
      for (int32_t x = 0; x < w; ++x, s += 4)
        d[x] = SrgbEncodeTable[(6 * s[1] + 3 * s[2] + s[0]) / 10];
    }
  });
  return 1;
}

// Error diffusion. The modified samples of a row live in a ring of row buffers, so the
// source stays untouched. Rows run as a wavefront: a row may convert column x once the
// row above has passed x, since every error it receives from above comes from columns
// x - 1 and x of that row. Rows are claimed strictly in order, so the row a worker waits
// for is always held by a running worker, and the result equals the serial pass. A worker
// that must wait spins only briefly and then sleeps on the row's progress counter, so
// descheduled or oversubscribed threads cost time once instead of a storm of yields.
namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct DitherJob {
  static constexpr int32_t kChunk = 512;
  static constexpr int kSpins = 256;

  const ImageBGRA16* src;
  ImageBGRA8* dst;
  int32_t ringSize;
  int32_t* ring;                  // ringSize rows of 3 * width samples (B, G, R)
  std::atomic<int32_t>* done;     // pixels finished per row
  std::atomic<int32_t> nextRow{0};

  int32_t* RowBuffer(int32_t y) { return ring + (int64_t)(y % ringSize) * 3 * src->width; }

  void LoadRow(int32_t y) {
    const uint16_t* s = src->Row(y);
    int32_t* b = RowBuffer(y);
    for (int32_t x = 0; x < src->width; ++x, s += 4, b += 3) {
      b[0] = s[0];
      b[1] = s[1];
      b[2] = s[2];
    }
  }

  void WaitFor(int32_t row, int32_t need) {
    std::atomic<int32_t>& a = done[row];
    int32_t v = a.load(std::memory_order_acquire);
    for (int spin = 0; v < need && spin < kSpins; ++spin) {
      CpuRelax();
      v = a.load(std::memory_order_acquire);
    }
    while (v < need) {
      a.wait(v, std::memory_order_acquire);
      v = a.load(std::memory_order_acquire);
    }
  }

  void RunRow(int32_t y) {
    const int32_t w = src->width, h = src->height;
    const bool passOn = y < h - 1;
    int32_t* cur = RowBuffer(y);
    int32_t* below = passOn ? RowBuffer(y + 1) : nullptr;
    if (y == 0) LoadRow(0);
    // The slot of row y + 1 last held row y + 1 - ringSize. Rows finish in order, so that row is
    // done by now; acquiring its end orders our writes after its last use of the slot.
    if (passOn && y + 1 >= ringSize)
      WaitFor(y + 1 - ringSize, w);
    if (passOn) LoadRow(y + 1);
    const uint16_t* s = src->Row(y);
    uint8_t* d = dst->Row(y);
    int carry[3] = {0, 0, 0};
    for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
      const int32_t x1 = std::min(w, x0 + kChunk);
      if (y > 0) WaitFor(y - 1, x1);
      for (int32_t x = x0; x < x1; ++x) {
        int32_t* p = cur + x * 3;
        const int b = Clamp16(p[0] + carry[0]);
        const int g = Clamp16(p[1] + carry[1]);
        const int r = Clamp16(p[2] + carry[2]);
        const int lb = BlueBack(b, g), lr = RedBack(r, g);
        const uint8_t cb = SrgbEncodeTable[lb], cg = SrgbEncodeTable[g], cr = SrgbEncodeTable[lr];
        uint8_t* o = d + x * 4;
        o[0] = cb;
        o[1] = cg;
        o[2] = cr;
        o[3] = (uint8_t)(s[x * 4 + 3] >> 8);
        if (passOn && x < w - 1) {
          const int e[3] = {lb - SrgbDecodeTable[cb], g - SrgbDecodeTable[cg], lr - SrgbDecodeTable[cr]};
          int32_t* q = below + x * 3;
          for (int c = 0; c < 3; ++c) {
            carry[c] = 2 * e[c] / 5;
            q[c] = Clamp16(q[c] + 2 * e[c] / 5);
            q[c + 3] = Clamp16(q[c + 3] + e[c] / 5);
          }
        } else {
          carry[0] = carry[1] = carry[2] = 0;
        }
      }
      done[y].store(x1, std::memory_order_release);
      done[y].notify_all();
    }
  }

  void Work() {
    for (;;) {
      int32_t y = nextRow.fetch_add(1, std::memory_order_relaxed);
      if (y >= src->height) return;
      RunRow(y);
    }
  }
};

}  // namespace

int ImageBGRA16::ToBGRA8Dithered(ImageBGRA8* dst) const {
  if (!dst || IsEmpty() || !dst->Create(width, height)) return 0;
  int32_t workers = 1;
  if ((int64_t)width * height >= kImageParallelMinWork)
    workers = std::clamp<int32_t>(platform::ParallelConcurrency(), 1, 64);
  // Narrow pictures have too little work per row to feed a long pipeline.
  workers = std::min<int32_t>({workers, height, std::max<int32_t>(1, width / DitherJob::kChunk + 1)});
  // At most `workers` rows are in flight, and each also fills the row below it.
  const int32_t ringSize = std::min(height, workers + 2);
  std::unique_ptr<int32_t[]> ring(new (std::nothrow) int32_t[(size_t)ringSize * 3 * width]);
  std::unique_ptr<std::atomic<int32_t>[]> done(new (std::nothrow) std::atomic<int32_t>[height]);
  if (!ring || !done) return 0;
  for (int32_t y = 0; y < height; ++y) done[y].store(0, std::memory_order_relaxed);
  DitherJob job{this, dst, ringSize, ring.get(), done.get()};
  if (workers == 1) {
    job.Work();
  } else {
    platform::ParallelForEach(0, workers, [&](int64_t) { job.Work(); });
  }
  return 1;
}

void ImageBGRA8::AdobeRGBToSRGB() {
  if (IsEmpty()) return;
  const int32_t w = width;
  ForEachRowBand(height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* p = Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) {
        const double r = AdobeDecodeTable[p[2]], g = AdobeDecodeTable[p[1]], b = AdobeDecodeTable[p[0]];
        const double X = 0.57667 * r + 0.18556 * g + 0.18823 * b;
        const double Y = 0.29734 * r + 0.62736 * g + 0.07529 * b;
        const double Z = 0.02703 * r + 0.07069 * g + 0.99134 * b;
        const double R = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
        const double G = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
        const double B = 0.0557 * X - 0.204 * Y + 1.057 * Z;
        p[2] = SrgbEncodeTable[(int)std::clamp(R, 0.0, 65535.0)];
        p[1] = SrgbEncodeTable[(int)std::clamp(G, 0.0, 65535.0)];
        p[0] = SrgbEncodeTable[(int)std::clamp(B, 0.0, 65535.0)];
      }
    }
  });
}

// YCbCr in integers with flooring shifts; Y lands in the R slot, Cb in G, Cr in B.
template <class T, int kMax, int kHalf>
static void ForwardYCbCr(T* p) {
  const int b = p[0], g = p[1], r = p[2];
  const int y = (601 * g + 306 * r + 117 * b) >> 10;
  p[2] = (T)y;
  p[1] = (T)std::clamp(((b - y) * 579 >> 10) + kHalf, 0, kMax);
  p[0] = (T)std::clamp(((r - y) * 730 >> 10) + kHalf, 0, kMax);
}

template <class T, int kMax, int kHalf>
static void InverseYCbCr(T* p) {
  const int y = p[2], cb = p[1], cr = p[0];
  p[2] = (T)std::clamp(y + ((1437 * cr - 1437 * kHalf) >> 10), 0, kMax);
  p[1] = (T)std::clamp(y - ((731 * cr + 352 * cb - 1083 * kHalf) >> 10), 0, kMax);
  p[0] = (T)std::clamp(y + ((1812 * cb - 1812 * kHalf) >> 10), 0, kMax);
}

template <class Img, class Fn>
static void ForEachPixel(Img* img, Fn fn) {
  if (img->IsEmpty()) return;
  const int32_t w = img->width;
  ForEachRowBand(img->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      auto* p = img->Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) fn(p);
    }
  });
}

void ImageBGRA8::RGBToYCbCr() { ForEachPixel(this, ForwardYCbCr<uint8_t, 255, 128>); }
void ImageBGRA8::YCbCrToRGB() { ForEachPixel(this, InverseYCbCr<uint8_t, 255, 128>); }
void ImageBGRA16::RGBToYCbCr() { ForEachPixel(this, ForwardYCbCr<uint16_t, 65535, 0x8000>); }
void ImageBGRA16::YCbCrToRGB() { ForEachPixel(this, InverseYCbCr<uint16_t, 65535, 0x8000>); }

double HueToChannel(double p, double q, double h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (6 * h < 1) return p + (q - p) * 6 * h;
  if (2 * h < 1) return q;
  if (3 * h < 2) return p + (q - p) * (2.0 / 3 - h) * 6;
  return p;
}

static void PixelToHSL(uint16_t* px) {
  const double r = px[2] / 65535.0, g = px[1] / 65535.0, b = px[0] / 65535.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  double h = 0, s = 0;
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    const double dr = ((mx - r) / 6 + d / 2) / d;
    const double dg = ((mx - g) / 6 + d / 2) / d;
    const double db = ((mx - b) / 6 + d / 2) / d;
    if (r == mx)
      h = db - dg;
    else if (g == mx)
      h = 1.0 / 3 + dr - db;
    else
      h = 2.0 / 3 + dg - dr;
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
  }
  px[2] = (uint16_t)(h * 65535);
  px[1] = (uint16_t)(s * 65535);
  px[0] = (uint16_t)(l * 65535);
}

static void PixelFromHSL(uint16_t* px) {
  if (px[1] == 0) {
    px[2] = px[1] = px[0];
    return;
  }
  const double h = px[2] / 65535.0, s = px[1] / 65535.0, l = px[0] / 65535.0;
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  px[2] = (uint16_t)(HueToChannel(p, q, h + 1.0 / 3) * 65535);
  px[1] = (uint16_t)(HueToChannel(p, q, h) * 65535);
  px[0] = (uint16_t)(HueToChannel(p, q, h - 1.0 / 3) * 65535);
}

void ConvertBGRA16ToHSL(uint16_t* pixels, int64_t count) {
  if (!pixels) return;
  ForEachPixelRun(count, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) PixelToHSL(pixels + i * 4);
  });
}

void ConvertHSLToBGRA16(uint16_t* pixels, int64_t count) {
  if (!pixels) return;
  ForEachPixelRun(count, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) PixelFromHSL(pixels + i * 4);
  });
}
