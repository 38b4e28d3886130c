#!/usr/bin/env bash
# Shows a skinned Yes/No message box in a real X window under a virtual X server, answers it
# with a synthetic click on Yes (XTEST, tests/smoke/xdrive.c) and expects ShowMessage to return
# Yes (6). Once at 96 dpi and once at 192 dpi, where the window enlarges its back buffer.
set -euo pipefail
BIN="$(dirname "$(realpath "$1")")"
HERE="$(cd "$(dirname "$0")" && pwd)"
TESTS="$BIN/qv_ui_tests"
if [ ! -x "$TESTS" ]; then
  echo "message box: qv_ui_tests is not built" >&2
  exit 1
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cc -O1 -o "$WORK/xdrive" "$HERE/xdrive.c" -lXtst -lX11
for dpi in 96 192; do
  status=0
  out=$(env QV_XDRIVE="$WORK/xdrive" QUORVANE_DPI="$dpi" \
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    "$TESTS" --gtest_filter='MessageBoxX11.*' --gtest_brief=1 2>&1) || status=$?
  echo "$out"
  [ "$status" -eq 0 ] || { echo "FAIL at $dpi dpi: exit status $status" >&2; exit 1; }
  grep -q "message box answered 6 by a click on Yes" <<<"$out" || { echo "FAIL at $dpi dpi: no answer" >&2; exit 1; }
done
echo "smoke: message box shown, clicked and answered"
