#!/usr/bin/env bash
# The clipboard against another X11 program: under a virtual X server the core test program
# puts text, a PNG and file lists on the CLIPBOARD selection and xclip reads them back, and
# what xclip puts there is read by the program (small blocks and INCR transfers alike).
# -noreset: the server must not reset when the last client leaves between two tests.
set -euo pipefail
BIN="$(cd "$(dirname "$1")" && pwd)"
TESTS="$BIN/qv_core_tests"
command -v xclip >/dev/null || { echo "FAIL: xclip is not installed (scripts/setup-deps)" >&2; exit 1; }
[ -x "$TESTS" ] || { echo "FAIL: $TESTS is not built" >&2; exit 1; }
QV_X11_CLIPBOARD_TESTS=1 xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp -noreset" \
  "$TESTS" --gtest_filter='ClipboardX11.*' --gtest_brief=1
echo "smoke: clipboard exchanged with xclip"
