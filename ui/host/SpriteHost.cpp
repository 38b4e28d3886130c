#include "ui/host/SpriteHost.h"

#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/sprite/MessageSprite.h"
#include "ui/sprite/Sprite.h"

CSpriteHost::~CSpriteHost() {
  std::lock_guard<std::recursive_mutex> g(m_queueLock);
  for (SpriteMessage* rec : m_pending) delete rec;
  m_pending.clear();
}

void CSpriteHost::InvalidateWindowRect(const RECT&) {}
void CSpriteHost::RemoveAccelerators(CSprite*) {}
void CSpriteHost::ForgetSprite(CSprite*) {}
void CSpriteHost::SetArrowCursor() {}
int CSpriteHost::WakeForSpriteMessages() { return 1; }

int CSpriteHost::QueueSpriteMessage(SpriteMessage* record) {
  if (!record) return 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    m_pending.push_back(record);
  }
  return WakeForSpriteMessages();
}

int CSpriteHost::OnSpriteMessage(SpriteMessage* record) {
  if (!record) return 0;
  int result = 0;
  // The key, not the address: an object built where the target used to be is not the target.
  if (IsLiveKey(record->targetKey)) {
    if (auto* target = dynamic_cast<CMessageSprite*>(record->target)) result = target->OnNotify(*record);
  }
  delete record;
  return result;
}

int CSpriteHost::PumpSpriteMessages() {
  size_t budget;
  {
    std::lock_guard<std::recursive_mutex> g(m_queueLock);
    budget = m_pending.size();
  }
  int taken = 0;
  for (; budget > 0; budget--) {
    SpriteMessage* rec;
    bool more;
    {
      std::lock_guard<std::recursive_mutex> g(m_queueLock);
      if (m_pending.empty()) break;  // a nested loop delivered the rest
      rec = m_pending.front();
      m_pending.pop_front();
      more = !m_pending.empty();
    }
    // Messages queued while the wake was still pending posted no wake of their own; a modal
    // loop entered from this message must still see them.
    if (more) WakeForSpriteMessages();
    OnSpriteMessage(rec);
    taken++;
  }
  return taken;
}

size_t CSpriteHost::PendingSpriteMessageCount() const {
  std::lock_guard<std::recursive_mutex> g(m_queueLock);
  return m_pending.size();
}

CWindowHost* WindowHostOf(const CSprite* sprite) {
  return sprite ? dynamic_cast<CWindowHost*>(sprite->m_renderWindow) : nullptr;
}
