// The platform calls that wrap a library record why they failed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "EnvScope.h"
#include "platform/Failure.h"
#include "platform/Http.h"
#include "platform/RawSession.h"
#include "platform/Screen.h"

using namespace platform;

namespace {

// Callers clear the failure record first, otherwise one left by an earlier call could satisfy
// these checks. The ASSERT leaves only this helper; the calling test goes on.
void ExpectDomain(const char* domain) {
  ASSERT_NE(LastFailure().m_domain, nullptr);
  EXPECT_STREQ(LastFailure().m_domain, domain);
  EXPECT_FALSE(LastFailure().m_message.empty());
}

// A local port nothing listens on.
int ClosedPort() {
  // sin_port stays 0, so bind picks a free port and getsockname reads it back. After the close
  // nothing listens there and a connection is refused. If a step fails, port 9 is returned.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0 || getsockname(s, (sockaddr*)&a, &len) != 0) return 9;
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(WrappedLibraries, RawSessionFilesTheLibraryCannotReadFailWithAReason) {
  const std::string dir = ::testing::TempDir();
  const std::string text = dir + "/not-raw.nef";
  FILE* f = std::fopen(text.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("not a camera file at all", f);
  std::fclose(f);
  // One path fails on its content, the other because there is no such file; both must be reported
  // under the same domain.
  for (const std::string& path : {text, dir + "/missing.nef"}) {
    RawSession raw;
    ClearFailure();
    EXPECT_EQ(raw.Open(path, 1 << 20, nullptr), 0) << path;
    ExpectDomain("raw");
  }
  std::remove(text.c_str());

  // Nothing opened: every step fails, the accessors give empty values.
  RawSession idle;
  ClearFailure();
  EXPECT_EQ(idle.Unpack(), 0);
  ExpectDomain("raw");
  EXPECT_EQ(idle.Process(), 0);
  EXPECT_EQ(idle.UnpackThumbnail(), 0);
  EXPECT_EQ(idle.ProcessedImage(), nullptr);
  EXPECT_EQ(idle.Thumbnail().data, nullptr);
  EXPECT_EQ(idle.Sizes().iwidth, 0);
}

TEST(WrappedLibraries, HttpRefusedConnectionGivesNothingWithAReason) {
  ClearFailure();
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  // An empty optional marks the failure, which keeps it apart from a response with an empty body.
  EXPECT_FALSE(HttpGetUrl(url, 100, 2000).has_value());
  ExpectDomain("http");
}

TEST(WrappedLibraries, ScreenNoDisplayMeansNoShiftWithAReason) {
  EnvScope noDisplay;
  noDisplay.Set("DISPLAY", nullptr);
  ClearFailure();
  // 0 is also the answer when the key is simply up, so only the failure record tells the two cases
  // apart.
  EXPECT_EQ(IsShiftKeyDownOnDisplay(), 0);
  ExpectDomain("display");
}
