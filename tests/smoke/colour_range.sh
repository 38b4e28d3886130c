#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and selects by colour like a
# user (XTEST): the colour-range tool's button opens the dialog over the photo; its preset
# button opens the preset menu, whose "B" picks the blues, and the dialog timer fills the
# preview; Escape closes the dialog and the photo shows again where it stood. Screenshot of
# the dialog with its preview: build/colour-range.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0
cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=smoke-colour-range-failed.png
source "$HERE/case_lib.bash"
start_editor "$W/Harbour.jpg"
# Window points of the 1600 x 1000 window: the colour-range button is the fifth of the tools'
# first row; the dialog is centred (660 x 448 from (470, 276)): its title band, its preset
# button and the middle of its preview.
title=$(colour 800 290)
preview=$(colour 921 486)
"$X" click "$win" 1521 116
waitchange 800 290 "$title" 10 || fail "the colour-range button opened no dialog ($(colour 800 290))"
sleep 1
empty=$(colour 921 486)
"$X" move "$win" 543 579
sleep 0.3
"$X" click "$win" 543 579
until_ 10 light 620 590 || fail "the preset menu did not open ($(colour 620 590))"
"$X" keys "$win" b
waitchange 921 486 "$empty" 10 || fail "the blue preset filled no preview ($(colour 921 486))"
sleep 1
"$W/xshot" "$win" "$OUT/colour-range.png" || fail "no screenshot"
"$X" keys "$win" Escape
waitsame 800 290 "$title" 10 || fail "Escape left the dialog open ($(colour 800 290) vs $title)"
waitsame 921 486 "$preview" 10 || fail "the photo did not come back under the dialog ($(colour 921 486) vs $preview)"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "photo $preview, empty preview $empty"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: the colour-range button opened its dialog, the blue preset filled its preview, Escape closed it"
