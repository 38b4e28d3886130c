/* Drives the program's window like a user for the smoke tests: real pointer and key events
 * through the XTEST extension, and a file drag through the XDND protocol.
 *   xdrive find SECONDS               id of the viewable window of class "quorvane"
 *   xdrive geom ID                    "x y width height" of the window on the screen
 *   xdrive waitgeom ID X Y W H SECS   succeeds once the window has that geometry (- for any)
 *   xdrive move ID X Y                pointer to window point (X, Y)
 *   xdrive click ID X Y [BUTTON]      press and release there (4 and 5 turn the wheel)
 *   xdrive dblclick ID X Y            two quick clicks
 *   xdrive drag ID X Y DX DY          press at (X, Y), move in steps by (DX, DY), release
 *   xdrive keys ID SPEC...            each SPEC a keysym name with optional shift+, ctrl+
 *   xdrive hold ID KEYSYM down|up     presses or releases one key and leaves it so (a modifier
 *                                     held through a drag)
 *   xdrive dnd ID X Y PATH [force]    drags PATH to (X, Y) and drops it; exit 0 when the
 *                                     target took it, 10 when it refused (no drop sent),
 *                                     11 when it refused and a forced drop was declined
 *   xdrive dndtarget X Y W H SECONDS  a window at (X, Y) on the screen that takes one XDND
 *                                     drop of text/uri-list: prints the list, exit 0; exit 1
 *                                     when nothing was dropped in time
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xcommon.h"

static void Nap(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static int Geometry(Display* d, Window w, int* x, int* y, int* width, int* height) {
  XWindowAttributes wa;
  Window child;
  if (!XGetWindowAttributes(d, w, &wa)) return 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, x, y, &child);
  *width = wa.width;
  *height = wa.height;
  return 1;
}

/* Window point to screen point. */
static void ToRoot(Display* d, Window w, int x, int y, int* rx, int* ry) {
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, rx, ry, &child);
}

static void MoveTo(Display* d, Window w, int x, int y) {
  int rx, ry;
  ToRoot(d, w, x, y, &rx, &ry);
  XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
  XSync(d, False);
  Nap(40);
}

static void Button(Display* d, unsigned button, int press) {
  XTestFakeButtonEvent(d, button, press, CurrentTime);
  XSync(d, False);
  Nap(40);
}

static int Keys(Display* d, int argc, char** argv) {
  for (int i = 0; i < argc; i++) {
    const char* spec = argv[i];
    int shift = 0, ctrl = 0;
    for (;;) {
      if (strncmp(spec, "shift+", 6) == 0) shift = 1, spec += 6;
      else if (strncmp(spec, "ctrl+", 5) == 0) ctrl = 1, spec += 5;
      else break;
    }
    KeySym sym = XStringToKeysym(spec);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
      fprintf(stderr, "xdrive: no key for %s\n", spec);
      return 1;
    }
    KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L), ctrlCode = XKeysymToKeycode(d, XK_Control_L);
    if (shift) XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(d, ctrlCode, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(d, ctrlCode, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
    XSync(d, False);
    Nap(150); /* past the program's 100 ms same-key filter */
  }
  return 0;
}

/* --- XDND source ------------------------------------------------------------------------ */

static Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

static void SendDnd(Display* d, Window target, Window src, const char* type, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = target;
  e.xclient.message_type = A(d, type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)src;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

/* Waits for a client message of |type| to |src|, answering selection requests meanwhile.
 * Returns 1 with the message in |out|, 0 at the timeout. */
static int WaitFor(Display* d, Window src, const char* type, const char* data, XEvent* out) {
  const double end = Now() + 5;
  const Atom want = A(d, type);
  while (Now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ClientMessage && e.xclient.window == src && e.xclient.message_type == want) {
        *out = e;
        return 1;
      }
      if (e.type == SelectionRequest) {
        XSelectionRequestEvent* r = &e.xselectionrequest;
        XEvent reply;
        memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = r->requestor;
        reply.xselection.selection = r->selection;
        reply.xselection.target = r->target;
        reply.xselection.time = r->time;
        reply.xselection.property = None;
        if (r->target == A(d, "text/uri-list") && r->property != None) {
          XChangeProperty(d, r->requestor, r->property, r->target, 8, PropModeReplace, (const unsigned char*)data,
                          (int)strlen(data));
          reply.xselection.property = r->property;
        }
        XSendEvent(d, r->requestor, False, NoEventMask, &reply);
        XFlush(d);
      }
    }
    Nap(5);
  }
  return 0;
}

