// The harness of the dialogs' preview-latency benchmarks: a headless window with the program's
// pictures, the algorithm thread and a 24 MP document, a dialog opened on it, and one slider
// stepped to the next frame. The anchor of every row is a plain copy of the 24 MP picture.
#pragma once
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "BenchPair.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "app/AlgorithmSink.h"
#include "core/QWDoc.h"
#include "dialogs/FilterDialog.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/WindowHeadless.h"
#include "ui/ToolkitHooks.h"
#include "ui/controls/Slider.h"
#include "ui/host/RenderWindow.h"
#include "ui/skin/SkinRenderer.h"

namespace dialog_bench {

namespace fs = std::filesystem;
constexpr int32_t kPhotoW = 6000, kPhotoH = 4000;

// The program's pictures beside the executable, with view-mode cells of their own when the
// artwork has none yet.
struct BenchWindow : CRenderWindow {
  explicit BenchWindow(std::string tag) : m_tag(std::move(tag)) {}
  int LoadResources(const std::u16string&) override {
    const fs::path program = platform::ToUtf8(platform::ProgramFolder());
    const fs::path root = fs::temp_directory_path() / ("qv-bench-" + m_tag + "-" + std::to_string(::getpid()));
    for (const char* sub : {"basic", "skin"}) {
      fs::create_directories(root / sub);
      for (const auto& e : fs::directory_iterator(program / sub))
        if (e.is_regular_file()) fs::copy_file(e.path(), root / sub / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    if (!fs::exists(root / "basic" / "viewmode.png")) {
      ImageBGRA8 strip;
      strip.Create(8 * 16, 16);
      std::memset(strip.data, 200, strip.byteSize);
      strip.SaveFile(platform::FromUtf8((root / "basic" / "viewmode.png").string()).c_str(), 1);
      strip.Free();
    }
    basic = platform::FromUtf8(root.string() + "/basic/");
    skin = platform::FromUtf8(root.string() + "/skin/");
    templates = platform::FromUtf8((program / "basic" / "dialogs").string() + "/");
    folder = root;
    SkinRenderer& r = GetSkinRenderer();
    r.FreeAll();
    r.SetTheme(SkinTheme{skin.c_str(), basic.c_str(), nullptr});
    return r.LoadSkinImages();
  }
  std::u16string basic, skin, templates;
  fs::path folder;
  std::string m_tag;
};

struct TemplateHooks : ToolkitHooks {
  std::u16string DialogTemplateFolder() override { return templates; }
  std::u16string templates;
};

template <class Base>
struct OnDocument : Base {
  CQWDoc* GetCurrentImage() override { return doc; }
  HistoryJournal* GetCurrentJournal() override { return nullptr; }
  int32_t InFlight() const { return this->JobsInFlight(); }
  CQWDoc* doc = nullptr;
};


// The window, the algorithm thread and a 24 MP document, for the length of one benchmark.
struct Bench {
  // |tag| names the private copy of the program's pictures.
  explicit Bench(const std::string& tag) {
    unsetenv("QUORVANE_DPI");
    window = std::make_unique<BenchWindow>(tag);
    window->m_startRenderThread = 0;
    platform::HeadlessOptions o;
    o.workWidth = 1600;
    o.workHeight = 1000;
    o.dpi = 96;
    auto backend = std::make_unique<platform::HeadlessWindow>(o);
    hw = backend.get();
    if (!window->CreateRenderWindow(std::move(backend))) return;
    Pump();
    window->OpenPresenter();
    hooks.templates = window->templates;
    g_toolkitHooks = &hooks;
    oldSlider = InstallSliderFactory();
    const std::u16string program = platform::ProgramFolder();
    program.copy(g_algorithmThread.m_szProgramFolder, std::min<size_t>(program.size(), 511));
    if (!g_algorithmThread.Start()) return;
    InstallAlgorithmSink();
    ImageBGRA16 photo;
    photo.Create(kPhotoW, kPhotoH);
    for (int32_t y = 0; y < kPhotoH; ++y) {
      uint16_t* row = photo.Row(y);
      for (int32_t x = 0; x < kPhotoW; ++x) {
        row[x * 4 + 0] = (uint16_t)(x * 7 + y * 3);
        row[x * 4 + 1] = (uint16_t)(y * 11 + x);
        row[x * 4 + 2] = (uint16_t)((x + y) * 5);
        row[x * 4 + 3] = 65535;
      }
    }
    ok = doc.AddLayer(&photo, u"photo", -1) > 0;
    photo.Free();
  }
  ~Bench() {
    g_algorithmThread.Stop();
    SetAlgorithmProgressSink(nullptr);
    g_algorithmClient.Clear();
    SetDialogControlFactory(kTemplateTrackbar, oldSlider);
    g_toolkitHooks = nullptr;
    if (window && window->PlatformWindow()) window->DestroyWindow();
    std::error_code ec;
    if (window) fs::remove_all(window->folder, ec);
  }
  void Pump() {
    platform::WindowEvent e;
    while (hw->GetEvent(e, 0) > 0) hw->DispatchEvent(e);
  }
  // Until the dialog has taken the end of its last run, then one frame.
  template <class D>
  void UntilShown(D& dlg) {
    platform::WindowEvent e;
    while (dlg.InFlight() > 0 || dlg.m_bRerunPending) {
      if (hw->GetEvent(e, 1) > 0) hw->DispatchEvent(e);
    }
    Pump();
    window->RenderFrame(tick++);
  }
  template <class D>
  int Open(D& dlg, int32_t templateId) {
    dlg.doc = &doc;
    RECT r{};
    if (!dlg.Create(templateId, &r) || !dlg.OnInitDialog()) return 0;
    dlg.m_visible = 1;
    window->AppendRootSprite(&dlg);
    return 1;
  }
  void Close(CFilterDialog& dlg) {
    dlg.OnCancel();
    window->CloseRootSprite(&dlg);
    window->RenderFrame(tick++);
  }

  std::unique_ptr<BenchWindow> window;
  platform::HeadlessWindow* hw = nullptr;
  TemplateHooks hooks;
  DialogControlFactory oldSlider = nullptr;
  CQWDoc doc;
  uint32_t tick = 1;
  bool ok = false;
};

// One slider of an open dialog, picked by |slider| (a member pointer or a function of the
// dialog), stepped back and forth between a and c; each step to the next frame. |ready| runs
// once after opening, before the first preview is awaited.
template <class D, class Slider, class Ready>
void SliderStepToFrame(benchmark::State& state, const std::string& tag, int32_t templateId, Slider slider, double a,
                       double c, const char* row, Ready ready) {
  Bench b(tag);
  if (!b.ok) return state.SkipWithError("no window, thread or document");
  OnDocument<D> dlg;
  if (!b.Open(dlg, templateId)) return state.SkipWithError("the dialog did not open");
  ready(b, dlg);
  b.UntilShown(dlg);
  CSliderSprite* s = std::invoke(slider, static_cast<D&>(dlg));
  int step = 0;
  for (auto _ : state) {
    s->SetPosition((++step % 2) ? a : c, 1);
    platform::WindowEvent e;
    while (dlg.InFlight() == 0)
      if (b.hw->GetEvent(e, 1) > 0) b.hw->DispatchEvent(e);
    b.UntilShown(dlg);
  }
  b.Close(dlg);
  BenchPair(state, row, "ours");
}
template <class D, class Slider>
void SliderStepToFrame(benchmark::State& state, const std::string& tag, int32_t templateId, Slider slider, double a,
                       double c, const char* row) {
  SliderStepToFrame<D>(state, tag, templateId, slider, a, c, row, [](Bench&, OnDocument<D>&) {});
}

// The anchor: one copy of the 24 MP picture into a buffer of its size, labelled as the copy of
// |row|.
inline void CopyAnchor(benchmark::State& state, const char* row) {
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
  BenchPair(state, row, "copy", 1);
}

}  // namespace dialog_bench
