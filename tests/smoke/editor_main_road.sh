#!/usr/bin/env bash
# The editor's main road in the real program under a virtual X server: "o <photo.dng>" on a
# 24 MP DNG opens the film dialog; dragging its exposure slider changes the after view; OK
# takes the edit; the view's zoom buttons, the wheel, the scroll bar and panning move the view;
# Ctrl+Z takes the edit back and Ctrl+Y redoes it; closing the window with Yes to both
# questions saves a JPEG through the save panel, which decodes and shows the edit.
# Screenshots: build/smoke-editor-film.png, smoke-editor-edited.png, smoke-editor-zoomed.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
ROOT="$(cd "$HERE/../.." && pwd)"
cc -O1 -I"$HERE" -o "$WORK/xprobe" "$HERE/xprobe.c" -lX11 -lpng
# xjpegpatch FILE X Y: prints "width height R G B", the mean of the 9 x 9 pixels around (X, Y).
cat > "$WORK/xjpegpatch.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <jpeglib.h>
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f) return 1;
  const int px = atoi(argv[2]), py = atoi(argv[3]);
  struct jpeg_decompress_struct c;
  struct jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  JSAMPLE* row = malloc((size_t)c.output_width * 3);
  long sum[3] = {0, 0, 0}, n = 0;
  while (c.output_scanline < c.output_height) {
    const int y = (int)c.output_scanline;
    jpeg_read_scanlines(&c, &row, 1);
    if (y < py - 4 || y > py + 4) continue;
    for (int x = px - 4; x <= px + 4; x++) {
      if (x < 0 || x >= (int)c.output_width) continue;
      for (int k = 0; k < 3; k++) sum[k] += row[x * 3 + k];
      n++;
    }
  }
  printf("%u %u %ld %ld %ld\n", c.output_width, c.output_height, n ? sum[0] / n : 0, n ? sum[1] / n : 0,
         n ? sum[2] / n : 0);
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  fclose(f);
  return n ? 0 : 1;
}
C
cc -O1 -o "$WORK/xjpegpatch" "$WORK/xjpegpatch.c" -ljpeg

