#!/usr/bin/env bash
# Runs the window program's self-test under a virtual X display and a private session bus, with
# a data folder of its own. Usage: window_self_test.sh <program> <screenshot.png>
set -euo pipefail
program=$1
screenshot=$2

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# Tests only: WebKit's sandbox cannot run as root in a container, and the virtual display has no
# GPU. The program's own teardown is skipped on exit, so leak reports would be noise.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export XDG_DATA_HOME="$data/share" HOME="$data/home" XDG_RUNTIME_DIR="$data/run"
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
rm -f "$screenshot"

log="$data/self-test.log"
xvfb-run -a -s "-screen 0 1400x1000x24" \
  dbus-run-session -- "$program" --self-test --screenshot "$screenshot" | tee "$log"

# Written to a pipe, the log carries no colour codes.
if grep -q $'\x1b\\[' "$log"; then
  echo "self-test: the log written to a pipe carries colour codes" >&2
  exit 1
fi
# The file the test chose in the save dialog is in no list of recent files on disk either.
if grep -qs "quarterly-salaries" "$XDG_DATA_HOME/recently-used.xbel"; then
  echo "self-test: the chosen file was added to recently-used.xbel" >&2
  exit 1
fi

# The data folder was made on the way, for the user alone.
test "$(stat -c %a "$XDG_DATA_HOME/com.tamblorix.drive")" = 700
