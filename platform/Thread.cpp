/*
 * Runs one worker thread per object, fed through a locked message queue and ended by a flag it has
 * to notice. Start launches Main, which records the kernel thread id, applies the priority, runs
 * the body or Run, and finally sets the exit event that the timed Join waits for. Two mutexes
 * split the state: m_queueLock guards the queue and the setting of m_stop, m_joinLock guards
 * m_thread. Nothing clears m_started or m_stop, so an object serves for one start only.
 */
#include "platform/Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace platform {

Thread::Thread() = default;

Thread::~Thread() {
  RequestStop();
  std::lock_guard<std::mutex> lock(m_joinLock);
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id()) m_thread.detach();  // deleted by its own body
  else m_thread.join();
}

int Thread::Start(ThreadPriority priority) { return Start(nullptr, priority); }

int Thread::Start(std::function<void(Thread&)> body, ThreadPriority priority) {
  bool expected = false;
  if (!m_started.compare_exchange_strong(expected, true)) return 0;
  m_body = std::move(body);
  m_priority.store(static_cast<int>(priority));
  // getpriority may return -1 as a real nice value, so only errno, cleared beforehand, tells a
  // failure.
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, 0);
  m_baseNice = (nice == -1 && errno != 0) ? 0 : nice;
  m_running.store(true, std::memory_order_release);
  // Held while m_thread is assigned, so that neither the new thread nor another joiner looks at a
  // half-assigned handle.
  std::lock_guard<std::mutex> lock(m_joinLock);
  try {
    m_thread = std::thread([this] { Main(); });
  } catch (const std::system_error&) {
    m_running.store(false);
    m_exited.Set();
    return 0;
  }
  return 1;
}

void Thread::Main() {
  m_tid.store(static_cast<int>(::syscall(SYS_gettid)), std::memory_order_release);
  ApplyPriority(static_cast<ThreadPriority>(m_priority.load()));
  if (m_body) m_body(*this);
  else Run();
  m_running.store(false, std::memory_order_release);
  m_exited.Set();
}

void Thread::Run() {
  ThreadMessage msg;
  while (GetMessage(msg)) OnMessage(msg);
}

void Thread::RequestStop() {
  {
    // The flag changes under the queue lock so that a waiter cannot test it, miss the notify and
    // then sleep on.
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_stop.store(true, std::memory_order_release);
  }
  m_queueCv.notify_all();
}

void Thread::Join() {
  std::lock_guard<std::mutex> lock(m_joinLock);
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

int Thread::Join(uint32_t timeoutMs) {
  if (!m_started.load()) return 1;
  {
    std::lock_guard<std::mutex> lock(m_joinLock);
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) return 0;
  }
  // std::thread has no timed join, so the event carries the timeout; the Join after it only covers
  // the thread's last steps after Set.
  if (!m_exited.Wait(timeoutMs)) return 0;
  Join();
  return 1;
}

int Thread::PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_stop.load(std::memory_order_relaxed)) return 0;
    m_queue.push_back(ThreadMessage{id, wParam, lParam});
  }
  m_queueCv.notify_one();
  return 1;
}

int Thread::GetMessage(ThreadMessage& msg) { return GetMessage(msg, kInfinite); }

int Thread::GetMessage(ThreadMessage& msg, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_queueLock);
  auto ready = [this] { return m_stop.load(std::memory_order_relaxed) || !m_queue.empty(); };
  if (timeoutMs == kInfinite) {
    m_queueCv.wait(lock, ready);
  } else if (!m_queueCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return 0;
  }
  if (m_stop.load(std::memory_order_relaxed)) {
    m_queue.clear();
    return 0;
  }
  msg = m_queue.front();
  m_queue.pop_front();
  return 1;
}

int Thread::PeekMessage(ThreadMessage& msg) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_stop.load(std::memory_order_relaxed) || m_queue.empty()) return 0;
  msg = m_queue.front();
  m_queue.pop_front();
  return 1;
}

size_t Thread::PendingMessages() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queue.size();
}

int Thread::SetPriority(ThreadPriority priority) {
  m_priority.store(static_cast<int>(priority));
  if (!m_running.load(std::memory_order_acquire) || m_tid.load(std::memory_order_acquire) == 0) return 1;
  return ApplyPriority(priority);
}

int Thread::ApplyPriority(ThreadPriority priority) {
  int tid = m_tid.load(std::memory_order_acquire);
  if (tid == 0) return 0;
  // A base of 3 gives 8 for BelowNormal; a base of 16 gives 21, cut to 19. On Linux, PRIO_PROCESS
  // with a thread id changes that thread alone.
  int nice = m_baseNice;
  if (priority == ThreadPriority::BelowNormal) nice += 5;
  else if (priority == ThreadPriority::Idle) nice = 19;
  if (nice > 19) nice = 19;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 1 : 0;
}

}  // namespace platform
