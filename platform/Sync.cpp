/*
 * Events built on one shared mutex and a condition variable for each blocked wait. Wait, WaitAll
 * and WaitAny end in WaitFor, which tests the flags under the lock and, if they don't satisfy it,
 * lists a Waiter with each event and sleeps. Set raises the flag and wakes the listed waiters;
 * they test again, so the flag and not the wakeup decides who gets through.
 */
#include "platform/Sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace platform {

namespace {
// One lock for the state of all events, so that a wait for several of them sees and
// resets them together.
std::mutex& EventLock() {
  static std::mutex m;
  return m;
}
}  // namespace

struct Event::Waiter {
  std::condition_variable cv;
};

Event::Event(bool manualReset, bool initiallySet) : m_manual(manualReset), m_set(initiallySet) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(EventLock());
  m_set = true;
  // All waiters wake even for an auto-reset event, since one in WaitAll may still lack another
  // event. The first that can use the flag clears it.
  for (Waiter* w : m_waiters) w->cv.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(EventLock());
  m_set = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(EventLock());
  return m_set;
}

int Event::Wait(uint32_t timeoutMs) {
  Event* self = this;
  return WaitFor(&self, 1, true, timeoutMs) >= 0 ? 1 : 0;
}

int Event::WaitAll(Event* const* events, size_t count, uint32_t timeoutMs) {
  return WaitFor(events, count, true, timeoutMs) >= 0 ? 1 : 0;
}

int Event::WaitAny(Event* const* events, size_t count, uint32_t timeoutMs) {
  if (count == 0) return -1;
  return WaitFor(events, count, false, timeoutMs);
}

// Returns the index that satisfied the wait (0 for "all"), or -1 at the timeout.
int Event::WaitFor(Event* const* events, size_t count, bool all, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(EventLock());

  auto ready = [&]() -> int {
    // Test everything before resetting anything, so that an unsatisfied wait consumes no event.
    if (all) {
      for (size_t i = 0; i < count; ++i)
        if (!events[i]->m_set) return -1;
      for (size_t i = 0; i < count; ++i)
        if (!events[i]->m_manual) events[i]->m_set = false;
      return 0;
    }
    for (size_t i = 0; i < count; ++i) {
      if (events[i]->m_set) {
        if (!events[i]->m_manual) events[i]->m_set = false;
        return static_cast<int>(i);
      }
    }
    return -1;
  };

  int r = ready();
  if (r >= 0 || timeoutMs == 0) return r;

  Waiter w;
  for (size_t i = 0; i < count; ++i) events[i]->m_waiters.push_back(&w);
  for (;;) {
    if (timeoutMs == kInfinite) {
      w.cv.wait(lock);
    } else if (w.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A Set may slip in between the timeout and retaking the lock, hence one last test.
      r = ready();
      break;
    }
    r = ready();
    if (r >= 0) break;
  }
  // The Waiter lives on this stack, so its pointers must go before the lock is released. An event
  // passed twice listed it twice and loses one entry per pass.
  for (size_t i = 0; i < count; ++i) {
    auto& list = events[i]->m_waiters;
    auto it = std::find(list.begin(), list.end(), &w);
    if (it != list.end()) list.erase(it);
  }
  return r;
}

}  // namespace platform
