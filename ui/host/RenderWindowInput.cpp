// Input routing of the render window: mouse, wheel, cursor, keys, characters and drops reach
// the sprites; focus and Tab order, capture, the popup stack, accelerators, menus, the tooltip
// and the short-lived effects that controls start.
#include <algorithm>
#include <cstring>

#include <mutex>

#include "platform/Time.h"
#include "ui/host/ButtonWindow.h"
#include "ui/effects/ClickWave.h"
#include "ui/effects/FadeEffect.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/host/RenderWindow.h"
#include "ui/sprite/SpriteMessage.h"

using Guard = std::lock_guard<std::recursive_mutex>;

CRenderWindow* RenderWindowOf(const CSprite* sprite) {
  return sprite ? dynamic_cast<CRenderWindow*>(sprite->m_renderWindow) : nullptr;
}

namespace {

// |s| is |top| or lies below it.
bool IsWithin(const CSprite* s, const CSprite* top) {
  for (const CSprite* p = s; p; p = p->Parent()) {
    if (p == top) return true;
  }
  return false;
}

// |pt| (window coordinates) in the own coordinates of |s|.
POINT ToSprite(const CSprite* s, POINT pt) {
  if (const CSprite* p = s->Parent()) pt = p->WindowToClientPoint(pt);
  const RECT b = s->Bounds();
  return POINT{pt.x - b.left, pt.y - b.top};
}

POINT MinusOrigin(const CSprite* s, POINT pt) {
  const RECT b = s->Bounds();
  return POINT{pt.x - b.left, pt.y - b.top};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Events from the window layer

void CRenderWindow::OnInputEvent(const platform::WindowEvent& e) {
  using K = platform::WindowEventKind;
  const POINT pt{e.x, e.y};
  // The cursor is asked for before every move and press, unless the window holds the mouse
  // capture (a captured pointer keeps the cursor it has).
  platform::Window* window = m_platformWindow.load();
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
          Guard g(m_listLock);
          none = m_captures.empty();
        }
        if (none) DropPlatformCapture();
      }
      break;
    case K::MouseWheel:
      OnMouseWheel(e.flags, (int16_t)e.delta, pt);
      break;
    case K::KeyDown:
      OnKeyDown(e.key, e.repeat, e.flags);
      break;
    case K::KeyUp:
      OnKeyUp(e.key, e.repeat, e.flags);
      break;
    case K::Char:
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
  const int64_t cw = m_clientWidth.load(), ch = m_clientHeight.load();
  if (cw <= 0 || ch <= 0) return POINT{0, 0};
  return POINT{(int32_t)(m_backWidth.load() * (int64_t)x / cw), (int32_t)(m_backHeight.load() * (int64_t)y / ch)};
}

POINT CRenderWindow::CursorPoint() const {
  int32_t x = 0, y = 0;
  platform::Window* w = m_platformWindow.load();
  if (!w || !w->GetCursorPos(&x, &y)) return POINT{0, 0};
  return ScaleClientPoint(x, y);
}

