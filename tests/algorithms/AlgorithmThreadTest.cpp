/*
 * Drives the global algorithm thread through start, run, cancel and stop, and watches it through
 * its counters, its busy and cancel flags and the messages caught by a sink. StartAlgorithm hands
 * over a job with a source, a destination and an id; the job ends with a message whose wParam is
 * 1000 plus that id and whose lParam is the result. The tests then call WaitWhileBusy before they
 * reuse or free what the job worked on. Gates and atomic flags fix the order of events, so that a
 * cancel, a second start or a direct run falls inside a running job.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "AlgorithmTestSupport.h"

namespace {

// A one-way latch: once opened it stays open, so a Wait that comes after Open returns at once.
class Gate {
 public:
  void Open() {
    {
      // The flag changes under the mutex. Otherwise Open could fall between a waiter's test of the
      // flag and its sleep, and the notification would be lost.
      std::lock_guard<std::mutex> g(m_mutex);
      m_open = true;
    }
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// A job that runs until its gate opens.
class BlockingJob : public CAlgorithm {
 public:
  explicit BlockingJob(Gate* gate) : m_gate(gate) {}
  int Run() override {
    // Raised before the wait, so a test that sees it knows the job holds the thread and cannot end
    // until the gate opens.
    started.store(true);
    m_gate->Wait();
    // Read only after the gate opens: a RequestCancel made between started and Open is what this
    // records.
    sawCancel.store(IsCancelled());
    return result;
  }
  std::atomic<bool> started{false};
  std::atomic<bool> sawCancel{false};
  int result = 1;

 private:
  // Not owned. The gate must outlive the job, so the tests declare it first.
  Gate* m_gate;
};

// Many small bands that take a while each.
class SlowBands : public VerticalBlur {
 public:
  int ProcessBand(AlgorithmBand* band) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return VerticalBlur::ProcessBand(band);
  }
};

// Polls for at least 5 seconds (1000 sleeps of 5 ms) before it fails. The assertion leaves only
// this helper; the calling test goes on.
void WaitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 1000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(flag.load());
}

TEST(AlgorithmThread, WorkerCountFollowsProcessors) {
  // Pairs of processors and expected workers: the count follows the processors but is held to
  // 1..8, so 12 gives 8 and 0 gives 1.
  const std::pair<int32_t, int32_t> cases[] = {{12, 8}, {0, 1}, {1, 1}, {3, 3}, {8, 8}};
  for (auto [processors, workers] : cases) {
    ThreadScope scope(processors);
    ASSERT_EQ(scope.started, 1);
    EXPECT_EQ(g_algorithmThread.HelperCount(), workers) << processors << " processors";
    EXPECT_EQ(g_algorithmThread.m_nHelpers, workers);
  }
  EXPECT_EQ(g_algorithmThread.HelperCount(), 0);

  // Without a program folder the thread does not start, and leaves no worker behind.
  g_algorithmThread.m_szProgramFolder[0] = 0;
  EXPECT_EQ(g_algorithmThread.Start(4), 0);
  EXPECT_FALSE(g_algorithmThread.IsRunning());
  EXPECT_EQ(g_algorithmThread.HelperCount(), 0);
  ImageBGRA16 img;
  CAlgorithm alg;
  EXPECT_EQ(StartAlgorithm(&alg, &img, &img, nullptr, 0), 0);
}

TEST(AlgorithmThread, JobEndsWithItsIdAndResult) {
  ThreadScope scope(4);
  SinkScope sinks;
  ImageBGRA16 src, dst;
  FillPattern(src, 1000, 1000);
  VerticalBlur blur;
  blur.bandRows = 102;
  ASSERT_EQ(StartAlgorithm(&blur, &src, &dst, nullptr, 3), 1);
  ASSERT_TRUE(sinks.sink.WaitFor(1003));
  g_algorithmThread.WaitWhileBusy();
  std::vector<PostedMessage> messages = sinks.sink.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back().wParam, 1003u);
  EXPECT_EQ(messages.back().lParam, 1);
  // Progress values stay at or below 100 and end values start at 1000, so wParam alone tells them
  // apart. The last message is the end and is left out.
  for (size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_LE(messages[i].wParam, 100u);
  ImageBGRA16 expected = SerialBlur(src);
  EXPECT_TRUE(SameImage(dst, expected));

  // A failed run ends the same way, with result 0.
  sinks.sink.Clear();
  VerticalBlur failing;
  failing.bandRows = 102;
  failing.failRow = 0;
  ASSERT_EQ(StartAlgorithm(&failing, &src, &dst, nullptr, 5), 1);
  ASSERT_TRUE(sinks.sink.WaitFor(1005));
  EXPECT_EQ(sinks.sink.Messages().back().lParam, 0);
  g_algorithmThread.WaitWhileBusy();
  src.Free();
  dst.Free();
  expected.Free();
}

TEST(AlgorithmThread, SecondStartWaitsForTheFirstJob) {
  ThreadScope scope(2);
  SinkScope sinks;
  Gate gate;
  BlockingJob first(&gate);
  CAlgorithm second;
  ImageBGRA16 img;
  // One empty picture serves as both source and destination, since neither job here reads pixels.
  ASSERT_EQ(StartAlgorithm(&first, &img, &img, nullptr, 1), 1);
  // Busy from the moment the job is handed over, not from when the thread picks it up.
  EXPECT_EQ(g_algorithmThread.m_bBusy.load(), 1);

  std::atomic<bool> returned{false};
  // The second start blocks until the first job is done, so it needs a thread of its own. The
  // lambda refers to locals of this test, which must stay alive until the join.
  std::thread caller([&] {
    EXPECT_EQ(StartAlgorithm(&second, &img, &img, nullptr, 2), 1);
    returned.store(true);
  });
  WaitUntil(first.started);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An EXPECT, not an ASSERT: returning here would destroy a joinable std::thread, which
  // terminates the program.
  EXPECT_FALSE(returned.load());
  gate.Open();
  caller.join();
  ASSERT_TRUE(sinks.sink.WaitFor(1002));
  std::vector<uint64_t> ends;
  for (const PostedMessage& m : sinks.sink.Messages()) ends.push_back(m.wParam);
  // Neither job reports progress, so the two end messages are the whole list, in the order the
  // jobs were started.
  EXPECT_EQ(ends, (std::vector<uint64_t>{1001, 1002}));
  g_algorithmThread.WaitWhileBusy();
}

TEST(AlgorithmThread, CancelSkipsBandsAndStillEndsTheJob) {
  ThreadScope scope(4);
  SinkScope sinks;
  ImageBGRA16 src, dst;
  FillPattern(src, 200, 1000);
  SlowBands slow;
  slow.bandRows = 12;  // 100 bands
  ASSERT_EQ(StartAlgorithm(&slow, &src, &dst, nullptr, 7), 1);
  // Cancelling only after a band has been processed makes the cancel land in the middle of the
  // run.
  for (int i = 0; i < 1000 && slow.processed.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_algorithmThread.RequestCancel();
  ASSERT_TRUE(sinks.sink.WaitFor(1007));
  g_algorithmThread.WaitWhileBusy();
  EXPECT_LT(slow.processed.load(), 100);
  EXPECT_EQ(g_algorithmThread.m_bCancel.load(), 0);

  // The next job runs whole.
  sinks.sink.Clear();
  // The counter adds up over runs, so it must start from 0 for the exact count of 100 below.
  slow.processed.store(0);
  ASSERT_EQ(StartAlgorithm(&slow, &src, &dst, nullptr, 8), 1);
  ASSERT_TRUE(sinks.sink.WaitFor(1008));
  g_algorithmThread.WaitWhileBusy();
  EXPECT_EQ(slow.processed.load(), 100);
  src.Free();
  dst.Free();
}

TEST(AlgorithmThread, ClearedClientGetsNothing) {
  ThreadScope scope(2);
  SinkScope sinks;
  Gate gate;
  BlockingJob job(&gate);
  ImageBGRA16 img;
  ASSERT_EQ(StartAlgorithm(&job, &img, &img, nullptr, 4), 1);
  WaitUntil(job.started);
  g_algorithmClient.Clear();
  gate.Open();
  // No end message will come, so the busy state is the only sign that the job is over.
  g_algorithmThread.WaitWhileBusy();
  EXPECT_TRUE(sinks.sink.Messages().empty());
}

TEST(AlgorithmThread, JobCancelLeavesDirectRunsAlone) {
  ThreadScope scope(4);
  SinkScope sinks;
  Gate gate;
  BlockingJob job(&gate);
  ImageBGRA16 img;
  ASSERT_EQ(StartAlgorithm(&job, &img, &img, nullptr, 9), 1);
  WaitUntil(job.started);
  g_algorithmThread.RequestCancel();

  ImageBGRA16 src, dst;
  FillPattern(src, 1000, 1000);
  VerticalBlur direct;
  direct.m_pSource = &src;
  direct.m_pDest = &dst;
  direct.bandRows = 102;
  // The cancel is pending for the blocked job at this moment, yet an algorithm run directly on
  // this thread must not see it and must process all its bands.
  EXPECT_FALSE(direct.IsCancelled());
  EXPECT_EQ(direct.Run(), 1);
  EXPECT_EQ(direct.processed.load(), 10);
  ImageBGRA16 expected = SerialBlur(src);
  EXPECT_TRUE(SameImage(dst, expected));
  EXPECT_EQ(g_algorithmThread.m_bCancel.load(), 1) << "a direct run must not swallow the job's cancel";

  gate.Open();
  ASSERT_TRUE(sinks.sink.WaitFor(1009));
  g_algorithmThread.WaitWhileBusy();
  EXPECT_TRUE(job.sawCancel.load());
  src.Free();
  dst.Free();
  expected.Free();
}

TEST(AlgorithmThread, JobCannotStartAnotherJob) {
  class Starter : public CAlgorithm {
   public:
    int Run() override {
      CAlgorithm inner;
      ImageBGRA16 img;
      // Must be refused at once: waiting for the running job, as a start from another thread does,
      // would make the job wait for itself. The initial -1 tells a refusal (0) from a call never
      // made.
      nested = StartAlgorithm(&inner, &img, &img, nullptr, 0);
      return 1;
    }
    int nested = -1;
  };
  ThreadScope scope(1);
  SinkScope sinks;
  Starter starter;
  ImageBGRA16 img;
  ASSERT_EQ(StartAlgorithm(&starter, &img, &img, nullptr, 0), 1);
  ASSERT_TRUE(sinks.sink.WaitFor(1000));
  g_algorithmThread.WaitWhileBusy();
  EXPECT_EQ(starter.nested, 0);
}

TEST(AlgorithmThread, StopJoinsDuringAJob) {
  SinkScope sinks;
  ImageBGRA16 src, dst;
  FillPattern(src, 200, 1000);
  // The pictures and the algorithm live outside the scope below, so they outlast the thread that
  // works on them.
  SlowBands slow;
  slow.bandRows = 12;
  {
    ThreadScope scope(8);
    ASSERT_EQ(StartAlgorithm(&slow, &src, &dst, nullptr, 1), 1);
    for (int i = 0; i < 1000 && slow.processed.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_algorithmThread.Stop();
    EXPECT_FALSE(g_algorithmThread.IsRunning());
    EXPECT_EQ(g_algorithmThread.HelperCount(), 0);
    EXPECT_EQ(g_algorithmThread.m_bBusy.load(), 0);
    EXPECT_LT(slow.processed.load(), 100);
    EXPECT_EQ(StartAlgorithm(&slow, &src, &dst, nullptr, 2), 0);
  }
  src.Free();
  dst.Free();
}

// Runs freed right after RunParallel, from several threads and the job at once: a worker that
// touched an algorithm after its run returned would show as a use after free or a race.
TEST(AlgorithmThread, ConcurrentRunsEndCleanly) {
  ThreadScope scope(8);
  SinkScope sinks;
  ImageBGRA16 src;
  FillPattern(src, 16, 60);
  ImageBGRA16 expected = SerialBlur(src);
  auto directRuns = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ImageBGRA16 dst;
      auto alg = std::make_unique<VerticalBlur>();
      alg->m_pSource = &src;
      alg->m_pDest = &dst;
      // Band heights run from 2 to 6, so the same picture is split differently from run to run and
      // must still equal the serial result.
      alg->bandRows = 2 + i % 5;
      EXPECT_EQ(alg->Run(), 1);
      // Freed before the comparison, to leave the shortest possible time between the return of Run
      // and the end of the object.
      alg.reset();
      EXPECT_TRUE(SameImage(dst, expected));
      dst.Free();
    }
  };
  std::thread a(directRuns, 150), b(directRuns, 150);
  for (int i = 0; i < 30; ++i) {
    ImageBGRA16 dst;
    VerticalBlur job;
    job.bandRows = 3;
    ASSERT_EQ(StartAlgorithm(&job, &src, &dst, nullptr, i), 1);
    g_algorithmThread.WaitWhileBusy();
    EXPECT_TRUE(SameImage(dst, expected));
    dst.Free();
  }
  directRuns(50);
  a.join();
  b.join();
  // Both threads read the source and the expected picture, so these are freed only after the
  // joins.
  src.Free();
  expected.Free();
}

}  // namespace
