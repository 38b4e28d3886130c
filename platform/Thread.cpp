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
  std::lock_guard<std::mutex> lock(joinLock_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();  // deleted by its own body
  else thread_.join();
}

int Thread::Start(ThreadPriority priority) { return Start(nullptr, priority); }

int Thread::Start(std::function<void(Thread&)> body, ThreadPriority priority) {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return 0;
  body_ = std::move(body);
  priority_.store(static_cast<int>(priority));
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, 0);
  baseNice_ = (nice == -1 && errno != 0) ? 0 : nice;
  running_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(joinLock_);
  try {
    thread_ = std::thread([this] { Main(); });
  } catch (const std::system_error&) {
    running_.store(false);
    exited_.Set();
    return 0;
  }
  return 1;
}

void Thread::Main() {
  tid_.store(static_cast<int>(::syscall(SYS_gettid)), std::memory_order_release);
  ApplyPriority(static_cast<ThreadPriority>(priority_.load()));
  if (body_) body_(*this);
  else Run();
  running_.store(false, std::memory_order_release);
  exited_.Set();
}

void Thread::Run() {
  ThreadMessage msg;
  while (GetMessage(msg)) OnMessage(msg);
}

void Thread::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    stop_.store(true, std::memory_order_release);
  }
  queueCv_.notify_all();
}

void Thread::Join() {
  std::lock_guard<std::mutex> lock(joinLock_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int Thread::Join(uint32_t timeoutMs) {
  if (!started_.load()) return 1;
  {
    std::lock_guard<std::mutex> lock(joinLock_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return 0;
  }
  if (!exited_.Wait(timeoutMs)) return 0;
  Join();
  return 1;
}

int Thread::PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (stop_.load(std::memory_order_relaxed)) return 0;
    queue_.push_back(ThreadMessage{id, wParam, lParam});
  }
  queueCv_.notify_one();
  return 1;
}

int Thread::GetMessage(ThreadMessage& msg) { return GetMessage(msg, kInfinite); }

int Thread::GetMessage(ThreadMessage& msg, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(queueLock_);
  auto ready = [this] { return stop_.load(std::memory_order_relaxed) || !queue_.empty(); };
  if (timeoutMs == kInfinite) {
    queueCv_.wait(lock, ready);
  } else if (!queueCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return 0;
  }
  if (stop_.load(std::memory_order_relaxed)) {
    queue_.clear();
    return 0;
  }
  msg = queue_.front();
  queue_.pop_front();
  return 1;
}

int Thread::PeekMessage(ThreadMessage& msg) {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (stop_.load(std::memory_order_relaxed) || queue_.empty()) return 0;
  msg = queue_.front();
  queue_.pop_front();
  return 1;
}

size_t Thread::PendingMessages() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return queue_.size();
}

int Thread::SetPriority(ThreadPriority priority) {
  priority_.store(static_cast<int>(priority));
  if (!running_.load(std::memory_order_acquire) || tid_.load(std::memory_order_acquire) == 0) return 1;
  return ApplyPriority(priority);
}

int Thread::ApplyPriority(ThreadPriority priority) {
  int tid = tid_.load(std::memory_order_acquire);
  if (tid == 0) return 0;
  int nice = baseNice_;
  if (priority == ThreadPriority::BelowNormal) nice += 5;
  else if (priority == ThreadPriority::Idle) nice = 19;
  if (nice > 19) nice = 19;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 1 : 0;
}

}  // namespace platform
