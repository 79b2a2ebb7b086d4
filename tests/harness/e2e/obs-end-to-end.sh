#!/usr/bin/env bash
# The end-to-end OBS run, tried again (at most three times in all) only when
# OBS crashed or hung at shut-down (printed, with its stacks for a hang); any
# other failure fails at once.
#   obs-end-to-end.sh <module .so> <module data dir> <probe .so> <work dir>
set -u
# A work folder of this run's own, so that two runs from the same build tree
# never share an OBS profile; kept only when the run failed.
mkdir -p "$4"
run=$(mktemp -d "$4/run-XXXXXX") || exit 1
for attempt in 1 2 3; do
    "$(dirname "$0")/obs-end-to-end-once.sh" "$1" "$2" "$3" "$run/attempt-$attempt"
    status=$?
    [ "$status" -eq 0 ] && rm -rf "$run"
    [ "$status" -eq 3 ] || [ "$status" -eq 4 ] || exit "$status"
    echo "attempt $attempt: OBS crashed or hung at shut-down; trying again"
done
exit 1
