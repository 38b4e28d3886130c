// Transparent sprites laid over a view: CSOverlay shows a ready picture or lets a drawer paint
// its marks; CCursorSprite is the brush outline at the pointer, gone by itself on the 31st
// frame after it was set unless its owner sets it again.
//
// Threads: content changes on the window thread under the sprite's lock; Draw runs on the
// render thread under the same lock, so a picture and drawer pair is never seen half changed.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/sprite/SpriteGeometry.h"
#include "ui/sprite/Sprite.h"

// Whatever draws marks over a view (the editor's tools, the mask tools).
class ISOverlayDraw {
 public:
  virtual ~ISOverlayDraw() = default;
  // Draws into |canvas| (the overlay's size, cleared to transparent). The result is not used.
  virtual int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) = 0;
  // Input handed on by the view the marks lie over, in the overlay's coordinates. 1 when used;
  // the view goes on with its own handling on 0.
  virtual int OnButtonDown(int isLeft, POINT point, uint32_t flags) { (void)isLeft, (void)point, (void)flags; return 0; }
  virtual int OnButtonUp(int isLeft, POINT point, uint32_t flags) { (void)isLeft, (void)point, (void)flags; return 0; }
  virtual int OnDoubleClick(int isLeft, POINT point, uint32_t flags) { (void)isLeft, (void)point, (void)flags; return 0; }
  virtual int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) {
    (void)leftHeld, (void)previousPoint, (void)point;
    return 0;
  }
  // Shift (16) or Ctrl (17) went down or up.
  virtual int OnModifierKey(uint32_t virtualKey, uint32_t repeat, uint32_t flags) {
    (void)virtualKey, (void)repeat, (void)flags;
    return 0;
  }
  // A virtual key (isVirtualKey 1) or a typed character (0).
  virtual int OnKey(uint32_t code, int isVirtualKey, uint32_t flags) { (void)code, (void)isVirtualKey, (void)flags; return 0; }
};

class CSOverlay : public CSprite {
 public:
  // Neither is owned. A picture wins over a drawer. Requests no redraw: the owner does that
  // whenever the content or the drawer's marks change.
  void SetContent(const ImageBGRA8* picture, ISOverlayDraw* drawer);
  const ImageBGRA8* Picture() const { return m_picture; }
  ISOverlayDraw* Drawer() const { return m_drawer; }

  int Draw(uint32_t tick) override;

 protected:
  const ImageBGRA8* m_picture = nullptr;  // under the lock
  ISOverlayDraw* m_drawer = nullptr;      // under the lock
};

constexpr int32_t kCursorOutlineFrames = 30;

class CCursorSprite : public CSOverlay {
 public:
  // The pixel of the picture that belongs under the pointer; set by the owner with the content.
  void SetHotSpot(POINT hotSpot) { m_hotSpot = hotSpot; }
  POINT HotSpot() const { return m_hotSpot; }
  int32_t FrameCount() const { return m_frameCount.load(); }

  int Draw(uint32_t tick) override;

 private:
  POINT m_hotSpot{0, 0};  // under the lock
  std::atomic<int32_t> m_frameCount{0};
};
