// Gaussian blur and reduction of a 24-megapixel 16-bit picture: the blur at sigma 2 (direct),
// 10 and 40 (reduced by 4 and 16), and the bicubic and advanced reductions to a quarter of each
// side. The pictures are made once; every run writes into the same destination, as callers do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// A smooth gradient with grain, like a photo's content; alpha opaque.
const ImageBGRA16& Photo() {
  // Made at the first call, which each benchmark places before its loop, so this work is not
  // timed.
  static ImageBGRA16 image = [] {
    ImageBGRA16 im;
    im.Create(kWidth, kHeight);
    // A fixed seed gives the same grain in every run, so timings compare like with like.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
      uint16_t* p = im.Row(y);
      for (int32_t x = 0; x < kWidth; ++x, p += 4) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte, 0 to 255, is taken because the low bits of such a generator repeat after
        // short periods.
        const uint32_t grain = seed >> 24;
        // The mask wraps values past 65535: at x = 5999 the gradient is 65524, and a grain of 255
        // adds 4080, which leaves 4068.
        p[0] = (uint16_t)((x * 65535ull / kWidth + grain * 16) & 0xFFFF);
        p[1] = (uint16_t)((y * 65535ull / kHeight + grain * 8) & 0xFFFF);
        // This channel wraps about every ten pixels along x or y: x + y = 10 gives 65530, while 11
        // gives 72083, stored as 6547.
        p[2] = (uint16_t)(((x + y) * 6553ull) & 0xFFFF);
        p[3] = 0xFFFF;
      }
    }
    return im;
  }();
  return image;
}

void BM_GaussBlurBGRA16(benchmark::State& state) {
  const ImageBGRA16& src = Photo();
  const double sigma = (double)state.range(0);
  ImageBGRA16 dst;
  for (auto _ : state) {
    CGaussBlur blur;
    if (!blur.BlurBGRA16(&src, &dst, sigma)) state.SkipWithError("blur failed");
    benchmark::DoNotOptimize(dst.data);
  }
  // Counts source pixels, 24 million per iteration, whatever the output size, so the rates here
  // can be set beside the plain copy's.
  state.SetItemsProcessed(state.iterations() * (int64_t)kWidth * kHeight);
  dst.Free();
}
BENCHMARK(BM_GaussBlurBGRA16)->Arg(2)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReduceBicubic(benchmark::State& state) {
  const ImageBGRA16& src = Photo();
  ImageBGRA16 dst;
  for (auto _ : state) {
    CImageSize size;
    size.m_nSubRangeStart = 0;
    size.m_nSubRangeEnd = 100;
    if (!size.ResampleBicubic(&src, &dst, kWidth / 4, kHeight / 4)) state.SkipWithError("resize failed");
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kWidth * kHeight);
  dst.Free();
}
BENCHMARK(BM_ReduceBicubic)->Unit(benchmark::kMillisecond)->UseRealTime();

// Set up exactly as the bicubic run, to the same 1500 x 1000, so the two times differ only by the
// method called.
void BM_ReduceAdvanced(benchmark::State& state) {
  const ImageBGRA16& src = Photo();
  ImageBGRA16 dst;
  for (auto _ : state) {
    CImageSize size;
    size.m_nSubRangeStart = 0;
    size.m_nSubRangeEnd = 100;
    if (!size.ResampleAdvanced(&src, &dst, kWidth / 4, kHeight / 4)) state.SkipWithError("resize failed");
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kWidth * kHeight);
  dst.Free();
}
BENCHMARK(BM_ReduceAdvanced)->Unit(benchmark::kMillisecond)->UseRealTime();

// Area reduction by whole factors, against one thread copying the source once.
void BM_ReduceArea(benchmark::State& state) {
  const ImageBGRA16& src = Photo();
  const int32_t factor = (int32_t)state.range(0);
  ImageBGRA16 dst;
  for (auto _ : state) {
    CImageSize size;
    size.m_nSubRangeStart = 0;
    size.m_nSubRangeEnd = 100;
    // Both sides must divide evenly for the factor to stay whole: 2, 4 and 8 give 3000 x 2000,
    // 1500 x 1000 and 750 x 500.
    if (!size.ResampleArea(&src, &dst, kWidth / factor, kHeight / factor)) state.SkipWithError("resize failed");
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kWidth * kHeight);
  dst.Free();
}
BENCHMARK(BM_ReduceArea)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpySource(benchmark::State& state) {
  const ImageBGRA16& src = Photo();
  ImageBGRA16 copy;
  copy.Create(kWidth, kHeight);
  // Writing the buffer once beforehand makes the system map its pages now, so the first timed copy
  // does not pay for page faults.
  std::memset(copy.data, 0, copy.byteSize);
  for (auto _ : state) {
    std::memcpy(copy.data, src.data, src.byteSize);
    benchmark::DoNotOptimize(copy.data);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kWidth * kHeight);
  copy.Free();
}
BENCHMARK(BM_MemcpySource)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
