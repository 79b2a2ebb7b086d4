#!/usr/bin/env bash
# Runs a test program with a private Xvfb display of its own. Xvfb picks a
# free display number itself (-displayfd), so tests can run side by side.
set -u
source "$(dirname "$0")/../../scripts/obs-profile.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/stagelink-display-XXXXXX")
display=$(start_private_xvfb "$work") || { echo "with-display: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
xvfb_pid=$(cat "$work/xvfb.pid")
DISPLAY="$display" "$@"
status=$?
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
rm -rf "$work"
exit $status
