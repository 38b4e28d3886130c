/* A tiny X client for the smoke tests.
 *   xprobe find SECONDS        prints the id of the viewable window of class "quorvane"
 *   xprobe drawn ID SECONDS    succeeds once the window's pixels are not all the same
 *   xprobe close ID            asks the window to close the way a window manager does
 *   xprobe shot ID FILE        writes what the window shows into a PNG file
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xcommon.h"

static void Nap(void) {
  struct timespec ts = {0, 50 * 1000 * 1000};
  nanosleep(&ts, NULL);
}

/* Returns 1 when some sampled pixel differs from the top-left one. A window that is gone, not
   viewable or not readable counts as not drawn, so the caller can simply poll again. */
static int Drawn(Display* d, Window w) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(d, w, &wa) || wa.map_state != IsViewable) return 0;
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)wa.width, (unsigned)wa.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long first = XGetPixel(img, 0, 0);
  int differs = 0;
  /* Every third pixel in both directions is enough to notice drawing and costs about a ninth of
     the reads; a detail that falls between the samples goes unnoticed. */
  for (int y = 0; y < wa.height && !differs; y += 3)
    for (int x = 0; x < wa.width && !differs; x += 3) differs = XGetPixel(img, x, y) != first;
  XDestroyImage(img);
  return differs;
}

/* Returns 0 on success and 1 on failure, which main passes on as the exit code. Setup failures are
   gathered in one flag so that a single cleanup path serves them all. */
static int Shot(Display* d, Window w, const char* path) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(d, w, &wa)) return 1;
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)wa.width, (unsigned)wa.height, AllPlanes, ZPixmap);
  if (!img) return 1;
  FILE* f = fopen(path, "wb");
  unsigned char* row = malloc((size_t)wa.width * 3);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png ? png_create_info_struct(png) : NULL;
  int failed = !f || !row || !info;
  /* With no error callbacks given, libpng reports an error by jumping back here; the flag then
     skips the writing and control falls through to the cleanup. */
  if (!failed && setjmp(png_jmpbuf(png))) failed = 1;
  if (!failed) {
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)wa.width, (png_uint_32)wa.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < wa.height; y++) {
      for (int x = 0; x < wa.width; x++) {
        unsigned long p = XGetPixel(img, x, y);
        /* The fixed shifts expect 8-bit channels with red on top: 0x336699 gives 0x33, 0x66 and
           0x99. */
        row[x * 3] = (unsigned char)((p & img->red_mask) >> 16);
        row[x * 3 + 1] = (unsigned char)((p & img->green_mask) >> 8);
        row[x * 3 + 2] = (unsigned char)(p & img->blue_mask);
      }
      png_write_row(png, row);
    }
    png_write_end(png, info);
  }
  if (png) png_destroy_write_struct(&png, info ? &info : NULL);
  free(row);
  XDestroyImage(img);
  /* Buffered data may reach the disk only now, so a failed close counts as a failed shot. */
  if (f && fclose(f) != 0) failed = 1;
  return failed;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xprobe: no display\n");
    return 2;
  }
  /* Xlib's default handler would exit on an X error, such as a window vanishing between two calls;
     with this one the call just reports failure. */
  XSetErrorHandler(IgnoreErrors);
  if (strcmp(argv[1], "find") == 0 && argc == 3) {
    double end = Now() + atof(argv[2]);
    /* The test comes after the search, so even SECONDS 0 looks once. */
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
    /* The protocol atom goes in the first data item and the timestamp in the second. With an empty
       event mask, the server delivers the message to the client that created the window. */
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(d, w, False, NoEventMask, &e)) return 1;
    /* Pushes the queued event to the server before the process exits. Exit code 0 means the
       request was sent, not that the window has closed. */
    XSync(d, False);
    return 0;
  }
  if (strcmp(argv[1], "shot") == 0 && argc == 4) return Shot(d, (Window)strtoul(argv[2], NULL, 10), argv[3]);
  return 2;
}
