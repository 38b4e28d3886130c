#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG with a blue cast and a grey
# patch in its middle, and uses two adjustment dialogs like a user (XTEST): the command panel's
# "exposure" menu opens brightness and contrast, a drag of the brightness slider brightens the
# after view, OK keeps it and the history panel gets its row; the "color" menu's click white
# balance then takes a click on the grey patch and makes it neutral (R, G and B within 2 %).
# Screenshots: the white-balance dialog after the click, build/smoke-editor-tone.png, and the
# editor with the new history row, build/smoke-editor-tone-history.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
cat > "$WORK/castphoto.c" <<'C'
/* castphoto FILE: a 1600 x 1067 harbour scene under a blue cast, a grey wall in the middle. */
#include <stdio.h>
#include <stdlib.h>
#include <math.h>
#include <jpeglib.h>
static unsigned char Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : (unsigned char)v; }
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int w = 1600, h = 1067;
  FILE* f = fopen(argv[1], "wb");
  if (!f) return 1;
  struct jpeg_compress_struct c;
  struct jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  unsigned char* row = malloc((size_t)w * 3);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      double r, g, b;
      if (y < h * 0.5) r = 90 + 80.0 * y / h, g = 110 + 70.0 * y / h, b = 200;
      else if (y < h * 0.68) r = 50 + 15 * sin(x * 0.05 + y * 0.3), g = 80 + 15 * sin(x * 0.05 + y * 0.3), b = 150;
      else r = 95, g = 100, b = 130;
      /* The wall: grey in daylight, bluish under the cast. */
      if (x >= 560 && x < 1040 && y >= 330 && y < 740) r = 112, g = 124, b = 160;
      row[x * 3] = Clamp(r), row[x * 3 + 1] = Clamp(g), row[x * 3 + 2] = Clamp(b);
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(row);
  return fclose(f) == 0 ? 0 : 1;
}
C
cc -O1 -o "$WORK/castphoto" "$WORK/castphoto.c" -ljpeg -lm
"$WORK/castphoto" "$WORK/Harbour.jpg"

cat > "$WORK/case.sh" <<'CASE'
set -u
# The editor page (and a dialog covering it) lies at (2, 74) of the 1600 x 1000 window.
FAILSHOT=smoke-editor-tone-failed.png ORIGIN="2 74"
source "$HERE/case_lib.bash"
neutral() {  # neutral "R G B": the three within 2 % of the largest
  local r g b hi lo
  read -r r g b <<<"$1"
  hi=$r lo=$r
  for v in $g $b; do
    [ "$v" -gt "$hi" ] && hi=$v
    [ "$v" -lt "$lo" ] && lo=$v
  done
  [ $(( (hi - lo) * 100 )) -le $(( 2 * hi )) ]
}
neutral_at() { neutral "$(colour "$1" "$2")"; }
# The history's rows lie at (1451, 582) (the opening) and (1451, 601) of the window, right of
# the page; a dialog covering the page covers them too.
row() { "$W/xshot" "$win" 1451 "$1"; }
start_editor "$W/Harbour.jpg"
empty=$(row 640)
[ "$(row 601)" = "$empty" ] || fail "the history has a second row before any edit"
# Left of the photo in the edit view; the dialogs' control column covers it.
photo=$(colour 215 300)

# Exposure's menu, then its brightness and contrast item (no key letter: its row).
"$X" click "$win" $(at 87 290)
waitfor light 256 390 10 || fail "the exposure menu did not open"
"$X" click "$win" $(at 256 390)
waitchange 215 300 "$photo" 10 || fail "the brightness dialog did not open"
sleep 1
column=$(colour 215 300)
# The after view fills the page right of the dialog's column; a point of the sky.
after=$(colour 1200 200)
# The brightness slider's thumb sits in the middle of its track at 0; a drag to the right.
"$X" drag "$win" $(at 96 78) 40 0
waitbrighter 1200 200 "$after" 15 || fail "the after view did not brighten after the drag ($after)"
brighter=$(colour 1200 200)
# OK keeps the result; once the dialog is gone the history panel shows its row.
"$X" click "$win" $(at 44 907)
waitchange 215 300 "$column" 10 || fail "OK did not close the brightness dialog"
waitbrighter 215 300 "$photo" 10 || fail "the edit view does not show the brighter photo after OK"
until_ 10 eval '[ "$(row 601)" != "$empty" ]' || fail "the history shows no row for brightness and contrast"
sleep 0.5
"$W/xshot" "$win" "$OUT/smoke-editor-tone-history.png" || fail "no screenshot"

# Colour's menu, then white balance by click by its key letter: the dialog opens on the
# before picture, whose middle is the grey wall under the blue cast.
photo=$(colour 215 300)
"$X" click "$win" $(at 87 390)
waitfor light 200 402 10 || fail "the colour menu did not open"
"$X" keys "$win" c
waitchange 215 300 "$photo" 10 || fail "the white-balance dialog did not open"
sleep 1
wall=$(colour 946 492)
neutral "$wall" && fail "the wall is neutral before the click ($wall)"
"$X" click "$win" $(at 946 492)
# The run ends with before and after side by side: the wall in the middle of the right half.
until_ 15 neutral_at 1263 492 || fail "the clicked wall is not neutral in the after view ($(colour 1263 492))"
sleep 1
"$W/xshot" "$win" "$OUT/smoke-editor-tone.png" || fail "no screenshot"
neutralised=$(colour 1263 492)
"$X" click "$win" $(at 44 907)
sleep 1

kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "after view $after -> $brighter; wall $wall -> $neutralised"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: brightness and contrast brightened the photo and left a history row; a click on the grey wall made it neutral"
