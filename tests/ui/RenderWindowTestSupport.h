// A render window on the headless backend, with frames driven by the test.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/Text.h"
#include "platform/Present.h"
#include "platform/WindowHeadless.h"
#include "ui/controls/Progress.h"
#include "ui/controls/Tip.h"
#include "ui/dialogs/DialogBaseLayer.h"
#include "ui/effects/FocusIndicate.h"
#include "ui/host/Frame.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/RootPlaceholder.h"
#include "ui/host/ThreadExit.h"
#include "ui/host/TileScaling.h"
#include "ui/sprite/PopupSprite.h"
#include "ui/skin/SkinRenderer.h"

// Removes QUORVANE_DPI (or sets it) for one test.
class DpiEnv {
 public:
  explicit DpiEnv(const char* value = nullptr) {
    if (const char* old = getenv("QUORVANE_DPI")) m_old = old;
    if (value) setenv("QUORVANE_DPI", value, 1);
    else unsetenv("QUORVANE_DPI");
  }
  ~DpiEnv() {
    if (m_old) setenv("QUORVANE_DPI", m_old->c_str(), 1);
    else unsetenv("QUORVANE_DPI");
  }

 private:
  std::optional<std::string> m_old;
};

// A root that paints one opaque colour and can tell when it is deleted.
class SolidRoot : public CRootPlaceholder {
 public:
  explicit SolidRoot(uint32_t argb, bool* deleted = nullptr)
      : CRootPlaceholder(argb, argb), m_deleted(deleted) {}
  ~SolidRoot() override {
    if (m_deleted) *m_deleted = true;
  }

 private:
  bool* m_deleted;
};

constexpr uint32_t kFrameColour = 0xFFEBEBEB;

// The built-in frame is hollow and painted from the skin: a page in kFrameColour stands for
// what the shell shows, over the whole back buffer just above the frame. It takes no input.
class PagedRenderWindow : public CRenderWindow {
 public:
  // The generated default skin beside the test program (bound afresh: other fixtures bind
  // folders of their own and free the pictures).
  int LoadResources(const std::u16string&) override {
    static const std::u16string basic = platform::FromUtf8(std::string(QV_BIN_DIR) + "/basic/");
    static const std::u16string skin = platform::FromUtf8(std::string(QV_BIN_DIR) + "/skin/");
    SkinRenderer& r = GetSkinRenderer();
    r.SetTheme(SkinTheme{skin.c_str(), basic.c_str(), nullptr});
    return r.framePicture.IsEmpty() ? r.LoadSkinImages() : 1;
  }
  int OnCreate() override {
    const int r = CRenderWindow::OnCreate();
    if (r == 0 && page.Create(nullptr, this, 0, RECT{0, 0, 100, 100}, 1)) AppendRootSprite(&page);
    return r;
  }
  void OnLayout(int32_t width, int32_t height) override {
    CRenderWindow::OnLayout(width, height);
    page.SetBounds(0, 0, width, height);
  }
  CRootPlaceholder page{kFrameColour, kFrameColour};
};

// The window is created maximised on a desktop of |width| x |height| at |dpi|; no render
// thread runs, the test calls Frame().
struct HeadlessRenderWindow {
  HeadlessRenderWindow(int32_t width, int32_t height, int dpi, int renderThread = 0) {
    window = std::make_unique<PagedRenderWindow>();
    window->m_startRenderThread = renderThread;
    platform::HeadlessOptions o;
    o.workWidth = width;
    o.workHeight = height;
    o.dpi = dpi;
    auto backend = std::make_unique<platform::HeadlessWindow>(o);
    headless = backend.get();
    created = window->CreateRenderWindow(std::move(backend));
    headless->RecordPresents(true);
    if (!renderThread) window->OpenPresenter();
    Pump();
  }
  ~HeadlessRenderWindow() {
    window->DestroyWindow();
    window.reset();
  }
  // Dispatches what is queued (resize, expose, activation, posts).
  void Pump() {
    platform::WindowEvent e;
    while (headless->GetEvent(e, 0) > 0) headless->DispatchEvent(e);
  }
  void Frame(uint32_t tick = 1000) { window->RenderFrame(tick); }
  CRenderWindow& operator*() { return *window; }
  CRenderWindow* operator->() { return window.get(); }

  std::unique_ptr<PagedRenderWindow> window;
  platform::HeadlessWindow* headless = nullptr;
  int created = 0;
};
