// One cross-fade frame of a 1920 x 1080 tab frame (the slide step and the composition of the
// window) next to two whole-window frames in the same run: the bare window of
// render_frame.cpp, and the same window with the idle tab frame over all of it (the same
// composition work, without the slide).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <memory>

#include "platform/WindowHeadless.h"
#include "ui/controls/TabFrame.h"
#include "ui/host/RenderWindow.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

struct Window {
  Window() {
    unsetenv("QUORVANE_DPI");
    window = std::make_unique<CRenderWindow>();
    window->m_startRenderThread = 0;
    platform::HeadlessOptions o;
    o.workWidth = kWidth;
    o.workHeight = kHeight;
    o.dpi = 96;
    auto backend = std::make_unique<platform::HeadlessWindow>(o);
    platform::HeadlessWindow* hw = backend.get();
    ok = window->CreateRenderWindow(std::move(backend));
    if (!ok) return;
    platform::WindowEvent e;
    while (hw->GetEvent(e, 0) > 0) hw->DispatchEvent(e);
    window->OpenPresenter();
  }
  ~Window() {
    if (ok) window->DestroyWindow();
  }
  std::unique_ptr<CRenderWindow> window;
  int ok = 0;
};

void WholeFrame(benchmark::State& state) {
  Window w;
  if (!w.ok) return state.SkipWithError("no window");
  w.window->RenderFrame(1);
  uint32_t tick = 2;
  for (auto _ : state) {
    w.window->InvalidateAll();
    w.window->RenderFrame(tick++);
  }
}
BENCHMARK(WholeFrame)->Unit(benchmark::kMillisecond);

// The frame with two pages; with |slide| its pictures for a cross-fade.
int SetUpFrame(Window& w, CSTabFrame& frame, CSTabPage& a, CSTabPage& b, bool slide) {
  if (!frame.CreateFrame(nullptr, w.window.get(), 1, RECT{0, 0, kWidth, kHeight}, 1) || frame.AddPage(&a) < 0 ||
      frame.AddPage(&b) < 0)
    return 0;
  w.window->AppendRootSprite(&frame);
  if (!slide) return 1;
  const RECT r = frame.PageRect();
  frame.m_oldPicture.Create(RectWidth(r), RectHeight(r));
  frame.m_newPicture.Create(RectWidth(r), RectHeight(r));
  for (uint32_t i = 0; i < frame.m_oldPicture.byteSize; ++i) {
    frame.m_oldPicture.data[i] = (uint8_t)(i * 7);
    frame.m_newPicture.data[i] = (uint8_t)(i * 13);
  }
  return 1;
}

void TearDownFrame(Window& w, CSTabFrame& frame, uint32_t tick) {
  frame.m_animState = 0;
  w.window->CloseRootSprite(&frame);
  w.window->RenderFrame(tick);
  frame.Destroy(0);
}

void WholeFrameWithTabFrame(benchmark::State& state) {
  Window w;
  if (!w.ok) return state.SkipWithError("no window");
  CSTabFrame frame;
  CSTabPage a(u"Album"), b(u"Editor");
  if (!SetUpFrame(w, frame, a, b, false)) return state.SkipWithError("no frame");
  w.window->RenderFrame(1);
  uint32_t tick = 2;
  for (auto _ : state) {
    w.window->InvalidateAll();
    w.window->RenderFrame(tick++);
  }
  TearDownFrame(w, frame, tick);
}
BENCHMARK(WholeFrameWithTabFrame)->Unit(benchmark::kMillisecond);

void CrossFadeFrame(benchmark::State& state) {
  Window w;
  if (!w.ok) return state.SkipWithError("no window");
  CSTabFrame frame;
  CSTabPage a(u"Album"), b(u"Editor");
  if (!SetUpFrame(w, frame, a, b, true)) return state.SkipWithError("no frame");
  w.window->RenderFrame(1);
  uint32_t tick = 2;
  int step = 0;
  for (auto _ : state) {
    // Each of the slide's four frames in turn, as the render thread would draw them.
    frame.m_slideAlpha = 64 + 50 * (step++ % 4);
    frame.m_animState = kTabAnimSlide;
    frame.m_animEnd = tick + 100000;
    w.window->RenderFrame(tick++);
  }
  TearDownFrame(w, frame, tick);
}
BENCHMARK(CrossFadeFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
