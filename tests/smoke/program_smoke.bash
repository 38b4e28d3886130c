# Sourced by the smoke tests that run the real program under a virtual X server: sets PROG (the
# program given to the test), OUT (the build tree, where screenshots go), HERE (this folder)
# and WORK (a private folder removed at exit), and builds the X helpers into WORK: xdrive
# (XTEST pointer and keys), xshot (window pixels and screenshots), xphoto (generated photos).
# Usage: smoke_setup <program path given to the smoke test>
smoke_setup() {
  PROG="$(realpath "$1")"
  OUT="$(dirname "$(dirname "$PROG")")"
  HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  WORK="$(mktemp -d)"
  trap 'rm -rf "$WORK"' EXIT
  cc -O1 -o "$WORK/xdrive" "$HERE/xdrive.c" -lXtst -lX11
  cc -O1 -I"$HERE" -o "$WORK/xshot" "$HERE/xshot.c" -lX11 -lpng
  cc -O1 -o "$WORK/xphoto" "$HERE/xphoto.c" -ljpeg -lm
}
