/*
 * Exercises the last-failure record: Fail, FailErrno and FailKey fill it for the calling thread,
 * and LastFailure and DescribeLastFailure read it back. TryResize and TryRun turn exceptions into
 * such records and a false result. The record stays until it is cleared or replaced, so the tests
 * call ClearFailure where they need a clean start.
 */
#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

using namespace platform;

namespace {
// Refuses every request above 1 KB the way a full machine does.
template <class T>
struct RefusingAllocator {
  using value_type = T;
  // Containers may rebind an allocator to another element type, hence the converting constructor.
  // With no state, any two compare equal, and either can free the other's memory.
  RefusingAllocator() = default;
  template <class U>
  RefusingAllocator(const RefusingAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n * sizeof(T) > 1024) throw std::bad_alloc();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) { ::operator delete(p); }
  bool operator==(const RefusingAllocator&) const { return true; }
};
}  // namespace

TEST(Failure, RecordsDomainTextAndErrnoPerThread) {
  ClearFailure();
  EXPECT_EQ(LastFailure().m_domain, nullptr);
  // Fail returns 0, the failure value, so a function can record and return in one statement.
  EXPECT_EQ(Fail("codec", "truncated JPEG data"), 0);
  EXPECT_STREQ(LastFailure().m_domain, "codec");
  EXPECT_EQ(DescribeLastFailure(), "codec: truncated JPEG data");

  errno = ENOENT;
  EXPECT_EQ(FailErrno("file", "cannot open /x"), 0);
  EXPECT_EQ(LastFailure().m_errno, ENOENT);
  EXPECT_NE(DescribeLastFailure().find("No such file"), std::string::npos);

  // Another thread sees only its own record.
  std::thread([] {
    EXPECT_EQ(LastFailure().m_domain, nullptr);
    FailKey("settings", "IDS_SETTINGS_UNREADABLE");
    EXPECT_TRUE(LastFailure().m_isKey);
  }).join();
  // The other thread's FailKey must not have replaced this thread's record.
  EXPECT_STREQ(LastFailure().m_domain, "file");
}

TEST(Failure, TryResizeTurnsMissingMemoryIntoAFailure) {
  ClearFailure();
  std::vector<int> v;
  EXPECT_TRUE(TryResize(v, 10));
  EXPECT_EQ(v.size(), 10u);
  EXPECT_EQ(LastFailure().m_domain, nullptr);

  // Memory that is not there, without asking the system for it (a sanitizer's allocator would
  // end the program instead of throwing).
  std::vector<char, RefusingAllocator<char>> refused;
  // 4096 one-byte elements exceed the allocator's 1024-byte limit, so it throws bad_alloc; the
  // vector must stay empty.
  EXPECT_FALSE(TryResize(refused, 4096));
  EXPECT_STREQ(LastFailure().m_domain, "memory");
  EXPECT_EQ(LastFailure().m_errno, ENOMEM);
  EXPECT_TRUE(refused.empty());

  ClearFailure();
  std::vector<char> tooLong;
  // A size above max_size makes the vector throw length_error before it allocates, a different
  // exception that must still be reported as "memory".
  EXPECT_FALSE(TryResize(tooLong, tooLong.max_size() + 1));
  EXPECT_STREQ(LastFailure().m_domain, "memory");

  // The error code inside the system_error becomes m_errno, and the second argument becomes the
  // domain.
  EXPECT_FALSE(TryRun([] { throw std::system_error(EAGAIN, std::generic_category(), "thread"); }, "start"));
  EXPECT_STREQ(LastFailure().m_domain, "start");
  EXPECT_EQ(LastFailure().m_errno, EAGAIN);
}
