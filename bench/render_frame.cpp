// A whole-window frame of the render window (every tile composed and copied) at the three
// DPI factors, and the two tile-enlargement kernels alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <memory>

#include "platform/WindowHeadless.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/RootPlaceholder.h"
#include "ui/host/TileScaling.h"

namespace {

// Times complete window frames, and tile enlargement without a window. FullFrame opens the window
// on a headless backend, drains its events, opens the presenter and draws frame 1 untimed. Each
// timed pass then invalidates the whole window before drawing, with a tick that rises by one.
// Kernel runs one enlarger over a synthetic picture.
void FullFrame(benchmark::State& state) {
  unsetenv("QUORVANE_DPI");
  const int dpi = (int)state.range(0);
  auto window = std::make_unique<CRenderWindow>();
  window->m_startRenderThread = 0;
  platform::HeadlessOptions o;
  o.workWidth = 1920;
  o.workHeight = 1080;
  o.dpi = dpi;
  auto backend = std::make_unique<platform::HeadlessWindow>(o);
  // Taken before the move, because the event loop below still needs the backend after it has been
  // handed to the window.
  platform::HeadlessWindow* hw = backend.get();
  if (!window->CreateRenderWindow(std::move(backend))) {
    state.SkipWithError("no window");
    return;
  }
  platform::WindowEvent e;
  while (hw->GetEvent(e, 0) > 0) hw->DispatchEvent(e);
  window->OpenPresenter();
  window->RenderFrame(1);
  uint32_t tick = 2;
  for (auto _ : state) {
    window->InvalidateAll();
    window->RenderFrame(tick++);
  }
  state.SetLabel(std::to_string(window->BackBufferWidth()) + "x" +
                 std::to_string(window->BackBufferHeight()) + " -> 1920x1080");
  window->DestroyWindow();
}
BENCHMARK(FullFrame)->Arg(96)->Arg(144)->Arg(192)->Unit(benchmark::kMillisecond);

void Kernel(benchmark::State& state) {
  const bool threeHalves = state.range(0) == 3;
  ImageBGRA8 src, out;
  src.Create(256, 256);
  for (uint32_t i = 0; i < src.byteSize; i++) src.data[i] = (uint8_t)(i * 7);
  out.Create(132, 132);
  // A 64 pixel step gives 96 at three halves and 128 at double; both fit the 132 pixel side of
  // out.
  const int32_t side = threeHalves ? 96 : 128;
  for (auto _ : state) {
    for (int32_t t = 0; t < 16; t++) {
      // Walks a 4 x 4 grid row by row: t = 6 gives left 128, top 64.
      const int32_t left = (t % 4) * 64, top = (t / 4) * 64;
      if (threeHalves) EnlargeTileThreeHalves(src, left, top, side, side, out);
      else EnlargeTileDouble(src, left, top, side, side, out);
    }
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * 16);  // tiles
  src.Free();
  out.Free();
}
BENCHMARK(Kernel)->Arg(3)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