# The photo: 6000 x 4000 linear gradients under an RGGB mosaic, written by the tests' DNG writer.
cat > "$WORK/mkdng.cpp" <<'CPP'
#include <array>
#include "tests/core/DngWriter.h"
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int w = 6000, h = 4000;
  std::vector<std::array<uint16_t, 3>> rgb((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgb[(size_t)y * w + x] = {(uint16_t)(3000 + 6000 * x / w), (uint16_t)(4000 + 4000 * y / h), 5000};
  DngPicture p;
  p.width = w;
  p.height = h;
  p.samples = SamplesFromRgb(p.layout, w, h, rgb);
  return WriteDng(argv[1], p) ? 0 : 1;
}
CPP
c++ -std=c++20 -O1 -I"$ROOT" -o "$WORK/mkdng" "$WORK/mkdng.cpp" "$ROOT/tests/core/DngWriter.cpp" -ltiff
"$WORK/mkdng" "$WORK/Field.dng"

cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=smoke-editor-failed.png FIND_SECONDS=30
source "$HERE/case_lib.bash"
start_program o "$W/Field.dng"
shotsum() { "$W/xprobe" shot "$win" "$W/now.png" && md5sum < "$W/now.png"; }
shot_is_not() { [ "$(shotsum)" != "$1" ]; }
waitshot() { until_ "$2" shot_is_not "$1"; }  # waitshot SUM SECONDS: the window shows something else
# The film dialog fills the page: its exposure knob, its OK button, a point of its after view.
KNOB="102 197" OK="45 981" AFTER="922 576"
# The edit view's bar: zoom in, zoom out, 1:1, fit; a point of the view; its right scroll bar.
ZIN="192 84" ZOUT="211 84" FIT="211 103" PROBE="760 560"

waitchange $AFTER "0 0 0" 90 || fail "the film dialog did not show the photo"
sleep 3
"$W/xprobe" shot "$win" "$OUT/smoke-editor-film.png" || fail "no screenshot"
before=$(colour $AFTER)
"$X" drag "$win" $KNOB 40 0
waitchange $AFTER "$before" 30 || fail "the after view did not follow the exposure slider"
sleep 2
after=$(colour $AFTER)
[ "$(sum "$after")" -gt "$(sum "$before")" ] || fail "more exposure did not brighten the after view ($before -> $after)"
"$X" click "$win" $OK
waitchange 100 300 "$(colour 100 300)" 30 || fail "OK did not close the film dialog"
sleep 3
"$X" click "$win" $FIT
sleep 2
edited=$(colour $PROBE)
"$W/xprobe" shot "$win" "$OUT/smoke-editor-edited.png"

# Zoom buttons, the wheel, the scroll bar and panning each move what the view shows.
s=$(shotsum); "$X" click "$win" $ZIN; waitshot "$s" 10 || fail "zoom in changed nothing"
sleep 1
s=$(shotsum); "$X" click "$win" $ZIN; waitshot "$s" 10 || fail "a second zoom in changed nothing"
sleep 1
s=$(shotsum); "$X" click "$win" $ZOUT; waitshot "$s" 10 || fail "zoom out changed nothing"
sleep 1
s=$(shotsum); "$X" click "$win" $PROBE 4; waitshot "$s" 10 || fail "the wheel changed nothing"
sleep 1
"$W/xprobe" shot "$win" "$OUT/smoke-editor-zoomed.png"
s=$(shotsum); "$X" drag "$win" 1370 500 0 120; waitshot "$s" 10 || fail "the scroll bar did not scroll"
sleep 1
s=$(shotsum); "$X" drag "$win" 700 500 -150 -100; waitshot "$s" 10 || fail "dragging did not pan"
sleep 1
"$X" click "$win" $FIT
waitsame $PROBE "$edited" 10 || fail "fit did not bring back the edited view ($(colour $PROBE), wanted $edited)"

# Undo and redo from the keyboard.
"$X" keys "$win" ctrl+z
waitchange $PROBE "$edited" 20 || fail "Ctrl+Z did not take the edit back"
sleep 1
undone=$(colour $PROBE)
[ "$(sum "$undone")" -lt "$(sum "$edited")" ] || fail "Ctrl+Z did not darken the view ($edited -> $undone)"
"$X" keys "$win" ctrl+y
waitsame $PROBE "$edited" 20 || fail "Ctrl+Y did not redo the edit"

# Close: Yes to "closeProgram", Yes to "onclosesave"; the save panel's JPEG tile, its JPEG
# dialog's OK, then the save dialog takes a name.
"$X" click "$win" 1585 12
sleep 2; "$W/xprobe" shot "$win" "$OUT/smoke-editor-close1.png"
"$X" keys "$win" y
sleep 2; "$W/xprobe" shot "$win" "$OUT/smoke-editor-close2.png"
"$X" keys "$win" y
sleep 3; "$W/xprobe" shot "$win" "$OUT/smoke-editor-panel.png"
"$X" click "$win" 708 490
sleep 3
"$X" click "$win" 47 981
sleep 3
"$X" keys "$win" End shift+minus e d i t
sleep 0.5
"$X" keys "$win" Return
waitfile "$W/Field_edit.jpg" 60 || fail "closing with Yes saved no JPEG"
end=$(( $(date +%s) + 30 ))
while kill -0 "$pid" 2>/dev/null; do
  [ "$(date +%s)" -le "$end" ] || fail "still running 30 s after the save"
  sleep 0.5
done
wait "$pid" || fail "exit status $?"
# The saved photo is the whole 6000 x 4000; where the probe looked it is near the edited colour,
# not the undone one.
read -r jw jh jr jg jb < <("$W/xjpegpatch" "$W/Field_edit.jpg" 2951 2077) || fail "the saved JPEG does not decode"
[ "$jw $jh" = "6000 4000" ] || fail "the saved JPEG is $jw x $jh"
near() { local r g b; read -r r g b <<< "$1"; echo $(( (r - jr) * (r - jr) + (g - jg) * (g - jg) + (b - jb) * (b - jb) )); }
[ "$(near "$edited")" -lt "$(near "$undone")" ] ||
  fail "the saved JPEG ($jr $jg $jb) is nearer the undone colour ($undone) than the edit ($edited)"
exit 0
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: DNG in the film dialog, exposure edit, zoom, wheel, scroll bar, pan, undo, redo, saved on close"
