#!/usr/bin/env bash
# Shows the skin test page (buttons, check boxes, radio buttons, texts) in a real X window
# under a virtual X server at 96 and 192 dpi and keeps the screenshots in the build tree:
# build/skin-test-page-x11-dpi1.png and build/skin-test-page-x11-dpi2.png.
set -euo pipefail
BIN="$(dirname "$(realpath "$1")")"
TESTS="$BIN/qv_ui_tests"
if [ ! -x "$TESTS" ]; then
  echo "skin test page: qv_ui_tests is not built" >&2
  exit 1
fi
for dpi in 96 192; do
  env QV_SKIN_X11_SCREENSHOT=1 QUORVANE_DPI="$dpi" \
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    "$TESTS" --gtest_filter=SkinTestPage.X11ScreenshotUnderXvfb --gtest_brief=1
done
