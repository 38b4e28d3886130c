#!/usr/bin/env bash
# Prints a photo from the editor like a user, under a virtual X server, to a cups-pdf queue of
# its own (the CUPS scheduler is started when none runs; root only, else the test says it was
# skipped): the view's print button shows the print-setup dialog with that queue (the user's
# default through PRINTER), Enter (OK) shows the print dialog (screenshot build/print-single.png),
# Enter again prints, and the queue writes a one-page PDF.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
# One queue per run: checkouts side by side may print at the same time.
QUEUE=QuorvaneSmokePdf_$$
PDFS="/tmp/qv-smoke-print-$$"
status=0
bash "$HERE/../batch/cups_pdf_queue.sh" "$QUEUE" "$PDFS" || status=$?
if [ "$status" -eq 77 ]; then
  echo "smoke: skipped, no CUPS scheduler or cups-pdf printer here (or not root)"
  exit 0
fi
[ "$status" -eq 0 ] || { echo "FAIL: the cups-pdf queue could not be set up" >&2; exit 1; }
command -v pdfinfo >/dev/null || { echo "FAIL: pdfinfo is missing (poppler-utils)" >&2; exit 1; }
trap 'lpadmin -x "$QUEUE" 2>/dev/null; rm -f "/etc/cups/cups-pdf-$QUEUE.conf" "/var/log/cups/cups-pdf-${QUEUE}_log"; rm -rf "$PDFS" "$WORK"' EXIT
export PDFS
# Larger than any print on Letter at 300 pixels per inch: printing reduces it.
"$WORK/xphoto" "$WORK/Harbour.jpg" 3000 2000 0

cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=print-single-failed.png
source "$HERE/case_lib.bash"
start_editor "$W/Harbour.jpg"
# The window's centre, where the dialogs appear, shows the photo until then.
before=$(colour 800 500)
# The print button of the edit view's tool bar.
"$X" click "$win" $(at 411 94)
waitchange 800 500 "$before" 10 || fail "the print button showed no print-setup dialog"
sleep 1
setup=$(colour 800 430)
"$X" keys "$win" Return
waitchange 800 430 "$setup" 10 || fail "OK of the print setup showed no print dialog"
sleep 1.5
"$W/xshot" "$win" "$OUT/print-single.png" || fail "no screenshot"
"$X" keys "$win" Return
pdf=""
found() {
  pdf=$(ls "$PDFS"/*.pdf 2>/dev/null | head -1 || true)
  [ -n "$pdf" ]
}
until_ 90 found || fail "the queue wrote no PDF"
sleep 1
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" = 1 ] || fail "the PDF has $pages pages"
echo "printed: $(pdfinfo "$pdf" | grep 'Page size')"
close_program
CASE

PRINTER="$QUEUE" smoke_xvfb 96 1 bash "$WORK/case.sh"
echo "smoke: the editor's print button chose the cups-pdf queue, showed the print dialog and printed one page"
