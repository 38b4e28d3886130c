#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and uses the fix-it wizard
# like a user (XTEST): the wizard greets the opened photo (screenshot
# build/smoke-editor-wizard.png); the exposure tile opens its remedies in its place; the
# variations remedy ("wzExVisual") opens the visual variations, whose colour view shows the
# hexagon (screenshot build/smoke-editor-variations.png); back in the exposure view a click on
# the upper (brighter) thumbnail and OK: the photo in the edit view brightens and the history
# panel gains the "VisualChanges" step.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0

cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=smoke-editor-wizard${SUFFIX}-failed.png
source "$HERE/case_lib.bash"
greyish() {  # the dialog's plain ground, where the photo showed sky or meadow
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ $((r - g)) -le 6 ] && [ $((g - r)) -le 6 ] && [ $((g - b)) -le 6 ] && [ $((b - g)) -le 6 ] && [ "$r" -le 100 ]
}
start_program o "$W/Harbour.jpg"
# The wizard is centred on the window; a free cell of its tile grid lies at (1055, 547). The
# exposure tile is the grid's top-left one, its middle at (587, 351); in its place the
# variations remedy has its middle there too.
until_ 15 greyish 1055 547 || fail "the wizard did not greet the photo"
sleep 1
# The photo's sky left of the wizard.
sky=$(colour 300 300)
"$W/xshot" "$win" "$OUT/smoke-editor-wizard${SUFFIX}.png" || fail "no screenshot"
tile=$(colour 587 330)
"$X" click "$win" $(at 587 351)
until_ 10 changed 587 330 "$tile" || fail "the exposure tile did not open its remedies"
sleep 1
"$W/xshot" "$win" "$OUT/smoke-editor-wizard-exposure${SUFFIX}.png" || fail "no screenshot"
"$X" click "$win" $(at 587 351)
# The variations cover the page: black around the field, the middle thumbnail at (800, 553).
until_ 10 dark 400 150 || fail "the variations did not open"
sleep 1
# The colour view: its panel item, then the animation to the hexagon.
"$X" click "$win" $(at 1510 166)
sleep 2
"$W/xshot" "$win" "$OUT/smoke-editor-variations${SUFFIX}.png" || fail "no screenshot"
"$X" click "$win" $(at 1510 131)
sleep 2
middle=$(colour 800 553)
"$X" move "$win" $(at 800 250)
sleep 0.3
"$X" click "$win" $(at 800 249)
until_ 10 brighter 800 553 "$middle" || fail "the field did not move to the brighter variant"
sleep 1
# History before OK, then OK (right column, below the amount).
row=$(colour 1450 603)
"$X" click "$win" $(at 1510 496)
until_ 10 eval "! dark 400 150" || fail "OK did not close the variations"
until_ 10 brighter 300 300 "$sky" || fail "the photo did not brighten ($(colour 300 300) vs $sky)"
until_ 10 changed 1450 603 "$row" || fail "the history shows no new step"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "sky $sky -> $(colour 300 300 2>/dev/null || true)"
CASE

smoke_xvfb 96 1 env SUFFIX= bash "$WORK/case.sh"
smoke_xvfb 192 2 env SCALE=2 SUFFIX=-192 bash "$WORK/case.sh"
echo "smoke: the wizard greeted the photo, its exposure tile led to the variations, and the brighter variant reached the photo and the history"
