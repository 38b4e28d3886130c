/* Watches one window point for a colour change:
 *   xwatch ID X Y MILLISECONDS
 * reads the pixel about every millisecond and succeeds once it has shown red and later blue;
 * prints the colours it saw ("red", "blue") in order. Exit 1 at the time limit. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "xcommon.h"

static long NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(IgnoreErrors);
  const Window w = (Window)strtoul(argv[1], NULL, 10);
  const int x = atoi(argv[2]), y = atoi(argv[3]);
  const long end = NowMs() + atol(argv[4]);
  int sawRed = 0;
  const char* last = "";
  while (NowMs() < end) {
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img) {
      const unsigned long p = XGetPixel(img, 0, 0);
      const unsigned long r = (p & img->red_mask) >> 16, g = (p & img->green_mask) >> 8, b = p & img->blue_mask;
      XDestroyImage(img);
      const char* now = r > 150 && g < 90 && b < 90 ? "red" : b > 150 && r < 90 ? "blue" : "";
      if (*now && now != last) {
        printf("%s\n", now);
        fflush(stdout);
        last = now;
      }
      if (now[0] == 'r') sawRed = 1;
      if (sawRed && now[0] == 'b') return 0;
    }
    struct timespec ts = {0, 1000000L};
    nanosleep(&ts, NULL);
  }
  return 1;
}
