#!/bin/sh
# Builds the .deb from a build folder, installs it on this machine with apt, checks that the
# program and the sign-in link scheme are registered and that the update helper is root's alone,
# and purges it again. Needs root.
#
#   tests/package/test_deb.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-deb.XXXXXX")
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then DEBIAN_FRONTEND=noninteractive apt-get purge -y -q corvanta-host >/dev/null 2>&1 || true; fi
  rm -rf "$out"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi

if dpkg-query -W -f='${Status}' corvanta-host 2>/dev/null | grep -q 'install ok installed'; then
  fail "corvanta-host is already installed on this machine; remove it first"
fi
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/corvanta-host_*_amd64.deb)
dpkg-deb -f "$deb" Package Version Depends | sed 's/^/  /'

# The update helper is the one program the till's account may run as root: it must be root's,
# writable by root alone, and the sudoers example must allow it and nothing else.
helper=/usr/lib/corvanta-host/install-update
entry=$(dpkg-deb -c "$deb" | awk -v path=".$helper" '$6 == path { print $1, $2 }')
[ "$entry" = "-rwxr-xr-x root/root" ] || fail "helper in the package as '$entry'"
entry=$(dpkg-deb -c "$deb" | awk -v path=".${helper%/*}/" '$6 == path { print $1, $2 }')
[ "$entry" = "drwxr-xr-x root/root" ] || fail "helper's folder in the package as '$entry'"
dpkg-deb -x "$deb" "$out/tree"
example="$out/tree/usr/share/doc/corvanta-host/examples/sudoers"
[ -f "$example" ] || fail "no sudoers example in the package"
rules=$(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$example")
[ -n "$rules" ] || fail "the sudoers example allows nothing"
other=$(printf '%s\n' "$rules" | grep -Evx "[a-z_][a-z0-9_-]* ALL=\(root\) NOPASSWD: $helper" || true)
[ -z "$other" ] || fail "the sudoers example allows more than the helper: $other"

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null
[ -x /usr/bin/corvanta-host ] || fail "program not installed"
[ -f /usr/share/applications/ai.corvanta.client.desktop ] || fail "desktop entry not installed"
[ -f /usr/share/icons/hicolor/scalable/apps/ai.corvanta.client.svg ] || fail "icon not installed"
handler=$(XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" xdg-mime query default x-scheme-handler/ai.corvanta.client)
[ "$handler" = "ai.corvanta.client.desktop" ] || fail "scheme handler is '$handler'"
[ "$(stat -c '%U:%G %a' "$helper")" = "root:root 755" ] || fail "helper installed as $(stat -c '%U:%G %a' "$helper")"
[ "$(stat -c '%U:%G %a' "${helper%/*}")" = "root:root 755" ] || fail "helper's folder installed as $(stat -c '%U:%G %a' "${helper%/*}")"
grep -aqF "$helper" /usr/bin/corvanta-host || fail "the program does not name $helper as its installer"
# The installed helper refuses without a signature, and refuses to run as anyone but root.
status=0; "$helper" >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "helper without arguments exited with $status"
status=0; "$helper" "$deb" 2>"$out/err" || status=$?
[ "$status" = 1 ] && grep -q "refused: the signature $deb.minisig is not a readable minisign signature file" "$out/err" ||
  fail "helper with an unsigned package exited with $status: $(cat "$out/err")"
# Through sudo it opens the files it is handed as the caller sudo names; a caller it cannot
# name gets nothing opened, as root or as anyone.
status=0; SUDO_UID=till SUDO_GID=65534 "$helper" "$deb" 2>"$out/err" || status=$?
[ "$status" = 1 ] && grep -q "refused: the caller's user and group (SUDO_UID and SUDO_GID) are not both numeric ids" "$out/err" ||
  fail "helper with a caller it cannot name exited with $status: $(cat "$out/err")"
status=0; setpriv --reuid=65534 --regid=65534 --clear-groups "$helper" "$deb" 2>"$out/err" || status=$?
[ "$status" = 1 ] && grep -q "must run as root" "$out/err" ||
  fail "helper as another user exited with $status: $(cat "$out/err")"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q corvanta-host >/dev/null
installed=0
[ ! -e /usr/bin/corvanta-host ] || fail "program left behind"
[ ! -e /usr/share/applications/ai.corvanta.client.desktop ] || fail "desktop entry left behind"
[ ! -e "$helper" ] || fail "update helper left behind"
handler=$(XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" xdg-mime query default x-scheme-handler/ai.corvanta.client || true)
[ -z "$handler" ] || fail "scheme still handled by '$handler'"
echo "ok: installed, registered and removed $(basename "$deb")"
