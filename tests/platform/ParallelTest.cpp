/*
 * Runs index ranges through ParallelFor and ParallelForEach and checks how they are cut into
 * pieces, which threads run them and what PerThread keeps for each thread. The bodies run at the
 * same time on several threads, so the tests collect results in atomics, under a mutex or in
 * per-thread slots. Results are read right after a call, which relies on the call returning only
 * when its pieces are done.
 */
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using namespace platform;

TEST(Parallel, EveryIndexOnceWithTheRequestedSplit) {
  for (ParallelSplit split : {ParallelSplit::kAuto, ParallelSplit::kExact}) {
    // 10007 is no multiple of the grain 100, so the exact split has to end in a short piece, 10000
    // to 10007.
    std::vector<std::atomic<int>> seen(10007);
    std::mutex m;
    std::set<std::pair<int64_t, int64_t>> pieces;
    ParallelFor(0, 10007, 100, [&](int64_t b, int64_t e) {
      {
        std::lock_guard<std::mutex> g(m);
        pieces.insert({b, e});
      }
      for (int64_t i = b; i < e; ++i) seen[(size_t)i]++;
    }, split);
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
    for (auto& [b, e] : pieces) {
      if (split == ParallelSplit::kExact) {
        EXPECT_EQ(b % 100, 0);
        EXPECT_EQ(e, std::min<int64_t>(b + 100, 10007));
      } else {
        EXPECT_TRUE(e - b >= 50 || e == 10007);  // never far below the grain
      }
    }
  }
  std::atomic<int64_t> sum{0};
  ParallelForEach(0, 1000, [&](int64_t i) { sum += i; });
  EXPECT_EQ(sum.load(), 999 * 1000 / 2);
  // An empty range must not call the body at all, not even with an empty piece.
  ParallelFor(5, 5, 1, [&](int64_t, int64_t) { ADD_FAILURE(); });
}

TEST(Parallel, PerThreadSlotsAreNotShared) {
  PerThread<std::vector<int>> scratch;
  std::atomic<int> clashes{0};
  ParallelForEach(0, 2000, [&](int64_t i) {
    auto& v = scratch.Local();
    // The slot is filled with this index and read back at once; another thread using the same
    // vector meanwhile would leave foreign numbers in it.
    v.assign(64, (int)i);
    for (int x : v)
      if (x != (int)i) clashes++;
  });
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_GE(ParallelConcurrency(), 1);

  // Per-thread partial sums add up to the whole, each value visited once.
  PerThread<int64_t> partial;
  ParallelFor(0, 100000, 64, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) partial.Local() += i;
  });
  // The sum of 0 to 99999 is 4999950000, too large for 32 bits. ForEach gives one value per slot
  // used, so their number lies between 1 and the concurrency.
  int64_t total = 0, values = 0;
  partial.ForEach([&](int64_t v) {
    total += v;
    ++values;
  });
  EXPECT_EQ(total, (int64_t)99999 * 100000 / 2);
  EXPECT_GE(values, 1);
  EXPECT_LE(values, ParallelConcurrency());
}

TEST(Parallel, LimitRunsEveryPieceOnTheCallingThreadUntilItEnds) {
  const int full = ParallelConcurrency();
  // Pieces that wait a little, so that an unlimited pool would hand some to its workers.
  auto threadsUsed = [] {
    std::mutex m;
    std::set<std::thread::id> ids;
    ParallelFor(0, 64, 1, [&](int64_t, int64_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> g(m);
      ids.insert(std::this_thread::get_id());
    });
    return ids;
  };
  {
    ParallelLimit two(2);
    // On a machine with one thread the limit of 2 cannot raise the concurrency, hence the min with
    // the full count.
    EXPECT_EQ(ParallelConcurrency(), std::min(full, 2));
    {
      ParallelLimit one(1);
      EXPECT_EQ(ParallelConcurrency(), 1);
      EXPECT_EQ(threadsUsed(), std::set<std::thread::id>{std::this_thread::get_id()});
    }
    EXPECT_EQ(ParallelConcurrency(), std::min(full, 2));  // the outer limit again
    EXPECT_LE(threadsUsed().size(), 2u);
  }
  EXPECT_EQ(ParallelConcurrency(), full);
}

// Under a limit, pool threads that already ran keep their indices: no two threads may share a
// per-thread value.
TEST(Parallel, PerThreadValuesStayPrivateUnderALimit) {
  auto busy = [](int64_t, int64_t) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  // Four pieces per slot, each busy for 200 microseconds, leave enough work for the workers to
  // join in before the limit is set.
  ParallelFor(0, 4 * ParallelThreadSlots(), 1, busy);  // wake every pool thread
  ParallelLimit limit(8);
  struct Owner {
    std::thread::id id;
    bool set = false;
  };
  PerThread<Owner> owners;
  std::atomic<int> shared{0};
  for (int round = 0; round < 20; ++round)
    ParallelFor(0, 64, 1, [&](int64_t b, int64_t e) {
      // The first thread to use a slot signs it with its id. The slots outlive the 20 rounds, so a
      // different thread arriving at a signed slot in a later round is counted too.
      Owner& o = owners.Local();
      if (!o.set) {
        o.id = std::this_thread::get_id();
        o.set = true;
      } else if (o.id != std::this_thread::get_id()) {
        shared.fetch_add(1);
      }
      busy(b, e);
    });
  EXPECT_EQ(shared.load(), 0);
}
