#!/usr/bin/env bash
# attempts.sh <n> <command...>: runs the command until it passes, at most n
# times, printing every failed attempt. For tests that measure live real-time
# threads, which a machine busy with other work can starve now and then.
set -u
n=$1; shift
for attempt in $(seq 1 "$n"); do
    "$@"
    status=$?
    [ "$status" -eq 0 ] && exit 0
    echo "attempt $attempt of $n failed with status $status"
done
exit "$status"
