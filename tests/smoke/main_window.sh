#!/usr/bin/env bash
# Starts the program under a virtual X server on a photo ("o <photo.jpg>") and uses it like a
# user (XTEST pointer events, an XDND drop): two tabs (album, photo); a click on the album tab
# shows the album; a second photo dropped on the tab strip opens a third page; the shown photo
# tab closes with its close button and the album comes back; the window's close button asks,
# "Yes" ends the program with status 0. Screenshots of the window with three pages open go
# into the build tree at 96 and 192 dpi: main-window-three-pages-dpi1.png, -dpi2.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Lake at noon.jpg" 1600 1067 0
"$WORK/xphoto" "$WORK/Evening hills.jpg" 1200 800 1

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 S=$3 SHOT=$4 FULL=$5
X="$W/xdrive"
"$PROG" o "$W/Lake at noon.jpg" &
pid=$!
fail() {
  echo "FAIL: $*" >&2
  kill -9 "$pid" 2>/dev/null
  exit 1
}
# Window points are back-buffer points times the scale.
at() { echo $(($1 * S)) $(($2 * S)); }
grey() {  # the page area shows the frame's plain panel, not a photo
  read -r r g b < <("$W/xshot" "$win" $(at 800 600))
  [ "$r" -eq "$g" ] && [ "$g" -eq "$b" ]
}
waitfor() {  # waitfor grey|photo SECONDS
  local end=$(( $(date +%s) + $2 ))
  while [ "$(date +%s)" -le "$end" ]; do
    if [ "$1" = grey ] && grey; then return 0; fi
    if [ "$1" = photo ] && ! grey; then return 0; fi
    sleep 0.1
  done
  return 1
}
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
waitfor photo 10 || fail "the photo named on the command line is not shown"
# Tabs: album at 152..257 of the strip (y 56), the photo right after it.
"$X" click "$win" $(at 200 56)
waitfor grey 5 || fail "a click on the album tab did not show the album"
"$X" click "$win" $(at 340 56)
waitfor photo 5 || fail "a click on the photo tab did not show the photo"
"$X" dnd "$win" $(at 1000 56) "$W/Evening hills.jpg" > /dev/null || fail "the strip refused a dropped photo"
sleep 1
"$X" move "$win" $(at 340 56)
sleep 0.8
"$W/xshot" "$win" "$SHOT" || fail "no screenshot"
if [ "$FULL" = 1 ]; then
  # The photo tab shown, then its close button (20 pixels left of the header's end).
  "$X" click "$win" $(at 340 56)
  sleep 0.5
  "$X" move "$win" $(at 345 56)
  sleep 0.3
  "$X" click "$win" $(at 419 56)
  waitfor grey 5 || fail "closing the shown photo did not bring the album back"
fi
# The window's close button, then Yes in the question.
"$X" click "$win" $(at 1585 12)
sleep 1
"$X" click "$win" $(at 689 573)
start=$(date +%s%N)
while kill -0 "$pid" 2>/dev/null; do
  if (( ($(date +%s%N) - start) / 1000000 > 5000 )); then fail "still running 5 s after Yes"; fi
  sleep 0.05
done
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "exit status $rc"
CASE

run_case() {  # run_case DPI SCALE FULL
  mkdir -p "$WORK/home$1"
  smoke_wizard_off "$WORK/home$1"
  env HOME="$WORK/home$1" XDG_CONFIG_HOME="$WORK/home$1/config" XDG_CACHE_HOME="$WORK/home$1/cache" QUORVANE_DPI="$1" \
    xvfb-run -a -s "-screen 0 $((1600 * $2))x$((1000 * $2))x24 -nolisten tcp" \
    bash "$WORK/case.sh" "$PROG" "$WORK" "$2" "$OUT/main-window-three-pages-dpi$2.png" "$3"
}
run_case 96 1 1
run_case 192 2 0
echo "smoke: photo opened, tabs switched, photo dropped, tab closed, window closed with Yes"
