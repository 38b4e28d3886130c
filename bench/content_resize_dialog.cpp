// The content-aware resize and HDR merge dialogs on 24 MP (6000 x 4000), through the dialogs
// themselves in a headless window with the algorithm thread:
//  - the content-aware analysis (job 100), from its start to its end taken by the dialog;
//  - one preview after a corner drag, from the button's release to the next frame with the
//    narrowed picture drawn (the carving from the kept maps and its picture on screen);
//  - the HDR preview of three exposures after a detail slider's step, to the next frame.
// The anchor in the same run is a plain copy of the 24 MP picture.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchPhoto.h"
#include "DialogBench.h"
#include "dialogs/ContentResizeDlg.h"
#include "dialogs/HDRDialog.h"
#include "platform/Text.h"

namespace {

using namespace dialog_bench;

constexpr const char* kRows[] = {"content-aware analysis 24 MP vs copy", "content-aware drag to frame 24 MP vs copy",
                                 "hdr three exposures step to frame 24 MP vs copy"};

// Pumps until the dialog has taken every end it waits for and nothing runs, then one frame.
template <class D>
bool Analysing(const D& dlg) {
  if constexpr (requires { dlg.m_bAnalysing; }) return dlg.m_bAnalysing != 0;
  return false;
}
template <class D>
void Settle(Bench& b, D& dlg) {
  platform::WindowEvent e;
  while (dlg.InFlight() > 0 || dlg.m_bRerunPending || Analysing(dlg))
    if (b.hw->GetEvent(e, 1) > 0) b.hw->DispatchEvent(e);
  b.Pump();
  b.window->RenderFrame(b.tick++);
}

void ContentAwareAnalysis(benchmark::State& state) {
  Bench b("contentresize");
  if (!b.ok) return state.SkipWithError("no window, thread or document");
  OnDocument<CContentResizeDlg> dlg;
  if (!b.Open(dlg, kContentResizeTemplate)) return state.SkipWithError("the dialog did not open");
  Settle(b, dlg);
  for (auto _ : state) {
    dlg.StartAnalysis();
    platform::WindowEvent e;
    while (dlg.m_bAnalysing)
      if (b.hw->GetEvent(e, 1) > 0) b.hw->DispatchEvent(e);
    state.PauseTiming();
    Settle(b, dlg);  // the preview the analysis ends with
    state.ResumeTiming();
  }
  dlg.OnCancel();
  b.window->CloseRootSprite(&dlg);
  BenchPair(state, kRows[0], "ours");
}
BENCHMARK(ContentAwareAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void ContentAwareDragToFrame(benchmark::State& state) {
  Bench b("contentresize");
  if (!b.ok) return state.SkipWithError("no window, thread or document");
  OnDocument<CContentResizeDlg> dlg;
  if (!b.Open(dlg, kContentResizeTemplate)) return state.SkipWithError("the dialog did not open");
  // The page area of a 1600 x 1000 main window less the dialog's margins.
  dlg.SetBounds(50, 25, 1500, 900);
  Settle(b, dlg);
  const RECT f = dlg.m_rcFrame;
  int step = 0;
  for (auto _ : state) {
    // Narrower and a little less narrow in turn: every release asks for a new width.
    const POINT to{f.left + (f.right - f.left) * ((++step % 2) ? 60 : 70) / 100, f.bottom};
    dlg.OnLButtonDown(POINT{dlg.m_ptCorner.x - 5, dlg.m_ptCorner.y - 5}, 1);
    dlg.OnMouseMove(to, 1);
    dlg.OnLButtonUp(to, 0);
    Settle(b, dlg);
  }
  if (dlg.m_resultPicture.width >= kPhotoW) state.SkipWithError("the drag did not narrow the picture");
  dlg.OnCancel();
  b.window->CloseRootSprite(&dlg);
  BenchPair(state, kRows[1], "ours");
}
BENCHMARK(ContentAwareDragToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

struct BenchHdr : CHDRDialog {
  int32_t InFlight() const { return JobsInFlight(); }
};

void HdrStepToFrame(benchmark::State& state) {
  Bench b("hdrdialog");
  if (!b.ok) return state.SkipWithError("no window, thread or document");
  BenchHdr dlg;
  RECT r{};
  if (!dlg.Create(kHDRTemplate, &r)) return state.SkipWithError("the dialog was not created");
  AlignTransform moved;
  InitAlignTransform(&moved);
  for (int i = 0; i < 3; i++) {
    const std::vector<uint8_t> jpeg = MakeBenchJpeg(kPhotoW, kPhotoH, 11 + i);
    const std::filesystem::path path = b.window->folder / ("exposure" + std::to_string(i) + ".jpg");
    std::ofstream(path, std::ios::binary).write((const char*)jpeg.data(), (std::streamsize)jpeg.size());
    // The other exposures are a little shifted, as aligned handheld shots are.
    moved.m2 = i == 1 ? 0 : 1.5 * (i - 1);
    moved.m5 = i == 1 ? 0 : -0.75 * (i - 1);
    const std::u16string p16 = platform::FromUtf8(path.string());
    if (!dlg.AddPhoto(p16.c_str(), u"exposure", (uint8_t)(60 * (i + 1)), moved))
      return state.SkipWithError("a photo did not decode");
  }
  if (!dlg.OnInitDialog()) return state.SkipWithError("the dialog did not open");
  dlg.m_visible = 1;
  b.window->AppendRootSprite(&dlg);
  Settle(b, dlg);
  int step = 0;
  for (auto _ : state) {
    dlg.m_pShadow->SetPosition((++step % 2) ? 30 : 40, 1);
    platform::WindowEvent e;
    while (dlg.InFlight() == 0)
      if (b.hw->GetEvent(e, 1) > 0) b.hw->DispatchEvent(e);
    Settle(b, dlg);
  }
  b.Close(dlg);
  BenchPair(state, kRows[2], "ours");
}
BENCHMARK(HdrStepToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void CopyAnalysis(benchmark::State& state) { CopyAnchor(state, kRows[0]); }
void CopyDrag(benchmark::State& state) { CopyAnchor(state, kRows[1]); }
void CopyHdr(benchmark::State& state) { CopyAnchor(state, kRows[2]); }
BENCHMARK(CopyAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyDrag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyHdr)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
