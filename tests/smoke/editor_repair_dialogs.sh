#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and uses two of the repair
# dialogs like a user (XTEST): the command panel's "enhancement" menu opens defog, a drag of its
# amount slider changes the after view and OK adds the defog row to the history; the style
# sub-menu of the same menu opens grain and ageing, which previews nothing until a click in its
# centre picker moves the marker and starts the first preview. Screenshot of that dialog:
# build/smoke-editor-addnoise.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0

cat > "$WORK/case.sh" <<'CASE'
set -u
# The editor page (and a dialog covering it) lies at (2, 74) of the 1600 x 1000 window.
FAILSHOT=smoke-editor-repair-failed.png ORIGIN="2 74"
source "$HERE/case_lib.bash"
# The history's rows lie at (1451, 582) (the opening) and (1451, 601) of the window.
row() { "$W/xshot" "$win" 1451 "$1"; }
line() {  # line X0 X1 Y: the colours along a row of page points, as one word
  local x s=""
  for x in $(seq "$1" 2 "$2"); do s="$s$(colour "$x" "$3" | tr ' ' ,);"; done
  echo "$s"
}
start_editor "$W/Harbour.jpg"
empty=$(row 640)
[ "$(row 601)" = "$empty" ] || fail "the history has a second row before any edit"
# Left of the photo in the edit view; the dialogs' control column covers it.
photo=$(colour 215 300)

# Enhancement's menu, then defog by its row.
"$X" click "$win" $(at 87 490)
waitfor light 200 452 10 || fail "the enhancement menu did not open"
"$X" click "$win" $(at 230 520)
waitchange 215 300 "$photo" 10 || fail "the defog dialog did not open"
sleep 2
column=$(colour 215 300)
after=$(colour 1000 300)
# The amount's thumb sits in the middle of its track at 50; a drag to the right.
"$X" drag "$win" $(at 111 178) 50 0
waitchange 1000 300 "$after" 15 || fail "the after view did not change after the drag ($after)"
changed=$(colour 1000 300)
# OK: the dialog goes and the history gains the defog row.
"$X" click "$win" $(at 44 907)
waitchange 215 300 "$column" 10 || fail "OK did not close the defog dialog"
until_ 10 eval '[ "$(row 601)" != "$empty" ]' || fail "the history shows no row for defog"
sleep 0.5
"$W/xshot" "$win" "$OUT/smoke-editor-repair-history.png" || fail "no screenshot"

# Enhancement's style sub-menu, then grain and ageing, its first item.
photo=$(colour 215 300)
"$X" click "$win" $(at 87 490)
waitfor light 200 452 10 || fail "the enhancement menu did not open again"
"$X" click "$win" $(at 194 730)
sleep 1
"$X" click "$win" $(at 354 730)
waitchange 215 300 "$photo" 10 || fail "the grain and ageing dialog did not open"
sleep 2
# Nothing runs at opening: Apply stays greyed. The centre picker shows the photo fitted into
# (36, 404)-(171, 494) with the marker in its middle.
apply=$(line 255 295 907)
marker=$(line 98 110 450)
sleep 2
[ "$(line 255 295 907)" = "$apply" ] || fail "something ran before a control was touched"
"$X" click "$win" $(at 60 420)
until_ 10 eval '[ "$(line 98 110 450)" != "$marker" ]' || fail "the marker did not leave the middle"
until_ 15 eval '[ "$(line 255 295 907)" != "$apply" ]' || fail "the click started no preview (Apply stays greyed)"
sleep 0.5
"$W/xshot" "$win" "$OUT/smoke-editor-addnoise.png" || fail "no screenshot"
"$X" click "$win" $(at 165 907)
sleep 1

kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "after view $after -> $changed"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: defog's drag changed the after view and OK left its history row; grain and ageing previewed first after a click in its centre picker"
