#!/usr/bin/env bash
# One end-to-end OBS run in a work folder of its own, so that two runs from
# the same build tree never share an OBS profile; the folder is kept only when
# the run failed.
#   obs-end-to-end.sh <module .so> <module data dir> <probe .so> <work dir>
set -u
mkdir -p "$4"
run=$(mktemp -d "$4/run-XXXXXX") || exit 1
"$(dirname "$0")/obs-end-to-end-once.sh" "$1" "$2" "$3" "$run"
status=$?
[ "$status" -eq 0 ] && rm -rf "$run"
exit "$status"
