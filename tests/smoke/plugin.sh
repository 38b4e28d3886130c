#!/usr/bin/env bash
# The program as another program's plug-in, under a virtual X server. A small host writes a
# four-channel exchange file (a colour gradient with a half-transparent corner) and starts the
# program with "i0 <file>"; the user (XTEST) brightens the picture with the exposure menu's
# brightness and contrast and presses the edit view's plug-in apply button; the program ends by
# itself with status 0 and the host finds its picture back in the same file, brighter
# everywhere, the same size and with its alphas unchanged. Then a cut-out start ("i1") that the
# user cancels ends with status 0 and leaves no file.
# Screenshot of the restricted editor page after the edit: build/smoke-plugin-edit.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
cat > "$WORK/plughost.c" <<'C'
/* plughost write FILE W H CHANNELS: an exchange file of a gradient (four channels: the top-left
 * eighth at alpha 40000). plughost check FILE W H: the result must be that picture, brighter by
 * more than 1500 on average, no sample darker, every alpha as written. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static uint16_t Sample(int x, int y, int w, int h, int c) {
  switch (c) {
    case 0: return (uint16_t)(8000 + (long)x * 40000 / w);
    case 1: return (uint16_t)(12000 + (long)y * 30000 / h);
    case 2: return (uint16_t)(30000 - (long)x * 15000 / w);
    default: return (x < w / 8 && y < h / 8) ? 40000 : 65535;
  }
}
static void Put(FILE* f, uint32_t v, int n) {
  for (int i = 0; i < n; i++) fputc((int)((v >> (8 * i)) & 255), f);
}
int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const int w = atoi(argv[3]), h = atoi(argv[4]);
  if (!strcmp(argv[1], "write")) {
    const int channels = argc > 5 ? atoi(argv[5]) : 4;
    FILE* f = fopen(argv[2], "wb");
    if (!f) return 1;
    Put(f, (uint32_t)w, 4), Put(f, (uint32_t)h, 4), Put(f, (uint32_t)channels, 1);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < channels; c++) Put(f, Sample(x, y, w, h, c), 2);
    return fclose(f) == 0 ? 0 : 1;
  }
  FILE* f = fopen(argv[2], "rb");
  if (!f) {
    printf("no result file\n");
    return 1;
  }
  unsigned char head[9];
  int32_t rw, rh;
  if (fread(head, 1, 9, f) != 9) {
    printf("short header\n");
    return 1;
  }
  memcpy(&rw, head, 4), memcpy(&rh, head + 4, 4);
  if (rw != w || rh != h || head[8] != 4) {
    printf("header %d x %d, %d channels\n", rw, rh, head[8]);
    return 1;
  }
  double sum = 0;
  long darker = 0, alphas = 0;
  unsigned char px[8];
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (fread(px, 1, 8, f) != 8) {
        printf("the rows end at %d\n", y);
        return 1;
      }
      for (int c = 0; c < 4; c++) {
        const int got = px[2 * c] | px[2 * c + 1] << 8, was = Sample(x, y, w, h, c);
        if (c == 3) {
          alphas += got != was;
        } else {
          sum += got - was;
          darker += got < was - 64;
        }
      }
    }
  if (fgetc(f) != EOF) {
    printf("bytes after the rows\n");
    return 1;
  }
  const double mean = sum / (3.0 * w * h);
  printf("mean change %.0f, %ld darker samples, %ld alphas changed\n", mean, darker, alphas);
  return mean > 1500 && darker == 0 && alphas == 0 ? 0 : 1;
}
C
cc -O1 -o "$WORK/plughost" "$WORK/plughost.c"

cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=smoke-plugin-failed.png
source "$HERE/case_lib.bash"
# Waits up to 20 s for the program to end by itself; its exit status must be 0.
ended() {
  until_ 20 eval '! kill -0 "$pid" 2>/dev/null' || fail "the program did not end ($1)"
  local status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status ($1)"
}

ex="$W/exchange.tmp"
"$W/plughost" write "$ex" 1200 800 4 || fail "the host could not write its file"
start_program i0 "$ex"
until_ 15 test ! -e "$ex" || fail "the exchange file was not taken"
# The photo fills the edit view; a point in its middle.
until_ 10 eval '! dark 700 500' || fail "no picture in the edit view"
sleep 1
photo=$(colour 700 500)
panel=$(colour 100 500)
# Exposure's menu (its button at the top of the command panel), then brightness and contrast.
"$X" click "$win" 89 120
waitfor light 258 224 10 || fail "the exposure menu did not open"
"$X" click "$win" 258 224
waitchange 100 500 "$panel" 10 || fail "the brightness dialog did not open"
sleep 1
after=$(colour 900 500)
"$X" drag "$win" 98 152 40 0
waitbrighter 900 500 "$after" 15 || fail "the after view did not brighten ($(colour 900 500) vs $after)"
# OK, and the page shows the brighter picture.
"$X" click "$win" 46 981
waitsame 100 500 "$panel" 10 || fail "OK did not close the dialog"
waitbrighter 700 500 "$photo" 10 || fail "the page does not show the brighter picture ($(colour 700 500) vs $photo)"
sleep 0.5
"$W/xshot" "$win" "$OUT/smoke-plugin-edit.png" || fail "no screenshot"
# The apply button of the edit view's tool bar hands the picture back and ends the program.
"$X" click "$win" 253 92
ended "after the apply button"
result=$("$W/plughost" check "$ex" 1200 800) || fail "the returned picture: $result"
echo "returned: $result"

# A chroma-key cut-out start, cancelled: the cancel question's Yes ends it with nothing written.
"$W/plughost" write "$ex" 600 400 3 || fail "the host could not write its file"
start_program i1 "$ex"
until_ 15 test ! -e "$ex" || fail "the cut-out start did not take the exchange file"
sleep 2
"$X" click "$win" 1535 972
sleep 1
"$W/xshot" "$win" "$OUT/smoke-plugin-cancel.png"
"$X" click "$win" 689 573
ended "after cancelling the cut-out"
[ ! -e "$ex" ] && [ ! -e "$ex.24bit.psd" ] || fail "a cancelled cut-out left a file"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: a plug-in edit handed the brightened picture back and ended with status 0; a cancelled cut-out ended with nothing written"
