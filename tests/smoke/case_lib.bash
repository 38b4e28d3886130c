# Sourced by a smoke case running under the virtual X server (see program_smoke.bash, whose
# exported PROG, OUT and WORK it uses). Before sourcing, a case may set FAILSHOT (the name of
# the screenshot a failure leaves in OUT), ORIGIN ("X Y": where the coordinates that colour and
# at take begin, in 1600 x 1000 window points) and SCALE (window pixels per point).
# start_program starts the program and sets pid and win.
W=$WORK
X="$W/xdrive"
: "${FAILSHOT:=smoke-failed.png}" "${ORIGIN:=0 0}" "${SCALE:=1}"
win=""
pid=""
fail() {
  echo "FAIL: $*" >&2
  [ -n "$win" ] && "$W/xshot" "$win" "$OUT/$FAILSHOT" 2>/dev/null
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  exit 1
}
start_program() {  # start_program ARGUMENTS...; the window must map within FIND_SECONDS (20)
  "$PROG" "$@" &
  pid=$!
  win=$("$X" find "${FIND_SECONDS:-20}") || fail "no window of class quorvane was mapped"
}
at() {
  local ox oy
  read -r ox oy <<<"$ORIGIN"
  echo $((($1 + ox) * SCALE)) $((($2 + oy) * SCALE))
}
colour() { "$W/xshot" "$win" $(at "$1" "$2"); }
sum() { local r g b; read -r r g b <<<"$1"; echo $((r + g + b)); }
# The window rectangle (X, Y, W, H) from one grab, as "x y R G B" lines in window points.
grab() {
  local x0=$1 y0=$2 w=$(($3 * SCALE)) h=$(($4 * SCALE))
  "$W/xshot" "$win" $(at "$x0" "$y0") "$w" "$h" |
    awk -v x0="$x0" -v y0="$y0" -v w="$w" -v s="$SCALE" \
      '{ i = NR - 1; px = i % w; py = int(i / w); if (px % s == 0 && py % s == 0) print x0 + px / s, y0 + py / s, $0 }'
}
light() {  # a menu's box is light grey; panels and photos around it are not
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -ge 200 ] && [ "$g" -ge 200 ] && [ "$b" -ge 200 ]
}
dark() {
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -le 8 ] && [ "$g" -le 8 ] && [ "$b" -le 8 ]
}
changed() { [ "$(colour "$1" "$2")" != "$3" ]; }
same() { [ "$(colour "$1" "$2")" = "$3" ]; }
brighter() { [ "$(sum "$(colour "$1" "$2")")" -gt $(($(sum "$3") + 15)) ]; }
until_() {  # until_ SECONDS COMMAND...: the command succeeds within the time
  local end=$(($(date +%s) + $1))
  shift
  while [ "$(date +%s)" -le "$end" ]; do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# waitfor light|dark X Y SECONDS: the point turns light, or stops being light.
waitfor() {
  if [ "$1" = light ]; then until_ "$4" light "$2" "$3"; else until_ "$4" eval "! light $2 $3"; fi
}
waitchange() { until_ "$4" changed "$1" "$2" "$3"; }  # waitchange X Y "R G B" SECONDS
waitsame() { until_ "$4" same "$1" "$2" "$3"; }       # waitsame X Y "R G B" SECONDS
waitbrighter() { until_ "$4" brighter "$1" "$2" "$3"; }  # brighter than the colour by more than 15
waitfile() { until_ "$2" test -s "$1"; }              # waitfile PATH SECONDS
# The window's close button, then Yes to every question until the program ends (15 s); a
# non-zero exit status fails. Window points, whatever ORIGIN says.
close_program() {
  local start
  "$X" click "$win" $((1585 * SCALE)) $((12 * SCALE))
  start=$(date +%s%N)
  while kill -0 "$pid" 2>/dev/null; do
    if ((($(date +%s%N) - start) / 1000000 > 15000)); then fail "still running 15 s after Yes"; fi
    sleep 1
    kill -0 "$pid" 2>/dev/null && "$X" click "$win" $((689 * SCALE)) $((573 * SCALE)) 2>/dev/null
  done
  wait "$pid" || fail "exit status $?"
}
# Opens the photo in the editor and dismisses what greets it (the fix-it wizard may).
start_editor() {  # start_editor PHOTO
  start_program o "$1"
  sleep 3
  "$X" keys "$win" Escape
  sleep 1
}
