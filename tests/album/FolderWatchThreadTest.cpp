/*
 * Runs the folder watch thread against real folders and counts the messages it sends. A test
 * starts the thread with a callback, names the folder, pauses until the watch is in place, notes
 * the count, changes something and waits for a higher count. The count must be noted before the
 * change, or a quick message would be missed.
 */
#include "album/FolderWatchThread.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/Text.h"
#include "tests/platform/ScratchDir.h"

namespace {

// Counts the thread's messages and waits for the next one.
struct Messages {
  // Guards |count|: the watch thread raises it while the test reads it.
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void Add() {
    std::lock_guard<std::mutex> g(m);
    count++;
    cv.notify_all();
  }
  // 1 when a message beyond |seen| arrives within |ms|.
  int WaitBeyond(int seen, int ms) {
    std::unique_lock<std::mutex> g(m);
    // The condition is tested before waiting, so a message that came before this call counts too.
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return count > seen; }) ? 1 : 0;
  }
  int Count() {
    std::lock_guard<std::mutex> g(m);
    return count;
  }
  // Lets a burst settle, then gives the count.
  int Settled() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Count();
  }
};

void Touch(const std::string& p) { std::ofstream(p) << "x"; }

TEST(FolderWatchThread, ChangesInTheFolderAreReportedWithinASecond) {
  ScratchDir dir;
  const std::string a = dir.utf8() + "/a", sub = a + "/sub";
  mkdir(a.c_str(), 0700);
  mkdir(sub.c_str(), 0700);
  Touch(a + "/p.jpg");
  // Declared before |watch| and so destroyed after it, since the callback refers to it.
  Messages msgs;
  CFolderWatchThread watch;
  ASSERT_EQ(1, watch.Start([&] { msgs.Add(); }));
  watch.SetFolder(platform::FromUtf8(a));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // The order matters: the rename makes the q.jpg that chmod needs, and the new file is the one
  // deleted next.
  struct Step {
    const char* what;
    std::function<void()> act;
    int expectMessage;
  } steps[] = {
      {"rename", [&] { rename((a + "/p.jpg").c_str(), (a + "/q.jpg").c_str()); }, 1},
      {"new file", [&] { Touch(a + "/n.png"); }, 1},
      {"delete", [&] { unlink((a + "/n.png").c_str()); }, 1},
      {"attributes", [&] { chmod((a + "/q.jpg").c_str(), 0600); }, 1},
      {"file in a sub-folder", [&] { Touch(sub + "/deep.jpg"); }, 0},
  };
  for (const Step& s : steps) {
    const int seen = msgs.Settled();
    s.act();
    // Where no message is expected the whole 1500 ms pass, longer than the 1000 ms allowed for a
    // real one.
    EXPECT_EQ(s.expectMessage, msgs.WaitBeyond(seen, s.expectMessage ? 1000 : 1500)) << s.what;
  }
}

TEST(FolderWatchThread, ANewFolderIsTakenAtOnceAndTheOldOneLeft) {
  ScratchDir dir;
  const std::string a = dir.utf8() + "/a", b = dir.utf8() + "/b";
  mkdir(a.c_str(), 0700);
  mkdir(b.c_str(), 0700);
  Messages msgs;
  CFolderWatchThread watch;
  ASSERT_EQ(1, watch.Start([&] { msgs.Add(); }));
  watch.SetFolder(platform::FromUtf8(a));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  watch.SetFolder(platform::FromUtf8(b));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int seen = msgs.Settled();
  Touch(a + "/old.jpg");
  EXPECT_EQ(0, msgs.WaitBeyond(seen, 1200)) << "the old folder is no longer watched";
  // No settling needed: the wait above was 1200 ms of silence.
  seen = msgs.Count();
  Touch(b + "/new.jpg");
  EXPECT_EQ(1, msgs.WaitBeyond(seen, 1000));
}

TEST(FolderWatchThread, TheFoldersDeletionEndsItsWatchAndStopIsPrompt) {
  ScratchDir dir;
  const std::string a = dir.utf8() + "/a";
  mkdir(a.c_str(), 0700);
  Messages msgs;
  // Held by pointer so that the test can end the thread itself and time it.
  auto watch = std::make_unique<CFolderWatchThread>();
  ASSERT_EQ(1, watch->Start([&] { msgs.Add(); }));
  watch->SetFolder(platform::FromUtf8(a));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int seen = msgs.Count();
  rmdir(a.c_str());
  EXPECT_EQ(1, msgs.WaitBeyond(seen, 1000));
  // The same path made again is not watched: its watch ended with the folder.
  mkdir(a.c_str(), 0700);
  // Lets the remaining messages of the deletion arrive before counting.
  seen = msgs.Settled();
  Touch(a + "/x.jpg");
  EXPECT_EQ(0, msgs.WaitBeyond(seen, 1200));

  const auto t0 = std::chrono::steady_clock::now();
  watch.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

}  // namespace
