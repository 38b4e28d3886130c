/* Writes a JPEG whose EXIF block carries a thumbnail of another colour:
 *   xthumbjpeg FILE WIDTH HEIGHT RRGGBB THUMB_RRGGBB
 * The picture is WIDTH x HEIGHT of the first colour; the embedded 160 x 120 thumbnail is of
 * the second, so a viewer shows which of the two it decoded. The picture is grainy and
 * progressive, so that decoding it takes a noticeable time. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>

/* |noise| adds a little grain and makes the picture progressive: it then takes a while to
 * decode, as a real photo does. */
static unsigned char* Encode(int w, int h, unsigned rgb, int noise, unsigned long* size) {
  struct jpeg_compress_struct c;
  struct jpeg_error_mgr err;
  unsigned char* out = NULL;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, size);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (noise) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  unsigned char* row = malloc((size_t)w * 3);
  unsigned seed = 12345;
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w * 3; x++) {
      const int base = (int)((rgb >> (16 - 8 * (x % 3))) & 0xFF);
      seed = seed * 1103515245u + 12345u;
      const int v = base + (noise ? (int)((seed >> 16) % 25) - 12 : 0);
      row[x] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(row);
  return out;
}

static void Put16(unsigned char* p, unsigned v) { p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); }
static void Put32(unsigned char* p, unsigned v) { Put16(p, v & 0xFFFF); Put16(p + 2, v >> 16); }
static unsigned char* Entry(unsigned char* p, unsigned tag, unsigned type, unsigned value) {
  Put16(p, tag);
  Put16(p + 2, type);
  Put32(p + 4, 1);
  Put32(p + 8, value);
  return p + 12;
}

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const int w = atoi(argv[2]), h = atoi(argv[3]);
  const unsigned main = (unsigned)strtoul(argv[4], NULL, 16), thumb = (unsigned)strtoul(argv[5], NULL, 16);
  unsigned long mainSize = 0, thumbSize = 0;
  unsigned char* m = Encode(w, h, main, 1, &mainSize);
  unsigned char* t = Encode(160, 120, thumb, 0, &thumbSize);
  /* TIFF: header, IFD0 (orientation), IFD1 (JPEG thumbnail), the thumbnail. */
  const unsigned tiffSize = 68 + (unsigned)thumbSize;
  unsigned char* tiff = calloc(tiffSize, 1);
  memcpy(tiff, "II*\0", 4);
  Put32(tiff + 4, 8);
  unsigned char* p = tiff + 8;
  Put16(p, 1);
  p = Entry(p + 2, 0x0112, 3, 1);
  Put32(p, 26);
  p = tiff + 26;
  Put16(p, 3);
  p = Entry(p + 2, 0x0103, 3, 6);
  p = Entry(p, 0x0201, 4, 68);
  p = Entry(p, 0x0202, 4, (unsigned)thumbSize);
  Put32(p, 0);
  memcpy(tiff + 68, t, thumbSize);
  FILE* f = fopen(argv[1], "wb");
  if (!f) return 1;
  const unsigned segment = 2 + 6 + tiffSize;
  const unsigned char app1[4] = {0xFF, 0xE1, (unsigned char)(segment >> 8), (unsigned char)segment};
  fwrite(m, 1, 2, f); /* SOI */
  fwrite(app1, 1, 4, f);
  fwrite("Exif\0\0", 1, 6, f);
  fwrite(tiff, 1, tiffSize, f);
  fwrite(m + 2, 1, mainSize - 2, f);
  fclose(f);
  free(m);
  free(t);
  free(tiff);
  return segment <= 0xFFFF ? 0 : 1;
}
