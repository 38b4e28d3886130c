// The ripple a control leaves where it was clicked: a white ring that grows from radius 10 to
// about 100 while it fades, over 500 ms, then closes itself. A root sprite of 200 x 200 pixels
// centred on the cursor (CRenderWindow::ShowClickWave).
#pragma once
#include <cstdint>

#include "ui/sprite/Sprite.h"

constexpr uint32_t CLICK_WAVE_MS = 500;
constexpr uint32_t CLICK_WAVE_Z = 205;

class CClickWave : public CAnimationSprite {
 public:
  // Starts the animation at the present tick, then the steps of CSprite::Create.
  int Create(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect, uint32_t zOrder);
  // Paints the ring for |tick|; at the end it closes itself. 0 when the canvas cannot be made.
  int Update(uint32_t tick) override;

  // The ring's outer radius and alpha for the animation's alpha level |a| (255 at the start,
  // 0 at the end).
  static int32_t RadiusForLevel(uint8_t a) { return 10 + 90 * (255 - a) / 256; }
};
