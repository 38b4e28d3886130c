/* A tiny X client for the smoke tests.
 *   xprobe find SECONDS        prints the id of the viewable window of class "quorvane"
 *   xprobe drawn ID SECONDS    succeeds once the window's pixels are not all the same
 *   xprobe close ID            asks the window to close the way a window manager does
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xcommon.h"

static void Nap(void) {
  struct timespec ts = {0, 50 * 1000 * 1000};
  nanosleep(&ts, NULL);
}

static int Drawn(Display* d, Window w) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(d, w, &wa) || wa.map_state != IsViewable) return 0;
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)wa.width, (unsigned)wa.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long first = XGetPixel(img, 0, 0);
  int differs = 0;
  for (int y = 0; y < wa.height && !differs; y += 3)
    for (int x = 0; x < wa.width && !differs; x += 3) differs = XGetPixel(img, x, y) != first;
  XDestroyImage(img);
  return differs;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xprobe: no display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  if (strcmp(argv[1], "find") == 0 && argc == 3) {
    double end = Now() + atof(argv[2]);
    do {
      Window w = FindIn(d, DefaultRootWindow(d), 3);
      if (w) {
        printf("%lu\n", (unsigned long)w);
        return 0;
      }
      Nap();
    } while (Now() < end);
    return 1;
  }
  if (strcmp(argv[1], "drawn") == 0 && argc == 4) {
    Window w = (Window)strtoul(argv[2], NULL, 10);
    double end = Now() + atof(argv[3]);
    do {
      if (Drawn(d, w)) return 0;
      Nap();
    } while (Now() < end);
    return 1;
  }
  if (strcmp(argv[1], "close") == 0 && argc == 3) {
    Window w = (Window)strtoul(argv[2], NULL, 10);
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(d, w, False, NoEventMask, &e)) return 1;
    XSync(d, False);
    return 0;
  }
  return 2;
}