CMessageSprite* CRenderWindow::RootSpriteFromPoint(POINT pt) {
  Guard h(m_hitTestLock);
  {
    Guard g(m_listLock);
    if (!m_popups.empty()) {
      CMessageSprite* top = m_popups.back();
      if (IsLiveObject(top) && top->m_acceptsInput) return top;
    }
  }
  for (size_t i = m_hitTestSnapshot.size(); i-- > 0;) {
    CSprite* s = m_hitTestSnapshot[i];
    if (!s->IsAlive() || !(s->m_kind & SPRITE_KIND_MESSAGE)) continue;
    CSprite* parent = s->Parent();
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
  const std::vector<CMessageSprite*> captures = CaptureList();
  if (!captures.empty()) {
    for (CMessageSprite* s : captures) {
      if (!IsLiveObject(s)) continue;
      call(s, ToSprite(s, pt), flags | MOUSE_FLAG_CAPTURED);
      // A capturer taken or added by the call ends the round (the others may be gone).
      if (CaptureList().size() != captures.size()) break;
    }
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
  DispatchMouse(MouseSlot::LDown, flags, clientPoint);
  if (!rootKey || !IsLiveKey(rootKey)) return;
  // The deepest message sprite under the point takes the focus when it can; its ancestors
  // are not asked.
  CMessageSprite* s = root;
  POINT p = MinusOrigin(root, pt);
  while (CMessageSprite* c = s->ChildFromPoint(p)) {
    p = MinusOrigin(c, p);
    s = c;
  }
  if (s->CanFocus() && s->IsVisibleInTree()) SetFocusSprite(s, 0);
}

void CRenderWindow::OnMouseWheel(uint32_t, int16_t delta, POINT clientPoint) {
  if (!m_active) return;
  const POINT pt = ScaleClientPoint(clientPoint.x, clientPoint.y);
  CMessageSprite* root = RootSpriteFromPoint(pt);
  if (root && IsLiveObject(root)) root->OnMouseWheel(MinusOrigin(root, pt), delta);
}

int CRenderWindow::OnSetCursor(POINT clientPoint) {
  if (m_active) {
    const POINT pt = ScaleClientPoint(clientPoint.x, clientPoint.y);
    const std::vector<CMessageSprite*> captures = CaptureList();
    if (!captures.empty()) {
      for (CMessageSprite* s : captures) {
        if (IsLiveObject(s) && s->OnSetCursor(ToSprite(s, pt))) return 1;
      }
    } else {
      CMessageSprite* root = RootSpriteFromPoint(pt);
      if (root && IsLiveObject(root) && root->OnSetCursor(MinusOrigin(root, pt))) return 1;
    }
  }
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
    Guard g(m_listLock);
    if (std::find(m_captures.begin(), m_captures.end(), sprite) != m_captures.end()) return;
    m_captures.push_back(sprite);
  }
  TakePlatformCapture();
}

void CRenderWindow::ReleaseCapture(CMessageSprite* sprite) {
  if (m_releasingCapture) return;
  m_releasingCapture = 1;
  bool found = false, last = false;
  {
    Guard g(m_listLock);
    auto it = std::find(m_captures.begin(), m_captures.end(), sprite);
    if (it != m_captures.end()) {
      found = true;
      last = m_captures.size() == 1;
      m_captures.erase(it);
    }
  }
  if (found) {
    if (last) DropPlatformCapture();
    sprite->OnCaptureLost();
  }
  m_releasingCapture = 0;
}

std::vector<CMessageSprite*> CRenderWindow::CaptureList() {
  Guard g(m_listLock);
  return m_captures;
}

void CRenderWindow::CheckCaptureAndTip() {
  const POINT pt = CursorPoint();
  for (CMessageSprite* s : CaptureList()) {
    if (!IsLiveObject(s)) {
      Guard g(m_listLock);
      m_captures.erase(std::remove(m_captures.begin(), m_captures.end(), s), m_captures.end());
      continue;
    }
    bool release;
    {
      Guard g(s->Lock());
      RECT r = s->Bounds();
      if (CSprite* p = s->Parent()) r = p->ClientToWindowRect(r);
      r = RECT{r.left - CAPTURE_MARGIN, r.top - CAPTURE_MARGIN, r.right + CAPTURE_MARGIN, r.bottom + CAPTURE_MARGIN};
      release = !s->m_visible || !PtInRect(r, pt);
    }
    if (release) ReleaseCapture(s);
  }
  if (m_tooltip.m_visible) {
    const RECT b = m_tooltip.Bounds();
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
  return w && w->IsKeyDown(vk) ? 1 : 0;
}

CMessageSprite* CRenderWindow::KeyTarget() {
  CMessageSprite* focus = m_focus.load();
  if (!focus || !IsLiveObject(focus) || !focus->IsVisibleInTree()) return nullptr;
  CMessageSprite* top = TopPopup();
  if (top && !IsWithin(focus, top)) return nullptr;
  return focus;
}

void CRenderWindow::OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) {
  const uint32_t now = m_keyClock ? m_keyClock() : platform::TickCount();
  // A fast autorepeat gives the focus at most one key-down per 100 ms.
  if (vk == m_lastKey && now - m_lastKeyTime < KEY_REPEAT_FILTER_MS) return;
  m_lastKey = vk;
  m_lastKeyTime = now;
  if (vk == platform::VK_TAB) {
    MoveFocus(IsKeyPressed(platform::VK_SHIFT));
    return;
  }
  DispatchAccelerator(vk, 1);
  if (CMessageSprite* focus = KeyTarget()) focus->OnKeyDown(vk, repeat, flags);
}

void CRenderWindow::OnKeyUp(uint32_t vk, int32_t, uint32_t flags) {
  DispatchAccelerator(vk, 0);
  if (CMessageSprite* focus = KeyTarget()) focus->OnKeyUp(vk, flags);
}

void CRenderWindow::OnChar(char16_t ch, int32_t repeat, uint32_t flags) {
  if (CMessageSprite* focus = KeyTarget()) focus->OnChar(ch, repeat, flags);
}

void CRenderWindow::AddAccelerator(CMessageSprite* sprite, int32_t virtualKey, int32_t shift, int32_t ctrl) {
  if (!sprite) return;
  Guard g(m_listLock);
  for (const Accelerator& a : m_accelerators) {
    if (a.sprite == sprite && a.virtualKey == virtualKey && a.shift == shift && a.ctrl == ctrl && a.alt == 0)
      return;
  }
  m_accelerators.push_back(Accelerator{sprite, virtualKey, shift, ctrl, 0});
}

void CRenderWindow::RemoveAccelerators(CSprite* sprite) {
  Guard g(m_listLock);
  m_accelerators.erase(std::remove_if(m_accelerators.begin(), m_accelerators.end(),
                                      [sprite](const Accelerator& a) { return a.sprite == sprite; }),
                       m_accelerators.end());
}

std::vector<Accelerator> CRenderWindow::Accelerators() {
  Guard g(m_listLock);
  return m_accelerators;
}

void CRenderWindow::DispatchAccelerator(uint32_t vk, int keyDown) {
  const int32_t shift = IsKeyPressed(platform::VK_SHIFT);
  const int32_t ctrl = IsKeyPressed(platform::VK_CONTROL);
  const int32_t alt = IsKeyPressed(platform::VK_MENU);
  for (const Accelerator& a : Accelerators()) {
    if ((uint32_t)a.virtualKey != vk || a.shift != shift || a.ctrl != ctrl || a.alt != alt) continue;
    {
      // An earlier accelerator's handler may have removed this one (and ended its sprite).
      Guard g(m_listLock);
      const bool listed = std::any_of(m_accelerators.begin(), m_accelerators.end(), [&](const Accelerator& b) {
        return b.sprite == a.sprite && b.virtualKey == a.virtualKey && b.shift == a.shift && b.ctrl == a.ctrl &&
               b.alt == a.alt;
      });
      if (!listed) continue;
    }
    CMessageSprite* s = a.sprite;
    if (!IsLiveObject(s) || !s->IsVisibleInTree() || !s->CanFocus()) continue;
    CMessageSprite* top = TopPopup();
    if (top && !IsWithin(s, top)) continue;
    if (keyDown) s->OnKeyDown(vk, 1, 0);
    else s->OnKeyUp(vk, 0);
  }
}

// ---------------------------------------------------------------------------------------
// Focus

CMessageSprite* CRenderWindow::SetFocusSprite(CMessageSprite* sprite, int keyboard) {
  CMessageSprite* old = m_focus.load();
  if (sprite == old) return old;
  m_focus = sprite;
  m_focusByKeyboard = keyboard ? 1 : 0;
  if (old && IsLiveObject(old)) {
    {
      Guard g(old->Lock());
      old->m_fullRedraw = 1;
    }
    PostSpriteMessage(old, SM_FOCUS_CHANGED, 0, 0, sprite);
  }
  if (sprite && IsLiveObject(sprite)) {
    {
      Guard g(sprite->Lock());
      sprite->m_fullRedraw = 1;
    }
    PostSpriteMessage(sprite, SM_FOCUS_CHANGED, 1, 0, sprite);
  }
  UpdateFocusFrame(keyboard);
  return old;
}

void CRenderWindow::MoveFocus(int backward) {
  std::vector<CMessageSprite*> candidates;
  if (CMessageSprite* top = TopPopup()) {
    top->CollectFocusable(candidates);
  } else {
    for (CSprite* r : RootSprites()) {
      if (!r->IsAlive() || r->m_removed) continue;
      auto* m = dynamic_cast<CMessageSprite*>(r);
      if (!m) continue;
      if ((m->m_kind & SPRITE_KIND_MESSAGE) && m->IsVisibleInTree() && m->CanFocus()) candidates.push_back(m);
      m->CollectFocusable(candidates);
    }
  }
  if (candidates.empty()) return;
  CMessageSprite* focus = m_focus.load();
  auto it = std::find(candidates.begin(), candidates.end(), focus);
  CMessageSprite* next;
  if (!focus || it == candidates.end()) {
    next = backward ? candidates.back() : candidates.front();
  } else if (backward) {
    next = it == candidates.begin() ? candidates.back() : *(it - 1);
  } else {
    next = it + 1 == candidates.end() ? candidates.front() : *(it + 1);
  }
  SetFocusSprite(next, 1);
}

// ---------------------------------------------------------------------------------------
// Popups and menus

CMessageSprite* CRenderWindow::TopPopup() {
  Guard g(m_listLock);
  return m_popups.empty() ? nullptr : m_popups.back();
}

std::vector<CMessageSprite*> CRenderWindow::PopupStack() {
  Guard g(m_listLock);
  return m_popups;
}

void CRenderWindow::PushPopup(CPopupSprite* popup) {
  if (!popup) return;
  if ((popup->m_kind & SPRITE_KIND_DIALOG) && popup->DimsBackground() && !m_dimmingLayer.m_visible) {
    {
      Guard g(m_renderLock);
      m_dimmingLayer.SetBackground(m_backBuffer);
    }
    m_dimmingLayer.ShowSprite(1);
  }
  {
    Guard g(m_renderLock);
    if (std::find(m_roots.begin(), m_roots.end(), popup) != m_roots.end()) popup->m_removed = 0;
    else m_roots.push_back(popup);
  }
  {
    // A popup pushed again while it still is a root (closed a moment ago, not yet purged) is
    // on the stack once more as well: it must take the input it shows itself for.
    Guard g(m_listLock);
    if (std::find(m_popups.begin(), m_popups.end(), popup) == m_popups.end()) m_popups.push_back(popup);
  }
  popup->OnShowModal();
  SetFocusSprite(popup, 0);
  Guard g(m_listLock);
  m_captures.clear();  // no OnCaptureLost; the window keeps its platform capture
}

void CRenderWindow::PopPopup(CMessageSprite* popup) {
  CMessageSprite* top = nullptr;
  bool empty;
  {
    Guard g(m_listLock);
    m_popups.erase(std::remove(m_popups.begin(), m_popups.end(), popup), m_popups.end());
    empty = m_popups.empty();
    if (!empty) top = m_popups.back();
    m_captures.clear();
  }
  SetFocusSprite(top, 0);
  if (popup && IsLiveObject(popup)) popup->m_removed = 1;
  if (empty && m_dimmingLayer.m_visible) m_dimmingLayer.ShowSprite(0);
}

void CRenderWindow::TrackPopupMenu(CPopupMenuBase* menu, POINT pt, int downward, int rightward,
                                   CMessageSprite* owner) {
  if (!menu) return;
  HideTip();
  menu->m_owner = owner;
  if (!menu->Measure()) return;
  const int32_t w = menu->m_contentWidth, h = menu->m_contentHeight;
  const int32_t W = m_backWidth.load(), H = m_backHeight.load();
  int upward = !downward;
  if (downward) {
    if (H - pt.y < h && pt.y > H - pt.y) upward = 1;
  } else if (pt.y < h) {
    upward = 0;
  }
  int leftward = !rightward;
  int32_t left;
  if (rightward) {
    left = pt.x;
    if (W - pt.x < w) {
      left = pt.x - w;
      leftward = 1;
    }
  } else {
    left = pt.x - w;
    if (pt.x < w) {
      left = pt.x;
      leftward = 0;
    }
  }
  menu->m_anchorY = pt.y;
  menu->m_opensUpward = upward;
  menu->m_opensLeftward = leftward;
  menu->SetBounds(left, 0, w, H);
  PushPopup(menu);
}

// ---------------------------------------------------------------------------------------
// Drops

int CRenderWindow::CanDropFilesAt(POINT pt) {
  CMessageSprite* root = RootSpriteFromPoint(pt);
  if (!root || !IsLiveObject(root)) return 0;
  return root->CanDropFiles(MinusOrigin(root, pt)) ? 1 : 0;
}

int CRenderWindow::OnDragOver(int32_t x, int32_t y) { return CanDropFilesAt(ScaleClientPoint(x, y)); }

void CRenderWindow::DropFilesAt(POINT clientPoint, const std::vector<std::u16string>& files) {
  const POINT pt = ScaleClientPoint(clientPoint.x, clientPoint.y);
  CMessageSprite* root = RootSpriteFromPoint(pt);
  if (root && IsLiveObject(root)) root->OnDropFiles(MinusOrigin(root, pt), files);
}

void CRenderWindow::OnDropFiles(POINT clientPoint, const std::vector<std::u16string>& files) {
  if (!files.empty()) DropFilesAt(clientPoint, files);
}

// ---------------------------------------------------------------------------------------
// Effects

void CRenderWindow::ShowClickWave() {
  const POINT pt = CursorPoint();
  auto* wave = new (std::nothrow) CClickWave();
  if (!wave) return;
  wave->m_autoDelete = 1;
  if (!wave->Create(nullptr, this, 0, RECT{pt.x - 100, pt.y - 100, pt.x + 100, pt.y + 100}, CLICK_WAVE_Z)) {
    delete wave;
    return;
  }
  AppendRootSprite(wave);
}

int CRenderWindow::CopyBackBuffer(RECT* rect, ImageBGRA8* out) {
  if (!rect || !out) return 0;
  Guard g(m_renderLock);
  if (m_backBuffer.IsEmpty()) return 0;
  RECT& r = *rect;
  r.left = std::clamp(r.left, 0, m_backBuffer.width);
  r.right = std::clamp(r.right, 0, m_backBuffer.width);
  r.top = std::clamp(r.top, 0, m_backBuffer.height);
  r.bottom = std::clamp(r.bottom, 0, m_backBuffer.height);
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  if (!out->Create(r.right - r.left, r.bottom - r.top)) return 0;
  for (int32_t y = r.top; y < r.bottom; y++)
    std::memcpy(out->Row(y - r.top), m_backBuffer.Pixel(r.left, y), (size_t)(r.right - r.left) * 4);
  return 1;
}

void CRenderWindow::FadeOutRect(RECT* rect, const ImageBGRA8* picture) {
  if (!rect) return;
  auto* fade = new (std::nothrow) CSFadeEffect();
  if (!fade) return;
  fade->m_alpha = 255;
  fade->m_autoDelete = 1;
  RECT& r = *rect;
  if (picture && !picture->IsEmpty() && picture->width == RectWidth(r) && picture->height == RectHeight(r)) {
    fade->SetImage(*picture, 0);
  } else {
    ImageBGRA8 copy;
    if (CopyBackBuffer(rect, &copy)) fade->SetImage(copy, 1);
    copy.Free();
  }
  r = RECT{r.left - FADE_EFFECT_MARGIN, r.top - FADE_EFFECT_MARGIN, r.right + FADE_EFFECT_MARGIN,
           r.bottom + FADE_EFFECT_MARGIN};
  if (!fade->Create(nullptr, this, 0, r, FADE_EFFECT_Z)) {
    delete fade;
    return;
  }
  AppendRootSprite(fade);
}

// ---------------------------------------------------------------------------------------
// Tooltip

void CRenderWindow::HideTip() {
  if (m_tooltip.m_visible) m_tooltip.ShowSprite(0);
}

void CRenderWindow::ShowTip(int32_t x, int32_t y, const char16_t* text, int opaque, int left) {
  HideTip();
  if (!m_tooltip.SetText(text, TIP_MAX_WIDTH)) return;
  const int32_t w = m_tooltip.TextWidth() + 8, h = m_tooltip.TextHeight() + 8;
  if (left) x -= w;
  // Inside the window; tips are placed in back-buffer pixels, so that is what bounds them.
  const int32_t W = m_backWidth.load(), H = m_backHeight.load();
  if (x + w > W) x = W - w;
  if (y + h > H) y = H - h;
  m_tooltip.m_opaque = opaque ? 1 : 0;
  m_tooltip.SetBounds(x, y, w, h);
  m_tooltip.ShowSprite(1);
}

void CRenderWindow::ShowTipWithImage(int32_t x, int32_t y, const char16_t* text, const ImageBGRA8* picture) {
  HideTip();
  if (!m_tooltip.SetTextAndPicture(picture, text)) return;
  const int32_t tw = m_tooltip.TextWidth(), th = m_tooltip.TextHeight();
  const int32_t pw = m_tooltip.PictureWidth(), ph = m_tooltip.PictureHeight();
  int32_t w = tw, h = th;
  if (pw > 0) {
    w = std::max(tw, pw);
    h = th + ph;
    if (tw > 0) {
      w += 10;
      h += 10;
    }
  }
  const int32_t W = m_backWidth.load(), H = m_backHeight.load();
  if (x + w > W) x = W - w;
  if (y + h > H) y = H - h;
  m_tooltip.SetBounds(x, y, w, h);
  m_tooltip.ShowSprite(1);
}

// ---------------------------------------------------------------------------------------
// Effects the controls ask for

namespace {

// A control on the render thread (a button lighting up) must not build the tooltip there:
// the request waits for the window thread.
void QueueOrRun(CRenderWindow* w, int kind, POINT pt, const char16_t* text) {
  if (!w) return;
  if (w->IsWindowThread()) {
    if (kind == 1) w->ShowTip(pt.x, pt.y, text, 0, 0);
    else if (kind == 0) w->HideTip();
    else w->ShowClickWave();
    return;
  }
  w->QueueEffect(kind, pt, text);
}

}  // namespace

void InstallControlEffects() {
  static std::once_flag once;
  std::call_once(once, [] {
    ControlEffects e;
    e.showTip = [](CRenderWindow* w, POINT pt, const char16_t* text) { QueueOrRun(w, 1, pt, text); };
    e.hideTip = [](CRenderWindow* w) { QueueOrRun(w, 0, POINT{}, nullptr); };
    e.showClickWave = [](CRenderWindow* w) { QueueOrRun(w, 2, POINT{}, nullptr); };
    SetControlEffects(e);
  });
}

void CRenderWindow::QueueEffect(int kind, POINT pt, const char16_t* text) {
  {
    std::lock_guard<std::mutex> g(m_effectLock);
    if (m_queuedEffects.size() >= 64) return;  // a flood of requests: the latest ones wait
    m_queuedEffects.push_back(QueuedEffect{kind, pt, text ? std::u16string(text) : std::u16string()});
  }
  if (platform::Window* w = m_platformWindow.load()) w->Post(WM_CONTROL_EFFECTS);
}

void CRenderWindow::RunQueuedEffects() {
  std::vector<QueuedEffect> effects;
  {
    std::lock_guard<std::mutex> g(m_effectLock);
    effects.swap(m_queuedEffects);
  }
  for (const QueuedEffect& e : effects) {
    if (e.kind == 1) ShowTip(e.point.x, e.point.y, e.text.c_str(), 0, 0);
    else if (e.kind == 0) HideTip();
    else ShowClickWave();
  }
}

// ---------------------------------------------------------------------------------------
// The focus mark and the window's lists

void CRenderWindow::UpdateFocusFrame(int keyboard) {
  CMessageSprite* focus = m_focus.load();
  if (!focus || !IsLiveObject(focus)) {
    m_focusIndicator.ShowSprite(0);
    m_focusIndicator.m_target = nullptr;
    return;
  }
  RECT r = focus->GetFocusRect();
  if (r.left == r.right) r = focus->ClientToWindowRect(RECT{0, 0, focus->Width(), focus->Height()});
  m_focusIndicator.SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  // Below the focus, or above its bottom where the window ends.
  const POINT point = r.bottom < m_backHeight.load() - 30 ? POINT{r.left, r.bottom} : POINT{r.left, r.bottom - 40};
  // Candidates of an input method open where typed text would appear.
  if (platform::Window* w = m_platformWindow.load()) {
    const int64_t bw = m_backWidth.load(), bh = m_backHeight.load();
    if (bw > 0 && bh > 0)
      w->SetImeSpot((int32_t)(point.x * (int64_t)m_clientWidth.load() / bw),
                    (int32_t)(point.y * (int64_t)m_clientHeight.load() / bh));
  }
  OnFocusPointChanged(point);
  // The target first: the render thread hides an indicator whose target it finds gone.
  m_focusIndicator.m_target = focus;
  if (focus->ShowsFocusFrame()) {
    int alpha = 255;
    if (!keyboard) alpha = (focus->m_kind & SPRITE_KIND_POPUP) ? 0 : FOCUS_MARK_REST_ALPHA;
    m_focusIndicator.m_alpha = alpha;
    m_focusIndicator.ShowSprite(1);
  } else {
    m_focusIndicator.ShowSprite(0);
  }
}

void CRenderWindow::ForgetSprite(CSprite* sprite) {
  {
    Guard g(m_renderLock);
    m_roots.erase(std::remove(m_roots.begin(), m_roots.end(), sprite), m_roots.end());
    for (CSprite* r : m_roots) {
      CSprite* expected = sprite;
      r->m_parent.compare_exchange_strong(expected, nullptr);
    }
    Guard h(m_hitTestLock);
    m_hitTestSnapshot.erase(std::remove(m_hitTestSnapshot.begin(), m_hitTestSnapshot.end(), sprite),
                            m_hitTestSnapshot.end());
  }
  Guard g(m_listLock);
  CMessageSprite* focus = m_focus.load();
  if (focus && static_cast<CSprite*>(focus) == sprite) m_focus = nullptr;
  CSprite* target = m_focusIndicator.m_target.load();
  if (target == sprite) m_focusIndicator.m_target = nullptr;
  auto drop = [sprite](std::vector<CMessageSprite*>& v) {
    v.erase(std::remove_if(v.begin(), v.end(), [sprite](CMessageSprite* m) { return static_cast<CSprite*>(m) == sprite; }),
            v.end());
  };
  drop(m_captures);
  drop(m_popups);
  m_accelerators.erase(std::remove_if(m_accelerators.begin(), m_accelerators.end(),
                                      [sprite](const Accelerator& a) { return static_cast<CSprite*>(a.sprite) == sprite; }),
                       m_accelerators.end());
}
