/*
 * Drives events, message threads and the guarded container with real threads, so the results
 * depend on blocking and wake-ups and not on stubs. Conditions that another thread brings about
 * are polled with a deadline, while timeouts are measured on the steady clock. Data filled by a
 * worker is read after that worker has been joined or stopped, which is why plain vectors need no
 * lock of their own; values read while it runs are atomics.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Sync.h"
#include "platform/Thread.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {
int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}
// Polls |pred| for up to five seconds.
template <class P>
bool Eventually(P pred) {
  // The condition is tested before the deadline, so one that already holds succeeds without
  // sleeping. A false result means it stayed false for over 5000 ms.
  auto t = Clock::now();
  while (!pred()) {
    if (MsSince(t) > 5000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
}  // namespace

TEST(SyncEvent, AutoAndManualReset) {
  // The first argument selects manual reset, the second the initial state: autoEv starts set and
  // is used up by one wait, manual starts clear.
  Event autoEv(false, true), manual(true, false);
  EXPECT_EQ(autoEv.Wait(0), 1);
  EXPECT_EQ(autoEv.Wait(0), 0);  // taken by the first wait
  manual.Set();
  EXPECT_EQ(manual.Wait(0), 1);
  EXPECT_EQ(manual.Wait(0), 1);  // stays set
  manual.Reset();
  auto t = Clock::now();
  EXPECT_EQ(manual.Wait(60), 0);
  EXPECT_GE(MsSince(t), 60);
}

TEST(SyncEvent, AutoResetReleasesOneWaiterPerSet) {
  Event ev(false, false);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] {
    ev.Wait();
    ++passed;
  });
  for (int expected = 1; expected <= 4; ++expected) {
    // Wait until the previous Set was taken before setting again.
    ASSERT_TRUE(Eventually([&] { return !ev.IsSet(); }));
    ev.Set();
    ASSERT_TRUE(Eventually([&] { return passed.load() == expected; }));
    // The pause gives a wrongly released second waiter time to raise the count; without it the
    // check below could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(passed.load(), expected);
  }
  for (auto& w : waiters) w.join();
}

TEST(SyncEvent, WaitAllReturnsAtItsTimeoutAndTakesNothing) {
  Event a(false, true), b(false, false), c(true, true);
  auto t = Clock::now();
  // b is clear, so the wait has to run its full 120 ms although a and c are set from the start.
  EXPECT_EQ(Event::WaitAll({&a, &b, &c}, 120), 0);
  int64_t elapsed = MsSince(t);
  EXPECT_GE(elapsed, 120);
  EXPECT_LT(elapsed, 2000);
  EXPECT_TRUE(a.IsSet());  // a wait for all that failed resets nothing

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    b.Set();
  });
  EXPECT_EQ(Event::WaitAll({&a, &b, &c}, kInfinite), 1);
  setter.join();
  EXPECT_FALSE(a.IsSet());  // auto-reset events are taken together
  EXPECT_FALSE(b.IsSet());
  EXPECT_TRUE(c.IsSet());   // the manual one stays
}

TEST(SyncEvent, WaitAnyGivesTheLowestSetIndex) {
  Event a(false, false), b(false, true), c(true, true);
  // b and c are both set and index 1 wins. That wait resets b, so the next one finds c at index 2,
  // and with only a and b left nothing is set.
  EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 0), 1);
  EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 0), 2);
  EXPECT_EQ(Event::WaitAny({&a, &b}, 30), -1);
  std::thread setter([&] { a.Set(); });
  EXPECT_EQ(Event::WaitAny({&a, &b}, 5000), 0);
  setter.join();
}

TEST(SyncThread, PostsFromEightThreadsArriveInOrder) {
  constexpr int kPosters = 8, kEach = 3000;
  Thread consumer;
  std::vector<ThreadMessage> got;
  // The body ends by itself after 2 * 8 * 3000 = 48000 messages. Only this thread touches got
  // until the Join below returns.
  ASSERT_EQ(consumer.Start([&](Thread& self) {
    ThreadMessage m;
    while (self.GetMessage(m)) {
      got.push_back(m);
      if (got.size() == 2u * kPosters * kEach) break;
    }
  }), 1);

  // Phase 1: posts numbered under one lock must come out in exactly that order.
  std::mutex order;
  // The number is taken and posted under the same lock. Were the lock released in between, a later
  // number could enter the queue first and the order check would fail without any fault in the
  // queue.
  intptr_t ticket = 0;
  // Phase 2: unsynchronised posts must keep each poster's own order.
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<std::mutex> lock(order);
        EXPECT_EQ(consumer.PostMessage(1, p, ticket++), 1);
      }
    });
  }
  // Joining every phase 1 poster first puts all 24000 messages with id 1 ahead of those with id 2,
  // which the split by index below relies on.
  for (auto& t : posters) t.join();
  posters.clear();
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(consumer.PostMessage(2, p, i), 1);
    });
  }
  for (auto& t : posters) t.join();
  ASSERT_EQ(consumer.Join(10000), 1);

  ASSERT_EQ(got.size(), 2u * kPosters * kEach);
  for (size_t i = 0; i < size_t(kPosters) * kEach; ++i) {
    ASSERT_EQ(got[i].id, 1u);
    ASSERT_EQ(got[i].lParam, static_cast<intptr_t>(i));
  }
  std::vector<intptr_t> next(kPosters, 0);
  for (size_t i = size_t(kPosters) * kEach; i < got.size(); ++i) {
    ASSERT_EQ(got[i].id, 2u);
    // Checked before wParam is used as an index into next; the assertion leaves the test if it is
    // out of range.
    ASSERT_LT(got[i].wParam, uintptr_t(kPosters));
    // Posters may interleave freely, but each one's values must run 0, 1, 2 and so on, so each has
    // its own counter.
    ASSERT_EQ(got[i].lParam, next[got[i].wParam]++);
  }
}

namespace {
// A message-loop thread, as the long-lived workers are written.
class Collector : public Thread {
 public:
  // The thread must end here, while ids, count and the OnMessage override still exist; by the time
  // the base destructor runs they are gone.
  ~Collector() override { Stop(); }
  std::vector<uint32_t> ids;
  std::atomic<int> count{0};

 protected:
  void OnMessage(const ThreadMessage& m) override {
    ids.push_back(m.id);
    ++count;
  }
};
}  // namespace

TEST(SyncThread, CooperativeStopAndJoin) {
  Collector c;
  EXPECT_EQ(c.PostMessage(7), 1);  // queued before the start
  ASSERT_EQ(c.Start(), 1);
  EXPECT_EQ(c.Start(), 0);
  EXPECT_EQ(c.PostMessage(8), 1);
  ASSERT_TRUE(Eventually([&] { return c.count.load() == 2; }));
  EXPECT_TRUE(c.IsRunning());
  c.Stop();  // wakes the blocked GetMessage
  EXPECT_FALSE(c.IsRunning());
  EXPECT_TRUE(c.ExitEvent().IsSet());
  EXPECT_EQ(c.ids, (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(c.PostMessage(9), 0);

  // A body that notices the stop late: a timed join gives up, a later one succeeds.
  Thread slow;
  std::atomic<bool> release{false};
  ASSERT_EQ(slow.Start([&](Thread& self) {
    while (!self.StopRequested() || !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }), 1);
  slow.RequestStop();
  // The stop is already requested, but the body also waits for release, so this join must time out
  // and leave the thread joinable for the second attempt.
  EXPECT_EQ(slow.Join(50), 0);
  release = true;
  EXPECT_EQ(slow.Join(5000), 1);

  ThreadMessage m;
  // Never started: its queue is used directly from the test's thread, so both the timeout and the
  // message fields can be checked without a race.
  Thread idle;
  auto t = Clock::now();
  EXPECT_EQ(idle.GetMessage(m, 40), 0);
  EXPECT_GE(MsSince(t), 40);
  idle.PostMessage(3, 4, -5);
  ASSERT_EQ(idle.PeekMessage(m), 1);
  EXPECT_EQ(m.id, 3u);
  EXPECT_EQ(m.wParam, 4u);
  EXPECT_EQ(m.lParam, -5);
  EXPECT_EQ(idle.PeekMessage(m), 0);
}

TEST(SyncThread, PrioritiesAreNiceValues) {
  int base = getpriority(PRIO_PROCESS, 0);
  // -100 lies outside the nice range of -20 to 19, so it can only mean that the thread has not
  // stored a value yet.
  std::atomic<int> seen{-100};
  Event go(false, false);
  Thread t;
  ASSERT_EQ(t.Start([&](Thread& self) {
    seen = getpriority(PRIO_PROCESS, 0);  // the calling thread's own nice value
    go.Wait();
    seen = getpriority(PRIO_PROCESS, 0);
    (void)self;
  }, ThreadPriority::BelowNormal), 1);
  ASSERT_TRUE(Eventually([&] { return seen.load() != -100; }));
  // BelowNormal adds 5 to the starting value, capped at 19: a base of 0 gives 5, a base of 16
  // gives 19.
  EXPECT_EQ(seen.load(), std::min(base + 5, 19));
  // Set from outside while the thread is blocked on go, so its second reading is sure to come
  // after the change.
  EXPECT_EQ(t.SetPriority(ThreadPriority::Idle), 1);
  seen = -100;
  go.Set();
  t.Join();
  EXPECT_EQ(seen.load(), 19);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base);  // the test's own thread is untouched
}

TEST(SyncGuarded, EveryAccessHoldsTheLock) {
  platform::Guarded<std::vector<int>> list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Unlocked push_back calls from eight threads would race on the vector; under the lock all 8
      // * 1000 elements arrive.
      for (int i = 0; i < 1000; ++i) list.With([&](std::vector<int>& v) { v.push_back(i); });
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(list.With([](const std::vector<int>& v) { return v.size(); }), 8000u);
}
