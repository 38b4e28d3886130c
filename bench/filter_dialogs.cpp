// Preview latency of the sharpen, tone maker and graduated filter dialogs at 24 MP (6000 x
// 4000): from a slider step to the next frame of the window with the after view redrawn,
// including the run on the algorithm thread, the job-end message and the dialog's
// post-processing. Sharpening runs at 0.5 px. The anchor in the same run is a plain copy of
// the 24 MP picture.

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "DialogBench.h"
#include "dialogs/FilterDialog.h"
#include "dialogs/GradientDlg.h"
#include "dialogs/SharpenDlg.h"
#include "dialogs/ToneMakerDlg.h"
#include "platform/Text.h"
#include "ui/controls/Slider.h"

namespace {

using namespace dialog_bench;

constexpr const char* kRows[] = {"tone maker 24 MP step to frame vs copy", "sharpen 0.5 px 24 MP step to frame vs copy",
                                  "gradient 24 MP step to frame vs copy"};

void ToneMakerStepToFrame(benchmark::State& state) {
  SliderStepToFrame<CToneMakerDlg>(state, "filterdlgs", kToneMakerTemplate, &CToneMakerDlg::m_pAmount, 30, 60,
                                   kRows[0]);
}
BENCHMARK(ToneMakerStepToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The radius stays at 0.5 px; the amount steps.
void SharpenStepToFrame(benchmark::State& state) {
  SliderStepToFrame<CSharpenDlg>(state, "filterdlgs", kSharpenTemplate, &CSharpenDlg::m_pAmount, 40, 60,
                                 kRows[1]);
}
BENCHMARK(SharpenStepToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void GradientStepToFrame(benchmark::State& state) {
  SliderStepToFrame<CGradientDlg>(state, "filterdlgs", kGradientTemplate, &CGradientDlg::m_pRotation, 10, 40,
                                  kRows[2]);
}
BENCHMARK(GradientStepToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void Copy(benchmark::State& state) { CopyAnchor(state, kRows[state.range(0)]); }
BENCHMARK(Copy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
