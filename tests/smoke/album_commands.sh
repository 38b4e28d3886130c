#!/usr/bin/env bash
# The grid's file commands under a virtual X server with a private home: ~/Pictures holds the
# folders A (one photo) and B (empty). Big thumbnails; A opens, its photo is copied with Ctrl+C;
# ".." leads back, B opens and Ctrl+V copies the photo there; in B the photo is deleted with
# Delete: it goes to the Trash (file and .trashinfo) and its cell empties as the folder watch
# reports the change. Back in A, F2 shows the rename dialog and the EXIF corner the property
# dialog; the photo dragged onto a small XDND target arrives there as its file URI. Screenshots: album-rename.png and album-property.png (96 dpi), -dpi2 at 192 dpi.
set -euo pipefail
PROG="$(realpath "$1")"
OUT="$(dirname "$(dirname "$PROG")")"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cc -O1 -o "$WORK/xdrive" "$HERE/xdrive.c" -lXtst -lX11
cc -O1 -I"$HERE" -o "$WORK/xshot" "$HERE/xshot.c" -lX11 -lpng
cc -O1 -o "$WORK/xphoto" "$HERE/xphoto.c" -ljpeg -lm

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 S=$3 OUT=$4 HOMEDIR=$5 SUFFIX=$6
X="$W/xdrive"
pid=
fail() {
  echo "FAIL: $*" >&2
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  exit 1
}
at() { echo $(($1 * S)) $(($2 * S)); }
pixel() { "$W/xshot" "$win" $(at "$1" "$2"); }
dark() {  # the grid's ground at a window point
  local r g b
  read -r r g b < <(pixel "$1" "$2") || return 1
  [ "$r" -lt 40 ] && [ "$g" -lt 40 ] && [ "$b" -lt 40 ]
}
waitfile() {  # waitfile SECONDS PATH
  local n=$(( $1 * 10 ))
  while [ "$n" -gt 0 ]; do [ -e "$2" ] && return 0; sleep 0.1; n=$((n - 1)); done
  return 1
}
P="$HOMEDIR/Pictures"
FIRST="406 255" SECOND="620 290"
"$PROG" &
pid=$!
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
sleep 2
"$X" click "$win" $(at 1579 124)
"$X" click "$win" $(at 70 146)
sleep 1.5
"$X" dblclick "$win" $(at $FIRST)
sleep 1.5
"$X" click "$win" $(at $SECOND)
sleep 0.3
"$X" keys "$win" ctrl+c
sleep 0.3
"$X" dblclick "$win" $(at $FIRST)
sleep 1.5
"$X" dblclick "$win" $(at $SECOND)
sleep 1.5
"$X" keys "$win" ctrl+v
waitfile 5 "$P/B/sunset.jpg" || fail "Ctrl+V did not copy the photo into B"
cmp -s "$P/A/sunset.jpg" "$P/B/sunset.jpg" || fail "the copy differs from the photo"
sleep 1
dark $SECOND && fail "the pasted photo does not show in B"
"$X" click "$win" $(at $SECOND)
sleep 0.3
"$X" keys "$win" Delete
waitfile 5 "$HOMEDIR/.local/share/Trash/files/sunset.jpg" || fail "Delete did not put the photo in the Trash"
[ -e "$HOMEDIR/.local/share/Trash/info/sunset.jpg.trashinfo" ] || fail "no .trashinfo for the deleted photo"
[ -e "$P/B/sunset.jpg" ] && fail "the deleted photo is still in B"
n=0
until dark $SECOND; do
  n=$((n + 1)); [ "$n" -gt 30 ] && fail "the grid did not follow the deletion"
  sleep 0.1
done
"$X" dblclick "$win" $(at $FIRST)
sleep 1.5
"$X" dblclick "$win" $(at $FIRST)
sleep 1.5
"$X" click "$win" $(at $SECOND)
sleep 0.3
"$X" keys "$win" F2
sleep 1.5
dark 800 530 && fail "F2 did not show the rename dialog"
"$W/xshot" "$win" "$OUT/album-rename$SUFFIX.png"
"$X" keys "$win" Escape
sleep 1
# The EXIF corner: the top-left of the photo's picture.
"$X" click "$win" $(at 522 228)
sleep 1.5
dark 800 600 && fail "the EXIF corner did not open the property dialog"
"$W/xshot" "$win" "$OUT/album-property$SUFFIX.png"
"$X" keys "$win" Escape
sleep 0.5
# Drag out: the selected photo is dragged onto a small XDND target and arrives as a file URI.
"$X" dndtarget $((1000 * S)) $((600 * S)) $((300 * S)) $((200 * S)) 15 > "$W/dropped$S" &
target=$!
sleep 0.5
"$X" drag "$win" $(at 616 259) $((534 * S)) $((441 * S))
wait "$target" || fail "nothing was dropped on the XDND target"
grep -q "^file://.*/Pictures/A/sunset.jpg" "$W/dropped$S" || fail "the drop was not the photo's file URI: $(cat "$W/dropped$S")"
kill -9 "$pid" 2>/dev/null || true
CASE

run_case() {  # run_case DPI SCALE SUFFIX
  local home="$WORK/home$1"
  mkdir -p "$home/Pictures/A" "$home/Pictures/B" "$home/Desktop" "$home/Documents"
  "$WORK/xphoto" "$home/Pictures/A/sunset.jpg" 900 600 0
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME= QUORVANE_DPI="$1" \
    xvfb-run -a -s "-screen 0 $((1600 * $2))x$((1000 * $2))x24 -nolisten tcp" \
    bash "$WORK/case.sh" "$PROG" "$WORK" "$2" "$OUT" "$home" "$3"
}
run_case 96 1 ""
run_case 192 2 "-dpi2"
echo "smoke: copied and pasted into another folder, deleted to the Trash with the grid following, rename and property dialogs shown, photo dragged out as a file URI"
