#include "platform/Parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif
#if defined(__SANITIZE_THREAD__) && defined(QV_TSAN_SUPPRESSIONS)
// Every program of a TSan build reads the task library's suppressions; the longer history lets
// TSan name the library frames those suppressions match.
extern "C" const char* __tsan_default_options() { return "history_size=7 suppressions=" QV_TSAN_SUPPRESSIONS; }
#endif

namespace platform {

namespace {

// The task library is not built with ThreadSanitizer, so its fork and join are invisible to it.
// Under TSan each loop tells it what the library guarantees: the caller's writes happen before
// every piece, and every piece before the caller goes on. Pieces gain no order among themselves,
// so races between them are still reported.
#if defined(__SANITIZE_THREAD__)
struct ForkJoin {
  char fork = 0, join = 0;
  ForkJoin() { __tsan_release(&fork); }
  ~ForkJoin() { __tsan_acquire(&join); }
  void Enter() { __tsan_acquire(&fork); }
  void Leave() { __tsan_release(&join); }
};
#else
struct ForkJoin {
  void Enter() {}
  void Leave() {}
};
#endif

}  // namespace

void ParallelFor(int64_t begin, int64_t end, int64_t grain, FunctionRef<void(int64_t, int64_t)> fn,
                 ParallelSplit split) {
  if (end <= begin) return;
  if (grain < 1) grain = 1;
  if (end - begin <= grain) {
    fn(begin, end);
    return;
  }
  ForkJoin order;
  auto body = [&](const tbb::blocked_range<int64_t>& r) {
    order.Enter();
    fn(r.begin(), r.end());
    order.Leave();
  };
  if (split == ParallelSplit::kExact) {
    // The simple partitioner splits down to pieces no longer than the grain; cutting the range
    // at grain multiples ourselves makes every piece exactly grain long.
    int64_t pieces = (end - begin + grain - 1) / grain;
    tbb::parallel_for(
        tbb::blocked_range<int64_t>(0, pieces, 1),
        [&](const tbb::blocked_range<int64_t>& r) {
          order.Enter();
          for (int64_t p = r.begin(); p < r.end(); ++p) {
            int64_t b = begin + p * grain;
            fn(b, b + grain < end ? b + grain : end);
          }
          order.Leave();
        },
        tbb::simple_partitioner());
  } else {
    tbb::parallel_for(tbb::blocked_range<int64_t>(begin, end, (size_t)grain), body);
  }
}

void ParallelForEach(int64_t begin, int64_t end, FunctionRef<void(int64_t)> fn) {
  if (end <= begin) return;
  ForkJoin order;
  tbb::parallel_for(begin, end, [&](int64_t i) {
    order.Enter();
    fn(i);
    order.Leave();
  });
}

int ParallelConcurrency() {
  int n = tbb::this_task_arena::max_concurrency();
  // The arena keeps its size under a limit.
  const size_t allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  if (allowed > 0 && (size_t)n > allowed) n = (int)allowed;
  return n > 0 ? n : 1;
}

struct ParallelLimit::State {
  tbb::global_control control;
};

ParallelLimit::ParallelLimit(int threads)
    : m_state(new State{tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                            (size_t)(threads > 1 ? threads : 1))}) {}

ParallelLimit::~ParallelLimit() = default;

int ParallelThreadSlots() {
  const int n = tbb::this_task_arena::max_concurrency();
  return n > 0 ? n : 1;
}

int ParallelThreadIndex() {
  int i = tbb::this_task_arena::current_thread_index();
  return i >= 0 ? i : 0;
}

}  // namespace platform
