#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG ("o <photo.jpg>") and uses
# the edit view like a user (XTEST pointer events): the tool bar's zoom buttons, the wheel, the
# real-size button, a page click on the vertical scroll bar and a pan drag, each checked by
# what the window then shows. Screenshots go into the build tree: editor-view-fit-dpi1.png,
# editor-view-real-size-dpi1.png and editor-view-fit-dpi2.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Lake at noon.jpg" 1600 1067 0

cat > "$WORK/case.sh" <<'CASE'
set -u
S=$1 FULL=$2
# The page lies at (2, 74) of the 1600 x 1000 back buffer, the view 180 pixels into it.
# Window points are back-buffer points times the scale.
ORIGIN="182 74" SCALE=$S
source "$HERE/case_lib.bash"
start_program o "$W/Lake at noon.jpg"
grey() {  # the view's ground, not the photo
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -eq "$g" ] && [ "$g" -eq "$b" ]
}
# waitview ground|photo X Y SECONDS: the view point shows that within the time.
waitview() {
  if [ "$1" = ground ]; then until_ "$4" grey "$2" "$3"; else until_ "$4" eval "! grey $2 $3"; fi
}
# At best fit the 1600 x 1067 photo leaves a band of ground above it; the middle is photo.
waitview photo 588 472 20 || fail "the photo named on the command line is not shown"
waitview ground 3 50 15 || fail "the photo does not fit the view (no ground above it)"
sleep 0.5
"$W/xshot" "$win" "$OUT/editor-view-fit-dpi$S.png" || fail "no screenshot"
if [ "$FULL" = 1 ]; then
  "$X" click "$win" $(at 10 10)   # zoom in
  waitview photo 3 50 15 || fail "zoom in did not enlarge the photo over the view"
  "$X" click "$win" $(at 30 10)   # zoom out
  waitview ground 3 50 15 || fail "zoom out did not bring the ground back"
  "$X" move "$win" $(at 588 472)
  sleep 0.2
  "$X" click "$win" $(at 588 472) 4   # the wheel zooms in over the picture
  waitview photo 3 50 15 || fail "the wheel did not zoom in"
  "$X" click "$win" $(at 588 472) 5
  "$X" click "$win" $(at 588 472) 5
  waitview ground 3 50 15 || fail "the wheel did not zoom out"
  "$X" move "$win" $(at 100 20)
  "$X" click "$win" $(at 100 20) 4    # over the tool bar the wheel does nothing
  sleep 0.5
  grey 3 50 || fail "the wheel zoomed over the tool bar"

  "$X" click "$win" $(at 10 30)   # real size: the photo is larger than the view
  waitview photo 3 50 15 || fail "real size did not fill the view"
  sleep 0.5
  before=$(colour 588 472)
  "$X" click "$win" $(at 1188 800)   # below the thumb of the vertical scroll bar
  waitchange 588 472 "$before" 15 || fail "a click on the scroll bar did not scroll"
  sleep 0.5
  scrolled=$(colour 588 472)
  "$X" drag "$win" $(at 588 300) 0 $((60 * S))   # pan the photo downwards
  waitchange 588 472 "$scrolled" 15 || fail "dragging the photo did not pan it"
  sleep 0.5
  "$W/xshot" "$win" "$OUT/editor-view-real-size-dpi$S.png" || fail "no screenshot"
  "$X" click "$win" $(at 30 30)   # best fit again
  waitview ground 3 50 15 || fail "best fit did not bring the ground back"
fi

# Nothing was changed, so closing asks only whether to quit.
close_program
CASE

smoke_wizard_off "$WORK/home96"
smoke_wizard_off "$WORK/home192"
smoke_xvfb 96 1 bash "$WORK/case.sh" 1 1
smoke_xvfb 192 2 bash "$WORK/case.sh" 2 0
echo "smoke: photo opened in the edit view, zoomed by buttons and wheel, scrolled, panned, closed"
