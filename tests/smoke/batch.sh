#!/usr/bin/env bash
# The album's batch under a virtual X server with a private home: ~/Pictures holds three
# generated photos. All are selected (Ctrl+A), the tool bar's Batch opens the batch dialog
# (screenshot batch-dialog.png, -dpi2 at 192 dpi), "Add a number" is ticked so that the new
# files do not meet the photos' own names, and Go! writes three JPEGs beside them that decode
# at the photos' sizes; the dialog closes when the run is through.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 S=$3 OUT=$4 HOMEDIR=$5 SUFFIX=$6
X="$W/xdrive"
pid=
fail() {
  echo "FAIL: $*" >&2
  "$W/xshot" "$win" "$OUT/batch-failed$SUFFIX.png" 2>/dev/null
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  exit 1
}
at() { echo $(($1 * S)) $(($2 * S)); }
pixel() { "$W/xshot" "$win" $(at "$1" "$2"); }
dark() {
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
"$PROG" &
pid=$!
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
sleep 2
"$X" click "$win" $(at 1579 124)
"$X" click "$win" $(at 70 146)
sleep 1.5
"$X" click "$win" $(at 406 255)
sleep 0.3
"$X" keys "$win" ctrl+a
sleep 0.5
# Batch: the fifth tool of the bar right of the 300-pixel folder column.
"$X" click "$win" $(at 617 109)
sleep 2
"$W/xshot" "$win" "$OUT/batch-dialog$SUFFIX.png" || fail "no screenshot"
dark 800 500 && fail "the batch dialog did not open"
# The dialog (630 x 513 at 96 dpi) is centred: "Add a number" (template 214, 180), then Go!
# (template 290, 283).
"$X" click "$win" $(at 816 573)
sleep 0.5
"$W/xshot" "$win" "$OUT/batch-dialog-number$SUFFIX.png"
"$X" click "$win" $(at 964 743)
# The grid lists the photos by name: Beach is file 1, Forest 2, Harbour 3.
for name in Beach.001 Forest.002 Harbour.003; do
  waitfile 20 "$P/$name.jpg" || fail "no output $name.jpg"
done
sleep 2
kill -9 "$pid" 2>/dev/null || true
CASE

run_case() {  # run_case DPI SCALE SUFFIX
  local home="$WORK/home$1"
  mkdir -p "$home/Pictures" "$home/Desktop" "$home/Documents"
  "$WORK/xphoto" "$home/Pictures/Beach.jpg" 900 600 0
  "$WORK/xphoto" "$home/Pictures/Forest.jpg" 600 800 1
  "$WORK/xphoto" "$home/Pictures/Harbour.jpg" 1000 700 2
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME= QUORVANE_DPI="$1" \
    xvfb-run -a -s "-screen 0 $((1600 * $2))x$((1000 * $2))x24 -nolisten tcp" \
    bash "$WORK/case.sh" "$PROG" "$WORK" "$2" "$OUT" "$home" "$3"
  python3 - "$home/Pictures" <<'PY'
import struct, sys, os
folder = sys.argv[1]
sizes = {'Beach': (900, 600), 'Forest': (600, 800), 'Harbour': (1000, 700)}
outs = sorted(f for f in os.listdir(folder) if f.count('.') == 2 and f.endswith('.jpg'))
assert len(outs) == 3, outs
for f in outs:
    data = open(os.path.join(folder, f), 'rb').read()
    assert data[:2] == b'\xff\xd8' and data[-2:] == b'\xff\xd9', f + ': not a whole JPEG'
    pos = 2
    while True:
        marker, n = struct.unpack('>2sH', data[pos:pos + 4])
        if marker[1] in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack('>HH', data[pos + 5:pos + 9])
            break
        pos += 2 + n
    assert (w, h) == sizes[f.split('.')[0]], (f, w, h)
print('outputs', outs)
PY
}
run_case 96 1 ""
run_case 192 2 "-dpi2"
echo "smoke: three photos selected, Batch opened its dialog, Go! wrote three JPEGs that decode"
