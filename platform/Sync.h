// Locks and events shared between threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// Critical sections nest: the same thread may lock one again.
using CriticalSection = std::recursive_mutex;
using CriticalLock = std::lock_guard<std::recursive_mutex>;

// Wait forever.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A signal that threads wait for. An auto-reset event lets exactly one wait through per Set
// and is reset by it; a manual-reset event stays set until Reset.
// An event must outlive every wait on it.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  bool IsManualReset() const { return m_manual; }

  // 1 when the event was set (an auto-reset event is reset again), 0 at the timeout.
  int Wait(uint32_t timeoutMs = kInfinite);

  // Waits until all the events are set at the same moment, then resets the auto-reset ones
  // together; 1, or 0 at the timeout (nothing is reset then). No events: 1 at once.
  static int WaitAll(Event* const* events, size_t count, uint32_t timeoutMs);
  static int WaitAll(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    return WaitAll(events.begin(), events.size(), timeoutMs);
  }
  // Waits until any event is set: returns the lowest index of a set event (resetting it when
  // auto-reset), or -1 at the timeout.
  static int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs);
  static int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    return WaitAny(events.begin(), events.size(), timeoutMs);
  }

 private:
  struct Waiter;
  static int WaitFor(Event* const* events, size_t count, bool all, uint32_t timeoutMs);
  const bool m_manual;
  bool m_set;                       // guarded by the one lock of all events
  std::vector<Waiter*> m_waiters;   // likewise
};

// A value that is only reached with its lock held: With(fn) locks, calls fn(value) and
// returns what fn returns. Replaces fields whose comment says "under the ... lock".
template <class T, class Mutex = std::recursive_mutex>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... args) : m_value(std::forward<A>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <class F>
  decltype(auto) With(F&& fn) {
    std::lock_guard<Mutex> lock(m_mutex);
    return std::forward<F>(fn)(m_value);
  }
  template <class F>
  decltype(auto) With(F&& fn) const {
    std::lock_guard<Mutex> lock(m_mutex);
    return std::forward<F>(fn)(m_value);
  }

 private:
  mutable Mutex m_mutex;
  T m_value;
};

}  // namespace platform
