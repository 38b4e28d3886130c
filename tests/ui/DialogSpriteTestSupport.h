// Fixtures of the dialog tests: a headless render window with the generated default skin plus
// the dialog pictures made here (a flat grey frame, an icon, message-box cells), a folder of
// templates, a string table, and "steps" that run inside a dialog's modal loop.
//
// A step is a function queued before DoModal (or ShowMessage, InputString, ...); the loop
// runs it when it takes the step's posted message. Inside a step, events are sent straight to
// the window (Send*), so they are handled before the step returns; a click on a button posts
// its message, which the loop delivers after the step.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "platform/WindowHeadless.h"
#include "ui/ToolkitHooks.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/controls/Tip.h"
#include "ui/host/RenderWindow.h"
#include "ui/sprite/PopupSprite.h"
#include "ui/skin/SkinRenderer.h"
#include "Screenshot.h"

namespace dialogtest {

namespace fs = std::filesystem;

constexpr uint32_t kStepMessage = 0x7A01;
// Every pixel of the test frame picture.
constexpr uint8_t kFrameGrey = 64;

inline fs::path TempFolder(const char* name) {
  fs::path p = fs::temp_directory_path() / (std::string("qv-dialogs-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

inline std::u16string Folder(const fs::path& p) { return platform::FromUtf8(p.string() + "/"); }

inline void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

inline void SavePicture(const fs::path& p, int w, int h, uint32_t color) {
  ImageBGRA8 img;
  ASSERT_EQ(img.Create(w, h), 1);
  for (uint32_t i = 0; i < img.pixelCount; i++) std::memcpy(img.data + i * 4, &color, 4);
  ASSERT_EQ(img.SaveFile(platform::FromUtf8(p.string()).c_str(), 1), 1);
  img.Free();
}

// The string table of the tests: the keys the dialogs look up, as the built-in table has them.
inline std::map<std::u16string, std::u16string>& Strings() {
  static std::map<std::u16string, std::u16string> table;
  return table;
}
inline void ResetStrings() {
  Strings() = {{u"title", u"Quorvane"},
               {u"Title", u"Input"},
               {u"OK", u"OK"},
               {u"Yes", u"Yes"},
               {u"No", u"No"},
               {u"Cancel", u"Cancel"},
               {u"Show next time", u"Show next time"},
               {u"dlgUpdateUINT", u"Please enter a number that is not negative."},
               {u"dlgUpdateRange", u"Please enter a number from %d to %d; %d is out of range."},
               {u"dlgBadName", u"Bad name."}};
}
inline const char16_t* LookupForTests(const char16_t* key) {
  auto it = Strings().find(key);
  return it == Strings().end() ? nullptr : it->second.c_str();
}

// The shell's side as the dialogs see it: the test texts and templates.
struct TestToolkitHooks : ToolkitHooks {
  const char16_t* DialogString(const char16_t* key) override { return LookupForTests(key); }
  std::u16string DialogTemplateFolder() override { return templates; }
  std::u16string templates;
};

class DialogTestWindow : public CRenderWindow {
 public:
  int LoadResources(const std::u16string&) override {
    SkinRenderer& r = GetSkinRenderer();
    r.FreeAll();
    r.SetTheme(SkinTheme{skin.c_str(), basic.c_str(), nullptr});
    return r.LoadSkinImages();
  }
  void OnPostedMessage(const platform::WindowEvent& e) override {
    if (e.id != kStepMessage) return CRenderWindow::OnPostedMessage(e);
    if (steps.empty()) return;
    auto step = std::move(steps.front());
    steps.pop_front();
    step();
  }
  // A loop nobody answers ends a failing test instead of hanging it.
  void OnTimer(uint32_t id) override {
    CRenderWindow::OnTimer(id);
    if (id != TIMER_CAPTURE_CHECK || ++seconds < kWatchdogSeconds) return;
    for (CMessageSprite* p : PopupStack()) {
      if (auto* d = dynamic_cast<CDialogSprite*>(p); d && d->m_result.load() == 0) {
        ADD_FAILURE() << "a dialog was still waiting for an answer";
        d->m_result = -99;
      }
    }
  }
  static constexpr int kWatchdogSeconds = 10;
  int seconds = 0;
  std::u16string basic, skin;
  std::deque<std::function<void()>> steps;
};

// A headless desktop of 1200 x 800 at 96 dpi with the test theme and templates installed.
class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = TempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path bin(QV_BIN_DIR);
    for (const char* sub : {"basic", "skin"}) {
      fs::create_directories(root / sub);
      for (const auto& e : fs::directory_iterator(bin / sub))
        if (e.is_regular_file()) fs::copy_file(e.path(), root / sub / e.path().filename());
    }
    SavePicture(root / "basic" / "dialogframe.png", 24, 24, 0xFF000000u | kFrameGrey * 0x010101u);
    SavePicture(root / "basic" / "defwndicon.png", 16, 16, 0xFF2080C0u);
    SavePicture(root / "skin" / "messagebox.png", 4 * 64, 64, 0xFFC04020u);
    templates = root / "dialogs";
    fs::create_directories(templates);
    for (const auto& e : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "resources/basic/dialogs"))
      fs::copy_file(e.path(), templates / e.path().filename());
    hooks.templates = Folder(templates);
    ResetStrings();
    hooksScope = std::make_unique<ToolkitHooksScope>(&hooks);
    g_animationsOn = 0;

    window = std::make_unique<DialogTestWindow>();
    window->basic = Folder(root / "basic");
    window->skin = Folder(root / "skin");
    window->m_startRenderThread = 0;
    s_now = 100000;
    window->m_keyClock = [] { return s_now += 150; };
    std::unique_ptr<platform::Window> backend = MakeBackend();
    if (!backend) {
      platform::HeadlessOptions o;
      o.workWidth = 1200;
      o.workHeight = 800;
      o.dpi = 96;
      auto h = std::make_unique<platform::HeadlessWindow>(o);
      headless = h.get();
      backend = std::move(h);
    }
    ASSERT_EQ(window->CreateRenderWindow(std::move(backend)), 1);
    window->OpenPresenter();
    Pump();
    window->RenderFrame(1000);
  }
  // The headless backend unless a test brings another.
  virtual std::unique_ptr<platform::Window> MakeBackend() { return nullptr; }
  void TearDown() override {
    if (window && window->PlatformWindow()) window->DestroyWindow();
    window.reset();
    hooksScope.reset();
    GetSkinRenderer().FreeAll();
    g_animationsOn = 0;
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void Pump() {
    platform::Window* w = window->PlatformWindow();
    platform::WindowEvent e;
    while (w->GetEvent(e, 0) > 0) w->DispatchEvent(e);
  }
  // Queues |f| to run inside the next modal loop.
  void Step(std::function<void()> f) {
    window->steps.push_back(std::move(f));
    window->PlatformWindow()->Post(kStepMessage);
  }
  void WriteTemplate(int id, const std::string& text) { WriteFile(templates / (std::to_string(id) + ".txt"), text); }

  // --- events handled at once (window coordinates at 96 dpi are client coordinates) ---
  void Send(platform::WindowEvent e) { window->OnWindowEvent(e); }
  void SendMouse(platform::WindowEventKind kind, POINT p, uint32_t flags = 0) {
    platform::WindowEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    e.button = 1;
    e.flags = flags;
    Send(e);
  }
  void SendClick(POINT p) {
    SendMouse(platform::WindowEventKind::MouseMove, p);
    SendMouse(platform::WindowEventKind::ButtonDown, p, platform::MK_LBUTTON);
    SendMouse(platform::WindowEventKind::ButtonUp, p);
  }
  void SendKey(uint32_t vk) {
    platform::WindowEvent e;
    e.kind = platform::WindowEventKind::KeyDown;
    e.key = vk;
    e.repeat = 1;
    Send(e);
    e.kind = platform::WindowEventKind::KeyUp;
    Send(e);
  }
  // Centre of |s| in window coordinates.
  static POINT CentreOf(const CSprite* s) { return s->ClientToWindowPoint(POINT{s->Width() / 2, s->Height() / 2}); }
  template <class T>
  T* TopPopupAs() {
    return dynamic_cast<T*>(window->TopPopup());
  }

  fs::path root, templates;
  std::unique_ptr<DialogTestWindow> window;
  platform::HeadlessWindow* headless = nullptr;
  TestToolkitHooks hooks;
  std::unique_ptr<ToolkitHooksScope> hooksScope;
  static inline uint32_t s_now = 0;
};

// A fixture run at 96 and 192 dpi (test parameter 1 or 2) on a headless desktop of 1200 x 800
// scaled to match, with the program's dpi override set aside; Shoot writes the current frame
// as build/<name>.png.
template <class Base>
class DpiShots : public Base, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    if (const char* old = getenv("QUORVANE_DPI")) savedDpi = old;
    unsetenv("QUORVANE_DPI");
    Base::SetUp();
    // People look at these: the program's own view-mode icons, not a fixture's stand-in.
    const fs::path real = fs::path(QV_BIN_DIR) / "basic" / "viewmode.png";
    if (fs::exists(real) && !this->root.empty())
      fs::copy_file(real, this->root / "basic" / "viewmode.png", fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    Base::TearDown();
    if (!savedDpi.empty()) setenv("QUORVANE_DPI", savedDpi.c_str(), 1);
  }
  std::unique_ptr<platform::Window> MakeBackend() override {
    platform::HeadlessOptions o;
    o.workWidth = 1200 * this->GetParam();
    o.workHeight = 800 * this->GetParam();
    o.dpi = 96 * this->GetParam();
    auto h = std::make_unique<platform::HeadlessWindow>(o);
    this->headless = h.get();
    return h;
  }
  // Lets |frames| frames of animation settle first.
  void Shoot(const std::string& name, uint32_t frames = 6) {
    for (uint32_t t = 0; t < frames; t++) {
      this->Pump();
      this->window->RenderFrame(5000 + t * 40);
    }
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = this->headless->Pixels(&w, &h);
    EXPECT_EQ(w, 1200 * this->GetParam());
    EXPECT_EQ(SaveScreenshot(pixels, w, h, name), 1);
    std::printf("screenshot: %s.png\n", name.c_str());
  }
  std::string savedDpi;
};

}  // namespace dialogtest
