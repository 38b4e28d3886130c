// One frame of the edit view: RenderView and Draw of a 1900 x 1000 view on a 6000 x 4000
// document of three layers (one blended at half opacity), after a pan step at 1:1 and after a
// zoom step from best fit. The anchor is copying the same area to a window with XShmPutImage
// when a display is there (run under xvfb-run), else a memcpy of the area's pixels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#include "core/QWDoc.h"
#include "editor/EditView.h"
#include "platform/Present.h"
#include "platform/Window.h"
#include "platform/WindowHeadless.h"
#include "ui/host/RenderWindow.h"

namespace {

constexpr int32_t kViewWidth = 1900 + kEditScrollRoom;
constexpr int32_t kViewHeight = 1000 + kEditToolBarHeight + kEditScrollRoom;

// The view without its bars: composition and drawing only.
class BenchView : public CSEditView {
 public:
  int OnCreate() override { return 1; }
};

void Fill(ImageBGRA16& img, int32_t w, int32_t h, uint16_t alpha, unsigned seed) {
  img.Create(w, h);
  uint32_t v = seed;
  for (int32_t y = 0; y < h; ++y) {
    uint16_t* p = img.Row(y);
    for (int32_t x = 0; x < w; ++x, p += 4) {
      v = v * 1664525u + 1013904223u;
      p[0] = (uint16_t)(x * 11 + (v >> 26));
      p[1] = (uint16_t)(y * 17 + (v >> 27));
      p[2] = (uint16_t)((x ^ y) * 13);
      p[3] = alpha;
    }
  }
}

struct Scene {
  Scene() {
    window = std::make_unique<CRenderWindow>();
    window->m_startRenderThread = 0;
    platform::HeadlessOptions o;
    o.workWidth = kViewWidth;
    o.workHeight = kViewHeight;
    ok = window->CreateRenderWindow(std::make_unique<platform::HeadlessWindow>(o));
    ImageBGRA16 img;
    Fill(img, 6000, 4000, 0xFFFF, 1);
    doc.AddLayer(&img, u"Background", -1);
    img.Free();
    Fill(img, 4200, 3000, 0xC000, 2);
    doc.AddLayer(&img, u"Blended", -1);
    img.Free();
    doc.layers[1]->blendMode = 7;  // overlay
    doc.layers[1]->opacity = 128;
    Fill(img, 2500, 1800, 0xFFFF, 3);
    doc.AddLayer(&img, u"Top", -1);
    img.Free();
    ok = ok && view.Create(nullptr, window.get(), 1, RECT{0, 0, kViewWidth, kViewHeight}, 1);
    view.SetDocument(&doc);
    view.SetBounds(0, 0, kViewWidth, kViewHeight);
  }
  ~Scene() {
    view.Destroy(0);
    if (ok) window->DestroyWindow();
  }
  std::unique_ptr<CRenderWindow> window;
  CQWDoc doc;
  BenchView view;
  int ok = 0;
};

void PanStepAtOneToOne(benchmark::State& state) {
  Scene s;
  if (!s.ok) return state.SkipWithError("no view");
  s.view.m_zoom = 1.0;
  s.view.SetScrollPosition(1000, 1000);
  uint32_t tick = 0;
  int32_t step = 16;
  for (auto _ : state) {
    if (s.view.m_visible.left + step > 3000 || s.view.m_visible.left + step < 1000) step = -step;
    s.view.SetScrollPosition(s.view.m_visible.left + step, s.view.m_visible.top);
    s.view.Draw(tick += 40);
  }
  state.SetLabel("1900x1000 at 1:1");
}
BENCHMARK(PanStepAtOneToOne)->Unit(benchmark::kMillisecond)->UseRealTime();

void ZoomStepFromFit(benchmark::State& state) {
  Scene s;
  if (!s.ok) return state.SkipWithError("no view");
  s.view.BestFit();
  const double fit = s.view.m_zoom;
  uint32_t tick = 0;
  for (auto _ : state) {
    s.view.m_zoom = fit;
    s.view.ZoomStep(1, POINT{3000, 2000});
    s.view.Draw(tick += 40);
  }
  state.SetLabel("fit " + std::to_string(fit) + " -> " + std::to_string(s.view.m_zoom));
}
BENCHMARK(ZoomStepFromFit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same area's pixels sent to a window (XShm under a display), else copied.
void AnchorPutArea(benchmark::State& state) {
  std::vector<uint8_t> pixels((size_t)1900 * 1000 * 4, 0x80);
  // A render window on the display (one that has only just started may refuse the first
  // connections), and a presenter of our own on its window.
  std::unique_ptr<CRenderWindow> shown;
  std::unique_ptr<platform::Presenter> presenter;
  for (int attempt = 0; attempt < 30 && !presenter && getenv("DISPLAY"); ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::unique_ptr<platform::Window> x11 = platform::CreateX11Window();
    if (!x11) continue;
    shown = std::make_unique<CRenderWindow>();
    shown->m_startRenderThread = 0;
    if (!shown->CreateRenderWindow(std::move(x11))) continue;
    presenter = platform::CreateX11Presenter("", shown->PlatformWindow()->NativeWindow());
  }
  if (presenter) {
    for (auto _ : state) {
      presenter->PutPixels(pixels.data(), 1900 * 4, 0, 0, 1900, 1000);
      presenter->Flush();
    }
    state.SetLabel(presenter->UsesSharedMemory() ? "XShmPutImage 1900x1000" : "XPutImage 1900x1000");
  } else {
    std::vector<uint8_t> target(pixels.size());
    for (auto _ : state) {
      std::memcpy(target.data(), pixels.data(), pixels.size());
      benchmark::DoNotOptimize(target.data());
    }
    state.SetLabel("memcpy 1900x1000 (no display)");
  }
  presenter.reset();
  if (shown) shown->DestroyWindow();
}
BENCHMARK(AnchorPutArea)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
