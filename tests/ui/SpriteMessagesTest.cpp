/*
 * Checks the queue that carries messages to sprites: posting may happen on several threads, while
 * delivery happens in PumpSpriteMessages on the thread that calls it. A post stores the target,
 * and the pump decides at delivery whether that sprite is still the one that was meant. The tests
 * cover forwarding through a tree, targets that die while mail is waiting, a modal loop inside a
 * handler, and order under load. The host is declared before the sprites, so it outlives those on
 * the stack.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "SpriteTestSupport.h"
#include "ui/sprite/LiveObjectRegistry.h"

// A handler that forwards to its children posts new messages instead of calling them, and those
// wait for the next pump. That gives one tree level per pump: root, then c1 and c2, then g.
TEST(SpriteMessages, RedrawAllTravelsOneLevelPerDelivery) {
  TestHost host;
  std::vector<std::string> log;
  Recorder root(&log, "root"), c1(&log, "c1"), c2(&log, "c2"), g(&log, "g");
  CSprite plain;
  Make(root, nullptr, &host, RECT{0, 0, 40, 40});
  Make(c1, &root, nullptr, RECT{0, 0, 10, 10});
  Make(plain, &root, nullptr, RECT{10, 0, 20, 10});
  Make(c2, &root, nullptr, RECT{20, 0, 30, 10});
  Make(g, &c1, nullptr, RECT{0, 0, 5, 5});
  // Starts from 0, so that a 1 seen later can only come from the message.
  for (CSprite* s : {(CSprite*)&root, (CSprite*)&c1, (CSprite*)&c2, (CSprite*)&g}) s->m_fullRedraw = 0;

  ASSERT_EQ(1, PostSpriteMessage(&root, SM_REDRAW_ALL, 0, 0, nullptr));
  EXPECT_EQ(1, host.PumpSpriteMessages());
  EXPECT_EQ((std::vector<std::string>{"root"}), log);
  EXPECT_EQ(1, root.m_fullRedraw);
  EXPECT_EQ(0, c1.m_fullRedraw);
  // The root has three children but only two messages arrive: plain is a bare CSprite and takes no
  // part in messages.
  EXPECT_EQ(2, host.PumpSpriteMessages());
  EXPECT_EQ((std::vector<std::string>{"root", "c1", "c2"}), log);
  EXPECT_EQ(0, g.m_fullRedraw);
  EXPECT_EQ(1, host.PumpSpriteMessages());
  EXPECT_EQ((std::vector<std::string>{"root", "c1", "c2", "g"}), log);
  EXPECT_EQ(1, g.m_fullRedraw);
  EXPECT_EQ(0, host.PumpSpriteMessages());
  EXPECT_EQ(nullptr, g.got[0].sender);
}

// Placement new puts the second sprite at exactly the first one's address, so comparing pointers
// or asking whether the address is live cannot tell them apart. Delivery needs some further mark
// of identity.
TEST(SpriteMessages, MessageForASpriteDestroyedBeforeDeliveryIsDropped) {
  TestHost host;
  alignas(Recorder) unsigned char storage[sizeof(Recorder)];
  auto* first = new (storage) Recorder;
  Make(*first, nullptr, &host, RECT{0, 0, 4, 4});
  ASSERT_EQ(1, PostSpriteMessage(first, 42, 1, 2, nullptr));
  first->~Recorder();
  // A new sprite in the very same place must not receive the old sprite's mail.
  auto* second = new (storage) Recorder;
  Make(*second, nullptr, &host, RECT{0, 0, 4, 4});
  ASSERT_TRUE(IsLiveObject(storage));

  // Destroying a sprite does not take its mail out of the queue. The message is discarded only
  // when pumped, and the pump still counts it.
  EXPECT_EQ(1u, host.PendingSpriteMessageCount());
  EXPECT_EQ(1, host.PumpSpriteMessages());
  EXPECT_TRUE(second->got.empty());
  EXPECT_EQ(0u, host.PendingSpriteMessageCount());

  ASSERT_EQ(1, PostSpriteMessage(second, 43, 5, -6, first));
  host.PumpSpriteMessages();
  ASSERT_EQ(1u, second->got.size());
  EXPECT_EQ(43, second->got[0].id);
  EXPECT_EQ(5u, second->got[0].wParam);
  EXPECT_EQ(-6, second->got[0].lParam);
  second->~Recorder();

  Recorder never;  // constructed, never created
  // A sprite that was never created has no host to queue on, so the post reports failure and
  // leaves this host's queue empty.
  EXPECT_EQ(0, PostSpriteMessage(&never, 1, 0, 0, nullptr));
  EXPECT_EQ(0u, host.PendingSpriteMessageCount());
}

namespace {
// Runs a modal loop on the message with id 7, as a dialog does, until |awaited| has heard
// from a worker thread.
class ModalOpener : public CMessageSprite {
 public:
  ModalOpener(TestHost* host, Recorder* awaited) : m_host(host), m_awaited(awaited) {}
  // Blocks inside a delivery until message 8 has arrived. Since the outer pump is waiting for this
  // handler, the message can only come through the pump called here. The deadline turns a lost
  // message into a failed test instead of a hang.
  int OnNotify(const SpriteMessage& m) override {
    if (m.id != 7) return CMessageSprite::OnNotify(m);
    PostSpriteMessage(m_awaited, 9, 0, 0, this);
    std::thread worker([this] { PostSpriteMessage(m_awaited, 8, 0, 0, nullptr); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Heard(8) && std::chrono::steady_clock::now() < deadline) {
      // Waits at most 100 ms at a time, so the deadline is checked even if nothing arrives.
      m_host->WaitForMessages(100);
      m_host->PumpSpriteMessages();
    }
    // A std::thread that is still joinable when destroyed ends the program, so this must run on
    // the timeout path too.
    worker.join();
    heardInsideLoop = Heard(8);
    return 1;
  }
  bool Heard(int32_t id) const {
    for (const SpriteMessage& g : m_awaited->got)
      if (g.id == id) return true;
    return false;
  }
  bool heardInsideLoop = false;

 private:
  TestHost* m_host;
  Recorder* m_awaited;
};
}  // namespace

// The pump has to take messages off the queue one at a time. If it set a whole batch aside,
// message 5 would stay out of the nested loop's reach and arrive after 9 and 8.
TEST(SpriteMessages, MessagesPostedDuringANestedLoopAreDeliveredInThatLoop) {
  TestHost host;
  Recorder awaited;
  ModalOpener opener(&host, &awaited);
  Make(awaited, nullptr, &host, RECT{0, 0, 4, 4});
  Make(opener, nullptr, &host, RECT{0, 0, 4, 4});
  PostSpriteMessage(&opener, 7, 0, 0, nullptr);
  PostSpriteMessage(&awaited, 5, 0, 0, nullptr);  // already queued behind the modal one

  EXPECT_EQ(1, host.PumpSpriteMessages());  // the nested loop took the rest
  EXPECT_TRUE(opener.heardInsideLoop);
  ASSERT_EQ(3u, awaited.got.size());
  EXPECT_EQ(5, awaited.got[0].id);
  // 9 was posted before the worker started, so it is certain to come before 8.
  EXPECT_EQ(9, awaited.got[1].id);
  EXPECT_EQ(&opener, awaited.got[1].sender);
  EXPECT_EQ(8, awaited.got[2].id);
  EXPECT_EQ(0u, host.PendingSpriteMessageCount());
}

// Threads may interleave freely, but what one thread posts must arrive in the order it was posted,
// even when the targets alternate. Thread index and running number travel in wParam and lParam.
TEST(SpriteMessages, MessagesFromEightThreadsArriveInOrderPerThread) {
  constexpr int kThreads = 8, kPerThread = 2000;
  TestHost host;
  std::vector<SpriteMessage> all;  // filled on this thread only
  // Both sinks append to the same vector without a lock, which works because delivery stays on the
  // pumping thread.
  struct Sink : CMessageSprite {
    explicit Sink(std::vector<SpriteMessage>* out) : out(out) {}
    int OnNotify(const SpriteMessage& m) override {
      out->push_back(m);
      return 1;
    }
    std::vector<SpriteMessage>* out;
  };
  Sink a(&all), b(&all);
  Make(a, nullptr, &host, RECT{0, 0, 4, 4});
  Make(b, nullptr, &host, RECT{0, 0, 4, 4});

  std::atomic<int> failedPosts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; i++) {
        CSprite* target = (i & 1) ? (CSprite*)&a : (CSprite*)&b;
        if (!PostSpriteMessage(target, 100 + t, (uint64_t)t, i, nullptr)) failedPosts++;
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (all.size() < (size_t)kThreads * kPerThread && std::chrono::steady_clock::now() < deadline) {
    host.WaitForMessages(50);
    host.PumpSpriteMessages();
  }
  for (auto& th : threads) th.join();
  // Collects what was posted after the loop above ended.
  host.PumpSpriteMessages();

  EXPECT_EQ(0, failedPosts.load());
  ASSERT_EQ((size_t)kThreads * kPerThread, all.size());
  std::vector<int64_t> next(kThreads, 0);
  for (const SpriteMessage& m : all) {
    ASSERT_LT(m.wParam, (uint64_t)kThreads);
    // Each thread's numbers must run 0, 1, 2 and so on across both sinks. Together with the total
    // of 16000 this rules out lost, doubled and swapped messages.
    ASSERT_EQ(next[m.wParam], m.lParam) << "thread " << m.wParam;
    ASSERT_EQ((m.lParam & 1) ? (CSprite*)&a : (CSprite*)&b, m.target);
    next[m.wParam]++;
  }
}

// Four threads post to one address before, during and after the sprite's destruction. The post
// must therefore find out whether the target is live without reading the object.
TEST(SpriteMessages, PostingToASpriteThatDiesMeanwhileNeverTouchesIt) {
  TestHost host;
  auto* victim = new Recorder;
  Make(*victim, nullptr, &host, RECT{0, 0, 4, 4});
  CSprite* const target = victim;
  std::atomic<bool> stop{false};
  std::atomic<int> queued{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      while (!stop) {
        if (PostSpriteMessage(target, 1, 0, 0, nullptr)) queued++;
      }
    });
  }
  while (queued < 200) host.WaitForMessages(10);
  host.PumpSpriteMessages();
  EXPECT_FALSE(victim->got.empty());
  delete victim;  // the threads keep posting to the address
  for (int i = 0; i < 20; i++) {
    host.WaitForMessages(1);
    host.PumpSpriteMessages();
  }
  stop = true;
  // The threads use locals of this function by reference, so they must end first. Only then is the
  // last pump certain to leave the queue empty.
  for (auto& th : threads) th.join();
  host.PumpSpriteMessages();
  EXPECT_EQ(0u, host.PendingSpriteMessageCount());
}
