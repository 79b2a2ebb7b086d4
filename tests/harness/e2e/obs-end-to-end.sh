#!/usr/bin/env bash
# The end-to-end OBS run, tried again (at most three times in all) only after
# one of OBS's own failures at shut-down (exit status 3 or 4 of the single run,
# which prints the stacks and why it is OBS's); any other failure, including
# every crash or hang with a frame of the module, fails at once.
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
    echo "attempt $attempt: OBS's own $([ "$status" -eq 3 ] && echo crash || echo hang) at shut-down (see above); trying again"
done
exit 1
