#!/usr/bin/env bash
# The MIDI control window's two docks across a real OBS restart (see
# midi-docks.sh): OBS runs twice on one profile's settings. Each run is the
# end-to-end run (with its retries for OBS's own shut-down failures).
#   obs-midi-docks.sh <module .so> <module data dir> <probe .so> <work dir> <artefacts dir>
set -u
here=$(dirname "$0")
mkdir -p "$4" "$5"
export STAGELINK_E2E_SCENARIO="$here/midi-docks.sh"
export STAGELINK_E2E_CARRY="$4/carried"
rm -rf "$STAGELINK_E2E_CARRY"
STAGELINK_E2E_PHASE=1 STAGELINK_E2E_ARTEFACTS="$5/first-start" "$here/obs-end-to-end.sh" "$1" "$2" "$3" "$4/phase-1" || exit 1
[ -s "$STAGELINK_E2E_CARRY/module.settings" ] || { echo "FAIL: the first start left no module settings"; exit 1; }
STAGELINK_E2E_PHASE=2 STAGELINK_E2E_ARTEFACTS="$5/second-start" "$here/obs-end-to-end.sh" "$1" "$2" "$3" "$4/phase-2"
