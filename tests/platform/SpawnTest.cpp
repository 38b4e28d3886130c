/*
 * Runs real sh and sleep processes through platform::RunProgram and checks the single int it
 * returns, which carries either an exit status, 128 plus the number of the killing signal, or a
 * constant for a program that did not start or is still running.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Spawn.h"

namespace {

namespace fs = std::filesystem;

TEST(Spawn, StatusOfTheProgramOrWhyThereIsNone) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"sh", "-c", "exit 0"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -9 $$"}, 128 + 9},
      {{"qv-no-such-program-anywhere"}, platform::kSpawnNotStarted},
      {{}, platform::kSpawnNotStarted},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::RunProgram(c.argv, 5000), c.status) << (c.argv.empty() ? "" : c.argv.back());
}

// Arguments reach the program as they are: no shell splits or expands them.
TEST(Spawn, ArgumentsAreNeverInterpreted) {
  // The process id keeps test runs going on at the same time from writing to one another's file.
  const fs::path out = fs::temp_directory_path() / ("qv-spawn-" + std::to_string(::getpid()));
  const std::string tricky = "a b; echo $HOME `id` > /dev/null";
  // The argument after the script becomes $0, so tricky is $1 and the output path $2.
  ASSERT_EQ(platform::RunProgram({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out.string()}, 5000), 0);
  std::ifstream f(out);
  const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, tricky);
  fs::remove(out);
}

TEST(Spawn, AProgramThatKeepsRunningIsLeftToRun) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::RunProgram({"sleep", "2"}, 200), platform::kSpawnStillRunning);
  // The bound lies between the 200 ms wait and the 2 s sleep, so waiting for the child to end
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
