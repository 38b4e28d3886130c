#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

using namespace platform;

TEST(Failure, RecordsDomainTextAndErrnoPerThread) {
  ClearFailure();
  EXPECT_EQ(LastFailure().m_domain, nullptr);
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
  EXPECT_STREQ(LastFailure().m_domain, "file");
}

TEST(Failure, TryResizeTurnsMissingMemoryIntoAFailure) {
  ClearFailure();
  std::vector<int> v;
  EXPECT_TRUE(TryResize(v, 10));
  EXPECT_EQ(v.size(), 10u);
  EXPECT_EQ(LastFailure().m_domain, nullptr);

  std::vector<char> huge;
  EXPECT_FALSE(TryResize(huge, SIZE_MAX / 2));
  EXPECT_STREQ(LastFailure().m_domain, "memory");
  EXPECT_TRUE(huge.empty());

  EXPECT_FALSE(TryRun([] { throw std::system_error(EAGAIN, std::generic_category(), "thread"); }, "start"));
  EXPECT_STREQ(LastFailure().m_domain, "start");
  EXPECT_EQ(LastFailure().m_errno, EAGAIN);
}
