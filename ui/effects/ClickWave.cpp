/*
 * Paints a white ring into the sprite's canvas from two tick stamps taken at creation. Each update
 * turns elapsed time into one alpha level and derives both the radius and the opacity from it. The
 * update that reaches the end tick paints at alpha 0, then asks the host window to close the
 * sprite.
 */
#include "ui/effects/ClickWave.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Time.h"
#include "ui/host/SpriteHost.h"

int CClickWave::Create(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect,
                       uint32_t zOrder) {
  const uint32_t now = platform::TickCount();
  m_animStart = now;
  m_animEnd = now + CLICK_WAVE_MS;
  return CSprite::Create(parent, renderWindow, id, rect, zOrder);
}

int CClickWave::Update(uint32_t tick) {
  bool ended = false;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!EnsureCanvas()) return 0;
    if (m_canvas.IsEmpty()) return 0;
    const uint32_t start = m_animStart.load(), end = m_animEnd.load();
    // Unsigned differences: a tick a little before the start (the frame clock and the tick
    // count differ slightly) reads as far beyond it, t = 1, and the byte below wraps to the
    // ring's first state.
    const uint32_t span = end - start;
    double t = span ? (double)(uint32_t)(tick - start) / (double)span : 1.0;
    t = std::clamp(t, 0.0, 1.0);
    const uint8_t p = (uint8_t)(int)(t * 256);
    uint8_t a = (uint8_t)(255 - p);
    // The signed difference stays right when the tick counter wraps. It also overrides the level
    // 255 that t = 1 wraps to.
    if ((int32_t)(tick - end) >= 0) {
      ended = true;
      a = 0;
    }
    const int32_t outer = RadiusForLevel(a);
    // Halfway, a = 127 gives outer 55, inner 35 and alpha 31. While outer is below 20, inner is
    // negative and the ring is a filled disc.
    const int32_t inner = outer - 20;
    const int32_t w = m_canvas.width, h = m_canvas.height;
    const int32_t cx = w / 2, cy = h / 2;
    const uint8_t alpha = (uint8_t)(a / 4);
    for (int32_t y = 0; y < h; y++) {
      uint8_t* px = m_canvas.Row(y);
      const double dy = y - cy;
      for (int32_t x = 0; x < w; x++, px += 4) {
        const double dx = x - cx;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d > inner && d < outer) {
          px[0] = px[1] = px[2] = 255;
          px[3] = alpha;
        } else {
          std::memset(px, 0, 4);
        }
      }
    }
  }
  InvalidateRect(RECT{}, 1);
  if (ended) {
    if (CWindowHost* w = WindowHostOf(this)) w->CloseRootSprite(this);
  }
  return 1;
}
