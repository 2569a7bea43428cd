#!/bin/sh
# Builds the .deb from a build folder, installs it on this machine with apt, checks that the
# program and the sign-in link scheme are registered, and removes it again. Needs root.
#
#   tests/package/test_deb.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-deb.XXXXXX")
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then DEBIAN_FRONTEND=noninteractive apt-get remove -y -q corvanta-host >/dev/null 2>&1 || true; fi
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

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null
[ -x /usr/bin/corvanta-host ] || fail "program not installed"
[ -f /usr/share/applications/ai.corvanta.client.desktop ] || fail "desktop entry not installed"
[ -f /usr/share/icons/hicolor/scalable/apps/ai.corvanta.client.svg ] || fail "icon not installed"
handler=$(XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" xdg-mime query default x-scheme-handler/ai.corvanta.client)
[ "$handler" = "ai.corvanta.client.desktop" ] || fail "scheme handler is '$handler'"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q corvanta-host >/dev/null
installed=0
[ ! -e /usr/bin/corvanta-host ] || fail "program left behind"
[ ! -e /usr/share/applications/ai.corvanta.client.desktop ] || fail "desktop entry left behind"
handler=$(XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" xdg-mime query default x-scheme-handler/ai.corvanta.client || true)
[ -z "$handler" ] || fail "scheme still handled by '$handler'"
echo "ok: installed, registered and removed $(basename "$deb")"
