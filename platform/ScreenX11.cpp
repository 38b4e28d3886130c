/*
 * Reads the X server's key state over a short-lived connection of its own, so neither a window nor
 * an event loop is needed.
 */
#include "platform/Screen.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "platform/Failure.h"

namespace platform {

int IsShiftKeyDownOnDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return Fail("display", "no X display named");
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return Fail("display", std::string("cannot open the X display ") + display);
  char keys[32];
  XQueryKeymap(dpy, keys);
  int held = 0;
  for (KeySym sym : {KeySym(XK_Shift_L), KeySym(XK_Shift_R)}) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    // Keycode 50 is bit 2 of byte 6; code 0 means no key carries the keysym.
    if (code && (keys[code / 8] & (1 << (code % 8)))) held = 1;
  }
  XCloseDisplay(dpy);
  return held;
}

}  // namespace platform
