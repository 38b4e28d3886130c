#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and narrows it like a user
# (XTEST): "transform" opens its menu, its last item opens the content-aware resize dialog,
# whose analysis ends with the picture in a frame and the corner handle at its bottom-right
# (screenshot build/smoke-editor-content-resize.png after the drag); dragging the handle to
# the left narrows the preview, and OK narrows the picture in the editor.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0
cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=smoke-editor-content-resize-failed.png
source "$HERE/case_lib.bash"
start_editor "$W/Harbour.jpg"
# The picture's right part in the editor view (it fills the view's width).
edge=$(colour 1300 500)

# "transform" is the command panel's first button; content-aware resize is its last item.
"$X" click "$win" 89 264
until_ 10 light 230 226 || fail "the transform menu did not open"
"$X" keys "$win" Down Down Down Down Down Down Down Down Down Down Down Down Return

# The handle: the skin's accent blue (120, 200, 250, nearly opaque) at the frame's
# bottom-right, somewhere in the dialog's preview area; the photo's sky is never that green
# with so little red. Prints "X Y" of the handle's pixel furthest down and right.
handle() {
  "$W/xshot" "$win" 900 500 700 500 | awk -v x0=900 -v y0=500 -v w=700 '
    { split($0, c, " ");
      if (c[1] >= 100 && c[1] <= 135 && c[2] >= 184 && c[2] <= 215 && c[3] >= 228) {
        x = x0 + (NR - 1) % w; y = y0 + int((NR - 1) / w);
        if (x + y > best) { best = x + y; bx = x; by = y } } }
    END { if (best) print bx, by; else exit 1 }'
}
until_ 30 handle >/dev/null || fail "no corner handle after the analysis"
sleep 0.5
read -r cx cy < <(handle)
# A point of the picture near the frame's right edge, which the narrower preview leaves black.
px=$((cx - 40)) py=$((cy - 200))
dark "$px" "$py" && fail "the frame's right part is black before the drag"
"$X" drag "$win" $((cx - 10)) $((cy - 10)) -400 0
until_ 20 dark "$px" "$py" || fail "the preview did not narrow ($(colour "$px" "$py"))"
handle >/dev/null || fail "the handle went with the drag"
read -r nx ny < <(handle)
[ "$ny" -eq "$cy" ] || fail "a drag to the left moved the corner's height ($cy -> $ny)"
[ "$nx" -lt $((cx - 300)) ] || fail "the corner did not follow the drag ($cx -> $nx)"
"$W/xshot" "$win" "$OUT/smoke-editor-content-resize.png" || fail "no screenshot"

"$X" keys "$win" Return
until_ 20 eval '! handle >/dev/null' || fail "OK did not close the dialog"
# The narrower picture is fitted anew: the old right part of the view shows no picture.
until_ 10 changed 1300 500 "$edge" || fail "the picture did not narrow in the editor"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: the content-aware resize dialog narrowed its preview by the corner and OK narrowed the picture"
