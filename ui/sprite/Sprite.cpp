/*
 * Keeps the sprite tree and the pixels of its sprites. Create binds a sprite to parent, window and
 * bounds, makes its canvas and tile map and registers the live key last. Update redraws the
 * visible living children, then the sprite itself, and ComposeTo blends canvases into a target,
 * parent before children. InvalidateRect marks tiles and carries the changed area up to the
 * window. Bounds are relative to the parent, and canvas and tile map are touched under m_lock.
 */
#include "ui/sprite/Sprite.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Sync.h"
#include "ui/sprite/BlendTables.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/host/SpriteHost.h"

CSprite::CSprite() = default;

CSprite::~CSprite() {
  // Out of every list first, so that no other code reaches the sprite while it dies.
  DetachFromParent();
  if (m_renderWindow) {
    m_renderWindow->RemoveAccelerators(this);
    m_renderWindow->ForgetSprite(this);
  }
  // From here on IsAlive answers 0, before the children and the pixels go.
  if (int32_t key = m_liveKey.exchange(0)) UnregisterLiveObject(key);
  CSprite::Destroy(1);
  platform::CriticalLock g(m_lock);
  m_canvas.Free();
  m_tileMap.Free();
  m_children.clear();
}

void CSprite::DetachFromParent() {
  CSprite* p = m_parent.exchange(nullptr);
  if (p) p->RemoveChild(this);
}

// Just the list entry is made here; the child's own parent pointer is set by Create.
void CSprite::AddChild(CSprite* child) {
  if (!child || child == this) return;
  platform::CriticalLock g(m_lock);
  m_children.push_back(child);
}

int CSprite::RemoveChild(CSprite* child) {
  platform::CriticalLock g(m_lock);
  // Removes every copy of the pointer, as AddChild does not check for duplicates.
  auto it = std::remove(m_children.begin(), m_children.end(), child);
  int found = it != m_children.end();
  m_children.erase(it, m_children.end());
  return found;
}

int CSprite::IsAlive() const {
  int32_t key = m_liveKey.load();
  return key != 0 && IsLiveKey(key);
}

int CSprite::Create(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect,
                    uint32_t zOrder) {
  // A sprite created again starts a new life: messages for the old one are not for it.
  if (int32_t old = m_liveKey.exchange(0)) UnregisterLiveObject(old);
  m_parent = parent;
  m_renderWindow = renderWindow ? renderWindow : (parent ? parent->m_renderWindow : nullptr);
  m_id = id;
  m_bounds.Store(rect);
  m_zOrder = zOrder;
  {
    platform::CriticalLock g(m_lock);
    if (m_children.capacity() < 32) m_children.reserve(32);
  }
  if (!EnsureCanvas()) return 0;
  if (!OnCreate()) return 0;
  // The key comes after OnCreate has succeeded: until then the sprite counts as not alive, so a
  // parent neither updates nor composes it.
  int32_t key = RegisterLiveObject(this, m_renderWindow);
  m_liveKey = key;
  return key != 0;
}

int CSprite::EnsureCanvas() {
  {
    platform::CriticalLock g(m_lock);
    RECT b = Bounds();
    int64_t w = (int64_t)b.right - b.left, h = (int64_t)b.bottom - b.top;
    // FreeCanvas drops the canvas but keeps the tile map, so a freed sprite fails this test and
    // gets its pixels back on the next Update.
    if (!m_canvas.IsEmpty() && m_canvas.width == w && m_canvas.height == h && !m_tileMap.IsEmpty())
      return 1;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) {
      // Nothing to draw: no pixels of an earlier size stay behind on screen.
      m_canvas.Free();
      m_tileMap.Free();
      return 1;
    }
    // Rounded up, so that a last, partly covered tile has its own cell.
    if (!m_tileMap.Create((int32_t)((w + SPRITE_TILE - 1) / SPRITE_TILE),
                          (int32_t)((h + SPRITE_TILE - 1) / SPRITE_TILE)) ||
        !m_canvas.Create((int32_t)w, (int32_t)h)) {
      m_canvas.Free();
      m_tileMap.Free();
      return 0;
    }
    // Zero alpha makes the pixels that Draw leaves alone transparent in ComposeTo.
    std::memset(m_canvas.data, 0, m_canvas.byteSize);
  }
  // Outside the own lock: telling the parent takes the parent's lock.
  InvalidateRect(RECT{}, 1);
  m_fullRedraw = 1;
  return 1;
}

