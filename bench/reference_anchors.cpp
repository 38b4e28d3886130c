// Our paths next to OpenCV doing the same job on the same 24-megapixel pictures, in one process:
// Gaussian blur of 8- and 16-bit BGRA at sigma 2 and 10, area reduction to a quarter of each side,
// and growing and shrinking a selection by a disc of radius 32 (OpenCV's dilate and erode with
// the same disc). Border handling: OpenCV replicates the edge, as our blur clamps it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchPair.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"
#include "algorithms/masks/ChannelOP.h"

namespace {

// Runs each image operation twice on shared input, once through CGaussBlur, CImageSize or
// CChannelOP and once through OpenCV. P() holds the input pictures, and View() hands their memory
// to OpenCV, so both halves of a pair read identical pixels. Results go into a separate dst, and
// the inputs must stay unchanged, because later benchmarks read them again. The two halves also
// pass the same row text and size arguments, which have to be edited together.
constexpr int kW = 6000, kH = 4000;

// A smooth gradient with grain, like a photo's content; alpha opaque.
struct Photos {
  // The same picture at 16 and at 8 bits per channel, and a selection mask for growing and
  // shrinking.
  ImageBGRA16 wide;
  ImageBGRA8 eight;
  ImageMask8 ring;
  Photos() {
    wide.Create(kW, kH);
    eight.Create(kW, kH);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y) {
      uint16_t* p = wide.Row(y);
      uint8_t* q = eight.Row(y);
      for (int x = 0; x < kW; ++x, p += 4, q += 4) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t grain = seed >> 24;
        // The ramp spans the full 16-bit range and the mask wraps whatever the grain pushes past
        // it. At x = 3000 with grain 255 the value is 32767 + 4080 = 36847.
        p[0] = (uint16_t)((x * 65535ull / kW + grain * 16) & 0xFFFF);
        p[1] = (uint16_t)((y * 65535ull / kH + grain * 8) & 0xFFFF);
        p[2] = (uint16_t)(((x + y) * 6553ull) & 0xFFFF);
        p[3] = 0xFFFF;
        // The 8-bit picture is the high byte of the 16-bit one, so 36847 becomes 143.
        for (int c = 0; c < 3; ++c) q[c] = (uint8_t)(p[c] >> 8);
        q[3] = 255;
      }
    }
    // A rectangular selection border 40 pixels wide, as the selection commands grow it.
    ring.Create(kW, kH);
    // The loop below writes only the selected pixels, so the rest must be zeroed first.
    std::memset(ring.data, 0, ring.byteSize);
    // The frame keeps at least 400 pixels from the picture's border, so growing it by 32 never
    // reaches the edge.
    for (int y = 400; y < 3600; ++y)
      for (int x = 500; x < 5500; ++x)
        if (x < 540 || x >= 5460 || y < 440 || y >= 3560) *ring.Pixel(x, y) = 255;
  }
};

// Built at the first call and shared by all benchmarks; main makes that call ahead of them.
Photos& P() {
  static Photos p;
  return p;
}

// The Mat only points at the image's pixels and copies nothing, so it must not outlive them. No
// row step is passed, which makes OpenCV assume rows without padding.
cv::Mat View(ImageBGRA16& im) { return cv::Mat(im.height, im.width, CV_16UC4, im.data); }
cv::Mat View(ImageBGRA8& im) { return cv::Mat(im.height, im.width, CV_8UC4, im.data); }
cv::Mat View(ImageMask8& im) { return cv::Mat(im.height, im.width, CV_8UC1, im.data); }

std::string Sigma(benchmark::State& state) { return "sigma " + std::to_string(state.range(0)); }

void Items(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH); }

void BM_OursBlurBGRA8(benchmark::State& state) {
  BenchPair(state, "Gaussian blur BGRA8 " + Sigma(state), "ours");
  ImageBGRA8 dst;
  for (auto _ : state) {
    // A new CGaussBlur is made every round, so its setup is part of the time, while dst is carried
    // from round to round and freed once at the end.
    CGaussBlur blur;
    if (!blur.BlurBGRA8(&P().eight, &dst, (double)state.range(0))) state.SkipWithError("blur failed");
    benchmark::DoNotOptimize(dst.data);
  }
  Items(state);
  dst.Free();
}

