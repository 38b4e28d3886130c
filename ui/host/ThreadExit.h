// The exit protocol between the render window and the worker threads that poll it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct ThreadExitSession;

// What a worker thread registered with the window's exit protocol holds. Setting it is the
// thread's last act: after that the thread touches nothing of the toolkit. An empty one
// (registration failed) does nothing. Copies refer to the same event.
class ThreadExitEvent {
 public:
  ThreadExitEvent() = default;
  explicit operator bool() const { return m_session != nullptr; }
  // Once; later calls do nothing.
  void Set();

 private:
  friend ThreadExitEvent RegisterThreadExitEvent();
  friend ThreadExitEvent RegisterThreadExitEvent(std::function<void()> wake);
  std::shared_ptr<ThreadExitSession> m_session;
  size_t m_index = 0;
};

// For a worker thread that polls g_mainWindow: an auto-reset event, unsignalled, in the
// render window's exit list. Empty when there is no render window or memory ran out.
// Any thread.
ThreadExitEvent RegisterThreadExitEvent();
// The same for a thread that sleeps until woken: |wake| is called (on the window thread, after
// g_mainWindow was cleared) before the window starts to wait, so the thread notices at once.
ThreadExitEvent RegisterThreadExitEvent(std::function<void()> wake);

// --- the window's side (window thread) ---
// A new session that takes registrations from now on, in place of any earlier one.
std::shared_ptr<ThreadExitSession> OpenThreadExitSession();
// Takes a blend-table reference that the session gives back once the window and all its
// registered threads have ended. 0 when the tables cannot be built.
int HoldBlendTablesForSession(ThreadExitSession& session);
// Stops taking registrations and waits up to |waitMs| for the registered threads' events.
void WaitForRegisteredThreads(const std::shared_ptr<ThreadExitSession>& session, uint32_t waitMs);
// The window is gone: the table reference goes now, or with the last thread still running.
void EndThreadExitSession(const std::shared_ptr<ThreadExitSession>& session);
