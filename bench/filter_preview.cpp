// Preview latency of the adjustment dialogs at 24 MP (6000 x 4000): from a parameter change
// to the next frame of the window with the after view redrawn, for the film dialog (a slider
// step) and for a tone curve (CCurve, one table) run through a minimal filter dialog. Both
// include the run on the algorithm thread, the job-end message, the dialog's post-processing
// and the frame. The anchor in the same run is a plain copy of the 24 MP picture.

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "DialogBench.h"
#include "algorithms/tone/Curve.h"
#include "dialogs/CurveDlg.h"
#include "dialogs/FilmFilter.h"
#include "dialogs/FilterDialog.h"
#include "platform/Text.h"
#include "ui/controls/Slider.h"

namespace {

using namespace dialog_bench;

struct CurveDialog : OnDocument<CFilterDialog> {
  void RunAlgorithm() override {
    params.mode = CURVE_MODE_RGB;
    params.entries = 65536;
    params.tables = tables[which].data();
    (void)StartJob(&curve, &m_before, m_pLive, &params, 0);
  }
  CCurve curve;
  CurveParams params;
  std::vector<uint16_t> tables[2];
  int which = 0;
};

void FilmSliderToFrame(benchmark::State& state) {
  Bench b("filter");
  if (!b.ok) return state.SkipWithError("no window, thread or document");
  OnDocument<CFilmFilter> dlg;
  if (!b.Open(dlg, kFilmTemplate)) return state.SkipWithError("the film dialog did not open");
  b.UntilShown(dlg);
  CSliderSprite* exposure = dlg.m_exposure;
  int step = 0;
  for (auto _ : state) {
    exposure->SetPosition((++step % 2) ? 0.4 : -0.3, 1);
    // The slider's message reaches the dialog, which starts the run.
    platform::WindowEvent e;
    while (dlg.InFlight() == 0)
      if (b.hw->GetEvent(e, 1) > 0) b.hw->DispatchEvent(e);
    b.UntilShown(dlg);
  }
  b.Close(dlg);
  state.SetLabel("24 MP, exposure step to the next frame");
}
BENCHMARK(FilmSliderToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void CurveChangeToFrame(benchmark::State& state) {
  Bench b("filter");
  if (!b.ok) return state.SkipWithError("no window, thread or document");
  CurveDialog dlg;
  for (int t = 0; t < 2; t++) {
    dlg.tables[t].resize(65536);
    for (int i = 0; i < 65536; i++) dlg.tables[t][i] = (uint16_t)(t ? 65535 - (65535 - i) * (65535 - i) / 65536 : i * (double)i / 65536);
  }
  if (!b.Open(dlg, kFilmTemplate)) return state.SkipWithError("the dialog did not open");
  ImageMask8 half;
  if (state.range(0)) {
    // Half opacity through a mask of half strength: both post-processing passes run.
    half.Create(kPhotoW, kPhotoH);
    std::memset(half.data, 128, half.byteSize);
    dlg.m_nOpacity = 50;
    dlg.m_pMask = &half;
  }
  dlg.RequestRun();
  b.UntilShown(dlg);
  for (auto _ : state) {
    dlg.which ^= 1;
    dlg.RequestRun();
    if (dlg.InFlight() == 0) return state.SkipWithError("no run started");
    b.UntilShown(dlg);
  }
  b.Close(dlg);
  half.Free();
  state.SetLabel(state.range(0) ? "24 MP, CCurve mode 0, 50 % through a mask, to the next frame"
                                : "24 MP, CCurve mode 0 to the next frame");
}
BENCHMARK(CurveChangeToFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The curves dialog itself: the end of a drag (the box's message, as the window delivers it)
// to the next frame, on the RGB curve (0) or the red curve, which runs all three tables (1).
void CurveDialogDragEndToFrame(benchmark::State& state) {
  Bench b("filter");
  if (!b.ok) return state.SkipWithError("no window, thread or document");
  OnDocument<CCurveDlg> dlg;
  if (!b.Open(dlg, kCurveTemplate)) return state.SkipWithError("the curves dialog did not open");
  b.UntilShown(dlg);
  if (state.range(0)) dlg.SelectChannel(1, 1);
  int step = 0;
  for (auto _ : state) {
    dlg.m_curveBox.m_points = {CurvePoint{0, 0, kCurvePointEnd, 1.0, {}},
                               CurvePoint{20000, (++step % 2) ? 30000 : 12000, kCurvePointFree, 1.0, {}},
                               CurvePoint{65535, 65535, kCurvePointEnd, 1.0, {}}};
    dlg.m_curveBox.BuildCurveLut(1);
    PostSpriteMessage(&dlg, SM_CURVE_CHANGED, 0, 0, &dlg.m_curveBox);
    platform::WindowEvent e;
    while (dlg.InFlight() == 0)
      if (b.hw->GetEvent(e, 1) > 0) b.hw->DispatchEvent(e);
    b.UntilShown(dlg);
  }
  b.Close(dlg);
  state.SetLabel(state.range(0) ? "24 MP, curves dialog, red curve drag end to the next frame"
                                : "24 MP, curves dialog, RGB curve drag end to the next frame");
}
BENCHMARK(CurveDialogDragEndToFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: one copy of the 24 MP picture into a buffer of its size.
void CopyPicture(benchmark::State& state) {
  ImageBGRA16 src, dst;
  src.Create(kPhotoW, kPhotoH);
  std::memset(src.data, 0x35, src.byteSize);
  dst.Create(kPhotoW, kPhotoH);
  for (auto _ : state) {
    dst.CopyFrom(&src);
    benchmark::DoNotOptimize(dst.data);
  }
  src.Free();
  dst.Free();
  state.SetLabel("24 MP ImageBGRA16 copy");
}
BENCHMARK(CopyPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
