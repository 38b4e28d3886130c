#!/usr/bin/env bash
# Starts the program under a virtual X server, waits until its window is mapped and drawn,
# closes it the way a window manager does (WM_DELETE_WINDOW) and expects it to end with
# status 0 within 5 seconds. Once at the server's resolution through shared memory, once at
# 192 dpi (2x scaling) through plain XPutImage.
set -euo pipefail
PROG="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cc -O1 -o "$WORK/xprobe" "$HERE/xprobe.c" -lX11
mkdir -p "$WORK/home"

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1
PROBE=$2
"$PROG" &
pid=$!
fail() {
  echo "FAIL: $*" >&2
  kill -9 "$pid" 2>/dev/null
  exit 1
}
win=$("$PROBE" find 20) || fail "no window of class quorvane was mapped"
"$PROBE" drawn "$win" 20 || fail "the window shows no drawing"
"$PROBE" close "$win" || fail "could not send WM_DELETE_WINDOW"
start=$(date +%s%N)
while kill -0 "$pid" 2>/dev/null; do
  if (( ($(date +%s%N) - start) / 1000000 > 5000 )); then fail "still running 5 s after the close"; fi
  sleep 0.05
done
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "exit status $rc"
CASE

run_case() {
  # -br: a black root, so that a window that was never drawn reads as one colour.
  env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" "$@" \
    xvfb-run -a -s "-screen 0 1600x1000x24 -br -nolisten tcp" \
    bash "$WORK/case.sh" "$PROG" "$WORK/xprobe"
}

run_case QUORVANE_XSHM=1
run_case QUORVANE_DPI=192 QUORVANE_XSHM=0
echo "smoke: window mapped, drawn and closed"
