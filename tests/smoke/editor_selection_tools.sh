#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and uses the selection and
# move tools like a user (XTEST): the rectangle tool's button, a drag over the picture: the
# marching ants along the rectangle's top edge move between two probes a second apart and the
# selection bar shows at its corner; a drag with Shift held adds a second rectangle and keeps
# the first. Then a magenta PNG from xclip comes in with Ctrl+V as a floating layer, the move
# tool drags it and a probe finds magenta at the new place; leaving the tool records the move
# as a history step, which Ctrl+Z takes back. Screenshots (two rectangles, the tool's option
# bar): build/smoke-editor-select.png at 96 dpi and build/smoke-editor-select-192.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
command -v xclip >/dev/null || { echo "FAIL: xclip is not installed (scripts/setup-deps)" >&2; exit 1; }
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0
# A flat magenta PNG of 300 x 200 for the paste.
python3 - "$WORK/magenta.png" <<'PY'
import struct, sys, zlib
w, h = 300, 200
raw = b"".join(b"\0" + b"\xff\x00\xff" * w for _ in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
cat > "$WORK/case.sh" <<'CASE'
set -u
S=$1 FULL=$2
# Window points of the 1600 x 1000 window: the photo fills x 188..1352, y 157..934 at best fit
# (document pixel = (window point - corner) / 0.7275); the tools grid lies in the right column.
FAILSHOT=smoke-editor-select-failed.png SCALE=$S
source "$HERE/case_lib.bash"
SHOT=smoke-editor-select.png
[ "$S" = 2 ] && SHOT=smoke-editor-select-192.png
# The window pixel row near point row Y whose points X1..X2 hold both pure white and pure
# black (the marching ants), from one grab.
ants() {
  local y0=$((($1 - 3) * S)) x0=$(($2 * S)) w=$((($3 - $2) * S))
  "$W/xshot" "$win" "$x0" "$y0" "$w" $((6 * S + 1)) |
    awk -v w="$w" -v y0="$y0" -v h=$((6 * S + 1)) '{ r = y0 + int((NR - 1) / w); if ($0 == "255 255 255") white[r] = 1; if ($0 == "0 0 0") black[r] = 1 }
      END { for (r = y0; r < y0 + h; r++) if (white[r] && black[r]) { print r; exit 0 } exit 1 }'
}
strip() { "$W/xshot" "$win" $(($2 * S)) "$1" $((($3 - $2) * S)) 1 | tr '\n' ';'; }  # strip PIXELROW X1 X2
magenta() {
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -ge 230 ] && [ "$g" -le 30 ] && [ "$b" -ge 230 ]
}
drag() { "$X" drag "$win" $(at "$1" "$2") $(($3 * S)) $(($4 * S)); }

start_editor "$W/Harbour.jpg"
ants 300 420 680 >/dev/null && fail "ants before anything was selected"
barbefore=$(colour 430 290)

# The rectangle tool, then a drag from (400, 300) to (700, 500).
"$X" click "$win" $(at 1461 116)
sleep 1
"$X" move "$win" $(at 400 300)
sleep 0.3
drag 400 300 300 200
sleep 1.5
row=$(ants 300 420 680) || fail "no ants along the rectangle's top edge"
first=$(strip "$row" 420 680)
sleep 1.2
second=$(strip "$row" 420 680)
[ "$first" != "$second" ] || fail "the ants stood still for a second"
waitchange 430 290 "$barbefore" 5 || fail "the selection bar did not show at the selection's corner"

# Shift held through a second drag adds a rectangle and keeps the first.
"$X" move "$win" $(at 800 560)
sleep 0.3
"$X" hold "$win" Shift_L down
drag 800 560 250 150
"$X" hold "$win" Shift_L up
sleep 1.5
ants 560 820 1030 >/dev/null || fail "the Shift drag added no second rectangle"
ants 300 420 680 >/dev/null || fail "the Shift drag dropped the first rectangle"
"$W/xshot" "$win" "$OUT/$SHOT" || fail "no screenshot"
if [ "$FULL" != 1 ]; then
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 0
fi

# No selection, then a magenta PNG pasted: a floating layer in the middle of the picture.
"$X" keys "$win" Escape
sleep 0.5
"$X" keys "$win" ctrl+d
sleep 1
magenta 770 545 && fail "magenta before the paste"
xclip -selection clipboard -t image/png -i "$W/magenta.png" &
clip=$!
sleep 1
"$X" keys "$win" ctrl+v
sleep 2
kill "$clip" 2>/dev/null
magenta 770 545 || fail "Ctrl+V added no magenta layer ($(colour 770 545))"

# The move tool drags the layer up and to the right.
magenta 1020 395 && fail "magenta at the target before the move"
"$X" click "$win" $(at 1461 176)
sleep 1
"$X" move "$win" $(at 770 545)
sleep 0.3
drag 770 545 250 -150
sleep 1
until_ 5 magenta 1020 395 || fail "the dragged layer is not at its new place ($(colour 1020 395))"
magenta 770 545 && fail "magenta stayed at the old place"

# Leaving the tool records the move: undo takes it back.
"$X" keys "$win" Escape
sleep 1
"$X" keys "$win" ctrl+z
until_ 10 magenta 770 545 || fail "undo did not bring the layer back ($(colour 770 545))"
magenta 1020 395 && fail "undo left the layer at its new place"

kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "ants on row $row moved; the pasted layer moved and came back"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh" 1 1
smoke_xvfb 192 2 bash "$WORK/case.sh" 2 0
echo "smoke: the rectangle tool selected with moving ants and its selection bar, Shift added a second rectangle, the move tool dragged a pasted layer and leaving it recorded the move"
