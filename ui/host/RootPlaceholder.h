#pragma once
#include <atomic>
#include <cstdint>

#include "ui/sprite/Sprite.h"

// A root that paints a flat fill with a one-pixel border (tests and simple stand-ins).
class CRootPlaceholder : public CSprite {
 public:
  // Colours 0xAARRGGBB; alpha 0 paints nothing.
  CRootPlaceholder(uint32_t fill, uint32_t border) : m_fill(fill), m_border(border) {}
  int Draw(uint32_t tick) override;
  std::atomic<CSprite*> m_target{nullptr};  // the focus indicator's sprite

 private:
  uint32_t m_fill;
  uint32_t m_border;
};
