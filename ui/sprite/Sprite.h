// The sprite tree: every element of the interface is a node with a canvas of its own size,
// repainted when it changes and composed with its subtree by the render thread.
//
// Threads: the window thread creates, shows, moves and destroys sprites and changes child
// lists (under the sprite's lock); the render thread runs Update, Draw and ComposeTo under the
// sprite's lock. Flags and bounds that the window thread writes while the render thread reads
// them are atomic. Lock order: a parent's lock before its children's; never the other way.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/sprite/SpriteGeometry.h"

class CSpriteHost;

// Kind bits of the base classes; higher bits belong to subclasses and their users.
constexpr uint32_t SPRITE_KIND_ANIMATION = 0x1;
constexpr uint32_t SPRITE_KIND_MESSAGE = 0x2;  // takes input, hit-tested, notified, focusable
constexpr uint32_t SPRITE_KIND_POPUP = 0x8;
constexpr uint32_t SPRITE_KIND_MENU = 0x10;
constexpr uint32_t SPRITE_KIND_DIALOG = 0x20;

// Added to the mouse flags of an event that reaches a sprite through mouse capture.
constexpr uint32_t MOUSE_FLAG_CAPTURED = 0x40000000;

// Side of a dirty tile of a canvas and of the window.
constexpr int32_t SPRITE_TILE = 64;

// A rectangle whose sides one thread writes while another reads them.
class AtomicRect {
 public:
  RECT Load() const {
    return RECT{m_left.load(std::memory_order_relaxed), m_top.load(std::memory_order_relaxed),
                m_right.load(std::memory_order_relaxed), m_bottom.load(std::memory_order_relaxed)};
  }
  void Store(const RECT& r) {
    m_left.store(r.left, std::memory_order_relaxed);
    m_top.store(r.top, std::memory_order_relaxed);
    m_right.store(r.right, std::memory_order_relaxed);
    m_bottom.store(r.bottom, std::memory_order_relaxed);
  }

 private:
  std::atomic<int32_t> m_left{0}, m_top{0}, m_right{0}, m_bottom{0};
};

class CSprite {
 public:
  CSprite();
  // Leaves the parent's child list and the window's lists, unregisters, destroys the subtree.
  virtual ~CSprite();
  CSprite(const CSprite&) = delete;
  CSprite& operator=(const CSprite&) = delete;

  // Per-frame update on the render thread: canvas, tile map, visible children, then Draw.
  // 1 when Draw or a child changed pixels.
  virtual int Update(uint32_t tick);
  // Bounds (x, y, x + width, y + height); the canvas follows at the next update.
  virtual void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height);
  // Rectangle for the focus mark in window coordinates; empty = the whole sprite.
  virtual RECT GetFocusRect();
  // Loads skins and builds children; 0 aborts the creation.
  virtual int OnCreate();
  // 0 lets composition skip the own canvas in |r| (own coordinates).
  virtual int HasContentIn(const RECT& r);
  // Paints the canvas (render thread, under the lock). 1 when pixels changed.
  virtual int Draw(uint32_t tick);
  // Frees canvas and tile map, destroys the children and deletes those marked auto delete.
  virtual void Destroy(int flag);

  // Stores parent, window (the parent's when null), id, bounds and z order, makes the canvas,
  // runs OnCreate and registers the live key. Does not list the sprite anywhere.
  int Create(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect,
             uint32_t zOrder);
  // (Re)creates canvas and tile map when missing or of the wrong size. 0 when out of memory.
  int EnsureCanvas();
  // Marks (value 1) or clears (0) own tiles under |r| (own coordinates; empty = whole sprite)
  // and marks the same place in the parent, finally in the window.
  void InvalidateRect(const RECT& r, int value);
  void ShowSprite(int show);
  int IsVisibleInTree() const;
  // Own alpha multiplied down from the root, 0..255.
  int GetEffectiveAlpha() const;
  // Frees the canvas of the sprite and its subtree; each is recreated blank and fully redrawn.
  void FreeCanvas();
  // When the sprite is hidden in the tree, frees the canvases of its subtree.
  void FreeHiddenCanvases();
  // Blends the sprite and its subtree into |target|. From the window (|fromWindow| 1) the
  // rectangle is in window coordinates; otherwise |sourceRect| is in the parent's coordinates
  // and lands on |targetRect|. Render thread.
  void ComposeTo(ImageBGRA8& target, const RECT& targetRect, int fromWindow,
                 const RECT& sourceRect);

  // Child list changes, on the window thread.
  void AddChild(CSprite* child);
  int RemoveChild(CSprite* child);

  // Own coordinates <-> window coordinates through the bounds of the sprite and its ancestors.
  POINT ClientToWindowPoint(POINT p) const;
  RECT ClientToWindowRect(RECT r) const;
  POINT WindowToClientPoint(POINT p) const;
  RECT WindowToClientRect(RECT r) const;

  // Registered and not yet unregistered.
  int IsAlive() const;
  CSprite* Parent() const { return m_parent.load(); }
  RECT Bounds() const { return m_bounds.Load(); }
  int32_t Width() const { RECT b = Bounds(); return b.right - b.left; }
  int32_t Height() const { RECT b = Bounds(); return b.bottom - b.top; }
  std::recursive_mutex& Lock() const { return m_lock; }

  // --- fields ---
  mutable std::recursive_mutex m_lock;
  CSpriteHost* m_renderWindow = nullptr;  // set by Create, fixed afterwards
  std::atomic<CSprite*> m_parent{nullptr};
  std::vector<CSprite*> m_children;  // drawn in order, hit-tested in reverse
  std::atomic<int32_t> m_visible{1};
  std::atomic<int32_t> m_fullRedraw{1};
  std::atomic<int32_t> m_redrawAgain{0};  // set by Draw to keep redrawing (animations)
  ImageMask8 m_tileMap;  // one byte per 64 x 64 tile of the canvas; under the lock
  ImageBGRA8 m_canvas;   // straight alpha, size of the bounds; under the lock
  std::atomic<int32_t> m_liveKey{0};
  uint32_t m_kind = 0;  // set by constructors only
  int32_t m_id = 0;
  AtomicRect m_bounds;  // in the parent's coordinates (roots: window coordinates)
  std::atomic<uint32_t> m_zOrder{0};
  std::atomic<int32_t> m_alpha{255};
  std::atomic<int32_t> m_closed{0};
  std::atomic<int32_t> m_autoDelete{0};
  std::atomic<int32_t> m_removed{0};

 private:
  void DetachFromParent();
};

// Adds an animation window; what animates and what the states mean is the subclass's.
class CAnimationSprite : public CSprite {
 public:
  CAnimationSprite();
  std::atomic<uint32_t> m_animStart{0};  // system milliseconds
  std::atomic<uint32_t> m_animEnd{0};
  std::atomic<int32_t> m_animState{0};   // 0 = nothing animates
};
