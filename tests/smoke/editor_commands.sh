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
# The editor page lies at (2, 74) of the 1600 x 1000 window; its command panel is its left
# 180 pixels, the buttons from x 25 to 150.
FAILSHOT=smoke-editor-commands-failed.png ORIGIN="2 74"
source "$HERE/case_lib.bash"
start_editor "$W/Harbour.jpg"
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

close_program
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: command panel menus opened with their tips, the film dialog opened and closed, the page closed from the menu bar"
