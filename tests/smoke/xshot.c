/* What a window shows:
 *   xshot ID FILE      writes it into a PNG file
 *   xshot ID X Y       prints the colour at window point (X, Y) as "R G B"
 *   xshot ID X Y W H   prints the colours of that rectangle (cut to the window), one "R G B"
 *                      line per pixel, row by row, from one grab */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include "xcommon.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4 && argc != 6) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(IgnoreErrors);
  Window w = (Window)strtoul(argv[1], NULL, 10);
  XWindowAttributes wa;
  if (!XGetWindowAttributes(d, w, &wa)) return 1;
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)wa.width, (unsigned)wa.height, AllPlanes, ZPixmap);
  if (!img) return 1;
  if (argc == 4) {
    const int x = atoi(argv[2]), y = atoi(argv[3]);
    if (x < 0 || y < 0 || x >= wa.width || y >= wa.height) return 1;
    unsigned long p = XGetPixel(img, x, y);
    printf("%lu %lu %lu\n", (p & img->red_mask) >> 16, (p & img->green_mask) >> 8, p & img->blue_mask);
    XDestroyImage(img);
    return 0;
  }
  if (argc == 6) {
    const int x0 = atoi(argv[2]), y0 = atoi(argv[3]), x1 = x0 + atoi(argv[4]), y1 = y0 + atoi(argv[5]);
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < wa.height; y++)
      for (int x = x0 < 0 ? 0 : x0; x < x1 && x < wa.width; x++) {
        unsigned long p = XGetPixel(img, x, y);
        printf("%lu %lu %lu\n", (p & img->red_mask) >> 16, (p & img->green_mask) >> 8, p & img->blue_mask);
      }
    XDestroyImage(img);
    return 0;
  }
  FILE* f = fopen(argv[2], "wb");
  if (!f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)wa.width, (png_uint_32)wa.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  unsigned char* row = malloc((size_t)wa.width * 3);
  for (int y = 0; y < wa.height; y++) {
    for (int x = 0; x < wa.width; x++) {
      unsigned long p = XGetPixel(img, x, y);
      row[x * 3] = (unsigned char)((p & img->red_mask) >> 16);
      row[x * 3 + 1] = (unsigned char)((p & img->green_mask) >> 8);
      row[x * 3 + 2] = (unsigned char)(p & img->blue_mask);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  free(row);
  XDestroyImage(img);
  return fclose(f) == 0 ? 0 : 1;
}
