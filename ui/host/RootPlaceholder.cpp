/*
 * Paints the whole canvas, border pixels included, only when a full redraw is flagged; otherwise
 * Draw returns 0 and leaves it untouched.
 */
#include "ui/host/RootPlaceholder.h"

#include <cstring>

int CRootPlaceholder::Draw(uint32_t) {
  if (!m_fullRedraw) return 0;
  const auto bgra = [](uint32_t c, uint8_t* o) {
    // Lowest byte first: 0xFF336699 is stored as 99, 66, 33, FF.
    o[0] = (uint8_t)c;
    o[1] = (uint8_t)(c >> 8);
    o[2] = (uint8_t)(c >> 16);
    o[3] = (uint8_t)(c >> 24);
  };
  uint8_t fill[4], border[4];
  bgra(m_fill, fill);
  bgra(m_border, border);
  const int32_t w = m_canvas.width, h = m_canvas.height;
  for (int32_t y = 0; y < h; y++) {
    uint8_t* p = m_canvas.Row(y);
    const bool edgeRow = y == 0 || y == h - 1;
    for (int32_t x = 0; x < w; x++, p += 4)
      std::memcpy(p, (edgeRow || x == 0 || x == w - 1) ? border : fill, 4);
  }
  return 1;
}
