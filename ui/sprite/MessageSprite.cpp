/*
 * Routes input down the sprite tree: a mouse or file-drop event goes to the topmost eligible child
 * under the point, shifted into that child's coordinates, and so on down until no child is hit or
 * an override takes it. ChildFromPoint makes the choice for all of these slots. Key, character and
 * query slots do nothing here. A full redraw spreads by posted messages, a state change by direct
 * recursion.
 */
#include "ui/sprite/MessageSprite.h"

#include "ui/host/SpriteHost.h"

CMessageSprite::CMessageSprite() { m_kind |= SPRITE_KIND_MESSAGE; }

// Child bounds are in the parent's coordinates: for a child at left 10, top 20 the point (15, 50)
// becomes (5, 30).
static POINT RelativeTo(const CSprite* child, POINT pt) {
  RECT b = child->Bounds();
  return POINT{pt.x - b.left, pt.y - b.top};
}

void CMessageSprite::OnMouseWheel(POINT pt, int16_t delta) {
  if (CMessageSprite* c = ChildFromPoint(pt)) c->OnMouseWheel(RelativeTo(c, pt), delta);
}

// Unlike the button slots, moves are forwarded even when MOUSE_FLAG_CAPTURED is set.
void CMessageSprite::OnMouseMove(POINT pt, uint32_t flags) {
  if (CMessageSprite* c = ChildFromPoint(pt)) c->OnMouseMove(RelativeTo(c, pt), flags);
}

void CMessageSprite::OnLButtonDown(POINT pt, uint32_t flags) {
  if (flags & MOUSE_FLAG_CAPTURED) return;
  if (CMessageSprite* c = ChildFromPoint(pt)) c->OnLButtonDown(RelativeTo(c, pt), flags);
}

void CMessageSprite::OnLButtonUp(POINT pt, uint32_t flags) {
  if (flags & MOUSE_FLAG_CAPTURED) return;
  if (CMessageSprite* c = ChildFromPoint(pt)) c->OnLButtonUp(RelativeTo(c, pt), flags);
}

void CMessageSprite::OnRButtonDown(POINT pt, uint32_t flags) {
  if (flags & MOUSE_FLAG_CAPTURED) return;
  if (CMessageSprite* c = ChildFromPoint(pt)) c->OnRButtonDown(RelativeTo(c, pt), flags);
}

void CMessageSprite::OnRButtonUp(POINT pt, uint32_t flags) {
  if (flags & MOUSE_FLAG_CAPTURED) return;
  if (CMessageSprite* c = ChildFromPoint(pt)) c->OnRButtonUp(RelativeTo(c, pt), flags);
}

void CMessageSprite::OnLButtonDblClk(POINT pt, uint32_t flags) {
  if (flags & MOUSE_FLAG_CAPTURED) return;
  if (CMessageSprite* c = ChildFromPoint(pt)) c->OnLButtonDblClk(RelativeTo(c, pt), flags);
}

void CMessageSprite::OnChar(char16_t, int32_t, uint32_t) {}
void CMessageSprite::OnKeyDown(uint32_t, int32_t, uint32_t) {}
void CMessageSprite::OnKeyUp(uint32_t, uint32_t) {}
int CMessageSprite::OnQuery(int32_t, uint64_t, int64_t) { return 0; }
int CMessageSprite::CanFocus() { return 0; }
int CMessageSprite::ShowsFocusFrame() { return CanFocus(); }
void CMessageSprite::OnCaptureLost() {}

int CMessageSprite::OnSetCursor(POINT pt) {
  if (CMessageSprite* c = ChildFromPoint(pt)) return c->OnSetCursor(RelativeTo(c, pt));
  if (m_renderWindow) m_renderWindow->SetArrowCursor();
  return 1;
}

int CMessageSprite::OnNotify(const SpriteMessage& msg) {
  if (msg.id != SM_REDRAW_ALL) return 0;
  m_fullRedraw = 1;
  // One level per delivery: the children repaint and pass it on when their copy arrives.
  for (CSprite* c : m_children) {
    if (c->m_kind & SPRITE_KIND_MESSAGE) PostSpriteMessage(c, SM_REDRAW_ALL, 0, 0, nullptr);
  }
  return 1;
}

int CMessageSprite::CanDropFiles(POINT pt) {
  CMessageSprite* c = ChildFromPoint(pt);
  return c ? c->CanDropFiles(RelativeTo(c, pt)) : 0;
}

void CMessageSprite::OnDropFiles(POINT pt, const std::vector<std::u16string>& files) {
  if (CMessageSprite* c = ChildFromPoint(pt)) c->OnDropFiles(RelativeTo(c, pt), files);
}

CMessageSprite* CMessageSprite::ChildFromPoint(POINT pt) {
  // A living sprite that is hidden, itself or through an ancestor, offers no child; one without a
  // live key skips this test.
  if (IsAlive() && !IsVisibleInTree()) return nullptr;
  // ComposeTo draws children in list order, so the last one lies on top and is tried first.
  for (size_t i = m_children.size(); i-- > 0;) {
    CSprite* c = m_children[i];
    if (!(c->m_kind & SPRITE_KIND_MESSAGE) || !c->m_visible || c->m_removed) continue;
    if (!PtInRect(c->Bounds(), pt) || !c->IsAlive()) continue;
    if (auto* m = dynamic_cast<CMessageSprite*>(c)) return m;
  }
  return nullptr;
}

static void CollectFocusableOf(CSprite* s, std::vector<CMessageSprite*>& out) {
  const bool shown = !s->IsAlive() || s->IsVisibleInTree();
  for (CSprite* c : s->m_children) {
    if (!c->IsAlive()) continue;
    if (shown && (c->m_kind & SPRITE_KIND_MESSAGE) && c->m_visible) {
      auto* m = dynamic_cast<CMessageSprite*>(c);
      if (m && m->CanFocus()) out.push_back(m);
    }
    // The walk also passes through plain sprites and those that refuse the focus, so controls
    // nested in them are found. The subtree of a hidden child is left out.
    if (c->m_visible) CollectFocusableOf(c, out);
  }
}

void CMessageSprite::CollectFocusable(std::vector<CMessageSprite*>& out) {
  CollectFocusableOf(this, out);
}

int CMessageSprite::SetActiveState(int32_t state) {
  // Just the low byte counts, so 256 is the same state as 0. An unchanged state ends the call
  // without visiting the children.
  state &= 0xFF;
  if (state == m_state) return 1;
  // One copy of the atomic, so that the range check and the access use the same index.
  const int32_t active = m_activeChild;
  if (active >= 0) {
    if ((size_t)active < m_children.size()) {
      if (auto* m = dynamic_cast<CMessageSprite*>(m_children[(size_t)active])) m->SetActiveState(state);
    }
  } else {
    for (size_t i = 0; i < m_children.size(); i++) {
      CSprite* c = m_children[i];
      if (!(c->m_kind & SPRITE_KIND_MESSAGE)) continue;
      if (auto* m = dynamic_cast<CMessageSprite*>(c)) {
        m->SetActiveState(state);
        m_activeChild = (int32_t)i;
      }
    }
  }
  m_state = state;
  m_fullRedraw = 1;
  return 1;
}
