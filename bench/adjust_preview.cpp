// Preview latency of the brightness, threshold and colour-adjustment dialogs at 24 MP (6000 x
// 4000): from a slider step to the next frame of the window with the after view redrawn. Each
// includes the slider's message, the run on the algorithm thread, the job-end message, the
// dialog's post-processing and the frame. The anchor in the same run is a plain copy of the
// 24 MP picture.

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "DialogBench.h"
#include "dialogs/BrightnessContrastDlg.h"
#include "dialogs/ColorAdjDlg.h"
#include "dialogs/ThresholdDlg.h"
#include "ui/controls/CheckBox.h"
#include "dialogs/FilterDialog.h"
#include "platform/Text.h"
#include "ui/controls/Slider.h"

namespace {

using namespace dialog_bench;

constexpr const char* kRows[] = {"brightness 24 MP step to frame vs copy", "fixed threshold 24 MP step to frame vs copy",
                                  "colour adjustment 24 MP step to frame vs copy",
                                  "colour adjustment with a hue range 24 MP step to frame vs copy"};

void BrightnessSliderToFrame(benchmark::State& state) {
  SliderStepToFrame<CBrightnessContrastDlg>(state, "adjust", kBriConTemplate, &CBrightnessContrastDlg::m_brightness,
                                            30, -20, kRows[0]);
}
BENCHMARK(BrightnessSliderToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void ThresholdSliderToFrame(benchmark::State& state) {
  SliderStepToFrame<CThresholdDlg>(state, "adjust", kThresholdTemplate, &CThresholdDlg::m_level, 40, 25, kRows[1]);
}
BENCHMARK(ThresholdSliderToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saturation on the HSL panel, on every hue (0) or limited to a range of hues (1).
void ColorAdjustSliderToFrame(benchmark::State& state) {
  const bool range = state.range(0) != 0;
  SliderStepToFrame<CColorAdjDlg>(state, "adjust", kAdjTemplate, [](CColorAdjDlg& d) { return d.m_sliders[4]; }, 40, -30,
                                  kRows[range ? 3 : 2], [range](Bench&, OnDocument<CColorAdjDlg>& dlg) {
                                    if (!range) return;
                                    auto* box = dynamic_cast<CSCheckBox*>(dlg.GetControl(kAdjHueRangeCheckId));
                                    box->m_checkState = 1;
                                    dlg.OnNotify(SpriteMessage{box, &dlg, SM_CHECK_CHANGED, 0,
                                                               (uint64_t)kAdjHueRangeCheckId, 1});
                                  });
}
BENCHMARK(ColorAdjustSliderToFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Copy(benchmark::State& state) { CopyAnchor(state, kRows[state.range(0)]); }
BENCHMARK(Copy)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
