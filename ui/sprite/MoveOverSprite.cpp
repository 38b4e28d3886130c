/*
 * Fades a control between a rest and a hover alpha: OnMouseMove and OnCaptureLost keep m_hovered,
 * and Draw follows it by moving m_alpha one step per call.
 */
#include "ui/sprite/MoveOverSprite.h"

#include "ui/host/ButtonWindow.h"

CMoveOverSprite::CMoveOverSprite() {
  m_acceptsInput = 1;
  m_alpha = 0;
}

int CMoveOverSprite::Draw(uint32_t) {
  const int32_t old = m_alpha.load();
  int32_t a = old == 0 ? m_restAlpha.load() : old;
  const int32_t hover = m_hoverAlpha.load(), rest = m_restAlpha.load();
  if (m_hovered.load()) {
    // From 192 towards 255 the first step gives (255 + 384) / 3 = 213; integer division ends the
    // rise at 253.
    if (a < hover) a = (hover + 2 * a) / 3;
  } else if (a > rest) {
    a = (rest + 2 * a) / 3;
  }
  if (a == old) return 0;
  m_alpha = a;
  InvalidateRect(RECT{}, 1);
  m_fullRedraw = 1;
  return 1;
}

void CMoveOverSprite::OnMouseMove(POINT pt, uint32_t flags) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    c->OnMouseMove(POINT{pt.x - b.left, pt.y - b.top}, flags);
  }
  if (PtInRect(RECT{0, 0, Width(), Height()}, pt)) {
    if (!m_hovered.load()) {
      m_hovered = 1;
      ControlSetCapture(this);
    }
  } else {
    m_hovered = 0;
    ControlReleaseCapture(this);
  }
}

void CMoveOverSprite::OnCaptureLost() { m_hovered = 0; }
