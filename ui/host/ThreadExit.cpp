// The exit protocol of the render window: worker threads register an event and set it as
// their last act; the window waits for them when it goes, and the blend tables live until the
// window and every registered thread have ended.
#include "ui/host/ThreadExit.h"

#include <mutex>
#include <new>
#include <vector>

#include "platform/Thread.h"
#include "ui/sprite/BlendTables.h"

namespace {

// The tables live while any window or any thread registered with a window may still blend:
// each window holds one reference from its initialisation until it and all its registered
// threads have ended.
std::mutex g_tableUsersLock;
int g_tableUsers = 0;

int AcquireBlendTables() {
  std::lock_guard<std::mutex> g(g_tableUsersLock);
  if (g_tableUsers == 0 && !BuildBlendTables()) return 0;
  g_tableUsers++;
  return 1;
}

void ReleaseBlendTables() {
  std::lock_guard<std::mutex> g(g_tableUsersLock);
  if (g_tableUsers > 0 && --g_tableUsers == 0) FreeBlendTables();
}

// The session of the window that takes registrations now.
std::mutex g_sessionLock;
std::shared_ptr<ThreadExitSession> g_openSession;

}  // namespace

// One window's exit protocol. Kept alive by the window and by every registered thread's
// handle, so a thread that outlives the window's wait still has its event to set.
struct ThreadExitSession {
  std::mutex lock;
  std::vector<std::unique_ptr<platform::Event>> events;
  std::vector<uint8_t> done;
  std::vector<std::function<void()>> wakes;  // of the sleeping threads, called before the wait
  int running = 0;
  bool windowGone = false;   // the window has finished waiting
  bool holdsTables = false;  // a blend-table reference to drop once nobody runs
};

ThreadExitEvent RegisterThreadExitEvent() { return RegisterThreadExitEvent(nullptr); }

ThreadExitEvent RegisterThreadExitEvent(std::function<void()> wake) {
  std::shared_ptr<ThreadExitSession> session;
  {
    std::lock_guard<std::mutex> g(g_sessionLock);
    session = g_openSession;
  }
  ThreadExitEvent handle;
  if (!session) return handle;
  std::lock_guard<std::mutex> g(session->lock);
  if (session->windowGone) return handle;
  const size_t count = session->events.size();
  try {
    session->events.push_back(std::make_unique<platform::Event>(false, false));
    session->done.push_back(0);
    if (wake) session->wakes.push_back(std::move(wake));
  } catch (const std::bad_alloc&) {
    session->events.resize(count);
    session->done.resize(count);
    return handle;
  }
  session->running++;
  handle.m_session = session;
  handle.m_index = session->events.size() - 1;
  return handle;
}

void ThreadExitEvent::Set() {
  if (!m_session) return;
  bool release = false;
  {
    std::lock_guard<std::mutex> g(m_session->lock);
    if (m_session->done[m_index]) return;
    m_session->done[m_index] = 1;
    m_session->events[m_index]->Set();
    m_session->running--;
    if (m_session->windowGone && m_session->running == 0 && m_session->holdsTables) {
      m_session->holdsTables = false;
      release = true;
    }
  }
  if (release) ReleaseBlendTables();
}

std::shared_ptr<ThreadExitSession> OpenThreadExitSession() {
  auto session = std::make_shared<ThreadExitSession>();
  session->events.reserve(32);
  session->done.reserve(32);
  std::lock_guard<std::mutex> g(g_sessionLock);
  g_openSession = session;
  return session;
}

int HoldBlendTablesForSession(ThreadExitSession& session) {
  if (!AcquireBlendTables()) return 0;
  std::lock_guard<std::mutex> g(session.lock);
  session.holdsTables = true;
  return 1;
}

void WaitForRegisteredThreads(const std::shared_ptr<ThreadExitSession>& session, uint32_t waitMs) {
  {
    std::lock_guard<std::mutex> g(g_sessionLock);
    if (g_openSession == session) g_openSession.reset();
  }
  if (!session) return;
  std::vector<platform::Event*> events;
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard<std::mutex> g(session->lock);
    for (auto& e : session->events) events.push_back(e.get());
    wakes = session->wakes;
  }
  for (auto& wake : wakes) wake();
  if (!events.empty()) platform::Event::WaitAll(events.data(), events.size(), waitMs);
}

void EndThreadExitSession(const std::shared_ptr<ThreadExitSession>& session) {
  if (!session) return;
  // A thread still running keeps the blend tables until it sets its event.
  bool release = false;
  {
    std::lock_guard<std::mutex> g(session->lock);
    session->windowGone = true;
    if (session->running == 0 && session->holdsTables) {
      session->holdsTables = false;
      release = true;
    }
  }
  if (release) ReleaseBlendTables();
}
