/* Writes a synthetic landscape photo as a JPEG file: xphoto FILE WIDTH HEIGHT HUE.
 * HUE 0 gives a blue sky at noon, 3 a blue disc (a cut-out subject, radius a fifth of the
 * height) in the middle of a textured green and brown ground, any other an orange evening. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <math.h>
#include <jpeglib.h>

/* Converting an out-of-range double to unsigned char is undefined in C, so both ends are cut
   first; 300 becomes 255, and 254.9 truncates to 254. */
static unsigned char Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : (unsigned char)v; }

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const int w = atoi(argv[2]), h = atoi(argv[3]), evening = atoi(argv[4]);
  FILE* f = fopen(argv[1], "wb");
  if (!f || w <= 0 || h <= 0) return 1;
  struct jpeg_compress_struct c;
  struct jpeg_error_mgr err;
  /* The standard handler ends the process on a fatal libjpeg error, so none of the calls below
     check for one. */
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  unsigned char* row = malloc((size_t)w * 3);
  const double sunX = w * 0.7, sunY = h * 0.3, sunR = h * 0.08;
  for (int y = 0; y < h; y++) {
    const double t = (double)y / h;
    for (int x = 0; x < w; x++) {
      double r, g, b;
      /* Ridge heights grow downwards like y: at x = 0 the far ridge lies at 0.62 h and the near
         one at about 0.80 h. The near hill is tested first because it covers the far one. */
      const double hill = h * (0.62 + 0.06 * sin(x * 6.0 / w) + 0.03 * sin(x * 17.0 / w));
      const double hill2 = h * (0.75 + 0.05 * sin(x * 4.0 / w + 1.3));
      if (y > hill2) {
        r = 40 + 30 * t, g = 90 + 40 * (1 - t), b = 40;
      } else if (y > hill) {
        r = 70, g = 110, b = 80 + 40 * t;
      } else if (evening) {
        r = 250 - 40 * t, g = 150 + 60 * t, b = 80 + 120 * t;
      } else {
        r = 90 + 120 * t, g = 150 + 80 * t, b = 235 - 10 * t;
      }
      if (evening == 3) {
        const double cx = x - w * 0.5, cy = y - h * 0.5;
        /* Squared form of distance <= h / 5: with h = 500 the limit is 10000, a radius of 100. */
        if (cx * cx + cy * cy <= h * h / 25.0) {
          r = 30, g = 70, b = 220;
        } else {
          /* tex stays within -1.5 to 1.5, so red runs from 60 to 180 and blue from 37.5 to 82.5,
             far from the disc's 220. */
          const double tex = sin(x * 0.21) * cos(y * 0.17) + 0.5 * sin((x + y) * 0.09);
          r = 120 + 40 * tex, g = 140 + 30 * tex, b = 60 + 15 * tex;
        }
        row[x * 3] = Clamp(r), row[x * 3 + 1] = Clamp(g), row[x * 3 + 2] = Clamp(b);
        continue;
      }
      const double dx = x - sunX, dy = y - sunY, d = sqrt(dx * dx + dy * dy);
      if (y <= hill && d < sunR * 3) {
        /* Full strength inside the sun, then a halo that starts at 0.5 on its edge and fades to 0
           at three radii; at two radii it is 0.5 * 0.5 * 0.5 = 0.125. */
        const double glow = d < sunR ? 1.0 : pow(1 - (d - sunR) / (sunR * 2), 2) * 0.5;
        r += (255 - r) * glow, g += (245 - g) * glow, b += (200 - b) * glow;
      }
      row[x * 3] = Clamp(r), row[x * 3 + 1] = Clamp(g), row[x * 3 + 2] = Clamp(b);
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&c, rows, 1);
  }
  /* Writes out the remaining compressed data, so it must come before fclose. */
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(row);
  return fclose(f) == 0 ? 0 : 1;
}
