// Preview latency of the defog and dynamic-range (single-photo HDR) dialogs at 24 MP
// (6000 x 4000): from a slider step to the next frame of the window with the after view
// redrawn, including the run on the algorithm thread, the job-end message and the dialog's
// post-processing; and the noise-reduction dialog's opening, from its creation to the first
// preview on screen (the noise is measured before that preview starts). The anchor in the same
// run is a plain copy of the 24 MP picture.

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "DialogBench.h"
#include "dialogs/DefogDlg.h"
#include "dialogs/EnhanceDynamicDlg.h"
#include "dialogs/FilterDialog.h"
#include "dialogs/NRDlg.h"
#include "platform/Text.h"
#include "ui/controls/Slider.h"

namespace {

using namespace dialog_bench;

constexpr const char* kRows[] = {"defog 24 MP step to frame vs copy", "dynamic range HDR 24 MP step to frame vs copy",
                                  "noise dialog 24 MP open to first preview vs copy"};

void DefogStepToFrame(benchmark::State& state) {
  SliderStepToFrame<CDefogDlg>(state, "repairdlgs", kDefogTemplate, &CDefogDlg::m_pAmount, 40, 60, kRows[0]);
}
BENCHMARK(DefogStepToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void DynamicRangeStepToFrame(benchmark::State& state) {
  // The dialog's first preview waits for its timer.
  SliderStepToFrame<CEnhanceDynamicDlg>(state, "repairdlgs", kEnhanceDynamicTemplate, &CEnhanceDynamicDlg::m_pShadow,
                                        40, 60, kRows[1], [](Bench& b, OnDocument<CEnhanceDynamicDlg>& dlg) {
                                          platform::WindowEvent e;
                                          while (dlg.Waiting())
                                            if (b.hw->GetEvent(e, 1) > 0) b.hw->DispatchEvent(e);
                                        });
}
BENCHMARK(DynamicRangeStepToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Creation, the noise estimate, the first preview's run and its frame.
void NoiseDialogOpenToFirstPreview(benchmark::State& state) {
  Bench b("repairdlgs");
  if (!b.ok) return state.SkipWithError("no window, thread or document");
  for (auto _ : state) {
    OnDocument<CNRDlg> dlg;
    if (!b.Open(dlg, kNRTemplate)) return state.SkipWithError("the dialog did not open");
    b.UntilShown(dlg);
    state.PauseTiming();
    b.Close(dlg);
    state.ResumeTiming();
  }
  BenchPair(state, kRows[2], "ours");
}
BENCHMARK(NoiseDialogOpenToFirstPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Copy(benchmark::State& state) { CopyAnchor(state, kRows[state.range(0)]); }
BENCHMARK(Copy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
