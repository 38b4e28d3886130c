#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and drives the geometry
# commands like a user (XTEST): "transform" opens its menu, its straighten item opens the
# rotation dialog (screenshot build/smoke-editor-rotate.png), whose slider turns the preview
# and Escape closes; then the canvas-size item: a wider width, the top-left anchor and OK put
# black fill right of the picture, and Ctrl+Z takes it away again.
set -euo pipefail
PROG="$(realpath "$1")"
OUT="$(dirname "$(dirname "$PROG")")"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cc -O1 -o "$WORK/xdrive" "$HERE/xdrive.c" -lXtst -lX11
cc -O1 -I"$HERE" -o "$WORK/xshot" "$HERE/xshot.c" -lX11 -lpng
cc -O1 -o "$WORK/xphoto" "$HERE/xphoto.c" -ljpeg -lm
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0
# Ctrl held the way a hand holds it: the program reads the modifier's state when it takes the
# letter's event, so the modifier must still be down then (xdrive releases it at once).
cat > "$WORK/xchord.c" <<'C'
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <time.h>
static void Nap(void) { struct timespec t = {0, 250000000L}; nanosleep(&t, 0); }
int main(int argc, char** argv) {
  Display* d = XOpenDisplay(0);
  if (!d || argc != 2) return 2;
  KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), key = XKeysymToKeycode(d, XStringToKeysym(argv[1]));
  if (!key) return 1;
  XTestFakeKeyEvent(d, ctrl, True, 0), XSync(d, False), Nap();
  XTestFakeKeyEvent(d, key, True, 0), XSync(d, False), Nap();
  XTestFakeKeyEvent(d, key, False, 0), XSync(d, False), Nap();
  XTestFakeKeyEvent(d, ctrl, False, 0), XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
C
cc -O1 -o "$WORK/xchord" "$WORK/xchord.c" -lXtst -lX11

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 OUT=$3
X="$W/xdrive"
"$PROG" o "$W/Harbour.jpg" &
pid=$!
fail() {
  echo "FAIL: $*" >&2
  "$W/xshot" "$win" "$OUT/smoke-editor-geometry-failed.png" 2>/dev/null
  kill -9 "$pid" 2>/dev/null
  exit 1
}
colour() { "$W/xshot" "$win" "$1" "$2"; }
dark() {
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -le 8 ] && [ "$g" -le 8 ] && [ "$b" -le 8 ]
}
light() {
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" -ge 200 ] && [ "$g" -ge 200 ] && [ "$b" -ge 200 ]
}
until_() {  # until_ SECONDS COMMAND...
  local end=$(( $(date +%s) + $1 ))
  shift
  while [ "$(date +%s)" -le "$end" ]; do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
changed() { [ "$(colour "$1" "$2")" != "$3" ]; }
same() { [ "$(colour "$1" "$2")" = "$3" ]; }

win=$("$X" find 20) || fail "no window of class quorvane was mapped"
sleep 3
"$X" keys "$win" Escape
sleep 1
# The editor page lies at (2, 74) of the 1600 x 1000 window; "transform" is the command
# panel's first button (page y 140 to 240).
ground=$(colour 1400 560)
transform() {
  "$X" click "$win" 89 264
  until_ 10 light 230 226 || fail "the transform menu did not open"
}

# Straighten: the fifth item, by the keyboard.
transform
"$X" keys "$win" Down Down Down Down Down Return
# The dialog covers the page less its margins; its preview area is black around the picture.
until_ 10 dark 75 160 || fail "the rotation dialog did not open"
sleep 1
before=$(colour 288 173)
# Drag the slider's thumb to the right: the preview turns and black corners appear.
"$X" drag "$win" 643 912 30 0
until_ 15 changed 288 173 "$before" || fail "the preview did not turn"
sleep 1
"$W/xshot" "$win" "$OUT/smoke-editor-rotate.png" || fail "no screenshot"
"$X" keys "$win" Escape
until_ 10 same 1400 560 "$ground" || fail "Escape did not close the rotation dialog"

# Canvas size by its letter: a small dialog centred on the window (its top-left corner at
# (630, 373)), the width edit at (719, 452), the anchor grid's top-left cell at (859, 464).
sky=$(colour 700 420)
transform
"$X" keys "$win" c
until_ 10 changed 700 420 "$sky" || fail "the canvas size dialog did not open"
sleep 0.5
"$X" click "$win" 719 452
"$W/xchord" a
"$X" keys "$win" 2 0 0 0
"$X" click "$win" 859 464
sleep 0.5
# The view keeps its zoom: the picture's right edge was at x 1352 and the new area begins there.
edge=$(colour 1352 500)
dark 1352 500 && fail "black before the canvas grew"
"$X" click "$win" 714 611
until_ 10 dark 1352 500 || fail "no black fill right of the picture"
"$W/xchord" z
until_ 10 same 1352 500 "$edge" || fail "Ctrl+Z did not take the new area away ($edge, now $(colour 1352 500))"
CASE

mkdir -p "$WORK/home"
env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/home/cache" QUORVANE_DPI=96 \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$WORK/case.sh" "$PROG" "$WORK" "$OUT"
echo "smoke: the rotation dialog opened and closed, the canvas grew with black fill and Ctrl+Z took it back"
