#!/usr/bin/env bash
# Drives the open, save and folder dialogs in a real X window under a virtual X server with
# synthetic clicks, double clicks and keys (XTEST, tests/smoke/xdrive.c): a file two folders
# down opened by typing and by double clicks, a save under a new name, No then Yes to the
# replace question, a folder chosen, a cancel. Once at 96 dpi and once at 192 dpi.
set -euo pipefail
BIN="$(dirname "$(realpath "$1")")"
HERE="$(cd "$(dirname "$0")" && pwd)"
TESTS="$BIN/qv_ui_tests"
if [ ! -x "$TESTS" ]; then
  echo "file dialogs: qv_ui_tests is not built" >&2
  exit 1
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cc -O1 -o "$WORK/xdrive" "$HERE/xdrive.c" -lXtst -lX11
for dpi in 96 192; do
  status=0
  out=$(env QV_XDRIVE="$WORK/xdrive" QUORVANE_DPI="$dpi" \
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    "$TESTS" --gtest_filter='FileDialogX11.*' --gtest_brief=1 2>&1) || status=$?
  echo "$out"
  [ "$status" -eq 0 ] || { echo "FAIL at $dpi dpi: exit status $status" >&2; exit 1; }
  grep -q "file dialogs driven" <<<"$out" || { echo "FAIL at $dpi dpi: the run did not finish" >&2; exit 1; }
done
echo "smoke: file dialogs opened, saved, replaced, chose a folder and cancelled by pointer and keys"
