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
source "$HERE/inout_case.bash"
inout_cut_disc
sleep 1
"$W/xshot" "$win" "$OUT/inout-smoke.png" || fail "no screenshot"
echo "cut out: ground $(colour 915 525), subject $(colour 665 525)"
close_program
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: two polygons on the inside/outside page cut the blue disc out of its ground"
