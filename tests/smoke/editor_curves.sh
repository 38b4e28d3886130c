#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and uses the curves dialog
# like a user (XTEST): the command panel's "exposure" menu opens it by its curve item; a click
# on the middle of the curve adds a point and a drag lifts it; the after view brightens; Enter
# keeps the result in the editor, and undo (Ctrl+Z, or Edit, Undo from the menu bar) brings the
# probed colour back. Screenshot of the
# dialog with its histogram: build/smoke-editor-curves.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0

cat > "$WORK/case.sh" <<'CASE'
set -u
# The editor page (and a dialog covering it) lies at (2, 74) of the 1600 x 1000 window.
FAILSHOT=smoke-editor-curves-failed.png ORIGIN="2 74"
source "$HERE/case_lib.bash"
start_editor "$W/Harbour.jpg"
# A point of the photo in the edit view, right of the command panel.
photo=$(colour 900 420)

# Exposure's menu, then its curve item by the item's letter: the dialog covers the page.
"$X" click "$win" $(at 87 290)
waitfor light 200 302 10 || fail "the exposure menu did not open"
"$X" keys "$win" p
waitfor dark 200 302 10 || fail "choosing the curve item did not close the menu"
waitchange 900 420 "$photo" 10 || fail "the curves dialog did not open"
sleep 1
# The after view shows the whole photo centred right of the dialog's column.
after=$(colour 960 470)

# The curve's middle: the plot's centre column; the curve is the light line in it.
cx=153
cy=""
best=0
for y in $(seq 290 326); do
  s=$(sum "$(colour $cx $y)")
  if [ "$s" -gt "$best" ]; then best=$s; cy=$y; fi
done
[ -n "$cy" ] && [ "$best" -ge 450 ] || fail "no curve line found in the plot's middle column"
# A click on the curve adds a point there; a drag lifts it.
"$X" move "$win" $(at $cx $((cy + 1)))
sleep 0.2
"$X" click "$win" $(at $cx $cy)
sleep 0.5
"$X" move "$win" $(at $cx $((cy + 1)))
sleep 0.2
"$X" drag "$win" $(at $cx $cy) 0 -70
waitbrighter 960 470 "$after" 15 || fail "the after view did not brighten after the drag"
sleep 1
"$W/xshot" "$win" "$OUT/smoke-editor-curves.png" || fail "no screenshot"
brighter=$(colour 960 470)

# Enter is OK: the page shows the brighter photo; undo brings the probed colour back.
"$X" keys "$win" Return
waitbrighter 900 420 "$photo" 10 || fail "the edit view does not show the brighter photo after OK"
"$X" keys "$win" ctrl+z
if ! waitsame 900 420 "$photo" 3; then
  # The page's own shortcut did not come through: the menu bar's Edit, Undo does the same.
  "$X" click "$win" $(at 87 20)
  waitfor light 190 30 10 || fail "the menu bar did not open"
  "$X" move "$win" $(at 190 30)
  sleep 1
  "$X" keys "$win" u
fi
waitsame 900 420 "$photo" 15 || fail "undo did not restore the probed colour ($(colour 900 420) vs $photo)"

kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "after view $after -> $brighter"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: the curves dialog opened from the exposure menu, a lifted curve brightened the photo, OK kept it and undo brought the colour back"
