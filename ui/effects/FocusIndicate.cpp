/*
 * Shows the focus marker and dims it frame by frame. A move sets alpha to full, and Draw steps it
 * down to the resting level, asking for another frame at each step. The canvas is repainted only
 * when a full redraw is due.
 */
#include "ui/effects/FocusIndicate.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/skin/Draw.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/skin/SkinRenderer.h"

CSFocusIndicate::~CSFocusIndicate() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_marker.Free();
}

void CSFocusIndicate::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  m_alpha = 255;
  InvalidateRect(RECT{}, 1);
  CSprite::SetBounds(x, y, width, height);
}

int CSFocusIndicate::OnCreate() {
  const std::u16string path = std::u16string(GetSkinRenderer().BasicFolder()) + u"kbd.png";
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_marker.LoadFile(path.c_str()) ? 1 : 0;
}

int CSFocusIndicate::Draw(uint32_t) {
  int32_t alpha = m_alpha.load();
  if (alpha > FOCUS_MARK_REST_ALPHA) {
    // 255 falls by 12 to 39 in 18 steps; the next would give 27 and is held at 32.
    m_alpha = std::max(alpha - FOCUS_MARK_FADE_STEP, FOCUS_MARK_REST_ALPHA);
    m_redrawAgain = 1;
  }
  CSprite* target = m_target.load();
  // The live check comes before the target is dereferenced, since the pointer may outlast its
  // sprite.
  bool gone = !target || !IsLiveObject(target) || !target->m_visible;
  if (!gone) {
    CSprite* parent = target->Parent();
    gone = parent && parent->IsAlive() && !parent->IsVisibleInTree();
  }
  if (gone) {
    m_alpha = 0;
    m_visible = 0;
    m_redrawAgain = 0;
    InvalidateRect(RECT{}, 1);
    return 1;
  }
  if (!m_fullRedraw) return 0;
  std::memset(m_canvas.data, 0, m_canvas.byteSize);
  if (m_canvas.width > FOCUS_MARK_MIN_SIDE && m_canvas.height > FOCUS_MARK_MIN_SIDE)
    BlendImage(m_canvas, m_marker, 1, 1, 1, nullptr, 256);
  InvalidateRect(RECT{}, 1);
  return 1;
}
