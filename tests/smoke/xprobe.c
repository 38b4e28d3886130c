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

static int IgnoreErrors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static void Nap(void) {
  struct timespec ts = {0, 50 * 1000 * 1000};
  nanosleep(&ts, NULL);
}

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static Window FindIn(Display* d, Window w, int depth) {
  XClassHint cls;
  if (XGetClassHint(d, w, &cls)) {
    int match = cls.res_name && strcmp(cls.res_name, "quorvane") == 0;
    if (cls.res_name) XFree(cls.res_name);
    if (cls.res_class) XFree(cls.res_class);
    XWindowAttributes wa;
    if (match && XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable) return w;
  }
  if (depth <= 0) return 0;
  Window root, parent, *kids = NULL;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; i++) found = FindIn(d, kids[i], depth - 1);
    if (kids) XFree(kids);
  }
  return found;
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
