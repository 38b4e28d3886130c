// Xlib set-up shared by the window and the presenter connections.
#pragma once
#include <X11/Xlib.h>

namespace platform::x11 {

// Once per process, before the first connection: thread support and an error handler that
// records errors instead of ending the process (a presenter may still draw for a moment into
// a window that is already gone).
void EnsureXlibReady();
// The code of the last error reported for |display| since the previous call, 0 when none.
int TakeError(Display* display);

}  // namespace platform::x11
