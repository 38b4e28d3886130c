// Starting another program with an argument vector: no shell ever sees the arguments.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr int kSpawnNotStarted = -1;
constexpr int kSpawnStillRunning = -2;

// Runs argv[0] (looked up in PATH when it holds no slash) with |argv| and waits up to |waitMs|
// for it to end. Returns its exit status (0 to 255; 128 + the signal when a signal ended it),
// kSpawnNotStarted (with the reason recorded, errno in its code), or kSpawnStillRunning: the
// program goes on and is reaped in the background when it ends.
int RunProgram(const std::vector<std::string>& argv, uint32_t waitMs);

}  // namespace platform
