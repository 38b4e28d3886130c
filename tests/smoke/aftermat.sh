#!/usr/bin/env bash
# A cut-out from the editor under a virtual X server, at 96 and 192 dpi (XTEST): the cut-out
# menu's plain-background item opens the chroma-key page; the picker and a click in the sky
# cut the sky away (the view shows the chequer there); OK brings the editor page back with the
# after-matting dialog over it; its duplicate tile closes the dialog (its tiles give way to the
# photo) and the layer list gets a second row. Screenshots of the dialog: build/aftermat.png
# (96 dpi) and build/aftermat-dpi2.png (192 dpi).
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Sky.jpg" 1600 1067 0

cat > "$WORK/case.sh" <<'CASE'
set -u
SHOT=$1
FAILSHOT=aftermat-failed.png
source "$HERE/case_lib.bash"
click() { "$X" move "$win" $(at "$1" "$2"); sleep 0.3; "$X" click "$win" $(at "$1" "$2"); }
start_editor "$W/Sky.jpg"
# Window points (1600 x 1000): the "Cut Out" button, its menu's second row; on the page the
# picker, a point of sky, OK; the dialog's duplicate tile and a point of its tile area; the
# second row of the layer list.
click 89 190
until_ 10 light 285 144 || fail "the cut-out menu did not open"
click 285 144
sleep 2
sky=$(colour 346 288)
click 1380 131
sleep 0.5
# The pointer settles in the view first (leaving the picker button's hover); a pick that does
# not take is given once more.
"$X" move "$win" $(at 500 400)
sleep 0.5
click 346 288
if ! until_ 8 changed 346 288 "$sky"; then
  click 352 292
  until_ 20 changed 346 288 "$sky" || fail "the pick did not cut the sky away ($(colour 346 288) vs $sky)"
fi
layerRow=$(colour 1440 290)
sleep 1
click 1423 947
until_ 15 dark 700 410 || until_ 5 eval "[ \$(sum \"\$(colour 700 410)\") -lt 180 ]" ||
  fail "no after-matting dialog over the editor ($(colour 700 410))"
tiles=$(colour 700 410)
sleep 1
"$W/xshot" "$win" "$OUT/$SHOT" || fail "no screenshot"
click 1000 559
until_ 15 brighter 700 410 "$tiles" || fail "the dialog did not close ($(colour 700 410) vs $tiles)"
until_ 10 changed 1440 290 "$layerRow" || fail "no second layer row ($(colour 1440 290))"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "sky $sky, tiles $tiles"
CASE

for run in "96 1 aftermat.png" "192 2 aftermat-dpi2.png"; do
  read -r dpi scale shot <<<"$run"
  smoke_wizard_off "$WORK/home$dpi"
  SCALE=$scale smoke_xvfb "$dpi" "$scale" bash "$WORK/case.sh" "$shot"
done
echo "smoke: the chroma-key page cut the sky, OK showed the after-matting dialog, its duplicate tile closed it with a new layer"
