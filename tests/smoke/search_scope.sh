#!/usr/bin/env bash
# The search-scope dialog under a virtual X server with a private home: the album menu's
# "Catalogue folders..." opens the check tree of the fixed drives, a click ticks the first
# folder below "/", OK tells that the scope takes effect at the next start ("restartneed"),
# and config.dat then holds that folder. Screenshots of the ticked tree at 96 and 192 dpi:
# search-scope.png and search-scope-dpi2.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
# The folder the click ticks: the first visible folder of "/" in the tree's order (links
# followed, names compared with ASCII capitals folded).
FIRST=$(python3 - <<'PY'
import os
names = [n for n in os.listdir('/') if not n.startswith('.') and os.path.isdir('/' + n)]
print(sorted(names, key=lambda n: (n.translate(str.maketrans('ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')), len(n), n))[0])
PY
)

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 S=$3 OUT=$4 SHOT=$5
X="$W/xdrive"
pid=
fail() {
  echo "FAIL: $*" >&2
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  exit 1
}
at() { echo $(($1 * S)) $(($2 * S)); }
accent() {  # the theme's blue at a window point
  local r g b
  read -r r g b < <("$W/xshot" "$win" $(at "$1" "$2")) || return 1
  [ "$b" -gt 150 ] && [ "$r" -lt 150 ] && [ "$b" -gt $((r + 50)) ]
}
"$PROG" &
pid=$!
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
sleep 2
"$X" click "$win" $(at 336 100)
sleep 0.8
"$X" click "$win" $(at 461 259)
sleep 1.5
accent 681 358 && fail "a folder was ticked before any click"
"$X" click "$win" $(at 720 358)
sleep 0.6
"$X" move "$win" $(at 1000 900)
sleep 0.6
accent 681 358 || fail "the click did not tick the first folder"
"$W/xshot" "$win" "$OUT/$SHOT"
"$X" click "$win" $(at 708 739)
sleep 1.2
accent 622 495 || fail "OK did not show the restart message"
"$X" click "$win" $(at 798 573)
sleep 1
kill -9 "$pid" 2>/dev/null || true
CASE

run_case() {  # run_case DPI SCALE SHOT
  local home="$WORK/home$1"
  mkdir -p "$home/Pictures" "$home/Desktop" "$home/Documents"
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" QUORVANE_DPI="$1" \
    xvfb-run -a -s "-screen 0 $((1600 * $2))x$((1000 * $2))x24 -nolisten tcp" \
    bash "$WORK/case.sh" "$PROG" "$WORK" "$2" "$OUT" "$3"
  # config.dat: the search scope is a list of 2048-byte records of UTF-16 paths.
  python3 - "$home/config/Quorvane/config.dat" "/$FIRST/" <<'PY' || { echo "FAIL: config.dat does not hold /$FIRST/" >&2; exit 1; }
import sys
data = open(sys.argv[1], 'rb').read()
want = sys.argv[2].encode('utf-16-le') + b'\0\0'
sys.exit(0 if want in data else 1)
PY
}
run_case 96 1 search-scope.png
run_case 192 2 search-scope-dpi2.png
echo "smoke: scope dialog opened from the album menu, a folder ticked, restart told, config.dat holds /$FIRST/"
