#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and uses the lens blur dialog
# like a user (XTEST): "enhancement", its blur sub-menu (B) and the lens blur item (L) open the
# dialog over the page; choosing "away from a point" in the depth menu changes the after view,
# and a click in the depth area moves the focus point and changes it again. Screenshot of the
# depth guide: build/smoke-editor-lensblur.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0

cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=smoke-editor-lensblur-failed.png
# The editor page, and the dialog covering it, begin at (2, 74) of the 1600 x 1000 window.
ORIGIN="2 74"
source "$HERE/case_lib.bash"
# A digest of the after view's pixels, from one grab.
view() { "$W/xshot" "$win" $(at 310 45) 1270 860 | md5sum; }
viewchanged() { [ "$(view)" != "$1" ]; }
# The preview has finished: the after view holds still for a while.
settled() {
  local a
  a=$(view)
  sleep 0.8
  [ "$(view)" = "$a" ]
}
start_editor "$W/Harbour.jpg"
photo=$(view)
"$X" click "$win" $(at 87 490)
until_ 10 light 200 452 || fail "the enhancement menu did not open"
"$X" keys "$win" b
sleep 0.5
"$X" keys "$win" l
until_ 15 viewchanged "$photo" || fail "the lens blur dialog did not open"
until_ 20 settled || fail "the first preview did not settle"
plain=$(view)

# The depth button, then the second item of its menu.
"$X" click "$win" $(at 170 322)
sleep 1
"$X" keys "$win" Down
"$X" keys "$win" Down
sleep 0.3
"$X" keys "$win" Return
until_ 20 viewchanged "$plain" || fail "tunnel mode did not change the after view"
until_ 20 settled || fail "the tunnel preview did not settle"
tunnel=$(view)

# A click near the top-left of the depth area moves the focus point there.
"$X" move "$win" $(at 45 372)
sleep 0.3
"$X" click "$win" $(at 45 372)
until_ 20 viewchanged "$tunnel" || fail "a click in the depth area did not change the after view"
until_ 20 settled || fail "the preview after the click did not settle"
"$W/xshot" "$win" "$OUT/smoke-editor-lensblur.png" || fail "no screenshot"
"$X" keys "$win" Escape
sleep 1
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "after view: plain ${plain%% *}, tunnel ${tunnel%% *}"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: the lens blur opened from the blur sub-menu; tunnel mode and a click in the depth area changed the after view"