void BM_OpenCVBlurBGRA8(benchmark::State& state) {
  BenchPair(state, "Gaussian blur BGRA8 " + Sigma(state), "OpenCV GaussianBlur", cv::getNumThreads());
  // OpenCV allocates dst in the first round and reuses it afterwards, since size and type stay the
  // same.
  cv::Mat src = View(P().eight), dst;
  const double s = (double)state.range(0);
  for (auto _ : state) {
    // The empty size lets OpenCV derive the kernel from sigma; for 8-bit pictures sigma 10 gives
    // 61 x 61.
    cv::GaussianBlur(src, dst, cv::Size(), s, s, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
  Items(state);
}

void BM_OursBlurBGRA16(benchmark::State& state) {
  BenchPair(state, "Gaussian blur BGRA16 " + Sigma(state), "ours");
  ImageBGRA16 dst;
  for (auto _ : state) {
    CGaussBlur blur;
    if (!blur.BlurBGRA16(&P().wide, &dst, (double)state.range(0))) state.SkipWithError("blur failed");
    benchmark::DoNotOptimize(dst.data);
  }
  Items(state);
  dst.Free();
}

void BM_OpenCVBlurBGRA16(benchmark::State& state) {
  BenchPair(state, "Gaussian blur BGRA16 " + Sigma(state), "OpenCV GaussianBlur", cv::getNumThreads());
  cv::Mat src = View(P().wide), dst;
  const double s = (double)state.range(0);
  for (auto _ : state) {
    cv::GaussianBlur(src, dst, cv::Size(), s, s, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
  Items(state);
}

void BM_OursAreaQuarter(benchmark::State& state) {
  BenchPair(state, "area reduction to 1/4, BGRA16", "ours");
  ImageBGRA16 dst;
  for (auto _ : state) {
    CImageSize size;
    size.m_nSubRangeStart = 0;
    size.m_nSubRangeEnd = 100;
    if (!size.ResampleArea(&P().wide, &dst, kW / 4, kH / 4)) state.SkipWithError("resize failed");
    benchmark::DoNotOptimize(dst.data);
  }
  Items(state);
  dst.Free();
}

void BM_OpenCVAreaQuarter(benchmark::State& state) {
  BenchPair(state, "area reduction to 1/4, BGRA16", "OpenCV resize INTER_AREA", cv::getNumThreads());
  cv::Mat src = View(P().wide), dst;
  for (auto _ : state) {
    // The target is 1500 x 1000, so every result pixel averages exactly 4 x 4 source pixels with
    // no fractional weights. The zero scale factors are derived from that size.
    cv::resize(src, dst, cv::Size(kW / 4, kH / 4), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(dst.data);
  }
  Items(state);
}

constexpr int kRadius = 32;

void BM_OursGrow(benchmark::State& state) {
  BenchPair(state, "mask grow, disc r32", "ours");
  CChannelOP op;
  ImageMask8 dst;
  for (auto _ : state) benchmark::DoNotOptimize(op.ExpandMask(&P().ring, &dst, kRadius));
  Items(state);
  dst.Free();
}

void BM_OursShrink(benchmark::State& state) {
  BenchPair(state, "mask shrink, disc r32", "ours");
  CChannelOP op;
  ImageMask8 dst;
  for (auto _ : state) benchmark::DoNotOptimize(op.ShrinkMask(&P().ring, &dst, kRadius, 0));
  Items(state);
  dst.Free();
}

// The same disc as ours: every offset with dx^2 + dy^2 <= r^2.
cv::Mat Disc() {
  // The kernel is 65 x 65 and indices are shifted by the radius, which puts offset (0, 0) at cell
  // (32, 32). Offset (32, 0) is in, as 1024 <= 1024, while (23, 23) with 1058 is out.
  cv::Mat k(2 * kRadius + 1, 2 * kRadius + 1, CV_8U);
  for (int y = -kRadius; y <= kRadius; ++y)
    for (int x = -kRadius; x <= kRadius; ++x) k.at<uint8_t>(y + kRadius, x + kRadius) = x * x + y * y <= kRadius * kRadius;
  return k;
}

// One body serves both directions, so the two differ only in the operation, the labels and the
// border value.
template <bool kGrow>
void OpenCVMorph(benchmark::State& state) {
  BenchPair(state, kGrow ? "mask grow, disc r32" : "mask shrink, disc r32",
            kGrow ? "OpenCV dilate" : "OpenCV erode", cv::getNumThreads());
  const cv::Mat src = View(P().ring), disc = Disc();
  cv::Mat dst;
  // Dilation takes the maximum under the disc and erosion the minimum, so a border of 0 can't
  // raise the one and 255 can't lower the other. Point(-1, -1) centres the disc, and the 1 applies
  // it once.
  for (auto _ : state) {
    // Outside the picture takes no part, as in ours.
    if (kGrow)
      cv::dilate(src, dst, disc, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    else
      cv::erode(src, dst, disc, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    benchmark::DoNotOptimize(dst.data);
  }
  Items(state);
}
// Plain functions around the template give the benchmarks readable names when registered.
void BM_OpenCVDilate(benchmark::State& state) { OpenCVMorph<true>(state); }
void BM_OpenCVErode(benchmark::State& state) { OpenCVMorph<false>(state); }

}  // namespace

// Ours first, then the anchor, for every row; scripts/bench repeats them interleaved.
BENCHMARK(BM_OursBlurBGRA8)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is used because work done on other threads would be missing from the main thread's CPU
// time.
BENCHMARK(BM_OpenCVBlurBGRA8)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursBlurBGRA16)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVBlurBGRA16)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursAreaQuarter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVAreaQuarter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursGrow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVDilate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursShrink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVErode)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  P();  // build the pictures before anything is timed
  benchmark::Initialize(&argc, argv);
  // A mistyped option ends the program with 1 before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
