/*
 * Exercises the temporary-file code on a real folder: how names are made and reserved, which files
 * a clean-up deletes, and how several processes share the folder. Tests that need a second process
 * start this same binary again with a gtest filter, hand it settings through environment variables
 * and read the names it made from a text file. The child's stdin is a pipe whose write end the
 * parent holds, so closing that end is what releases a holding child. Age rules are tested by
 * setting file times and TZ by hand instead of waiting.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "AppTestEnv.h"
#include "app/TempFiles.h"
#include "platform/EnvScope.h"
#include "platform/Time.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string TempDir() { return platform::ToUtf8(platform::TempFolder()); }

// Sets access and modification time alike, to a whole second. A failed ASSERT here ends only this
// helper, so the calling test goes on.
void SetMTime(const std::string& path, int64_t unixSeconds) {
  struct timespec t[2] = {{time_t(unixSeconds), 0}, {time_t(unixSeconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

// Seconds since 1970 of a UTC date and time.
int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  platform::CalendarTime c;
  c.year = uint16_t(y);
  c.month = uint16_t(mo);
  c.day = uint16_t(d);
  c.hour = uint16_t(h);
  c.minute = uint16_t(mi);
  c.second = uint16_t(s);
  uint64_t ft = 0;
  // EXPECT, because a fatal ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(platform::CalendarToFileTime(c, ft), 1);
  return platform::UnixFromFileTime(ft);
}

// Another instance of the program's temporary-file code: this test binary run as a child on
// one of the DISABLED_ tests below, with the same XDG folders.
struct Child {
  pid_t pid = -1;
  int stdinFd = -1;
};

// With |hold| the child makes one name and then blocks on stdin; without it, it makes 200 names
// and ends. The result has to go to FinishChild, which closes the pipe and reaps the process.
Child SpawnChild(const char* test, const std::string& outFile, bool hold) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  // The child must not keep its own copy of the write end: with that open, its read on stdin would
  // never see the end of the pipe.
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::string filter = std::string("--gtest_filter=TempFilesChild.") + test;
  EnvScope childEnv;
  // The child receives |environ| as it stands at the spawn call, so both variables have to be set
  // before it.
  childEnv.Set("QV_CHILD_OUT", outFile.c_str());
  childEnv.Set("QV_CHILD_HOLD", hold ? "1" : "0");
  char self[] = "/proc/self/exe";
  // The filter alone isn't enough, since gtest skips DISABLED_ tests even when their name matches.
  char also[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {self, filter.data(), also, nullptr};
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, "/proc/self/exe", &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[0]);
  c.stdinFd = fds[1];
  return c;
}

// Closes the pipe before waiting; the other way round, a holding child and this call would wait
// for each other forever. Returns the exit code, or -1 when the child did not exit normally, for
// instance when a signal killed it.
int FinishChild(Child& c) {
  if (c.stdinFd >= 0) close(c.stdinFd);
  c.stdinFd = -1;
  int status = 0;
  waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  return lines;
}

class TempFilesTest : public ::testing::Test {
 protected:
  AppTestEnv env;
};

TEST_F(TempFilesTest, NamesWithinOneSecondDiffer) {
  char16_t a[512], b[512], c[512];
  ASSERT_EQ(MakeTempFileName(a, u"his"), 1);
  ASSERT_EQ(MakeTempFileName(b, u"his"), 1);
  ASSERT_EQ(MakeTempFileName(c, u"pagemem"), 1);
  const std::u16string folder = platform::TempFolder();
  for (const char16_t* p : {a, b, c}) {
    std::u16string s(p);
    EXPECT_TRUE(s.starts_with(folder));
    EXPECT_TRUE(s.ends_with(u".qwtmp"));
    EXPECT_TRUE(fs::is_regular_file(platform::ToUtf8(s)));  // reserved
  }
  EXPECT_NE(std::u16string(a), std::u16string(b));
  const std::u16string nameA = std::u16string(a).substr(folder.size());
  const std::u16string nameB = std::u16string(b).substr(folder.size());
  EXPECT_TRUE(nameA.starts_with(u"his"));
  // The number is the time in seconds, raised by one for the second name when needed.
  const int64_t na = std::stoll(platform::ToUtf8(nameA.substr(3, nameA.size() - 9)));
  const int64_t nb = std::stoll(platform::ToUtf8(nameB.substr(3, nameB.size() - 9)));
  EXPECT_NEAR(double(na), double(platform::SecondsSince1970()), 5);
  // Allows equality, but the names were already shown to differ, so together the checks mean that
  // the second number is higher.
  EXPECT_GT(nb, na - 1);
  // The list holds bare names without the folder, in the order they were made, and has to start
  // empty for each test.
  EXPECT_EQ(AppData.runTempNames, (std::vector<std::u16string>{nameA, nameB, std::u16string(c).substr(folder.size())}));
}

TEST_F(TempFilesTest, ExistingFileIsSkipped) {
  const int64_t now = platform::SecondsSince1970();
  // Occupies this second and the two after it. With now = 100, the numbers 100, 101 and 102 are
  // taken, so 103 is the lowest that can be given out; a clock that ticks on meanwhile only raises
  // it.
  for (int64_t n = now; n < now + 3; ++n) std::ofstream(TempDir() + "his" + std::to_string(n) + ".qwtmp") << "other";
  char16_t out[512];
  ASSERT_EQ(MakeTempFileName(out, u"his"), 1);
  const std::string path = platform::ToUtf8(out);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_GE(std::stoll(path.substr(TempDir().size() + 3)), now + 3);
}

TEST_F(TempFilesTest, DeleteRunTempFilesRemovesThisRunsFiles) {
  char16_t a[512], b[512];
  ASSERT_EQ(MakeTempFileName(a, u"filter"), 1);
  ASSERT_EQ(MakeTempFileName(b, u"mhis"), 1);
  // Has the right extension but was never handed out in this run, so it must survive.
  std::ofstream(TempDir() + "keep.qwtmp") << "x";
  fs::remove(platform::ToUtf8(b));  // a name whose file is gone is no failure
  DeleteRunTempFiles();
  EXPECT_FALSE(fs::exists(platform::ToUtf8(a)));
  EXPECT_TRUE(fs::exists(TempDir() + "keep.qwtmp"));
}

TEST_F(TempFilesTest, NamesDifferAcrossProcesses) {
  const std::string out = env.Path8("child.txt");
  Child c = SpawnChild("DISABLED_MakeNames", out, false);
  std::set<std::u16string> names;
  // Runs while the child makes its own names. The numbers count seconds, so 200 names in a moment
  // run ahead of the clock and both processes compete for the same ones.
  for (int i = 0; i < 200; ++i) {
    char16_t p[512];
    ASSERT_EQ(MakeTempFileName(p, u"his"), 1);
    names.insert(p);
  }
  // The child must have ended before its list is read, or lines could still be missing.
  ASSERT_EQ(FinishChild(c), 0);
  const auto lines = ReadLines(out);
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& l : lines) names.insert(platform::FromUtf8(l));
  // The set drops duplicates, so 400 means that no name was given out twice, within a process or
  // between them.
  EXPECT_EQ(names.size(), 400u);
}

TEST_F(TempFilesTest, StaleDayRule) {
  struct Case {
    const char* tz;
    int64_t written, now;
    bool stale;
  };
  // The cases fit one rule: the UTC date of the file's time, here 10 March, is read as a local
  // date, and the file is stale from 48 hours after that local midnight. In the XYZ-3 rows the
  // file's local time is already 02:59 on 11 March, yet the count still starts at 10 March.
  const int64_t late = Utc(2024, 3, 10, 23, 59, 0), early = Utc(2024, 3, 10, 0, 1, 0);
  const Case cases[] = {
      {"UTC0", late, Utc(2024, 3, 12, 0, 0, 0), true},  // younger than 48 hours, still stale
      {"UTC0", early, Utc(2024, 3, 12, 0, 0, 0), true},
      {"UTC0", late, Utc(2024, 3, 11, 23, 59, 59), false},
      {"UTC0", early, Utc(2024, 3, 11, 23, 59, 59), false},
      {"UTC0", late, Utc(2024, 3, 10, 23, 59, 30), false},
      // Local time three hours ahead: local midnight of 10 March is 21:00 UTC on the 9th.
      {"XYZ-3", late, Utc(2024, 3, 11, 21, 0, 0), true},
      {"XYZ-3", late, Utc(2024, 3, 11, 20, 59, 59), false},
      // Five hours behind: midnight of 10 March is 05:00 UTC that day.
      {"EST5", early, Utc(2024, 3, 12, 5, 0, 0), true},
      {"EST5", early, Utc(2024, 3, 12, 4, 59, 59), false},
      // A clock set back before the file was written never deletes it.
      {"UTC0", late, Utc(2024, 3, 1, 0, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " now " + std::to_string(c.now));
    // POSIX zone strings count west as positive, so XYZ-3 is ahead of UTC and EST5 behind it. The
    // new value is taken over by tzset.
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(IsStaleTempFile(platform::FileTimeFromUnix(c.written), c.now), c.stale);
  }
}

TEST_F(TempFilesTest, StaleCleanUpTouchesOnlyOldTempFiles) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::string dir = TempDir();
  // |now| is the very first second at which a file of 10 March is stale in UTC.
  const int64_t old = Utc(2024, 3, 10, 12, 0, 0), now = Utc(2024, 3, 12, 0, 0, 0);
  for (const char* n : {"his1.qwtmp", "pagemem2.qwtmp", "young.qwtmp", "other.txt", "his3.qwtmpx"})
    std::ofstream(dir + n) << "x";
  // A folder whose name matches and whose time is old enough must still be left alone.
  fs::create_directory(dir + "folder.qwtmp");
  for (const char* n : {"his1.qwtmp", "pagemem2.qwtmp", "other.txt", "his3.qwtmpx", "folder.qwtmp"}) SetMTime(dir + n, old);
  SetMTime(dir + "young.qwtmp", now - 3600);
  EXPECT_EQ(DeleteStaleTempFilesAt(now), 2);
  for (const char* n : {"young.qwtmp", "other.txt", "his3.qwtmpx", "folder.qwtmp"}) EXPECT_TRUE(fs::exists(dir + n)) << n;
  for (const char* n : {"his1.qwtmp", "pagemem2.qwtmp"}) EXPECT_FALSE(fs::exists(dir + n)) << n;
}

TEST_F(TempFilesTest, StaleCleanUpSparesFilesOfRunningInstances) {
  const std::string out = env.Path8("child.txt");
  Child c = SpawnChild("DISABLED_MakeNames", out, true);
  // Wait for the child's file.
  std::vector<std::string> lines;
  // Gives the child up to about five seconds (500 times 10 ms) to start and write its line.
  for (int i = 0; i < 500 && lines.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lines = ReadLines(out);
  }
  ASSERT_EQ(lines.size(), 1u);
  const std::string childFile = lines[0];
  const std::string strayFile = TempDir() + "his42.qwtmp";
  std::ofstream(strayFile) << "left by a run long gone";
  const int64_t now = platform::SecondsSince1970();
  // Ten days is past the limit in any time zone, so only the running owner can be what saves this
  // file.
  SetMTime(childFile, now - 10 * 86400);
  SetMTime(strayFile, now - 10 * 86400);
  // Our own files are protected the same way.
  char16_t mine[512];
  ASSERT_EQ(MakeTempFileName(mine, u"his"), 1);
  SetMTime(platform::ToUtf8(mine), now - 10 * 86400);

  EXPECT_EQ(DeleteStaleTempFiles(), 1);
  EXPECT_TRUE(fs::exists(childFile));
  EXPECT_TRUE(fs::exists(platform::ToUtf8(mine)));
  EXPECT_FALSE(fs::exists(strayFile));

  // The child ends without cleaning up, as after a crash: its files become fair game and its
  // mark goes too.
  ASSERT_EQ(FinishChild(c), 0);
  EXPECT_EQ(DeleteStaleTempFiles(), 1);
  EXPECT_FALSE(fs::exists(childFile));
  EXPECT_TRUE(fs::exists(platform::ToUtf8(mine)));
  int marks = 0;
  for (const auto& e : fs::directory_iterator(TempDir())) marks += e.path().extension() == ".qwlock";
  EXPECT_EQ(marks, 1);  // ours
}

// Run only as a child of the tests above.
TEST(TempFilesChild, DISABLED_MakeNames) {
  const char* out = getenv("QV_CHILD_OUT");
  ASSERT_NE(out, nullptr);
  // Both variables must be set, as SpawnChild does; a std::string can't be built from a null
  // pointer.
  const bool hold = std::string(getenv("QV_CHILD_HOLD")) == "1";
  std::ofstream f(out);
  for (int i = 0; i < (hold ? 1 : 200); ++i) {
    char16_t p[512];
    ASSERT_EQ(MakeTempFileName(p, u"his"), 1);
    f << platform::ToUtf8(p) << "\n";
  }
  // Closing writes the buffered line out now. The parent polls for it while this process is still
  // holding, and _exit would not flush it.
  f.close();
  if (hold) {
    char ch;
    // Read returns 0 once the parent closes its end or dies, so no child is left waiting.
    while (read(0, &ch, 1) > 0) {
    }
    _exit(0);  // no clean-up: the mark stays behind unlocked
  }
}

}  // namespace