static int Dnd(Display* d, Window target, int x, int y, const char* path, int force) {
  Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, A(d, "XdndSelection"), src, CurrentTime);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* prop = NULL;
  long version = 0;
  if (XGetWindowProperty(d, target, A(d, "XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count, &after, &prop) ==
          Success &&
      prop && count == 1)
    version = *(long*)prop;
  if (prop) XFree(prop);
  if (version < 3) {
    fprintf(stderr, "xdrive: the window is not XDND aware\n");
    return 2;
  }
  if (version > 5) version = 5;
  char data[4200];
  snprintf(data, sizeof data, "file://");
  size_t n = strlen(data);
  for (const unsigned char* p = (const unsigned char*)path; *p && n + 4 < sizeof data - 3; p++) {
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || strchr("/-_.~", *p))
      data[n++] = (char)*p;
    else
      n += (size_t)sprintf(data + n, "%%%02X", *p);
  }
  strcpy(data + n, "\r\n");

  int rx, ry;
  ToRoot(d, target, x, y, &rx, &ry);
  SendDnd(d, target, src, "XdndEnter", version << 24, (long)A(d, "text/uri-list"), 0, 0);
  SendDnd(d, target, src, "XdndPosition", 0, ((long)rx << 16) | (ry & 0xFFFF), CurrentTime,
          (long)A(d, "XdndActionCopy"));
  XEvent status;
  if (!WaitFor(d, src, "XdndStatus", data, &status)) {
    fprintf(stderr, "xdrive: no XdndStatus\n");
    return 3;
  }
  const int accepted = (int)(status.xclient.data.l[1] & 1);
  printf("status %s\n", accepted ? "accept" : "refuse");
  if (!accepted && !force) {
    SendDnd(d, target, src, "XdndLeave", 0, 0, 0, 0);
    return 10;
  }
  SendDnd(d, target, src, "XdndDrop", 0, CurrentTime, 0, 0);
  XEvent finished;
  if (!WaitFor(d, src, "XdndFinished", data, &finished)) {
    fprintf(stderr, "xdrive: no XdndFinished\n");
    return 4;
  }
  const int done = (int)(finished.xclient.data.l[1] & 1);
  printf("finished %s\n", done ? "accepted" : "declined");
  if (accepted) return done ? 0 : 5;
  return done ? 6 : 11;
}

