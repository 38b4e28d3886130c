/*
 * Checks how usage events turn into HTTP GET requests, when they are sent, held back or dropped,
 * and how the HTTP client treats address forms, long replies and failures. Requests go to a
 * loopback server whose own thread takes one connection at a time and stores each request head
 * under a mutex for the test to read. Where events are to be sent, the test sets the collector
 * before it starts the sender thread and waits until that thread reports it is sending. Results
 * arrive on other threads, so the tests poll for them with a time limit.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppData.h"
#include "app/HttpGet.h"
#include "app/UsageReports.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace {

using Clock = std::chrono::steady_clock;

// A small HTTP server on 127.0.0.1 that records each request head.
class LoopbackServer {
 public:
  // |replyBytes| is the size of the body sent to each client. A |silent| server reads the request
  // but never answers, which lets a test keep a request in flight.
  explicit LoopbackServer(size_t replyBytes = 2, bool silent = false) : m_replyBytes(replyBytes), m_silent(silent) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the system pick a free port, which getsockname reads back below, so servers in
    // parallel tests don't collide.
    a.sin_port = 0;
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(m_fd, 16), 0);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Started last, when the socket already listens: a client that connects right after
    // construction waits in the queue instead of being refused.
    m_thread = std::thread([this] { Serve(); });
  }
  // The socket is closed only after the join because the serving thread polls it until then.
  ~LoopbackServer() {
    m_stop = true;
    m_thread.join();
    close(m_fd);
  }
  std::u16string Host() const { return platform::FromUtf8("127.0.0.1:" + std::to_string(m_port)); }
  int Accepted() const { return m_accepted.load(); }
  // Returns a copy, so the caller can look through it while the server thread adds more.
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_heads;
  }
  // Waits until |n| requests arrived; false at |ms|.
  bool WaitFor(size_t n, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (Heads().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  // Handles one connection from accept to close before taking the next. The head is recorded
  // before the reply goes out, so WaitFor can return while the client is still waiting for its
  // answer.
  void Serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      // The short timeout lets the loop notice |m_stop| within about 20 ms when no client comes.
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      m_accepted.fetch_add(1);
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        // A client that stays quiet for two seconds is given up, but what it sent so far is still
        // recorded as a head.
        if (poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      {
        std::lock_guard<std::mutex> l(m_lock);
        m_heads.push_back(head);
      }
      if (m_silent) {
        while (!m_stop) {  // holds the connection open without answering
          pollfd q{c, POLLIN, 0};
          // A read of 0 means the client hung up; bytes it still sends are thrown away.
          if (poll(&q, 1, 20) > 0 && read(c, buf, sizeof buf) <= 0) break;
        }
      } else {
        std::string body(m_replyBytes, 'r');
        // Puts a digit at every thousandth byte so that a test can tell where in the body it is:
        // index 65000 holds '5', from 65 % 10.
        for (size_t i = 0; i < body.size(); i += 1000) body[i] = char('0' + (i / 1000) % 10);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body;
        size_t off = 0;
        while (off < reply.size()) {
          // One send may take only part of a large reply, hence the loop. MSG_NOSIGNAL turns a
          // client that closed early into an error return; otherwise SIGPIPE could end the whole
          // test process.
          const ssize_t n = send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += size_t(n);
        }
      }
      close(c);
    }
  }

  int m_fd = -1;
  int m_port = 0;
  size_t m_replyBytes;
  bool m_silent;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::mutex m_lock;
  std::vector<std::string> m_heads;
  std::thread m_thread;
};

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return done();
}

// The request target of a recorded head.
std::string Target(const std::string& head) {
  // For "GET /x HTTP/1.1" the spaces are at 3 and 6, which gives the two characters "/x".
  const size_t a = head.find(' '), b = head.find(' ', a + 1);
  return head.substr(a + 1, b - a - 1);
}

class UsageReportsTest : public ::testing::Test {
 protected:
  // The flag is global and one test raises it, so it is cleared on both sides of each test.
  void SetUp() override { AppData.editionFlag.store(0); }
  void TearDown() override { AppData.editionFlag.store(0); }
};

TEST_F(UsageReportsTest, RequestFormat) {
  CServerThread t;
  t.SetCollector(u"collector.example:8080", u"UA-12345-6");
  UsageEvent e{};
  // The view's copy writes no terminator; the zero-filled event supplies it.
  std::u16string_view(u"Function").copy(e.category, 8);
  std::u16string_view(u"InOut").copy(e.action, 5);
  e.value = 7;
  // The thread isn't started, as formatting needs only the event and the two numbers. The category
  // lands in ea and the action in el, while ec is fixed text. z joins 12345, the seconds modulo
  // 100000, with 56, which is 1234567 / 10 modulo 100.
  EXPECT_EQ(t.FormatRequest(e, 1700012345, 1234567),
            u"collector.example:8080/collect?v=1&tid=UA-12345-6&cid=555&t=event&ec=Velmora%20pro"
            u"&ea=Function&el=InOut&ev=7&z=1234556");
  // Values are escaped whatever they hold.
  std::u16string_view(u"a b&c").copy(e.action, 5);
  EXPECT_NE(t.FormatRequest(e, 0, 0).find(u"&el=a%20b%26c&"), std::u16string::npos);
}

TEST_F(UsageReportsTest, EventQueuedBeforeStartGoesOutWithTheNextRequest) {
  LoopbackServer server;
  {
    CServerThread t;
    t.SetCollector(server.Host(), u"UA-1-2");
    // Posted before the thread runs, so it only waits in the queue.
    t.PostUsageEvent(u"Register", u"Run", 0);
    ASSERT_EQ(t.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return t.IsSending(); }, 2000));
    // That nothing happens can't be polled for, so the test gives the thread a fixed time in which
    // to send by mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.Accepted(), 0);  // nothing asked the thread to send yet
    t.PostUsageEvent(u"Function", u"Chromakey", 0);
    // The second post brings out both events, the older one first.
    ASSERT_TRUE(server.WaitFor(2, 5000));
    EXPECT_EQ(t.SentRequests(), 2);
  }
  const auto heads = server.Heads();
  ASSERT_EQ(heads.size(), 2u);
  const std::regex first(
      R"(GET /collect\?v=1&tid=UA-1-2&cid=555&t=event&ec=Velmora%20pro&ea=Register&el=Run&ev=0&z=(\d+) HTTP/1\.[01]\r\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(heads[0], m, first)) << heads[0];
  EXPECT_EQ(heads[0].find("GET "), 0u);
  const int64_t z = std::stoll(m[1]);
  const int64_t secs = platform::SecondsSince1970() % 100000;
  EXPECT_LT(z % 100, 100);
  // Dropping the last two digits of z leaves the seconds modulo 100000.
  EXPECT_LE(std::abs(z / 100 - secs), 10);
  EXPECT_NE(heads[0].find("Host: " + platform::ToUtf8(server.Host()) + "\r\n"), std::string::npos);
  EXPECT_EQ(Target(heads[1]).find("/collect?v=1&tid=UA-1-2&cid=555&t=event&ec=Velmora%20pro&ea=Function&el=Chromakey&ev=0&z="), 0u);
}

TEST_F(UsageReportsTest, NothingIsSentWithoutAHost) {
  LoopbackServer server;
  CServerThread t;
  ASSERT_EQ(t.Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return t.IsSending(); }, 2000));
  for (int i = 0; i < 3; ++i) t.PostUsageEvent(u"Register", u"Run", i);
  // Handled requests count even when nothing is sent, which makes them the sign that the thread
  // has dealt with all three posts.
  ASSERT_TRUE(WaitUntil([&] { return t.HandledRequests() == 3; }, 2000));
  EXPECT_EQ(t.QueuedEvents(), 0u);  // dropped, not piling up
  EXPECT_EQ(t.SentRequests(), 0);
  EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(UsageReportsTest, EditionFlagHoldsEventsBack) {
  LoopbackServer server;
  CServerThread t;
  t.SetCollector(server.Host(), u"UA-9");
  ASSERT_EQ(t.Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return t.IsSending(); }, 2000));
  AppData.editionFlag.store(1);
  t.PostUsageEvent(u"Register", u"UnInstall", 0);
  ASSERT_TRUE(WaitUntil([&] { return t.HandledRequests() == 1; }, 2000));
  // Unlike events without a host, an event held back by the flag stays queued. The next post after
  // the flag is cleared sends it ahead of the new one.
  EXPECT_EQ(t.QueuedEvents(), 1u);
  EXPECT_EQ(server.Accepted(), 0);
  AppData.editionFlag.store(0);
  t.PostUsageEvent(u"Register", u"Run", 0);
  ASSERT_TRUE(server.WaitFor(2, 5000));
  EXPECT_NE(Target(server.Heads()[0]).find("&el=UnInstall&"), std::string::npos);
}

TEST_F(UsageReportsTest, StoppingAbandonsARequestInFlight) {
  LoopbackServer server(2, /*silent=*/true);
  auto t = std::make_unique<CServerThread>();
  t->SetCollector(server.Host(), u"UA-1");
  // Far longer than the three seconds allowed below, so the test can pass only if destruction
  // breaks off the request instead of waiting for its timeout.
  t->SetRequestTimeout(20000);
  ASSERT_EQ(t->Start(), 1);
  ASSERT_TRUE(WaitUntil([&] { return t->IsSending(); }, 2000));
  t->PostUsageEvent(u"Register", u"Run", 0);
  ASSERT_TRUE(server.WaitFor(1, 5000));
  const auto start = Clock::now();
  t.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(HttpGetTest, ReplyAndAddressForms) {
  LoopbackServer server(5000);
  const std::u16string host = server.Host();
  // With a path and query, with a scheme in front, and with the host alone, for which the target
  // becomes "/".
  for (const std::u16string& address : {host + u"/a/b?c=1", u"http://" + host + u"/x", host}) {
    auto reply = HttpGet(address.c_str(), 3000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->size(), 5000u);
  }
  const auto heads = server.Heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(Target(heads[0]), "/a/b?c=1");
  EXPECT_EQ(Target(heads[1]), "/x");
  EXPECT_EQ(Target(heads[2]), "/");
}

TEST(HttpGetTest, LongReplyIsCut) {
  LoopbackServer server(200000);
  auto reply = HttpGet((server.Host() + u"/big").c_str(), 3000);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), kHttpReplyMax);
  // The marker digits show that the beginning of the body was kept and that nothing shifted before
  // index 65000.
  EXPECT_EQ(reply->substr(0, 3), "0rr");
  EXPECT_EQ((*reply)[65000], '5');
}

TEST(HttpGetTest, FailuresGiveNothing) {
  LoopbackServer silent(2, true);
  const auto start = Clock::now();
  EXPECT_FALSE(HttpGet((silent.Host() + u"/slow").c_str(), 300).has_value());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  int port;
  {
    LoopbackServer closed;
    port = std::stoi(platform::ToUtf8(closed.Host()).substr(10));
  }
  EXPECT_FALSE(HttpGet(platform::FromUtf8("127.0.0.1:" + std::to_string(port) + "/x").c_str(), 1000).has_value());
  EXPECT_FALSE(HttpGet(u"", 1000).has_value());
  EXPECT_FALSE(HttpGet(u"/no-host", 1000).has_value());
  EXPECT_FALSE(HttpGet(nullptr).has_value());
}

}  // namespace
