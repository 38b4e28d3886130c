#!/usr/bin/env bash
# Starts the program under a virtual X server on a generated RAW photo (a flat colour), raises
# its exposure in the film dialog and presses OK; the history then lists the opening and the
# film step. A click on the first row brings the original colour back, on the second the
# developed one; the undo and redo buttons do the same. Screenshot of the side column with the
# tools grid and the undone row dimmed: build/smoke-editor-history.png.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
cat > "$WORK/dngmake.cpp" <<'CPP'
#include <array>
#include <vector>
#include "DngWriter.h"
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DngPicture p;
  p.layout = DngPicture::Layout::Linear;
  p.width = 600;
  p.height = 400;
  const std::vector<std::array<uint16_t, 3>> rgb((size_t)p.width * p.height, std::array<uint16_t, 3>{9000, 6000, 3000});
  p.samples = SamplesFromRgb(p.layout, p.width, p.height, rgb);
  return WriteDng(argv[1], p) ? 0 : 1;
}
CPP
c++ -O1 -std=c++20 -I"$HERE/../core" -o "$WORK/dngmake" "$WORK/dngmake.cpp" "$HERE/../core/DngWriter.cpp" -ltiff
"$WORK/dngmake" "$WORK/Flat.dng"

# Cuts a rectangle out of a PNG (8-bit RGB or RGBA, not interlaced): crop.py IN OUT X Y W H.
cat > "$WORK/crop.py" <<'PY'
import struct, sys, zlib
src, dst = sys.argv[1], sys.argv[2]
x0, y0, cw, ch = (int(v) for v in sys.argv[3:7])
data = open(src, "rb").read()
pos, idat = 8, b""
while pos < len(data):
    n, = struct.unpack(">I", data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
    pos += 12 + n
    if kind == b"IHDR":
        w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
    elif kind == b"IDAT":
        idat += body
bpp = {2: 3, 6: 4}[ctype]
raw, stride, prev, rows, i = zlib.decompress(idat), w * bpp, bytearray(w * bpp), [], 0
for y in range(h):
    f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0
        b, c = prev[x], (prev[x - bpp] if x >= bpp else 0)
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
out = b"".join(b"\0" + bytes(rows[y][x0 * bpp:(x0 + cw) * bpp]) for y in range(y0, y0 + ch))
chunk = lambda k, b: struct.pack(">I", len(b)) + k + b + struct.pack(">I", zlib.crc32(k + b) & 0xFFFFFFFF)
open(dst, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", cw, ch, 8, ctype, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(out)) + chunk(b"IEND", b""))
PY

cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=smoke-editor-history-failed.png
source "$HERE/case_lib.bash"
start_program o "$W/Flat.dng"
# The red channel of the photo's middle (the view's centre).
photo() { local r g b; read -r r g b < <(colour 770 541); echo "$r"; }
red_near() { local r; r=$(photo); [ $((r > $1 ? r - $1 : $1 - r)) -le 3 ]; }
waitred() { until_ "$2" red_near "$1"; }  # waitred VALUE SECONDS: the red channel within 3 of VALUE
sleep 3
# The film dialog covers the page for a new RAW photo; its exposure "+" steps up.
original=$(photo)
for i in 1 2 3 4 5 6 7 8; do "$X" click "$win" 183 197; sleep 0.15; done
sleep 1
"$X" move "$win" 45 980
sleep 0.3
"$X" click "$win" 45 980
sleep 2
edited=$(photo)
[ "$edited" -gt $((original + 10)) ] || fail "the film step did not brighten the photo ($original -> $edited)"

# The history's two rows: the opening at y 582, the film step at y 601.
[ "$(colour 1451 601)" != "$(colour 1451 640)" ] || fail "the history shows no second row"
"$X" click "$win" 1451 582
waitred "$original" 10 || fail "the first row did not bring the original back"
sleep 1
"$W/xshot" "$win" "$W/window.png" || fail "no screenshot"
python3 "$W/crop.py" "$W/window.png" "$OUT/smoke-editor-history.png" 1380 70 220 690 || fail "no side column picture"
"$X" click "$win" 1451 601
waitred "$edited" 10 || fail "the second row did not bring the edit back"
# Undo and redo buttons.
"$X" click "$win" 1401 586
waitred "$original" 10 || fail "undo did not bring the original back"
"$X" click "$win" 1401 616
waitred "$edited" 10 || fail "redo did not bring the edit back"
kill -9 "$pid" 2>/dev/null
exit 0
CASE

smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: a RAW photo developed in the film dialog; history rows and buttons went back and forth between the original and the edit"
