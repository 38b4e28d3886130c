#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated photo of a blue disc over a textured
# ground and cuts it out like a user (XTEST) on the inside/outside page, opened from the editor's
# masking menu (its first item): an outer square with the outside polygon tool, an inner one with
# the inside polygon tool; the second shape runs the classic matting by itself (auto-apply).
# Probes then find the checkerboard where the ground was cut away and the subject's blue in the
# middle. Screenshot: build/inout-smoke.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Disc.jpg" 900 600 3
cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=inout-smoke-failed.png
source "$HERE/case_lib.bash"
start_editor "$W/Disc.jpg"
# Window points. The editor page lies at (2, 74); its masking button is the command panel's
# second, its menu opens beside it with the inside/outside item first.
"$X" click "$win" 89 164
until_ 10 light 200 140 || fail "the masking menu did not open"
editor=$(colour 1500 400)
"$X" move "$win" 280 122
sleep 0.3
"$X" click "$win" 282 123
# The cut-out page: its picture area's middle at (665, 525); the settings column on the right
# with the outside polygon tool at (1397, 182) and the inside one at (1508, 182).
until_ 15 changed 1500 400 "$editor" || fail "the inside/outside page did not open"
sleep 1
square() {  # square HALF: corner clicks around the middle, closed on the first corner
  local h=$1
  for p in "$((665 - h)) $((525 - h))" "$((665 + h)) $((525 - h))" "$((665 + h)) $((525 + h))" \
    "$((665 - h)) $((525 + h))" "$((665 - h)) $((525 - h))"; do
    "$X" move "$win" $p
    sleep 0.2
    "$X" click "$win" $p
    sleep 0.3
  done
}
"$X" click "$win" 1397 182
sleep 1
square 200
"$X" click "$win" 1508 182
sleep 1
square 50
# Away from the picture the page shows the matte again after its fade.
"$X" move "$win" 1500 700
grey() {  # the checkerboard: a neutral grey
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$r" = "$g" ] && [ "$g" = "$b" ] && [ "$r" -ge 100 ]
}
blue() {
  local r g b
  read -r r g b < <(colour "$1" "$2")
  [ "$b" -ge $((r + 100)) ] && [ "$b" -ge $((g + 80)) ]
}
cut() { grey 915 525 && grey 665 275 && grey 700 370 && blue 665 525 && blue 720 560; }
until_ 30 cut || fail "not cut out: ground $(colour 915 525), above $(colour 665 275), band $(colour 700 370), subject $(colour 665 525), edge $(colour 720 560)"
sleep 1
"$W/xshot" "$win" "$OUT/inout-smoke.png" || fail "no screenshot"
echo "cut out: ground $(colour 915 525), subject $(colour 665 525)"
close_program
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: two polygons on the inside/outside page cut the blue disc out of its ground"
