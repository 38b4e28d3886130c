// Worker threads with a message queue. Threads are stopped cooperatively and joined;
// nothing is suspended or killed.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Sync.h"

namespace platform {

// One queued message: an id and two parameters, as the poster defines them.
struct ThreadMessage {
  uint32_t id = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// Scheduling priority, applied as a nice value relative to the process's own:
// Normal +0, BelowNormal +5, Idle 19 (the lowest). Raising a priority again may be refused
// by the system for unprivileged users.
enum class ThreadPriority { Normal, BelowNormal, Idle };

class Thread {
 public:
  Thread();
  // Stops and joins. A derived class whose Run uses its own members must call Stop() in its
  // own destructor, before those members go away.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread running Run() (or |body| when given). 1, or 0 when it was started
  // before or cannot be created.
  int Start(ThreadPriority priority = ThreadPriority::Normal);
  int Start(std::function<void(Thread&)> body, ThreadPriority priority = ThreadPriority::Normal);

  // Asks the thread to end: GetMessage returns 0 from now on and posts are refused.
  void RequestStop();
  bool StopRequested() const { return m_stop.load(std::memory_order_acquire); }
  // Waits for the thread to end (nothing when it never started, or when called on itself).
  void Join();
  // Waits at most |timeoutMs| for the thread to end; 1 when it ended (and was joined), 0 if
  // it still runs.
  int Join(uint32_t timeoutMs);
  void Stop() {
    RequestStop();
    Join();
  }
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  // A manual-reset event set when the thread's body has returned.
  Event& ExitEvent() { return m_exited; }

  // From any thread: appends a message to the queue (FIFO). 1, or 0 after RequestStop.
  int PostMessage(uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);
  // On the thread: takes the oldest message, waiting for one. 1 with a message, 0 once a
  // stop was requested (messages still queued then are dropped).
  int GetMessage(ThreadMessage& msg);
  // As GetMessage, but 0 also when nothing arrived within |timeoutMs|.
  int GetMessage(ThreadMessage& msg, uint32_t timeoutMs);
  // Takes the oldest message without waiting; 1 or 0.
  int PeekMessage(ThreadMessage& msg);
  size_t PendingMessages() const;

  // Changes the priority, now when running or at start otherwise. 1 or 0.
  int SetPriority(ThreadPriority priority);

 protected:
  // The thread's body. By default a message loop: OnMessage for each message until a stop.
  virtual void Run();
  virtual void OnMessage(const ThreadMessage& msg) { (void)msg; }

 private:
  void Main();
  int ApplyPriority(ThreadPriority priority);

  std::thread m_thread;
  std::mutex m_joinLock;
  std::function<void(Thread&)> m_body;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_tid{0};
  std::atomic<int> m_priority{0};
  int m_baseNice = 0;
  Event m_exited{true, false};

  mutable std::mutex m_queueLock;
  std::condition_variable m_queueCv;
  std::deque<ThreadMessage> m_queue;
};

}  // namespace platform
