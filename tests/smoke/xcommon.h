/* Shared by the small X clients of the smoke tests: find the program's mapped window. */
#ifndef QV_SMOKE_XCOMMON_H
#define QV_SMOKE_XCOMMON_H
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <string.h>
#include <time.h>

static int IgnoreErrors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* The viewable window whose class name is "quorvane", searched |depth| levels below |w|. */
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
#endif
