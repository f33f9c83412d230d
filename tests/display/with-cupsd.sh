#!/usr/bin/env bash
# Runs a test program beside a private CUPS scheduler: its own configuration, spool and log
# folders in a temporary folder, listening only on a local socket there, with three queues:
#   TM-T20-USB   a receipt printer on a USB address (raw)
#   Kitchen-LAN  a network printer (socket://127.0.0.1:9), stopped, so it reads as offline
#   Slips-PDF    the default printer, writing PDF files into $ZENTREL_TEST_PDF_DIR
# CUPS_SERVER points the program (and lp) at it. The scheduler is stopped at the end.
# Exits 77 (skipped) only when cupsd is not installed.
set -euo pipefail
program=$1
shift
cupsd=$(command -v cupsd || echo /usr/sbin/cupsd)
if [[ ! -x $cupsd ]]; then
  echo "cupsd is not installed: skipping"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/zentrel-cups-XXXXXX)
pid=""
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
[[ -n ${KEEP_CUPS_TMP:-} ]] && trap - EXIT || true
mkdir -p "$tmp"/{etc/ppd,spool/tmp,cache,state,log,pdf}
# The scheduler runs filters as lp: it must reach the spool and write the PDF folder.
chmod 0755 "$tmp"
chmod 0777 "$tmp/pdf" "$tmp/spool" "$tmp/spool/tmp" "$tmp/cache"
cat >"$tmp/etc/cups-files.conf" <<CONF
ServerRoot $tmp/etc
RequestRoot $tmp/spool
TempDir $tmp/spool/tmp
CacheDir $tmp/cache
StateDir $tmp/state
ErrorLog $tmp/log/error_log
AccessLog $tmp/log/access_log
PageLog $tmp/log/page_log
FileDevice Yes
Sandboxing Relaxed
CONF
cat >"$tmp/etc/cupsd.conf" <<CONF
Listen $tmp/cups.sock
Browsing No
LogLevel warn
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
export CUPS_SERVER=$tmp/cups.sock
"$cupsd" -f -c "$tmp/etc/cupsd.conf" -s "$tmp/etc/cups-files.conf" &
pid=$!
for _ in $(seq 1 100); do
  if lpstat -r >/dev/null 2>&1; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    cat "$tmp/log/error_log" 2>/dev/null || true
    echo "cupsd did not start"
    exit 1
  fi
  sleep 0.1
done
lpstat -r
# The program first sees an empty print system, then the three queues.
ZENTREL_TEST_CUPS_STAGE=empty "$program" --gtest_filter='*Empty*' "$@"
lpadmin -p TM-T20-USB -E -v 'usb://EPSON/TM-T20II?serial=0001' 2>&1 | grep -v -i deprecat || true
lpadmin -p Kitchen-LAN -E -v 'socket://127.0.0.1:9' 2>&1 | grep -v -i deprecat || true
cupsdisable Kitchen-LAN
lpadmin -p Slips-PDF -E -v "file://$tmp/pdf/slip.pdf" -P "$here/testdata/slip-pdf.ppd"
lpadmin -d Slips-PDF
lpstat -p -d
ZENTREL_TEST_PDF_DIR=$tmp/pdf "$program" --gtest_filter='-*Empty*' "$@"
