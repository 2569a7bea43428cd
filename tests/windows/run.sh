#!/usr/bin/env bash
# Runs the Windows test program under Wine, in a Wine prefix of its own under a temporary
# HOME: once with a spooler that has no printers; then the Windows host program against the
# simulated engine (host_test.py) on a display of its own; then once with a private CUPS
# scheduler that
# Wine's spooler sees, holding one raw queue whose device is the virtual printer, which
# records what arrives; the program's raw network jobs go to that printer too. The second run
# needs root (the scheduler) and the printer network of tests/printing/in_namespace.sh:
#
#   tests/printing/in_namespace.sh tests/windows/run.sh BUILD_DIR VIRTUAL_PRINTER
set -euo pipefail
build=$(cd "$1" && pwd)
printer=${2:-}
program=$build/corvanta_windows_tests.exe
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)

work=$(mktemp -d /tmp/corvanta-wine.XXXXXX)
pids=()
finish() {
  wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# The host's windows need a display, and Wine's desktop takes the one there is when the prefix
# starts: a private one unless the caller gave one, large enough for the window at 150 %.
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  export DISPLAY=":$(cat "$work/display")"
fi

# A prefix of our own. Wine's background services are started once, with their output sent
# away: a fresh server otherwise keeps a captured stderr open and the run never ends.
mkdir -p "$work/home"
export HOME=$work/home WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No scheduler at all for the first run: a socket that does not exist.
export CUPS_SERVER=$work/no-cupsd.sock
"$wine" wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
"$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1

# The updater's tests fetch from a local update server, which serves a copy of the build's
# signed packages (the tests write their manifests into it).
site=$work/update-site
cp -r "$build/update-site" "$site"
python3 "$(dirname "$0")/../updates/update_server.py" "$site" >"$work/update-server.out" 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/update-server.out" ] && break
  sleep 0.1
done
port=$(head -n1 "$work/update-server.out")
[ -n "$port" ] || { echo "the update server did not start:"; cat "$work/update-server.out"; exit 1; }
export CORVANTA_TEST_UPDATE_URL="http://127.0.0.1:$port" CORVANTA_TEST_UPDATE_SITE="Z:${site//\//\\}"

echo "== the host program's manifest"
python3 "$(dirname "$0")/manifest_test.py" "$build/corvanta-host.exe"

echo "== Windows services, no printers"
"$wine" "$program" --gtest_brief=1 --gtest_filter='-*RawJob*:*RawNetworkPrinting*'

echo "== the Windows host against the simulated engine"
python3 "$(dirname "$0")/host_test.py" "$build"
python3 "$(dirname "$0")/installer_test.py" "$build"

if [ "$(id -u)" != 0 ] || [ -z "$printer" ] || [ "${CORVANTA_IN_NAMESPACE:-}" != 1 ]; then
  echo "== spooler with a printer: skipped (needs root, the virtual printer and its namespace)"
  exit 0
fi

record=$work/record
mkdir -p "$record"
coproc PRINTER { exec "$printer" --listen 192.168.77.10 --port 9100 --record "$record" --quiet; }
pids+=("$PRINTER_PID")
read -r ready <&"${PRINTER[0]}"
[ "$ready" = listening ]
# Two more for plain tickets: one prints and resets the connection 100 ms later, one keeps the
# connection open after the ticket's end.
resets=$work/record-resets
mkdir -p "$resets"
"$printer" --listen 192.168.77.11 --port 9100 --record "$resets" --quiet \
  --reset-after 800 --reset-delay 100 >"$work/resetting.out" </dev/null &
pids+=($!)
"$printer" --listen 192.168.77.12 --port 9100 --quiet --hold-open >"$work/lingering.out" </dev/null &
pids+=($!)
for out in resetting lingering; do
  for _ in $(seq 100); do
    [ -s "$work/$out.out" ] && break
    sleep 0.1
  done
  [ "$(head -n1 "$work/$out.out")" = listening ] || { echo "the $out printer did not start"; exit 1; }
done

# A private scheduler: its configuration, spool and socket in the work folder, which the lp
# user its backends run as must be able to read.
cups=$work/cups
mkdir -p "$cups"/{spool,tmp,cache,state}
chmod 755 "$work" "$cups"
cat >"$cups/cups-files.conf" <<CONF
ServerRoot $cups
RequestRoot $cups/spool
TempDir $cups/tmp
CacheDir $cups/cache
StateDir $cups/state
AccessLog $cups/access_log
ErrorLog $cups/error_log
PageLog $cups/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
SystemGroup root
CONF
cat >"$cups/cupsd.conf" <<CONF
Listen $cups/cups.sock
Browsing Off
WebInterface No
LogLevel warn
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cp /etc/cups/raw.types /etc/cups/raw.convs "$cups/"
cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" </dev/null >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -S "$cups/cups.sock" ] && lpstat -h "$cups/cups.sock" -r >/dev/null 2>&1 && break
  sleep 0.1
done
capture=$record/conn-1.bin
lpadmin -h "$cups/cups.sock" -p WineRaw -v socket://192.168.77.10:9100 -E

# Wine's spooler reads the scheduler's queues when it starts: a fresh server for this run.
wineserver -k 2>/dev/null || true
wineserver -w
export CUPS_SERVER=$cups/cups.sock
wineserver -p </dev/null >/dev/null 2>&1
"$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1

echo "== Windows services, a raw queue in a private CUPS scheduler; raw network jobs"
# The raw network jobs go to the same printer, straight from the program.
CORVANTA_TEST_PRINTER=WineRaw CORVANTA_TEST_CAPTURE="Z:${capture//\//\\}" \
  CORVANTA_TEST_RAW_PRINTER=192.168.77.10:9100 CORVANTA_TEST_RAW_RECORD="Z:${record//\//\\}" \
  CORVANTA_TEST_RESETTING_PRINTER=192.168.77.11:9100 \
  CORVANTA_TEST_RESETTING_RECORD="Z:${resets//\//\\}" \
  CORVANTA_TEST_LINGERING_PRINTER=192.168.77.12:9100 \
  "$wine" "$program" --gtest_brief=1 \
  --gtest_filter='*Spooler*:*RawJob*:*MissingPrinter*:*RawNetworkPrinting*' || {
  echo "-- the scheduler's jobs and log:"
  lpstat -h "$cups/cups.sock" -W all -o || true
  cat "$record/connections.log" 2>/dev/null || true
  cat "$cups/error_log" 2>/dev/null || true
  exit 1
}
