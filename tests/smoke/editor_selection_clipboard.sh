#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and uses the page's selection
# and clipboard commands like a user: Ctrl+A shows the marching ants along the picture's edge
# and the selection bar at its corner; the bar's feather button asks for a radius; Ctrl+C puts
# a PNG of the layer's size where another program (xclip) reads it; a PNG that xclip offers
# comes in with Ctrl+V as a new layer of its colour; the command panel's transform menu turns
# the picture right. Screenshot: build/smoke-editor-selection.png.
set -euo pipefail
PROG="$(realpath "$1")"
OUT="$(dirname "$(dirname "$PROG")")"
HERE="$(cd "$(dirname "$0")" && pwd)"
command -v xclip >/dev/null || { echo "smoke: xclip is missing, skipped"; exit 0; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cc -O1 -o "$WORK/xdrive" "$HERE/xdrive.c" -lXtst -lX11
cc -O1 -I"$HERE" -o "$WORK/xshot" "$HERE/xshot.c" -lX11 -lpng
cc -O1 -o "$WORK/xphoto" "$HERE/xphoto.c" -ljpeg -lm
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0
# A flat magenta PNG of 700 x 500 for the paste.
python3 - "$WORK/magenta.png" <<'PY'
import struct, sys, zlib
w, h = 700, 500
raw = b"".join(b"\0" + b"\xff\x00\xff" * w for _ in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 OUT=$3
X="$W/xdrive"
"$PROG" o "$W/Harbour.jpg" &
pid=$!
fail() {
  echo "FAIL: $*" >&2
  "$W/xshot" "$win" "$OUT/smoke-editor-selection-failed.png" 2>/dev/null
  kill -9 "$pid" 2>/dev/null
  exit 1
}
# The editor page lies at (2, 74) of the 1600 x 1000 window; its view begins at page x 180.
at() { echo $(($1 + 2)) $(($2 + 74)); }
colour() { "$W/xshot" "$win" $(at "$1" "$2"); }
waitchange() {  # waitchange X Y "R G B" SECONDS
  local end=$(( $(date +%s) + $4 ))
  while [ "$(date +%s)" -le "$end" ]; do
    [ "$(colour "$1" "$2")" != "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
# Pure white and pure black pixels along page row $1 between x $2 and $3: the ants.
ants() {
  local white=0 black=0 c
  for x in $(seq "$2" 7 "$3"); do
    c=$(colour "$x" "$1")
    [ "$c" = "255 255 255" ] && white=1
    [ "$c" = "0 0 0" ] && black=1
  done
  [ $white = 1 ] && [ $black = 1 ]
}
magenta() {
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -ge 230 ] && [ "$g" -le 30 ] && [ "$b" -ge 230 ]
}
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
sleep 3
"$X" keys "$win" Escape  # the fix-it wizard may greet a new photo
sleep 1

# The picture's top-left corner: where the view's ground ends down the middle column and
# along the middle row.
ground=$(colour 190 50)
midx=780
top=""
for y in $(seq 45 400); do
  if [ "$(colour $midx "$y")" != "$ground" ]; then top=$y; break; fi
done
[ -n "$top" ] || fail "no picture found in the view"
midy=$((top + 200))
left=""
for x in $(seq 182 700); do
  if [ "$(colour "$x" $midy)" != "$ground" ]; then left=$x; break; fi
done
[ -n "$left" ] || fail "no picture edge found"
echo "picture corner at page ($left, $top)"

# Ctrl+A: ants along the picture's top edge and the selection bar at its corner.
ants "$top" $((left + 40)) $((left + 600)) && fail "ants before anything was selected"
bar=$((top - 10)); [ $((top - 20)) -ge 40 ] || bar=$((top + 10))
barbefore=$(colour $((left + 30)) $bar)
"$X" keys "$win" ctrl+a
sleep 1.5
ants "$top" $((left + 40)) $((left + 600)) || fail "Ctrl+A showed no ants along the picture's edge"
waitchange $((left + 30)) $bar "$barbefore" 5 || fail "the selection bar did not show at the selection's corner"

# The bar's feather button asks for a radius; 20 feathers the selection.
centre=$(colour 700 400)
"$X" click "$win" $(at $((left + 30)) $bar)
waitchange 700 400 "$centre" 10 || fail "the feather button asked nothing"
sleep 0.5
"$X" keys "$win" 2 0 Return
sleep 1.5
"$W/xshot" "$win" "$OUT/smoke-editor-selection.png" || fail "no screenshot"

# Ctrl+C: another program reads a PNG of the layer's size.
"$X" keys "$win" ctrl+c
sleep 1
xclip -selection clipboard -t TARGETS -o > "$W/targets" 2>/dev/null || fail "xclip could not read the targets"
grep -q image/png "$W/targets" || fail "the clipboard offers no PNG ($(tr '\n' ' ' < "$W/targets"))"
xclip -selection clipboard -t image/png -o > "$W/copied.png" || fail "xclip could not read the PNG"
size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); print(*struct.unpack(">II", d[16:24]))' "$W/copied.png")
[ "$size" = "1600 1067" ] || fail "the copied PNG is $size, not the layer's 1600 1067"

# xclip offers a magenta PNG: Ctrl+V adds it as a layer in the middle of the picture.
vx=$((left + 580)); vy=$((top + 380))
magenta $vx $vy && fail "magenta before the paste"
xclip -selection clipboard -t image/png -i "$W/magenta.png" &
clip=$!
sleep 1
"$X" keys "$win" ctrl+v
sleep 2
kill "$clip" 2>/dev/null
magenta $vx $vy || fail "Ctrl+V added no magenta layer ($(colour $vx $vy))"
"$X" keys "$win" ctrl+z
sleep 1.5
magenta $vx $vy && fail "undo left the pasted layer"

# The transform menu, its rotate-right item by its letter: the picture turns upright.
"$X" keys "$win" ctrl+d
sleep 0.5
before=$(colour $midx $((top + 5)))
"$X" click "$win" $(at 87 190)
sleep 1
"$X" keys "$win" r
sleep 2
newtop=""
for y in $(seq 45 400); do
  if [ "$(colour $midx "$y")" != "$ground" ]; then newtop=$y; break; fi
done
newleft=""
for x in $(seq 182 780); do
  if [ "$(colour "$x" $((newtop + 200)))" != "$ground" ]; then newleft=$x; break; fi
done
[ -n "$newtop" ] && [ -n "$newleft" ] || fail "no picture after the turn"
[ "$newleft" -gt $((left + 100)) ] || fail "the picture did not turn upright (left edge $left -> $newleft)"

kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "picture $left,$top -> $newleft,$newtop after the turn"
CASE

mkdir -p "$WORK/home"
env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/home/cache" QUORVANE_DPI=96 \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$WORK/case.sh" "$PROG" "$WORK" "$OUT"
echo "smoke: Ctrl+A showed the ants and the selection bar, the bar feathered the selection, Ctrl+C gave other programs a PNG of the layer, Ctrl+V pasted one as a layer and the transform menu turned the picture"
