// The glowing fade of a closing dialog or view: a lightened copy of its pixels that blurs,
// brightens and fades over 11 frames, then closes itself. A root sprite made by
// CRenderWindow::FadeOutRect, 10 pixels larger than the faded place on every side.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/sprite/Sprite.h"

constexpr uint32_t FADE_EFFECT_Z = 170;
constexpr int32_t FADE_EFFECT_MARGIN = 10;
// Frames after which the effect ends whatever its alpha.
constexpr int32_t FADE_EFFECT_STEPS = 12;

class CSFadeEffect : public CSprite {
 public:
  ~CSFadeEffect() override;
  // The work picture: |picture| lightened, with a 10-pixel transparent margin. With |opaque|
  // its alpha becomes 255. A picture without pixels changes nothing.
  void SetImage(const ImageBGRA8& picture, int opaque);
  // One fade step per frame (render thread).
  int Update(uint32_t tick) override;
  void Destroy(int flag) override;

  ImageBGRA8 m_work;  // under the sprite's lock
  int32_t m_step = 0;
};
