// The side of the render window that sprites talk to: window invalidation, the lists it keeps
// of sprites, the cursor, and the sprite-message queue (CSpriteHost); and what controls ask of
// a real window (CWindowHost). The render window derives from both, so that sprites, controls
// and dialogs never need its header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/ImageBuffer.h"
#include "ui/sprite/SpriteGeometry.h"
#include "ui/sprite/SpriteMessage.h"

class CSprite;
class CMessageSprite;
class CPopupSprite;
class CPopupMenuBase;
namespace platform {
class Window;
enum class StandardCursor;
}  // namespace platform

class CSpriteHost {
 public:
  CSpriteHost() = default;
  CSpriteHost(const CSpriteHost&) = delete;
  CSpriteHost& operator=(const CSpriteHost&) = delete;
  // Records still pending are freed undelivered.
  virtual ~CSpriteHost();

  // Marks the window tiles under |r| (window coordinates); called from the window thread and
  // from the render thread while it composes.
  virtual void InvalidateWindowRect(const RECT& r);
  // Drops every accelerator bound to |sprite|.
  virtual void RemoveAccelerators(CSprite* sprite);
  // |sprite| is being destroyed: the window drops it from every list it keeps (roots, hit-test
  // snapshot, focus, capture, popups) and clears the parent of any root whose parent it is.
  virtual void ForgetSprite(CSprite* sprite);
  // The standard arrow cursor, for a mouse position no sprite claims.
  virtual void SetArrowCursor();

  // Appends |record| to the pending list and wakes the window loop. Any thread. Posters use
  // PostSpriteMessage, which fills the target's live key.
  int QueueSpriteMessage(SpriteMessage* record);
  // Delivers the records pending when called, oldest first; messages posted meanwhile wait for
  // the next call (the wake hook has fired for them). Window thread only; a modal loop running
  // inside a delivery may call it again. Returns the records taken (delivered or dropped).
  int PumpSpriteMessages();
  // One record already taken from the list: handed to the target's OnNotify when the target's
  // key is still alive, then freed. The OnNotify result, 0 when not delivered.
  int OnSpriteMessage(SpriteMessage* record);
  size_t PendingSpriteMessageCount() const;

 protected:
  // Called on the posting thread after each record was queued, outside the queue lock: the
  // window layer wakes its loop so that it calls PumpSpriteMessages. 1 when woken.
  virtual int WakeForSpriteMessages();

 private:
  mutable std::recursive_mutex m_queueLock;
  std::deque<SpriteMessage*> m_pending;
};

// The render window as the controls see it. Window thread unless said otherwise.
class CWindowHost : public CSpriteHost {
 public:
  // The render lock, for code that changes what sprites draw from (taken before any sprite's
  // lock, never while holding one).
  virtual std::recursive_mutex& RenderLock() = 0;
  virtual void InvalidateAll() = 0;
  // When |sprite| is a root, marks it closed: the next frame removes it.
  virtual void CloseRootSprite(CSprite* sprite) = 0;
  // 1 on the thread that created the window. Any thread.
  virtual int IsWindowThread() const = 0;
  virtual platform::Window* PlatformWindow() const = 0;
  virtual double DpiFactor() const = 0;
  virtual int32_t BackBufferWidth() const = 0;
  virtual int32_t BackBufferHeight() const = 0;
  virtual int32_t ClientWidth() const = 0;
  virtual int32_t ClientHeight() const = 0;
  // 1 while the render thread draws frames (a wait for an animation can end then). Any thread.
  virtual int IsRenderThreadRunning() const { return 0; }

  // Injected mouse input at a client point (a menu opened by keyboard clicks itself).
  virtual void OnMouseMove(uint32_t flags, POINT clientPoint) = 0;
  virtual void OnLButtonDown(uint32_t flags, POINT clientPoint) = 0;
  virtual void OnRButtonDown(uint32_t flags, POINT clientPoint) = 0;
  // A close request, as from the window's close button.
  virtual void OnClose() = 0;
  virtual int IsKeyPressed(uint32_t vk) const = 0;

  // Focus, capture, popups, accelerators, cursor.
  virtual CMessageSprite* SetFocusSprite(CMessageSprite* sprite, int keyboard) = 0;
  virtual CMessageSprite* FocusSprite() const = 0;
  virtual void SetCapture(CMessageSprite* sprite) = 0;
  virtual void ReleaseCapture(CMessageSprite* sprite) = 0;
  virtual void PushPopup(CPopupSprite* popup) = 0;
  virtual void PopPopup(CMessageSprite* popup) = 0;
  virtual void TrackPopupMenu(CPopupMenuBase* menu, POINT pt, int downward, int rightward,
                              CMessageSprite* owner) = 0;
  virtual void AddAccelerator(CMessageSprite* sprite, int32_t virtualKey, int32_t shift,
                              int32_t ctrl) = 0;
  virtual void SetCursor(platform::StandardCursor cursor) = 0;

  // Tooltip and effects.
  virtual void ShowTip(int32_t x, int32_t y, const char16_t* text, int opaque, int left) = 0;
  virtual void ShowTipWithImage(int32_t x, int32_t y, const char16_t* text,
                                const ImageBGRA8* picture) = 0;
  virtual void HideTip() = 0;
  virtual void ShowClickWave() = 0;
  virtual void FadeOutRect(RECT* rect, const ImageBGRA8* picture) = 0;
};

// The window a sprite was created on; null for sprites outside one.
CWindowHost* WindowHostOf(const CSprite* sprite);
// The program's render window; null when there is none. Any thread.
CWindowHost* CurrentWindowHost();
