#!/usr/bin/env bash
# Prints a photo from the editor like a user, under a virtual X server, to a cups-pdf queue of
# its own (the CUPS scheduler is started when none runs; root only, else the test says it was
# skipped): the view's print button shows the print-setup dialog with that queue (the user's
# default through PRINTER), Enter (OK) shows the print dialog (screenshot build/print-single.png),
# Enter again prints, and the queue writes a one-page PDF.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
QUEUE=QuorvaneSmokePdf
PDFS="/tmp/qv-smoke-print-$$"
status=0
bash "$HERE/../batch/cups_pdf_queue.sh" "$QUEUE" "$PDFS" || status=$?
if [ "$status" -eq 77 ]; then
  echo "smoke: skipped, no CUPS scheduler or cups-pdf printer here (or not root)"
  exit 0
fi
[ "$status" -eq 0 ] || { echo "FAIL: the cups-pdf queue could not be set up" >&2; exit 1; }
command -v pdfinfo >/dev/null || { echo "FAIL: pdfinfo is missing (poppler-utils)" >&2; exit 1; }
trap 'lpadmin -x "$QUEUE" 2>/dev/null; rm -f "/etc/cups/cups-pdf-$QUEUE.conf"; rm -rf "$PDFS" "$WORK"' EXIT
# Larger than any print on Letter at 300 pixels per inch: printing reduces it.
"$WORK/xphoto" "$WORK/Harbour.jpg" 3000 2000 0

cat > "$WORK/case.sh" <<'CASE'
set -u
PROG=$1 W=$2 OUT=$3 PDFS=$4
X="$W/xdrive"
"$PROG" o "$W/Harbour.jpg" &
pid=$!
fail() {
  echo "FAIL: $*" >&2
  "$W/xshot" "$win" "$OUT/print-single-failed.png" 2>/dev/null
  kill -9 "$pid" 2>/dev/null
  exit 1
}
colour() { "$W/xshot" "$win" "$1" "$2"; }
waitchange() {  # waitchange X Y "R G B" SECONDS
  local end=$(( $(date +%s) + $4 ))
  while [ "$(date +%s)" -le "$end" ]; do
    [ "$(colour "$1" "$2")" != "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
win=$("$X" find 20) || fail "no window of class quorvane was mapped"
sleep 3
"$X" keys "$win" Escape  # the fix-it wizard may greet a new photo
sleep 1
# The window's centre, where the dialogs appear, shows the photo until then.
before=$(colour 800 500)
# The print button of the edit view's tool bar.
"$X" click "$win" 411 94
waitchange 800 500 "$before" 10 || fail "the print button showed no print-setup dialog"
sleep 1
setup=$(colour 800 430)
"$X" keys "$win" Return
waitchange 800 430 "$setup" 10 || fail "OK of the print setup showed no print dialog"
sleep 1.5
"$W/xshot" "$win" "$OUT/print-single.png" || fail "no screenshot"
"$X" keys "$win" Return
end=$(( $(date +%s) + 90 ))
pdf=""
while [ "$(date +%s)" -le "$end" ]; do
  pdf=$(ls "$PDFS"/*.pdf 2>/dev/null | head -1 || true)
  [ -n "$pdf" ] && sleep 1 && break
  sleep 0.5
done
[ -n "$pdf" ] || fail "the queue wrote no PDF"
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" = 1 ] || fail "the PDF has $pages pages"
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "printed: $(pdfinfo "$pdf" | grep 'Page size')"
CASE

mkdir -p "$WORK/home"
env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/home/cache" QUORVANE_DPI=96 \
  PRINTER="$QUEUE" xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$WORK/case.sh" "$PROG" "$WORK" "$OUT" "$PDFS"
echo "smoke: the editor's print button chose the cups-pdf queue, showed the print dialog and printed one page"
