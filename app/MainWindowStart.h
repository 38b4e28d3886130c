// Where the shell starts its main window.
#pragma once
#include "app/CommandLine.h"

// Runs the program's main window until it is closed: 0, or -1 when no window could be made,
// -2 when its resources could not be loaded (the user was told).
int StartMainWindow(const StartArguments& args);
