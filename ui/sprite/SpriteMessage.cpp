#include "ui/sprite/SpriteMessage.h"

#include <new>

#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/host/SpriteHost.h"

int PostSpriteMessage(CSprite* target, int32_t id, uint64_t wParam, int64_t lParam,
                      CSprite* sender) {
  // Looked up, not read from the target: it may be dying on the window thread right now.
  int32_t key = 0;
  void* host = nullptr;
  if (!GetLiveObjectRegistry().FindLive(target, &key, &host) || !host) return 0;
  auto* rec = new (std::nothrow) SpriteMessage{sender, target, id, key, wParam, lParam};
  if (!rec) return 0;
  return static_cast<CSpriteHost*>(host)->QueueSpriteMessage(rec);
}
