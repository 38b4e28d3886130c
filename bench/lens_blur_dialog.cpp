// Preview latency of the lens blur dialog at 24 MP (6000 x 4000), radius 8: from a slider step
// to the next frame of the window with the after view redrawn, including the run on the
// algorithm thread, the job-end message and the dialog's post-processing. In plain mode the blur
// is uniform; in tunnel mode the dialog also rebuilds the depth map of the whole layer before
// each run (focus point in the middle, focus depth 0). The anchor in the same run is a plain copy of the 24 MP picture.

#include "DialogBench.h"
#include "dialogs/LensBlurDlg.h"

namespace {

using namespace dialog_bench;

constexpr const char* kRows[] = {"lens blur r8 plain 24 MP step to frame vs copy",
                                  "lens blur r8 tunnel 24 MP step to frame vs copy"};

// The highlight steps; the radius stays at its start value 8.
void LensBlurPlainStepToFrame(benchmark::State& state) {
  SliderStepToFrame<CLensBlurDlg>(state, "lensblur", kLensBlurTemplate, &CLensBlurDlg::m_pHighlight, 10, 20,
                                  kRows[0]);
}
BENCHMARK(LensBlurPlainStepToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void LensBlurTunnelStepToFrame(benchmark::State& state) {
  SliderStepToFrame<CLensBlurDlg>(state, "lensblur", kLensBlurTemplate, &CLensBlurDlg::m_pHighlight, 10, 20,
                                  kRows[1], [](Bench&, OnDocument<CLensBlurDlg>& dlg) {
                                    dlg.OnNotify(SpriteMessage{&dlg.m_depthMenu, &dlg, SM_MENU_COMMAND, 0,
                                                               kLensDepthCmdFirst + kDepthTunnel, 0});
                                  });
}
BENCHMARK(LensBlurTunnelStepToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void Copy(benchmark::State& state) { CopyAnchor(state, kRows[state.range(0)]); }
BENCHMARK(Copy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
