// A render window for the control tests: it loads the generated default skin as the program's
// resources would, keeps the window messages posted to it, and runs on the headless backend
// (or on X11 when a test asks for it) with frames driven by the test.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Screenshot.h"
#include "platform/Text.h"
#include "platform/WindowHeadless.h"
#include "ui/controls/Progress.h"
#include "ui/controls/Tip.h"
#include "ui/dialogs/DialogBaseLayer.h"
#include "ui/effects/FocusIndicate.h"
#include "ui/host/Frame.h"
#include "ui/host/RenderWindow.h"
#include "ui/sprite/PopupSprite.h"
#include "ui/skin/SkinRenderer.h"

class SkinTestWindow : public CRenderWindow {
 public:
  int LoadResources(const std::u16string&) override {
    basic = platform::FromUtf8(std::string(QV_BIN_DIR) + "/basic/");
    skin = platform::FromUtf8(std::string(QV_BIN_DIR) + "/skin/");
    SkinRenderer& r = GetSkinRenderer();
    r.FreeAll();
    r.SetTheme(SkinTheme{skin.c_str(), basic.c_str(), nullptr});
    return r.LoadSkinImages();
  }
  void OnPostedMessage(const platform::WindowEvent& e) override { posted.push_back(e); }

  std::u16string basic, skin;
  std::vector<platform::WindowEvent> posted;
};

struct SkinWindow {
  // Headless desktop of |width| x |height| at |dpi|, or the X11 backend when |backend| is given.
  SkinWindow(int32_t width, int32_t height, int dpi, std::unique_ptr<platform::Window> backend = nullptr) {
    window = std::make_unique<SkinTestWindow>();
    window->m_startRenderThread = 0;
    if (!backend) {
      platform::HeadlessOptions o;
      o.workWidth = width;
      o.workHeight = height;
      o.dpi = dpi;
      auto hw = std::make_unique<platform::HeadlessWindow>(o);
      headless = hw.get();
      backend = std::move(hw);
    }
    created = window->CreateRenderWindow(std::move(backend));
    if (created) window->OpenPresenter();
    Pump();
  }
  ~SkinWindow() {
    if (created) window->DestroyWindow();
    window.reset();
    GetSkinRenderer().FreeAll();
  }
  void Pump() {
    platform::Window* w = window->PlatformWindow();
    if (!w) return;
    platform::WindowEvent e;
    while (w->GetEvent(e, 0) > 0) w->DispatchEvent(e);
  }
  void Frame(uint32_t tick = 1000) { window->RenderFrame(tick); }
  SkinTestWindow* operator->() { return window.get(); }

  std::unique_ptr<SkinTestWindow> window;
  platform::HeadlessWindow* headless = nullptr;
  int created = 0;
};
