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
printf 'corvanta-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
