// Nearest-neighbour resampling: every output pixel copies the source pixel it falls on.
#include <cstring>

#include "algorithms/geometry/ImageSizeInternal.h"
#include "core/ImageParallel.h"

using namespace image_size_detail;

int CImageSize::ResampleNearest(const ImageBGRA16* source, ImageBGRA16* dest, int32_t W, int32_t H) {
  if (!Usable(source, dest, W, H)) return 0;
  const int32_t sw = source->width, sh = source->height;
  auto xs = NewArray<int32_t>(W);
  if (!xs || !CreateImage(dest, W, H)) return 0;
  // Each column's source index is floor(j * sw / W), worked out once here and shared by the rows:
  // 10 source columns to 4 give 0, 2, 5, 7. As j stays below W the result stays below sw, and the
  // 64-bit product cannot overflow.
  for (int32_t j = 0; j < W; ++j) xs[j] = (int32_t)((uint64_t)j * (uint32_t)sw / (uint32_t)W);
  RowTicker ticker(this, true, m_nSubRangeStart, (int64_t)m_nSubRangeEnd - m_nSubRangeStart, H, 40);
  ForEachRowBand(H, W, [&](int32_t y0, int32_t y1) {
    for (int32_t i = y0; i < y1; ++i) {
      const uint64_t* s =
          reinterpret_cast<const uint64_t*>(source->Row((int32_t)((uint64_t)i * (uint32_t)sh / (uint32_t)H)));
      uint64_t* o = reinterpret_cast<uint64_t*>(dest->Row(i));
      // One pixel is four 16-bit channels, so eight bytes move it whole.
      for (int32_t j = 0; j < W; ++j) std::memcpy(o + j, s + xs[j], 8);
      ticker.Tick();
    }
  });
  return 1;
}
