// Bilinear enlargement; any other change of size goes to the filtered resampler.
#include "algorithms/geometry/ImageSizeInternal.h"
#include "core/ImageParallel.h"

using namespace image_size_detail;

// Computes each axis's sample positions once, then fills the rows in bands that only read those
// tables. The enlarging path itself reports no progress and has no cancel test.
int CImageSize::ResampleBilinear(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  const int32_t sw = source->width, sh = source->height;
  if (!(W > sw && H > sh)) return ResampleFiltered(source, dest, W, H);
  auto axis = [](int32_t out, int32_t src) {
    auto t = NewArray<AxisSample>(out);
    if (!t) return t;
    for (int32_t j = 0; j < out; ++j) {
      // Multiplying as double keeps j * src from overflowing 32 bits.
      const double x = (double)j * src / out;
      const int32_t x0 = (int32_t)x;
      // The fraction is in 256ths, 0..255. At the last source pixel both indices coincide, so
      // nothing past the edge is read: 2 to 4 pixels gives (0,1,0), (0,1,128), (1,1,0), (1,1,0).
      t[j] = x0 < src - 1 ? AxisSample{x0, x0 + 1, (int32_t)((x - x0) * 256)} : AxisSample{x0, x0, 0};
    }
    return t;
  };
  auto ax = axis(W, sw), ay = axis(H, sh);
  // Both tables must exist before dest is created.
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
