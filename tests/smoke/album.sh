#!/usr/bin/env bash
# The album under a virtual X server with a private home: 300 generated photos in
# ~/Pictures/Shoot, the first of them a blue picture whose EXIF block carries a red thumbnail.
# The view-mode toggle switches to big thumbnails (whose first pass takes a large JPEG's
# embedded thumbnail). A click on the Pictures root shows the Shoot folder; a double click
# opens it and the grid fills; the first photo's cell turns red (the embedded thumbnail) and
# then blue (the full picture); the wheel scrolls the grid; a double click opens the preview on the blue photo,
# Right steps to the next photo, Esc closes the preview; the program is closed with Yes and a
# second start opens the Shoot folder again. Screenshots: album-smoke.png (96 dpi), and the
# album and its preview at 96 and 192 dpi (album-dpi1.png, album-preview-dpi1.png, -dpi2).
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
cc -O1 -o "$WORK/xthumbjpeg" "$HERE/xthumbjpeg.c" -ljpeg
cc -O1 -I"$HERE" -o "$WORK/xwatch" "$HERE/xwatch.c" -lX11
SHOOT="$WORK/photos"
mkdir -p "$SHOOT"
"$WORK/xthumbjpeg" "$SHOOT/000 blue.jpg" 6000 4000 2040f0 f02020
"$WORK/xphoto" "$SHOOT/photo a.jpg" 900 600 0
"$WORK/xphoto" "$SHOOT/photo b.jpg" 900 600 1
for i in $(seq 1 298); do
  if [ $((i % 2)) -eq 0 ]; then ln "$SHOOT/photo a.jpg" "$SHOOT/photo $(printf %03d "$i").jpg"
  else ln "$SHOOT/photo b.jpg" "$SHOOT/photo $(printf %03d "$i").jpg"; fi
done
rm "$SHOOT/photo a.jpg" "$SHOOT/photo b.jpg"
[ "$(ls "$SHOOT" | wc -l)" -eq 299 ] && "$WORK/xphoto" "$SHOOT/photo 299.jpg" 900 600 0

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 S=$3 OUT=$4 FULL=$5
X="$W/xdrive"
pid=
fail() {
  echo "FAIL: $*" >&2
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  exit 1
}
at() { echo $(($1 * S)) $(($2 * S)); }
pixel() { "$W/xshot" "$win" $(at "$1" "$2"); }
# Colour tests of a window point: red, blue, or the grid's dark ground.
is() {  # is red|blue|dark|photo X Y
  local r g b
  read -r r g b < <(pixel "$2" "$3") || return 1
  case $1 in
    red) [ "$r" -gt 150 ] && [ "$g" -lt 90 ] && [ "$b" -lt 90 ] ;;
    blue) [ "$b" -gt 150 ] && [ "$r" -lt 90 ] ;;
    dark) [ "$r" -lt 40 ] && [ "$g" -lt 40 ] && [ "$b" -lt 40 ] ;;
    photo) ! { [ "$r" -lt 40 ] && [ "$g" -lt 40 ] && [ "$b" -lt 40 ]; } ;;
  esac
}
waitfor() {  # waitfor SECONDS TEST X Y
  local end=$(( $(date +%s%N) / 1000000 + $1 * 1000 ))
  while [ $(( $(date +%s%N) / 1000000 )) -le "$end" ]; do
    is "$2" "$3" "$4" && return 0
    sleep 0.02
  done
  return 1
}
start() {
  "$PROG" &
  pid=$!
  win=$("$X" find 20) || fail "no window of class quorvane was mapped"
}
close_with_yes() {
  "$X" click "$win" $(at 1585 12)
  sleep 1
  "$X" click "$win" $(at 689 573)
  local t0=$(date +%s)
  while kill -0 "$pid" 2>/dev/null; do
    [ $(( $(date +%s) - t0 )) -gt 8 ] && fail "still running 8 s after Yes"
    sleep 0.1
  done
  wait "$pid" || fail "exit status $?"
  pid=
}
# Big thumbnails: the first photo's cell (after "..") and the middle of the window.
CELL2="620 290" MID="800 520"
start
sleep 2
"$X" click "$win" $(at 1579 124)
# The third root row of the tree is Pictures; its listing shows the Shoot folder.
"$X" click "$win" $(at 70 146)
sleep 1.5
"$W/xwatch" "$win" $(at 620 290) 30000 > "$W/seen$S" &
watch=$!
"$X" dblclick "$win" $(at 406 255)
wait "$watch" || fail "the first photo's cell did not turn red, then blue (saw: $(tr '\n' ' ' < "$W/seen$S"))"
sleep 1
for p in "830 290" "1250 290" "620 520" "1250 520"; do is photo $p || fail "the grid did not fill at $p"; done
"$X" move "$win" $(at 900 700)
sleep 0.5
[ "$FULL" = 1 ] && "$W/xshot" "$win" "$OUT/album-smoke.png"
"$W/xshot" "$win" "$OUT/album-dpi$S.png"
# The wheel scrolls: the blue cell moves away, and back.
for i in 1 2 3; do "$X" click "$win" $(at 900 500) 5; done
sleep 0.8
is blue $CELL2 && fail "the wheel did not scroll the grid"
for i in 1 2 3 4 5 6; do "$X" click "$win" $(at 900 500) 4; done
waitfor 5 blue $CELL2 || fail "the wheel did not scroll back"
# Preview: a double click on the blue photo, then Right, then Esc.
"$X" dblclick "$win" $(at 620 290)
waitfor 5 blue $MID || fail "a double click did not open the preview on the blue photo"
sleep 0.5
"$W/xshot" "$win" "$OUT/album-preview-dpi$S.png"
"$X" keys "$win" Right
sleep 1
is blue $MID && fail "Right did not step to the next photo"
"$X" keys "$win" Escape
sleep 1
is photo $CELL2 || fail "Esc did not close the preview"
if [ "$FULL" = 1 ]; then
  close_with_yes
  # A second start opens the folder of the last run.
  start
  waitfor 20 blue $CELL2 || fail "the second start did not reopen the Shoot folder"
fi
kill -9 "$pid" 2>/dev/null || true
CASE

run_case() {  # run_case DPI SCALE FULL
  local home="$WORK/home$1"
  mkdir -p "$home/Pictures" "$home/Desktop" "$home/Documents"
  cp -al "$SHOOT" "$home/Pictures/Shoot"
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" QUORVANE_DPI="$1" \
    xvfb-run -a -s "-screen 0 $((1600 * $2))x$((1000 * $2))x24 -nolisten tcp" \
    bash "$WORK/case.sh" "$PROG" "$WORK" "$2" "$OUT" "$3"
}
run_case 96 1 1
run_case 192 2 0
echo "smoke: folder chosen, grid filled, thumbnail then full picture, wheel, preview stepped and closed, folder reopened"
