#!/usr/bin/env bash
# Runs the program under a virtual X server and uses its window the way a user does, with real
# pointer events (XTEST) and a file drag from a small XDND source (tests/smoke/xdrive.c):
# a double click on the title band restores the maximised window, its right and bottom edges
# resize it (never below 980 x 610), the title band moves it, and a file dragged over it is
# refused where nothing takes files (over the album page, which takes none). Then the window
# closes cleanly after its question is answered Yes. Last, the input tests that need a display run in a window of their own:
# a drop accepted by a sprite, keys and characters through the input method, the wheel and
# double clicks.
set -euo pipefail
PROG="$(realpath "$1")"
BIN="$(dirname "$PROG")"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cc -O1 -o "$WORK/xdrive" "$HERE/xdrive.c" -lXtst -lX11
mkdir -p "$WORK/home"
echo "a photo" > "$WORK/IMG 0001.jpg"

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1
X=$2
FILE=$3
"$PROG" &
pid=$!
fail() {
  echo "FAIL: $*" >&2
  kill -9 "$pid" 2>/dev/null
  exit 1
}
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
"$X" waitgeom "$win" 0 0 1600 1000 10 || fail "the window did not open maximised"
sleep 0.5

# Restore by a double click on the title band (away from the buttons).
"$X" dblclick "$win" 300 15
"$X" waitgeom "$win" 160 100 1280 800 5 || fail "a double click on the title band did not restore the window"

# The right edge 100 pixels to the right: it follows the pointer. The tab frame covers all
# but the outer two pixels of the border.
"$X" drag "$win" 1279 400 100 0
"$X" waitgeom "$win" 160 100 1379 800 5 || fail "dragging the right edge did not widen the window"

# The bottom edge far up: it stops above the minimum height.
"$X" drag "$win" 600 799 0 -400
read -r _ _ w h < <("$X" geom "$win")
{ [ "$h" -gt 610 ] && [ "$h" -le 650 ]; } || fail "the bottom edge went to height $h"
[ "$w" -eq 1379 ] || fail "the width changed to $w while the bottom edge moved"

# The title band moves the window.
"$X" drag "$win" 300 15 -60 -40
"$X" waitgeom "$win" 100 60 1379 "$h" 5 || fail "dragging the title band did not move the window"

# A file dragged over the window: nothing there takes files, so it is refused, and a drop
# sent all the same is declined.
set +e
"$X" dnd "$win" 600 300 "$FILE" > /dev/null
rc=$?
[ "$rc" -eq 10 ] || fail "the drag over the window was not refused (status $rc)"
"$X" dnd "$win" 600 300 "$FILE" force > /dev/null
rc=$?
[ "$rc" -eq 11 ] || fail "a refused drop was not declined (status $rc)"
set -e
kill -0 "$pid" 2>/dev/null || fail "the program ended during the drags"

# The close button is the rightmost of the three (25 x 25 at the top-right corner); the
# question it asks is centred in the window, Yes left of the middle below the text.
"$X" click "$win" 1364 12
sleep 1
"$X" click "$win" $((1379 / 2 - 111)) $((h / 2 + 73))
start=$(date +%s%N)
while kill -0 "$pid" 2>/dev/null; do
  if (( ($(date +%s%N) - start) / 1000000 > 5000 )); then fail "still running 5 s after the close button"; fi
  sleep 0.05
done
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "exit status $rc"
CASE

env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" QUORVANE_DPI=96 \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  bash "$WORK/case.sh" "$PROG" "$WORK/xdrive" "$WORK/IMG 0001.jpg"

TESTS="$BIN/qv_ui_tests"
if [ -x "$TESTS" ]; then
  env QV_XDRIVE="$WORK/xdrive" QV_XDRIVE_FILE="$WORK/IMG 0001.jpg" QUORVANE_DPI=96 \
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    "$TESTS" --gtest_filter='InputX11.*' --gtest_brief=1
else
  echo "frame and drop: qv_ui_tests is not built; the in-window input tests did not run" >&2
fi
echo "smoke: window restored, resized, moved, drops asked and closed by its frame"
