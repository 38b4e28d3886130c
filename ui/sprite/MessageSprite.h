// A sprite that takes input: mouse events go on to the child under the point, keys and
// characters come to the focused sprite, and sprite messages arrive through OnNotify.
#pragma once
#include <string>
#include <vector>

#include "ui/sprite/Sprite.h"
#include "ui/sprite/SpriteMessage.h"

class CMessageSprite : public CAnimationSprite {
 public:
  CMessageSprite();

  // Mouse slots take the point in own coordinates; the base forwards to the child under it
  // with the point made relative. Button events that arrive through capture
  // (MOUSE_FLAG_CAPTURED) stop here.
  virtual void OnMouseWheel(POINT pt, int16_t delta);
  virtual void OnMouseMove(POINT pt, uint32_t flags);
  virtual void OnLButtonDown(POINT pt, uint32_t flags);
  virtual void OnLButtonUp(POINT pt, uint32_t flags);
  virtual void OnRButtonDown(POINT pt, uint32_t flags);
  virtual void OnRButtonUp(POINT pt, uint32_t flags);
  virtual void OnLButtonDblClk(POINT pt, uint32_t flags);
  virtual void OnChar(char16_t ch, int32_t repeat, uint32_t flags);
  virtual void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags);
  virtual void OnKeyUp(uint32_t vk, uint32_t flags);
  virtual int OnQuery(int32_t code, uint64_t wParam, int64_t lParam);
  virtual int CanFocus();
  virtual int ShowsFocusFrame();
  // 1 when the sprite's accelerators may run; by default only a sprite that can take the focus.
  virtual int TakesAccelerators() { return CanFocus(); }
  virtual void OnCaptureLost();
  // 1 when a cursor was set; with no child under the point the arrow is set.
  virtual int OnSetCursor(POINT pt);
  // A delivered sprite message (window thread). The base handles SM_REDRAW_ALL only.
  virtual int OnNotify(const SpriteMessage& msg);
  virtual int CanDropFiles(POINT pt);
  virtual void OnDropFiles(POINT pt, const std::vector<std::u16string>& files);

  // Topmost living, visible, not removed message-sprite child whose bounds hold |pt|.
  CMessageSprite* ChildFromPoint(POINT pt);
  // Appends the focusable message sprites of the subtree in tab order (a sprite before its
  // descendants).
  void CollectFocusable(std::vector<CMessageSprite*>& out);
  // Passes a new state down (to the active child, or to every message-sprite child) and
  // asks for a full redraw. Always 1.
  int SetActiveState(int32_t state);

  std::atomic<int32_t> m_state{0};         // a byte value
  std::atomic<int32_t> m_activeChild{-1};  // child index, -1 = none
  std::atomic<int32_t> m_acceptsInput{1};  // 0: the window's hit test passes over it
};
