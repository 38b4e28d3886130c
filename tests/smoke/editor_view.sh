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
PROG=$1 W=$2 S=$3 OUT=$4 FULL=$5
X="$W/xdrive"
"$PROG" o "$W/Lake at noon.jpg" &
pid=$!
fail() {
  echo "FAIL: $*" >&2
  kill -9 "$pid" 2>/dev/null
  exit 1
}
# The page lies at (2, 74) of the 1600 x 1000 back buffer, the view 180 pixels into it.
# Window points are back-buffer points times the scale.
at() { echo $((($1 + 182) * S)) $((($2 + 74) * S)); }
colour() { "$W/xshot" "$win" $(at "$1" "$2"); }
grey() {  # the view's ground, not the photo
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -eq "$g" ] && [ "$g" -eq "$b" ]
}
# waitfor ground|photo X Y SECONDS: the view point shows that within the time.
waitfor() {
  local end=$(( $(date +%s) + $4 ))
  while [ "$(date +%s)" -le "$end" ]; do
    if [ "$1" = ground ] && grey "$2" "$3"; then return 0; fi
    if [ "$1" = photo ] && ! grey "$2" "$3"; then return 0; fi
    sleep 0.1
  done
  return 1
}
# waitchange X Y "R G B" SECONDS: the colour at the view point differs from the one given.
waitchange() {
  local end=$(( $(date +%s) + $4 ))
  while [ "$(date +%s)" -le "$end" ]; do
    [ "$(colour "$1" "$2")" != "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
# At best fit the 1600 x 1067 photo leaves a band of ground above it; the middle is photo.
waitfor photo 588 472 20 || fail "the photo named on the command line is not shown"
waitfor ground 3 50 15 || fail "the photo does not fit the view (no ground above it)"
sleep 0.5
"$W/xshot" "$win" "$OUT/editor-view-fit-dpi$S.png" || fail "no screenshot"
if [ "$FULL" = 1 ]; then
  "$X" click "$win" $(at 10 10)   # zoom in
  waitfor photo 3 50 15 || fail "zoom in did not enlarge the photo over the view"
  "$X" click "$win" $(at 30 10)   # zoom out
  waitfor ground 3 50 15 || fail "zoom out did not bring the ground back"
  "$X" move "$win" $(at 588 472)
  sleep 0.2
  "$X" click "$win" $(at 588 472) 4   # the wheel zooms in over the picture
  waitfor photo 3 50 15 || fail "the wheel did not zoom in"
  "$X" click "$win" $(at 588 472) 5
  "$X" click "$win" $(at 588 472) 5
  waitfor ground 3 50 15 || fail "the wheel did not zoom out"
  "$X" move "$win" $(at 100 20)
  "$X" click "$win" $(at 100 20) 4    # over the tool bar the wheel does nothing
  sleep 0.5
  grey 3 50 || fail "the wheel zoomed over the tool bar"

  "$X" click "$win" $(at 10 30)   # real size: the photo is larger than the view
  waitfor photo 3 50 15 || fail "real size did not fill the view"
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
  waitfor ground 3 50 15 || fail "best fit did not bring the ground back"
fi

# The window's close button, then Yes in the question (clicked again while the box may still
# be on its way); nothing was changed, so nothing more is asked.
"$X" click "$win" $(echo $((1585 * S)) $((12 * S)))
start=$(date +%s%N)
while kill -0 "$pid" 2>/dev/null; do
  if (( ($(date +%s%N) - start) / 1000000 > 15000 )); then fail "still running 15 s after Yes"; fi
  sleep 1
  kill -0 "$pid" 2>/dev/null && "$X" click "$win" $(echo $((689 * S)) $((573 * S))) 2>/dev/null
done
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "exit status $rc"
CASE

run_case() {  # run_case DPI SCALE FULL
  mkdir -p "$WORK/home$1"
  env HOME="$WORK/home$1" XDG_CONFIG_HOME="$WORK/home$1/config" XDG_CACHE_HOME="$WORK/home$1/cache" QUORVANE_DPI="$1" \
    xvfb-run -a -s "-screen 0 $((1600 * $2))x$((1000 * $2))x24 -nolisten tcp" \
    bash "$WORK/case.sh" "$PROG" "$WORK" "$2" "$OUT" "$3"
}
run_case 96 1 1
run_case 192 2 0
echo "smoke: photo opened in the edit view, zoomed by buttons and wheel, scrolled, panned, closed"
