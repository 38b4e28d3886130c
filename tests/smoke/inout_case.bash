# The inside/outside smoke set-up shared by the cut-out smoke tests (sourced inside a case after
# case_lib.bash, on the generated photo Disc.jpg of xphoto scene 3): the editor's masking menu
# opens the inside/outside page; an outer square with the outside polygon tool and an inner one
# with the inside polygon tool run the classic matting by themselves (auto-apply), and the
# checkerboard shows where the ground was cut away, the disc's blue in the middle.
# Defines square, grey and blue for the cases that go on.
inout_cut_disc() {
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
}
