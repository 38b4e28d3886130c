/*
 * Clears the canvas to transparent and paints the picture or the drawer's marks over it, only when
 * a redraw was asked for; the cursor variant drops its content first once its frames are used up.
 */
#include "ui/controls/Overlay.h"

#include <cstring>

#include "platform/Sync.h"
#include "ui/skin/Draw.h"

void CSOverlay::SetContent(const ImageBGRA8* picture, ISOverlayDraw* drawer) {
  platform::CriticalLock g(m_lock);
  m_picture = picture;
  m_drawer = drawer;
}

int CSOverlay::Draw(uint32_t tick) {
  if (!m_fullRedraw.load()) return 0;
  std::memset(m_canvas.data, 0, m_canvas.byteSize);
  if (m_picture && !m_picture->IsEmpty()) BlendImage(m_canvas, *m_picture, 0, 0, 1, nullptr, 256);
  else if (m_drawer) m_drawer->DrawOverlay(m_canvas, tick);
  InvalidateRect(RECT{}, 1);
  return 1;
}

int CCursorSprite::Draw(uint32_t tick) {
  if (m_picture && ++m_frameCount > kCursorOutlineFrames) {
    platform::CriticalLock g(m_lock);
    m_picture = nullptr;
    m_drawer = nullptr;
    m_hotSpot = POINT{0, 0};
    m_frameCount = 0;
    // Without this request the base Draw would return early.
    m_fullRedraw = 1;
  }
  return CSOverlay::Draw(tick);
}
