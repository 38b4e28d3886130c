# Sourced by the smoke tests that drive a ui test program's X11 case with synthetic input:
# runs the cases matching a filter under a virtual X server at 96 and 192 dpi with the XTEST
# driver built beside it, and fails unless each run exits 0 and prints the expected line.
# Usage: run_driven_gtest <program path given to the smoke test> <label> <gtest filter> <expected line>
run_driven_gtest() {
  local bin here tests work dpi status out
  bin="$(dirname "$(realpath "$1")")"
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  tests="$bin/qv_ui_tests"
  if [ ! -x "$tests" ]; then
    echo "$2: qv_ui_tests is not built" >&2
    return 1
  fi
  work="$(mktemp -d)"
  trap "rm -rf '$work'" EXIT
  cc -O1 -o "$work/xdrive" "$here/xdrive.c" -lXtst -lX11
  for dpi in 96 192; do
    status=0
    out=$(env QV_XDRIVE="$work/xdrive" QUORVANE_DPI="$dpi" \
      xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
      "$tests" --gtest_filter="$3" --gtest_brief=1 2>&1) || status=$?
    echo "$out"
    [ "$status" -eq 0 ] || { echo "FAIL at $dpi dpi: exit status $status" >&2; return 1; }
    grep -q "$4" <<<"$out" || { echo "FAIL at $dpi dpi: the run did not finish ($4)" >&2; return 1; }
  done
}
