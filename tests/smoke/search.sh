#!/usr/bin/env bash
# The catalogue search under a virtual X server with a private home: five photos in one scope
# folder, three blue ones taken in 2019 and two red ones taken in 2021 (EXIF make and date
# written by exiftool). After the photo scan the "Catalogue" tab shows the date branch; its
# year 2019 fills the grid with the three blue photos and nothing else, the year 2021 with the
# two red ones. Screenshots of the 2019 search at 96 and 192 dpi: search-smoke.png and
# search-smoke-dpi2.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
command -v exiftool >/dev/null || { echo "FAIL: exiftool (libimage-exiftool-perl) is missing" >&2; exit 1; }
cc -O1 -o "$WORK/xthumbjpeg" "$HERE/xthumbjpeg.c" -ljpeg
SHOTS="$WORK/photos"
mkdir -p "$SHOTS"
for i in 1 2 3; do
  "$WORK/xthumbjpeg" "$SHOTS/y2019_$i.jpg" 900 600 2040f0 2040f0
  exiftool -q -overwrite_original -Make=Canon -Model=EOS -FNumber=4 -ExposureTime=0.01 \
    -DateTimeOriginal="2019:0$((i + 2)):1$i 10:00:00" "$SHOTS/y2019_$i.jpg"
done
for i in 1 2; do
  "$WORK/xthumbjpeg" "$SHOTS/y2021_$i.jpg" 900 600 f02020 f02020
  exiftool -q -overwrite_original -Make=Nikon -FNumber=8 -DateTimeOriginal="2021:07:0$i 10:00:00" "$SHOTS/y2021_$i.jpg"
done

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 S=$3 OUT=$4 SHOT=$5 DB=$6
X="$W/xdrive"
pid=
fail() {
  echo "FAIL: $*" >&2
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  exit 1
}
at() { echo $(($1 * S)) $(($2 * S)); }
is() {  # is red|blue|dark X Y
  local r g b
  read -r r g b < <("$W/xshot" "$win" $(at "$2" "$3")) || return 1
  case $1 in
    red) [ "$r" -gt 150 ] && [ "$g" -lt 90 ] && [ "$b" -lt 90 ] ;;
    blue) [ "$b" -gt 150 ] && [ "$r" -lt 90 ] ;;
    dark) [ "$r" -lt 40 ] && [ "$g" -lt 40 ] && [ "$b" -lt 40 ] ;;
  esac
}
waitfor() {  # waitfor SECONDS TEST X Y
  local end=$(( $(date +%s) + $1 ))
  while [ "$(date +%s)" -le "$end" ]; do
    is "$2" "$3" "$4" && return 0
    sleep 0.1
  done
  return 1
}
"$PROG" &
pid=$!
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
# The scan saves the index, then reports to the catalogue.
for i in $(seq 1 200); do [ -s "$DB" ] && break; sleep 0.1; done
[ -s "$DB" ] || fail "the photo scan did not save PhotoScan.db"
sleep 1.5
"$X" click "$win" $(at 117 978)      # the Catalogue tab
sleep 1
"$X" click "$win" $(at 20 115)       # the expander of "By date"
sleep 0.8
"$X" click "$win" $(at 80 135)       # 2019
waitfor 10 blue 356 207 || fail "the year 2019 did not fill the grid"
for p in "467 207" "576 207"; do waitfor 5 blue $p || fail "a 2019 photo is missing at $p"; done
is dark 686 207 || fail "the 2019 search shows a fourth photo"
"$X" move "$win" $(at 900 700)
sleep 0.6
"$W/xshot" "$win" "$OUT/$SHOT"
# Back into the tree first: coming from the grid, the tree takes a press only after a move.
"$X" move "$win" $(at 80 300)
sleep 0.3
"$X" click "$win" $(at 80 155)       # 2021
waitfor 10 red 356 207 || fail "the year 2021 did not fill the grid"
waitfor 5 red 467 207 || fail "the second 2021 photo is missing"
is dark 576 207 || fail "the 2021 search shows a third photo"
kill -9 "$pid" 2>/dev/null || true
CASE

run_case() {  # run_case DPI SCALE SHOT
  local home="$WORK/home$1"
  mkdir -p "$home/Pictures" "$home/Desktop" "$home/Documents" "$home/config/Quorvane"
  cp -a "$SHOTS" "$home/Pictures/Shots"
  # config.dat: version 1, no favourites, no last folder, one scope folder (1024 units).
  python3 - "$home/config/Quorvane/config.dat" "$home/Pictures/Shots/" <<'PY'
import struct, sys
path = sys.argv[2].encode('utf-16-le')
open(sys.argv[1], 'wb').write(bytes([1]) + struct.pack('<HHH', 0, 0, 1) + path + b'\0' * (2048 - len(path)))
PY
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" QUORVANE_DPI="$1" \
    xvfb-run -a -s "-screen 0 $((1600 * $2))x$((1000 * $2))x24 -nolisten tcp" \
    bash "$WORK/case.sh" "$PROG" "$WORK" "$2" "$OUT" "$3" "$home/config/Quorvane/PhotoScan.db"
}
run_case 96 1 search-smoke.png
run_case 192 2 search-smoke-dpi2.png
echo "smoke: after the scan the year 2019 lists its three photos and 2021 its two"
