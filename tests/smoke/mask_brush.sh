#!/usr/bin/env bash
# Continues the inside/outside smoke test: after the two polygons have cut the blue disc out of
# its ground, the free paint brush (X) with Shift held erases a stroke across the subject. The
# smart edge is switched off first from the brush's option bar (its menu's first item), so the
# stroke stays as painted. Probes find the stroke transparent (the checkerboard) and the subject
# beside it blue; Ctrl+Z brings the stroke's pixels back. Screenshot: build/mask-brush.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Disc.jpg" 900 600 3
cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=mask-brush-failed.png
source "$HERE/case_lib.bash"
source "$HERE/inout_case.bash"
inout_cut_disc
sleep 1
# The free paint brush; its option bar replaces the polygon tool's at the top of the view.
"$X" move "$win" 1500 700
"$X" keys "$win" x
sleep 1
menu=$(colour 700 90)
"$X" click "$win" 575 93
waitchange 700 90 "$menu" 10 || fail "the smart-edge menu did not open ($(colour 700 90))"
sleep 0.5
"$X" move "$win" 700 86
sleep 0.3
"$X" click "$win" 700 86
sleep 1
# Shift held: the stroke erases.
"$X" move "$win" 560 525
sleep 0.5
"$X" hold "$win" Shift_L down
"$X" drag "$win" 560 525 210 0
"$X" hold "$win" Shift_L up
"$X" move "$win" 1500 700
clear() {  # the checkerboard through a soft stroke: a grey that keeps a trace of blue at most
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -ge 100 ] && [ $((b - r)) -le 12 ] && [ $((r - b)) -le 12 ] && [ $((g - r)) -le 12 ] && [ $((r - g)) -le 12 ]
}
erased() { clear 620 525 && clear 665 525 && clear 710 525 && blue 665 560 && blue 665 490; }
until_ 20 erased || fail "the stroke is not transparent: $(colour 620 525), $(colour 665 525), $(colour 710 525); beside $(colour 665 560)"
"$W/xshot" "$win" "$OUT/mask-brush.png" || fail "no screenshot"
echo "erased: $(colour 665 525), beside $(colour 665 560)"
"$X" keys "$win" ctrl+z
restored() { blue 620 525 && blue 665 525 && blue 710 525; }
until_ 20 restored || fail "undo did not bring the stroke back: $(colour 620 525), $(colour 665 525), $(colour 710 525)"
echo "undone: $(colour 665 525)"
close_program
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: the free paint brush with Shift held erased a stroke across the subject and undo brought it back"
