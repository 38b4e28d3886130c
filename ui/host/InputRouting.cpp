// Input routing of the render window: mouse, wheel, cursor, keys and characters reach the
// sprites through capture, the popup stack and accelerators.
#include <algorithm>
#include <cstring>

#include <mutex>

#include "platform/Sync.h"
#include "platform/KeyCodes.h"
#include "platform/Time.h"
#include "ui/controls/Tip.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/host/RenderWindow.h"
#include "ui/sprite/SpriteMessage.h"

namespace {

// |s| is |top| or lies below it.
bool IsWithin(const CSprite* s, const CSprite* top) {
  // |s| itself counts as within. The walk ends after a root, whose parent is null, and a null |s|
  // gives false.
  for (const CSprite* p = s; p; p = p->Parent()) {
    if (p == top) return true;
  }
  return false;
}

// |pt| (window coordinates) in the own coordinates of |s|.
POINT ToSprite(const CSprite* s, POINT pt) {
  // A root has no parent, so its bounds are already in window coordinates. For a child the parent
  // converts the point first, and only then is the child's own origin taken off.
  if (const CSprite* p = s->Parent()) pt = p->WindowToClientPoint(pt);
  const RECT b = s->Bounds();
  return POINT{pt.x - b.left, pt.y - b.top};
}

POINT MinusOrigin(const CSprite* s, POINT pt) {
  // Goes down one level only: |pt| must be in the coordinates that the bounds of |s| use, the
  // window's for a root and the parent's for a child.
  const RECT b = s->Bounds();
  return POINT{pt.x - b.left, pt.y - b.top};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Events from the window layer

void CRenderWindow::OnInputEvent(const platform::WindowEvent& e) {
  using K = platform::WindowEventKind;
  // Still in client pixels. The mouse handlers scale it themselves, so scaling it here would apply
  // the factor twice.
  const POINT pt{e.x, e.y};
  // Characters without a key (an input method's text) go to the focus as it is.
  if (e.kind != K::Char && e.kind != K::KeyDown) m_charsFollowKey = false;
  // The cursor is asked for before every move and press, unless the window holds the mouse
  // capture (a captured pointer keeps the cursor it has).
  platform::Window* window = m_platformWindow.load();
  // The order matters to sprites that prepare a press in OnSetCursor, as CFrame does with its drag
  // mode.
  const auto setCursor = [&] {
    if (!window || !window->HasMouseCapture()) OnSetCursor(pt);
  };
  switch (e.kind) {
    case K::MouseMove:
      setCursor();
      OnMouseMove(e.flags, pt);
      break;
    case K::ButtonDown:
      setCursor();
      if (e.button == 1) OnLButtonDown(e.flags, pt);
      else if (e.button == 3) OnRButtonDown(e.flags, pt);
      break;
    case K::ButtonDoubleClick:
      setCursor();
      // A right double click has no handler, as in a dialog window.
      if (e.button == 1) OnLButtonDblClk(e.flags, pt);
      break;
    case K::ButtonUp:
      if (e.button == 1) OnLButtonUp(e.flags, pt);
      else if (e.button == 3) OnRButtonUp(e.flags, pt);
      // A capture the list no longer names (a popup emptied it) ends with the last button.
      if (window && window->HasMouseCapture() &&
          !(e.flags & (platform::MK_LBUTTON | platform::MK_RBUTTON | platform::MK_MBUTTON))) {
        bool none;
        {
          platform::CriticalLock g(m_listLock);
          none = m_captures.empty();
        }
        // The list is read under the lock but the platform is called after it is let go, so the
        // lock is not held across a call into the window layer.
        if (none) DropPlatformCapture();
      }
      break;
    case K::MouseWheel:
      OnMouseWheel(e.flags, (int16_t)e.delta, pt);
      break;
    case K::KeyDown:
      // Taken before the handler runs, because the key may move the focus. If Tab moves it from
      // one sprite to another, the character that follows finds a different target and is dropped
      // instead of being typed into the new one.
      m_charOwner = KeyTarget();
      m_charsFollowKey = true;
      OnKeyDown(e.key, e.repeat, e.flags);
      break;
    case K::KeyUp:
      OnKeyUp(e.key, e.repeat, e.flags);
      break;
    case K::Char:
      if (m_charsFollowKey && KeyTarget() != m_charOwner) break;
      OnChar(e.ch, e.repeat, e.flags);
      break;
    case K::DropFiles:
      OnDropFiles(pt, e.files);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Mouse

POINT CRenderWindow::ScaleClientPoint(int32_t x, int32_t y) const {
  // With a back buffer 1600 wide over a client area of 800, x = 100 becomes 200. The product is
  // made in 64 bits so that large values do not overflow.
  const int64_t cw = m_clientWidth.load(), ch = m_clientHeight.load();
  // A client area without size gives the origin rather than a division by zero.
  if (cw <= 0 || ch <= 0) return POINT{0, 0};
  return POINT{(int32_t)(m_backWidth.load() * (int64_t)x / cw), (int32_t)(m_backHeight.load() * (int64_t)y / ch)};
}

POINT CRenderWindow::CursorPoint() const {
  int32_t x = 0, y = 0;
  platform::Window* w = m_platformWindow.load();
  // Failure also gives (0, 0), so a caller cannot tell it from a cursor at the origin.
  if (!w || !w->GetCursorPos(&x, &y)) return POINT{0, 0};
  return ScaleClientPoint(x, y);
}

CMessageSprite* CRenderWindow::RootSpriteFromPoint(POINT pt) {
  // The hit-test lock is taken before the list lock; code that needs both has to keep this order
  // or risk a deadlock. It is held through the walk so that the snapshot cannot change underneath.
  platform::CriticalLock h(m_hitTestLock);
  {
    platform::CriticalLock g(m_listLock);
    if (!m_popups.empty()) {
      CMessageSprite* top = m_popups.back();
      // The top popup takes the input wherever the point lies, without a bounds test, which keeps
      // the sprites below it from being clicked. If it is dead or takes no input, the ordinary
      // walk decides.
      if (IsLiveObject(top) && top->m_acceptsInput) return top;
    }
  }
  // Walks from the back, so of two overlapping sprites the later in the snapshot wins. The test
  // comes before the decrement, which lets an unsigned index reach 0 and stop.
  for (size_t i = m_hitTestSnapshot.size(); i-- > 0;) {
    CSprite* s = m_hitTestSnapshot[i];
    if (!s->IsAlive() || !(s->m_kind & SPRITE_KIND_MESSAGE)) continue;
    CSprite* parent = s->Parent();
    // A root can have a parent as well; when that one is hidden, the root cannot be hit even if
    // its own flag says visible.
    if (parent && parent->IsAlive() && !parent->IsVisibleInTree()) continue;
    if (!s->m_visible || s->m_removed || !PtInRect(s->Bounds(), pt)) continue;
    auto* m = dynamic_cast<CMessageSprite*>(s);
    if (!m || !m->m_acceptsInput) continue;  // hit but deaf: the ones below may take it
    return m;
  }
  return nullptr;
}

void CRenderWindow::DispatchMouse(MouseSlot slot, uint32_t flags, POINT clientPoint) {
  if (!m_active) return;
  const POINT pt = ScaleClientPoint(clientPoint.x, clientPoint.y);
  const auto call = [slot](CMessageSprite* s, POINT p, uint32_t f) {
    switch (slot) {
      case MouseSlot::Move: s->OnMouseMove(p, f); break;
      case MouseSlot::LDown: s->OnLButtonDown(p, f); break;
      case MouseSlot::LUp: s->OnLButtonUp(p, f); break;
      case MouseSlot::LDblClk: s->OnLButtonDblClk(p, f); break;
      case MouseSlot::RDown: s->OnRButtonDown(p, f); break;
      case MouseSlot::RUp: s->OnRButtonUp(p, f); break;
    }
  };
  // A copy, because the handlers called below may take or release captures.
  const std::vector<CMessageSprite*> captures = CaptureList();
  if (!captures.empty()) {
    for (CMessageSprite* s : captures) {
      // Checked at each turn, since an earlier handler may have ended this sprite.
      if (!IsLiveObject(s)) continue;
      call(s, ToSprite(s, pt), flags | MOUSE_FLAG_CAPTURED);
      // A capturer taken or added by the call ends the round (the others may be gone).
      if (CaptureList().size() != captures.size()) break;
    }
    // While there are captures, the sprite under the cursor gets nothing, even if no capturer was
    // alive to take the event.
    return;
  }
  CMessageSprite* root = RootSpriteFromPoint(pt);
  if (root && IsLiveObject(root)) call(root, MinusOrigin(root, pt), flags);
}

void CRenderWindow::OnMouseMove(uint32_t flags, POINT p) { DispatchMouse(MouseSlot::Move, flags, p); }
void CRenderWindow::OnLButtonUp(uint32_t flags, POINT p) { DispatchMouse(MouseSlot::LUp, flags, p); }
void CRenderWindow::OnLButtonDblClk(uint32_t flags, POINT p) { DispatchMouse(MouseSlot::LDblClk, flags, p); }
void CRenderWindow::OnRButtonDown(uint32_t flags, POINT p) { DispatchMouse(MouseSlot::RDown, flags, p); }
void CRenderWindow::OnRButtonUp(uint32_t flags, POINT p) { DispatchMouse(MouseSlot::RUp, flags, p); }

void CRenderWindow::OnLButtonDown(uint32_t flags, POINT clientPoint) {
  if (!m_active) return;
  const POINT pt = ScaleClientPoint(clientPoint.x, clientPoint.y);
  CMessageSprite* root = RootSpriteFromPoint(pt);
  // By key: the press may end the root's life.
  const int32_t rootKey = root ? root->m_liveKey.load() : 0;
  // The root is looked up before this call and its key kept, so the focus step works on the sprite
  // that was pressed and not on one that the press has just opened.
  DispatchMouse(MouseSlot::LDown, flags, clientPoint);
  if (!rootKey || !IsLiveKey(rootKey)) return;
  // The deepest message sprite under the point takes the focus when it can; its ancestors
  // are not asked.
  CMessageSprite* s = root;
  POINT p = MinusOrigin(root, pt);
  // The point is rebased at each level. With the root at (100, 50), a press at (120, 80) becomes
  // (20, 30); in a child at (5, 10) it becomes (15, 20).
  while (CMessageSprite* c = s->ChildFromPoint(p)) {
    p = MinusOrigin(c, p);
    s = c;
  }
  if (s->CanFocus() && s->IsVisibleInTree()) SetFocusSprite(s, 0);
}

void CRenderWindow::OnMouseWheel(uint32_t, int16_t delta, POINT clientPoint) {
  if (!m_active) return;
  const POINT pt = ScaleClientPoint(clientPoint.x, clientPoint.y);
  // The wheel ignores captures and goes to the root under the cursor, or to the top popup.
  CMessageSprite* root = RootSpriteFromPoint(pt);
  if (root && IsLiveObject(root)) root->OnMouseWheel(MinusOrigin(root, pt), delta);
}

int CRenderWindow::OnSetCursor(POINT clientPoint) {
  if (m_active) {
    const POINT pt = ScaleClientPoint(clientPoint.x, clientPoint.y);
    const std::vector<CMessageSprite*> captures = CaptureList();
    if (!captures.empty()) {
      // The first capturer that sets a cursor ends the search. If none does, the arrow is shown
      // and the sprite under the cursor is not asked.
      for (CMessageSprite* s : captures) {
        if (IsLiveObject(s) && s->OnSetCursor(ToSprite(s, pt))) return 1;
      }
    } else {
      CMessageSprite* root = RootSpriteFromPoint(pt);
      if (root && IsLiveObject(root) && root->OnSetCursor(MinusOrigin(root, pt))) return 1;
    }
  }
  // Also reached when the window is inactive.
  SetArrowCursor();
  return 0;
}

void CRenderWindow::SetArrowCursor() { SetCursor(platform::StandardCursor::Arrow); }

void CRenderWindow::SetCursor(platform::StandardCursor cursor) {
  if (platform::Window* w = m_platformWindow.load()) w->SetCursor(cursor);
}

void CRenderWindow::SetCursorImage(std::shared_ptr<const platform::CursorImage> image) {
  if (platform::Window* w = m_platformWindow.load()) w->SetCursorImage(std::move(image));
}

// ---------------------------------------------------------------------------------------
// Capture

void CRenderWindow::TakePlatformCapture() {
  if (platform::Window* w = m_platformWindow.load()) w->SetMouseCapture();
}

void CRenderWindow::DropPlatformCapture() {
  if (platform::Window* w = m_platformWindow.load()) w->ReleaseMouseCapture();
}

void CRenderWindow::SetCapture(CMessageSprite* sprite) {
  if (!sprite) return;
  {
    platform::CriticalLock g(m_listLock);
    // A sprite is listed at most once, so a single release removes it however often it asked for
    // the capture.
    if (std::find(m_captures.begin(), m_captures.end(), sprite) != m_captures.end()) return;
    m_captures.push_back(sprite);
  }
  TakePlatformCapture();
}

void CRenderWindow::ReleaseCapture(CMessageSprite* sprite) {
  // The platform release and OnCaptureLost below may lead back here; such a nested call returns at
  // once and leaves the list as it is.
  if (m_releasingCapture) return;
  m_releasingCapture = 1;
  bool found = false, last = false;
  {
    platform::CriticalLock g(m_listLock);
    auto it = std::find(m_captures.begin(), m_captures.end(), sprite);
    if (it != m_captures.end()) {
      found = true;
      // Counted before the erase: the system capture is given up only with the last capturer, and
      // the others keep receiving the mouse.
      last = m_captures.size() == 1;
      m_captures.erase(it);
    }
  }
  // Runs outside the list lock because OnCaptureLost is the sprite's own code. A sprite that was
  // not listed is neither told nor dereferenced.
  if (found) {
    if (last) DropPlatformCapture();
    sprite->OnCaptureLost();
  }
  m_releasingCapture = 0;
}

std::vector<CMessageSprite*> CRenderWindow::CaptureList() {
  platform::CriticalLock g(m_listLock);
  return m_captures;
}

void CRenderWindow::CheckCaptureAndTip() {
  const POINT pt = CursorPoint();
  for (CMessageSprite* s : CaptureList()) {
    if (!IsLiveObject(s)) {
      // A dead capturer is only struck from the list. It cannot be told through OnCaptureLost, and
      // ReleaseCapture would call it.
      platform::CriticalLock g(m_listLock);
      m_captures.erase(std::remove(m_captures.begin(), m_captures.end(), s), m_captures.end());
      continue;
    }
    bool release;
    {
      platform::CriticalLock g(s->Lock());
      RECT r = s->Bounds();
      if (CSprite* p = s->Parent()) r = p->ClientToWindowRect(r);
      // The margin lets the cursor stray a little outside the sprite before the capture is taken
      // away. A hidden sprite loses it at once.
      r = RECT{r.left - CAPTURE_MARGIN, r.top - CAPTURE_MARGIN, r.right + CAPTURE_MARGIN, r.bottom + CAPTURE_MARGIN};
      release = !s->m_visible || !PtInRect(r, pt);
    }
    // Called after the sprite's lock is let go, as it runs the sprite's OnCaptureLost.
    if (release) ReleaseCapture(s);
  }
  if (m_tooltip->m_visible) {
    const RECT b = m_tooltip->Bounds();
    // The reach grows with the tip. One of 60 x 20 gives hw = 160 and hh = 120, so it is hidden
    // once its centre is further than that from the cursor.
    const int32_t hw = std::max(120, RectWidth(b) + 100);
    const int32_t hh = std::max(120, RectHeight(b) + 20);
    const POINT centre{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    if (!PtInRect(RECT{pt.x - hw, pt.y - hh, pt.x + hw, pt.y + hh}, centre)) HideTip();
  }
}

// ---------------------------------------------------------------------------------------
// Keys

int CRenderWindow::IsKeyPressed(uint32_t vk) const {
  platform::Window* w = m_platformWindow.load();
  // Exactly 1 or 0, because DispatchAccelerator compares the result with the stored modifier
  // values by equality.
  return w && w->IsKeyDown(vk) ? 1 : 0;
}

CMessageSprite* CRenderWindow::KeyTarget() {
  CMessageSprite* focus = m_focus.load();
  // The live check has to come first, as the focus pointer may outlast its sprite.
  if (!focus || !IsLiveObject(focus) || !focus->IsVisibleInTree()) return nullptr;
  CMessageSprite* top = TopPopup();
  // An open popup keeps keys from a focus outside it; the focus itself is not changed and gets
  // keys again when the popup is gone.
  if (top && !IsWithin(focus, top)) return nullptr;
  return focus;
}

void CRenderWindow::OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) {
  const uint32_t now = m_keyClock ? m_keyClock() : platform::TickCount();
  // A fast autorepeat gives the focus at most one key-down per 100 ms.
  if (vk == m_lastKey && now - m_lastKeyTime < KEY_REPEAT_FILTER_MS) return;
  // Stored only for keys let through, so the interval runs from the last accepted one. With a 100
  // ms filter and repeats every 30 ms, those at 0, 120 and 240 pass. A different key passes at
  // once.
  m_lastKey = vk;
  m_lastKeyTime = now;
  if (vk == platform::VK_TAB) {
    // Tab ends here: neither accelerators nor the focused sprite see its key-down.
    MoveFocus(IsKeyPressed(platform::VK_SHIFT));
    return;
  }
  CMessageSprite* focus = KeyTarget();
  // True only when the focused sprite was itself called as an accelerator, which keeps it from
  // getting the key twice. Accelerators of other sprites do not take the key from the focus.
  if (DispatchAccelerator(vk, 1, focus)) return;
  // An accelerator's handler may have moved the focus or closed its sprite.
  if (focus && focus == KeyTarget()) focus->OnKeyDown(vk, repeat, flags);
}

void CRenderWindow::OnKeyUp(uint32_t vk, int32_t, uint32_t flags) {
  CMessageSprite* focus = KeyTarget();
  // Releases have no repeat filter and no special case for Tab, so a sprite can get a key-up
  // without having seen the key-down.
  if (DispatchAccelerator(vk, 0, focus)) return;
  if (focus && focus == KeyTarget()) focus->OnKeyUp(vk, flags);
}

void CRenderWindow::OnChar(char16_t ch, int32_t repeat, uint32_t flags) {
  if (CMessageSprite* focus = KeyTarget()) focus->OnChar(ch, repeat, flags);
}

void CRenderWindow::AddAccelerator(CMessageSprite* sprite, int32_t virtualKey, int32_t shift, int32_t ctrl) {
  if (!sprite) return;
  platform::CriticalLock g(m_listLock);
  // A second identical entry would make the sprite handle one key press twice.
  for (const Accelerator& a : m_accelerators) {
    if (a.sprite == sprite && a.virtualKey == virtualKey && a.shift == shift && a.ctrl == ctrl && a.alt == 0)
      return;
  }
  // Alt is stored as 0, so an accelerator added here does not fire while Alt is held.
  m_accelerators.push_back(Accelerator{sprite, virtualKey, shift, ctrl, 0});
}

void CRenderWindow::RemoveAccelerators(CSprite* sprite) {
  platform::CriticalLock g(m_listLock);
  m_accelerators.erase(std::remove_if(m_accelerators.begin(), m_accelerators.end(),
                                      [sprite](const Accelerator& a) { return a.sprite == sprite; }),
                       m_accelerators.end());
}

std::vector<Accelerator> CRenderWindow::Accelerators() {
  platform::CriticalLock g(m_listLock);
  return m_accelerators;
}

bool CRenderWindow::DispatchAccelerator(uint32_t vk, int keyDown, const CMessageSprite* focus) {
  bool focusTook = false;
  const int32_t shift = IsKeyPressed(platform::VK_SHIFT);
  const int32_t ctrl = IsKeyPressed(platform::VK_CONTROL);
  const int32_t alt = IsKeyPressed(platform::VK_MENU);
  for (const Accelerator& a : Accelerators()) {
    // The modifiers must match exactly: an entry with ctrl 1 and shift 0 stays silent when Shift
    // is held as well.
    if ((uint32_t)a.virtualKey != vk || a.shift != shift || a.ctrl != ctrl || a.alt != alt) continue;
    {
      // An earlier accelerator's handler may have removed this one (and ended its sprite).
      platform::CriticalLock g(m_listLock);
      const bool listed = std::any_of(m_accelerators.begin(), m_accelerators.end(), [&](const Accelerator& b) {
        return b.sprite == a.sprite && b.virtualKey == a.virtualKey && b.shift == a.shift && b.ctrl == a.ctrl &&
               b.alt == a.alt;
      });
      if (!listed) continue;
    }
    CMessageSprite* s = a.sprite;
    // The entry being listed does not prove that the sprite lives, so this is tested before its
    // methods are called.
    if (!IsLiveObject(s) || !s->IsVisibleInTree() || !s->TakesAccelerators()) continue;
    // Read anew for each entry, because the handler before may have opened or closed a popup.
    CMessageSprite* top = TopPopup();
    if (top && !IsWithin(s, top)) continue;
    if (s == focus) focusTook = true;
    // The handler gets a repeat count of 1 and flags of 0, not the values of the real event. The
    // loop then goes on, so several sprites can answer the same key.
    if (keyDown) s->OnKeyDown(vk, 1, 0);
    else s->OnKeyUp(vk, 0);
  }
  return focusTook;
}
