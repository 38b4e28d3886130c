// Fixtures of the adjustment-dialog tests: the dialog fixture's headless window, with the
// built-in string table, the slider factory, a stand-in view-mode strip, a journal folder and
// a running algorithm thread whose messages come back as sprite messages. Test dialogs take
// their document and journal from the test instead of the main window.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/AlgorithmSink.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppTestEnv.h"
#include "app/TempFiles.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "core/HistoryHooks.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "dialogs/FilmFilter.h"
#include "dialogs/FilterDialog.h"
#include "ui/DialogSpriteTestSupport.h"
#include "ui/controls/Slider.h"

namespace filtertest {

using namespace dialogtest;

// A template with the frame's three buttons and nothing else.
constexpr int32_t kPlainTemplate = 9100;
constexpr const char* kPlainTemplateText =
    "9100 \"Film adjustion\" 120 200\n"
    "Button 1 \"OK\" 5 170 30 14\n"
    "Button 2 \"Cancel\" 40 170 30 14\n"
    "Button 1049 \"Apply\" 75 170 30 14\n";

// The record of the test algorithm: a value added to B, G and R; -999 makes the run fail.
struct AddParams {
  uint16_t size = sizeof(AddParams);
  uint16_t pad = 0;
  int32_t value = 0;
};

// Adds the record's value to every colour sample. While |gateOpen| is 0 it waits (until the
// gate opens or the job is cancelled), so tests can change parameters during a run.
class AddAlgorithm : public CAlgorithm {
 public:
  int Run() override {
    AddParams p;
    CopyParams(p);
    {
      std::lock_guard<std::mutex> g(mutex);
      values.push_back(p.value);
    }
    running = 1;
    while (!gateOpen.load() && !g_algorithmThread.IsCancelRequested())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running = 0;
    if (p.value == -999) return 0;
    if (!m_pDest->Create(m_pSource->width, m_pSource->height)) return 0;
    const size_t n = (size_t)m_pSource->pixelCount * 4;
    const uint16_t* s = m_pSource->Pixels();
    uint16_t* d = m_pDest->Pixels();
    for (size_t i = 0; i < n; i++) {
      if (i % 4 == 3) {
        d[i] = s[i];
        continue;
      }
      const int32_t v = (int32_t)s[i] + p.value;
      d[i] = (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
    return 1;
  }
  std::vector<int32_t> Values() {
    std::lock_guard<std::mutex> g(mutex);
    return values;
  }
  std::mutex mutex;
  std::vector<int32_t> values;
  std::atomic<int32_t> gateOpen{1};
  std::atomic<int32_t> running{0};
};

// Works on the test's document and journal.
template <class Base>
class OnTestDocument : public Base {
 public:
  CQWDoc* GetCurrentImage() override { return doc; }
  HistoryJournal* GetCurrentJournal() override { return journal; }
  CQWDoc* doc = nullptr;
  HistoryJournal* journal = nullptr;
};

class AddFilterDialog : public OnTestDocument<CFilterDialog> {
 public:
  void RunAlgorithm() override {
    params.value = value;
    (void)StartJob(&algorithm, &m_before, m_pLive, &params, 0);
  }
  void OnOK() override {
    CFilterDialog::OnOK();
    if (m_result.load() == 1) AddHistory(u"hisFilmAdjust", 77, &params, sizeof params);
  }
  void OnApplied() override { applied++; }
  int32_t JobsInFlightForTest() const { return JobsInFlight(); }
  AddAlgorithm algorithm;
  AddParams params;
  int32_t value = 0;
  int32_t applied = 0;
};

using TestFilmFilter = OnTestDocument<CFilmFilter>;

// Journal files in the test's temporary folder.
struct JournalHooks : HistoryHooks {
  int MakeTempFileName(char16_t* out, const char16_t* prefix) override { return ::MakeTempFileName(out, prefix); }
};

// The shell's texts for the dialogs.
struct ShellTextHooks : ToolkitHooks {
  const char16_t* DialogString(const char16_t* key) override { return LookupString(key); }
  std::u16string DialogTemplateFolder() override { return templates; }
  std::u16string templates;
};

// A picture whose samples differ from pixel to pixel, so that any lossy round trip shows.
inline void FillPattern(ImageBGRA16& img, int32_t w, int32_t h, uint32_t seed, int opaque = 1) {
  ASSERT_EQ(img.Create(w, h), 1);
  uint32_t s = seed;
  uint16_t* p = img.Pixels();
  for (uint32_t i = 0; i < img.pixelCount * 4; i++) {
    s = s * 1664525u + 1013904223u;
    p[i] = (uint16_t)(s >> 16);
    if (i % 4 == 3 && opaque) p[i] = 0xFFFF;
  }
}

inline bool SamePixels(const ImageBGRA16& a, const ImageBGRA16& b) {
  return a.width == b.width && a.height == b.height && !a.IsEmpty() && !b.IsEmpty() &&
         std::memcmp(a.data, b.data, a.byteSize) == 0;
}

// View-mode cells for the tests: eight 16 x 16 cells, each a flat colour of its own.
inline void WriteViewModeStrip(const fs::path& path) {
  ImageBGRA8 img;
  ASSERT_EQ(img.Create(8 * 16, 16), 1);
  for (int32_t y = 0; y < 16; y++)
    for (int32_t x = 0; x < 8 * 16; x++) {
      uint8_t* p = img.Pixel(x, y);
      const int cell = x / 16;
      p[0] = (uint8_t)(30 * cell);
      p[1] = 200;
      p[2] = (uint8_t)(255 - 30 * cell);
      p[3] = 255;
    }
  ASSERT_EQ(img.SaveFile(platform::FromUtf8(path.string()).c_str(), 1), 1);
  img.Free();
}

class FilterFixture : public DialogFixture {
 protected:
  void SetUp() override {
    env = std::make_unique<AppTestEnv>();
    DialogFixture::SetUp();
    const std::vector<uint8_t> bytes = ReadBytes(QV_SOURCE_DIR "/resources/basic/resource.txt");
    AppResources.builtinText = bytes;
    ASSERT_EQ(LoadStringTable(), 1);
    shellHooks.templates = hooks.templates;
    hooksScope.reset();
    hooksScope = std::make_unique<ToolkitHooksScope>(&shellHooks);
    oldSliderFactory = InstallSliderFactory();
    WriteViewModeStrip(root / "basic" / "viewmode.png");
    WriteTemplate(kPlainTemplate, kPlainTemplateText);
    historyScope = std::make_unique<HistoryHooksScope>(&journalHooks);
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
    ASSERT_EQ(g_algorithmThread.Start(4), 1);
    InstallAlgorithmSink();
  }
  void TearDown() override {
    g_algorithmThread.Stop();
    SetAlgorithmProgressSink(nullptr);
    g_algorithmClient.Clear();
    SetDialogControlFactory(kTemplateTrackbar, oldSliderFactory);
    historyScope.reset();
    DialogFixture::TearDown();
    env.reset();
  }

  // A document of one background layer with a patterned picture.
  void MakeDocument(CQWDoc& doc, int32_t w = 64, int32_t h = 48, uint32_t seed = 7) {
    ImageBGRA16 img;
    FillPattern(img, w, h, seed);
    ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
    img.Free();
  }
  // Pumps the window's events until |done| holds; false after the timeout.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Until the thread is idle and every message it posted has been delivered.
  void Settle() {
    ASSERT_TRUE(PumpUntil([] { return g_algorithmThread.m_bBusy.load() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Pump();
  }
  // Creates |dlg| from |templateId| and initialises it without a modal loop.
  template <class D>
  void Open(D& dlg, CQWDoc* doc, HistoryJournal* journal = nullptr, int32_t templateId = kPlainTemplate) {
    dlg.doc = doc;
    dlg.journal = journal;
    RECT r{};
    ASSERT_EQ(dlg.Create(templateId, &r), 1);
    ASSERT_EQ(dlg.OnInitDialog(), 1);
  }
  // Runs a step inside the next modal loop once |ready| holds.
  void StepWhen(std::function<bool()> ready, std::function<void()> f) {
    auto self = std::make_shared<std::function<void()>>();
    keepSteps.push_back(self);
    std::function<void()>* raw = self.get();
    *self = [this, ready, f, raw] {
      if (ready()) {
        f();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      window->steps.push_front(*raw);
      window->PlatformWindow()->Post(kStepMessage);
    };
    Step(*self);
  }

  std::vector<std::shared_ptr<std::function<void()>>> keepSteps;
  std::unique_ptr<AppTestEnv> env;
  ShellTextHooks shellHooks;
  JournalHooks journalHooks;
  std::unique_ptr<HistoryHooksScope> historyScope;
  DialogControlFactory oldSliderFactory = nullptr;
};

}  // namespace filtertest
