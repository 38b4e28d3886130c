#!/usr/bin/env bash
# Starts the program under a virtual X server on a flat grey PNG with two dark spots and repairs
# them like a user (XTEST): the repair tool's button, a stroke across the first spot: after the
# progress box the spot shows the grey around it and the history gains a row; then the
# rectangle tool draws a selection around the second spot and the selection bar's smart-erase
# button fills it from its surroundings. Screenshot of the repaired spot, the history row and
# the selection with its bar: build/smoke-editor-repair.png at 96 dpi and
# build/smoke-editor-repair-192.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
# 1600 x 1067, grey 150, with 12-pixel spots of grey 30 around (500, 500) and (1100, 500).
python3 - "$WORK/spots.png" <<'PY'
import struct, sys, zlib
w, h = 1600, 1067
def line(y):
    row = bytearray(b"\x96" * (3 * w))
    if 494 <= y < 506:
        for cx in (500, 1100):
            row[3 * (cx - 6):3 * (cx + 6)] = b"\x1e" * 36
    return b"\0" + bytes(row)
raw = b"".join(line(y) for y in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
cat > "$WORK/case.sh" <<'CASE'
set -u
S=$1
# Window points of the 1600 x 1000 window: the photo fills x 188..1352, y 157..934 at best fit
# (window point = corner + document pixel x 0.7275); the tools grid lies in the right column,
# the history's rows below it at (1451, 582) (the opening) and (1451, 601).
FAILSHOT=smoke-editor-repair-tool-failed.png SCALE=$S
source "$HERE/case_lib.bash"
SHOT=smoke-editor-repair.png
[ "$S" = 2 ] && SHOT=smoke-editor-repair-192.png
near() {  # near X Y "R G B": every channel within 6 of the colour
  local a b c d e f
  read -r a b c < <(colour "$1" "$2")
  read -r d e f <<<"$3"
  [ $((a > d ? a - d : d - a)) -le 6 ] && [ $((b > e ? b - e : e - b)) -le 6 ] && [ $((c > f ? c - f : f - c)) -le 6 ]
}
row() { colour 1451 "$1"; }
click() { "$X" click "$win" $(at "$1" "$2"); }
move() { "$X" move "$win" $(at "$1" "$2"); }
drag() { "$X" drag "$win" $(at "$1" "$2") $(($3 * S)) $(($4 * S)); }
start_editor "$W/spots.png"
grey=$(colour 552 600)
near 552 521 "$grey" && fail "the first spot shows grey before the repair"
near 988 521 "$grey" && fail "the second spot shows grey before the repair"
empty=$(row 640)
[ "$(row 601)" = "$empty" ] || fail "the history has a second row before any edit"

# The repair tool, then a stroke across the first spot with its 24-pixel brush.
click 1491 146
sleep 1
move 535 521
sleep 0.3
drag 535 521 34 0
until_ 15 near 552 521 "$grey" || fail "the first spot was not filled with its surroundings ($(colour 552 521) vs $grey)"
until_ 10 eval '[ "$(row 601)" != "$empty" ]' || fail "the history shows no row for the repair stroke"
near 988 521 "$grey" && fail "the stroke reached the second spot"

# The rectangle tool, a selection around the second spot, and its bar's smart-erase button
# (the third of its cells, 20 points above the selection's corner).
click 1461 116
sleep 1
move 960 495
sleep 0.3
drag 960 495 55 53
sleep 1.5
move 760 330
sleep 1
"$W/xshot" "$win" "$OUT/$SHOT" || fail "no screenshot"
second=$(row 620)
move 1010 485
sleep 0.5
click 1010 485
until_ 15 near 988 521 "$grey" || fail "smart erase did not fill the second spot ($(colour 988 521) vs $grey)"
until_ 10 eval '[ "$(row 620)" != "$second" ]' || fail "the history shows no row for smart erase"

kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "grey $grey; both spots filled"
CASE

for dpi in 96 192; do
  smoke_wizard_off "$WORK/home$dpi"
  printf '[PaintSettings]\nPaintSize_Repair=dword:00000018\n' >>"$WORK/home$dpi/config/Quorvane/settings.ini"
done
smoke_xvfb 96 1 bash "$WORK/case.sh" 1
smoke_xvfb 192 2 bash "$WORK/case.sh" 2
echo "smoke: a repair stroke filled a dark spot from its surroundings and recorded a step; smart erase filled a selected spot"