int CSprite::Update(uint32_t tick) {
  if (tick == 0) m_fullRedraw = 1;
  platform::CriticalLock g(m_lock);
  if (!EnsureCanvas()) return 0;
  int full = m_fullRedraw.load();
  // The marks are reset before the children run, because a child's InvalidateRect sets tiles in
  // this map.
  if (!m_tileMap.IsEmpty()) std::memset(m_tileMap.data, full ? 1 : 0, m_tileMap.byteSize);
  bool childChanged = false;
  for (CSprite* c : m_children) {
    if (c->m_visible && c->IsAlive() && c->Update(tick)) childChanged = true;
  }
  // Cleared just before Draw, so a request found afterwards arose while drawing and keeps the full
  // redraw pending.
  m_redrawAgain = 0;
  int drawn = m_canvas.IsEmpty() ? 0 : Draw(tick);
  if (m_redrawAgain) {
    m_fullRedraw = 1;
  } else if (full) {
    // A request made on the window thread while Draw ran was not seen by it: keep that one.
    int32_t expected = 1;
    m_fullRedraw.compare_exchange_strong(expected, 0);
  }
  return drawn || childChanged;
}

void CSprite::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  platform::CriticalLock g(m_lock);
  // The canvas keeps its old size until the next Update calls EnsureCanvas.
  m_bounds.Store(RECT{x, y, x + width, y + height});
  m_fullRedraw = 1;
}

RECT CSprite::GetFocusRect() { return RECT{}; }
int CSprite::OnCreate() { return 1; }
int CSprite::HasContentIn(const RECT&) { return 1; }
int CSprite::Draw(uint32_t) { return 0; }

void CSprite::Destroy(int flag) {
  std::vector<CSprite*> kids;
  {
    platform::CriticalLock g(m_lock);
    m_canvas.Free();
    m_tileMap.Free();
    // The list is emptied before any child is deleted: the child's destructor calls RemoveChild on
    // this sprite, which would otherwise change the list being walked.
    kids.swap(m_children);
  }
  for (CSprite* c : kids) {
    c->Destroy(flag);
    if (c->m_autoDelete) {
      delete c;
    } else {
      // It stays with its owner; its parent pointer must not outlive this sprite.
      CSprite* self = this;
      // Cleared only if it still points here; a child given another parent meanwhile keeps that
      // one.
      c->m_parent.compare_exchange_strong(self, nullptr);
    }
  }
}

void CSprite::InvalidateRect(const RECT& rect, int value) {
  RECT b = Bounds();
  RECT r = rect;
  // A rectangle of zero width stands for the whole sprite.
  if (r.left == r.right) {
    r = RECT{0, 0, b.right - b.left, b.bottom - b.top};
    if (r.right <= 0 || r.bottom <= 0) return;
  }
  {
    platform::CriticalLock g(m_lock);
    if (m_tileMap.IsEmpty()) return;
    int64_t c0 = r.left / SPRITE_TILE, r0 = r.top / SPRITE_TILE;
    // The end is rounded up, so partly touched tiles are marked whole.
    int64_t c1 = ((int64_t)r.right + SPRITE_TILE - 1) / SPRITE_TILE;
    int64_t r1 = ((int64_t)r.bottom + SPRITE_TILE - 1) / SPRITE_TILE;
    if (c1 < 0 || r1 < 0 || c0 >= m_tileMap.width || r0 >= m_tileMap.height) return;
    c0 = std::max<int64_t>(c0, 0);
    r0 = std::max<int64_t>(r0, 0);
    c1 = std::min<int64_t>(c1, m_tileMap.width);
    r1 = std::min<int64_t>(r1, m_tileMap.height);
    for (int64_t row = r0; row < r1; row++) {
      for (int64_t col = c0; col < c1; col++) m_tileMap.Row((int)row)[col] = (uint8_t)value;
    }
  }
  // Into the parent's coordinates: x = 5 in a sprite at left 10 is 15 there. Only a sprite without
  // a parent reports to the window.
  r = OffsetRect(r, b.left, b.top);
  if (CSprite* p = Parent()) {
    p->InvalidateRect(r, 1);
  } else if (m_renderWindow) {
    m_renderWindow->InvalidateWindowRect(r);
  }
}

void CSprite::ShowSprite(int show) {
  show = show ? 1 : 0;
  if (m_visible == show) return;
  if (show) {
    // Nothing is invalidated here: hiding freed the canvas, and the next Update makes a new one
    // and invalidates the whole area.
    m_visible = 1;
    m_fullRedraw = 1;
    return;
  }
  m_visible = 0;
  InvalidateRect(RECT{}, 1);
  FreeCanvas();
}

int CSprite::IsVisibleInTree() const {
  if (!m_visible) return 0;
  // The walk stops at an ancestor that is not alive, which therefore does not count as hidden.
  for (CSprite* p = Parent(); p && p->IsAlive(); p = p->Parent()) {
    if (!p->m_visible) return 0;
  }
  return 1;
}

int CSprite::GetEffectiveAlpha() const {
  int a = std::clamp<int>(m_alpha.load(), 0, 255);
  CSprite* p = Parent();
  // Alphas multiply down the tree: 128 inside a parent of 128 gives 128 * 128 / 255 = 64.
  return p ? p->GetEffectiveAlpha() * a / 255 : a;
}

void CSprite::FreeCanvas() {
  platform::CriticalLock g(m_lock);
  m_canvas.Free();
  for (CSprite* c : m_children) {
    if (c->IsAlive()) c->FreeCanvas();
  }
}

