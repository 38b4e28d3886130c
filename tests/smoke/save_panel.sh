#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated JPEG that carries EXIF ("o
# <photo.jpg>") and saves it like a user: the edit view's save button opens the save panel,
# "Save PNG" opens the save dialog where a typed name and Enter write a PNG that decodes; the
# panel's "JPEG with options" opens the JPEG dialog whose OK writes a JPEG that keeps the photo's
# EXIF. Screenshots go into the build tree: save-panel.png, file-dialog.png, jpeg-dialog.png
# (96 dpi) and the same with -dpi2 (192 dpi).
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"

# The photo: a generated landscape with an EXIF block (Make "Acme", Model "Lake camera").
"$WORK/xphoto" "$WORK/Lake.jpg" 1600 1067 0
python3 - "$WORK/Lake.jpg" <<'PY'
import struct, sys
path = sys.argv[1]
data = open(path, 'rb').read()
assert data[:2] == b'\xff\xd8'
make, model = b'Acme\0', b'Lake camera\0'
off = 8 + 2 + 2 * 12 + 4
tiff = b'II*\0' + struct.pack('<IH', 8, 2)
tiff += struct.pack('<HHII', 0x010F, 2, len(make), off)
tiff += struct.pack('<HHII', 0x0110, 2, len(model), off + len(make))
tiff += struct.pack('<I', 0) + make + model
app1 = b'Exif\0\0' + tiff
open(path, 'wb').write(data[:2] + b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 + data[2:])
PY

