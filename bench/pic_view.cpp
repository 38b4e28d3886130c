// One frame of the picture view (the visible region resampled and drawn, navigator included
// when shown) for a 24 MP ImageBGRA16 in an 800 x 600 picture area at best fit, 100 % and
// 400 %, one pan step, and best fit for 6, 24 and 96 MP: the cost must not follow the picture's
// size. The anchor is a plain copy of the view's pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "ui/controls/PicView.h"

namespace {

constexpr int32_t kViewW = 808, kViewH = 639;  // picture area 800 x 600

// Pictures of 3:2 by megapixels, made once per size.
const ImageBGRA16& Photo(int megapixels) {
  static std::map<int, std::unique_ptr<ImageBGRA16>> made;
  auto& slot = made[megapixels];
  if (!slot) {
    slot = std::make_unique<ImageBGRA16>();
    const int32_t h = megapixels == 6 ? 2000 : megapixels == 24 ? 4000 : 8000;
    const int32_t w = h * 3 / 2;
    slot->Create(w, h);
    for (int32_t y = 0; y < h; ++y) {
      uint16_t* row = slot->Row(y);
      for (int32_t x = 0; x < w; ++x) {
        row[x * 4 + 0] = (uint16_t)(x * 7);
        row[x * 4 + 1] = (uint16_t)(y * 11);
        row[x * 4 + 2] = (uint16_t)((x + y) * 5);
        row[x * 4 + 3] = 65535;
      }
    }
  }
  return *slot;
}

std::unique_ptr<CSPicView> MakeView(const ImageBGRA16& photo) {
  auto view = std::make_unique<CSPicView>();
  view->SetBounds(0, 0, kViewW, kViewH);
  view->EnsureCanvas();
  view->SetImage16(&photo, nullptr);
  return view;
}

// 0 best fit, 1 100 %, 2 400 %.
void Frame(benchmark::State& state) {
  const ImageBGRA16& photo = Photo(24);
  auto view = MakeView(photo);
  if (state.range(0) > 0) {
    view->m_zoom = state.range(0) == 1 ? 1.0 : 4.0;
    view->ScrollTo(photo.width / 2 - 400, photo.height / 2 - 300);
  }
  for (auto _ : state) {
    view->FitPicture();
    benchmark::DoNotOptimize(view->m_canvas.data);
  }
  state.SetLabel(state.range(0) == 0 ? "24 MP best fit" : state.range(0) == 1 ? "24 MP 100%" : "24 MP 400%");
}
BENCHMARK(Frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void PanStep(benchmark::State& state) {
  const ImageBGRA16& photo = Photo(24);
  auto view = MakeView(photo);
  view->m_zoom = 1.0;
  int32_t x = 0;
  for (auto _ : state) {
    x = (x + 50) % (photo.width - 800);
    view->ScrollTo(x, 1000);
    view->FitPicture();
    benchmark::DoNotOptimize(view->m_canvas.data);
  }
  state.SetLabel("24 MP 100% pan by 50 px");
}
BENCHMARK(PanStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BestFitBySize(benchmark::State& state) {
  const ImageBGRA16& photo = Photo((int)state.range(0));
  auto view = MakeView(photo);
  for (auto _ : state) {
    view->FitPicture();
    benchmark::DoNotOptimize(view->m_canvas.data);
  }
  state.SetLabel(std::to_string(state.range(0)) + " MP best fit");
}
BENCHMARK(BestFitBySize)->Arg(6)->Arg(24)->Arg(96)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the view's pixels copied once.
void PlainCopy(benchmark::State& state) {
  ImageBGRA8 a, b;
  a.Create(800, 600);
  b.Create(800, 600);
  std::memset(a.data, 7, a.byteSize);
  for (auto _ : state) {
    std::memcpy(b.data, a.data, a.byteSize);
    benchmark::DoNotOptimize(b.data);
    benchmark::ClobberMemory();
  }
  a.Free();
  b.Free();
}
BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
