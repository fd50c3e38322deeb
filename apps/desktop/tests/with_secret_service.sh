#!/usr/bin/env bash
# Runs a test program against a private Secret Service: a fresh session bus (dbus-run-session)
# with gnome-keyring-daemon in it, whose keyrings live in a temporary home that is removed
# afterwards. The user's own session and keyring are never reached. Listing the tests needs no
# service, so that path runs the program directly.
set -euo pipefail

for arg in "$@"; do
  if [[ $arg == --gtest_list_tests ]]; then exec "$@"; fi
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
export XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

inner='
  # The keyring is created and unlocked with a throwaway password read from standard input.
  printf "%s" "test-keyring-password" |
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Wait until the daemon owns the Secret Service name on this bus.
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; then
      break
    fi
    sleep 0.05
  done
  TAMBLORIX_TEST_SECRET_SERVICE=1 "$@"
'
# dbus-daemon warns that it may not raise its file limit as root: harmless, and filtered.
status=0
dbus-run-session -- bash -c "$inner" bash "$@" 2> >(grep -v "Failed to set fd limit" >&2) || status=$?
exit "$status"
