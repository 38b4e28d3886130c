/*
 * Passes requests from controls on to the window that hosts them, and drops a request when the
 * sprite has no host. Tips and click ripples take one more hop, through function pointers that
 * SetControlEffects installs and the calls read atomically.
 */
#include "ui/host/ButtonWindow.h"

#include <atomic>

#include "platform/Window.h"

namespace {

std::atomic<decltype(ControlEffects::showTip)> g_showTip{nullptr};
std::atomic<decltype(ControlEffects::hideTip)> g_hideTip{nullptr};
std::atomic<decltype(ControlEffects::showClickWave)> g_showClickWave{nullptr};

CWindowHost* WindowOf(const CSprite* sprite) { return WindowHostOf(sprite); }

platform::Window* PlatformOf(const CSprite* sprite) {
  CWindowHost* w = WindowOf(sprite);
  return w ? w->PlatformWindow() : nullptr;
}

}  // namespace

void ControlSetCapture(CMessageSprite* sprite) {
  if (CWindowHost* w = WindowOf(sprite)) w->SetCapture(sprite);
}

void ControlReleaseCapture(CMessageSprite* sprite) {
  if (CWindowHost* w = WindowOf(sprite)) w->ReleaseCapture(sprite);
}

void ControlReleaseMouseCapture(CSprite* sprite) {
  if (platform::Window* w = PlatformOf(sprite)) w->ReleaseMouseCapture();
}

void ControlSetHandCursor(CSprite* sprite) {
  if (platform::Window* w = PlatformOf(sprite)) w->SetCursor(platform::StandardCursor::Hand);
}

int ControlPostWindowMessage(CSprite* sprite, uint32_t message, uint64_t wParam, int64_t lParam) {
  platform::Window* w = PlatformOf(sprite);
  // 0 covers both a sprite without a window and a post that the window refused.
  return w ? w->Post(message, (uintptr_t)wParam, (intptr_t)lParam) : 0;
}

// Each pointer is swapped by itself, so a call made meanwhile may find a new one beside an old
// one. Passing the returned set back restores the former effects.
ControlEffects SetControlEffects(const ControlEffects& effects) {
  ControlEffects old;
  old.showTip = g_showTip.exchange(effects.showTip);
  old.hideTip = g_hideTip.exchange(effects.hideTip);
  old.showClickWave = g_showClickWave.exchange(effects.showClickWave);
  return old;
}

void ControlShowTip(CSprite* sprite, POINT windowPoint, const char16_t* text) {
  CWindowHost* w = WindowOf(sprite);
  // The pointer is loaded once, so the one tested is the one called even if a swap comes between.
  if (auto f = g_showTip.load(); f && w) f(w, windowPoint, text);
}

void ControlHideTip(CSprite* sprite) {
  CWindowHost* w = WindowOf(sprite);
  if (auto f = g_hideTip.load(); f && w) f(w);
}

void ControlShowClickWave(CSprite* sprite) {
  CWindowHost* w = WindowOf(sprite);
  if (auto f = g_showClickWave.load(); f && w) f(w);
}
