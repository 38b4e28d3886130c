#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and drives the geometry
# commands like a user (XTEST): "transform" opens its menu, its straighten item opens the
# rotation dialog (screenshot build/smoke-editor-rotate.png), whose slider turns the preview
# and Escape closes; then the canvas-size item: a wider width, the top-left anchor and OK put
# black fill right of the picture, and Ctrl+Z takes it away again.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0
cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=smoke-editor-geometry-failed.png
source "$HERE/case_lib.bash"
start_editor "$W/Harbour.jpg"
# The editor page lies at (2, 74) of the 1600 x 1000 window; "transform" is the command
# panel's first button (page y 140 to 240).
ground=$(colour 1400 560)
transform() {
  "$X" click "$win" 89 264
  until_ 10 light 230 226 || fail "the transform menu did not open"
}

# Straighten: the fifth item, by the keyboard.
transform
"$X" keys "$win" Down Down Down Down Down Return
# The dialog covers the page less its margins; its preview area is black around the picture.
until_ 10 dark 75 160 || fail "the rotation dialog did not open"
sleep 1
before=$(colour 288 173)
# Drag the slider's thumb to the right: the preview turns and black corners appear.
"$X" drag "$win" 643 912 30 0
until_ 15 changed 288 173 "$before" || fail "the preview did not turn"
sleep 1
"$W/xshot" "$win" "$OUT/smoke-editor-rotate.png" || fail "no screenshot"
"$X" keys "$win" Escape
until_ 10 same 1400 560 "$ground" || fail "Escape did not close the rotation dialog"

# Canvas size by its letter: a small dialog centred on the window (its top-left corner at
# (630, 373)), the width edit at (719, 452), the anchor grid's top-left cell at (859, 464).
sky=$(colour 700 420)
transform
"$X" keys "$win" c
until_ 10 changed 700 420 "$sky" || fail "the canvas size dialog did not open"
sleep 0.5
"$X" click "$win" 719 452
"$W/xchord" a
"$X" keys "$win" 2 0 0 0
"$X" click "$win" 859 464
sleep 0.5
# The view keeps its zoom: the picture's right edge was at x 1352 and the new area begins there.
edge=$(colour 1352 500)
dark 1352 500 && fail "black before the canvas grew"
"$X" click "$win" 714 611
until_ 10 dark 1352 500 || fail "no black fill right of the picture"
"$W/xchord" z
until_ 10 same 1352 500 "$edge" || fail "Ctrl+Z did not take the new area away ($edge, now $(colour 1352 500))"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: the rotation dialog opened and closed, the canvas grew with black fill and Ctrl+Z took it back"
