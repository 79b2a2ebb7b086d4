#!/usr/bin/env bash
# Runs a test program with a private Xvfb display of its own. Xvfb picks a
# free display number itself (-displayfd), so tests can run side by side.
# The server goes with the wrapper however it ends: normally, on a signal
# (the trap), or killed outright when a test runs out of time (the watcher).
set -u
source "$(dirname "$0")/../../scripts/obs-profile.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/stagelink-display-XXXXXX")
display=$(start_private_xvfb "$work") || { echo "with-display: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; rm -rf "$work"; exit 1; }
xvfb_pid=$(cat "$work/xvfb.pid")
test_pid=""
wm_pid=""
# STAGELINK_WM=1: the display gets a window manager, for tests of what a user sees.
if [ "${STAGELINK_WM:-0}" = 1 ]; then
    start_window_manager "$display" "$work" || { echo "with-display: the window manager did not start" >&2; cat "$work/wm.log" >&2; kill "$xvfb_pid"; rm -rf "$work"; exit 1; }
    wm_pid=$(cat "$work/wm.pid")
fi

cleanup() {
    [ -n "$test_pid" ] && kill "$test_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# A wrapper killed with SIGKILL runs no trap: this watcher, in a session of
# its own, stops the server once the wrapper is gone.
setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; kill "$2" 2>/dev/null; rm -rf "$3"' \
    watch-display $$ "$xvfb_pid" "$work" </dev/null >/dev/null 2>&1 &

# In the background, so that a signal reaches the trap while the test runs.
DISPLAY="$display" "$@" &
test_pid=$!
wait "$test_pid"
status=$?
test_pid=""
exit $status
