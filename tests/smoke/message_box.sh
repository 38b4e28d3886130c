#!/usr/bin/env bash
# Shows a skinned Yes/No message box in a real X window under a virtual X server, answers it
# with a synthetic click on Yes (XTEST, tests/smoke/xdrive.c) and expects ShowMessage to return
# Yes (6). Once at 96 dpi and once at 192 dpi, where the window enlarges its back buffer.
set -euo pipefail
source "$(dirname "$0")/driven_gtest.bash"
run_driven_gtest "$1" "message box" 'MessageBoxX11.*' "message box answered 6 by a click on Yes"
echo "smoke: message box shown, clicked and answered"
