#!/usr/bin/env bash
# A chroma-key cut-out from the album under a virtual X server with a private home whose
# Pictures folder holds a generated photo of a red disc on a green backdrop. The photo is
# clicked in the album; the tool bar's cut-out item opens the wizard with the chroma-key tile
# marked; a click on that tile opens the photo in an editor page and its chroma-key page; the
# picker button and one click on the backdrop run the chroma key: the backdrop shows the
# checkerboard, the disc stays red (screenshot build/chromakey-smoke.png); OK leaves the page.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
mkdir -p "$WORK/home96/Pictures"
python3 - "$WORK/home96/Pictures/backdrop.png" <<'PY'
import struct, sys, zlib
w, h, r = 900, 600, 150
rows = []
for y in range(h):
    row = bytearray(b"\0")
    for x in range(w):
        dx, dy = x - w // 2, y - h // 2
        row += b"\xdc\x1e\x1e" if dx * dx + dy * dy <= r * r else b"\x19\xaf\x28"
    rows.append(bytes(row))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=chromakey-smoke-failed.png
source "$HERE/case_lib.bash"
# Window points of the 1600 x 1000 window: the Pictures row of the folder tree, the photo's
# cell, the tool bar's cut-out item; the wizard's tiles (strokes above, chroma key below); on
# the chroma-key page the picker button, a backdrop point, the disc's middle and OK; the tab
# strip where the chroma-key page's tab shows.
PICTURES="70 106" CELL="357 207" CUTOUT="476 109"
STROKE_TILE="749 438" CHROMA_TILE="749 628" CHROMA_PLAIN="749 662"
PICKER="1380 131" BACKDROP="346 300" DISC="666 526" OK="1420 947" TAB="484 55"
rgb() { colour "$1" "$2"; }
green() { local r g b; read -r r g b < <(rgb "$1" "$2"); [ "$g" -ge 140 ] && [ "$r" -le 70 ] && [ "$b" -le 80 ]; }
red() { local r g b; read -r r g b < <(rgb "$1" "$2"); [ "$r" -ge 170 ] && [ "$g" -le 70 ] && [ "$b" -le 70 ]; }
# The cut-out view's checkerboard: 8-pixel squares of grey 160 and 240.
checker_grey() {
  local r g b
  read -r r g b < <(rgb "$1" "$2")
  [ $((r - g)) -le 4 ] && [ $((g - r)) -le 4 ] && [ $((g - b)) -le 4 ] && [ $((b - g)) -le 4 ] &&
    { [ $((r - 160)) -le 10 ] && [ $((160 - r)) -le 10 ] || [ "$r" -ge 230 ]; }
}
marked() { brighter $CHROMA_PLAIN "$(rgb $STROKE_TILE)"; }
checker() { checker_grey "$1" "$2" && checker_grey $(($1 + 8)) "$2" && [ "$(rgb "$1" "$2")" != "$(rgb $(($1 + 8)) "$2")" ]; }

start_program
sleep 2
"$X" click "$win" $PICTURES
sleep 2
"$X" click "$win" $CELL
sleep 1
"$X" click "$win" $CUTOUT
# The wizard's chroma-key tile is marked: lighter than the strokes tile above it.
until_ 15 marked || fail "the wizard did not show the chroma-key tile marked"
tab=$(rgb $TAB)
"$X" click "$win" $CHROMA_TILE
# The editor page opens first, under its own tab; the chroma-key page's tab follows.
until_ 20 changed $TAB "$tab" || fail "no tab for the chroma-key page"
until_ 10 green $BACKDROP || fail "the chroma-key page did not show the photo ($(rgb $BACKDROP))"
sleep 1
"$X" click "$win" $PICKER
sleep 1
"$X" move "$win" $((${BACKDROP% *} - 6)) ${BACKDROP#* }
sleep 0.3
"$X" move "$win" $BACKDROP
sleep 0.3
"$X" click "$win" $BACKDROP
until_ 20 checker $BACKDROP || fail "no checkerboard at the backdrop after the pick ($(rgb $BACKDROP))"
red $DISC || fail "the disc did not stay red ($(rgb $DISC))"
"$X" move "$win" 700 900
sleep 1
"$W/xshot" "$win" "$OUT/chromakey-smoke.png" || fail "no screenshot"
"$X" click "$win" $OK
# The editor page comes back with the photo's green backdrop where the checkerboard was (the
# tab's colour is no proof: the probe can sit on a letter of the tab's caption).
until_ 15 green $BACKDROP || fail "OK did not leave the chroma-key page ($(rgb $BACKDROP))"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null || true
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: album photo, wizard with the chroma-key tile marked, chroma-key page, one pick cut the backdrop away, OK left the page"
