// Parallel loops over index ranges, on the program's task pool. Safe when nested and when
// called from any thread (band workers included). The only door to the pool: the rest of the
// program never names the pool's library.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// A non-owning reference to a callable, valid for the duration of one call.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f) noexcept  // NOLINT: implicit on purpose, like a lambda argument
      : m_object((void*)std::addressof(f)), m_call([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return m_call(m_object, std::forward<A>(a)...); }

 private:
  void* m_object;
  R (*m_call)(void*, A...);
};

// How a range is cut: kAuto lets the pool split further than the grain when threads are idle
// (pieces are never shorter than grain); kExact makes every piece exactly grain long (the last
// one shorter), for loops whose pieces carry per-piece state.
enum class ParallelSplit { kAuto, kExact };

// Calls fn(pieceBegin, pieceEnd) over [begin, end). grain < 1 counts as 1.
void ParallelFor(int64_t begin, int64_t end, int64_t grain, FunctionRef<void(int64_t, int64_t)> fn,
                 ParallelSplit split = ParallelSplit::kAuto);

// Calls fn(i) for every i in [begin, end), one index per task.
void ParallelForEach(int64_t begin, int64_t end, FunctionRef<void(int64_t)> fn);

// How many threads the pool runs work on at most (at least 1).
int ParallelConcurrency();

// Limits the pool to |threads| threads (at least 1) in the whole process while it lives; nested
// limits take the smallest. For checks that one thread gives the same bytes as many.
class ParallelLimit {
 public:
  explicit ParallelLimit(int threads);
  ~ParallelLimit();
  ParallelLimit(const ParallelLimit&) = delete;
  ParallelLimit& operator=(const ParallelLimit&) = delete;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// The calling thread's slot in the pool, in [0, ParallelThreadSlots()); stable while a piece
// of a ParallelFor runs.
int ParallelThreadIndex();
// How many slots thread indices range over. A limit lowers the concurrency, not the indices of
// the pool threads that already run, so per-thread tables are sized by this.
int ParallelThreadSlots();

// One value per pool thread, made on first use by that thread: scratch buffers of a parallel
// loop that must not be shared. Local() is only called from inside the loop's pieces.
template <class T>
class PerThread {
 public:
  PerThread() : m_slots((size_t)ParallelThreadSlots()) {}
  T& Local() {
    auto& slot = m_slots[(size_t)ParallelThreadIndex() % m_slots.size()];
    if (!slot) slot = std::make_unique<T>();
    return *slot;
  }

  // Calls fn(value) for every value a thread made; after the loop, to combine them.
  template <class F>
  void ForEach(F&& fn) {
    for (auto& slot : m_slots)
      if (slot) fn(*slot);
  }

 private:
  std::vector<std::unique_ptr<T>> m_slots;
};

}  // namespace platform
