#!/usr/bin/env bash
# Continues the inside/outside smoke test: after the blue disc is cut out of its ground, the
# palette's shape tool (3020) cuts a triangle out of the subject (subtract is its starting mode):
# probes find the triangle transparent and Ctrl+Z brings the subject back. The re-matte tool
# (3025) then turns a shape into a region, its choice opens the matte curve, which is cancelled.
# Screenshots: build/select-tool.png (the cut triangle) and build/mask-curve.png (the curve).
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Disc.jpg" 900 600 3
cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=select-tool-failed.png
source "$HERE/case_lib.bash"
source "$HERE/inout_case.bash"
inout_cut_disc
sleep 1
blue 640 500 && blue 625 540 || fail "the subject is not whole before the cut: $(colour 640 500)"
corners() {  # corners X Y ...: clicks at each point after moving there
  while [ $# -ge 2 ]; do
    "$X" move "$win" "$1" "$2"
    sleep 0.2
    "$X" click "$win" "$1" "$2"
    sleep 0.3
    shift 2
  done
}

# The general tool palette's first tool (subtract, smart edge 8 px): a triangle over the
# subject's upper left part, its third corner double-clicked (the first press adds it, the
# second closes the shape).
"$X" click "$win" "$SHAPE_X" "$SHAPE_Y"
sleep 0.5
corners 610 460 710 460
"$X" move "$win" 610 580
sleep 0.3
"$X" dblclick "$win" 610 580
"$X" move "$win" 1500 700
cutout() { grey 640 500 && grey 625 540 && blue 700 560; }
until_ 30 cutout || fail "the triangle is not cut: $(colour 640 500) $(colour 625 540), outside $(colour 700 560)"
sleep 1
"$W/xshot" "$win" "$OUT/select-tool.png" || fail "no screenshot"
echo "triangle cut: $(colour 640 500), beside it $(colour 700 560)"
"$X" keys "$win" ctrl+z
until_ 15 eval 'blue 640 500 && blue 625 540' || fail "undo did not bring the subject back: $(colour 640 500)"
echo "undone: $(colour 640 500)"

# The re-matte tool: a shape over the subject's left part (beside where the dialog opens), the curve choice, then the
# curve dialog over the matte view; the curve's top end dragged down greys the subject live
# inside the region.
"$X" click "$win" "$REMATTE_X" "$REMATTE_Y"
sleep 0.5
corners 530 420 640 420
"$X" move "$win" 530 600
sleep 0.3
"$X" dblclick "$win" 530 600
sleep 1.5
"$X" click "$win" "$CURVE_TILE_X" "$CURVE_TILE_Y"
sleep 1.5
white=$(colour 570 500)
[ "$(sum "$white")" -ge 700 ] || fail "the curve dialog does not show the matte: $white"
"$X" move "$win" 987 282
sleep 0.3
"$X" drag "$win" 987 282 0 160
until_ 10 eval '[ "$(sum "$(colour 570 500)")" -le 600 ]' || fail "the curve did not grey the region: $(colour 570 500)"
echo "curve: region $(colour 570 500), was $white"
"$W/xshot" "$win" "$OUT/mask-curve.png" || fail "no screenshot"
"$X" keys "$win" Escape
sleep 1
close_program
CASE

# Window points of the palette's first and last tools and of the curve tile of the choice.
export SHAPE_X=1384 SHAPE_Y=595 REMATTE_X=1559 REMATTE_Y=595 CURVE_TILE_X=640 CURVE_TILE_Y=560
smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: the shape tool cut a triangle out of the matte and Ctrl+Z took it back"
