// Content-aware scaling and inpainting on photo-sized pictures.
//  - Seam preparation of a 3000 x 2000 photo (1500 x 1000 half size, every seam ordered) against a
//    plain single-thread ordering that recomputes everything per seam; the maps must be identical.
//  - Inpainting of a 300 x 200 region of a 4000 x 3000 photo at the measured block size, against
//    OpenCV's inpaint (Telea, radius 5) on the same mask and picture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#include <vector>

#include "bench/BenchPhoto.h"
#include "bench/SeamOrderReference.h"
#include "algorithms/filters/ImageInpainting.h"
#include "algorithms/geometry/ContentAwareScale.h"
#include "core/ImageCodec.h"

namespace {

ImageBGRA16* MakePhoto(int w, int h, unsigned seed) {
  const std::vector<uint8_t> jpeg = MakeBenchJpeg(w, h, seed);
  ImageBGRA8 eight;
  (void)DecodeImageMemory(jpeg.data(), (uint32_t)jpeg.size(), platform::kCodecJpeg, platform::kCodecNoSideLimit, &eight);
  auto* photo = new ImageBGRA16;
  photo->FromBGRA8(&eight, 0);
  eight.Free();
  return photo;
}

ImageBGRA16& SeamPhoto() {
  static ImageBGRA16* p = MakePhoto(3000, 2000, 7);
  return *p;
}

int Prepare(CContentAwareScale& scale) {
  static ContentAwareScaleParams p;
  p.prepare = 1;
  scale.m_pSource = &SeamPhoto();
  scale.m_pParams = &p;
  return scale.Run();
}

// Checked once: the fast ordering must give the reference's maps.
bool MapsAgree() {
  static const bool agree = [] {
    CContentAwareScale scale;
    if (!Prepare(scale)) return false;
    const seam_reference::Maps ref = seam_reference::Prepare(SeamPhoto(), nullptr);
    const size_t n = (size_t)ref.w2 * ref.h2;
    const bool same = std::memcmp(scale.m_pWidthMap.get(), ref.width.data(), n * 2) == 0 &&
                      std::memcmp(scale.m_pHeightMap.get(), ref.height.data(), n * 2) == 0;
    std::fprintf(stderr, "seam maps %s the reference\n", same ? "equal" : "DIFFER FROM");
    return same;
  }();
  return agree;
}

void BM_SeamPrepare(benchmark::State& state) {
  if (!MapsAgree()) {
    state.SkipWithError("maps differ from the reference");
    return;
  }
  for (auto _ : state) {
    CContentAwareScale scale;
    benchmark::DoNotOptimize(Prepare(scale));
  }
}

void BM_SeamPrepareReference(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(seam_reference::Prepare(SeamPhoto(), nullptr).width.data());
}

// Producing a size from prepared maps: what each move of the dialog's size control costs.
void BM_SeamApply(benchmark::State& state) {
  static CContentAwareScale* scale = [] {
    auto* s = new CContentAwareScale;
    Prepare(*s);
    return s;
  }();
  ContentAwareScaleParams p;
  p.targetWidth = state.range(0) ? 1800 : 3000;
  p.targetHeight = state.range(0) ? 2000 : 1200;
  ImageBGRA16 out;
  scale->m_pDest = &out;
  scale->m_pParams = &p;
  for (auto _ : state) benchmark::DoNotOptimize(scale->Run());
  out.Free();
}

struct InpaintCase {
  ImageBGRA16* photo = nullptr;
  ImageMask8 mask;
  int32_t blockSize = 0;
  cv::Mat bgr, cvMask;
  InpaintCase() {
    photo = MakePhoto(4000, 3000, 11);
    mask.Create(4000, 3000);
    std::memset(mask.data, 0, mask.byteSize);
    // A 300 x 200 ellipse in the middle.
    for (int y = 1400; y < 1600; ++y)
      for (int x = 1850; x < 2150; ++x) {
        const double dx = (x - 2000 + 0.5) / 150.0, dy = (y - 1500 + 0.5) / 100.0;
        if (dx * dx + dy * dy <= 1.0) *mask.Pixel(x, y) = 255;
      }
    blockSize = CImageInpainting::MeasureRegionWidth(&mask);
    ImageBGRA8 eight;
    photo->ToBGRA8(&eight);
    bgr.create(3000, 4000, CV_8UC3);
    cvMask.create(3000, 4000, CV_8UC1);
    for (int y = 0; y < 3000; ++y) {
      const uint8_t* s = eight.Row(y);
      uint8_t* d = bgr.ptr<uint8_t>(y);
      for (int x = 0; x < 4000; ++x) d[x * 3] = s[x * 4], d[x * 3 + 1] = s[x * 4 + 1], d[x * 3 + 2] = s[x * 4 + 2];
      std::memcpy(cvMask.ptr<uint8_t>(y), mask.Row(y), 4000);
    }
    eight.Free();
  }
};

InpaintCase& Inpaint() {
  static InpaintCase* c = new InpaintCase;
  return *c;
}

void BM_Inpaint(benchmark::State& state) {
  InpaintCase& c = Inpaint();
  ImageBGRA16 out;
  int ok = 1;
  for (auto _ : state) {
    InpaintingParams p;
    p.mask = &c.mask;  // not feathered: the mask stays as it is between runs
    p.blockSize = c.blockSize;
    CImageInpainting fill;
    fill.m_pSource = c.photo;
    fill.m_pDest = &out;
    fill.m_pParams = &p;
    ok &= fill.Run();
  }
  if (!ok) state.SkipWithError("inpainting failed");
  state.counters["blockSize"] = c.blockSize;
  out.Free();
}

// The block size of smart erase: several blurs of the whole mask.
void BM_MeasureRegionWidth(benchmark::State& state) {
  InpaintCase& c = Inpaint();
  for (auto _ : state) benchmark::DoNotOptimize(CImageInpainting::MeasureRegionWidth(&c.mask));
}

void BM_InpaintTelea(benchmark::State& state) {
  InpaintCase& c = Inpaint();
  cv::Mat out;
  for (auto _ : state) {
    cv::inpaint(c.bgr, c.cvMask, out, 5.0, cv::INPAINT_TELEA);
    benchmark::DoNotOptimize(out.data);
  }
}

}  // namespace

BENCHMARK(BM_SeamPrepare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SeamPrepareReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SeamApply)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Inpaint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MeasureRegionWidth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InpaintTelea)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_MAIN();
