/*
 * SetBackground fills the canvas once with the darkened picture, and Update later turns the
 * pending redraw into an invalidation.
 */
#include "ui/dialogs/DialogBaseLayer.h"

int CDialogBaseLayer::Update(uint32_t) {
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_canvas.IsEmpty() || !m_fullRedraw) return 0;
    m_fullRedraw = 0;
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

void CDialogBaseLayer::SetBackground(const ImageBGRA8& picture) {
  if (picture.IsEmpty()) return;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_canvas.CopyFrom(&picture)) {
      // An empty canvas makes Update do nothing.
      m_canvas.Free();
      return;
    }
    for (int32_t y = 0; y < m_canvas.height; y++) {
      uint8_t* p = m_canvas.Row(y);
      for (int32_t x = 0; x < m_canvas.width; x++, p += 4) {
        // Pure red 255 gives grey 76 and is stored as 38.
        const int grey = (3 * p[2] + 6 * p[1] + p[0]) / 10;
        p[0] = p[1] = p[2] = (uint8_t)(grey / 2);
        p[3] = 255;
      }
    }
    // The bounds follow the picture, so that composition and the tile map cover it exactly.
    const RECT b = Bounds();
    m_bounds.Store(RECT{b.left, b.top, b.left + picture.width, b.top + picture.height});
    // Rounded up, so a partly covered tile at the edge counts.
    const int32_t tw = (picture.width + SPRITE_TILE - 1) / SPRITE_TILE;
    const int32_t th = (picture.height + SPRITE_TILE - 1) / SPRITE_TILE;
    if (m_tileMap.IsEmpty() || m_tileMap.width != tw || m_tileMap.height != th) m_tileMap.Create(tw, th);
  }
  m_fullRedraw = 1;
}
