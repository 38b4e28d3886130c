// The mark of the sprite that has the keyboard focus: the kbd.png marker at the focus
// rectangle's corner, bright after a keyboard change and fading to a faint level. A member root
// of the render window at z 170; CRenderWindow::UpdateFocusFrame places, shows and hides it.
#pragma once
#include <atomic>

#include "core/ImageBuffer.h"
#include "ui/sprite/Sprite.h"

// The faint level a keyboard focus fades to, and the step per frame.
constexpr int32_t FOCUS_MARK_REST_ALPHA = 32;
constexpr int32_t FOCUS_MARK_FADE_STEP = 12;
// Focus rectangles this size or smaller show no marker.
constexpr int32_t FOCUS_MARK_MIN_SIDE = 40;

class CSFocusIndicate : public CSprite {
 public:
  ~CSFocusIndicate() override;
  // Alpha back to 255, the old place repainted, the new bounds drawn in full.
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  // Loads kbd.png from the theme's basic folder; its success is the result.
  int OnCreate() override;
  // One fade step; hides itself when its target is gone or hidden.
  int Draw(uint32_t tick) override;

  ImageBGRA8 m_marker;
  std::atomic<CSprite*> m_target{nullptr};  // the focused sprite
};
