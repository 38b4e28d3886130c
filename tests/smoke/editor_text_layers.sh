#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG and uses the text tool and the
# layer panel like a user (XTEST): the text tool from the tools grid, a click on the sky,
# "Quorvane" typed, the confirm button beside the text; the history gains a second row and the
# layers list a second row; the text row's eye hides the text (a probed point of it shows the
# sky again) and shows it again; a click in the middle of its opacity bar gives a colour
# between the two. Screenshot of the committed text with the layers list:
# build/smoke-editor-text.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
"$WORK/xphoto" "$WORK/Harbour.jpg" 1600 1067 0

cat > "$WORK/case.sh" <<'CASE'
set -u
# Window points of the 1600 x 1000 window: the tools grid's text button at (1521, 176); the
# layers list's first row has its eye at (1476, 225) and its opacity bar from x 1466 to 1561 at
# y 237, the second row's eye at (1476, 274); the history's second row lies at y 601.
FAILSHOT=smoke-editor-text-failed.png
source "$HERE/case_lib.bash"
start_editor "$W/Harbour.jpg"
emptyrow=$(colour 1476 274)
emptystep=$(colour 1451 601)
# The sky where the text goes, before it is there.
# Every third column and second row of x 402..470, y 303..315, from one grab each time.
skygrid() { grab 402 303 69 13 | awk '($1 - 402) % 3 == 0 && ($2 - 303) % 2 == 0'; }
declare -A sky
while read -r x y r g b; do sky[$x,$y]="$r $g $b"; done < <(skygrid)

"$X" move "$win" 1521 176
sleep 0.3
"$X" click "$win" 1521 176
sleep 1
"$X" move "$win" 400 300
sleep 0.3
"$X" click "$win" 400 300
sleep 1
"$X" keys "$win" shift+q u o r v a n e
sleep 1
# The confirm button: the black square at the frame's bottom-right corner, found from the
# bottom right.
cx=""
read -r cx cy < <(grab 440 300 121 81 |
  awk '($1 - 440) % 2 == 0 && ($2 - 300) % 2 == 0 && $3 <= 8 && $4 <= 8 && $5 <= 8 { print $1, $2 }' |
  sort -k2,2nr -k1,1nr | head -1) || true
[ -n "$cx" ] || fail "no confirm button right of and below the text"
"$X" move "$win" $((cx - 4)) $((cy - 4))
sleep 0.3
"$X" click "$win" $((cx - 4)) $((cy - 4))
sleep 1.5
waitchange 1451 601 "$emptystep" 10 || fail "the history shows no text step"
waitchange 1476 274 "$emptyrow" 10 || fail "the layers list shows no second row"

# A point of the text: one that the text changed.
px=""
while read -r x y r g b; do
  if [ $((r + g + b)) -lt $(($(sum "${sky[$x,$y]}") - 150)) ]; then px=$x py=$y ink="$r $g $b"; break; fi
done < <(skygrid)
[ -n "$px" ] || fail "no point of the text differs from the sky"
"$W/xshot" "$win" "$OUT/smoke-editor-text.png" || fail "no screenshot"

# The eye hides the text and shows it again.
"$X" move "$win" 1476 225
sleep 0.3
"$X" click "$win" 1476 225
waitsame $px $py "${sky[$px,$py]}" 10 || fail "the eye did not hide the text ($(colour $px $py) vs ${sky[$px,$py]})"
"$X" move "$win" 1478 226
sleep 0.3
"$X" click "$win" 1476 225
waitsame $px $py "$ink" 10 || fail "the eye did not show the text again"
# Half opacity: between the sky and the ink.
"$X" move "$win" 1513 236
sleep 0.3
"$X" click "$win" 1513 237
half=""
for i in $(seq 1 50); do
  s=$(sum "$(colour $px $py)")
  if [ "$s" -gt $(($(sum "$ink") + 40)) ] && [ "$s" -lt $(($(sum "${sky[$px,$py]}") - 40)) ]; then half=$s; break; fi
  sleep 0.2
done
[ -n "$half" ] || fail "the opacity bar did not fade the text ($(colour $px $py); ink $ink, sky ${sky[$px,$py]})"

kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "text point $px,$py: sky ${sky[$px,$py]}, ink $ink, half $half"
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: a text typed, confirmed, listed in the history and the layers, hidden and shown by its eye and faded by its opacity bar"
