#!/usr/bin/env bash
# Noise reduction from two shots under a virtual X server with a private home: ~/Pictures/Burst
# holds two generated shots of one hillside, the second moved by a few pixels, each with noise
# of its own. Big thumbnails; the Burst folder opens; the first shot is clicked and the second
# added with Ctrl+click; the tool bar's merge item opens the multi-photo menu and its noise
# reduction item aligns and averages the shots: the sharpening hint appears, OK opens an editor
# page on the averaged picture, and nothing was written beside the shots.
# Screenshots: build/merge-nr.png (96 dpi) and build/merge-nr-dpi2.png (192 dpi).
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
cat >"$WORK/xburst.c" <<'GEN'
/* Writes one shot of a burst as a JPEG: xburst FILE WIDTH HEIGHT DX DY SEED. The same hillside
 * under a sky, moved by (DX, DY) pixels, with sensor noise of its own (SEED). */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <math.h>
#include <jpeglib.h>

static unsigned char Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : (unsigned char)(v + 0.5); }
static unsigned Hash(int x, int y) {
  unsigned h = (unsigned)x * 73856093u ^ (unsigned)y * 19349663u;
  h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
  return h;
}
/* Value noise of cells of the given size at a scene point. */
static double Noise(double x, double y, double cell) {
  const double u = x / cell + 1000, v = y / cell + 1000;
  const int i = (int)u, j = (int)v;
  const double fx = u - i, fy = v - j;
  const double a = Hash(i, j) % 1000, b = Hash(i + 1, j) % 1000, c = Hash(i, j + 1) % 1000, d = Hash(i + 1, j + 1) % 1000;
  return ((a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy) / 1000 - 0.5;
}

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const int w = atoi(argv[2]), h = atoi(argv[3]), dx = atoi(argv[4]), dy = atoi(argv[5]);
  srand((unsigned)atoi(argv[6]));
  FILE* f = fopen(argv[1], "wb");
  if (!f || w <= 0 || h <= 0) return 1;
  struct jpeg_compress_struct c;
  struct jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  unsigned char* row = malloc((size_t)w * 3);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const double sx = x - dx, sy = y - dy;
      const double ridge = h * (0.42 + 0.08 * sin(sx / 170.0) + 0.05 * Noise(sx, 0, 60));
      double r, g, b;
      if (sy < ridge) {
        const double t = sy / ridge, cloud = Noise(sx, sy, 90) + 0.5 * Noise(sx, sy, 23);
        r = 90 + 70 * t + 60 * cloud, g = 140 + 60 * t + 60 * cloud, b = 215 + 25 * t + 40 * cloud;
      } else {
        const double t = (sy - ridge) / (h - ridge), grass = Noise(sx, sy, 7) + 0.7 * Noise(sx, sy, 31);
        r = 70 + 60 * t + 80 * grass, g = 110 + 30 * t + 90 * grass, b = 40 + 10 * t + 40 * grass;
        if (((int)(sx / 140) + (int)(sy / 90)) % 5 == 0 && Noise(sx, sy, 40) > 0.1) r += 90, g += 60, b += 20;
      }
      /* Sensor noise: a different draw in every shot. */
      const double n = ((rand() % 1000) + (rand() % 1000) - 1000) / 1000.0 * 28;
      row[x * 3] = Clamp(r + n), row[x * 3 + 1] = Clamp(g + n), row[x * 3 + 2] = Clamp(b + n);
    }
    JSAMPROW p = row;
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(row);
  return fclose(f) == 0 ? 0 : 1;
}
GEN
cc -O1 -o "$WORK/xburst" "$WORK/xburst.c" -ljpeg -lm
"$WORK/xburst" "$WORK/shot 1.jpg" 1600 1200 0 0 1
"$WORK/xburst" "$WORK/shot 2.jpg" 1600 1200 5 3 2

cat >"$WORK/case.sh" <<'CASE'
set -u
SCALE=$1 SUFFIX=$2 BURST=$3
FAILSHOT=merge-nr-failed$SUFFIX.png
source "$HERE/case_lib.bash"
sky() { local r g b; read -r r g b < <(colour "$1" "$2"); [ "$b" -gt $((r + 40)) ]; }
start_program
sleep 2
# Big thumbnails, the Pictures root, then a double click on the Burst folder's cell.
"$X" click "$win" $(at 1579 124)
"$X" click "$win" $(at 70 146)
sleep 1.5
"$X" dblclick "$win" $(at 406 255)
until_ 15 sky 620 230 || fail "the Burst folder's first shot did not show"
until_ 15 sky 830 230 || fail "the Burst folder's second shot did not show"
"$X" click "$win" $(at 620 290)
"$X" hold "$win" Control_L down
"$X" click "$win" $(at 830 290)
"$X" hold "$win" Control_L up
sleep 0.5
# The tool bar's merge item, then the menu's first item.
"$X" click "$win" $(at 689 97)
until_ 5 light 760 159 || fail "the merge item did not open the multi-photo menu"
"$X" click "$win" $(at 719 119)
# The hint is a box over the grid's dark ground.
until_ 60 eval "! dark 800 480" || fail "the sharpening hint did not appear"
sleep 0.5
"$X" keys "$win" Return
until_ 20 sky 800 250 || fail "no editor page on the averaged picture"
sleep 1.5
"$W/xshot" "$win" "$OUT/merge-nr$SUFFIX.png" || fail "no screenshot"
[ -e "$BURST/shot 1(merged).jpg" ] && fail "the merged picture was written without asking"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
CASE

run_case() {  # run_case DPI SCALE SUFFIX
  local home="$WORK/home$1"
  mkdir -p "$home/Pictures/Burst" "$home/Desktop" "$home/Documents"
  cp "$WORK/shot 1.jpg" "$WORK/shot 2.jpg" "$home/Pictures/Burst/"
  smoke_wizard_off "$home"
  smoke_xvfb "$1" "$2" bash "$WORK/case.sh" "$2" "$3" "$home/Pictures/Burst"
}
run_case 96 1 ""
run_case 192 2 "-dpi2"
echo "smoke: two shots selected with Ctrl+click, the merge menu's noise reduction aligned and averaged them, the hint shown, the averaged picture opened unsaved"
