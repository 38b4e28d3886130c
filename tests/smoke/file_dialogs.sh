#!/usr/bin/env bash
# Drives the open, save and folder dialogs in a real X window under a virtual X server with
# synthetic clicks, double clicks and keys (XTEST, tests/smoke/xdrive.c): a file two folders
# down opened by typing and by double clicks, a save under a new name, No then Yes to the
# replace question, a folder chosen, a cancel. Once at 96 dpi and once at 192 dpi.
set -euo pipefail
source "$(dirname "$0")/driven_gtest.bash"
run_driven_gtest "$1" "file dialogs" 'FileDialogX11.*' "file dialogs driven"
echo "smoke: file dialogs opened, saved, replaced, chose a folder and cancelled by pointer and keys"