# check.py png|jpeg FILE W H: a PNG whose pixel rows inflate to exactly the picture's size; a
# whole JPEG of that size whose EXIF block names the photo's camera.
cat > "$WORK/check.py" <<'PY'
import struct, sys, zlib
kind, path, want = sys.argv[1], sys.argv[2], (int(sys.argv[3]), int(sys.argv[4]))
data = open(path, 'rb').read()
if kind == 'png':
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'no PNG signature'
    pos, idat, head = 8, b'', None
    while pos < len(data):
        n, chunk = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if chunk == b'IHDR': head = struct.unpack('>IIBBBBB', body)
        if chunk == b'IDAT': idat += body
        pos += 12 + n
    w, h, depth, colour = head[:4]
    assert (w, h) == want, f'size {w}x{h}'
    channels = {2: 3, 6: 4}[colour]
    assert len(zlib.decompress(idat)) == h * (1 + w * channels * depth // 8), 'pixel rows do not inflate'
else:
    assert data[:2] == b'\xff\xd8' and data[-2:] == b'\xff\xd9', 'not a whole JPEG'
    pos, exif, size = 2, b'', None
    while pos < len(data) and size is None:
        marker, n = data[pos + 1], struct.unpack('>H', data[pos + 2:pos + 4])[0]
        if marker == 0xE1 and data[pos + 4:pos + 10] == b'Exif\0\0': exif = data[pos + 10:pos + 2 + n]
        if marker in (0xC0, 0xC1, 0xC2): size = struct.unpack('>HH', data[pos + 5:pos + 9])[::-1]
        pos += 2 + n
    if kind == 'jpeg':
        assert size == want, f'size {size}'
        assert b'Acme' in exif and b'Lake camera' in exif, 'the EXIF of the photo is missing'
    else:  # a preset without EXIF that shrinks to 200 KB; the size given is the largest
        assert size[0] <= want[0] and size[1] <= want[1] and size < (1600, 1067), f'size {size}'
        assert len(data) <= 200 * 1024, f'{len(data)} bytes'
PY

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 S=$3 OUT=$4 FULL=$5 SUFFIX=$6
X="$W/xdrive"
"$PROG" o "$W/Lake.jpg" &
pid=$!
fail() {
  echo "FAIL: $*" >&2
  kill -9 "$pid" 2>/dev/null
  exit 1
}
# Points in the 1600 x 1000 back buffer; window points are those times the scale.
pt() { echo $(($1 * S)) $(($2 * S)); }
view() { pt $(($1 + 182)) $(($2 + 74)); }  # the edit view's own points
colour() { "$W/xshot" "$win" $(pt "$1" "$2"); }
# waitchange X Y "R G B" SECONDS: the colour at the point differs from the one given.
waitchange() {
  local end=$(( $(date +%s) + $4 ))
  while [ "$(date +%s)" -le "$end" ]; do
    [ "$(colour "$1" "$2")" != "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
waitfile() {
  local end=$(( $(date +%s) + $2 ))
  while [ "$(date +%s)" -le "$end" ]; do
    [ -s "$1" ] && return 0
    sleep 0.2
  done
  return 1
}
# The save panel lies centred: its "JPEG with options" and "Save PNG" tiles, the file dialog's
# name field, and the JPEG dialog's OK at the bottom of its column.
PANEL_JPEG="708 490" PANEL_PNG="708 550" PANEL_PROBE="600 480" PANEL_SMALL_PRESET="921 445"
JPEG_OK="47 981"

# waitphoto SECONDS: the view's middle shows the photo (not the grey ground).
waitphoto() {
  local end=$(( $(date +%s) + $1 )) r g b
  while [ "$(date +%s)" -le "$end" ]; do
    read -r r g b < <(colour 770 546)
    if [ "$r" -ne "$g" ] || [ "$g" -ne "$b" ]; then return 0; fi
    sleep 0.1
  done
  return 1
}
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
waitphoto 20 || fail "the photo named on the command line is not shown"
sleep 1
photo=$(colour $PANEL_PROBE)
"$X" click "$win" $(view 70 20)   # the tool bar's save button
waitchange $PANEL_PROBE "$photo" 15 || fail "the save button did not open the save panel"
sleep 1
"$W/xshot" "$win" "$OUT/save-panel$SUFFIX.png" || fail "no screenshot"

panel=$(colour 700 300)
"$X" click "$win" $(pt $PANEL_PNG)
waitchange 700 300 "$panel" 15 || fail "\"Save PNG\" did not open the save dialog"
sleep 1
"$W/xshot" "$win" "$OUT/file-dialog$SUFFIX.png" || fail "no screenshot"
if [ "$FULL" = 1 ]; then
  "$X" keys "$win" End shift+minus c o p y
  sleep 0.5
  "$X" keys "$win" Return
  waitfile "$W/Lake_copy.png" 20 || fail "Enter in the save dialog wrote no PNG"
  sleep 1
  python3 "$W/check.py" png "$W/Lake_copy.png" 1600 1067 || fail "the PNG does not decode to the photo's size"
  # The panel closed after the save; open it again for the JPEG dialog.
  sleep 1
  photo=$(colour $PANEL_PROBE)
  "$X" click "$win" $(view 70 20)
  waitchange $PANEL_PROBE "$photo" 15 || fail "the save panel did not open a second time"
else
  # Escape leaves the save dialog; the panel stays for another choice.
  "$X" keys "$win" Escape
fi
sleep 1
panel=$(colour 1000 500)
"$X" click "$win" $(pt $PANEL_JPEG)
waitchange 1000 500 "$panel" 15 || fail "\"JPEG with options\" did not open the JPEG dialog"
sleep 3   # the first preview
"$W/xshot" "$win" "$OUT/jpeg-dialog$SUFFIX.png" || fail "no screenshot"
if [ "$FULL" = 1 ]; then
  dialog=$(colour 700 300)
  "$X" click "$win" $(pt $JPEG_OK)
  waitchange 700 300 "$dialog" 15 || fail "OK in the JPEG dialog did not open the save dialog"
  sleep 1
  "$X" keys "$win" End shift+minus w e b
  sleep 0.5
  "$X" keys "$win" Return
  waitfile "$W/Lake_web.jpg" 30 || fail "OK in the JPEG dialog wrote no JPEG"
  sleep 1
  python3 "$W/check.py" jpeg "$W/Lake_web.jpg" 1600 1067 || fail "the JPEG is not whole or lost the photo's EXIF"

  # A click on a preset saves at once through the save dialog.
  sleep 1
  photo=$(colour $PANEL_PROBE)
  "$X" click "$win" $(view 70 20)
  waitchange $PANEL_PROBE "$photo" 15 || fail "the save panel did not open a third time"
  sleep 1
  panel=$(colour 700 300)
  "$X" click "$win" $(pt $PANEL_SMALL_PRESET)
  waitchange 700 300 "$panel" 15 || fail "a click on a JPEG preset did not open the save dialog"
  sleep 1
  "$X" keys "$win" End shift+minus s m a l l
  sleep 0.5
  "$X" keys "$win" Return
  waitfile "$W/Lake_small.jpg" 30 || fail "the preset wrote no JPEG"
  sleep 1
  python3 "$W/check.py" small "$W/Lake_small.jpg" 1024 1024 || fail "the preset's JPEG is not as the preset says"
  ls -A "$W" | grep -q '^\.qvsave' && fail "a temporary file was left beside the saved ones"
fi
kill -9 "$pid" 2>/dev/null
exit 0
CASE

run_case() {  # run_case DPI SCALE FULL SUFFIX
  mkdir -p "$WORK/home$1"
  smoke_wizard_off "$WORK/home$1"
  rm -f "$WORK/Lake_copy.png" "$WORK/Lake_web.jpg" "$WORK/Lake_small.jpg"
  env HOME="$WORK/home$1" XDG_CONFIG_HOME="$WORK/home$1/config" XDG_CACHE_HOME="$WORK/home$1/cache" QUORVANE_DPI="$1" \
    xvfb-run -a -s "-screen 0 $((1600 * $2))x$((1000 * $2))x24 -nolisten tcp" \
    bash "$WORK/case.sh" "$PROG" "$WORK" "$2" "$OUT" "$3" "$4"
}
run_case 96 1 1 ""
run_case 192 2 0 "-dpi2"
echo "smoke: save panel opened from the editor, PNG saved by a typed name, JPEG saved with the photo's EXIF and by a preset"
