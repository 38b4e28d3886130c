#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and uses the brush tools like
# a user (XTEST): the free-paint tool from the tools grid, a stroke across the sky (white by
# default): points on its path turn white, a point beside it keeps the sky's colour; leaving
# the tool (Escape) and Ctrl+Z take the stroke back. Then the mesh warp: a drag from the sun's
# middle to the right pushes its right edge over a probed point of sky. Screenshot of the
# painted stroke with the tool's option bar: build/smoke-editor-paint.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 OUT=$3
X="$W/xdrive"
"$PROG" o "$W/Harbour.jpg" &
pid=$!
fail() {
  echo "FAIL: $*" >&2
  "$W/xshot" "$win" "$OUT/smoke-editor-paint-failed.png" 2>/dev/null
  kill -9 "$pid" 2>/dev/null
  exit 1
}
# Window points of the 1600 x 1000 window: the photo fills x 188..1352, y 157..934 at best
# fit; the tools grid lies in the right column.
colour() { "$W/xshot" "$win" "$1" "$2"; }
sum() { local r g b; read -r r g b <<<"$1"; echo $((r + g + b)); }
white() {
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -ge 245 ] && [ "$g" -ge 245 ] && [ "$b" -ge 245 ]
}
near() {  # near "R G B" "R G B": every channel within 6
  local a b c d e f
  read -r a b c <<<"$1"
  read -r d e f <<<"$2"
  [ $((a > d ? a - d : d - a)) -le 6 ] && [ $((b > e ? b - e : e - b)) -le 6 ] && [ $((c > f ? c - f : f - c)) -le 6 ]
}
waitwhite() {  # waitwhite X Y SECONDS
  local end=$(( $(date +%s) + $3 ))
  while [ "$(date +%s)" -le "$end" ]; do
    white "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}
waitnear() {  # waitnear X Y "R G B" SECONDS
  local end=$(( $(date +%s) + $4 ))
  while [ "$(date +%s)" -le "$end" ]; do
    near "$(colour "$1" "$2")" "$3" && return 0
    sleep 0.1
  done
  return 1
}
waitbrighter() {  # waitbrighter X Y "R G B" SECONDS: brighter than the colour given
  local end=$(( $(date +%s) + $4 )) base
  base=$(sum "$3")
  while [ "$(date +%s)" -le "$end" ]; do
    [ "$(sum "$(colour "$1" "$2")")" -gt $((base + 30)) ] && return 0
    sleep 0.1
  done
  return 1
}
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
sleep 3
"$X" keys "$win" Escape  # the fix-it wizard may greet a new photo
sleep 1
on=$(colour 500 250)
beside=$(colour 500 285)
white 500 250 && fail "the sky is white before painting"

# The free-paint tool, then a stroke across the sky.
"$X" click "$win" 1401 146
sleep 1
"$X" move "$win" 300 250
sleep 0.3
"$X" drag "$win" 300 250 400 0
waitwhite 500 250 10 || fail "the stroke's path is not white ($(colour 500 250))"
white 350 250 || fail "the stroke's start is not white ($(colour 350 250))"
white 650 250 || fail "the stroke's end is not white ($(colour 650 250))"
near "$(colour 500 285)" "$beside" || fail "beside the stroke the sky changed ($(colour 500 285) vs $beside)"
"$X" move "$win" 760 330
sleep 1
"$W/xshot" "$win" "$OUT/smoke-editor-paint.png" || fail "no screenshot"

# Leaving the tool records nothing more; Ctrl+Z takes the stroke back.
"$X" keys "$win" Escape
sleep 0.5
"$X" keys "$win" ctrl+z
waitnear 500 250 "$on" 10 || fail "undo did not bring the sky back ($(colour 500 250) vs $on)"

# The mesh warp: push the sun to the right; its edge covers the probed sky.
"$X" click "$win" 1461 146
sleep 1
edge=$(colour 1085 390)
"$X" move "$win" 1003 390
sleep 0.3
"$X" drag "$win" 1003 390 90 0
waitbrighter 1085 390 "$edge" 15 || fail "the mesh warp did not move the sun's edge ($(colour 1085 390) vs $edge)"

pushed=$(colour 1085 390)
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "sky $on, painted white, undone; sun edge $edge -> $pushed"
CASE

mkdir -p "$WORK/home"
env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/home/cache" QUORVANE_DPI=96 \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$WORK/case.sh" "$PROG" "$WORK" "$OUT"
echo "smoke: a white stroke painted and undone, the sun pushed by the mesh warp"
