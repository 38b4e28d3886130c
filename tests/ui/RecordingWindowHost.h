// A window as the controls see it, without a platform window: it keeps a capture list with
// the render window's rules (leaving calls OnCaptureLost) and records tips, cursors and click
// waves, so that control tests can read what a control asked of its window.
#pragma once
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "SpriteTestSupport.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"

// Calls that keep no record do nothing, and the fixed answers keep positions simple: a scale of
// 1.0 and a client area of 1000 x 1000. Each caller is taken to be on the window thread, and
// asking for the platform window gives null.
class RecordingWindowHost : public CWindowHost {
 public:
  std::recursive_mutex& RenderLock() override { return m_render; }
  void InvalidateAll() override {}
  void CloseRootSprite(CSprite*) override {}
  int IsWindowThread() const override { return 1; }
  platform::Window* PlatformWindow() const override { return nullptr; }
  double DpiFactor() const override { return 1.0; }
  int32_t BackBufferWidth() const override { return 1000; }
  int32_t BackBufferHeight() const override { return 1000; }
  int32_t ClientWidth() const override { return 1000; }
  int32_t ClientHeight() const override { return 1000; }
  // Tests set the flag to tell a control whether a render thread runs; no such thread is started
  // here.
  int IsRenderThreadRunning() const override { return rendering.load(); }
  void OnMouseMove(uint32_t, POINT) override {}
  void OnLButtonDown(uint32_t, POINT) override {}
  void OnRButtonDown(uint32_t, POINT) override {}
  void OnClose() override {}
  int IsKeyPressed(uint32_t) const override { return 0; }
  // Hands the sprite back but keeps nothing, so FocusSprite() is still null afterwards.
  CMessageSprite* SetFocusSprite(CMessageSprite* s, int) override { return s; }
  CMessageSprite* FocusSprite() const override { return nullptr; }
  // A sprite is entered once, however often it asks, so a single release takes it out.
  void SetCapture(CMessageSprite* s) override {
    if (std::find(captures.begin(), captures.end(), s) == captures.end()) captures.push_back(s);
  }
  void ReleaseCapture(CMessageSprite* s) override {
    auto it = std::find(captures.begin(), captures.end(), s);
    if (it == captures.end()) return;
    // The entry goes before OnCaptureLost() runs, so a control that releases again from there
    // finds no entry and returns instead of recursing.
    captures.erase(it);
    s->OnCaptureLost();
  }
  void PushPopup(CPopupSprite*) override {}
  void PopPopup(CMessageSprite*) override {}
  void TrackPopupMenu(CPopupMenuBase*, POINT, int, int, CMessageSprite*) override {}
  void AddAccelerator(CMessageSprite*, int32_t, int32_t, int32_t) override {}
  void SetCursor(platform::StandardCursor c) override { cursors.push_back(c); }
  void SetArrowCursor() override { cursors.push_back(platform::StandardCursor::Arrow); }
  void ShowTip(int32_t x, int32_t y, const char16_t* text, int, int) override {
    // A null text is kept as an empty one, because a string can't be built from a null pointer.
    tips.push_back(Tip{x, y, text ? text : u"", false});
  }
  void ShowTipWithImage(int32_t x, int32_t y, const char16_t* text, const ImageBGRA8*) override {
    tips.push_back(Tip{x, y, text ? text : u"", true});
  }
  // Hiding is only counted; the tips shown so far stay in the list.
  void HideTip() override { tipsHidden++; }
  void ShowClickWave() override { clickWaves++; }
  void FadeOutRect(RECT*, const ImageBGRA8*) override {}

  struct Tip {
    int32_t x, y;
    std::u16string text;
    bool withPicture;
  };
  std::vector<CMessageSprite*> captures;
  std::vector<platform::StandardCursor> cursors;
  std::vector<Tip> tips;
  int tipsHidden = 0;
  int clickWaves = 0;
  std::atomic<int> rendering{0};

 private:
  std::recursive_mutex m_render;
};

// Messages of |id| the recorder got, after delivering what is queued.
inline std::vector<SpriteMessage> Delivered(CSpriteHost& host, const Recorder& r, int32_t id) {
  // The recorder isn't emptied here, so a second call returns the earlier messages again, along
  // with any new ones.
  host.PumpSpriteMessages();
  std::vector<SpriteMessage> out;
  for (const SpriteMessage& m : r.got)
    if (m.id == id) out.push_back(m);
  return out;
}
