#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and crops like a user
# (XTEST): "transform" opens its menu, its crop item by its letter makes the crop tool current;
# a drag over the photo draws the frame and the photo outside it is veiled (lighter); a click
# on the frame's OK button crops (the photo shown changes shape) and Ctrl+Z brings it back.
# Screenshot of the frame with its veil, thirds lines and handles: build/smoke-editor-crop.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0
cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=smoke-editor-crop-failed.png
source "$HERE/case_lib.bash"
start_editor "$W/Harbour.jpg"
# Window points: the command panel's "transform" button, the photo right of the panel.
outside=$(colour 420 330)
corner=$(colour 250 850)
"$X" click "$win" 89 264
until_ 10 light 230 226 || fail "the transform menu did not open"
"$X" keys "$win" t
sleep 2
# A tall frame from (700, 250) to (1000, 800).
"$X" move "$win" 700 250
sleep 0.3
"$X" drag "$win" 700 250 300 550
until_ 10 brighter 420 330 "$outside" || fail "no veil outside the frame ($(colour 420 330) vs $outside)"
sleep 1
"$W/xshot" "$win" "$OUT/smoke-editor-crop.png" || fail "no screenshot"
# The OK button sits on the frame's centre.
"$X" move "$win" 848 523
sleep 0.3
"$X" move "$win" 850 525
sleep 0.3
"$X" click "$win" 850 525
# The cropped photo is taller than wide: the bottom-left of the view shows no photo now.
until_ 15 changed 250 850 "$corner" || fail "the OK button did not crop ($(colour 250 850))"
cropped=$(colour 250 850)
"$X" keys "$win" ctrl+z
# The photo again (the view may resample it a shade differently).
near() { local a b; a=$(sum "$(colour 250 850)"); b=$(sum "$corner"); [ $((a - b)) -le 6 ] && [ $((b - a)) -le 6 ]; }
until_ 15 near || fail "undo did not bring the whole photo back ($(colour 250 850) vs $corner, cropped $cropped)"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "veiled $outside, cropped $cropped"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: the crop item made the crop tool current, a drag drew a veiled frame, OK cropped and undo restored"
