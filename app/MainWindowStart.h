// Where the shell starts its main window.
#pragma once

// Runs the program's main window until it is closed. 0, or -1 when no window could be made.
int StartMainWindow();
