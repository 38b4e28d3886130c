// The render window's lists and effects: focus and Tab order, the popup stack and menus,
// drops, the tooltip, the fade and click ripple, and the effects that controls start.
#include <algorithm>
#include <cstring>

#include <mutex>

#include "platform/Sync.h"
#include "platform/Time.h"
#include "ui/ToolkitHooks.h"
#include "ui/controls/Tip.h"
#include "ui/dialogs/DialogBaseLayer.h"
#include "ui/effects/ClickWave.h"
#include "ui/effects/FadeEffect.h"
#include "ui/effects/FocusIndicate.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/RenderWindow.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/sprite/PopupSprite.h"
#include "ui/sprite/SpriteMessage.h"

// Gives null for a null sprite, a sprite without a window, and a host that is not a CRenderWindow,
// so callers must test the result.
CRenderWindow* RenderWindowOf(const CSprite* sprite) {
  return sprite ? dynamic_cast<CRenderWindow*>(sprite->m_renderWindow) : nullptr;
}

namespace {

// Turns a window point into one relative to the sprite's top left corner: with bounds starting at
// (40, 30), the point (100, 50) becomes (60, 20).
POINT MinusOrigin(const CSprite* s, POINT pt) {
  const RECT b = s->Bounds();
  return POINT{pt.x - b.left, pt.y - b.top};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Focus

CMessageSprite* CRenderWindow::SetFocusSprite(CMessageSprite* sprite, int keyboard) {
  CMessageSprite* old = m_focus.load();
  // Setting the same focus again changes nothing: the keyboard flag and the focus mark stay as
  // they were, and no message is posted.
  if (sprite == old) return old;
  m_focus = sprite;
  m_focusByKeyboard = keyboard ? 1 : 0;
  // The old focus may be gone by now, so the registry is asked before its lock is touched.
  if (old && IsLiveObject(old)) {
    {
      platform::CriticalLock g(old->Lock());
      old->m_fullRedraw = 1;
    }
    // The first number tells losing (0) from gaining (1); both messages carry the new focus, which
    // is null when the focus is cleared.
    PostSpriteMessage(old, SM_FOCUS_CHANGED, 0, 0, sprite);
  }
  if (sprite && IsLiveObject(sprite)) {
    {
      platform::CriticalLock g(sprite->Lock());
      sprite->m_fullRedraw = 1;
    }
    PostSpriteMessage(sprite, SM_FOCUS_CHANGED, 1, 0, sprite);
  }
  // Runs after m_focus is stored, because it reads the sprite to mark from there.
  UpdateFocusFrame(keyboard);
  return old;
}

// Walks the focusable sprites as a ring: with A, B, C and the focus on C, forward goes to A; from
// A, backward goes to C.
void CRenderWindow::MoveFocus(int backward) {
  std::vector<CMessageSprite*> candidates;
  // While a popup is open only the topmost one supplies candidates, so Tab cannot reach controls
  // beneath it.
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
  // No focus, or one outside the list such as a control under an open popup: start from the end
  // that the direction implies.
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
  platform::CriticalLock g(m_listLock);
  return m_popups.empty() ? nullptr : m_popups.back();
}

std::vector<CMessageSprite*> CRenderWindow::PopupStack() {
  platform::CriticalLock g(m_listLock);
  // Returns a copy, so the caller can walk the stack without holding m_listLock.
  return m_popups;
}

// Makes the popup a root, puts it on top of the stack and gives it the focus. Neither list takes
// it twice. The render lock and the list lock are taken one after the other, not nested.
void CRenderWindow::PushPopup(CPopupSprite* popup) {
  if (!popup) return;
  // A dialog opened over another keeps the background already taken; a new one would be a picture
  // of the dimmed window.
  if ((popup->m_kind & SPRITE_KIND_DIALOG) && popup->DimsBackground() && !m_dimmingLayer->m_visible) {
    {
      platform::CriticalLock g(m_renderLock);
      m_dimmingLayer->SetBackground(m_backBuffer);
    }
    m_dimmingLayer->ShowSprite(1);
  }
  {
    platform::CriticalLock g(m_renderLock);
    // A popup that is still a root keeps its place there; clearing m_removed takes back the mark
    // PopPopup left.
    if (std::find(m_roots.begin(), m_roots.end(), popup) != m_roots.end()) popup->m_removed = 0;
    else m_roots.push_back(popup);
  }
  {
    // A popup pushed again while it still is a root (closed a moment ago, not yet purged) is
    // on the stack once more as well: it must take the input it shows itself for.
    platform::CriticalLock g(m_listLock);
    if (std::find(m_popups.begin(), m_popups.end(), popup) == m_popups.end()) m_popups.push_back(popup);
  }
  popup->OnShowModal();
  SetFocusSprite(popup, 0);
  platform::CriticalLock g(m_listLock);
  m_captures.clear();  // no OnCaptureLost; the window keeps its platform capture
}

// Takes the popup out from any depth of the stack, not just the top. Focus goes to the popup now
// on top, or to nothing when the stack is empty; the control focused before the popup opened is
// not restored.
void CRenderWindow::PopPopup(CMessageSprite* popup) {
  CMessageSprite* top = nullptr;
  bool empty;
  {
    platform::CriticalLock g(m_listLock);
    m_popups.erase(std::remove(m_popups.begin(), m_popups.end(), popup), m_popups.end());
    empty = m_popups.empty();
    if (!empty) top = m_popups.back();
    m_captures.clear();
  }
  SetFocusSprite(top, 0);
  // Only marks the popup; it stays in m_roots here. The registry check comes first because the
  // pointer may outlive the sprite.
  if (popup && IsLiveObject(popup)) popup->m_removed = 1;
  // The dimming lasts until the last popup closes, whatever kind the remaining ones are.
  if (empty && m_dimmingLayer->m_visible) m_dimmingLayer->ShowSprite(0);
}

void CRenderWindow::TrackPopupMenu(CPopupMenuBase* menu, POINT pt, int downward, int rightward,
                                   CMessageSprite* owner) {
  if (!menu) return;
  HideTip();
  menu->m_owner = owner;
  // Must come before the content size is read. If it fails, the menu is not shown, though the tip
  // is already hidden.
  if (!menu->Measure()) return;
  const int32_t w = menu->m_contentWidth, h = menu->m_contentHeight;
  const int32_t W = m_backWidth.load(), H = m_backHeight.load();
  int upward = !downward;
  if (downward) {
    // Flips upward only if the menu does not fit below and there is more room above. With H 600,
    // pt.y 500 and h 200, 100 pixels remain below and 500 above, so it opens upward.
    if (H - pt.y < h && pt.y > H - pt.y) upward = 1;
  } else if (pt.y < h) {
    upward = 0;
  }
  int leftward = !rightward;
  int32_t left;
  if (rightward) {
    left = pt.x;
    // With W 800, pt.x 700 and w 150, only 100 pixels remain on the right, so the menu spans 550
    // to 700 and opens leftward.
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
  // The sprite covers the full window height; m_anchorY and m_opensUpward carry the vertical
  // placement, so they are set before the menu is pushed.
  menu->SetBounds(left, 0, w, H);
  PushPopup(menu);
}

// ---------------------------------------------------------------------------------------
// Drops

int CRenderWindow::CanDropFilesAt(POINT pt) {
  // Expects back-buffer pixels, so OnDragOver scales the client point first. The root is asked in
  // its own coordinates.
  CMessageSprite* root = RootSpriteFromPoint(pt);
  if (!root || !IsLiveObject(root)) return 0;
  return root->CanDropFiles(MinusOrigin(root, pt)) ? 1 : 0;
}

int CRenderWindow::OnDragOver(int32_t x, int32_t y) { return CanDropFilesAt(ScaleClientPoint(x, y)); }

// Takes an unscaled client point, unlike CanDropFilesAt, and does the scaling itself.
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
  // A 200 by 200 square centred on the cursor. Until Create succeeds the wave belongs to this
  // method, which therefore deletes it on failure.
  if (!wave->Create(nullptr, this, 0, RECT{pt.x - 100, pt.y - 100, pt.x + 100, pt.y + 100}, CLICK_WAVE_Z)) {
    delete wave;
    return;
  }
  AppendRootSprite(wave);
}

// Clips the caller's rectangle in place, so on success it tells which part was copied. The render
// lock is held until the last row is copied, so the buffer cannot be replaced midway by code that
// takes the same lock.
int CRenderWindow::CopyBackBuffer(RECT* rect, ImageBGRA8* out) {
  if (!rect || !out) return 0;
  platform::CriticalLock g(m_renderLock);
  if (m_backBuffer.IsEmpty()) return 0;
  RECT& r = *rect;
  r.left = std::clamp(r.left, 0, m_backBuffer.width);
  r.right = std::clamp(r.right, 0, m_backBuffer.width);
  r.top = std::clamp(r.top, 0, m_backBuffer.height);
  r.bottom = std::clamp(r.bottom, 0, m_backBuffer.height);
  // A rectangle wholly outside collapses when clipped: 900 to 950 in a buffer 800 wide becomes 800
  // to 800, and nothing is copied.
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
  // The given picture is used only if it matches the rectangle's size exactly; otherwise the
  // pixels now in the back buffer are taken.
  if (picture && !picture->IsEmpty() && picture->width == RectWidth(r) && picture->height == RectHeight(r)) {
    fade->SetImage(*picture, 0);
  } else {
    ImageBGRA8 copy;
    if (CopyBackBuffer(rect, &copy)) fade->SetImage(copy, 1);
    copy.Free();
  }
  // The caller's rectangle is overwritten with the enlarged one. If the back buffer was copied,
  // the margin is added to the clipped rectangle, not to the one passed in.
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
  if (m_tooltip->m_visible) m_tooltip->ShowSprite(0);
}

void CRenderWindow::ShowTip(int32_t x, int32_t y, const char16_t* text, int opaque, int left) {
  HideTip();
  // If the text is not accepted, the previous tip is already hidden and no new one appears.
  if (!m_tooltip->SetText(text, TIP_MAX_WIDTH)) return;
  const int32_t w = m_tooltip->TextWidth() + 8, h = m_tooltip->TextHeight() + 8;
  // With left set, x is where the tip ends, not where it starts.
  if (left) x -= w;
  // Inside the window; tips are placed in back-buffer pixels, so that is what bounds them.
  const int32_t W = m_backWidth.load(), H = m_backHeight.load();
  // Shifts the tip back rather than shrinking it: with W 800, x 760 and w 120, it starts at 680.
  if (x + w > W) x = W - w;
  if (y + h > H) y = H - h;
  m_tooltip->m_opaque = opaque ? 1 : 0;
  m_tooltip->SetBounds(x, y, w, h);
  m_tooltip->ShowSprite(1);
}

void CRenderWindow::ShowTipWithImage(int32_t x, int32_t y, const char16_t* text, const ImageBGRA8* picture) {
  HideTip();
  if (!m_tooltip->SetTextAndPicture(picture, text)) return;
  const int32_t tw = m_tooltip->TextWidth(), th = m_tooltip->TextHeight();
  const int32_t pw = m_tooltip->PictureWidth(), ph = m_tooltip->PictureHeight();
  int32_t w = tw, h = th;
  // Text and picture share the width and add up their heights. Text of 100 by 20 with a picture of
  // 64 by 48 gives 110 by 78, including the extra 10 each way; a picture alone gets no extra.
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
  m_tooltip->SetBounds(x, y, w, h);
  m_tooltip->ShowSprite(1);
}

// ---------------------------------------------------------------------------------------
// Effects the controls ask for

namespace {

// A control on the render thread (a button lighting up) must not build the tooltip there:
// the request waits for the window thread.
void QueueOrRun(CWindowHost* host, int kind, POINT pt, const char16_t* text) {
  // Kind 0 hides the tip, 1 shows it and anything else starts a click wave; RunQueuedEffects must
  // read the numbers the same way. Hosts that are not render windows ignore the request.
  CRenderWindow* w = dynamic_cast<CRenderWindow*>(host);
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
  // Calls after the first install nothing, and concurrent callers wait until the first has
  // finished.
  std::call_once(once, [] {
    ControlEffects e;
    e.showTip = [](CWindowHost* w, POINT pt, const char16_t* text) { QueueOrRun(w, 1, pt, text); };
    e.hideTip = [](CWindowHost* w) { QueueOrRun(w, 0, POINT{}, nullptr); };
    e.showClickWave = [](CWindowHost* w) { QueueOrRun(w, 2, POINT{}, nullptr); };
    SetControlEffects(e);
  });
}

void CRenderWindow::QueueEffect(int kind, POINT pt, const char16_t* text) {
  const bool queued = m_queuedEffects.With([&](std::vector<QueuedEffect>& effects) {
    if (effects.size() >= 64) return false;  // a flood of requests: the latest ones wait
    // The text is copied because the caller's pointer need not last until the window thread runs
    // the effect; null becomes an empty string.
    effects.push_back(QueuedEffect{kind, pt, text ? std::u16string(text) : std::u16string()});
    return true;
  });
  // With 64 requests waiting, a further one is dropped and no message is posted for it.
  if (!queued) return;
  if (platform::Window* w = m_platformWindow.load()) w->Post(WM_CONTROL_EFFECTS);
}

void CRenderWindow::RunQueuedEffects() {
  std::vector<QueuedEffect> effects;
  // Swapping empties the queue in one step, so the effects run outside With, in the order they
  // were queued. Requests arriving meanwhile land in the emptied queue and post their own message.
  m_queuedEffects.With([&](std::vector<QueuedEffect>& queued) { effects.swap(queued); });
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
    m_focusIndicator->ShowSprite(0);
    m_focusIndicator->m_target = nullptr;
    return;
  }
  RECT r = focus->GetFocusRect();
  // A focus rectangle of zero width stands for the whole sprite, converted to window coordinates.
  if (r.left == r.right) r = focus->ClientToWindowRect(RECT{0, 0, focus->Width(), focus->Height()});
  m_focusIndicator->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  // Below the focus, or above its bottom where the window ends.
  const POINT point = r.bottom < m_backHeight.load() - 30 ? POINT{r.left, r.bottom} : POINT{r.left, r.bottom - 40};
  // Candidates of an input method open where typed text would appear.
  if (platform::Window* w = m_platformWindow.load()) {
    // Scales back-buffer pixels to client pixels: x 400 in a buffer 1600 wide over a client area
    // of 800 gives 200. The 64-bit product cannot overflow, and the size check prevents a division
    // by zero.
    const int64_t bw = m_backWidth.load(), bh = m_backHeight.load();
    if (bw > 0 && bh > 0)
      w->SetImeSpot((int32_t)(point.x * (int64_t)m_clientWidth.load() / bw),
                    (int32_t)(point.y * (int64_t)m_clientHeight.load() / bh));
  }
  OnFocusPointChanged(point);
  // The target first: the render thread hides an indicator whose target it finds gone.
  m_focusIndicator->m_target = focus;
  if (focus->ShowsFocusFrame()) {
    int alpha = 255;
    // Focus moved by keyboard gets the full mark. Otherwise a popup's mark is fully transparent
    // and other sprites get the resting strength.
    if (!keyboard) alpha = (focus->m_kind & SPRITE_KIND_POPUP) ? 0 : FOCUS_MARK_REST_ALPHA;
    m_focusIndicator->m_alpha = alpha;
    m_focusIndicator->ShowSprite(1);
  } else {
    m_focusIndicator->ShowSprite(0);
  }
}

// Drops the window's own references to a sprite: roots, parent links, hit-test snapshot, focus,
// captures, popups and accelerators. The render and hit-test locks are released before the list
// lock is taken.
void CRenderWindow::ForgetSprite(CSprite* sprite) {
  {
    platform::CriticalLock g(m_renderLock);
    m_roots.erase(std::remove(m_roots.begin(), m_roots.end(), sprite), m_roots.end());
    for (CSprite* r : m_roots) {
      // Set afresh for each root, since a failed exchange overwrites it with the parent it found.
      // Only parents still equal to the sprite are cleared.
      CSprite* expected = sprite;
      r->m_parent.compare_exchange_strong(expected, nullptr);
    }
    platform::CriticalLock h(m_hitTestLock);
    m_hitTestSnapshot.erase(std::remove(m_hitTestSnapshot.begin(), m_hitTestSnapshot.end(), sprite),
                            m_hitTestSnapshot.end());
  }
  platform::CriticalLock g(m_listLock);
  CMessageSprite* focus = m_focus.load();
  // Cleared directly rather than through SetFocusSprite, so no focus message is posted to the
  // departing sprite.
  if (focus && static_cast<CSprite*>(focus) == sprite) m_focus = nullptr;
  // The built-in roots leave one by one as the window goes.
  if (m_focusIndicator) {
    CSprite* target = m_focusIndicator->m_target.load();
    if (target == sprite) m_focusIndicator->m_target = nullptr;
  }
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