static int DndTarget(Display* d, int x, int y, int w, int h, int seconds) {
  XSetWindowAttributes at;
  at.override_redirect = True;
  at.background_pixel = 0x306030;
  Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &at);
  const long version = 5;
  XChangeProperty(d, win, A(d, "XdndAware"), XA_ATOM, 32, PropModeReplace, (const unsigned char*)&version, 1);
  XSelectInput(d, win, PropertyChangeMask);
  XMapRaised(d, win);
  XSync(d, False);
  const Atom uriList = A(d, "text/uri-list"), copy = A(d, "XdndActionCopy"), prop = A(d, "QV_DROP");
  Window source = None;
  const time_t end = time(NULL) + seconds;
  while (time(NULL) <= end) {
    if (!XPending(d)) {
      Nap(10);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ClientMessage) {
      const Atom t = e.xclient.message_type;
      if (t == A(d, "XdndEnter")) {
        source = (Window)e.xclient.data.l[0];
      } else if (t == A(d, "XdndPosition")) {
        XEvent r;
        memset(&r, 0, sizeof r);
        r.xclient.type = ClientMessage;
        r.xclient.window = source;
        r.xclient.message_type = A(d, "XdndStatus");
        r.xclient.format = 32;
        r.xclient.data.l[0] = (long)win;
        r.xclient.data.l[1] = 1;
        r.xclient.data.l[4] = (long)copy;
        XSendEvent(d, source, False, NoEventMask, &r);
        XFlush(d);
      } else if (t == A(d, "XdndDrop")) {
        XConvertSelection(d, A(d, "XdndSelection"), uriList, prop, win, (Time)e.xclient.data.l[2]);
        XFlush(d);
      }
    } else if (e.type == SelectionNotify && e.xselection.property == prop) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = NULL;
      if (XGetWindowProperty(d, win, prop, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
              Success &&
          data) {
        fwrite(data, 1, count, stdout);
        XFree(data);
      }
      XEvent r;
      memset(&r, 0, sizeof r);
      r.xclient.type = ClientMessage;
      r.xclient.window = source;
      r.xclient.message_type = A(d, "XdndFinished");
      r.xclient.format = 32;
      r.xclient.data.l[0] = (long)win;
      r.xclient.data.l[1] = 1;
      r.xclient.data.l[2] = (long)copy;
      XSendEvent(d, source, False, NoEventMask, &r);
      XSync(d, False);
      return 0;
    }
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xdrive: no display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  int ev, er, major, minor;
  if (strcmp(argv[1], "dndtarget") == 0 && argc == 7)
    return DndTarget(d, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
  if (strcmp(argv[1], "find") != 0 && strcmp(argv[1], "geom") != 0 && strcmp(argv[1], "waitgeom") != 0 &&
      strcmp(argv[1], "dnd") != 0 && !XTestQueryExtension(d, &ev, &er, &major, &minor)) {
    fprintf(stderr, "xdrive: no XTEST extension\n");
    return 2;
  }
  if (strcmp(argv[1], "find") == 0 && argc == 3) {
    double end = Now() + atof(argv[2]);
    do {
      Window w = FindIn(d, DefaultRootWindow(d), 3);
      if (w) {
        printf("%lu\n", (unsigned long)w);
        return 0;
      }
      Nap(50);
    } while (Now() < end);
    return 1;
  }
  if (argc < 3) return 2;
  Window w = (Window)strtoul(argv[2], NULL, 10);
  if (strcmp(argv[1], "geom") == 0) {
    int x, y, width, height;
    if (!Geometry(d, w, &x, &y, &width, &height)) return 1;
    printf("%d %d %d %d\n", x, y, width, height);
    return 0;
  }
  if (strcmp(argv[1], "waitgeom") == 0 && argc == 8) {
    const double end = Now() + atof(argv[7]);
    int x = 0, y = 0, width = 0, height = 0;
    do {
      if (Geometry(d, w, &x, &y, &width, &height)) {
        const int got[4] = {x, y, width, height};
        int ok = 1;
        for (int i = 0; i < 4; i++)
          if (strcmp(argv[3 + i], "-") != 0 && atoi(argv[3 + i]) != got[i]) ok = 0;
        if (ok) return 0;
      }
      Nap(20);
    } while (Now() < end);
    fprintf(stderr, "xdrive: geometry stays %d %d %d %d\n", x, y, width, height);
    return 1;
  }
  if (strcmp(argv[1], "move") == 0 && argc == 5) {
    MoveTo(d, w, atoi(argv[3]), atoi(argv[4]));
    return 0;
  }
  if (strcmp(argv[1], "click") == 0 && argc >= 5) {
    unsigned button = argc > 5 ? (unsigned)atoi(argv[5]) : 1;
    MoveTo(d, w, atoi(argv[3]), atoi(argv[4]));
    Button(d, button, True);
    Button(d, button, False);
    return 0;
  }
  if (strcmp(argv[1], "dblclick") == 0 && argc == 5) {
    MoveTo(d, w, atoi(argv[3]), atoi(argv[4]));
    for (int i = 0; i < 2; i++) {
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XSync(d, False);
      Nap(60);
    }
    return 0;
  }
  if (strcmp(argv[1], "drag") == 0 && argc == 7) {
    const int x = atoi(argv[3]), y = atoi(argv[4]), dx = atoi(argv[5]), dy = atoi(argv[6]);
    int rx, ry;
    ToRoot(d, w, x, y, &rx, &ry);
    XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
    XSync(d, False);
    Nap(60);
    Button(d, 1, True);
    /* The window moves under the pointer: steps go by screen position. */
    const int steps = 10;
    for (int i = 1; i <= steps; i++) {
      XTestFakeMotionEvent(d, DefaultScreen(d), rx + dx * i / steps, ry + dy * i / steps, CurrentTime);
      XSync(d, False);
      Nap(40);
    }
    Nap(100);
    Button(d, 1, False);
    Nap(100);
    return 0;
  }
  if (strcmp(argv[1], "keys") == 0 && argc >= 4) return Keys(d, argc - 3, argv + 3);
  if (strcmp(argv[1], "hold") == 0 && argc == 5) {
    KeySym sym = XStringToKeysym(argv[3]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) return 1;
    XTestFakeKeyEvent(d, code, strcmp(argv[4], "down") == 0, CurrentTime);
    XSync(d, False);
    Nap(150);
    return 0;
  }
  if (strcmp(argv[1], "dnd") == 0 && argc >= 6)
    return Dnd(d, w, atoi(argv[3]), atoi(argv[4]), argv[5], argc > 6 && strcmp(argv[6], "force") == 0);
  return 2;
}
