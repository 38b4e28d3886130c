// Presses Ctrl with one key the way a hand does: the program reads the modifier's state when it
// takes the letter's event, so the modifier must still be down then (xdrive releases it at once).
// Usage: xchord KEYSYM-NAME
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <time.h>
static void Nap(void) { struct timespec t = {0, 250000000L}; nanosleep(&t, 0); }
int main(int argc, char** argv) {
  Display* d = XOpenDisplay(0);
  if (!d || argc != 2) return 2;
  KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), key = XKeysymToKeycode(d, XStringToKeysym(argv[1]));
  if (!key) return 1;
  XTestFakeKeyEvent(d, ctrl, True, 0), XSync(d, False), Nap();
  XTestFakeKeyEvent(d, key, True, 0), XSync(d, False), Nap();
  XTestFakeKeyEvent(d, key, False, 0), XSync(d, False), Nap();
  XTestFakeKeyEvent(d, ctrl, False, 0), XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
