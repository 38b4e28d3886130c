#!/usr/bin/env bash
# Batch printing from the album like a user, under a virtual X server, to a cups-pdf queue of
# its own (the CUPS scheduler is started when none runs; root only, else the test says it was
# skipped): ~/Pictures holds three generated photos; all are selected (Ctrl+A), the tool bar's
# Print shows the print-setup dialog with that queue (the user's default through PRINTER), OK
# shows the batch print dialog, a double click on the 10x15 preset gives every photo a copy,
# Auto arrange fills the preview (screenshot build/batch-print.png) and Print writes a PDF whose
# pages hold the copies.
set -euo pipefail
source "$(dirname "$0")/program_smoke.bash"
smoke_setup "$1"
# One queue per run: checkouts side by side may print at the same time.
QUEUE=QuorvaneSmokeBatchPdf_$$
PDFS="/tmp/qv-smoke-batch-print-$$"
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
HOMEDIR="$WORK/home96"
mkdir -p "$HOMEDIR/Pictures" "$HOMEDIR/Desktop" "$HOMEDIR/Documents"
# Large enough for 4 x 6 inches at 300 pixels per inch: printing reduces them.
"$WORK/xphoto" "$HOMEDIR/Pictures/Beach.jpg" 2100 1500 0
"$WORK/xphoto" "$HOMEDIR/Pictures/Forest.jpg" 1500 2100 1
"$WORK/xphoto" "$HOMEDIR/Pictures/Harbour.jpg" 2400 1600 2
export HOMEDIR

cat > "$WORK/case.sh" <<'CASE'
set -u
FAILSHOT=batch-print-failed.png
source "$HERE/case_lib.bash"
start_program
sleep 2
# The Pictures folder, then every photo in it.
"$X" click "$win" $(at 1579 124)
"$X" click "$win" $(at 70 146)
sleep 1.5
"$X" click "$win" $(at 406 255)
sleep 0.3
"$X" keys "$win" ctrl+a
sleep 0.5
before=$(colour 800 500)
# Print: the seventh tool of the bar right of the 300-pixel folder column.
"$X" click "$win" $(at 757 109)
waitchange 800 500 "$before" 10 || fail "Print showed no print-setup dialog"
sleep 1
setup=$(colour 800 430)
"$X" keys "$win" Return
waitchange 800 430 "$setup" 10 || fail "OK of the print setup showed no batch print dialog"
sleep 1.5
# The dialog (630 x 613 at 96 dpi) is centred; its controls start 31 pixels below its top.
ORIGIN="485 224"
# The presets by area: the custom row, ID, Passport, Wallet, 9x13, then 10x15 (row 5).
"$X" dblclick "$win" $(at 420 141)
sleep 0.5
# Auto arrange (template 240, 195), then the preview's first page must show a photo.
page=$(colour 60 380)
"$X" click "$win" $(at 442 328)
waitchange 60 380 "$page" 10 || fail "Auto arrange drew no page"
sleep 1
"$W/xshot" "$win" "$OUT/batch-print.png" || fail "no screenshot"
# Print: the left half of the bottom strip.
"$X" click "$win" $(at 157 567)
pdf=""
found() {
  pdf=$(ls "$PDFS"/*.pdf 2>/dev/null | head -1 || true)
  [ -n "$pdf" ]
}
until_ 90 found || fail "the queue wrote no PDF"
sleep 1
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" -ge 1 ] || fail "the PDF has no pages"
echo "printed: $pages page(s), $(pdfinfo "$pdf" | grep 'Page size')"
close_program
CASE

env HOME="$HOMEDIR" XDG_CONFIG_HOME="$HOMEDIR/config" XDG_CACHE_HOME="$HOMEDIR/cache" QUORVANE_DPI=96 PRINTER="$QUEUE" \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$WORK/case.sh"
echo "smoke: the album's Print chose the cups-pdf queue, arranged a copy of each photo and printed them"
