// The side of the render window that sprites talk to: window invalidation, the lists it keeps
// of sprites, the cursor, and the sprite-message queue. The render window derives from it.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>

#include "ui/sprite/SpriteGeometry.h"
#include "ui/sprite/SpriteMessage.h"

class CSprite;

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
