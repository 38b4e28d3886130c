#include "core/AreaReduce.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/ImageParallel.h"
#include "platform/Failure.h"

namespace {

// One axis in units of 1 / out of a source pixel: output cell i spans [i src, (i + 1) src),
// source pixel j spans [j out, (j + 1) out). Each cell lists the source pixels it overlaps with
// the overlap as their weight; the weights of a cell sum to src.
struct AreaAxis {
  std::vector<int32_t> first;   // per cell: index of its first tap, one extra at the end
  std::vector<int32_t> source;  // per tap: source pixel
  std::vector<uint32_t> weight;  // per tap: overlap

  bool Build(int32_t src, int32_t out) {
    return platform::TryRun([&] {
      first.assign((size_t)out + 1, 0);
      source.reserve((size_t)src + (size_t)out);
      weight.reserve((size_t)src + (size_t)out);
      for (int32_t i = 0; i < out; ++i) {
        first[(size_t)i] = (int32_t)source.size();
        const int64_t a = (int64_t)i * src, b = a + src;
        for (int64_t j = a / out; j * out < b; ++j) {
          const int64_t lo = std::max(a, j * out), hi = std::min(b, (j + 1) * out);
          if (hi <= lo) continue;
          source.push_back((int32_t)j);
          weight.push_back((uint32_t)(hi - lo));
        }
      }
      first[(size_t)out] = (int32_t)source.size();
    });
  }
};

}  // namespace

int ReduceAreaAverageBGRA8(const ImageBGRA8* src, ImageBGRA8* dst, int32_t w, int32_t h) {
  if (!src || !dst || src == dst || src->IsEmpty() || w < 1 || h < 1) return 0;
  const int32_t W = src->width, H = src->height;
  AreaAxis ax, ay;
  if (!ax.Build(W, w) || !ay.Build(H, h)) return 0;
  if (!dst->Create(w, h)) return platform::Fail("memory", "out of memory", ENOMEM);
  // A horizontal sum is at most 255 W (fits 32 bits); the full sum 255 W H fits 64 bits.
  const int64_t total = (int64_t)W * H;
  std::atomic<bool> failed{false};
  ForEachRowBand(h, (int64_t)w * (W / w + 1) * (H / h + 1), [&](int32_t r0, int32_t r1) {
    std::vector<uint32_t> row;
    std::vector<int64_t> acc;
    if (!platform::TryResize(row, (size_t)w * 4) || !platform::TryResize(acc, (size_t)w * 4)) {
      failed = true;
      return;
    }
    for (int32_t r = r0; r < r1; ++r) {
      std::fill(acc.begin(), acc.end(), 0);
      for (int32_t t = ay.first[(size_t)r]; t < ay.first[(size_t)r + 1]; ++t) {
        const uint8_t* s = src->Row(ay.source[(size_t)t]);
        const int64_t wy = ay.weight[(size_t)t];
        for (int32_t i = 0; i < w; ++i) {
          uint32_t b = 0, g = 0, rr = 0, a = 0;
          for (int32_t k = ax.first[(size_t)i]; k < ax.first[(size_t)i + 1]; ++k) {
            const uint8_t* p = s + (size_t)ax.source[(size_t)k] * 4;
            const uint32_t wx = ax.weight[(size_t)k];
            b += p[0] * wx, g += p[1] * wx, rr += p[2] * wx, a += p[3] * wx;
          }
          row[(size_t)i * 4 + 0] = b, row[(size_t)i * 4 + 1] = g;
          row[(size_t)i * 4 + 2] = rr, row[(size_t)i * 4 + 3] = a;
        }
        for (size_t c = 0; c < acc.size(); ++c) acc[c] += wy * row[c];
      }
      uint8_t* o = dst->Row(r);
      for (size_t c = 0; c < acc.size(); ++c) o[c] = (uint8_t)((acc[c] + total / 2) / total);
    }
  });
  if (failed) return platform::Fail("memory", "out of memory", ENOMEM);
  return 1;
}
