#!/usr/bin/env bash
# Makes sure a CUPS scheduler runs and that a cups-pdf queue NAME writes its PDFs into DIR.
# Usage: cups_pdf_queue.sh NAME DIR. Exit 0 when the queue is ready, 77 when this machine
# cannot have one (not root, CUPS or cups-pdf missing), 1 when setting it up failed.
# Started schedulers keep running: other tests may print through them at the same time.
set -u
name=$1
dir=$2
[ "$(id -u)" = 0 ] || exit 77
for tool in cupsd lpadmin lpstat; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || exit 77
done
[ -x /usr/lib/cups/backend/cups-pdf ] || exit 77
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
[ -r "$ppd" ] || exit 77
export PATH="$PATH:/usr/sbin"

# One set-up at a time: two test programs may ask together.
exec 9>/tmp/qv-cups-setup.lock
flock -w 60 9 || exit 1

running() { lpstat -r 2>/dev/null | grep -q "is running"; }
if ! running; then
  # Nothing of this script (its lock, its output) stays open in the daemon.
  cupsd 9>&- </dev/null >/dev/null 2>&1 || exit 1
  for _ in $(seq 1 100); do
    running && break
    sleep 0.1
  done
  running || exit 1
fi

mkdir -p "$dir" || exit 1
chmod 0777 "$dir"
# cups-pdf called as cups-pdf:/NAME reads its own configuration file for that queue.
cat > "/etc/cups/cups-pdf-$name.conf" <<CONF
Out $dir
AnonDirName $dir
Label 0
TitlePref 0
UserUMask 0000
CONF
lpadmin -p "$name" -v "cups-pdf:/$name" -P "$ppd" -E >/dev/null 2>&1 || exit 1
cupsenable "$name" >/dev/null 2>&1 || true
cupsaccept "$name" >/dev/null 2>&1 || true
# Ready once the scheduler lists the queue's papers: a busy scheduler takes a moment.
for _ in $(seq 1 100); do
  lpoptions -p "$name" -l 2>/dev/null | grep -q "Letter" && exit 0
  sleep 0.1
done
exit 1
