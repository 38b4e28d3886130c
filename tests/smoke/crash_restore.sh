#!/usr/bin/env bash
# Crash recovery with the real program under a virtual X server: a photo is opened (the status
# file lists its page), two film steps are recorded through the command panel's exposure menu
# (the status file then lists three), the process is killed with SIGKILL, and a new start is
# answered Yes (XTEST key) to "crashfound": the page comes back showing the same pixels as
# before the kill, and the status file lists it again. Screenshots: crash-before-kill-dpi1.png
# and crash-restored-dpi1.png in the build tree.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1200 800 1

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 OUT=$3
X="$W/xdrive"
STATUS="$XDG_CACHE_HOME/Quorvane/tmp/QWStatus.flg"
pid=
fail() {
  echo "FAIL: $*" >&2
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  exit 1
}
# The view lies 182 pixels right of and 74 below the back buffer's corner.
at() { echo $(($1 + 182)) $(($2 + 74)); }
colours() {  # the view's colours at a few points, one line
  local out=
  for p in "300 250" "588 472" "700 600" "450 520"; do out="$out $("$W/xshot" "$win" $(at $p))"; done
  echo "$out"
}
# near "A" "B": the colour lists differ by at most 2 per channel (the journal keeps pixels in
# a packed form that may round a level).
near() {
  local a=($1) b=($2) i d
  [ "${#a[@]}" -eq "${#b[@]}" ] || return 1
  for i in "${!a[@]}"; do
    d=$((a[i] - b[i]))
    [ "${d#-}" -le 2 ] || return 1
  done
}
# waitsize BYTES SECONDS: the status file has that size (N = 1 and S steps).
waitsize() {
  local end=$(( $(date +%s) + $2 ))
  while [ "$(date +%s)" -le "$end" ]; do
    [ "$(stat -c %s "$STATUS" 2>/dev/null || echo 0)" -eq "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

"$PROG" o "$W/Harbour.jpg" &
pid=$!
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
waitsize $((2 + 1026 + 1120)) 20 || fail "opening the photo did not write the status file with one step"
sleep 1
# Two recorded steps: the exposure button (left column, 2 + 87, 74 + 290) opens its menu, F its
# film dialog, Return its OK.
for step in 2 3; do
  "$X" click "$win" $((2 + 87)) $((74 + 290))
  sleep 1
  "$X" keys "$win" f
  sleep 2
  "$X" keys "$win" Return
  waitsize $((2 + 1026 + step * 1120)) 20 || fail "film step $((step - 1)) did not reach the status file"
  sleep 1
done
before=$(colours)
"$W/xshot" "$win" "$OUT/crash-before-kill-dpi1.png" || fail "no screenshot"
kill -9 "$pid"
wait "$pid" 2>/dev/null
pid=
[ -f "$STATUS" ] || fail "the status file did not survive the crash"

"$PROG" &
pid=$!
win=$("$X" find 20) || fail "no window after the new start"
# The question comes at the first tick of the start-up; Y answers Yes.
end=$(( $(date +%s) + 30 ))
restored=
while [ "$(date +%s)" -le "$end" ]; do
  sleep 1
  "$X" keys "$win" y 2>/dev/null || true
  sleep 1
  now=$(colours)
  if near "$now" "$before"; then restored=1; break; fi
done
[ -n "$restored" ] || fail "the page did not come back with its last pixels (saw:$now, wanted:$before)"
"$W/xshot" "$win" "$OUT/crash-restored-dpi1.png" || fail "no screenshot"
# Then the album is not the page shown, and the restored page is listed again with its fresh
# journal: one step.
waitsize $((2 + 1026 + 1120)) 10 || fail "the restored page is not listed in a new status file"
kill -9 "$pid"
wait "$pid" 2>/dev/null
pid=
exit 0
CASE

mkdir -p "$WORK/home"
smoke_wizard_off "$WORK/home"
env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/home/cache" QUORVANE_DPI=96 \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  bash "$WORK/case.sh" "$PROG" "$WORK" "$OUT"
echo "smoke: photo edited, process killed, page restored with the same pixels"
