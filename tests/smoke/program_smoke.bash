# Sourced by the smoke tests that run the real program under a virtual X server: sets and
# exports PROG (the program given to the test), OUT (the build tree, where screenshots go),
# HERE (this folder) and WORK (a private folder removed at exit), and builds the X helpers into
# WORK: xdrive (XTEST pointer and keys), xchord (Ctrl with a key), xshot (window pixels and
# screenshots), xphoto (generated photos).
# Usage: smoke_setup <program path given to the smoke test>
smoke_setup() {
  PROG="$(realpath "$1")"
  OUT="$(dirname "$(dirname "$PROG")")"
  HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  WORK="$(mktemp -d)"
  export PROG OUT HERE WORK
  trap 'rm -rf "$WORK"' EXIT
  cc -O1 -o "$WORK/xdrive" "$HERE/xdrive.c" -lXtst -lX11
  cc -O1 -o "$WORK/xchord" "$HERE/xchord.c" -lXtst -lX11
  cc -O1 -I"$HERE" -o "$WORK/xshot" "$HERE/xshot.c" -lX11 -lpng
  cc -O1 -o "$WORK/xphoto" "$HERE/xphoto.c" -ljpeg -lm
}

# Runs a command under a virtual X server whose screen holds the 1600 x 1000 window at the
# scale, with a fresh home of its own per dpi.
# Usage: smoke_xvfb DPI SCALE COMMAND...
smoke_xvfb() {
  local dpi=$1 scale=$2 home="$WORK/home$1"
  shift 2
  mkdir -p "$home"
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" QUORVANE_DPI="$dpi" \
    xvfb-run -a -s "-screen 0 $((1600 * scale))x$((1000 * scale))x24 -nolisten tcp" "$@"
}

# Switches the fix-it wizard off in a home, for cases that open a photo and go straight on.
# Usage: smoke_wizard_off HOME
smoke_wizard_off() {
  mkdir -p "$1/config/Quorvane"
  printf '[Editor]\nAutoWizard=dword:00000000\n' >"$1/config/Quorvane/settings.ini"
}
