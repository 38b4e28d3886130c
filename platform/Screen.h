// The user's display, asked without a window of our own.
#pragma once

namespace platform {

// 1 when a Shift key is down on the X display; 0 when not, or (recorded) when there is no
// display to ask.
int IsShiftKeyDownOnDisplay();

}  // namespace platform
