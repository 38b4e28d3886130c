/*
 * Starts a child with posix_spawnp, polls for its end until a deadline and turns the raw wait
 * status into one number. Past the deadline the pid passes to a detached thread, so a started
 * child has one waiter at a time.
 */
#include "platform/Spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/Failure.h"

extern char** environ;

namespace platform {

namespace {

// A child ended by signal 9 gives 128 + 9 = 137.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, uint32_t waitMs) {
  if (argv.empty() || argv[0].empty()) {
    Fail("spawn", "no program named");
    return kSpawnNotStarted;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawnp finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (err != 0) {
    Fail("spawn", "cannot start " + argv[0], err);
    return kSpawnNotStarted;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    // With WNOHANG the result is 0 while the child runs. The check comes before the deadline test,
    // so even a waitMs of 0 looks once.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return StatusOf(status);
    if (r < 0 && errno != EINTR) return 255;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running (a browser started in the foreground): nobody waits for it here, but it must
  // not stay a zombie once it ends.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return kSpawnStillRunning;
}

}  // namespace platform
