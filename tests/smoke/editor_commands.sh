#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and drives the editor's
# command panel like a user (XTEST): the "enhancement" button opens its menu, whose hovered
# item shows its tip picture (screenshot build/smoke-editor-menus.png); "exposure" opens its
# menu, its film item opens the film dialog and Escape closes it; "menu" opens the menu bar
# and its close item closes the page.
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
  "$W/xshot" "$win" "$OUT/smoke-editor-commands-failed.png" 2>/dev/null
  kill -9 "$pid" 2>/dev/null
  exit 1
}
# The editor page lies at (2, 74) of the 1600 x 1000 window; its command panel is its left
# 180 pixels, the buttons from x 25 to 150.
at() { echo $(($1 + 2)) $(($2 + 74)); }
colour() { "$W/xshot" "$win" $(at "$1" "$2"); }
# A menu's box is light grey; the panel and the photo around it are not.
light() {
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -ge 200 ] && [ "$g" -ge 200 ] && [ "$b" -ge 200 ]
}
# waitfor light|dark X Y SECONDS
waitfor() {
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
waitsame() {  # waitsame X Y "R G B" SECONDS
  local end=$(( $(date +%s) + $4 ))
  while [ "$(date +%s)" -le "$end" ]; do
    [ "$(colour "$1" "$2")" = "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
sleep 3
# The fix-it wizard may greet a new photo; Escape dismisses whatever dialog it shows.
"$X" keys "$win" Escape
sleep 1
ground=$(colour 200 300)

# Enhancement (its button's top at 440): the menu opens beside the button; the first item's
# tip shows its demonstration picture.
"$X" click "$win" $(at 87 490)
waitfor light 200 452 10 || fail "the enhancement menu did not open"
"$X" move "$win" $(at 220 450)
sleep 0.3
"$X" move "$win" $(at 222 451)
sleep 2
"$W/xshot" "$win" "$OUT/smoke-editor-menus.png" || fail "no screenshot"
"$X" keys "$win" Escape
waitfor dark 200 452 10 || fail "Escape did not close the menu"

# Exposure: its menu, then its film item by the item's letter; the film dialog covers the
# page until Escape.
"$X" click "$win" $(at 87 290)
waitfor light 200 302 10 || fail "the exposure menu did not open"
"$X" keys "$win" f
waitfor dark 200 302 10 || fail "choosing the film item did not close the menu"
waitchange 700 300 "$ground" 10 || fail "the film dialog did not open"
sleep 1
"$X" keys "$win" Escape
waitsame 200 300 "$ground" 10 || fail "Escape did not close the film dialog"

# The menu bar, then its close item by its letter: the page goes.
panel=$(colour 87 290)
"$X" click "$win" $(at 87 20)
waitfor light 200 30 10 || fail "the menu bar did not open"
"$X" keys "$win" c
waitchange 87 290 "$panel" 10 || fail "the close item did not close the page"

"$X" click "$win" 1585 12
start=$(date +%s%N)
while kill -0 "$pid" 2>/dev/null; do
  if (( ($(date +%s%N) - start) / 1000000 > 15000 )); then fail "still running 15 s after Yes"; fi
  sleep 1
  kill -0 "$pid" 2>/dev/null && "$X" click "$win" 689 573 2>/dev/null
done
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "exit status $rc"
CASE

mkdir -p "$WORK/home"
env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/home/cache" QUORVANE_DPI=96 \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$WORK/case.sh" "$PROG" "$WORK" "$OUT"
echo "smoke: command panel menus opened with their tips, the film dialog opened and closed, the page closed from the menu bar"
