#!/usr/bin/env bash
# The end-to-end OBS run, tried again (at most three times in all) only when
# OBS itself crashed; any other failure fails at once.
#   obs-end-to-end.sh <module .so> <module data dir> <probe .so> <work dir>
set -u
for attempt in 1 2 3; do
    "$(dirname "$0")/obs-end-to-end-once.sh" "$1" "$2" "$3" "$4/attempt-$attempt"
    status=$?
    [ "$status" -eq 3 ] || exit "$status"
    echo "attempt $attempt: OBS crashed; trying again"
done
exit 1
