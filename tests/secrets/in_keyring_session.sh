#!/bin/sh
# Runs a command in a D-Bus session of its own with a gnome-keyring secret service whose login
# keyring is created and unlocked with a throw-away password, under a fresh HOME: nothing of
# the user's own keyring is touched, and nothing can prompt.
#
#   tests/secrets/in_keyring_session.sh COMMAND [ARGS...]
set -eu
if [ "${CORVANTA_IN_KEYRING_SESSION:-}" != 1 ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-keyring.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  mkdir -m 700 "$root/home" "$root/run"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$root/home" \
    XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/home/.local/share" \
    CORVANTA_IN_KEYRING_SESSION=1 dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi
# In the foreground, so that it ends with this session instead of outliving it.
printf 'corvanta-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null' EXIT
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.05
done
status=0
"$@" || status=$?
exit $status
