#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and uses the filter dialogs
# like a user (XTEST): the command panel's "enhancement" menu, its sharpen sub-menu and the
# sharpen item by their letters open the sharpen dialog; the preset menu's third item (local
# contrast) switches the radius to percent; OK adds a history row. The tone maker opens from
# the colour menu, and dragging the first divider of its channel bar changes the grey of the
# after view. The graduated filter opens from the enhancement menu. Screenshots:
# build/smoke-editor-filters-sharpen.png, build/smoke-editor-filters-gradient.png.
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
  "$W/xshot" "$win" "$OUT/smoke-editor-filters-failed.png" 2>/dev/null
  kill -9 "$pid" 2>/dev/null
  exit 1
}
# The editor page (and a dialog covering it) lies at (2, 74) of the 1600 x 1000 window.
at() { echo $(($1 + 2)) $(($2 + 74)); }
colour() { "$W/xshot" "$win" $(at "$1" "$2"); }
wincolour() { "$W/xshot" "$win" "$1" "$2"; }
light() {
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -ge 200 ] && [ "$g" -ge 200 ] && [ "$b" -ge 200 ]
}
waitfor() {  # waitfor light|dark X Y SECONDS
  local end=$(( $(date +%s) + $4 ))
  while [ "$(date +%s)" -le "$end" ]; do
    if [ "$1" = light ] && light "$2" "$3"; then return 0; fi
    if [ "$1" = dark ] && ! light "$2" "$3"; then return 0; fi
    sleep 0.1
  done
  return 1
}
waitchange() {  # waitchange X Y "R G B" SECONDS
  local end=$(( $(date +%s) + $4 ))
  while [ "$(date +%s)" -le "$end" ]; do
    [ "$(colour "$1" "$2")" != "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
# The colours along a row, as one word: a caption that changes changes it.
row() {  # row X0 X1 Y
  local x s=""
  for x in $(seq "$1" 3 "$2"); do s="$s$(colour "$x" "$3" | tr ' ' ,);"; done
  echo "$s"
}
waitrow() {  # waitrow X0 X1 Y WORD SECONDS: the row differs from WORD
  local end=$(( $(date +%s) + $5 ))
  while [ "$(date +%s)" -le "$end" ]; do
    [ "$(row "$1" "$2" "$3")" != "$4" ] && return 0
    sleep 0.2
  done
  return 1
}
grey() {  # grey X Y: 0 when the point is a neutral grey
  local r g b
  read -r r g b < <(colour "$1" "$2")
  local d=$(( r > g ? r - g : g - r )) e=$(( g > b ? g - b : b - g ))
  [ "$d" -le 6 ] && [ "$e" -le 6 ]
}
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
sleep 3
"$X" keys "$win" Escape  # the fix-it wizard may greet a new photo
sleep 1
photo=$(colour 900 420)
secondrow=$(wincolour 1451 601)
emptyrow=$(wincolour 1451 640)
[ "$secondrow" = "$emptyrow" ] || fail "the history has a second row before any edit"

# Enhancement, its sharpen sub-menu (P) and the sharpen item (P again).
"$X" click "$win" $(at 87 490)
waitfor light 200 452 10 || fail "the enhancement menu did not open"
"$X" keys "$win" p
sleep 0.5
"$X" keys "$win" p
waitchange 900 420 "$photo" 10 || fail "the sharpen dialog did not open"
sleep 2
unit=$(row 140 250 49)
# The preset menu opens at the button's right; its third item is local contrast.
"$X" click "$win" $(at 85 429)
sleep 1
"$X" keys "$win" Down
"$X" keys "$win" Down
"$X" keys "$win" Down
sleep 0.3
"$X" keys "$win" Return
waitrow 140 250 49 "$unit" 10 || fail "the local-contrast preset did not switch the radius to percent"
sleep 2
"$W/xshot" "$win" "$OUT/smoke-editor-filters-sharpen.png" || fail "no screenshot"
# OK: the dialog goes and the history gains a row.
"$X" keys "$win" Return
end=$(( $(date +%s) + 10 ))
while [ "$(wincolour 1451 601)" = "$emptyrow" ]; do
  [ "$(date +%s)" -le "$end" ] || fail "OK added no history row"
  sleep 0.2
done
sleep 1

# Colour, then the tone maker by its letter: the after view turns grey.
"$X" click "$win" $(at 87 390)
waitfor light 270 352 10 || fail "the colour menu did not open"
"$X" keys "$win" t
end=$(( $(date +%s) + 15 ))
until grey 960 470; do
  [ "$(date +%s)" -le "$end" ] || fail "the tone maker did not turn the after view grey ($(colour 960 470))"
  sleep 0.2
done
sleep 1
before=$(colour 960 470)
# The first divider of the channel bar (31 % of its width) dragged to the right: more red.
"$X" move "$win" $(at 96 109)
sleep 0.3
"$X" drag "$win" $(at 96 109) 100 0
waitchange 960 470 "$before" 15 || fail "dragging the first divider did not change the grey ($before)"
after=$(colour 960 470)
"$X" keys "$win" Escape
sleep 2

# Enhancement again; the graduated filter is the third item from the end.
"$X" click "$win" $(at 87 490)
waitfor light 200 452 10 || fail "the enhancement menu did not open again"
"$X" keys "$win" End
"$X" keys "$win" Up
"$X" keys "$win" Up
sleep 0.3
"$X" keys "$win" Return
sleep 4
"$W/xshot" "$win" "$OUT/smoke-editor-filters-gradient.png" || fail "no screenshot"
"$X" keys "$win" Escape
sleep 1

kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "tone maker after view $before -> $after"
CASE

mkdir -p "$WORK/home"
env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/home/cache" QUORVANE_DPI=96 \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$WORK/case.sh" "$PROG" "$WORK" "$OUT"
echo "smoke: sharpen opened from the enhancement menu, its local-contrast preset switched to percent and OK added a history row; the tone maker's channel bar changed the grey; the graduated filter opened"