void CSprite::FreeHiddenCanvases() {
  if (!IsVisibleInTree()) FreeCanvas();
}

POINT CSprite::ClientToWindowPoint(POINT p) const {
  // Sums the origins up to and including the root: (1, 1) in a child at (10, 20) of a root at
  // (100, 50) is (111, 71).
  for (const CSprite* s = this; s; s = s->Parent()) {
    RECT b = s->Bounds();
    p.x += b.left;
    p.y += b.top;
  }
  return p;
}

RECT CSprite::ClientToWindowRect(RECT r) const {
  POINT o = ClientToWindowPoint(POINT{0, 0});
  return OffsetRect(r, o.x, o.y);
}

POINT CSprite::WindowToClientPoint(POINT p) const {
  POINT o = ClientToWindowPoint(POINT{0, 0});
  return POINT{p.x - o.x, p.y - o.y};
}

RECT CSprite::WindowToClientRect(RECT r) const {
  POINT o = ClientToWindowPoint(POINT{0, 0});
  return OffsetRect(r, -o.x, -o.y);
}

void CSprite::ComposeTo(ImageBGRA8& target, const RECT& targetRect, int fromWindow,
                        const RECT& sourceRect) {
  platform::CriticalLock g(m_lock);
  if (m_canvas.IsEmpty() || target.IsEmpty()) return;
  RECT b = Bounds();
  RECT own = targetRect;
  if (fromWindow) {
    // For a call from the window, targetRect is in window coordinates and sourceRect is ignored.
    // In the recursion sourceRect is already in the parent's coordinates. Both ways the offset
    // below then gives own coordinates.
    if (CSprite* p = Parent()) own = p->WindowToClientRect(own);
  } else {
    own = sourceRect;
  }
  own = OffsetRect(own, -b.left, -b.top);
  RECT dst = targetRect;
  const int32_t cw = m_canvas.width, ch = m_canvas.height;
  if (own.left >= cw || own.top >= ch || own.right < 0 || own.bottom < 0) return;

  // Clip to the canvas, then to the target picture, moving both sides by the same amounts.
  if (own.left < 0) { dst.left -= own.left; own.left = 0; }
  if (own.top < 0) { dst.top -= own.top; own.top = 0; }
  if (dst.left < 0) { own.left -= dst.left; dst.left = 0; }
  if (dst.top < 0) { own.top -= dst.top; dst.top = 0; }
  int32_t w = std::min({own.right - own.left, cw - own.left, dst.right - dst.left,
                        target.width - dst.left});
  int32_t h = std::min({own.bottom - own.top, ch - own.top, dst.bottom - dst.top,
                        target.height - dst.top});
  if (w <= 0 || h <= 0 || !BlendMulTable || !BlendInvTable) return;
  own.right = own.left + w;
  own.bottom = own.top + h;
  dst.right = dst.left + w;
  dst.bottom = dst.top + h;

  // A 0 from HasContentIn skips just this sprite's pixels; its children are still composed.
  if (HasContentIn(own)) {
    const uint8_t* mulE = BlendMulTable[GetEffectiveAlpha()];
    for (int32_t y = 0; y < h; y++) {
      const uint8_t* s = m_canvas.Pixel(own.left, own.top + y);
      uint8_t* d = target.Pixel(dst.left, dst.top + y);
      for (int32_t x = 0; x < w; x++, s += 4, d += 4) {
        // Pixel alpha times effective alpha: 128 and 128 give 64. The result is 255 only when both
        // are 255, and then the pixel can be copied whole.
        const uint8_t f = mulE[s[3]];
        if (f == 0) continue;
        if (f == 255) {
          std::memcpy(d, s, 4);
          continue;
        }
        const uint8_t* mul = BlendMulTable[f];
        const uint8_t* inv = BlendInvTable[f];
        // Canvas colours are not premultiplied, so they are weighted here. With f = 64, source 200
        // and target 100 this is 50 + 75 = 125. The sum cannot pass 255, since the weights add up
        // to 255. The target's alpha byte stays as it was.
        d[0] = (uint8_t)(mul[s[0]] + inv[d[0]]);
        d[1] = (uint8_t)(mul[s[1]] + inv[d[1]]);
        d[2] = (uint8_t)(mul[s[2]] + inv[d[2]]);
      }
    }
  }
  for (CSprite* c : m_children) {
    // The clipped rectangles are passed on, so children never draw outside this sprite.
    if (c->IsAlive() && c->m_visible && !c->m_removed) c->ComposeTo(target, dst, 0, own);
  }
  // Must follow the children: their own closing call marks tiles of this sprite again.
  InvalidateRect(own, 0);
}

// Constructors down the chain add their bits, so a message sprite carries this one as well as
// SPRITE_KIND_MESSAGE.
CAnimationSprite::CAnimationSprite() { m_kind |= SPRITE_KIND_ANIMATION; }
