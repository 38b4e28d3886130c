// The pieces that the resamplers of CImageSize share, each resampler in its own file beside the
// dispatcher (ImageSize.cpp).
#pragma once
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "algorithms/geometry/ImageSize.h"

namespace image_size_detail {

template <class T>
std::unique_ptr<T[]> NewArray(int64_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[(size_t)std::max<int64_t>(n, 1)]);
}

template <class Image>
struct Temp : Image {
  ~Temp() { this->Free(); }
};

// Creates image at w x h and asks for large pages when it is big: its first touch is the write.
int CreateImage(ImageBGRA16* image, int32_t w, int32_t h);

inline bool Usable(const ImageBGRA16* source, const ImageBGRA16* dest, int32_t w, int32_t h) {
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

}  // namespace image_size_detail
