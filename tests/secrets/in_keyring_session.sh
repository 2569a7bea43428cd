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
# Waits for the keyring to own its name on the bus; without it every test would meet a missing
# store, not the one under test, so a keyring that ends or is late ends the run, saying so. (A
# limit generous enough for a loaded machine, not a measure.)
limit=30
start=$(date +%s)
until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
  if ! kill -0 "$keyring" 2>/dev/null; then
    echo "in_keyring_session.sh: gnome-keyring-daemon ended before it was on the session bus" >&2
    exit 1
  fi
  if [ $(($(date +%s) - start)) -ge $limit ]; then
    echo "in_keyring_session.sh: gnome-keyring-daemon was not on the session bus within $limit s" >&2
    exit 1
  fi
  sleep 0.05
done
status=0
"$@" || status=$?
exit $status
